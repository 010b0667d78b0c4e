#include "toolkit/api/vx_global.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/api/api_test_helpers.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/thread_pool_log.h"

namespace {

class VxGlobalTest : public api_test::ProcessSettingsTest {
 protected:
  void TearDown() override {
    VxGlobal g;
    g.put_ThreadPoolSize(100);
    g.put_ThreadPoolLogFile("");
    g.put_DnsCacheEnabled(false);
    g.put_DnsCacheTtlMs(0);
    g.put_NtlmVersion(2);
    g.put_DefaultPreferIpv6(false);
    g.put_Pkcs7ConstructedData(false);
    g.put_ExtraVerboseLogging(false);
    ProcessSettingsTest::TearDown();
  }
};

TEST_F(VxGlobalTest, ThreadPoolSizeIsClamped) {
  VxGlobal g;
  EXPECT_EQ(g.get_ThreadPoolSize(), 100);
  const struct {
    int given, stored;
  } cases[] = {{0, 1}, {-5, 1}, {1, 1}, {500, 500}, {501, 500}, {77, 77}};
  for (const auto& c : cases) {
    g.put_ThreadPoolSize(c.given);
    EXPECT_EQ(g.get_ThreadPoolSize(), c.stored) << c.given;
    EXPECT_EQ(threadPoolSize(), c.stored);
  }
}

TEST_F(VxGlobalTest, SettingsAreProcessWide) {
  VxGlobal a;
  VxGlobal b;
  EXPECT_FALSE(a.get_DnsCacheEnabled());
  EXPECT_EQ(a.get_NtlmVersion(), 2);
  a.put_DnsCacheEnabled(true);
  a.put_DnsCacheTtlMs(1500);
  a.put_NtlmVersion(7);
  a.put_DefaultPreferIpv6(true);
  a.put_Pkcs7ConstructedData(true);
  EXPECT_TRUE(b.get_DnsCacheEnabled());
  EXPECT_EQ(b.get_DnsCacheTtlMs(), 1500);
  EXPECT_EQ(b.get_NtlmVersion(), 7);
  EXPECT_TRUE(b.get_DefaultPreferIpv6());
  EXPECT_TRUE(b.get_Pkcs7ConstructedData());
  EXPECT_TRUE(dnsCacheEnabled());

  a.put_SystemAnsiCodePage(65001);
  EXPECT_EQ(a.get_SystemAnsiCodePage(), static_cast<int>(GetACP()));

  // New objects and logs take the defaults made after the change only.
  VxGlobal before;
  a.put_Utf8Default(true);
  EXPECT_TRUE(b.get_Utf8Default());
  VxGlobal after;
  EXPECT_TRUE(after.get_Utf8());
  EXPECT_FALSE(before.get_Utf8());
  a.put_ExtraVerboseLogging(true);
  EXPECT_TRUE(b.get_ExtraVerboseLogging());
  NullLog log;
  EXPECT_EQ(log.detailTls, 1);
}

TEST_F(VxGlobalTest, ThreadPoolLogFile) {
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  std::filesystem::remove(drive->hostPath / "pool.log");
  VxGlobal g;
  EXPECT_FALSE(g.ThreadPoolLogLine("nowhere"));
  EXPECT_FALSE(g.get_LastMethodSuccess());
  EXPECT_STREQ(g.threadPoolLogFile(), "");

  g.put_ThreadPoolLogFile(" \t C:\\pool.log\r\n");
  EXPECT_STREQ(g.threadPoolLogFile(), "C:\\pool.log");
  EXPECT_TRUE(g.ThreadPoolLogLine("first"));
  EXPECT_TRUE(g.get_LastMethodSuccess());
  EXPECT_TRUE(g.ThreadPoolLogLine("second"));
  const std::string text = ks::test::ReadFile(drive->hostPath / "pool.log");
  const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} ThreadPool: Info: (first|second)\r\n)");
  EXPECT_TRUE(std::regex_match(text.substr(0, text.size() / 2), line)) << text;
  EXPECT_TRUE(std::regex_match(text.substr(text.size() / 2), line)) << text;

  threadPoolLogLine(3, "worker", "task text");
  EXPECT_NE(ks::test::ReadFile(drive->hostPath / "pool.log").find(" Thread 3: worker (task text)\r\n"),
            std::string::npos);

  g.put_ThreadPoolLogFile("  ");
  EXPECT_STREQ(g.threadPoolLogFile(), "");
  EXPECT_FALSE(g.ThreadPoolLogLine("dropped"));
}

TEST_F(VxGlobalTest, MethodsFollowTheCallSequence) {
  VxGlobal g;
  EXPECT_TRUE(g.ClearDnsCache());
  EXPECT_TRUE(g.FinalizeThreadPool());
  EXPECT_TRUE(g.get_LastMethodSuccess());
  const std::string log = g.lastErrorText();
  EXPECT_NE(log.find("FinalizeThreadPool:"), std::string::npos) << log;
  EXPECT_NE(log.find("Success."), std::string::npos) << log;
  g.Dispose();
  std::unique_ptr<VxGlobal> made(VxGlobal::createNew());
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->ClearDnsCache());
}

}  // namespace
