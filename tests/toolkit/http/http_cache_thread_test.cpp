// Sixteen threads, each with its own cache object over the same roots,
// storing and fetching a thousand keys: every fetch finds a whole entry,
// with the ETag saved beside that very body, and a header read (which takes
// no file lock) never meets an entry half written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/http/cache_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"

namespace {

namespace fs = std::filesystem;
using http_test::CacheHolder;
using http_test::CacheRoot;

constexpr int kThreads = 16;
constexpr int kKeys = 1000;
constexpr int kHotKeys = 8;  // half the operations go to these
constexpr int kOpsPerThread = 60;

// The body of version v of key k: a 12-byte head (key, version, size)
// and bytes that follow from it.
std::string body(std::uint32_t key, std::uint32_t version, std::uint32_t size) {
  std::string out(size, '\0');
  const std::uint32_t head[3] = {key, version, size};
  std::memcpy(out.data(), head, sizeof head);
  std::uint64_t x = (std::uint64_t(key) << 32 | version) * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint32_t i = sizeof head; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Empty when the fetched bytes are a whole entry of the key with that ETag.
std::string checkWhole(std::uint32_t key, const std::string& data, const std::string& etag) {
  std::uint32_t head[3] = {};
  if (data.size() < sizeof head) return "short body";
  std::memcpy(head, data.data(), sizeof head);
  if (head[0] != key) return "another key's body";
  if (head[2] != data.size()) return "size " + std::to_string(data.size()) + " of " + std::to_string(head[2]);
  if (etag != "v" + std::to_string(head[1])) return "etag " + etag + " beside version " + std::to_string(head[1]);
  if (data != body(head[0], head[1], head[2])) return "mixed bytes";
  return "";
}

TEST(CacheThreads, SixteenThreadsStoreAndFetchWholeEntries) {
  CacheRoot first("threads_a"), second("threads_b");
  std::atomic<std::uint32_t> nextVersion{1};
  std::atomic<int> stores{0}, hits{0}, misses{0}, headerReads{0};
  std::vector<std::string> faults(kThreads);
  auto nameOf = [](std::uint32_t key) { return "https://example.com/item/" + std::to_string(key); };
  {
    CacheHolder seed;
    seed.setUp({first.windows, second.windows}, 2);
    for (std::uint32_t key = 0; key < kHotKeys; ++key)
      ASSERT_TRUE(seed.saveNoExpire(nameOf(key), "v0", body(key, 0, 1024))) << seed.log();
  }

  auto worker = [&](int index) {
    CacheHolder cache;
    cache.setUp({first.windows, second.windows}, 2);
    std::mt19937 rng(1234 + index);
    for (int op = 0; op < kOpsPerThread && faults[index].empty(); ++op) {
      const std::uint32_t key = rng() % 2 ? rng() % kHotKeys : rng() % kKeys;
      const std::string name = nameOf(key);
      const std::uint32_t kind = rng() % 5;
      if (kind == 0 && key < kHotKeys) {
        MultiString k(name.c_str()), etag;
        if (!cache->GetEtag(k, etag) || etag.getUtf8()[0] != 'v') faults[index] = name + ": header " + cache.log();
        ++headerReads;
        continue;
      }
      if (kind < 3) {
        const std::uint32_t version = nextVersion++;
        const std::uint32_t size = 1024u << (rng() % 11);  // 1 KiB to 1 MiB
        if (!cache.saveNoExpire(name, "v" + std::to_string(version), body(key, version, size))) {
          faults[index] = "save failed: " + cache.log();
          break;
        }
        ++stores;
        continue;
      }
      const auto data = cache.fetch(name);
      if (!data) {
        ++misses;
        continue;
      }
      ++hits;
      MultiString etag;
      cache->getLastEtagFetched(etag);
      const std::string fault = checkWhole(key, *data, etag.getUtf8());
      if (!fault.empty()) faults[index] = name + ": " + fault;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(faults[i], "") << "thread " << i;
  EXPECT_GT(hits.load(), 0);
  EXPECT_GT(stores.load(), 0);
  EXPECT_GT(headerReads.load(), 0);

  // Only entries are left, each private, in private directories.
  const std::regex entryName("[0-9A-F]{32}\\.dat");
  int entries = 0;
  std::vector<std::string> wrong;
  for (const CacheRoot* root : {&first, &second})
    for (const auto& e : fs::recursive_directory_iterator(root->host)) {
      const bool dir = e.is_directory();
      entries += !dir;
      if (http_test::modeOf(e.path()) != (dir ? 0700 : 0600) ||
          (!dir && !std::regex_match(e.path().filename().string(), entryName)))
        wrong.push_back(e.path().string());
    }
  EXPECT_GT(entries, 0);
  EXPECT_EQ(wrong.size(), 0u) << "first: " << (wrong.empty() ? "" : wrong[0]);

  // An entry cut short is a miss, and goes.
  CacheHolder cache;
  cache.setUp({first.windows, second.windows}, 2);
  const std::string hot = "https://example.com/item/0";
  ASSERT_TRUE(cache.saveNoExpire(hot, "v0", body(0, 0, 4096)));
  const fs::path file = http_test::hostOf(cache.path(hot));
  fs::resize_file(file, 20);
  EXPECT_FALSE(cache.fetch(hot));
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
