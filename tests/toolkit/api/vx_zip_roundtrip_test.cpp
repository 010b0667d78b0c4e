// Archives of a tree with Unicode names written through VxZip, judged by the
// peers and read back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;

namespace {

// Names in several scripts, an empty file, an empty folder, a file large
// enough to take several deflate chunks and one that is stored.
void makeUnicodeTree(const ZipFolder& dir) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"src/\xc3\x84pfel \xc3\xa9t\xc3\xa9.txt", "apples\r\nand pears\n"},
      {"src/\xe6\x97\xa5\xe6\x9c\xac/\xd0\xbc\xd0\xb8\xd1\x80.bin", std::string(200000, 'm') + "end"},
      {"src/\xce\xb1\xce\xb2/\xf0\x9f\x98\x80 smile.txt", "outside the basic plane"},
      {"src/plain/empty.txt", ""},
      {"src/photo.jpg", std::string(5000, 'j')},
  };
  for (const auto& [rel, content] : files) ks::test::WriteFile(dir.hostOf(rel), content);
  fs::create_directories(dir.hostOf("src/empty dir"));
}

int runQuiet(const std::vector<std::string>& argv, const std::string& tag, std::string* output = nullptr) {
  const fs::path out = ks::test::TestRoot() / (tag + ".txt");
  const int status = ks::test::runProgram(argv, out);
  if (output) *output = zip_test::readHostFile(out);
  return status;
}

TEST(VxZipRoundTrip, UnicodeTreeWrittenWithUtf8Names) {
  ZipFolder dir("vx_unicode");
  makeUnicodeTree(dir);
  {
    VxZip zip;
    ASSERT_TRUE(zip.NewZip(dir.win("out.zip").c_str()));
    zip.put_OemCodePage(65001);
    ASSERT_TRUE(zip.AppendFiles(dir.win("src").c_str(), true)) << zip.lastErrorText();
    EXPECT_EQ(zip.get_NumFileEntries(), 5);
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
    EXPECT_EQ(zip.get_NumEntries(), 0);
  }
  const fs::path archive = dir.hostOf("out.zip");
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();

  const fs::path byPython = dir.hostOf("python");
  ASSERT_EQ(runQuiet({"python3", "-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
                      archive.string(), byPython.string()},
                     "vx_python_extract"),
            0);
  std::string diff;
  EXPECT_EQ(runQuiet({"diff", "-r", dir.hostOf("src").string(), byPython.string()}, "vx_python_diff", &diff), 0)
      << diff;

  // Read back through the public classes: every entry extracted.
  VxZip zip;
  ASSERT_TRUE(zip.OpenZip(dir.win("out.zip").c_str())) << zip.lastErrorText();
  const int n = zip.get_NumEntries();
  EXPECT_EQ(n, 9);
  int directories = 0;
  for (int i = 0; i < n; ++i) {
    VxZipEntry* entry = zip.GetEntryByIndex(i);
    ASSERT_NE(entry, nullptr) << i;
    directories += entry->get_IsDirectory() ? 1 : 0;
    EXPECT_TRUE(entry->Extract(dir.win("mine").c_str())) << entry->fileName() << entry->lastErrorText();
    delete entry;
  }
  EXPECT_EQ(directories, 4);
  zip.CloseZip();
  EXPECT_EQ(runQuiet({"diff", "-r", dir.hostOf("src").string(), dir.hostOf("mine").string()}, "vx_mine_diff", &diff),
            0)
      << diff;
}

// Encrypted archives through the public class: written with each kind,
// the password checked right and wrong, and the tree unzipped back.
TEST(VxZipRoundTrip, EncryptedArchivesVerifyAndUnzip) {
  ZipFolder dir("vx_encrypted");
  makeUnicodeTree(dir);
  for (int kind : {4, 5, 2}) {
    SCOPED_TRACE(kind);
    const std::string name = "enc" + std::to_string(kind) + ".zip";
    {
      VxZip zip;
      ASSERT_TRUE(zip.NewZip(dir.win(name).c_str()));
      zip.put_OemCodePage(65001);
      zip.put_Encryption(kind);
      zip.SetPassword("secret");
      ASSERT_TRUE(zip.AppendFiles(dir.win("src").c_str(), true)) << zip.lastErrorText();
      ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
    }
    // The Unicode Path fields of the names sit beside the WinZip AES field.
    if (ks::test::haveProgram("7zz")) {
      std::string said;
      EXPECT_EQ(runQuiet({"7zz", "t", "-psecret", dir.hostOf(name).string()}, "enc-7zz", &said), 0) << said;
    }
    if (kind == 5 && ks::test::haveProgram("unzip")) {
      std::string said;
      EXPECT_EQ(runQuiet({"unzip", "-P", "secret", "-t", dir.hostOf(name).string()}, "enc-unzip", &said), 0) << said;
    }
    VxZip zip;
    ASSERT_TRUE(zip.OpenZip(dir.win(name).c_str())) << zip.lastErrorText();
    zip.SetPassword("secret");
    EXPECT_TRUE(zip.VerifyPassword()) << zip.lastErrorText();
    EXPECT_NE(std::string(zip.lastErrorText()).find("Password is valid"), std::string::npos) << zip.lastErrorText();
    EXPECT_EQ(zip.Unzip(dir.win("out" + std::to_string(kind)).c_str()), 5) << zip.lastErrorText();
    std::string diff;
    EXPECT_EQ(runQuiet({"diff", "-r", dir.hostOf("src").string(), dir.hostOf("out" + std::to_string(kind)).string()},
                       "diff-enc", &diff),
              0)
        << diff;
    // A PKWARE check byte can match by chance; the AES verifier does not here.
    if (kind != 5) {
      zip.SetPassword("Secret");
      EXPECT_FALSE(zip.VerifyPassword());
      EXPECT_NE(std::string(zip.lastErrorText()).find("Password is NOT valid."), std::string::npos);
      EXPECT_LT(zip.Unzip(dir.win("bad" + std::to_string(kind)).c_str()), 5);
    }
  }
}

}  // namespace
