/*
 * Checks the case mapping of single UTF-16 units, the tables behind it and the case-blind search
 * findNoCaseW. Fixed pairs cover chosen units, countPairs walks the bucket layout of both tables,
 * and the system's Unicode data, where installed, is compared with the tables and with the
 * functions over the whole BMP.
 */
#include "toolkit/text/case_mapping.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

struct Pair {
  char16_t in, out;
};

// A unit without a mapping comes back unchanged, and so do the surrogate halves D800 and DFFF.
// 1F88 stays as it is here although ToUpper expects 1F80 to become 1F88, so the two functions are
// not inverses.
TEST(CaseMapping, ToLower) {
  const Pair cases[] = {
      {0, 0},           {u'A', u'a'},     {u'Z', u'z'},     {u'a', u'a'},     {u'@', u'@'},     {u'[', u'['},
      {0xC9, 0xE9},     {0xC0, 0xE0},     {0xDE, 0xFE},     {0xD7, 0xD7},     {0xDF, 0xDF},     {0xA0, 0xA0},
      {0xA9, 0xA9},     {0x130, 0x69},    {0x139, 0x13A},   {0x13A, 0x13A},   {0x178, 0xFF},    {0x401, 0x451},
      {0x410, 0x430},   {0x3A3, 0x3C3},   {0x3A2, 0x3A2},   {0x4C0, 0x4CF},   {0x10A0, 0x2D00}, {0xFF21, 0xFF41},
      {0x514, 0x515},   {0x52E, 0x52F},   {0x515, 0x515},   {0x1C5, 0x1C5},   {0x1C4, 0x1C6},   {0x2126, 0x3C9},
      {0x212A, u'k'},   {0x1E9E, 0x1E9E}, {0x1F88, 0x1F88}, {0xD800, 0xD800}, {0xDFFF, 0xDFFF}, {0xE000, 0xE000},
      {0x482, 0x482},   {0x2C00, 0x2C30}, {0x1E00, 0x1E01}, {0xFFFF, 0xFFFF},
  };
  for (const Pair& c : cases) EXPECT_EQ(unicodeToLower(c.in), c.out) << std::hex << int(c.in);
}

// Several units can share one capital: 3C2 goes up to 3A3, but 3A3 goes down to 3C3.
TEST(CaseMapping, ToUpper) {
  const Pair cases[] = {
      {0, 0},           {u'a', u'A'},     {u'z', u'Z'},     {u'A', u'A'},     {u'{', u'{'},     {0xE9, 0xC9},
      {0xF7, 0xF7},     {0xDF, 0xDF},     {0xFF, 0x178},    {0xFE, 0xDE},     {0xB5, 0x39C},    {0x131, u'I'},
      {0x3C2, 0x3A3},   {0x451, 0x401},   {0x1F80, 0x1F88}, {0x515, 0x514},   {0x52F, 0x52E},   {0x514, 0x514},
      {0x26A, 0x26A},   {0x1C6, 0x1C4},   {0x1C5, 0x1C5},   {0x2D00, 0x10A0}, {0xFF41, 0xFF21}, {0xD83D, 0xD83D},
      {0xE000, 0xE000}, {0x25C, 0x25C},   {0x1D7D, 0x2C63}, {0x3C9, 0x3A9},   {0x1FBE, 0x399},  {0x214E, 0x2132},
  };
  for (const Pair& c : cases) EXPECT_EQ(unicodeToUpper(c.in), c.out) << std::hex << int(c.in);
}

// A bucket is a row of key and value pairs, closed by a zero key unless it is full. Returns the
// number of pairs in the table and puts the fullest bucket's count in largest.
int countPairs(const std::uint16_t (&table)[case_tables::kBuckets][2 * case_tables::kBucketPairs], int* largest) {
  int total = 0;
  *largest = 0;
  for (int b = 0; b < case_tables::kBuckets; ++b) {
    int n = 0;
    std::uint16_t last = 0;
    // The bound is tested first, because a full bucket has no zero key to stop at.
    while (n < case_tables::kBucketPairs && table[b][2 * n] != 0) {
      EXPECT_EQ(table[b][2 * n] % case_tables::kBuckets, b) << "key in the wrong bucket";
      // Strictly rising keys also rule out duplicates within a bucket.
      EXPECT_GT(table[b][2 * n], last) << "keys out of order in bucket " << b;
      last = table[b][2 * n];
      ++n;
    }
    // A pair after the first zero key would be missed by the count above, so the rest must be
    // empty.
    for (int k = n; k < case_tables::kBucketPairs; ++k) EXPECT_EQ(table[b][2 * k], 0) << "bucket " << b;
    total += n;
    *largest = std::max(*largest, n);
  }
  return total;
}

TEST(CaseMapping, TablePairCounts) {
  int largest = 0;
  EXPECT_EQ(countPairs(case_tables::caseLowerTable, &largest), 809);
  // Has to be read before the next countPairs call, which resets it.
  EXPECT_EQ(largest, 16);
  EXPECT_EQ(countPairs(case_tables::caseUpperTable, &largest), 844);
  EXPECT_EQ(largest, 15);
}

// Every pair of the tables is a simple mapping of UnicodeData.txt, and for
// the BMP the functions never map a unit to something the data does not
// say (a unit is either mapped as the data says or left alone).
TEST(CaseMapping, AgreesWithUnicodeData) {
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  if (!in) GTEST_SKIP() << "unicode-data not installed";
  std::map<char16_t, char16_t> upper, lower;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ';')) f.push_back(cell);
    // getline yields no cell after a final ';', so a line whose last field is empty comes out one
    // short. Padding makes the fields 12 (upper) and 13 (lower) exist.
    f.resize(15);
    const unsigned long code = std::stoul(f[0], nullptr, 16);
    // Codes above FFFF do not fit the char16_t keys.
    if (code > 0xFFFF) continue;
    if (!f[12].empty()) upper[static_cast<char16_t>(code)] = static_cast<char16_t>(std::stoul(f[12], nullptr, 16));
    if (!f[13].empty()) lower[static_cast<char16_t>(code)] = static_cast<char16_t>(std::stoul(f[13], nullptr, 16));
  }
  ASSERT_GT(lower.size(), 1000u);
  // The map's operator[] gives 0 for a code without a mapping, so a table pair that the data lacks
  // is compared with 0.
  for (int b = 0; b < case_tables::kBuckets; ++b)
    for (int k = 0; k < case_tables::kBucketPairs && case_tables::caseLowerTable[b][2 * k]; ++k)
      EXPECT_EQ(lower[case_tables::caseLowerTable[b][2 * k]], case_tables::caseLowerTable[b][2 * k + 1]);
  for (int b = 0; b < case_tables::kBuckets; ++b)
    for (int k = 0; k < case_tables::kBucketPairs && case_tables::caseUpperTable[b][2 * k]; ++k)
      EXPECT_EQ(upper[case_tables::caseUpperTable[b][2 * k]], case_tables::caseUpperTable[b][2 * k + 1]);
  // The counter is wider than 16 bits; a char16_t would wrap to 0 and the loop would not end.
  for (unsigned u = 1; u <= 0xFFFF; ++u) {
    const char16_t c = static_cast<char16_t>(u);
    const char16_t l = unicodeToLower(c), up = unicodeToUpper(c);
    if (l != c) {
      EXPECT_EQ(lower.count(c) ? lower[c] : c, l) << std::hex << u;
    }
    if (up != c) {
      EXPECT_EQ(upper.count(c) ? upper[c] : c, up) << std::hex << u;
    }
  }
}

TEST(CaseMapping, FindNoCase) {
  const std::u16string text = u"Hello World";
  const char16_t* t = text.data();
  struct Case {
    // The length bounds the search, not the end of the string: "WORLD" starts at 6 and needs 6 + 5
    // = 11 units, so with 10 it is not found.
    std::u16string pattern;
    std::uint32_t textLength;
    int at;  // -1: not found
  } const cases[] = {
      {u"WORLD", 11, 6}, {u"WORLD", 9, -1}, {u"world", 10, -1}, {u"hello", 11, 0}, {u"O W", 11, 4},
      {u"D", 11, 10},    {u"x", 11, -1},    {u"Hello World!", 11, -1}, {u"l", 0, -1},
  };
  for (const Case& c : cases) {
    const char16_t* found = findNoCaseW(t, c.textLength, c.pattern.data(), static_cast<std::uint32_t>(c.pattern.size()));
    EXPECT_EQ(found ? found - t : -1, c.at) << std::string(c.pattern.begin(), c.pattern.end()) << "/" << c.textLength;
  }
  const std::u16string greek = u"\u03A3\u0391\u03A3";  // ΣΑΣ
  const std::u16string lowerPattern = u"\u03C3\u03B1";
  EXPECT_EQ(findNoCaseW(greek.data(), 3, lowerPattern.data(), 2), greek.data());
  // A null text, a null pattern and an empty pattern all count as not found.
  EXPECT_EQ(findNoCaseW(nullptr, 3, lowerPattern.data(), 2), nullptr);
  EXPECT_EQ(findNoCaseW(greek.data(), 3, nullptr, 2), nullptr);
  EXPECT_EQ(findNoCaseW(greek.data(), 3, lowerPattern.data(), 0), nullptr);
}

}  // namespace
