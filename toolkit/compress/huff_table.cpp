/*
 * Builds a prefix-code table as one heap block, sized by layout and written by fill, which
 * decodeSymbol reads in one or two lookups per symbol.
 */
#include "toolkit/compress/huff_table.h"

#include <new>

#include "toolkit/core/cstring_utils.h"

HuffTable* buildHuffTable(const std::uint8_t* lengths, int count) {
  huff_detail::CodeLayout layout;
  if (lengths == nullptr || !huff_detail::layout(lengths, count, layout)) return nullptr;
  // The header and every level in one block.
  std::uint8_t* block = allocBytes(sizeof(HuffTable) + layout.total * sizeof(HuffEntry));
  if (block == nullptr) return nullptr;
  auto* table = new (block) HuffTable;
  auto* entries = new (block + sizeof(HuffTable)) HuffEntry[layout.total];
  huff_detail::fill(layout, entries);
  table->entries = entries;
  // With rootBits 9 this is 511. When all lengths are 0 it is 0, and the lone empty entry makes
  // decodeSymbol return -2 even without input.
  table->mask = static_cast<std::int32_t>((1u << layout.rootBits) - 1);
  table->count = layout.total;
  return table;
}

void freeHuffTable(HuffTable*& table) {
  if (table == nullptr) return;
  table->~HuffTable();
  // The entries lie in this same block, so one call releases both.
  freeBytes(table);
  table = nullptr;
}

int decodeSymbol(std::uint64_t& bitBuffer, int& bitCount, const HuffTable& table) {
  HuffEntry e = table.entries[bitBuffer & static_cast<std::uint32_t>(table.mask)];
  if (bitCount < static_cast<int>(e.bits())) return -1;
  std::uint64_t b = bitBuffer >> e.bits();
  int n = bitCount - static_cast<int>(e.bits());
  if (e.isLink()) {
    e = table.entries[e.subIndex() + (b & e.subMask())];
    // With 10 bits held, a 12-bit code leaves n = 10 - 9 = 1, short of the 3 still needed; only
    // the local copies have changed.
    if (n < static_cast<int>(e.bits())) return -1;
    b >>= e.bits();
    n -= static_cast<int>(e.bits());
  }
  if (e.isEmpty()) return -2;
  bitBuffer = b;
  bitCount = n;
  return e.symbol();
}
