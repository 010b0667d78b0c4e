#pragma once
// A bounds-checked walk over DER elements in place, for the readers that
// only need to find their way through a structure (certificate fields,
// Names) without building nodes. Tags of one octet and definite lengths of
// at most four octets, which is all those structures use; anything else
// ends the walk.
#include <cstdint>

struct DerElement {
  std::uint8_t tag = 0;
  std::uint32_t start = 0;    // the identifier octet
  std::uint32_t content = 0;  // the first content octet
  std::uint32_t length = 0;
  std::uint32_t end() const { return content + length; }
  std::uint32_t size() const { return end() - start; }
};

class DerReader {
 public:
  DerReader(const std::uint8_t* data, std::uint32_t begin, std::uint32_t end)
      : m_data(data), m_at(begin), m_end(end) {}
  DerReader(const std::uint8_t* data, std::uint32_t n) : DerReader(data, 0, n) {}

  bool atEnd() const { return m_at >= m_end; }
  // The tag of the next element, without taking it; false at the end.
  bool peek(std::uint8_t& tag) const {
    if (atEnd()) return false;
    tag = m_data[m_at];
    return true;
  }
  bool next(DerElement& out) {
    if (!m_data || m_end - m_at < 2) return false;
    out.start = m_at;
    out.tag = m_data[m_at];
    if ((out.tag & 0x1F) == 0x1F) return false;
    std::uint32_t p = m_at + 1;
    std::uint64_t len = m_data[p++];
    if (len & 0x80) {
      const std::uint32_t count = static_cast<std::uint32_t>(len & 0x7F);
      if (count == 0 || count > 4 || m_end - p < count) return false;
      len = 0;
      for (std::uint32_t i = 0; i < count; ++i) len = len << 8 | m_data[p++];
    }
    if (len > m_end - p) return false;
    out.content = p;
    out.length = static_cast<std::uint32_t>(len);
    m_at = out.end();
    return true;
  }
  bool expect(std::uint8_t tag, DerElement& out) { return next(out) && out.tag == tag; }
  // Takes the next element when its tag is the one given; true otherwise
  // too, with present telling which.
  bool optional(std::uint8_t tag, DerElement& out, bool& present) {
    std::uint8_t t = 0;
    present = peek(t) && t == tag;
    return !present || next(out);
  }
  // The elements inside a constructed one.
  DerReader inside(const DerElement& e) const { return DerReader(m_data, e.content, e.end()); }
  const std::uint8_t* data() const { return m_data; }

 private:
  const std::uint8_t* m_data;
  std::uint32_t m_at;
  std::uint32_t m_end;
};
