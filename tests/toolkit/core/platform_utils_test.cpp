#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_time.h"
#include "tests/support/test_root.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/platform_utils.h"

namespace {

struct ClockReset {
  ~ClockReset() {
    win::ClearTestClock();
    win::SetTestTickCount(std::nullopt);
  }
};

TEST(PlatformUtils, TimeFollowsTheSystemClock) {
  ClockReset reset;
  // 2021-01-01 00:00:00.123456 UTC as a file time.
  const ULONGLONG unixSeconds = 1609459200ull;
  const ULONGLONG ft = win::kUnixEpochAsFileTime + unixSeconds * 10000000ull + 1234567ull;
  win::SetTestClock(win::MakeFileTime(ft), 0);
  EXPECT_EQ(currentTime(), static_cast<std::int64_t>(unixSeconds));
  std::int64_t tv[2] = {0, 0};
  EXPECT_EQ(timeOfDay(tv), 0);
  EXPECT_EQ(tv[0], static_cast<std::int64_t>(unixSeconds));
  EXPECT_EQ(tv[1], 123456);
  EXPECT_EQ(currentTimeMs(), unixSeconds * 1000 + 123);
}

TEST(PlatformUtils, TickCountWrapsAt32Bits) {
  ClockReset reset;
  win::SetTestTickCount(0x100000005ull);
  EXPECT_EQ(tickCount(), 5u);
}

struct FakeMonitor {
  std::vector<std::uint32_t> checkedAt;
  int abortAfter = -1;
  bool abortCheck(void*) {
    checkedAt.push_back(tickCount());
    return static_cast<int>(checkedAt.size()) == abortAfter;
  }
};

TEST(PlatformUtils, SleepWithAbortCheckSlicesOf50) {
  ClockReset reset;
  win::SetTestTickCount(1000);
  FakeMonitor monitor;
  EXPECT_FALSE(sleepWithAbortCheck(120, &monitor, static_cast<void*>(nullptr)));
  EXPECT_EQ(monitor.checkedAt, (std::vector<std::uint32_t>{1050, 1100, 1120}));

  FakeMonitor aborting;
  aborting.abortAfter = 2;
  EXPECT_TRUE(sleepWithAbortCheck(500, &aborting, static_cast<void*>(nullptr)));
  EXPECT_EQ(aborting.checkedAt.size(), 2u);

  const std::uint32_t before = tickCount();
  EXPECT_FALSE(sleepWithAbortCheck(30, static_cast<FakeMonitor*>(nullptr), static_cast<void*>(nullptr)));
  EXPECT_EQ(tickCount() - before, 30u);
}

TEST(PlatformUtils, CodePagesAndNames) {
  EXPECT_NE(ansiCodePage(), 0u);
  EXPECT_NE(oemCodePage(), 0u);
  storeAnsiCodePage(65001);
  EXPECT_NE(ansiCodePage(), 65001u);

  CharBuilder user("u=");
  EXPECT_TRUE(appendUserName(user));
  EXPECT_GT(user.getSize(), 2u);
  CharBuilder again;
  appendUserName(again);
  EXPECT_STREQ(user.getString() + 2, again.getString());

  CharBuilder computer("replaced");
  EXPECT_TRUE(appendComputerName(computer));
  EXPECT_GT(computer.getSize(), 0u);
  EXPECT_EQ(std::strstr(computer.getString(), "replaced"), nullptr);
}

TEST(PlatformUtils, EntropyProvider) {
  HCRYPTPROV prov = acquireBaseCryptProvider();
  ASSERT_NE(prov, 0u);
  std::vector<BYTE> a(64), b(64);
  ASSERT_TRUE(cryptGenRandom(prov, 64, a.data()));
  ASSERT_TRUE(cryptGenRandom(prov, 64, b.data()));
  EXPECT_NE(a, b);
  std::set<BYTE> distinct(a.begin(), a.end());
  EXPECT_GT(distinct.size(), 16u);
  EXPECT_TRUE(cryptReleaseContext(prov, 0));
  EXPECT_FALSE(cryptGenRandom(0, 4, a.data()));

  HCRYPTPROV other = 0;
  EXPECT_FALSE(acquireCryptContext(&other, "keys", "Microsoft Base Cryptographic Provider v1.0", PROV_RSA_FULL, 0));
  EXPECT_EQ(other, 0u);
  EXPECT_FALSE(acquireCryptContext(&other, nullptr, "No Such Provider", PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(acquireCryptContext(&other, nullptr, nullptr, 99, CRYPT_VERIFYCONTEXT));
  EXPECT_TRUE(acquireCryptContext(&other, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
}

TEST(PlatformUtils, FormatSystemMessage) {
  char buf[256];
  const DWORD n = formatSystemMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      ERROR_FILE_NOT_FOUND, 0, buf, sizeof buf, nullptr);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::strlen(buf), n);
  char tiny[4];
  EXPECT_EQ(formatSystemMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, tiny, sizeof tiny,
                                nullptr),
            0u);
}

class FopenUtf8 : public ::testing::Test {
 protected:
  std::filesystem::path hostFolder() {
    auto host = win::MapToHost(u"C:\\fopen");
    EXPECT_TRUE(host.has_value());
    std::filesystem::create_directories(*host);
    return *host;
  }
};

TEST_F(FopenUtf8, OpensPlainAndNonAsciiNames) {
  const auto folder = hostFolder();
  ks::test::WriteFile(folder / "plain.txt", "plain");
  ks::test::WriteFile(folder / "\xC3\xA9t\xC3\xA9.txt", "accent");  // été

  struct Case {
    const char* path;
    const char* content;
  };
  const Case cases[] = {
      {"C:\\fopen\\plain.txt", "plain"},
      {"C:\\fopen\\plain.txt\r\n", "plain"},  // cut at the CR
      {"C:\\fopen\\\xC3\xA9t\xC3\xA9.txt", "accent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::FILE* f = fopenUtf8(c.path, "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_STREQ(buf, c.content);
  }
}

TEST_F(FopenUtf8, MissingOrNullGivesNull) {
  hostFolder();
  EXPECT_EQ(fopenUtf8("C:\\fopen\\missing.txt", "rb"), nullptr);
  EXPECT_EQ(fopenUtf8("C:\\fopen\\m\xC3\xA9ssing.txt", "rb"), nullptr);
  EXPECT_EQ(fopenUtf8(nullptr, "rb"), nullptr);
  EXPECT_EQ(fopenUtf8("C:\\fopen\\x", nullptr), nullptr);
  std::FILE* f = fopenUtf8("C:\\fopen\\new.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

}  // namespace
