// The global random source: unique ids, draws, the entropy texts, failure
// without system entropy, and one seeding under racing threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/r250.h"

namespace {

// Each test starts from a source that has not been used yet.
class R250Test : public ::testing::Test {
 protected:
  // The source is one static state shared by the whole process. Without this reset, a test that
  // expects the first id to be 1 would depend on what ran before it.
  void SetUp() override { R250::resetForTesting(); }
  void TearDown() override {
    // Null puts the system entropy back. The reset is needed as well, because a source that once
    // failed to seed, or was finalized, stays unusable until it is reset.
    setEntropySourceForTesting(nullptr);
    R250::resetForTesting();
  }
};

TEST_F(R250Test, UniqueIdsCountFromOneAndSkipZero) {
  EXPECT_EQ(R250::nextUniqueId(), 1u);
  EXPECT_EQ(R250::nextUniqueId(), 2u);
  EXPECT_EQ(R250::nextUniqueId(), 3u);
  // The next id is the largest 32-bit value. Counting past it wraps to 0, which has to be skipped
  // because 0 is what a failed call returns, so 1 follows 4294967295.
  R250::setNextIdForTesting(4294967295u);
  EXPECT_EQ(R250::nextUniqueId(), 4294967295u);
  EXPECT_EQ(R250::nextUniqueId(), 1u);
  EXPECT_EQ(R250::nextUniqueId(), 2u);
}

TEST_F(R250Test, RacingThreadsSeedOnceAndGetDistinctIds) {
  constexpr int kThreads = 16, kEach = 200;
  // The outer vector gets its full size before any thread starts and is not resized later. Each
  // thread appends only to its own ids[t], so the test needs no lock of its own.
  std::vector<std::vector<std::uint32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) {
        ids[t].push_back(R250::nextUniqueId());
        // This holds for i = 0, 50, 100 and 150, so each thread mixes four draws with its ids and
        // the first draw comes while the others may still be starting.
        if (i % 50 == 0) R250::randomUint32();
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::uint32_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // The set drops duplicates, so a size of 16 * 200 = 3200 means that no id was given twice.
  // Together with the lowest id 1 and the highest 3200, it also proves that none was left out.
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), std::uint32_t(kThreads * kEach));
  EXPECT_EQ(R250::seedCountForTesting(), 1u);
}

// Without system entropy nothing is reported as random: draws fail, ids are 0.
TEST_F(R250Test, NoSystemEntropyMeansNoRandomness) {
  // This has to be installed before the first use of the source, since seeding happens then and
  // not in the reset.
  setEntropySourceForTesting([](std::uint8_t*, std::uint32_t) { return false; });
  VexmoorLog log;
  ByteBuffer out;
  EXPECT_EQ(R250::nextUniqueId(), 0u);
  EXPECT_FALSE(R250::randomBytes(8, out));
  // Of the calls here only this one takes the log, so the message checked below must come from it.
  EXPECT_FALSE(R250::genRandomBytes(8, out, log));
  EXPECT_EQ(out.getSize(), 0u);
  std::uint8_t b[4];
  EXPECT_FALSE(R250::fillRandom(4, b));
  // The return value alone cannot tell this failure from a genuine 0. The range draw has the same
  // limit: on failure it returns its lower bound, here 3, which is also a valid result.
  EXPECT_EQ(R250::randomUint32(), 0u);
  EXPECT_EQ(R250::randomInRange(3, 8), 3u);
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Failed to generate random bytes."));
  // It stays unusable even when the entropy comes back.
  setEntropySourceForTesting(nullptr);
  // The failed seeding is remembered and not tried again, so the id is still 0.
  EXPECT_EQ(R250::nextUniqueId(), 0u);
}

TEST_F(R250Test, Draws) {
  ByteBuffer out;
  out.append("ab", 2);
  // Draws append to the buffer: a request for 0 bytes succeeds and leaves the 2 bytes there, and 5
  // more make 7.
  EXPECT_TRUE(R250::randomBytes(0, out));
  EXPECT_EQ(out.getSize(), 2u);
  EXPECT_TRUE(R250::randomBytes(5, out));
  EXPECT_EQ(out.getSize(), 7u);
  EXPECT_FALSE(R250::fillRandom(4, nullptr));
  EXPECT_EQ(R250::randomInRange(7, 7), 7u);
  std::set<std::uint32_t> seen;
  // Both bounds are inclusive, so ten values are possible. The chance that 2000 fair draws miss a
  // given one is 0.9 to the power 2000, far below one in 10^90, so the check on seen does not fail
  // by luck.
  for (int i = 0; i < 2000; ++i) {
    const std::uint32_t v = R250::randomInRange(0, 9);
    ASSERT_LE(v, 9u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 10u);
  NullLog log;
  ByteBuffer nz;
  ASSERT_TRUE(R250::randomNonZeroBytes(7, nz, log));
  ASSERT_EQ(nz.getSize(), 7u);
  for (std::uint32_t i = 0; i < 7; ++i) EXPECT_NE(nz.byteAt(i), 0);
  ByteBuffer big;
  // Among 5000 plain random bytes about 20 zeros would be expected (5000 / 256), so finding none
  // shows that they are really kept out.
  ASSERT_TRUE(R250::randomNonZeroBytes(5000, big, log));
  EXPECT_EQ(big.findByte(0), nullptr);
  CharBuilder hexText;
  ASSERT_TRUE(R250::randomEncoded(4, "hex", hexText));
  EXPECT_EQ(hexText.getSize(), 8u);
  // Two draws differ (a fault that repeats output would not).
  ByteBuffer a, b;
  R250::randomBytes(32, a);
  R250::randomBytes(32, b);
  EXPECT_FALSE(a.equals(b));
}

TEST_F(R250Test, EntropyTexts) {
  VexmoorLog log;
  CharBuilder first, second;
  ASSERT_TRUE(R250::exportEntropyB64(first));
  ASSERT_TRUE(R250::exportEntropyB64(second));
  EXPECT_EQ(first.getSize(), 44u);  // 32 bytes in base64
  // Each export has to give new text, not a fixed copy of the state.
  EXPECT_STRNE(first.getString(), second.getString());
  ASSERT_TRUE(R250::importEntropyB64(first, log));
  CharBuilder notBase64("***");
  EXPECT_FALSE(R250::importEntropyB64(notBase64, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Failed to import base64 entropy for R250"));

  R250Prng prng;
  // A prng object is used by itself here: it is started, given entropy, checked for readiness and
  // only then read.
  EXPECT_TRUE(prng.start(log));
  EXPECT_TRUE(prng.addEntropy("extra", 5, log));
  EXPECT_TRUE(prng.ready(log));
  ByteBuffer out;
  EXPECT_TRUE(prng.read(10, out, log));
  EXPECT_EQ(out.getSize(), 10u);
}

TEST_F(R250Test, Finalized) {
  EXPECT_EQ(R250::nextUniqueId(), 1u);
  R250::finalize();
  EXPECT_EQ(R250::nextUniqueId(), 0u);
  EXPECT_EQ(R250::randomInRange(3, 8), 3u);
  ByteBuffer out;
  EXPECT_FALSE(R250::randomBytes(4, out));
  VexmoorLog log;
  // The plain draw above has no log to write to, so the message about the finalized state is taken
  // from this call.
  EXPECT_FALSE(R250::randomNonZeroBytes(4, out, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_TRUE(text.contains("Already finalized."));
  // The text starts non-empty to show that a failed export clears it and leaves no old content
  // that could pass for entropy.
  CharBuilder exported("x");
  EXPECT_FALSE(R250::exportEntropyB64(exported));
  EXPECT_EQ(exported.getSize(), 0u);
  R250::finalize();  // a second call does nothing
}

}  // namespace
