// Decoding tables: every code of random complete code sets (one and two
// levels) decodes to its symbol with exactly its bits, too few bits ask for
// more, and bits that reach no code are reported as such.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/toolkit/compress/compress_test_helpers.h"
#include "toolkit/compress/huff_table.h"

namespace {

using compress_test::canonicalCodes;

// A complete prefix code of n symbols with lengths up to maxLen, made by
// splitting random leaves; some symbols are left without a code.
std::vector<std::uint8_t> randomCompleteCode(std::mt19937& rng, int n, int maxLen) {
  std::vector<int> leaves{0};
  const int want = 2 + static_cast<int>(rng() % (n - 1));
  while (static_cast<int>(leaves.size()) < want) {
    const std::size_t i = rng() % leaves.size();
    if (leaves[i] >= maxLen) continue;
    const int l = ++leaves[i];
    leaves.push_back(l);
  }
  std::vector<std::uint8_t> lengths(n, 0);
  std::vector<int> slots(n);
  for (int i = 0; i < n; ++i) slots[i] = i;
  std::shuffle(slots.begin(), slots.end(), rng);
  for (std::size_t i = 0; i < leaves.size(); ++i) lengths[slots[i]] = static_cast<std::uint8_t>(leaves[i]);
  return lengths;
}

std::uint64_t reversed(std::uint32_t code, int len) {
  std::uint64_t r = 0;
  for (int i = 0; i < len; ++i) r |= static_cast<std::uint64_t>((code >> (len - 1 - i)) & 1) << i;
  return r;
}

TEST(HuffTable, EveryCodeOfRandomCodeSetsDecodes) {
  std::mt19937 rng(1951);
  for (int round = 0; round < 300; ++round) {
    const int n = round % 3 == 0 ? 19 : round % 3 == 1 ? 32 : 288;
    const int maxLen = round % 3 == 0 ? 7 : 15;
    const auto lengths = randomCompleteCode(rng, n, maxLen);
    const auto codes = canonicalCodes(lengths);
    HuffTable* table = buildHuffTable(lengths.data(), n);
    ASSERT_NE(table, nullptr);
    for (int s = 0; s < n; ++s) {
      if (lengths[s] == 0) continue;
      const int len = lengths[s];
      const std::uint64_t trailing = rng() & 0xFFFF;
      std::uint64_t b = reversed(codes[s], len) | trailing << len;
      int count = len + 16;
      ASSERT_EQ(decodeSymbol(b, count, *table), s) << "round " << round << " symbol " << s;
      EXPECT_EQ(count, 16);
      EXPECT_EQ(b, trailing);
      // Exactly the code's bits suffice; one fewer asks for more and
      // leaves the buffer as it was.
      b = reversed(codes[s], len);
      count = len - 1;
      const std::uint64_t before = b & ((1ull << count) - 1);
      b = before;
      EXPECT_EQ(decodeSymbol(b, count, *table), -1);
      EXPECT_EQ(b, before);
      EXPECT_EQ(count, len - 1);
    }
    freeHuffTable(table);
    EXPECT_EQ(table, nullptr);
  }
}

struct Case {
  const char* name;
  std::vector<std::uint8_t> lengths;
  std::uint64_t bits;
  int count;
  int expected;
};

TEST(HuffTable, IncompleteAndEmptyCodes) {
  const Case cases[] = {
      {"no codes at all", {0, 0, 0}, 0, 8, -2},
      {"one code of one bit: 0", {0, 1}, 0, 1, 1},
      {"one code of one bit: 1 reaches no code", {0, 1}, 1, 1, -2},
      // Codes 0 (1 bit) and 10 (2 bits); 11 is unused.
      {"incomplete code, used prefix", {1, 2}, 0b01, 2, 1},
      {"incomplete code, unused prefix", {1, 2}, 0b11, 2, -2},
      // With one bit of the unused prefix there is no telling yet.
      {"incomplete code, too few bits", {1, 2}, 0b1, 1, -1},
      // A second level (codes of 10 bits) that is only partly used.
      {"long incomplete code", {1, 10}, 0b0000000001, 10, 1},
      {"long code, unused second level entry", {1, 10}, 0b1000000001, 10, -2},
      {"long code, first level bits only", {1, 10}, 0b1, 9, -1},
  };
  for (const Case& c : cases) {
    HuffTable* table = buildHuffTable(c.lengths.data(), static_cast<int>(c.lengths.size()));
    ASSERT_NE(table, nullptr) << c.name;
    std::uint64_t b = c.bits;
    int count = c.count;
    EXPECT_EQ(decodeSymbol(b, count, *table), c.expected) << c.name;
    freeHuffTable(table);
  }
}

TEST(HuffTable, LengthsThatCannotBeACodeSet) {
  const std::uint8_t tooLong[2] = {16, 1};
  EXPECT_EQ(buildHuffTable(tooLong, 2), nullptr);
  const std::uint8_t many[321] = {};
  EXPECT_EQ(buildHuffTable(many, 321), nullptr);
  EXPECT_EQ(buildHuffTable(nullptr, 3), nullptr);
}

}  // namespace
