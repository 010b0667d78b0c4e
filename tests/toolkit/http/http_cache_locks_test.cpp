// The process-wide table of locked cache-file names: waits, give-up, and
// the table's life across the toolkit's clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/http/cache_test_helpers.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/http/http_cache_locks.h"

namespace {

using http_test::CacheHolder;
using http_test::CacheRoot;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr ULONGLONG kStart = 1000000;

// The tick count stands still but for the cache's own 50 ms sleeps, so it
// counts them; the table is usable again whatever a test did to it.
class CacheLockTest : public ::testing::Test {
 protected:
  void SetUp() override { win::SetTestTickCount(kStart); }
  void TearDown() override {
    win::SetTestTickCount(std::nullopt);
    initializeCacheFileLocks();
  }
  static ULONGLONG waitedMs() { return GetTickCount64() - kStart; }
};

TEST_F(CacheLockTest, SecondWriterGivesUpAfterHundredWaits) {
  CacheRoot root("locked");
  CacheHolder cache;
  cache.setUp({root.windows}, 0);
  const std::string path = cache.path("k");
  RecordingLog holder;
  ASSERT_TRUE(lockCacheFile(path.c_str(), holder));

  EXPECT_FALSE(cache.saveNoExpire("k", "", "data"));
  EXPECT_EQ(waitedMs(), 100u * 50u);
  EXPECT_TRUE(contains(cache.log(), "Cache file locked.")) << cache.log();
  EXPECT_TRUE(contains(cache.log(), path)) << cache.log();
  EXPECT_FALSE(cache->isCached("k"));

  ASSERT_TRUE(unlockCacheFile(path.c_str(), holder));
  EXPECT_TRUE(cache.saveNoExpire("k", "", "data"));
  EXPECT_EQ(waitedMs(), 100u * 50u);  // no wait once free
}

// A holder that lets go once the waiting side has slept `ms` of test time.
void releaseAfter(const std::string& name, ULONGLONG ms, std::atomic<bool>& done) {
  RecordingLog log;
  while (GetTickCount64() < kStart + ms) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  unlockCacheFile(name.c_str(), log);
  done = true;
}

TEST_F(CacheLockTest, WaitersGoOnWhenTheNameIsFreed) {
  CacheRoot root("waiting");
  CacheHolder cache;
  cache.setUp({root.windows}, 1);
  ASSERT_TRUE(cache.saveNoExpire("k", "", "data"));
  RecordingLog log;
  // A writer waits on the file's path.
  const std::string path = cache.path("k");
  ASSERT_TRUE(lockCacheFile(path.c_str(), log));
  std::atomic<bool> done{false};
  std::thread holder(releaseAfter, path, 500, std::ref(done));
  EXPECT_TRUE(cache.saveNoExpire("k", "", "newer")) << cache.log();
  holder.join();
  EXPECT_GE(waitedMs(), 500u);
  EXPECT_LT(waitedMs(), 1000u);

  // FetchFromCache waits on the key text itself as well.
  win::SetTestTickCount(kStart);
  ASSERT_TRUE(lockCacheFile("k", log));
  std::thread keyHolder(releaseAfter, std::string("k"), 300, std::ref(done));
  EXPECT_EQ(cache.fetch("k"), "newer");
  keyHolder.join();
  EXPECT_GE(waitedMs(), 300u);
}

// finalizeCacheFileLocks is the step the toolkit's clean-up runs; the
// clean-up itself would also end the random source of the other tests.
TEST_F(CacheLockTest, CleanupFinalisesTheTableUntilInitialised) {
  CacheRoot root("cleanup");
  CacheHolder cache;
  cache.setUp({root.windows}, 0);
  ASSERT_TRUE(cache.saveNoExpire("before", "", "1"));

  finalizeCacheFileLocks();
  EXPECT_FALSE(cache.saveNoExpire("after", "", "2"));
  EXPECT_TRUE(contains(cache.log(), "Cannot lock cache file -- already finalized.")) << cache.log();
  EXPECT_TRUE(contains(cache.log(), "cleanupMemory")) << cache.log();
  EXPECT_FALSE(cache.fetch("before"));
  RecordingLog log;
  EXPECT_FALSE(unlockCacheFile("anything", log));
  EXPECT_TRUE(contains(log.lines, "already finalized.")) << log.lines;
  EXPECT_EQ(waitedMs(), 0u);

  ASSERT_TRUE(initializeCacheFileLocks());
  EXPECT_TRUE(cache.saveNoExpire("after", "", "2")) << cache.log();
  EXPECT_EQ(cache.fetch("before"), "1");
  finalizeCacheFileLocks();
  EXPECT_FALSE(cache.fetch("after"));
}

// The table registers its step with the toolkit's clean-up, which ends
// the toolkit for the process: so in a child process of its own.
TEST_F(CacheLockTest, TheToolkitCleanupReachesTheTable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CacheRoot root("global_cleanup");
  EXPECT_EXIT(
      {
        CacheHolder cache;
        cache.setUp({root.windows}, 0);
        const bool before = cache.saveNoExpire("k", "", "1");
        cleanupMemory();
        const bool after = cache.saveNoExpire("k", "", "2");
        const bool told = contains(cache.log(), "Cannot lock cache file -- already finalized.");
        std::_Exit(before && !after && told ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
