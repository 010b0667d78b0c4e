#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/quick_sort.h"

namespace {

struct IntComparator : SortComparator {
  int calls = 0;
  std::int32_t compare(std::int32_t kind, const void* a, const void* b) override {
    ++calls;
    std::int32_t x, y;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    const int r = (x > y) - (x < y);
    return kind == 2 ? -r : r;
  }
};

// 12-byte records keyed on the first int, to exercise the word-wise swap
// of wider elements; 3-byte records for the byte-wise one.
struct Record {
  std::int32_t key;
  std::int32_t a;
  std::int32_t b;
};

struct RecordComparator : SortComparator {
  std::int32_t compare(std::int32_t, const void* a, const void* b) override {
    const auto* x = static_cast<const Record*>(a);
    const auto* y = static_cast<const Record*>(b);
    return (x->key > y->key) - (x->key < y->key);
  }
};

struct ByteTripleComparator : SortComparator {
  std::int32_t compare(std::int32_t, const void* a, const void* b) override { return std::memcmp(a, b, 3); }
};

TEST(QuickSort, MatchesStdSortOnRandomInputs) {
  std::mt19937 rng(20261219);
  for (int size = 0; size <= 2000; size += (size < 50 ? 1 : 37)) {
    for (int range : {3, 1000000}) {  // many duplicates, then few
      std::uniform_int_distribution<int> dist(0, range);
      std::vector<std::int32_t> v(static_cast<std::size_t>(size));
      for (auto& x : v) x = dist(rng);
      std::vector<std::int32_t> expected = v;
      std::sort(expected.begin(), expected.end());
      IntComparator cmp;
      quickSort(v.data(), v.size(), 4, 1, cmp);
      ASSERT_EQ(v, expected) << "size " << size << " range " << range;
      quickSort(v.data(), v.size(), 4, 2, cmp);
      std::reverse(expected.begin(), expected.end());
      ASSERT_EQ(v, expected) << "descending, size " << size;
    }
  }
}

TEST(QuickSort, OrderedAndPatternedInputs) {
  const int n = 1500;
  std::vector<std::vector<std::int32_t>> inputs(4, std::vector<std::int32_t>(n));
  for (int i = 0; i < n; ++i) {
    inputs[0][i] = i;               // sorted
    inputs[1][i] = n - i;           // reversed
    inputs[2][i] = 7;               // all equal
    inputs[3][i] = (i % 2) ? i : -i;  // organ pipe-ish
  }
  for (auto& v : inputs) {
    auto expected = v;
    std::sort(expected.begin(), expected.end());
    IntComparator cmp;
    quickSort(v.data(), v.size(), 4, 1, cmp);
    EXPECT_EQ(v, expected);
  }
}

TEST(QuickSort, WideAndOddSizedElements) {
  std::mt19937 rng(7);
  std::vector<Record> recs(777);
  for (auto& r : recs) {
    r.key = static_cast<std::int32_t>(rng() % 50);
    r.a = r.key * 3;
    r.b = -r.key;
  }
  RecordComparator rc;
  quickSort(recs.data(), recs.size(), sizeof(Record), 0, rc);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    if (i) {
      ASSERT_LE(recs[i - 1].key, recs[i].key);
    }
    ASSERT_EQ(recs[i].a, recs[i].key * 3);  // records moved whole
    ASSERT_EQ(recs[i].b, -recs[i].key);
  }

  std::vector<unsigned char> triples(3 * 500);
  for (auto& c : triples) c = static_cast<unsigned char>(rng() % 4);
  std::vector<std::array<unsigned char, 3>> expected(500);
  std::memcpy(expected.data(), triples.data(), triples.size());
  std::sort(expected.begin(), expected.end());
  ByteTripleComparator bc;
  quickSort(triples.data() + 0, 500, 3, 0, bc);
  EXPECT_EQ(std::memcmp(triples.data(), expected.data(), triples.size()), 0);
}

TEST(QuickSort, SmallCountsCompareAtMostOnce) {
  for (int count = 0; count <= 2; ++count) {
    std::int32_t v[2] = {2, 1};
    IntComparator cmp;
    quickSort(v, static_cast<std::size_t>(count), 4, 1, cmp);
    EXPECT_LE(cmp.calls, 1);
  }
}

TEST(SortComparator, DefaultOrdersBuildersByBytes) {
  CharBuilder abc("abc"), abd("abd"), upperB("B"), lowerA("a");
  ObjectBase* slots[] = {&abc, &abd, &upperB, &lowerA, nullptr};
  SortComparator cmp;
  EXPECT_LT(cmp.compare(1, &slots[0], &slots[1]), 0);
  EXPECT_GT(cmp.compare(2, &slots[0], &slots[1]), 0);
  EXPECT_EQ(cmp.compare(3, &slots[0], &slots[1]), 0);
  EXPECT_EQ(cmp.compare(1, nullptr, &slots[1]), 0);
  EXPECT_EQ(cmp.compare(1, &slots[0], &slots[4]), 0);
  EXPECT_LT(cmp.compare(1, &slots[2], &slots[3]), 0);  // B before a
}

}  // namespace
