/*
 * Holds SSH channels in two lists guarded by m_lock until they can be deleted. A channel enters
 * m_openChannels through addChannel; once m_receivedClose is set, sweepClosedChannels either
 * deletes it or moves it to m_closedChannels, where releaseChannel or a sweep deletes it. The
 * checkout methods raise m_checkoutCount and returnChannel lowers it; releaseChannel and the sweep
 * delete only at count 0 and set m_pendingRelease on a closed channel that is due but still held.
 * takeAllChannels empties both lists by handing the channels to its caller.
 */
#include "toolkit/ssh/ssh_channel_pool.h"

#include "toolkit/core/char_builder.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/ssh/ssh_channel.h"

namespace {

// The number is compared as unsigned 32-bit, so channel 4294967294 answers to -2. Likewise -1
// would match 4294967295, so callers rule out -1 before they get here.
bool numberIs(const SshChannel& channel, std::int32_t num) {
  return channel.m_clientChannelNum == static_cast<std::uint32_t>(num);
}

// The count attribute is list.size(), so it also counts an element that the loop skips because it
// is not an SshChannel.
void appendListXml(const ObjectArray& list, const char* name, CharBuilder& out) {
  out.append("<");
  out.append(name);
  out.append(" count=\"");
  out.appendInt(list.size());
  if (list.size() == 0) {
    out.append("\" />");
    return;
  }
  out.append("\">");
  for (std::int32_t i = 0; i < list.size(); ++i) {
    const auto* c = dynamic_cast<const SshChannel*>(list.at(i));
    if (!c) continue;
    char piece[200];
    const std::int32_t exitStatus = static_cast<std::int32_t>(c->m_exitStatus);
    // bufFormatV takes one pointer per conversion, in the order of the format, and the 7 must
    // equal both: numbers and flags go in by address, whereas the %s further down takes the text
    // pointer itself.
    const void* first[] = {&c->m_clientChannelNum, &c->m_receivedEof,        &c->m_receivedClose, &c->m_sentEof,
                           &c->m_sentClose,        &c->m_receivedExitStatus, &exitStatus};
    bufFormatV(piece, sizeof piece,
               "<channel num=\"%d\" receivedEof=\"%b\" receivedClose=\"%b\" sentEof=\"%b\" sentClose=\"%b\" "
               "receivedExitStatus=\"%b\" exitStatus=\"%d\"",
               7, first);
    out.append(piece);
    const void* second[] = {c->m_channelType.getString(), &c->m_serverChannelNum, &c->m_clientMaxPacketSize,
                            &c->m_serverMaxPacketSize,    &c->m_clientWinSize,    &c->m_serverWinSize};
    bufFormatV(piece, sizeof piece,
               " channelType=\"%s\" svrChannelNum=\"%d\" clientMaxPacketSize=\"%d\" serverMaxPacketSize=\"%d\" "
               "clientWinSize=\"%d\" serverWinSize=\"%d\"",
               6, second);
    out.append(piece);
    if (c->m_dataPickup.getSize()) {
      out.append(" dataPickupSz=\"");
      out.appendUInt(c->m_dataPickup.getSize());
      out.append("\"");
    }
    if (c->m_exDataPickup.getSize()) {
      out.append(" exDataPickupSz=\"");
      out.appendUInt(c->m_exDataPickup.getSize());
      out.append("\"");
    }
    out.append(" />");
  }
  out.append("</");
  out.append(name);
  out.append(">");
}

void logList(const ObjectArray& list, const char* name, LogSink& log) {
  LogContextGuard context(&log, name);
  log.logDataInt("numChannels", list.size());
  for (std::int32_t i = 0; i < list.size(); ++i) {
    const auto* c = dynamic_cast<const SshChannel*>(list.at(i));
    if (!c) continue;
    char line[120];
    const void* args[] = {&c->m_clientChannelNum, &c->m_receivedEof,  &c->m_receivedClose,
                          &c->m_sentClose,        &c->m_disconnected, &c->m_markedForRelease};
    bufFormatV(line, sizeof line, "%d, eof=%b, closed=%b, sentClose=%b, discon=%b, markedForRelease=%b", 6, args);
    log.logData("SshChannel", line);
  }
}

}  // namespace

SshChannelPool::SshChannelPool() {
  m_openChannels.ownsElements = 1;
  m_closedChannels.ownsElements = 1;
}

SshChannelPool::~SshChannelPool() { deleteAllChannels(); }

// Null means either that the element is no SshChannel or that isValidChannel failed, which is also
// reported. Loops skip such an element, and the sweep drops it from its list without deleting it.
SshChannel* SshChannelPool::channelIn(const ObjectArray& list, std::int32_t index) {
  auto* channel = dynamic_cast<SshChannel*>(list.at(index));
  if (channel && !channel->isValidChannel()) {
    reportInvalidObject(0);
    return nullptr;
  }
  return channel;
}

SshChannel* SshChannelPool::findChannelInList(const ObjectArray& list, std::int32_t num) {
  if (num == -1) return nullptr;
  for (std::int32_t i = list.size() - 1; i >= 0; --i) {
    SshChannel* channel = channelIn(list, i);
    if (channel && numberIs(*channel, num)) return channel;
  }
  return nullptr;
}

// Callers hold m_lock across both the search and this increment; between the two, another thread
// could otherwise delete the channel in releaseChannel or a sweep.
SshChannel* SshChannelPool::checkout(SshChannel* channel) {
  if (channel) ++channel->m_checkoutCount;
  return channel;
}

void SshChannelPool::addChannel(SshChannel* channel) {
  if (!channel) return;
  LockGuard lock(&m_lock);
  m_openChannels.append(channel);
}

SshChannel* SshChannelPool::checkoutChannel(std::int32_t num) {
  LockGuard lock(&m_lock);
  SshChannel* channel = findChannelInList(m_openChannels, num);
  if (!channel) channel = findChannelInList(m_closedChannels, num);
  return checkout(channel);
}

SshChannel* SshChannelPool::checkoutOpenChannel(std::int32_t num) {
  LockGuard lock(&m_lock);
  return checkout(findChannelInList(m_openChannels, num));
}

SshChannel* SshChannelPool::checkoutLiveChannel(std::int32_t num) {
  LockGuard lock(&m_lock);
  SshChannel* channel = findChannelInList(m_openChannels, num);
  if (!channel) channel = findChannelInList(m_closedChannels, num);
  // The count is left alone when null is returned, so there is nothing to give back. A
  // disconnected channel in the open list ends the search: the closed list is not tried for
  // another of that number.
  if (channel && channel->m_disconnected) return nullptr;
  return checkout(channel);
}

void SshChannelPool::returnChannel(SshChannel* channel) {
  if (!channel) return;
  LockGuard lock(&m_lock);
  if (!channel->isValidChannel()) {
    reportInvalidObject(0);
    return;
  }
  if (channel->m_checkoutCount > 0) --channel->m_checkoutCount;
}

SshChannel* SshChannelPool::channelAt(std::int32_t index) {
  LockGuard lock(&m_lock);
  return checkout(channelIn(m_openChannels, index));
}

std::int32_t SshChannelPool::numOpenChannels() {
  LockGuard lock(&m_lock);
  return m_openChannels.size();
}

bool SshChannelPool::getChannelInfo(std::int32_t num, SshChannelSnapshot& snapshot) {
  SshChannel* channel = checkoutOpenChannel(num);
  if (!channel) return false;
  // The copy runs without the pool lock; the raised count keeps releaseChannel and the sweep from
  // deleting the channel meanwhile, and the holder lowers it after the copy.
  SshChannelHolder holder(this, channel);
  snapshot.copyFrom(*channel);
  return true;
}

bool SshChannelPool::hasChannel(std::int32_t num) const {
  return findChannelInList(m_openChannels, num) || findChannelInList(m_closedChannels, num);
}

// The open list is searched too, since a channel whose CLOSE came stays there until the next
// sweep. num is written only on a match.
bool SshChannelPool::findClosedChannelIn(const IntArray& numbers, std::int32_t& num) const {
  for (const ObjectArray* list : {&m_closedChannels, &m_openChannels}) {
    for (std::int32_t i = 0; i < list->size(); ++i) {
      const SshChannel* channel = channelIn(*list, i);
      if (!channel || !channel->m_receivedClose) continue;
      const auto n = static_cast<std::int32_t>(channel->m_clientChannelNum);
      if (numbers.indexOf(n) >= 0) {
        num = n;
        return true;
      }
    }
  }
  return false;
}

bool SshChannelPool::releaseChannel(std::int32_t num) {
  if (num == -1) return false;
  LockGuard lock(&m_lock);
  bool found = false;
  // Every match is marked, not just the newest. An open channel is never deleted here, even at
  // count 0; the mark takes effect in the sweep once its CLOSE has come.
  for (std::int32_t i = m_openChannels.size() - 1; i >= 0; --i) {
    SshChannel* channel = channelIn(m_openChannels, i);
    if (channel && numberIs(*channel, num)) {
      channel->m_markedForRelease = true;
      found = true;
    }
  }
  // Runs from the end because removeAt shifts the later elements down. Example: for num 7, with
  // closed channel 7 held once and closed channel 3 pending at count 0, 7 becomes pending, 3 is
  // deleted and the result is true.
  for (std::int32_t i = m_closedChannels.size() - 1; i >= 0; --i) {
    SshChannel* channel = channelIn(m_closedChannels, i);
    if (!channel) continue;
    const bool mine = numberIs(*channel, num);
    if (mine) found = true;
    if (!mine && !channel->m_pendingRelease) continue;
    if (channel->m_checkoutCount == 0) {
      m_closedChannels.removeAt(i);
      delete channel;
    } else if (mine) {
      channel->m_pendingRelease = true;
    }
  }
  return found;
}

void SshChannelPool::sweepClosedChannels(LogSink*) {
  LockGuard lock(&m_lock);
  for (std::int32_t i = m_openChannels.size() - 1; i >= 0; --i) {
    SshChannel* channel = channelIn(m_openChannels, i);
    if (!channel) {
      m_openChannels.removeAt(i);
      continue;
    }
    if (!channel->m_receivedClose) continue;
    if (channel->m_checkoutCount == 0 && (channel->m_markedForRelease || channel->m_sentClose)) {
      m_openChannels.removeAt(i);
      delete channel;
    } else if (m_closedChannels.append(channel)) {
      m_openChannels.removeAt(i);
    }
  }
  for (std::int32_t i = m_closedChannels.size() - 1; i >= 0; --i) {
    SshChannel* channel = channelIn(m_closedChannels, i);
    if (!channel) {
      m_closedChannels.removeAt(i);
      continue;
    }
    // It goes once closed both ways, or given up by its owner, or already
    // meant to go when last returned.
    const bool done = (channel->m_receivedClose && channel->m_sentClose) || channel->m_markedForRelease ||
                      channel->m_pendingRelease;
    if (!done) continue;
    if (channel->m_checkoutCount == 0) {
      m_closedChannels.removeAt(i);
      delete channel;
    } else {
      channel->m_pendingRelease = true;
    }
  }
}

void SshChannelPool::takeAllChannels(ObjectArray& out) {
  LockGuard lock(&m_lock);
  for (ObjectArray* list : {&m_openChannels, &m_closedChannels}) {
    for (std::int32_t i = list->size() - 1; i >= 0; --i) {
      SshChannel* channel = channelIn(*list, i);
      if (!channel) continue;
      channel->m_disconnected = true;
      // The lists let go of it either way: one the caller cannot take goes.
      if (!out.append(channel)) delete channel;
    }
    // forgetAll empties the list without deleting, as the channels now belong to out or are gone.
    list->forgetAll();
  }
}

void SshChannelPool::deleteAllChannels() {
  LockGuard lock(&m_lock);
  m_openChannels.deleteAll();
  m_closedChannels.deleteAll();
}

void SshChannelPool::channelsToXml(CharBuilder& out) const {
  // One lock spans both lists, so a sweep between them cannot make a channel appear twice or not
  // at all.
  LockGuard lock(&m_lock);
  appendListXml(m_openChannels, "openChannels", out);
  appendListXml(m_closedChannels, "closedChannels", out);
}

void SshChannelPool::logChannels(LogSink* log) const {
  if (!log) return;
  logList(m_openChannels, "openChannels", *log);
  logList(m_closedChannels, "closedChannels", *log);
}

SshChannelHolder::~SshChannelHolder() {
  if (m_pool && m_channel) m_pool->returnChannel(m_channel);
}
