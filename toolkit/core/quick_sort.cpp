#include "toolkit/core/quick_sort.h"

#include <algorithm>
#include <cstring>

namespace {

// Elements are exchanged in 32-bit words when the base and the size allow
// it, else byte by byte.
struct Sorter {
  std::size_t size;
  std::int32_t kind;
  SortComparator& cmp;
  bool wordSwap;

  int compare(unsigned char* a, unsigned char* b) const { return cmp.compare(kind, a, b); }

  void swapBlocks(unsigned char* a, unsigned char* b, std::size_t n) const {
    if (wordSwap) {
      for (; n >= 4; n -= 4, a += 4, b += 4) {
        std::uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        std::memcpy(a, &y, 4);
        std::memcpy(b, &x, 4);
      }
    }
    for (; n > 0; --n, ++a, ++b) std::swap(*a, *b);
  }
  void swap(unsigned char* a, unsigned char* b) const { swapBlocks(a, b, size); }

  unsigned char* med3(unsigned char* a, unsigned char* b, unsigned char* c) const {
    if (compare(a, b) < 0) return compare(b, c) < 0 ? b : (compare(a, c) < 0 ? c : a);
    return compare(b, c) > 0 ? b : (compare(a, c) < 0 ? a : c);
  }

  void insertionSort(unsigned char* a, std::size_t n) const {
    for (unsigned char* pm = a + size; pm < a + n * size; pm += size)
      for (unsigned char* pl = pm; pl > a && compare(pl - size, pl) > 0; pl -= size) swap(pl, pl - size);
  }

  void sort(unsigned char* a, std::size_t n) const {
    for (;;) {
      if (n < 7) {
        insertionSort(a, n);
        return;
      }
      unsigned char* pm = a + (n / 2) * size;
      if (n > 7) {
        unsigned char* pl = a;
        unsigned char* pn = a + (n - 1) * size;
        if (n > 40) {
          const std::size_t d = (n / 8) * size;
          pl = med3(pl, pl + d, pl + 2 * d);
          pm = med3(pm - d, pm, pm + d);
          pn = med3(pn - 2 * d, pn - d, pn);
        }
        pm = med3(pl, pm, pn);
      }
      swap(a, pm);
      unsigned char* pa = a + size;
      unsigned char* pb = pa;
      unsigned char* pc = a + (n - 1) * size;
      unsigned char* pd = pc;
      bool swapped = false;
      for (;;) {
        int r;
        while (pb <= pc && (r = compare(pb, a)) <= 0) {
          if (r == 0) {
            swapped = true;
            swap(pa, pb);
            pa += size;
          }
          pb += size;
        }
        while (pb <= pc && (r = compare(pc, a)) >= 0) {
          if (r == 0) {
            swapped = true;
            swap(pc, pd);
            pd -= size;
          }
          pc -= size;
        }
        if (pb > pc) break;
        swap(pb, pc);
        swapped = true;
        pb += size;
        pc -= size;
      }
      if (!swapped) {
        insertionSort(a, n);
        return;
      }
      unsigned char* pn = a + n * size;
      std::size_t r = std::min<std::size_t>(pa - a, pb - pa);
      swapBlocks(a, pb - r, r);
      r = std::min<std::size_t>(pd - pc, pn - pd - size);
      swapBlocks(pb, pn - r, r);
      if ((r = pb - pa) > size) sort(a, r / size);
      if ((r = pd - pc) > size) {
        a = pn - r;
        n = r / size;
        continue;
      }
      return;
    }
  }
};

}  // namespace

void quickSort(void* base, std::size_t count, std::size_t elementSize, std::int32_t kind, SortComparator& comparator) {
  if (!base || count < 2 || elementSize == 0) return;
  const bool words = reinterpret_cast<std::uintptr_t>(base) % 4 == 0 && elementSize % 4 == 0;
  Sorter sorter{elementSize, kind, comparator, words};
  sorter.sort(static_cast<unsigned char*>(base), count);
}
