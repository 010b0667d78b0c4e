#pragma once
// The output staging the codecs share: bytes are collected in a fixed area
// and handed on in blocks, so that the builder or buffer grows a few times
// per call rather than per character.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/text_codec.h"

namespace codec_stage {

template <std::uint32_t Size, class Flush>
class Stage {
 public:
  explicit Stage(Flush flush) : m_flush(flush) {}
  void put(std::uint8_t c) { m_data[m_n++] = c; }
  std::uint32_t size() const { return m_n; }
  bool flush() {
    if (m_n == 0) return true;
    const bool ok = m_flush(m_data, m_n);
    m_n = 0;
    return ok;
  }
  // Flushes once more than `limit` bytes are staged.
  bool flushAbove(std::uint32_t limit) { return m_n > limit ? flush() : true; }

 private:
  Flush m_flush;
  std::uint8_t m_data[Size];
  std::uint32_t m_n = 0;
};

inline auto toBuilder(CharBuilder& out) {
  return [&out](const std::uint8_t* p, std::uint32_t n) { return out.appendN(reinterpret_cast<const char*>(p), n); };
}
inline auto toBuffer(ByteBuffer& out) {
  return [&out](const std::uint8_t* p, std::uint32_t n) { return out.append(p, n); };
}
inline auto toSink(TextSink& out) {
  return [&out](const std::uint8_t* p, std::uint32_t n) { return out.write(reinterpret_cast<const char*>(p), n); };
}

// Bytes appended to a buffer through a Size-byte area that is handed on
// whenever it is full and at the end; flush says whether every append
// worked.
template <std::uint32_t Size>
class BufferOut {
 public:
  explicit BufferOut(ByteBuffer& out) : m_out(out) {}
  ~BufferOut() { flush(); }
  BufferOut(const BufferOut&) = delete;
  BufferOut& operator=(const BufferOut&) = delete;
  void put(std::uint8_t b) {
    if (m_n == Size) flush();
    m_data[m_n++] = b;
  }
  void put2(std::uint8_t a, std::uint8_t b) {
    put(a);
    put(b);
  }
  bool flush() {
    if (m_n) m_ok = m_out.append(m_data, m_n) && m_ok;
    m_n = 0;
    return m_ok;
  }

 private:
  ByteBuffer& m_out;
  std::uint8_t m_data[Size];
  std::uint32_t m_n = 0;
  bool m_ok = true;
};

}  // namespace codec_stage
