#include "toolkit/text/table_arrays.h"

#include <cstring>
#include <new>
#include <vector>

#include "toolkit/core/heap_block.h"
#include "toolkit/text/code_page_tables.h"

ForwardArray* ForwardArray::build(const CodePageTable& table, bool* representable) {
  auto* f = new (std::nothrow) ForwardArray();
  if (!f) return nullptr;
  f->ascii = table.isAsciiIdentity();
  f->jis0212 = table.codePage == 51932;
  for (int b = 0; b < 256; ++b) f->single[b] = table.directUnit(static_cast<std::uint8_t>(b));
  // Rows only for the leads that start a pair.
  std::uint16_t row[256];
  std::vector<std::uint8_t> leads;
  std::vector<std::uint16_t> units;
  for (int lead = 0; lead < 256; ++lead) {
    bool any = false;
    for (int trail = 0; trail < 256; ++trail) {
      const std::uint8_t key[2] = {static_cast<std::uint8_t>(lead), static_cast<std::uint8_t>(trail)};
      std::uint8_t v[2];
      std::uint32_t vl = 0;
      table.lookup(key, v, &vl);
      row[trail] = static_cast<std::uint16_t>(vl == 0 ? 0 : v[0] | (vl == 2 ? v[1] << 8 : 0));
      if (vl != 0 && row[trail] == 0) {
        *representable = false;
        delete f;
        return nullptr;
      }
      any = any || vl != 0;
    }
    if (!any) continue;
    leads.push_back(static_cast<std::uint8_t>(lead));
    units.insert(units.end(), row, row + 256);
  }
  if (!leads.empty()) {
    f->m_rows = static_cast<std::uint16_t*>(heapBlockAlloc(units.size() * sizeof(std::uint16_t)));
    if (!f->m_rows) {
      delete f;
      return nullptr;
    }
    std::memcpy(f->m_rows, units.data(), units.size() * sizeof(std::uint16_t));
    for (std::size_t k = 0; k < leads.size(); ++k) f->pairs[leads[k]] = f->m_rows + 256 * k;
  }
  return f;
}

ForwardArray::~ForwardArray() { heapBlockFree(m_rows); }

ReverseArray* ReverseArray::build(const CodePageTable& table, bool foldArabicDigits, bool* representable) {
  auto* r = new (std::nothrow) ReverseArray();
  if (!r) return nullptr;
  const bool ascii = table.isAsciiIdentity();
  r->jis0212 = table.codePage == 51932;
  std::vector<std::uint16_t> blocks(256, kNone);  // block 0
  std::uint16_t block[256];
  for (std::uint32_t hi = 0; hi < 256; ++hi) {
    bool any = false;
    for (std::uint32_t lo = 0; lo < 256; ++lo) {
      std::uint32_t u = (hi << 8) | lo;
      if (foldArabicDigits && ((u >= 0x0660 && u <= 0x0669) || (u >= 0x06F0 && u <= 0x06F9))) u = '0' + (u & 0x0F);
      std::uint16_t e = kNone;
      if (ascii && u < 0x80) {
        e = static_cast<std::uint16_t>(0x100 | u);
      } else {
        const std::uint8_t key[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
        std::uint8_t v[2];
        std::uint32_t vl = 0;
        table.lookup(key, v, &vl);
        if (vl == 1) {
          e = static_cast<std::uint16_t>(0x100 | v[0]);
        } else if (vl == 2) {
          if (v[0] < 0x80) {
            *representable = false;
            delete r;
            return nullptr;
          }
          e = static_cast<std::uint16_t>((v[0] << 8) | v[1]);
        } else if (u == 0) {
          e = 0x100;  // U+0000 is the byte 0 even where the table lists no pair for it
        }
      }
      block[lo] = e;
      any = any || e != kNone;
    }
    if (!any) continue;
    r->m_index[hi] = static_cast<std::uint16_t>(blocks.size() / 256);
    blocks.insert(blocks.end(), block, block + 256);
  }
  r->m_blocks = static_cast<std::uint16_t*>(heapBlockAlloc(blocks.size() * sizeof(std::uint16_t)));
  if (!r->m_blocks) {
    delete r;
    return nullptr;
  }
  std::memcpy(r->m_blocks, blocks.data(), blocks.size() * sizeof(std::uint16_t));
  return r;
}

ReverseArray::~ReverseArray() { heapBlockFree(m_blocks); }
