// The command-line driver of the public zip classes, run as a program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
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

// Every file and folder below a folder, with each file's bytes.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::u8string name = fs::relative(item.path(), root).u8string();
    const std::string rel(name.begin(), name.end());
    tree[rel] = item.is_directory() ? "(folder)" : ks::test::ReadFile(item.path());
  }
  return tree;
}

// Cyrillic, CJK and emoji names written by the public classes come out of
// Info-ZIP's unzip, 7-Zip, libarchive's bsdtar and Python's zipfile as the
// same names with the same bytes. unzip takes names of MS-DOS archives
// from the Unicode Path field only; the others read bit 11.
TEST(VxZipDriver, UnicodeNamesExtractAlikeWithEveryPeer) {
  ZipFolder dir("driver_unicode");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.txt", "cyrillic"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82/\xe5\x90\x8d\xe5\x89\x8d/\xe6\x97\xa5\xe6\x9c\xac.txt", "cjk"},
      {"\xf0\x9f\x98\x80 dir/\xf0\x9f\x8e\x89.txt", "emoji"},
      {"plain.txt", "ascii"},
  };
  for (const auto& [name, data] : files) ks::test::WriteFile(dir.hostOf("src") / fs::u8path(name), data);
  fs::create_directories(dir.hostOf("src") / fs::u8path("\xe7\xa9\xba"));  // an empty folder
  std::string output;
  ASSERT_EQ(driver({"create", dir.hostOf("u.zip").string(), dir.hostOf("src").string()}, output), 0) << output;
  const auto expected = treeOf(dir.hostOf("src"));
  const std::string archive = dir.hostOf("u.zip").string();
  const struct {
    const char* program;
    std::vector<std::string> argv;  // the output folder is appended
  } peers[] = {
      {"unzip", {"unzip", "-q", archive, "-d"}},
      {"7zz", {"7zz", "x", "-bso0", "-bsp0", archive}},
      {"bsdtar", {"bsdtar", "-xf", archive, "-C"}},
      {"python3", {"python3", "-c", "import sys, zipfile\nzipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n",
                   archive}},
  };
  for (const auto& p : peers) {
    if (!ks::test::haveProgram(p.program)) {
      ADD_FAILURE() << p.program << " is missing";
      continue;
    }
    const fs::path out = dir.hostOf(std::string("out_") + p.program);
    fs::create_directories(out);
    // Names reach the file system in UTF-8 only under a UTF-8 locale.
    std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8"};
    argv.insert(argv.end(), p.argv.begin(), p.argv.end());
    argv.push_back(std::string(p.program) == "7zz" ? "-o" + out.string() : out.string());
    EXPECT_EQ(ks::test::runProgram(argv, ks::test::TestRoot() / "peer_extract.txt"), 0)
        << p.program << ": " << zip_test::readHostFile(ks::test::TestRoot() / "peer_extract.txt");
    EXPECT_EQ(treeOf(out), expected) << p.program;
  }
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
