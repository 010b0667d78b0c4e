// The archive comment as VxZip writes it, read back by the peers: the
// comment's ANSI bytes, or, for a comment the ANSI code page cannot hold,
// no comment and the line that says so; never other bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;

namespace {

std::string run(const std::vector<std::string>& argv, int& status) {
  const fs::path out = ks::test::MakeTempDir("zip-comment-peer") / "out.txt";
  status = ks::test::runProgram(argv, out);
  return zip_test::readHostFile(out);
}

// The comment bytes as Python's zipfile reads them, in hex.
std::string pythonComment(const fs::path& archive, int& status) {
  return run({"python3", "-c",
              "import sys, zipfile\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "assert z.testzip() is None\n"
              "print(z.comment.hex())\n",
              archive.string()},
             status);
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace

TEST(VxZipComment, PeersReadTheCommentWritten) {
  const ZipFolder dir("comment");
  const struct {
    const char* what;
    const char* comment;  // utf-8
    std::string bytes;    // what the archive must hold
  } rows[] = {
      {"ASCII", "plain comment", "plain comment"},
      {"Latin-1", "caf\xC3\xA9 comment", "caf\xE9 comment"},
      {"outside the ANSI page", "archive comment \xE2\x9C\x93", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = std::string(r.what) + ".zip";
    VxZip zip;
    zip.put_Utf8(true);
    ASSERT_TRUE(zip.NewZip(dir.win(name).c_str()));
    delete zip.AppendString("a.txt", "entry text");
    zip.put_Comment(r.comment);
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
    const bool lost = std::string(zip.lastErrorText()).find("Zip comment has non-ANSI characters that will be lost.") !=
                      std::string::npos;
    EXPECT_EQ(lost, r.bytes.empty());
    const fs::path archive = dir.hostOf(name);
    // The end record holds the comment's length and then the comment, last
    // in the file.
    const std::string file = zip_test::readHostFile(archive);
    ASSERT_GE(file.size(), 22 + r.bytes.size());
    const std::size_t end = file.size() - r.bytes.size() - 22;
    EXPECT_EQ(zip_test::le32(file, end), 0x06054B50u);
    EXPECT_EQ(zip_test::le16(file, end + 20), r.bytes.size());
    EXPECT_EQ(file.substr(end + 22), r.bytes);
    int status = -1;
    if (ks::test::haveProgram("python3")) {
      EXPECT_EQ(pythonComment(archive, status), hex(r.bytes) + "\n");
      EXPECT_EQ(status, 0);
    }
    if (ks::test::haveProgram("unzip")) {
      // "Archive:  <path>", then the comment as it is.
      const std::string out = run({"unzip", "-z", archive.string()}, status);
      EXPECT_EQ(status, 0) << out;
      const std::size_t nl = out.find('\n');
      ASSERT_NE(nl, std::string::npos) << out;
      std::string comment = out.substr(nl + 1);
      if (!comment.empty() && comment.back() == '\n') comment.pop_back();
      EXPECT_EQ(comment, r.bytes) << out;
    }
    if (ks::test::haveProgram("7zz")) {
      // The archive's own lines end at the first entry's "----------"; a
      // comment shows there as "Comment = " and its bytes.
      const std::string out = run({"7zz", "l", "-slt", archive.string()}, status);
      EXPECT_EQ(status, 0) << out;
      const std::string head = out.substr(0, out.find("\n----------\n"));
      const std::size_t at = head.find("\nComment = ");
      const std::string comment =
          at == std::string::npos ? std::string() : head.substr(at + 11, head.find('\n', at + 1) - at - 11);
      EXPECT_EQ(comment, r.bytes) << out;
    }
  }
}
