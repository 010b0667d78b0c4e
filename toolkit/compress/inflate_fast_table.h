#pragma once
// The tables of the fast loop, derived from the decoding tables of a block
// (huff_table.h) so that both paths decode every code set, complete or not,
// alike. An entry holds what the loop needs in one load:
//   bits 0-7    bits to consume: the code's and, for a length or distance,
//               its extra bits
//   bits 8-11   the code's bits (for a link: the sub-level's bit count)
//   bit 13      end of block; in a distance table: a bad code or symbol
//   bit 14      literal/length: with bits 0-7 clear, decode through the
//               block's table (codes longer than kFastLitBits, symbols 286
//               and 287, bad codes); else, as in a distance table, a link
//               to a sub-level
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
// Room for the sub-levels of a literal/length table built from its
// lengths (a complete code of 286 symbols needs a few hundred).
constexpr std::uint32_t kFastLitSubSize = 1024;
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

// Whether the lengths make a complete code: every string of bits starts
// with a code. Only then is a table built from the lengths.
inline bool completeCode(const std::uint8_t* lengths, int n) {
  std::uint32_t sum = 0;
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) sum += 1u << (huff_detail::kMaxCodeBits - lengths[i]);
  return sum == 1u << huff_detail::kMaxCodeBits;
}

// The fast table of a complete code straight from its lengths (at most 15
// each): a first level of RootBits, codes longer than that in sub-levels
// behind it, entry(symbol, codeBits) giving each code's entry. False when
// the sub-levels need more than subSize entries.
template <unsigned RootBits, class Entry>
bool buildFastDirect(const std::uint8_t* lengths, int n, std::uint32_t subSize, Entry entry, std::uint32_t* out) {
  using huff_detail::kMaxCodeBits;
  constexpr std::uint32_t kRootSize = 1u << RootBits;
  std::uint32_t count[kMaxCodeBits + 1] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  std::uint32_t next[kMaxCodeBits + 1] = {};
  for (int len = 1, code = 0; len <= kMaxCodeBits; ++len) {
    next[len] = static_cast<std::uint32_t>(code);
    code = (code + static_cast<int>(count[len])) << 1;
  }
  // The longest code under each first-level index, for the sub-levels.
  std::uint8_t longest[kRootSize];
  std::uint16_t reversed[huff_detail::kMaxSymbols];
  bool anyLong = false;
  for (int i = 0; i < n; ++i) {
    const unsigned len = lengths[i];
    if (len == 0) continue;
    const std::uint32_t r = huff_detail::reverseBits(next[len]++, len);
    reversed[i] = static_cast<std::uint16_t>(r);
    if (len <= RootBits) {
      const std::uint32_t v = entry(i, len);
      for (std::uint32_t f = r; f < kRootSize; f += 1u << len) out[f] = v;
      continue;
    }
    if (!anyLong) {
      for (auto& l : longest) l = 0;
      anyLong = true;
    }
    std::uint8_t& l = longest[r & (kRootSize - 1)];
    if (len > l) l = static_cast<std::uint8_t>(len);
  }
  if (!anyLong) return true;
  std::uint32_t nextSub = kRootSize;
  for (std::uint32_t f = 0; f < kRootSize; ++f) {
    if (longest[f] == 0) continue;
    const unsigned subBits = longest[f] - RootBits;
    if (nextSub + (1u << subBits) > kRootSize + subSize) return false;
    out[f] = nextSub << 16 | kFastLink | subBits << 8 | RootBits;
    nextSub += 1u << subBits;
  }
  for (int i = 0; i < n; ++i) {
    const unsigned len = lengths[i];
    if (len <= RootBits) continue;
    const std::uint32_t r = reversed[i];
    const std::uint32_t link = out[r & (kRootSize - 1)];
    const unsigned subBits = (link >> 8) & 0xF;
    const std::uint32_t v = entry(i, len - RootBits);
    for (std::uint32_t j = r >> RootBits; j < (1u << subBits); j += 1u << (len - RootBits)) out[(link >> 16) + j] = v;
  }
  return true;
}

inline bool buildFastLit(const std::uint8_t* lengths, int n, bool deflate64, std::uint32_t* out) {
  return buildFastDirect<kFastLitBits>(lengths, n, kFastLitSubSize,
                                       [&](int sym, unsigned bits) { return fastLitEntry(sym, bits, deflate64); }, out);
}

// The first level of a distance table built from its lengths.
constexpr unsigned kFastDistBits = 8;

// A complete distance code of at most 30 symbols (32 for Deflate64).
inline bool buildFastDist(const std::uint8_t* lengths, int n, std::uint32_t* out) {
  return buildFastDirect<kFastDistBits>(lengths, n, kFastDistSize - (1u << kFastDistBits),
                                        [](int sym, unsigned bits) {
                                          const CodeBase c = kDistanceCodes[static_cast<std::size_t>(sym)];
                                          return fastEntry(c.base, bits, c.extra, 0);
                                        },
                                        out);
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
