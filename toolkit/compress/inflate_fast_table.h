#pragma once
// The tables of the fast loop, derived from the decoding tables of a block
// (huff_table.h) so that both paths decode every code set, complete or not,
// alike. An entry holds what the loop needs in one load:
//   bits 0-7    bits to consume: the code's and, for a length or distance,
//               its extra bits
//   bits 8-11   the code's bits (for a link: the sub-level's bit count)
//   bit 13      end of block; in a distance table: a bad code or symbol
//   bit 14      literal/length: decode through the block's table (codes
//               longer than kFastLitBits, symbols 286 and 287, bad codes);
//               distance: link to a sub-level
//   bit 15      a literal
//   bits 16-31  the literal, the length or distance base, or for a link
//               the sub-level's index (the error number for a bad code)
// With the extra bits under the code's, a length is
//   base + ((bitBuffer & ((1 << consumed) - 1)) >> codeBits).
#include <cstdint>

#include "toolkit/compress/huff_table.h"
#include "toolkit/compress/inflate_tables.h"

namespace inflate_detail {

constexpr unsigned kFastLitBits = 11;
constexpr std::uint32_t kFastLitSize = 1u << kFastLitBits;
// The most entries a distance table of 32 symbols can have.
constexpr std::uint32_t kFastDistSize = 512 + 32 * 64;

constexpr std::uint32_t kFastEnd = 1u << 13;
constexpr std::uint32_t kFastSlow = 1u << 14;
constexpr std::uint32_t kFastLink = 1u << 14;
constexpr std::uint32_t kFastLiteral = 1u << 15;

constexpr std::uint32_t fastEntry(std::uint32_t value, unsigned codeBits, unsigned extra, std::uint32_t flags) {
  return value << 16 | flags | codeBits << 8 | (codeBits + extra);
}

// The entry of symbol `sym` with `codeBits` bits at its level.
constexpr std::uint32_t fastLitEntry(int sym, unsigned codeBits, bool deflate64) {
  if (sym < 256) return fastEntry(static_cast<std::uint32_t>(sym), codeBits, 0, kFastLiteral);
  if (sym == 256) return fastEntry(0, codeBits, 0, kFastEnd);
  if (sym > 285) return kFastSlow;
  const CodeBase c = (deflate64 ? kLengthCodes64 : kLengthCodes)[static_cast<std::size_t>(sym - 257)];
  return fastEntry(c.base, codeBits, c.extra, 0);
}

// Fills kFastLitSize entries from a literal/length table. An index whose
// code ends within kFastLitBits, wholly decided by those bits, gets its
// symbol (a longer code sharing its first bits does not stop it); any
// other goes to the block's table. Each entry of the table's
// first level (and of a sub-level that fits) is converted once and
// repeated for the fast index bits above it.
constexpr void deriveFastLit(const HuffTable& t, bool deflate64, std::uint32_t* out) {
  const std::uint32_t mask = static_cast<std::uint32_t>(t.mask);
  unsigned rootBits = 0;
  while ((1u << rootBits) - 1 < mask) ++rootBits;
  for (std::uint32_t k = 0; k <= mask; ++k) {
    const HuffEntry e = t.entries[k];
    if (!e.isLink()) {
      const std::uint32_t v = e.isEmpty() ? kFastSlow : fastLitEntry(e.symbol(), e.bits(), deflate64);
      for (std::uint32_t f = k; f < kFastLitSize; f += 1u << rootBits) out[f] = v;
      continue;
    }
    const unsigned subBits = (e.v >> 8) & 0xF;
    if (rootBits + subBits > kFastLitBits) {
      // The fast index holds only the low bits of the sub-level's: a code
      // is taken when every sub-level entry under them is that code.
      const unsigned lowBits = kFastLitBits - rootBits;
      for (std::uint32_t low = 0; low < (1u << lowBits); ++low) {
        const HuffEntry s = t.entries[e.subIndex() + low];
        bool same = !s.isEmpty() && rootBits + s.bits() <= kFastLitBits;
        for (std::uint32_t j = low + (1u << lowBits); same && j < (1u << subBits); j += 1u << lowBits)
          same = t.entries[e.subIndex() + j].v == s.v;
        out[k | low << rootBits] = same ? fastLitEntry(s.symbol(), rootBits + s.bits(), deflate64) : kFastSlow;
      }
      continue;
    }
    for (std::uint32_t j = 0; j < (1u << subBits); ++j) {
      const HuffEntry s = t.entries[e.subIndex() + j];
      const std::uint32_t v = s.isEmpty() ? kFastSlow : fastLitEntry(s.symbol(), rootBits + s.bits(), deflate64);
      for (std::uint32_t f = k | j << rootBits; f < kFastLitSize; f += 1u << (rootBits + subBits)) out[f] = v;
    }
  }
}

// Converts a distance table entry by entry, its levels kept. Symbols 30
// and 31 are an error outside Deflate64.
constexpr void deriveFastDist(const HuffTable& t, bool deflate64, std::int32_t badCode, std::int32_t badSymbol,
                              std::uint32_t* out) {
  for (std::uint32_t i = 0; i < t.count; ++i) {
    const HuffEntry e = t.entries[i];
    if (e.isLink()) {
      out[i] = e.subIndex() << 16 | kFastLink | ((e.v >> 8) & 0xF) << 8 | e.bits();
    } else if (e.isEmpty()) {
      out[i] = fastEntry(static_cast<std::uint32_t>(badCode), 0, 0, kFastEnd);
    } else if (!deflate64 && e.symbol() >= kDeflateDistanceSymbols) {
      out[i] = fastEntry(static_cast<std::uint32_t>(badSymbol), 0, 0, kFastEnd);
    } else {
      const CodeBase c = kDistanceCodes[static_cast<std::size_t>(e.symbol())];
      out[i] = fastEntry(c.base, e.bits(), c.extra, 0);
    }
  }
}

struct FastLitTable {
  std::uint32_t entries[kFastLitSize] = {};
};
struct FastDistTable {
  std::uint32_t entries[32] = {};
};

// The fixed codes' fast tables.
extern const FastLitTable kFastFixedLit;
extern const FastLitTable kFastFixedLit64;
extern const FastDistTable kFastFixedDist;
extern const FastDistTable kFastFixedDist64;

}  // namespace inflate_detail
