#pragma once
// Decoding tables for the prefix codes of deflate (RFC 1951, 3.2.2). A code
// is looked up by the next bits of input, least significant bit first: the
// first level is indexed by up to 9 bits, and a code longer than that links
// to a sub-level indexed by the bits after them (at most 6 more, since codes
// are at most 15 bits long). All levels live in one array.
//
// Over-subscribed and incomplete codes are accepted; bits that reach no code
// are reported when they occur.
#include <cstdint>

// One entry, packed into 32 bits so that a first level of 512 entries and
// the hot sub-levels stay in the first-level cache:
//   bits 0-7    bits this entry consumes at its level
//   bits 8-11   link: bit count of the sub-level
//   bit 14      no code here
//   bit 15      link to a sub-level
//   bits 16-31  the symbol, or for a link the index of the sub-level
// A code entry has bits 8-15 clear, so an entry below kLiteralLimit is a
// literal byte of a literal/length table.
struct HuffEntry {
  static constexpr std::uint32_t kNoCode = 0x4000;
  static constexpr std::uint32_t kLink = 0x8000;
  static constexpr std::uint32_t kLiteralLimit = 256u << 16;

  static constexpr HuffEntry code(int symbol, unsigned bits) {
    return HuffEntry{(static_cast<std::uint32_t>(symbol) << 16) | bits};
  }
  // An empty entry asks for the whole level's bits first, so that a decode
  // with too few bits waits for more instead of reporting a bad code.
  static constexpr HuffEntry empty(unsigned levelBits) { return HuffEntry{0xFFFF0000u | kNoCode | levelBits}; }
  static constexpr HuffEntry link(std::uint32_t index, unsigned levelBits, unsigned subBits) {
    return HuffEntry{(index << 16) | kLink | (subBits << 8) | levelBits};
  }

  constexpr unsigned bits() const { return v & 0xFF; }
  constexpr bool isLink() const { return (v & kLink) != 0; }
  constexpr bool isEmpty() const { return (v & kNoCode) != 0; }
  // The decoded symbol; -1 for a link or no code.
  constexpr int symbol() const { return (v & (kLink | kNoCode)) ? -1 : static_cast<int>(v >> 16); }
  constexpr std::uint32_t subIndex() const { return v >> 16; }
  constexpr std::uint32_t subMask() const { return (1u << ((v >> 8) & 0xF)) - 1; }

  std::uint32_t v = 0;
};

struct HuffTable {
  // First-level entries minus 1 (2^bits - 1 for 0 to 9 bits).
  std::int32_t mask = 0;
  // Entries of all levels.
  std::uint32_t count = 0;
  const HuffEntry* entries = nullptr;
};

namespace huff_detail {

constexpr int kMaxCodeBits = 15;
constexpr int kMaxSymbols = 320;
constexpr unsigned kRootBits = 9;

struct ByteReversal {
  std::uint8_t v[256] = {};
};
constexpr ByteReversal kByteReversal = [] {
  ByteReversal t;
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i)
      if (b & (1u << i)) t.v[b] |= static_cast<std::uint8_t>(0x80u >> i);
  return t;
}();

// The low n bits of code (n at most 16) in reverse order.
constexpr std::uint32_t reverseBits(std::uint32_t code, unsigned n) {
  const std::uint32_t r = static_cast<std::uint32_t>(kByteReversal.v[code & 0xFF]) << 8 | kByteReversal.v[(code >> 8) & 0xFF];
  return r >> (16 - n);
}

// The codes of a set of lengths, bit-reversed, and the level layout. Built
// once per table; `build` reads it twice (to size and to fill).
struct CodeLayout {
  std::uint8_t lengths[kMaxSymbols] = {};
  std::uint16_t reversed[kMaxSymbols] = {};
  int n = 0;
  unsigned rootBits = 0;
  // Longest code reaching each first-level entry.
  std::uint8_t rootLongest[1u << kRootBits] = {};
  std::uint32_t total = 0;
};

// False when the lengths cannot be a deflate code set (more than 320
// symbols, or a length above 15).
constexpr bool layout(const std::uint8_t* lengths, int n, CodeLayout& c) {
  if (n < 0 || n > kMaxSymbols) return false;
  int count[kMaxCodeBits + 1] = {};
  unsigned longest = 0;
  c.n = n;
  for (int i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeBits) return false;
    c.lengths[i] = lengths[i];
    if (lengths[i] == 0) continue;
    ++count[lengths[i]];
    if (lengths[i] > longest) longest = lengths[i];
  }
  std::uint32_t next[kMaxCodeBits + 1] = {};
  std::uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    next[len] = code;
    code = (code + static_cast<std::uint32_t>(count[len])) << 1;
  }
  for (int i = 0; i < n; ++i)
    if (c.lengths[i] != 0)
      c.reversed[i] = static_cast<std::uint16_t>(reverseBits(next[c.lengths[i]]++, c.lengths[i]));
  c.rootBits = longest <= 8 ? longest : kRootBits;
  const std::uint32_t rootMask = (1u << c.rootBits) - 1;
  for (int i = 0; i < n; ++i) {
    const unsigned len = c.lengths[i];
    if (len == 0) continue;
    for (std::uint32_t k = c.reversed[i] & rootMask; k <= rootMask; k += 1u << len) {
      if (len > c.rootLongest[k]) c.rootLongest[k] = static_cast<std::uint8_t>(len);
      if (len > c.rootBits) break;
    }
  }
  c.total = 1u << c.rootBits;
  for (std::uint32_t k = 0; k <= rootMask; ++k)
    if (c.rootLongest[k] > c.rootBits) c.total += 1u << (c.rootLongest[k] - c.rootBits);
  return true;
}

// Fills `out` (layout.total entries). Symbols are placed in increasing
// order, so a later symbol overwrites an earlier one at the same index.
constexpr void fill(const CodeLayout& c, HuffEntry* out) {
  const unsigned rb = c.rootBits;
  const std::uint32_t rootMask = (1u << rb) - 1;
  // Each first-level entry reached by a longer code links to a sub-level
  // as wide as the longest such code needs.
  std::uint16_t subStart[1u << kRootBits] = {};
  std::uint32_t nextSub = 1u << rb;
  for (std::uint32_t k = 0; k <= rootMask; ++k) {
    if (c.rootLongest[k] > rb) {
      const unsigned subBits = c.rootLongest[k] - rb;
      out[k] = HuffEntry::link(nextSub, rb, subBits);
      subStart[k] = static_cast<std::uint16_t>(nextSub);
      for (std::uint32_t j = 0; j < (1u << subBits); ++j) out[nextSub + j] = HuffEntry::empty(subBits);
      nextSub += 1u << subBits;
    } else {
      out[k] = HuffEntry::empty(rb);
    }
  }
  for (int i = 0; i < c.n; ++i) {
    const unsigned len = c.lengths[i];
    if (len == 0) continue;
    if (len <= rb) {
      for (std::uint32_t k = c.reversed[i]; k <= rootMask; k += 1u << len)
        if (c.rootLongest[k] <= rb) out[k] = HuffEntry::code(i, c.rootLongest[k]);
      continue;
    }
    const std::uint32_t k = c.reversed[i] & rootMask;
    HuffEntry* sub = out + subStart[k];
    const std::uint32_t subSize = 1u << (c.rootLongest[k] - rb);
    for (std::uint32_t j = c.reversed[i] >> rb; j < subSize; j += 1u << (len - rb)) {
      const unsigned have = sub[j].isEmpty() ? 0 : sub[j].bits();
      sub[j] = HuffEntry::code(i, len - rb > have ? len - rb : have);
    }
  }
}

}  // namespace huff_detail

// A complete decoding table of the code lengths, or null when memory is
// short or the lengths are not a deflate code set. Free with freeHuffTable.
HuffTable* buildHuffTable(const std::uint8_t* lengths, int count);
// Frees the table with its sub-levels and clears the pointer.
void freeHuffTable(HuffTable*& table);

// The next symbol at the bottom of the bit buffer, consuming its bits; -1
// when more bits are needed, -2 when the bits match no code. The buffer and
// count change only when a symbol is returned, so a decode that ran out of
// bits can be repeated once more input arrived.
int decodeSymbol(std::uint64_t& bitBuffer, int& bitCount, const HuffTable& table);
