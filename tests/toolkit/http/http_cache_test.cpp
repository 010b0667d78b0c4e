// Storing, fetching, refreshing and deleting cache entries; freshness in
// UTC whatever the zone; files that are not whole entries.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/http/cache_test_helpers.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"

namespace {

namespace fs = std::filesystem;
using http_test::CacheHolder;
using http_test::CacheRoot;
using http_test::hostOf;
using time_test::Cal;
using time_test::PinnedClock;

constexpr std::int64_t kNow = 1709649015;  // 2024-03-05 14:30:15 UTC

// The false marks the result as UTC, so it doesn't depend on the zone in force.
CalendarTime utcPlus(std::int64_t seconds) {
  CalendarTime t;
  t.setFromUnixTime64(false, kNow + seconds);
  return t;
}

// The same instant as a local time of the zone in force.
CalendarTime localPlus(std::int64_t seconds) {
  // The conversion uses the zone at the time of the call, so a test has to pin its clock before
  // calling this.
  CalendarTime t = utcPlus(seconds);
  t.toLocal();
  return t;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CacheTest : public ::testing::Test {
 protected:
  // An injected fault outlives the test body, also when an ASSERT leaves it early, and would
  // otherwise fail saves in later tests.
  void TearDown() override { win::ClearFaults(); }
};

// What was saved is read back in two ways: from the state the last fetch left in the cache object,
// and by key from the file's header.
TEST_F(CacheTest, StoreFetchAndHeaderReads) {
  // The zone is an hour ahead of UTC, so a local time slipping into an answer would show as
  // 16:30:15 instead of 15:30:15.
  PinnedClock clock(kNow, 60);
  // More than 65535 bytes, so a length cut to 16 bits would show.
  const std::string big(70000, 'b');
  const struct {
    int level;
    const char* etag;
    std::string data;
  } cases[] = {{0, "\"v1\"", "hello"}, {1, "", ""}, {2, "W/\"x\"", big}, {2, "\xc3\xa9", std::string("\0\1\0", 3)}};
  for (const auto& c : cases) {
    CacheRoot root("store" + std::to_string(c.level));
    CacheHolder cache;
    cache.setUp({root.windows}, c.level);
    // Two cases share level 2, and adding the ETag gives each its own key.
    const std::string key = "https://example.com/" + std::to_string(c.level) + c.etag;
    CalendarTime expire = utcPlus(3600);
    ASSERT_TRUE(cache.save(key, expire, c.etag, c.data)) << cache.log();
    EXPECT_TRUE(cache->isCached(key.c_str()));
    EXPECT_EQ(cache.fetch(key), c.data) << cache.log();
    EXPECT_FALSE(cache->isLastFetchedExpired());

    MultiString k(key.c_str()), text;
    // These getters answer from the last fetch, so they depend on the fetch above having
    // succeeded.
    ASSERT_TRUE(cache->getLastKeyFetched(text));
    EXPECT_EQ(text.getUtf8(), key);
    ASSERT_TRUE(cache->getLastEtagFetched(text));
    EXPECT_STREQ(text.getUtf8(), c.etag);
    // GetEtag and GetExpiration take a key and read the stored entry's header, whatever was
    // fetched last.
    ASSERT_TRUE(cache->GetEtag(k, text)) << cache.log();
    EXPECT_STREQ(text.getUtf8(), c.etag);
    CalendarTime expiry;
    ASSERT_TRUE(cache->GetExpiration(k, expiry)) << cache.log();
    EXPECT_EQ(expiry.getUnixTime64(), kNow + 3600);
    EXPECT_FALSE(expiry.isLocal);
    ASSERT_TRUE(cache->GetExpirationStr(k, text));
    EXPECT_STREQ(text.getUtf8(), "Tue, 05 Mar 2024 15:30:15 GMT");
    cache->LastExpirationFetchedStr(text);
    EXPECT_STREQ(text.getUtf8(), "Tue, 05 Mar 2024 15:30:15 GMT");
    EXPECT_TRUE(contains(cache.log(), "get_LastExpirationFetchedStr")) << cache.log();
  }
}

TEST_F(CacheTest, TextFormsAndDateObjects) {
  PinnedClock clock(kNow, 0);
  CacheRoot root("text");
  CacheHolder cache;
  cache.setUp({root.windows}, 1);
  MultiString key("k"), etag("e"), text("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac");
  MultiString expires("Tue, 05 Mar 2024 16:00:00 GMT");
  ASSERT_TRUE(cache->SaveTextStr(key, expires, etag, text)) << cache.log();
  EXPECT_TRUE(contains(cache.log(), "Success.")) << cache.log();
  MultiString back;
  ASSERT_TRUE(cache->FetchText(key, back));
  EXPECT_STREQ(back.getUtf8(), text.getUtf8());
  // Stored without a terminator.
  EXPECT_EQ(fs::file_size(hostOf(cache.path("k"))), 21u + 1u + text.getUtf8Size());

  // The caller owns a reference to the returned object and gives it back with decRef once the last
  // call using it is done.
  DateTimeImpl* date = cache->GetExpiration(key);
  ASSERT_NE(date, nullptr);
  // 16:00:00 is 1 h 29 min 45 s after 14:30:15, which is 5385 seconds.
  EXPECT_EQ(date->calendarTime().getUnixTime64(), kNow + 5385);
  // The date is changed in place and passed back in, so the expiry read at the end must be
  // 14:31:15, a minute after now.
  date->calendarTime().setFromUnixTime64(false, kNow + 60);
  ASSERT_TRUE(cache->UpdateExpiration(key, *date));
  ASSERT_TRUE(cache->SaveText(key, *date, etag, text));
  date->decRef();
  MultiString out;
  ASSERT_TRUE(cache->GetExpirationStr(key, out));
  EXPECT_STREQ(out.getUtf8(), "Tue, 05 Mar 2024 14:31:15 GMT");

  MultiString bad("not a date");
  EXPECT_FALSE(cache->SaveTextStr(key, bad, etag, text));
  EXPECT_TRUE(contains(cache.log(), "Failed.")) << cache.log();
  EXPECT_FALSE(cache->UpdateExpirationStr(key, bad));
  // -1 means the date could not be read, as opposed to 0, which means that nothing was old enough.
  EXPECT_EQ(cache->DeleteOlderStr(bad), -1);
  MultiString missing("missing");
  // A key without an entry gives a null pointer, so callers have to check before using the date.
  EXPECT_EQ(cache->GetExpiration(missing), nullptr);
}

// One table of entries, judged at one moment: the answers are the same
// whatever the zone, and an expiry equal to now to the second has passed.
struct Freshness {
  const char* name;
  std::optional<std::int64_t> expiresIn;  // nullopt: saved without expiry
  // Whether the expiry is handed over as a local time of the pinned zone instead of UTC; the
  // instant is the same.
  bool local;
  // The expected answer, which must hold in every zone the tests pin.
  bool expired;
};

const Freshness kFreshness[] = {
    {"a day ago", -86400, false, true},     {"a second ago", -1, false, true},
    {"now", 0, false, true},                {"in a second", 1, false, false},
    {"in three hours", 10800, false, false}, {"local, in three hours", 10800, true, false},
    {"local, three hours ago", -10800, true, true}, {"local, now", 0, true, true},
    {"never", std::nullopt, false, false},
};

// Saves and fetches each entry of the table and returns the answers in table order, so that runs
// under different zones can be compared as whole vectors. The entries stay in the cache for the
// caller to delete.
std::vector<bool> judge(CacheHolder& cache, int offset) {
  std::vector<bool> answers;
  for (const auto& f : kFreshness) {
    const std::string key = std::string(f.name) + std::to_string(offset);
    if (f.expiresIn) {
      CalendarTime expire = f.local ? localPlus(*f.expiresIn) : utcPlus(*f.expiresIn);
      EXPECT_TRUE(cache.save(key, expire, "", "x")) << cache.log();
    } else {
      EXPECT_TRUE(cache.saveNoExpire(key, "", "x"));
    }
    // An empty result means the fetch itself failed. An expired entry is still fetched and only
    // reported as expired.
    const auto expired = cache.fetchExpired(key);
    EXPECT_TRUE(expired.has_value()) << key;
    // The fallback to false keeps one answer per entry, so the vectors stay aligned even after a
    // failure.
    answers.push_back(expired.value_or(false));
    EXPECT_EQ(answers.back(), f.expired) << f.name << " at offset " << offset;
  }
  return answers;
}

TEST_F(CacheTest, FreshnessInUtcUnderPinnedZones) {
  std::vector<std::vector<bool>> answers;
  // Minutes east of UTC: none, 5:30 ahead and 8 hours behind.
  for (int offset : {0, 330, -480}) {
    PinnedClock clock(kNow, offset);
    // Adding 1000 keeps the minus sign out of the directory name: -480 becomes 520.
    CacheRoot root("fresh" + std::to_string(offset + 1000));
    CacheHolder cache;
    cache.setUp({root.windows}, 0);
    answers.push_back(judge(cache, offset));
    // The expired ones go, the rest stay.
    int expired = 0;
    // Each true counts as one; the table has five expired entries, so DeleteAllExpired must return
    // 5 and leave the other four.
    for (const auto& f : kFreshness) expired += f.expired;
    EXPECT_EQ(cache->DeleteAllExpired(), expired);
    EXPECT_TRUE(contains(cache.log(), std::to_string(expired))) << cache.log();
    for (const auto& f : kFreshness)
      EXPECT_EQ(cache->isCached((std::string(f.name) + std::to_string(offset)).c_str()), !f.expired) << f.name;
  }
  // The checks in judge compare with the table; these compare the zones directly with each other.
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
}

// The host's zone, with the clock running: entries hours away from now
// cannot flip within the test.
TEST_F(CacheTest, FreshnessUnderHostZones) {
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  std::vector<std::vector<bool>> answers;
  for (const char* tz : {"UTC", "Asia/Kolkata", "America/New_York"}) {
    time_test::HostZone zone(tz);
    CacheRoot root(std::string("host_") + (tz[0] == 'U' ? "utc" : tz[0] == 'A' ? "kolkata" : "ny"));
    CacheHolder cache;
    cache.setUp({root.windows}, 0);
    std::vector<bool> got;
    // A zone offset applied by mistake, such as Kolkata's 5.5 hours, would push the entries 1 and
    // 4 hours away across now on one side, while those 26 hours away lie beyond any offset.
    for (std::int64_t hours : {-26, -4, -1, 1, 4, 26})
      for (bool local : {false, true}) {
        CalendarTime expire;
        expire.setFromUnixTime64(false, now + hours * 3600);
        if (local) expire.toLocal();
        const std::string key = std::to_string(hours) + (local ? "L" : "U");
        ASSERT_TRUE(cache.save(key, expire, "", "x")) << cache.log();
        const auto expired = cache.fetchExpired(key);
        ASSERT_TRUE(expired.has_value());
        // No entry sits at hour 0, so the sign alone gives the expected answer and the seconds the
        // test takes don't matter.
        EXPECT_EQ(*expired, hours < 0) << key << " in " << tz;
        got.push_back(*expired);
      }
    answers.push_back(got);
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
}

TEST_F(CacheTest, RefreshRewritesOnlyTheExpiry) {
  PinnedClock clock(kNow, 330);
  CacheRoot root("refresh");
  CacheHolder cache;
  cache.setUp({root.windows}, 2);
  CalendarTime past = utcPlus(-60);
  ASSERT_TRUE(cache.save("k", past, "\"tag\"", "body bytes"));
  ASSERT_EQ(cache.fetchExpired("k"), true);
  // The raw bytes are kept from before the update, to show below which part of the file it
  // touches.
  const std::string before = http_test::readHostFile(hostOf(cache.path("k")));

  MultiString key("k");
  // Passed as a local time at +5:30, while the value read back below must still be the UTC instant
  // ten minutes after now.
  CalendarTime future = localPlus(600);
  ASSERT_TRUE(cache->UpdateExpiration(key, future)) << cache.log();
  EXPECT_EQ(cache.fetchExpired("k"), false);
  const std::string after = http_test::readHostFile(hostOf(cache.path("k")));
  ASSERT_EQ(after.size(), before.size());
  // The expiry fills the 8 bytes from offset 10. The fields before it, and the ETag length, ETag
  // and data from offset 18 on, must stay byte for byte the same.
  EXPECT_EQ(after.substr(0, 10), before.substr(0, 10));
  EXPECT_NE(after.substr(10, 8), before.substr(10, 8));
  EXPECT_EQ(after.substr(18), before.substr(18));
  CalendarTime expiry;
  ASSERT_TRUE(cache->GetExpiration(key, expiry));
  EXPECT_EQ(expiry.getUnixTime64(), kNow + 600);

  // One second before the pinned now, so the entry turns stale again.
  MultiString text("Tue, 05 Mar 2024 14:30:14 GMT");
  ASSERT_TRUE(cache->UpdateExpirationStr(key, text));
  EXPECT_TRUE(contains(cache.log(), "Success.")) << cache.log();
  EXPECT_EQ(cache.fetchExpired("k"), true);

  // The engine's form, with the caller's log.
  RecordingLog log;
  CalendarTime later = utcPlus(7200);
  ASSERT_TRUE(cache->updateExpiration("k", later, log)) << log.lines;
  EXPECT_EQ(cache.fetchExpired("k"), false);
  MultiString missing("missing");
  // Refreshing a key without an entry must fail and must not leave a new file that holds nothing
  // but an expiry.
  EXPECT_FALSE(cache->UpdateExpiration(missing, later));
  EXPECT_TRUE(contains(cache.log(), "Failed to open file")) << cache.log();
  EXPECT_FALSE(fs::exists(hostOf(cache.path("missing"))));
}

TEST_F(CacheTest, LastFetchedState) {
  PinnedClock clock(kNow, 0);
  CacheRoot root("last");
  CacheHolder cache;
  cache.setUp({root.windows}, 0);
  CalendarTime date;
  CharBuilder etag;
  MultiString text;
  // Before the first fetch the getters report failure instead of handing out blank values.
  EXPECT_FALSE(cache->lastExpirationFetched(date));
  EXPECT_FALSE(cache->lastEtagFetched(etag));
  EXPECT_FALSE(cache->getLastKeyFetched(text));
  // False here only means that no expired entry was fetched, so it doesn't prove that there is a
  // fresh one.
  EXPECT_FALSE(cache->isLastFetchedExpired());

  CalendarTime expire = utcPlus(-5);
  ASSERT_TRUE(cache.save("old", expire, "e1", "1"));
  ASSERT_TRUE(cache.saveNoExpire("forever", "", "2"));
  // An entry that expired five seconds ago is still returned. The caller has to ask
  // isLastFetchedExpired before relying on it.
  ASSERT_TRUE(cache.fetch("old"));
  ASSERT_TRUE(cache->lastExpirationFetched(date));
  EXPECT_EQ(date.getUnixTime64(), kNow - 5);
  ASSERT_TRUE(cache->lastEtagFetched(etag));
  EXPECT_STREQ(etag.getString(), "e1");
  EXPECT_TRUE(cache->isLastFetchedExpired());

  // The empty key is a key like any other.
  ASSERT_TRUE(cache.saveNoExpire("", "", "empty"));
  ASSERT_EQ(cache.fetch(""), "empty");
  // Success with an empty text: whether something was fetched can't be judged by the key being
  // empty.
  ASSERT_TRUE(cache->getLastKeyFetched(text));
  EXPECT_STREQ(text.getUtf8(), "");

  ASSERT_TRUE(cache.fetch("forever"));
  // The entry fetched before "forever" apart from the empty key had expired, so this also shows
  // that the state is replaced with each fetch.
  EXPECT_FALSE(cache->isLastFetchedExpired());
  ASSERT_TRUE(cache->lastExpirationFetched(date));
  // Year 0 stands for "no expiry" in the last-fetched state, the same mark that a save accepts for
  // it.
  EXPECT_EQ(date.year, 0);
  cache->LastExpirationFetchedStr(text);
  CalendarTime cleared;
  MultiString clearedText;
  cleared.toRfc822String(clearedText);
  // The text form is compared with that of a cleared date, so the test doesn't fix how such a date
  // is printed.
  EXPECT_STREQ(text.getUtf8(), clearedText.getUtf8());
  MultiString key("forever");
  ASSERT_TRUE(cache->GetExpiration(key, date));
  // Read by key, an entry without expiry gives day zero of the OLE date count instead of year 0,
  // so callers of the two getters can't use the same check.
  EXPECT_EQ(time_test::Show(date), "1899-12-30 00:00:00 dow 6 UTC");

  // A miss empties what the last fetch found.
  EXPECT_FALSE(cache.fetch("absent"));
  // Without this reset, a caller that ignored the miss would take the ETag and expiry of "forever"
  // for those of "absent".
  EXPECT_FALSE(cache->getLastKeyFetched(text));
  EXPECT_FALSE(cache->lastEtagFetched(etag));
  EXPECT_FALSE(cache->lastExpirationFetched(date));

  // The engine's fetch, save and lookups.
  RecordingLog log(true);
  ByteBuffer data;
  data.appendStr("engine");
  CalendarTime soon = utcPlus(30);
  // These calls take the caller's log and write their context there, which is why the check below
  // looks in log and not in cache.log().
  ASSERT_TRUE(cache->saveToCache("url", soon, "\"e\"", data, log));
  EXPECT_TRUE(contains(log.lines, "enter:saveToCache|")) << log.lines;
  ByteBuffer back;
  ASSERT_TRUE(cache->loadCacheFile("url", back, log));
  EXPECT_TRUE(back.equals(data));
  ASSERT_TRUE(cache->lastEtagFetched(etag));
  EXPECT_STREQ(etag.getString(), "\"e\"");
  EXPECT_FALSE(cache->loadCacheFile("nope", back, log));
}

TEST_F(CacheTest, DeleteByKeyAgeAndAll) {
  PinnedClock clock(kNow, 0);
  CacheRoot one("del_one"), two("del_two");
  CacheHolder cache;
  // With two roots and level 2 the entries are spread by digest, so the deletes below have to
  // search both roots and each subdirectory in them.
  cache.setUp({one.windows, two.windows}, 2);
  std::vector<std::string> keys;
  for (int i = 0; i < 12; ++i) {
    keys.push_back("key" + std::to_string(i));
    ASSERT_TRUE(cache.saveNoExpire(keys.back(), "", std::to_string(i)));
  }
  MultiString key("key0");
  ASSERT_TRUE(cache->DeleteFromCache(key));
  EXPECT_TRUE(contains(cache.log(), "key0")) << cache.log();
  EXPECT_FALSE(cache->isCached("key0"));
  ASSERT_TRUE(cache->DeleteFromCache(key));  // already gone

  // Ages: keys 1-5 last written two days ago, the rest now.
  const auto twoDaysAgo = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds{std::chrono::seconds{kNow - 2 * 86400}});
  // Age is taken from the file's last write time. These entries have no expiry, so nothing stored
  // in them could make them old.
  for (int i = 1; i <= 5; ++i) fs::last_write_time(hostOf(cache.path(keys[i])), twoDaysAgo);
  // Files outside the level's depth and behind a link stay.
  const fs::path stray = one.host / "stray.dat", outside = fs::path(one.host).concat("_outside");
  // Level 2 keeps entries two directories down, so a .dat file directly in the root is not one of
  // them.
  ks::test::WriteFile(stray, "x");
  fs::create_directories(outside / "9");
  ks::test::WriteFile(outside / "9" / "victim.dat", "x");
  fs::last_write_time(outside / "9" / "victim.dat", twoDaysAgo);
  // Through the link the old file sits at link/9/victim.dat, the right depth and age for an entry,
  // so only a walk that doesn't follow links spares it.
  fs::create_directory_symlink(outside, one.host / "link");

  CalendarTime yesterday = utcPlus(-86400);
  // The cutoff is one day back and keys 1 to 5 are two days old, so exactly those five go.
  EXPECT_EQ(cache->DeleteOlder(yesterday), 5);
  EXPECT_TRUE(contains(cache.log(), "deleteOlder")) << cache.log();
  for (int i = 1; i < 12; ++i) EXPECT_EQ(cache->isCached(keys[i].c_str()), i > 5) << i;

  MultiString rfc("Mon, 04 Mar 2024 14:30:15 GMT");
  // The same cutoff as text. Nothing that old is left, and 0 rather than -1 shows that the date
  // was understood.
  EXPECT_EQ(cache->DeleteOlderStr(rfc), 0);
  // Twelve entries less key0 and the five old ones leave six.
  EXPECT_EQ(cache->DeleteAll(), 6);
  EXPECT_TRUE(contains(cache.log(), "numFilesDeleted")) << cache.log();
  for (const auto& k : keys) EXPECT_FALSE(cache->isCached(k.c_str()));
  EXPECT_TRUE(fs::exists(stray));
  EXPECT_TRUE(fs::exists(outside / "9" / "victim.dat"));
}

// Files that are no whole entry: a fetch misses and removes them; header
// reads fail without touching them.
TEST_F(CacheTest, BrokenFilesAreMisses) {
  PinnedClock clock(kNow, 0);
  CacheRoot root("broken");
  CacheHolder cache;
  cache.setUp({root.windows}, 1);
  CalendarTime expire = utcPlus(3600);
  ASSERT_TRUE(cache.save("model", expire, "\"etag\"", "the data"));
  const std::string good = http_test::readHostFile(hostOf(cache.path("model")));
  // The quotes belong to the ETag, so it has 6 bytes and the header 21 + 6 = 27, followed by 8
  // bytes of data. The offsets patched below rely on this.
  ASSERT_EQ(good.size(), 27u + 8u);
  // Overwrites bytes of a copy without changing its length, so a patched case differs from the
  // good file only in the named field.
  auto with = [&](std::size_t at, const std::string& bytes) {
    return std::string(good).replace(at, bytes.size(), bytes);
  };
  // Both fill the 8-byte expiry field. NaN needs a case of its own because it compares false with
  // any limit, so a plain "greater than" check would let it through.
  const std::string nan("\x00\x00\x00\x00\x00\x00\xf8\x7f", 8), farFuture("\x00\x00\x00\x00\x00\x00\x50\x41", 8);
  constexpr const char* kInvalid = "Not a valid cache file. (2)";
  constexpr const char* kUnloadable = "Failed to load cache file header";
  // A file too short for the 4-byte header length is invalid at once. With a length of 27 but only
  // 10 or 26 bytes present, or a length of 4 or 9000, the header can't be loaded. An ETag length
  // of 64 doesn't fit in a header of 27 bytes.
  const struct {
    const char* name;
    std::string bytes;
    const char* headerError;  // of GetEtag; null for a whole entry
  } cases[] = {
      {"whole", good, nullptr},
      {"markers swapped", with(6, "\xfe\x9a"), nullptr},
      {"another version", with(4, "\x07\x00"), nullptr},
      {"empty", "", kInvalid},
      {"three bytes", good.substr(0, 3), kInvalid},
      {"ten bytes", good.substr(0, 10), kUnloadable},
      {"header cut", good.substr(0, 26), kUnloadable},
      {"bad marker", with(6, "\x9a\x9a"), kInvalid},
      {"header length 4", with(0, std::string("\x04\0\0\0", 4)), kUnloadable},
      {"header length 9000", with(0, std::string("\x28\x23\0\0", 4)), kUnloadable},
      {"etag past header", with(18, std::string("\x40\0", 2)), kInvalid},
      {"expiry NaN", with(10, nan), kInvalid},
      {"expiry past 9999", with(10, farFuture), kInvalid},
  };
  for (const auto& c : cases) {
    const bool valid = c.headerError == nullptr;
    const fs::path file = hostOf(cache.path(c.name));
    // The bytes were saved under "model" and are placed under another key. The whole ones still
    // read back, since the file doesn't record its key.
    ks::test::WriteFile(file, c.bytes);
    MultiString key(c.name), text;
    CalendarTime date;
    // The header reads have to come before the fetch, which removes a broken file and would leave
    // them nothing to fail on.
    EXPECT_EQ(cache->GetEtag(key, text), valid) << c.name;
    if (!valid) {
      EXPECT_TRUE(contains(cache.log(), c.headerError)) << c.name << cache.log();
    }
    EXPECT_EQ(cache->GetExpiration(key, date), valid) << c.name;
    ASSERT_TRUE(fs::exists(file)) << c.name;
    const auto data = cache.fetch(c.name);
    EXPECT_EQ(data.has_value(), valid) << c.name << cache.log();
    // Removing the broken file lets the next save start afresh, while a whole file must survive
    // being fetched.
    EXPECT_EQ(fs::exists(file), valid) << c.name;
    if (valid) {
      EXPECT_EQ(*data, "the data");
    }
  }
}

TEST_F(CacheTest, LongestEtagThatReadsBack) {
  CacheRoot root("etag");
  CacheHolder cache;
  cache.setUp({root.windows}, 0);
  // With the 21 fixed bytes this makes a header of exactly 8000 bytes, the largest that is
  // accepted.
  const std::string longest(7979, 'e');
  ASSERT_TRUE(cache.saveNoExpire("a", longest, "d"));
  MultiString key("a"), text;
  ASSERT_TRUE(cache->GetEtag(key, text));
  EXPECT_EQ(text.getUtf8(), longest);
  EXPECT_EQ(cache.fetch("a"), "d");
  // One byte more is refused when saving, rather than stored as an entry whose header could not be
  // read back.
  EXPECT_FALSE(cache.saveNoExpire("b", longest + "e", "d"));
  EXPECT_TRUE(contains(cache.log(), "ETag too long")) << cache.log();
  EXPECT_FALSE(cache->isCached("b"));
}

TEST_F(CacheTest, PrivateDirectoriesAndFiles) {
  // One root is left for the cache to create, the other is there beforehand with the wider mode
  // set below.
  CacheRoot made("modes_made"), existing("modes_existing", true);
  fs::permissions(existing.host, fs::perms(0755));
  for (const CacheRoot* root : {&made, &existing}) {
    CacheHolder cache;
    cache.setUp({root->windows}, 2);
    ASSERT_TRUE(cache.saveNoExpire("abc", "", "secret response"));
    // Saving twice also covers the replacement of an existing file, which must end up with the
    // owner-only mode too.
    ASSERT_TRUE(cache.saveNoExpire("abc", "", "replaced"));
    const fs::path file = hostOf(cache.path("abc"));
    EXPECT_EQ(http_test::modeOf(file), 0600);
    // Level 2 puts two directories between root and file, and both must be closed to others.
    EXPECT_EQ(http_test::modeOf(file.parent_path()), 0700);
    EXPECT_EQ(http_test::modeOf(file.parent_path().parent_path()), 0700);
    // The cache restricts a root it creates itself but leaves the mode of an existing one alone,
    // since that directory may serve other uses.
    EXPECT_EQ(http_test::modeOf(root->host), root == &made ? 0700 : 0755);
    // Nothing but the entry is left in its directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
  }
}

TEST_F(CacheTest, NoEntryWhenItCannotBeMadePrivate) {
  CacheRoot root("denied");
  CacheHolder cache;
  cache.setUp({root.windows}, 1);
  const std::string path = cache.path("abc");
  // Everything before the last slash, which at level 1 is the one subdirectory the save has to
  // create.
  const std::string dir = path.substr(0, path.rfind('/'));
  // The fault hits the step that restricts access to that directory, so the directory can be made
  // but not closed to others.
  win::InjectFault(win::Utf8ToUtf16(dir), ERROR_ACCESS_DENIED, "dacl");
  // The save must fail here rather than write the response where others could read it.
  EXPECT_FALSE(cache.saveNoExpire("abc", "", "secret"));
  EXPECT_TRUE(contains(cache.log(), "Failed to restrict access to the owner.")) << cache.log();
  EXPECT_FALSE(cache->isCached("abc"));
  // The directory it made goes again, so no later entry lands in it.
  EXPECT_FALSE(fs::exists(hostOf(dir)));
  win::ClearFaults();
  // The same save works once the fault is gone, so the failed attempt left nothing behind that
  // blocks the key.
  EXPECT_TRUE(cache.saveNoExpire("abc", "", "secret")) << cache.log();
  EXPECT_EQ(http_test::modeOf(hostOf(dir)), 0700);
}

}  // namespace
