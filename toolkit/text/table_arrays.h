#pragma once
// Plain arrays derived once from a page's published tables, so that the
// converter's roads read one entry per character instead of searching a
// hash: a forward array (multi-byte page to UTF-16) and a two-stage reverse
// array (UTF-16 to any table page). Each gives the same answer as the
// table it comes from for every input; they are built on first use and
// published like the tables (code_page_tables.h).
#include <cstdint>

class CodePageTable;

// Bytes of a multi-byte page to UTF-16 units. pairs[lead][trail] is the
// unit of the pair (0: none), null for a lead that starts no pair; single
// holds the units of single bytes.
class ForwardArray {
 public:
  // Null when memory is short, or, with *representable cleared, when a
  // pair maps to U+0000 (which 0 cannot say).
  static ForwardArray* build(const CodePageTable& table, bool* representable);
  ~ForwardArray();
  ForwardArray(const ForwardArray&) = delete;
  ForwardArray& operator=(const ForwardArray&) = delete;

  const std::uint16_t* pairs[256] = {};
  std::uint16_t single[256] = {};
  bool ascii = false;
  bool jis0212 = false;  // 51932: 8F and two row bytes are JIS X 0212

 private:
  ForwardArray() = default;
  std::uint16_t* m_rows = nullptr;
};

// UTF-16 units to the bytes of a page, as the from-Unicode engine writes
// them: entry 0 writes nothing; 0x100 | b the byte b; any other value the
// two bytes value >> 8, value & 0xFF (whose first byte is 0x80 or more).
class ReverseArray {
 public:
  static constexpr std::uint16_t kNone = 0;
  // foldArabicDigits: 28596 writes Arabic-Indic digits as European ones.
  // Null when memory is short, or, with *representable cleared, when a
  // two-byte code starts below 0x80.
  static ReverseArray* build(const CodePageTable& table, bool foldArabicDigits, bool* representable);
  ~ReverseArray();
  ReverseArray(const ReverseArray&) = delete;
  ReverseArray& operator=(const ReverseArray&) = delete;

  std::uint16_t get(std::uint32_t unit) const { return lookup(m_index, m_blocks, unit); }
  // The same over the two arrays, for loops that keep them in registers.
  static std::uint16_t lookup(const std::uint16_t* index, const std::uint16_t* blocks, std::uint32_t unit) {
    return blocks[(std::uint32_t(index[unit >> 8]) << 8) | (unit & 0xFF)];
  }
  const std::uint16_t* index() const { return m_index; }
  const std::uint16_t* blocks() const { return m_blocks; }
  bool jis0212 = false;  // 51932: an unmapped unit may have a three-byte code

 private:
  ReverseArray() = default;
  std::uint16_t m_index[256] = {};
  std::uint16_t* m_blocks = nullptr;  // block 0 maps nothing
};
