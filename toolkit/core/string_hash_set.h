#pragma once
// StringHashSet: remembers which strings were seen without keeping them:
// each string is reduced to a 64-bit fingerprint, and only fingerprints are
// stored, in a fixed number of buckets. Two strings with one fingerprint
// count as the same string. The string arrays that hold each string once
// ask it before adding.
//
// Fingerprint (32-bit words, wrap-around, every byte taken as a signed
// value): the low word is djb2 over the bytes up to the first NUL; the
// high word is djb2 over the last min(length, 256) bytes (NULs included),
// walked from the last byte back. The bucket is the low word modulo the
// bucket count.
#include <cstdint>

#include "toolkit/core/object_base.h"

class CharBuilder;

class StringHashSet : public NonCopyable {
 public:
  StringHashSet() = default;
  ~StringHashSet() override;

  // A set with that many empty buckets; null for 0 buckets or when memory
  // is short.
  static StringHashSet* createNew(std::uint32_t bucketCount);

  static std::uint64_t fingerprint(const CharBuilder& s);
  std::uint32_t bucketCount() const { return m_bucketCount; }

  // True when the fingerprint was added; false when it was there already
  // or memory ran out.
  bool add(const CharBuilder& s);
  bool contains(const CharBuilder& s) const;
  void remove(const CharBuilder& s);
  bool addStr(const char* s);
  bool containsStr(const char* s) const;

 private:
  // One fingerprint in the slot itself; two or more in a heap array.
  struct Bucket {
    union {
      std::uint64_t one;
      std::uint64_t* many;
    };
    std::uint32_t count;
  };

  Bucket* bucketFor(std::uint64_t fp) const { return &m_buckets[std::uint32_t(fp) % m_bucketCount]; }

  std::uint32_t m_bucketCount = 0;
  Bucket* m_buckets = nullptr;
};

// The first base of the string-array implementation: no data, a hook that
// nothing calls.
class StringArrayBase {
 public:
  StringArrayBase() = default;
  virtual ~StringArrayBase() = default;
  virtual void hook(void*) {}
};
