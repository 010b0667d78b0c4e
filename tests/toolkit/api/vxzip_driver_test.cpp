// The command-line driver of the public zip classes, run as a program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;

namespace {

int driver(const std::vector<std::string>& args, std::string& output) {
  std::vector<std::string> argv = {(ks::test::BinaryDir() / "tests" / "vxzip_driver").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path out = ks::test::TestRoot() / "driver_output.txt";
  const int status = ks::test::runProgram(argv, out);
  output = zip_test::readHostFile(out);
  return status;
}

TEST(VxZipDriver, CreatesAnArchiveThePeersAccept) {
  ZipFolder dir("driver_create");
  ks::test::WriteFile(dir.hostOf("src/\xc3\xa4/b.txt"), "bee");
  ks::test::WriteFile(dir.hostOf("src/c.txt"), std::string(70000, 'c'));
  std::string output;
  ASSERT_EQ(driver({"create", dir.hostOf("out.zip").string(), dir.hostOf("src").string()}, output), 0) << output;
  const auto verdict = zip_test::askPeers(dir.hostOf("out.zip"));
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
}

TEST(VxZipDriver, RefusesBadCommandLines) {
  ZipFolder dir("driver_usage");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"create"},
      {"frobnicate", dir.hostOf("a.zip").string()},
      {"create", dir.hostOf("a.zip").string()},
      {"create", "/proc/outside.zip", dir.hostOf("src").string()},
  };
  for (const auto& args : cases) {
    std::string output;
    EXPECT_EQ(driver(args, output), 2) << (args.empty() ? "(none)" : args[0]);
  }
}

TEST(VxZipDriver, ReportsToolkitFailures) {
  ZipFolder dir("driver_fail");
  std::string output;
  EXPECT_EQ(driver({"create", dir.hostOf("out.zip").string(), dir.hostOf("missing").string()}, output), 1);
  EXPECT_FALSE(fs::exists(dir.hostOf("out.zip")));
}

}  // namespace
