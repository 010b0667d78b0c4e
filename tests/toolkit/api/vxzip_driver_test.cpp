// The command-line driver of the public zip classes, run as a program.
#include <gtest/gtest.h>

#include <cstdlib>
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

// An archive of Python's zipfile listed, tested and extracted by the driver;
// a flipped byte in the deflated data is found by the test.
TEST(VxZipDriver, ListsTestsAndExtractsAPeersArchive) {
  ZipFolder dir("driver_read");
  const fs::path archive = dir.hostOf("py.zip");
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                  "    z.writestr('d/', '')\n"
                                  "    z.writestr('d/\u00e9t\u00e9.txt', 'summer ' * 500)\n",
                                  archive.string()},
                                 ks::test::TestRoot() / "py_make.txt"),
            0);
  std::string output;
  ASSERT_EQ(driver({"list", archive.string()}, output), 0) << output;
  EXPECT_EQ(output, "0 D d/\n3500 F d/\xc3\xa9t\xc3\xa9.txt\n");
  EXPECT_EQ(driver({"test", archive.string(), dir.hostOf("scratch").string()}, output), 0) << output;
  ASSERT_EQ(driver({"extract", archive.string(), dir.hostOf("out").string()}, output), 0) << output;
  std::string summer;
  for (int i = 0; i < 500; ++i) summer += "summer ";
  EXPECT_EQ(ks::test::ReadFile(dir.hostOf("out/d/\xc3\xa9t\xc3\xa9.txt")), summer);

  // The local header is 30 bytes plus the name: flip a byte inside the data.
  std::string bytes = ks::test::ReadFile(archive);
  bytes[30 + 2 + 30 + 11 + 3] ^= 0x20;
  ks::test::WriteFile(dir.hostOf("bad.zip"), bytes);
  EXPECT_NE(driver({"test", dir.hostOf("bad.zip").string(), dir.hostOf("scratch2").string()}, output), 0);
}

// An entry of more than 4 GiB is checked in pieces, its size in 64 bits.
TEST(VxZipDriver, TestsEntriesOfMoreThanFourGiB) {
  if (!std::getenv("KS_ZIP_LONG_TESTS")) GTEST_SKIP() << "set KS_ZIP_LONG_TESTS=1 to write 4 GiB entries";
  ZipFolder dir("driver_big");
  ks::test::WriteFile(dir.hostOf("src/big.bin"), "start");
  fs::resize_file(dir.hostOf("src/big.bin"), 0x100000000ull + 4096);
  std::string output;
  ASSERT_EQ(driver({"create", dir.hostOf("big.zip").string(), dir.hostOf("src").string()}, output), 0) << output;
  fs::remove(dir.hostOf("src/big.bin"));
  EXPECT_EQ(driver({"test", dir.hostOf("big.zip").string(), dir.hostOf("scratch").string()}, output), 0) << output;
  EXPECT_EQ(output, "");
}

TEST(VxZipDriver, RefusesBadCommandLines) {
  ZipFolder dir("driver_usage");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"create"},
      {"frobnicate", dir.hostOf("a.zip").string()},
      {"create", dir.hostOf("a.zip").string()},
      {"create", "/proc/outside.zip", dir.hostOf("src").string()},
      {"list", dir.hostOf("a.zip").string(), "extra"},
      {"test", dir.hostOf("a.zip").string()},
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
