/*
 * Races eight threads through the first use of a code page and checks that they all come away with
 * the same lookup tables. The threads wait for one another on an atomic counter, make their calls
 * at nearly the same moment, and store what they got in a slot of their own. The main thread
 * compares the slots only after joining them all, so the slots need no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/code_page_tables.h"

namespace {

// Eight threads that use a table for the first time together publish one
// table (and one of each array derived from it), and each converts
// through it.
TEST(CodePageTablesThread, FirstUsePublishesOneTable) {
  const struct {
    int cp;
    const char* bytes;
    std::size_t n;
  } pages[] = {{932, "\x82\xA0\x82\xA2", 4}, {1251, "\xC0\xC1", 2}, {949, "\xB0\xA1", 2}};
  for (const auto& page : pages) {
    std::atomic<int> ready{0};
    // Sized before any thread starts: each thread writes only element i, and a vector that grew
    // meanwhile would move the slots.
    std::vector<const void*> to(8), from(8), forward(8), reverse(8);
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      // i is captured by value because the loop goes on changing it; the rest is captured by
      // reference, which holds because the threads are joined before these locals go away.
      threads.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 8) std::this_thread::yield();
        CharsetConverter cv;
        ByteBuffer utf8, back;
        // The first conversion is what makes the threads meet on the tables; the pointers are read
        // only afterwards.
        cv.EncConvert(page.cp, 65001, page.bytes, static_cast<std::uint32_t>(page.n), utf8, nullptr);
        cv.EncConvert(65001, page.cp, utf8.getData(), utf8.getSize(), back, nullptr);
        results[i] = std::string(reinterpret_cast<const char*>(back.getData()), back.getSize());
        to[i] = page.cp == 1251 ? static_cast<const void*>(singleByteToUnicodeTable(page.cp))
                                : static_cast<const void*>(multiByteToUnicodeTable(page.cp));
        from[i] = fromUnicodeTable(page.cp);
        forward[i] = forwardArray(page.cp, nullptr);
        reverse[i] = reverseArray(page.cp, nullptr);
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
      EXPECT_NE(nullptr, to[i]);
      EXPECT_EQ(to[0], to[i]) << page.cp;
      EXPECT_EQ(from[0], from[i]) << page.cp;
      EXPECT_NE(nullptr, reverse[i]) << page.cp;
      EXPECT_EQ(reverse[0], reverse[i]) << page.cp;
      EXPECT_EQ(forward[0], forward[i]) << page.cp;  // none for the single-byte page
      // A forward array must be null for 1251 and non-null for 932 and 949.
      EXPECT_EQ(page.cp == 1251, forward[i] == nullptr) << page.cp;
      EXPECT_EQ(std::string(page.bytes, page.n), results[i]) << page.cp;
    }
  }
}

TEST(CodePageTablesThread, RemapBlockPublishedOnce) {
  std::vector<const std::uint8_t*> seen(8);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < 8) std::this_thread::yield();
      seen[i] = sjisIbmRemapBlock();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_NE(nullptr, seen[i]);
    EXPECT_EQ(seen[0], seen[i]);
  }
}

}  // namespace
