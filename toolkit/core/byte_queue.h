#pragma once
// ByteQueue: the first-in-first-out byte queue that crosses threads: a
// receiving thread appends while a reading thread takes, each operation
// under the queue's recursive lock. Reads advance an offset instead of
// moving bytes; the consumed bytes at the front are dropped only once about
// 99.5% of a large buffer has been read, or when the queue drains.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/shared_object.h"

class ByteQueue : public CriticalSection {
 public:
  ByteQueue() = default;
  ~ByteQueue() override;

  // Null or 0 is success without taking the lock.
  bool append(const void* p, std::uint32_t n);
  bool appendBuffer(const ByteBuffer& buffer);
  // The first unread byte, null when nothing is unread; valid until the
  // next operation on the queue (ByteBuffer::appendQueue reads it under the
  // lock).
  const std::uint8_t* getReadPtr();
  std::uint32_t numBytesAvailable();
  // Fail, consuming nothing, when fewer than n bytes are unread.
  bool takeBytes(std::uint32_t n, ByteBuffer& out);
  bool readBytes(std::uint32_t n, void* dest);
  // At most the unread bytes are consumed.
  bool consume(std::uint32_t n);
  bool compact();
  // Empties the queue; the block is kept.
  void clear();
  void replaceByte(std::uint8_t from, std::uint8_t to);
  // Takes over the other queue's block and read offset, replacing this
  // queue's content; the other is left empty.
  void takeFrom(ByteQueue& other);
  std::uint32_t heapSize();

  // The buffer size and read offset, for tests of the compaction rule.
  std::uint32_t bufferSizeForTesting();
  std::uint32_t readOffsetForTesting();

 private:
  bool consumeLocked(std::uint32_t n);

  ByteBuffer m_buffer;
  std::uint32_t m_readOffset = 0;
};

// One ByteBuffer shared by counted references.
class SharedByteBuffer : public SharedObject {
 public:
  SharedByteBuffer() = default;
  ~SharedByteBuffer() override = default;
  ByteBuffer buffer;
};
