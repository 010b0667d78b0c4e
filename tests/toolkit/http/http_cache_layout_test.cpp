// Where cache files go and what their bytes are, against Python's hashlib
// and struct.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/toolkit/http/cache_test_helpers.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"

namespace {

using http_test::CacheHolder;
using http_test::CacheRoot;
using time_test::Cal;

// The file name is the key's MD5 in upper-case hex, here the standard digest of "abc", which
// starts with the bytes 0x90, 0x01 and 0x50. The first byte modulo the number of roots picks the
// root. The second and third name the subdirectories in unpadded decimal, so level 2 gives 1/80.
TEST(CacheLayout, KeyAbc) {
  const struct {
    std::vector<std::string> roots;
    int level;
    const char* path;
  } cases[] = {
      {{"C:/cache"}, 0, "C:/cache/900150983CD24FB0D6963F7D28E17F72.dat"},
      {{"C:\\cache"}, 1, "C:/cache/1/900150983CD24FB0D6963F7D28E17F72.dat"},
      {{"C:/cache/"}, 2, "C:/cache/1/80/900150983CD24FB0D6963F7D28E17F72.dat"},
      // 0x90 = 144, 144 % 2 = 0: the first root.
      {{"C:/one", "C:/two"}, 2, "C:/one/1/80/900150983CD24FB0D6963F7D28E17F72.dat"},
      // 144 % 3 = 0 as well, 144 % 5 = 4.
      {{"C:/a", "C:/b", "C:/c", "C:/d", "C:/e"}, 0, "C:/e/900150983CD24FB0D6963F7D28E17F72.dat"},
  };
  for (const auto& c : cases) {
    CacheHolder cache;
    // Each case has a cache of its own, so the root count that divides the first digest byte is
    // only that of the case.
    cache.setUp(c.roots, c.level);
    EXPECT_EQ(cache.path("abc"), c.path) << c.roots[0] << " level " << c.level;
  }
}

TEST(CacheLayout, KeysToPathsAgainstHashlib) {
  // Only the digest reaches the path, so "../../etc/passwd" must land inside a root like any other
  // key, and the empty key has a path too.
  const std::vector<std::string> keys = {
      "",
      "abc",
      "https://example.com/a/b?c=d&e=f",
      "Gr\xc3\xbc\xc3\x9f" "e/\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87",
      "line\r\nbreak",
      "../../etc/passwd",
      std::string(1000, 'k'),
  };
  const std::vector<std::vector<std::string>> rootSets = {{"C:/cache"}, {"C:\\first\\", "C:/second"}};
  // The request and our answers grow in the same loop, so index i means the same case in both: 2
  // root sets, 3 levels and 7 keys make 42 cases for one run of the peer.
  nlohmann::json request = nlohmann::json::array();
  std::vector<std::string> ours;
  for (const auto& roots : rootSets)
    for (int level = 0; level <= 2; ++level) {
      CacheHolder cache;
      cache.setUp(roots, level);
      for (const auto& key : keys) {
        request.push_back({{"key", key}, {"roots", roots}, {"level", level}});
        ours.push_back(cache.path(key));
      }
    }
  std::string answer;
  if (!http_test::runCachePeer("paths", request.dump(), answer)) GTEST_SKIP() << "python3 is not available";
  const auto theirs = nlohmann::json::parse(answer);
  // This has to be an ASSERT, since the loop below indexes the peer's answers by our count.
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].get<std::string>()) << request[i].dump();
}

TEST(CacheLayout, RootsAndLevels) {
  CacheHolder cache;
  const struct {
    const char* given;
    const char* kept;
  } roots[] = {{"C:\\cache", "C:/cache/"}, {"C:/cache/", "C:/cache/"}, {"c:\\CACHE\\", "c:/CACHE/"},
               {"C:/other\\sub", "C:/other/sub/"}};
  // AddRoot writes the normalised form back into the caller's string: forward slashes, one
  // trailing slash, letter case kept.
  for (const auto& r : roots) {
    MultiString path(r.given);
    cache->AddRoot(path);
    EXPECT_STREQ(path.getUtf8(), r.kept) << r.given;
  }
  MultiString empty("");
  cache->AddRoot(empty);
  // Four spellings and an empty string leave two roots. "c:/CACHE/" counts as a repeat of
  // "C:/cache/" because roots are compared without regard to case, and the empty root is dropped.
  ASSERT_EQ(cache->getNumRoots(), 2);
  MultiString out;
  ASSERT_TRUE(cache->GetRoot(1, out));
  EXPECT_STREQ(out.getUtf8(), "C:/other/sub/");
  // With two roots the valid indexes are 0 and 1, so the count itself is already out of range, as
  // is a negative index.
  EXPECT_FALSE(cache->GetRoot(2, out));
  EXPECT_NE(cache.log().find("Failed to get root at index"), std::string::npos) << cache.log();
  EXPECT_FALSE(cache->GetRoot(-1, out));

  // Levels outside 0 to 2 are clamped rather than refused: -3 becomes 0 and 99 becomes 2.
  for (const auto& [given, kept] : std::vector<std::pair<int, int>>{{-3, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 2}, {99, 2}}) {
    cache->setLevel(given);
    EXPECT_EQ(cache->getLevel(), kept) << given;
  }

  cache->ClearRoots();
  EXPECT_EQ(cache->getNumRoots(), 0);
  MultiString key("abc");
  // Without a root there is no path to build, so naming a file fails with a log entry and a lookup
  // is simply a miss.
  EXPECT_FALSE(cache->GetFilename(key, out));
  EXPECT_NE(cache.log().find("No cache roots have been set.  Need to call AddRoot at least once."), std::string::npos)
      << cache.log();
  EXPECT_FALSE(cache->isCached("abc"));
}

// One entry written by the cache and by struct from the same fields.
TEST(CacheFileFormat, BytesAgainstPythonStruct) {
  CacheRoot root("format");
  CacheHolder cache;
  cache.setUp({root.windows}, 0);
  // The explicit length keeps the bytes after the first NUL, which a plain C string would drop.
  const std::string binary("\x00\x01\xff\r\n\x00zz", 8);
  const struct {
    const char* name;
    std::optional<CalendarTime> expire;  // nullopt: saved without expiry
    int offsetMinutes;                    // the zone while saving
    std::vector<int> utcFields;           // what the peer is given
    const char* etag;
    std::string data;
  } cases[] = {
      {"etag", Cal(2024, 3, 5, 14, 30, 15), 0, {2024, 3, 5, 14, 30, 15}, "\"abc-123\"", "hello"},
      {"no etag", Cal(2031, 12, 31, 23, 59, 59), 0, {2031, 12, 31, 23, 59, 59}, "", binary},
      {"no expiry", std::nullopt, 0, {}, "W/\"weak\"", ""},
      {"year 0", Cal(0, 1, 1), 0, {}, "x", "d"},
      // A local date is stored as its UTC time: 20:00:15 at +5:30.
      {"local", Cal(2024, 3, 5, 20, 0, 15, true), 330, {2024, 3, 5, 14, 30, 15}, "\xc3\xa9tag", "\xe2\x82\xac"},
      {"local west", Cal(2024, 3, 5, 23, 30, 15, true), -120, {2024, 3, 6, 1, 30, 15}, "e", "d"},
  };
  for (const auto& c : cases) {
    // The clock must be pinned before the save, which turns local dates into UTC with this offset:
    // 23:30:15 at -120 minutes is stored as 01:30:15 on the next day.
    time_test::PinnedClock clock(1700000000, c.offsetMinutes);
    const std::string key = std::string("key ") + c.name;
    if (c.expire) {
      CalendarTime expire = *c.expire;
      ASSERT_TRUE(cache.save(key, expire, c.etag, c.data)) << c.name << cache.log();
    } else {
      ASSERT_TRUE(cache.saveNoExpire(key, c.etag, c.data)) << c.name << cache.log();
    }
    nlohmann::json request = {{"etag", c.etag}};
    // A missing expiry and a year of 0 both go to the peer as null, so both must give the same
    // expiry bytes.
    request["expiry"] = c.utcFields.empty() ? nlohmann::json(nullptr) : nlohmann::json(c.utcFields);
    std::string hex;
    // Reading the bytes as unsigned keeps 0xff from turning into a negative index. The data
    // travels as hex because JSON text has to be valid UTF-8.
    for (unsigned char b : c.data) {
      static const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    request["data_hex"] = hex;
    std::string expected;
    if (!http_test::runCachePeer("file", request.dump(), expected)) GTEST_SKIP() << "python3 is not available";
    const std::string written = http_test::readHostFile(http_test::hostOf(cache.path(key)));
    EXPECT_EQ(written, expected) << c.name;
    // The header is 21 bytes plus the ETag, and the data follows with nothing after it: the first
    // case has 21 + 9 + 5 = 35 bytes.
    EXPECT_EQ(written.size(), 21 + std::strlen(c.etag) + c.data.size()) << c.name;
  }
}

}  // namespace
