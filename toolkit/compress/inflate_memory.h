#pragma once
// InflateMemory: an output that lends its memory, so the inflate engine
// decodes straight into it and keeps no window of its own (the last 32 KiB
// of the output are the window). Outputs that cannot be addressed go
// through an Output and the engine's window instead.
//
// ByteBufferTail lends a ByteBuffer's free tail, growing the buffer;
// FixedMemory lends a caller's array (a mapped file's view, a stack array)
// and refuses to grow past it.
#include <cstddef>
#include <cstdint>

class ByteBuffer;

class InflateMemory {
 public:
  virtual ~InflateMemory() = default;
  // The start of memory holding at least `need` bytes, the first `used` of
  // them kept, and its whole size in *capacity; null when it cannot hold
  // them (the decode then fails as a refused write). `want` (>= need) is
  // what a growing memory should take when it grows.
  virtual std::uint8_t* lend(std::size_t used, std::size_t need, std::size_t want, std::size_t* capacity) = 0;
  // The decode ended with `size` bytes written.
  virtual void finish(std::size_t size) { (void)size; }
};

class ByteBufferTail : public InflateMemory {
 public:
  // Appends to `buffer` from its current size; the size is set by finish.
  explicit ByteBufferTail(ByteBuffer& buffer);
  std::uint8_t* lend(std::size_t used, std::size_t need, std::size_t want, std::size_t* capacity) override;
  void finish(std::size_t size) override;

 private:
  ByteBuffer& m_buffer;
  std::uint32_t m_start;
};

class FixedMemory : public InflateMemory {
 public:
  FixedMemory(void* bytes, std::size_t size) : m_bytes(static_cast<std::uint8_t*>(bytes)), m_size(size) {}
  std::uint8_t* lend(std::size_t, std::size_t need, std::size_t, std::size_t* capacity) override {
    if (m_bytes == nullptr || need > m_size) return nullptr;
    *capacity = m_size;
    return m_bytes;
  }

 private:
  std::uint8_t* m_bytes;
  std::size_t m_size;
};
