/*
 * Lends the free tail of a growing ByteBuffer to the decoder, which asks for room through lend and
 * reports the final size through finish.
 */
#include "toolkit/compress/inflate_memory.h"

#include <limits>

#include "toolkit/core/byte_buffer.h"

ByteBufferTail::ByteBufferTail(ByteBuffer& buffer) : m_buffer(buffer), m_start(buffer.getSize()) {}

std::uint8_t* ByteBufferTail::lend(std::size_t, std::size_t need, std::size_t want, std::size_t* capacity) {
  // A ByteBuffer counts in 32 bits and keeps one spare byte.
  constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max() - 1;
  // Subtracting from the limit keeps the sum from overflowing.
  if (need > kMost - m_start) return nullptr;
  if (want > kMost - m_start) want = kMost - m_start;
  // Growth tries the larger want first, then settles for need.
  if (m_buffer.getCapacity() - m_start < need &&
      !m_buffer.ensureCapacity(static_cast<std::uint32_t>(m_start + want)) &&
      !m_buffer.ensureCapacity(static_cast<std::uint32_t>(m_start + need)))
    return nullptr;
  std::uint8_t* data = m_buffer.getDataNonNull();
  if (data == nullptr) return nullptr;
  *capacity = m_buffer.getCapacity() - m_start;
  return data + m_start;
}

// Bytes before m_start stay untouched.
void ByteBufferTail::finish(std::size_t size) { m_buffer.setSize(static_cast<std::uint32_t>(m_start + size)); }
