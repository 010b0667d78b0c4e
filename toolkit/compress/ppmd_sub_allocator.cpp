#include "toolkit/compress/ppmd_sub_allocator.h"

#include <array>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr std::uint32_t kFreeStamp = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxRunUnits = 128;
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// The header a free run writes over its first unit.
struct __attribute__((may_alias)) FreeRun {
  std::uint32_t stamp;
  std::uint32_t next;
  std::uint32_t size;
};

using AliasedWord = std::uint32_t __attribute__((may_alias));

FreeRun* header(std::uint8_t* p) { return reinterpret_cast<FreeRun*>(p); }

// 1, 2, 3, 4, then steps of 2 to 12, of 3 to 24, of 4 to 128.
constexpr std::array<std::uint8_t, PpmdSubAllocator::kClassCount> kClassSizes = [] {
  std::array<std::uint8_t, PpmdSubAllocator::kClassCount> sizes{};
  unsigned n = 0, i = 0;
  for (unsigned step = 1; step <= 4; ++step) {
    for (unsigned k = 0; k < (step == 4 ? 26u : 4u); ++k) {
      n += step;
      sizes[i++] = std::uint8_t(n);
    }
  }
  return sizes;
}();
static_assert(kClassSizes[3] == 4 && kClassSizes[4] == 6 && kClassSizes[8] == 15 && kClassSizes[12] == 28 &&
              kClassSizes[37] == 128);

// Index n: the smallest class holding n units (n = 1..128).
constexpr std::array<std::uint8_t, kMaxRunUnits + 1> kClassOfUnits = [] {
  std::array<std::uint8_t, kMaxRunUnits + 1> table{};
  unsigned c = 0;
  for (unsigned n = 1; n <= kMaxRunUnits; ++n) {
    if (kClassSizes[c] < n) ++c;
    table[n] = std::uint8_t(c);
  }
  return table;
}();

}  // namespace

std::uint32_t PpmdSubAllocator::classSize(unsigned c) { return kClassSizes[c]; }

unsigned PpmdSubAllocator::classOf(std::uint32_t n) { return kClassOfUnits[n]; }

bool PpmdSubAllocator::takeMemory(std::uint32_t megabytes) {
  const std::uint32_t size = megabytes << 20;
  if (m_block && size == m_size) return true;
  releaseMemory();
  // The model reads the block at random, so with small pages nearly every
  // read misses the address cache: the block is mapped on a 2 MiB boundary
  // and offered huge pages. Fresh anonymous pages are zero, so encoder and
  // decoder read the same bytes wherever the model reads a field it has
  // not written. One spare unit past the end stays zero: gluing looks at
  // the unit after a run, and the last run must find no stamp there.
  const std::size_t length = std::size_t(size) + kUnitSize + kHugePage;
  void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
  madvise(reinterpret_cast<void*>(start), std::size_t(size) + kUnitSize, MADV_HUGEPAGE);
  m_mapping = mapping;
  m_mappingLength = length;
  m_block = reinterpret_cast<std::uint8_t*>(start);
  m_size = size;
  return true;
}

void PpmdSubAllocator::releaseMemory() {
  if (m_mapping) munmap(m_mapping, m_mappingLength);
  m_mapping = nullptr;
  m_mappingLength = 0;
  m_block = nullptr;
  m_size = 0;
}

void PpmdSubAllocator::resetMemory() {
  for (FreeList& list : m_free) list = {};
  m_text = m_block;
  m_highUnit = m_block + m_size;
  m_lowUnit = m_unitsStart = m_highUnit - (m_size / 8 / kUnitSize * 7 * kUnitSize);
  m_glueCount = 0;
}

void PpmdSubAllocator::insertRun(std::uint8_t* run, unsigned c) {
  FreeRun* h = header(run);
  h->stamp = kFreeStamp;
  h->next = m_free[c].first;
  h->size = kClassSizes[c];
  m_free[c].first = offsetOf(run);
  ++m_free[c].count;
}

std::uint8_t* PpmdSubAllocator::removeRun(unsigned c) {
  std::uint8_t* run = m_block + m_free[c].first;
  m_free[c].first = header(run)->next;
  --m_free[c].count;
  return run;
}

std::uint8_t* PpmdSubAllocator::newContextUnit() {
  if (m_highUnit != m_lowUnit) return m_highUnit -= kUnitSize;
  if (m_free[0].first) return removeRun(0);
  return newRunSlow(0);
}

std::uint8_t* PpmdSubAllocator::newRun(std::uint32_t n) {
  const unsigned c = kClassOfUnits[n];
  if (m_free[c].first) return removeRun(c);
  std::uint8_t* run = m_lowUnit;
  const std::uint32_t bytes = kClassSizes[c] * kUnitSize;
  if (std::uint32_t(m_highUnit - run) >= bytes) {
    m_lowUnit += bytes;
    return run;
  }
  return newRunSlow(c);
}

std::uint8_t* PpmdSubAllocator::newRunSlow(unsigned c) {
  if (m_glueCount == 0) {
    mergeFreeRuns();
    if (m_free[c].first) return removeRun(c);
  }
  for (unsigned j = c + 1; j < kClassCount; ++j) {
    if (m_free[j].first) {
      std::uint8_t* run = removeRun(j);
      splitRun(run, j, c);
      return run;
    }
  }
  --m_glueCount;
  const std::uint32_t bytes = kClassSizes[c] * kUnitSize;
  if (std::uint32_t(m_unitsStart - m_text) > bytes) return m_unitsStart -= bytes;
  return nullptr;
}

void PpmdSubAllocator::splitRun(std::uint8_t* run, unsigned oldClass, unsigned newClass) {
  std::uint32_t surplus = kClassSizes[oldClass] - kClassSizes[newClass];
  std::uint8_t* p = run + kClassSizes[newClass] * kUnitSize;
  unsigned k = kClassOfUnits[surplus];
  if (kClassSizes[k] != surplus) {
    --k;
    insertRun(p, k);
    p += kClassSizes[k] * kUnitSize;
    surplus -= kClassSizes[k];
  }
  insertRun(p, kClassOfUnits[surplus]);
}

void PpmdSubAllocator::mergeFreeRuns() {
  // The gap between the low and the high unit must not pass for a free run.
  if (m_lowUnit != m_highUnit) *m_lowUnit = 0;

  // Every listed run, in list order, joined with the free runs right after
  // it; the chain goes through the runs' next fields.
  std::uint32_t chainHead = 0;
  FreeRun* chainTail = nullptr;
  for (unsigned c = 0; c < kClassCount; ++c) {
    while (m_free[c].first) {
      std::uint8_t* run = removeRun(c);
      FreeRun* h = header(run);
      if (h->size == 0) continue;
      for (;;) {
        FreeRun* after = header(run + h->size * kUnitSize);
        if (after->stamp != kFreeStamp) break;
        h->size += after->size;
        after->size = 0;
      }
      h->next = 0;
      if (chainTail) {
        chainTail->next = offsetOf(run);
      } else {
        chainHead = offsetOf(run);
      }
      chainTail = h;
    }
  }

  for (std::uint8_t* run = at(chainHead); run;) {
    std::uint8_t* following = at(header(run)->next);
    std::uint32_t size = header(run)->size;
    if (size) {
      for (; size > kMaxRunUnits; size -= kMaxRunUnits) {
        insertRun(run, kClassCount - 1);
        run += kMaxRunUnits * kUnitSize;
      }
      unsigned k = kClassOfUnits[size];
      if (kClassSizes[k] != size) {
        --k;
        const std::uint32_t rest = size - kClassSizes[k];
        insertRun(run + kClassSizes[k] * kUnitSize, rest - 1);
      }
      insertRun(run, k);
    }
    run = following;
  }
  m_glueCount = 8192;
}

std::uint8_t* PpmdSubAllocator::growRun(std::uint8_t* run, std::uint32_t n) {
  const unsigned c = kClassOfUnits[n];
  if (c == kClassOfUnits[n + 1]) return run;
  std::uint8_t* grown = newRun(n + 1);
  if (grown) {
    std::memcpy(grown, run, n * kUnitSize);
    insertRun(run, c);
  }
  return grown;
}

std::uint8_t* PpmdSubAllocator::trimRun(std::uint8_t* run, std::uint32_t oldN, std::uint32_t newN) {
  const unsigned oldClass = kClassOfUnits[oldN];
  const unsigned newClass = kClassOfUnits[newN];
  if (oldClass == newClass) return run;
  if (m_free[newClass].first) {
    std::uint8_t* moved = removeRun(newClass);
    std::memcpy(moved, run, newN * kUnitSize);
    insertRun(run, oldClass);
    return moved;
  }
  splitRun(run, oldClass, newClass);
  return run;
}

std::uint8_t* PpmdSubAllocator::raiseRun(std::uint8_t* run, std::uint32_t n) {
  const unsigned c = kClassOfUnits[n];
  if (run - m_unitsStart > (1 << 14)) return run;
  std::uint8_t* higher = at(m_free[c].first);
  if (!higher || higher < run) return run;
  removeRun(c);
  std::memcpy(higher, run, n * kUnitSize);
  if (run != m_unitsStart) {
    insertRun(run, c);
  } else {
    m_unitsStart += kClassSizes[c] * kUnitSize;
  }
  return higher;
}

void PpmdSubAllocator::putRun(std::uint8_t* run, std::uint32_t n) { insertRun(run, kClassOfUnits[n]); }

void PpmdSubAllocator::putSingleUnit(std::uint8_t* unit) {
  if (unit != m_unitsStart) {
    insertRun(unit, 0);
    return;
  }
  header(unit)->stamp = kFreeStamp;
  m_unitsStart += kUnitSize;
}

void PpmdSubAllocator::reclaimTextRoom() {
  std::uint32_t counts[kClassCount] = {};
  // The walk stops at the gap between the low and the high unit, whose bytes
  // are left from an earlier model, and at anything but a listed run.
  while (!(m_unitsStart == m_lowUnit && m_lowUnit != m_highUnit)) {
    FreeRun* h = header(m_unitsStart);
    if (h->stamp != kFreeStamp || h->size == 0 || h->size > kMaxRunUnits) break;
    ++counts[kClassOfUnits[h->size]];
    h->stamp = 0;
    m_unitsStart += h->size * kUnitSize;
  }
  for (unsigned c = 0; c < kClassCount; ++c) {
    for (AliasedWord* link = &m_free[c].first; counts[c] && *link;) {
      FreeRun* h = header(m_block + *link);
      if (h->stamp == 0) {
        *link = h->next;
        --m_free[c].count;
        --counts[c];
      } else {
        link = &h->next;
      }
    }
  }
}

std::uint32_t PpmdSubAllocator::bytesInUse() const {
  std::uint32_t inFreeLists = 0;
  for (unsigned c = 0; c < kClassCount; ++c) inFreeLists += m_free[c].count * kClassSizes[c] * kUnitSize;
  return m_size - std::uint32_t(m_highUnit - m_lowUnit) - std::uint32_t(m_unitsStart - m_text) - inFreeLists;
}
