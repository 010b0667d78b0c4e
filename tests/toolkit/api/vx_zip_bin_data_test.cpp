// The zip members that take binary data and string builders, judged by
// unzip -p.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"

namespace {

// Goes through the hex text and turns two digits at a time back into one byte: "4a" becomes 0x4a.
// Zero bytes survive this way. An odd last digit would be dropped by the i + 1 test.
std::string bytesOf(VxBinData& d) {
  const std::string hex = d.getEncoded("hex");
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The output goes to a file in a fresh folder and is read back from there, so binary contents
// arrive whole. The -p option writes the entry's bytes without names or line-end conversion.
std::string unzipP(const std::filesystem::path& archive, const char* name) {
  const auto out = ks::test::MakeTempDir("bd-unzip") / "out";
  EXPECT_EQ(ks::test::runProgram({"unzip", "-p", archive.string(), name}, out), 0);
  return ks::test::ReadFile(out);
}

TEST(VxZipBinData, NullArgumentsFail) {
  VxZip zip;
  EXPECT_FALSE(zip.OpenBd(nullptr));
  EXPECT_FALSE(zip.WriteBd(nullptr));
  EXPECT_EQ(zip.AppendBd("a", nullptr), nullptr);
  VxStringBuilder notData;
  // An object of another class is not binary data.
  EXPECT_FALSE(zip.OpenBd(reinterpret_cast<VxBinData*>(&notData)));
}

TEST(VxZipBinData, WrittenReadAndUnzippedThroughBinData) {
  if (!ks::test::haveProgram("unzip")) GTEST_SKIP() << "unzip missing";
  zip_test::ZipFolder dir("vx_zip_bd");
  std::string plain = "binary \x00\x01\xFF data\n";
  plain += std::string(5000, 'z');
  VxBinData image;
  image.AppendBinary("abc", 3);
  {
    // The zip and its entries end with this block, so the image examined below has to stand
    // without them.
    VxZip zip;
    ASSERT_TRUE(zip.NewZip(dir.win("unused.zip").c_str()));
    VxBinData data;
    data.AppendBinary(plain.data(), static_cast<int>(plain.size()));
    std::unique_ptr<VxZipEntry> a(zip.AppendBd("data.bin", &data));
    ASSERT_NE(a, nullptr) << zip.lastErrorText();
    // The CRLF line ends matter later: unzip must show them unchanged, while UnzipToSb is asked to
    // convert them.
    std::unique_ptr<VxZipEntry> b(zip.AppendString("text.txt", "one\r\ntwo\r\n"));
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(zip.WriteBd(&image)) << zip.lastErrorText();
  }
  // The archive is appended to what the object held, its offsets counted
  // from the start of the bytes, so the whole is an archive with a prefix.
  const std::string all = bytesOf(image);
  ASSERT_GT(all.size(), 3u);
  EXPECT_EQ(all.substr(0, 3), "abc");
  ks::test::WriteFile(dir.hostOf("bd.zip"), all);
  EXPECT_EQ(unzipP(dir.hostOf("bd.zip"), "data.bin"), plain);
  EXPECT_EQ(unzipP(dir.hostOf("bd.zip"), "text.txt"), "one\r\ntwo\r\n");

  VxZip zip;
  // The image still starts with "abc", so opening has to find the archive behind three foreign
  // bytes.
  ASSERT_TRUE(zip.OpenBd(&image)) << zip.lastErrorText();
  ASSERT_EQ(zip.get_NumEntries(), 2);
  std::unique_ptr<VxZipEntry> first(zip.FirstEntry());
  ASSERT_NE(first, nullptr);
  VxBinData out;
  // The object is not empty beforehand, which shows that UnzipToBd appends to it and does not
  // clear it.
  out.AppendBinary("pre-", 4);
  ASSERT_TRUE(first->UnzipToBd(&out)) << first->lastErrorText();
  EXPECT_EQ(bytesOf(out), "pre-" + plain);

  std::unique_ptr<VxZipEntry> second(first->NextEntry());
  ASSERT_NE(second, nullptr);
  VxStringBuilder sb;
  sb.Append("head:");
  // With 1 as its first argument the call turns CRLF into LF, so "one\r\ntwo\r\n" is added behind
  // "head:" as "one\ntwo\n".
  ASSERT_TRUE(second->UnzipToSb(1, "utf-8", &sb)) << second->lastErrorText();
  EXPECT_STREQ(sb.getAsString(), "head:one\ntwo\n");
  EXPECT_FALSE(second->UnzipToSb(1, "utf-8", nullptr));
  EXPECT_FALSE(second->UnzipToBd(nullptr));

  VxBinData junk;
  // The first two bytes look like the start of a zip signature, but no end record follows, so
  // opening must fail.
  junk.AppendBinary("PK no archive", 13);
  VxZip broken;
  EXPECT_FALSE(broken.OpenBd(&junk));
}

}  // namespace
