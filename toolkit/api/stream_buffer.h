#pragma once
// StreamBuffer: the pipe between two streams. Writers append at the end, one
// reader takes from the front and waits on a semaphore that writers and
// closeWrite release only while the reader is registered as waiting (so at
// most one release is ever pending). The reader's emptiness check and its
// registration happen under the buffer's lock, so a write or close between
// them still wakes it. With back-pressure on, a writer that leaves more than
// 4 MiB unread pauses (1 ms at a time, at most 2,001 pauses) until the
// reader has drained below that.
//
// StreamBufferSlot: where a stream keeps its buffer; it owns one counted
// reference. A reference taken with get() goes back through dropRef(b) to
// the buffer get() gave, also when the slot was given another one since.
#include <atomic>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/shared_object.h"

class IoParams;
class LogSink;
class Semaphore;

inline constexpr std::uint32_t kStreamBufferTag = 0x3CD10F88u;
inline constexpr std::uint32_t kStreamBufferSlotTag = 0x72AF91C4u;

class StreamBuffer : public SharedObject {
 public:
  static constexpr std::uint32_t kFullSize = 4194304;
  static constexpr std::uint32_t kMaxPauses = 2001;

  // One counted reference for the caller; null when out of memory.
  static StreamBuffer* create();
  ~StreamBuffer() override;

  bool ensureSemaphore(LogSink* log);
  bool appendBytes(const void* p, std::uint32_t n, IoParams* io, LogSink* log);
  bool appendBuffer(ByteBuffer& src, bool mayAdopt, IoParams* io, LogSink* log);
  // Appends at most maxBytes (0: no limit) unread bytes to out, waiting up to
  // timeoutMs for some. A wake-up by closeWrite answers true with nothing.
  bool readWait(std::uint32_t timeoutMs, bool* timedOut, std::uint32_t maxBytes, ByteBuffer& out, LogSink* log);
  void takeAll(ByteBuffer& out, LogSink* log);
  void closeWrite(LogSink* log);
  bool isEndOfStream();
  bool hasData();
  std::uint32_t numAvailable();

  bool isWriteClosed() const { return m_writeClosed.load(); }
  bool isFull() const { return m_full.load(); }
  void setBackPressure(bool on) { m_backPressure.store(on); }
  bool backPressure() const { return m_backPressure.load(); }
  bool isValidBuffer() const { return m_tag == kStreamBufferTag && isValidShared(); }

  // The pauses of the last append that paused, and the stored size and
  // read offset, for tests of the pacing and compaction rules.
  std::uint32_t lastPauseCount() const { return m_lastPauses.load(); }
  std::uint32_t storedSizeForTesting();
  std::uint32_t readOffsetForTesting();

 private:
  StreamBuffer() = default;
  bool takeUpTo(std::uint32_t maxBytes, ByteBuffer& out);
  void wakeOrMarkFull(LogSink* log);
  bool pauseWhileFull(IoParams* io, LogSink* log);

  std::uint32_t m_tag = kStreamBufferTag;
  ByteBuffer m_data;
  std::uint32_t m_readOffset = 0;
  std::atomic<bool> m_writeClosed{false};
  std::atomic<bool> m_readerWaiting{false};
  Semaphore* m_semaphore = nullptr;
  std::atomic<bool> m_full{false};
  std::atomic<bool> m_backPressure{true};
  std::atomic<std::uint32_t> m_lastPauses{0};
};

class StreamBufferSlot : public CriticalSection {
 public:
  StreamBufferSlot() = default;
  ~StreamBufferSlot() override;

  // The held buffer with one added reference, or null.
  StreamBuffer* get();
  // Gives back a reference that get() or createNew() handed out.
  void dropRef(StreamBuffer* buffer);
  // A new buffer that the slot now holds, with one reference for the caller.
  StreamBuffer* createNew();
  bool set(StreamBuffer* buffer);
  void release();
  bool holdsBuffer();
  bool isValidSlot() const { return m_tag == kStreamBufferSlotTag; }

 private:
  StreamBuffer* m_buffer = nullptr;
  std::uint32_t m_tag = kStreamBufferSlotTag;
};

// A reference taken from a slot, given back when it goes.
class StreamBufferRef {
 public:
  explicit StreamBufferRef(StreamBuffer* b) : m_buffer(b) {}
  StreamBufferRef(const StreamBufferRef&) = delete;
  StreamBufferRef& operator=(const StreamBufferRef&) = delete;
  ~StreamBufferRef() {
    if (m_buffer) m_buffer->decRef();
  }
  StreamBuffer* get() const { return m_buffer; }
  StreamBuffer* operator->() const { return m_buffer; }
  explicit operator bool() const { return m_buffer != nullptr; }

 private:
  StreamBuffer* m_buffer;
};
