#include "toolkit/api/stream_buffer.h"

#include <new>

#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/io/semaphore.h"

namespace {
constexpr std::uint32_t kCompactAfter = 500000;
constexpr std::uint32_t kCompactRestBelow = 8192;
constexpr std::uint32_t kCompactAlwaysAfter = 2000000;
}  // namespace

StreamBuffer* StreamBuffer::create() {
  StreamBuffer* b = new (std::nothrow) StreamBuffer;
  if (b) b->incRef();
  return b;
}

StreamBuffer::~StreamBuffer() {
  if (m_tag != kStreamBufferTag) {
    reportInvalidObject(0);
    return;
  }
  m_tag = 0;
  delete m_semaphore;
  m_semaphore = nullptr;
}

bool StreamBuffer::ensureSemaphore(LogSink* log) {
  if (!isValidBuffer()) return false;
  LockGuard lock(this);
  if (!m_semaphore) m_semaphore = Semaphore::create(0, log);
  return m_semaphore != nullptr;
}

bool StreamBuffer::takeUpTo(std::uint32_t maxBytes, ByteBuffer& out) {
  const std::uint32_t size = m_data.getSize();
  if (size == 0 || m_readOffset >= size) {
    m_full = false;
    return true;
  }
  const std::uint32_t avail = size - m_readOffset;
  const std::uint32_t n = maxBytes != 0 && avail > maxBytes ? maxBytes : avail;
  if (m_readOffset == 0 && out.isEmpty() && n == size) {
    out.takeFrom(m_data);
    m_readOffset = 0;
    m_full = false;
    return true;
  }
  const bool ok = out.append(m_data.getData() + m_readOffset, n);
  if (!ok) return false;
  m_readOffset += n;
  const std::uint32_t rest = avail - n;
  if (m_readOffset == m_data.getSize()) {
    m_data.clear();
    m_readOffset = 0;
    m_full = false;
  } else if (m_readOffset > kCompactAfter && rest < kCompactRestBelow) {
    m_data.removeFront(m_readOffset);
    m_readOffset = 0;
    m_full = false;
  } else if (m_readOffset > kCompactAlwaysAfter) {
    m_data.removeFront(m_readOffset);
    m_readOffset = 0;
  }
  if (m_full && m_data.getSize() <= kFullSize) m_full = false;
  return true;
}

bool StreamBuffer::readWait(std::uint32_t timeoutMs, bool* timedOut, std::uint32_t maxBytes, ByteBuffer& out,
                            LogSink* log) {
  if (timedOut) *timedOut = false;
  if (!isValidBuffer()) return false;
  const std::uint32_t start = tickCount();
  for (;;) {
    {
      LockGuard lock(this);
      if (m_readerWaiting) {
        if (log) log->logError("Error: Another thread is waiting on the same stream data.");
        return false;
      }
      if (m_readOffset < m_data.getSize()) return takeUpTo(maxBytes, out);
      if (timeoutMs == 0) {
        if (timedOut) *timedOut = true;
        return false;
      }
      if (m_writeClosed) return false;
      if (!m_semaphore) {
        if (log) log->logError("No stream buffer semaphore.");
        return false;
      }
      // Registered under the lock: a writer after this point sees us waiting.
      m_readerWaiting = true;
    }
    const std::uint32_t used = tickCount() - start;
    const std::uint32_t left = used >= timeoutMs ? 0 : timeoutMs - used;
    bool waitTimedOut = false;
    const bool woke = left > 0 && m_semaphore->wait(left, &waitTimedOut, log);
    LockGuard lock(this);
    m_readerWaiting = false;
    if (!woke) {
      // A release given just as the wait ended is taken with the bytes.
      if (m_readOffset < m_data.getSize()) return takeUpTo(maxBytes, out);
      if (timedOut) *timedOut = true;
      return false;
    }
    if (m_readOffset < m_data.getSize()) return takeUpTo(maxBytes, out);
    if (m_writeClosed) return true;
    // A release left over from an earlier wait: wait on for the rest.
  }
}

void StreamBuffer::takeAll(ByteBuffer& out, LogSink*) {
  if (!isValidBuffer()) return;
  LockGuard lock(this);
  if (m_readOffset >= m_data.getSize()) return;
  if (m_readOffset == 0 && out.isEmpty()) {
    out.takeFrom(m_data);
  } else {
    out.append(m_data.getData() + m_readOffset, m_data.getSize() - m_readOffset);
    m_data.clear();
  }
  m_readOffset = 0;
}

void StreamBuffer::wakeOrMarkFull(LogSink* log) {
  if (m_readerWaiting && m_semaphore) {
    if (m_semaphore->pendingReleases() <= 0) m_semaphore->giveGreenLight(log);
  } else if (m_backPressure && !m_full && m_data.getSize() > kFullSize) {
    m_full = true;
  }
}

bool StreamBuffer::pauseWhileFull(IoParams* io, LogSink* log) {
  if (!m_backPressure) return true;
  std::uint32_t pauses = 0;
  ProgressMonitor* monitor = io ? io->monitor : nullptr;
  while (m_full && pauses < kMaxPauses) {
    ++pauses;
    if (monitor) {
      if (sleepWithAbortCheck(1, monitor, log) || monitor->abortCheck(log)) {
        m_lastPauses = pauses;
        return false;
      }
    } else {
      sleepMs(1);
    }
  }
  if (pauses) m_lastPauses = pauses;
  return true;
}

bool StreamBuffer::appendBytes(const void* p, std::uint32_t n, IoParams* io, LogSink* log) {
  if (!p || n == 0) return true;
  if (!isValidBuffer()) return false;
  {
    LockGuard lock(this);
    if (!m_data.append(p, n)) return false;
    wakeOrMarkFull(log);
  }
  return pauseWhileFull(io, log);
}

bool StreamBuffer::appendBuffer(ByteBuffer& src, bool mayAdopt, IoParams* io, LogSink* log) {
  if (src.isEmpty()) return true;
  if (!isValidBuffer()) return false;
  {
    LockGuard lock(this);
    if (mayAdopt && m_readOffset >= m_data.getSize()) {
      m_data.clear();
      m_data.takeFrom(src);
      m_readOffset = 0;
      if (m_readerWaiting && m_semaphore && m_semaphore->pendingReleases() <= 0) m_semaphore->giveGreenLight(log);
      return true;
    }
    if (!m_data.append(src.getData(), src.getSize())) return false;
    wakeOrMarkFull(log);
  }
  return pauseWhileFull(io, log);
}

void StreamBuffer::closeWrite(LogSink* log) {
  if (!isValidBuffer()) return;
  LockGuard lock(this);
  m_writeClosed = true;
  if (m_readerWaiting && m_semaphore && m_semaphore->pendingReleases() <= 0) m_semaphore->giveGreenLight(log);
}

bool StreamBuffer::isEndOfStream() {
  if (!m_writeClosed || !isValidBuffer()) return false;
  LockGuard lock(this);
  return m_readOffset >= m_data.getSize();
}

bool StreamBuffer::hasData() {
  if (!isValidBuffer()) return false;
  LockGuard lock(this);
  return m_readOffset < m_data.getSize();
}

std::uint32_t StreamBuffer::numAvailable() {
  if (!isValidBuffer()) return 0;
  LockGuard lock(this);
  return m_readOffset < m_data.getSize() ? m_data.getSize() - m_readOffset : 0;
}

std::uint32_t StreamBuffer::storedSizeForTesting() {
  LockGuard lock(this);
  return m_data.getSize();
}

std::uint32_t StreamBuffer::readOffsetForTesting() {
  LockGuard lock(this);
  return m_readOffset;
}

// ---------------------------------------------------------------------------

StreamBufferSlot::~StreamBufferSlot() {
  if (!isValidSlot()) {
    reportInvalidObject(0);
    return;
  }
  release();
  m_tag = 0;
}

StreamBuffer* StreamBufferSlot::get() {
  if (!isValidSlot()) return nullptr;
  LockGuard lock(this);
  if (!m_buffer) return nullptr;
  m_buffer->incRef();
  return m_buffer;
}

void StreamBufferSlot::dropRef(StreamBuffer* buffer) {
  if (!isValidSlot() || !buffer) return;
  // The slot keeps its own reference while it holds this buffer, so this
  // release only ends the buffer when no slot holds it any more.
  buffer->decRef();
}

StreamBuffer* StreamBufferSlot::createNew() {
  if (!isValidSlot()) return nullptr;
  LockGuard lock(this);
  if (m_buffer) m_buffer->decRef();
  m_buffer = StreamBuffer::create();
  if (!m_buffer) return nullptr;
  m_buffer->incRef();
  return m_buffer;
}

bool StreamBufferSlot::set(StreamBuffer* buffer) {
  if (!isValidSlot()) return false;
  LockGuard lock(this);
  if (buffer == m_buffer) return true;
  if (m_buffer) m_buffer->decRef();
  m_buffer = buffer;
  if (m_buffer) m_buffer->incRef();
  return true;
}

void StreamBufferSlot::release() {
  if (!isValidSlot()) return;
  StreamBuffer* old = nullptr;
  {
    LockGuard lock(this);
    old = m_buffer;
    m_buffer = nullptr;
  }
  // Outside the slot's lock: a slot's lock and a buffer's are never held
  // together.
  if (old) old->decRef();
}

bool StreamBufferSlot::holdsBuffer() {
  if (!isValidSlot()) return false;
  LockGuard lock(this);
  return m_buffer != nullptr;
}
