#include "toolkit/core/string_hash_set.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"

namespace {

std::uint32_t step(std::uint32_t h, char c) { return h * 33 + std::uint32_t(std::int32_t(std::int8_t(c))); }

}  // namespace

StringHashSet::~StringHashSet() {
  if (m_buckets) {
    for (std::uint32_t i = 0; i < m_bucketCount; ++i)
      if (m_buckets[i].count >= 2) freeBytes(m_buckets[i].many);
    freeBytes(m_buckets);
  }
  m_buckets = nullptr;
  m_bucketCount = 0;
}

StringHashSet* StringHashSet::createNew(std::uint32_t bucketCount) {
  if (bucketCount == 0) return nullptr;
  StringHashSet* set = new (std::nothrow) StringHashSet();
  if (!set) return nullptr;
  set->m_buckets = static_cast<Bucket*>(static_cast<void*>(allocZeroed(std::size_t(bucketCount) * sizeof(Bucket))));
  if (!set->m_buckets) {
    delete set;
    return nullptr;
  }
  set->m_bucketCount = bucketCount;
  return set;
}

std::uint64_t StringHashSet::fingerprint(const CharBuilder& s) {
  const char* p = s.getString();
  std::uint32_t low = 5381;
  for (const char* c = p; *c; ++c) low = step(low, *c);
  const std::uint32_t n = s.getSize();
  const std::uint32_t tail = n < 256 ? n : 256;
  std::uint32_t high = 5381;
  for (std::uint32_t i = 0; i < tail; ++i) high = step(high, p[n - 1 - i]);
  return std::uint64_t(high) << 32 | low;
}

bool StringHashSet::add(const CharBuilder& s) {
  if (!m_buckets) return false;
  const std::uint64_t fp = fingerprint(s);
  Bucket& b = *bucketFor(fp);
  if (b.count == 0) {
    b.one = fp;
    b.count = 1;
    return true;
  }
  if (b.count == 1) {
    if (b.one == fp) return false;
    auto* many = reinterpret_cast<std::uint64_t*>(allocInt64Array(2));
    if (!many) return false;
    many[0] = b.one;
    many[1] = fp;
    b.many = many;
    b.count = 2;
    return true;
  }
  for (std::uint32_t i = 0; i < b.count; ++i)
    if (b.many[i] == fp) return false;
  auto* many = reinterpret_cast<std::uint64_t*>(allocInt64Array(std::size_t(b.count) + 1));
  if (!many) return false;
  many[0] = fp;
  std::memcpy(many + 1, b.many, std::size_t(b.count) * sizeof *many);
  freeBytes(b.many);
  b.many = many;
  ++b.count;
  return true;
}

bool StringHashSet::contains(const CharBuilder& s) const {
  if (!m_buckets) return false;
  const std::uint64_t fp = fingerprint(s);
  const Bucket& b = *bucketFor(fp);
  if (b.count == 1) return b.one == fp;
  for (std::uint32_t i = 0; i < b.count; ++i)
    if (b.many[i] == fp) return true;
  return false;
}

void StringHashSet::remove(const CharBuilder& s) {
  if (!m_buckets) return;
  const std::uint64_t fp = fingerprint(s);
  Bucket& b = *bucketFor(fp);
  if (b.count == 1) {
    if (b.one == fp) b.count = 0, b.one = 0;
    return;
  }
  std::uint32_t i = 0;
  while (i < b.count && b.many[i] != fp) ++i;
  if (i == b.count) return;
  std::memmove(b.many + i, b.many + i + 1, std::size_t(b.count - i - 1) * sizeof *b.many);
  if (--b.count == 1) {
    std::uint64_t* many = b.many;
    b.one = many[0];
    freeBytes(many);
  }
}

bool StringHashSet::addStr(const char* s) {
  CharBuilder sb(s);
  return add(sb);
}

bool StringHashSet::containsStr(const char* s) const {
  CharBuilder sb(s);
  return contains(sb);
}
