#pragma once
// SshChannelPool: the channels of one transport, in two lists (open, and
// closed by the server), owned by the pool and handed out by client
// channel number. A caller checks a channel out, keeps an SshChannelHolder
// on its stack and lets the holder return it; the pool never deletes a
// channel that is checked out but marks it to go at the next release or
// sweep once it is back.
//
// Every lookup scans a list from its last element to its first, so of two
// channels with one number the one added last wins; -1 is never found.
//
// Lock order: the transport lock, then the pool lock. hasChannel,
// findClosedChannelIn and logChannels take no lock and are safe only under
// the transport lock.
#include <cstdint>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class CharBuilder;
class IntArray;
class LogSink;
class SshChannel;
class SshChannelSnapshot;

class SshChannelPool : public ObjectBase {
 public:
  SshChannelPool();
  ~SshChannelPool() override;

  // The pool takes the channel over; null is ignored.
  void addChannel(SshChannel* channel);
  // Open list first, then the closed one.
  SshChannel* checkoutChannel(std::int32_t num);
  SshChannel* checkoutOpenChannel(std::int32_t num);
  // As checkoutChannel, but not a channel whose transport went away.
  SshChannel* checkoutLiveChannel(std::int32_t num);
  // Lowers the checkout count (never below 0); deletes nothing.
  void returnChannel(SshChannel* channel);
  // The open channel at the index, checked out; null out of range.
  SshChannel* channelAt(std::int32_t index);
  std::int32_t numOpenChannels();
  // The open channel's numbers and flags; false when there is none.
  bool getChannelInfo(std::int32_t num, SshChannelSnapshot& snapshot);
  bool hasChannel(std::int32_t num) const;
  // The first channel that received CLOSE and whose number is listed, the
  // closed list searched first, each list from index 0.
  bool findClosedChannelIn(const IntArray& numbers, std::int32_t& num) const;
  // The owner gives the channel up: open channels of that number are marked
  // for release, closed ones deleted (or marked pending while held); closed
  // channels pending release of other numbers go in passing. True when the
  // number was in either list.
  bool releaseChannel(std::int32_t num);
  // Moves channels whose CLOSE came to the closed list, and deletes those
  // closed both ways (or given up) that nobody holds.
  void sweepClosedChannels(LogSink* log);
  // Every channel marked disconnected and handed to the caller (the open
  // list's first, each list last to first); both lists end empty.
  void takeAllChannels(ObjectArray& out);
  void deleteAllChannels();
  // <openChannels count="n">...</openChannels><closedChannels .../>
  void channelsToXml(CharBuilder& out) const;
  void logChannels(LogSink* log) const;

 private:
  static SshChannel* channelIn(const ObjectArray& list, std::int32_t index);
  static SshChannel* findChannelInList(const ObjectArray& list, std::int32_t num);
  static SshChannel* checkout(SshChannel* channel);

  mutable CriticalSection m_lock;
  ObjectArray m_openChannels;
  ObjectArray m_closedChannels;
};

// Returns a checked-out channel to its pool when the scope ends, on every
// path; nothing when either is null.
class SshChannelHolder {
 public:
  SshChannelHolder(SshChannelPool* pool, SshChannel* channel) : m_pool(pool), m_channel(channel) {}
  SshChannelHolder(const SshChannelHolder&) = delete;
  SshChannelHolder& operator=(const SshChannelHolder&) = delete;
  virtual ~SshChannelHolder();

  SshChannel* channel() const { return m_channel; }

 private:
  SshChannelPool* m_pool;
  SshChannel* m_channel;
};
