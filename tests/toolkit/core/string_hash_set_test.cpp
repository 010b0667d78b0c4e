#include "toolkit/core/string_hash_set.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "toolkit/core/char_builder.h"

namespace {

std::uint64_t fp(const std::string& s) {
  CharBuilder sb;
  sb.appendN(s.data(), std::uint32_t(s.size()));
  return StringHashSet::fingerprint(sb);
}

TEST(StringHashSet, Fingerprints) {
  const struct {
    std::string text;
    std::uint32_t high, low;
  } cases[] = {
      {"", 5381, 5381},
      {"\xE9", 177550, 177550},
      {"a", 177670, 177670},
      // The low word reads forwards, the high word backwards.
      {"ab", (5381u * 33 + 'b') * 33 + 'a', (5381u * 33 + 'a') * 33 + 'b'},
      // The low word stops at a NUL; the high word counts every byte.
      {std::string("a\0b", 3), ((5381u * 33 + 'b') * 33 + 0) * 33 + 'a', 5381u * 33 + 'a'},
  };
  for (const auto& c : cases) EXPECT_EQ(fp(c.text), std::uint64_t(c.high) << 32 | c.low) << c.text;

  // Only the last 256 bytes enter the high word.
  const std::string tail(256, 'z');
  EXPECT_EQ(fp("x" + tail) >> 32, fp("y" + tail) >> 32);
  EXPECT_NE(std::uint32_t(fp("x" + tail)), std::uint32_t(fp("y" + tail)));
}

TEST(StringHashSet, AddContainsRemove) {
  std::unique_ptr<StringHashSet> set(StringHashSet::createNew(521));
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(StringHashSet::createNew(0), nullptr);
  EXPECT_TRUE(set->addStr("a"));
  EXPECT_FALSE(set->addStr("a"));
  EXPECT_TRUE(set->containsStr("a"));
  CharBuilder a("a");
  set->remove(a);
  EXPECT_FALSE(set->containsStr("a"));
  EXPECT_TRUE(set->addStr("a"));
  set->remove(a);
  set->remove(a);
  EXPECT_TRUE(set->addStr("a"));
}

// Strings that share a bucket but not a fingerprint live side by side, in
// buckets of one, two and more.
TEST(StringHashSet, OneBucketHoldsManyFingerprints) {
  std::unique_ptr<StringHashSet> set(StringHashSet::createNew(7));
  std::map<std::uint32_t, std::vector<std::string>> byBucket;
  for (int i = 0; i < 100; ++i) {
    const std::string s = "s" + std::to_string(i);
    byBucket[std::uint32_t(fp(s)) % 7].push_back(s);
  }
  const std::vector<std::string>& same = byBucket.begin()->second;
  ASSERT_GE(same.size(), 4u);
  for (const auto& s : same) EXPECT_TRUE(set->addStr(s.c_str())) << s;
  for (const auto& s : same) EXPECT_FALSE(set->addStr(s.c_str())) << s;
  for (std::size_t removed = 0; removed < same.size(); ++removed) {
    CharBuilder sb(same[removed].c_str());
    set->remove(sb);
    for (std::size_t k = 0; k < same.size(); ++k)
      EXPECT_EQ(set->containsStr(same[k].c_str()), k > removed) << removed << " " << k;
  }
  EXPECT_TRUE(set->addStr(same[0].c_str()));
}

}  // namespace
