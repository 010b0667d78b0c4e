#include "toolkit/core/byte_queue.h"

#include <cstring>

namespace {

// Drop the consumed bytes only once nearly all of a large buffer is read,
// so that the unread rest is small when it moves.
bool worthCompacting(std::uint32_t size, std::uint32_t read) {
  if (size > 2000000) return read > 1990000;
  if (size > 200000) return read > 199000;
  if (size > 20000) return read > 19900;
  return false;
}

}  // namespace

ByteQueue::~ByteQueue() {
  LockGuard hold(this);
  m_buffer.clearAndFree();
  m_readOffset = 0;
}

bool ByteQueue::append(const void* p, std::uint32_t n) {
  if (!p || n == 0) return true;
  LockGuard hold(this);
  return m_buffer.append(p, n);
}

bool ByteQueue::appendBuffer(const ByteBuffer& buffer) {
  return append(buffer.getData(), buffer.getSize());
}

const std::uint8_t* ByteQueue::getReadPtr() {
  LockGuard hold(this);
  return m_readOffset < m_buffer.getSize() ? m_buffer.getData() + m_readOffset : nullptr;
}

std::uint32_t ByteQueue::numBytesAvailable() {
  LockGuard hold(this);
  return m_readOffset < m_buffer.getSize() ? m_buffer.getSize() - m_readOffset : 0;
}

bool ByteQueue::takeBytes(std::uint32_t n, ByteBuffer& out) {
  LockGuard hold(this);
  if (numBytesAvailable() < n) return false;
  if (!out.append(m_buffer.getData() + m_readOffset, n)) return false;
  return consumeLocked(n);
}

bool ByteQueue::readBytes(std::uint32_t n, void* dest) {
  LockGuard hold(this);
  if (!dest || numBytesAvailable() < n) return false;
  if (n) std::memcpy(dest, m_buffer.getData() + m_readOffset, n);
  return consumeLocked(n);
}

bool ByteQueue::consume(std::uint32_t n) {
  LockGuard hold(this);
  return consumeLocked(n);
}

bool ByteQueue::consumeLocked(std::uint32_t n) {
  const std::uint32_t available = numBytesAvailable();
  m_readOffset += n < available ? n : available;
  if (m_readOffset < m_buffer.getSize()) return compact();
  clear();
  return true;
}

bool ByteQueue::compact() {
  LockGuard hold(this);
  const std::uint32_t size = m_buffer.getSize();
  if (m_readOffset >= size) {
    clear();
  } else if (worthCompacting(size, m_readOffset)) {
    m_buffer.keepLast(size - m_readOffset);
    m_readOffset = 0;
  }
  return true;
}

void ByteQueue::clear() {
  LockGuard hold(this);
  m_buffer.clear();
  m_readOffset = 0;
}

void ByteQueue::replaceByte(std::uint8_t from, std::uint8_t to) {
  LockGuard hold(this);
  std::uint8_t* p = m_buffer.getData();
  for (std::uint32_t i = m_readOffset; i < m_buffer.getSize(); ++i)
    if (p[i] == from) p[i] = to;
}

void ByteQueue::takeFrom(ByteQueue& other) {
  if (&other == this) return;
  // Both locks, the lower address first: the other queue may be fed by its
  // receiving thread while it is taken, and two queues taking from each
  // other must not deadlock.
  ByteQueue* first = this < &other ? this : &other;
  ByteQueue* second = first == this ? &other : this;
  LockGuard holdFirst(first);
  LockGuard holdSecond(second);
  m_buffer.takeFrom(other.m_buffer);
  m_readOffset = other.m_readOffset;
  other.m_buffer.clear();
  other.m_readOffset = 0;
}

std::uint32_t ByteQueue::heapSize() {
  LockGuard hold(this);
  return m_buffer.heapSize();
}

std::uint32_t ByteQueue::bufferSizeForTesting() {
  LockGuard hold(this);
  return m_buffer.getSize();
}

std::uint32_t ByteQueue::readOffsetForTesting() {
  LockGuard hold(this);
  return m_readOffset;
}
