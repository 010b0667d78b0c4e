// The zip members that take or give byte data and string arrays, judged by
// unzip -p, zipinfo and Python's zlib.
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
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"

namespace fs = std::filesystem;
using zip_test::ZipFolder;

namespace {

// Built from pointer and length, so zero bytes in the data do not cut the string short.
std::string bytesOf(VxByteData& d) {
  return std::string(reinterpret_cast<const char*>(d.GetData()), static_cast<std::size_t>(d.get_Size()));
}

// Clears first because Append adds to what is there. This lets a test use one object for several
// values in turn.
void setBytes(VxByteData& d, const std::string& s) {
  d.Clear();
  d.Append(s.data(), static_cast<int>(s.size()));
}

// Runs another program and returns what it wrote to its output. A non-zero exit fails the test but
// does not stop it, so the caller still gets whatever was written. The tag names the temporary
// folder, and argv must not be empty because its first and last items go into the message.
std::string peer(const std::vector<std::string>& argv, const std::string& tag) {
  const fs::path out = ks::test::MakeTempDir(tag) / "out";
  EXPECT_EQ(ks::test::runProgram(argv, out), 0) << argv[0] << " " << argv.back();
  return ks::test::ReadFile(out);
}

bool havePeers() {
  return ks::test::haveProgram("unzip") && ks::test::haveProgram("zipinfo") && ks::test::haveProgram("python3");
}

TEST(VxZipBytes, NullArgumentsFail) {
  // Each lambda reduces its member to one bool that is true on success. Members that return an
  // entry are compared with null, and SetExclusions, which gives no result used here, is judged by
  // the success flag.
  const std::vector<std::pair<const char*, std::function<bool(VxZip&)>>> members = {
      {"OpenFromMemory", [](VxZip& z) { return z.OpenFromMemory(nullptr); }},
      {"OpenFromByteData", [](VxZip& z) { return z.OpenFromByteData(nullptr); }},
      {"WriteToMemory", [](VxZip& z) { return z.WriteToMemory(nullptr); }},
      {"AppendMultiple", [](VxZip& z) { return z.AppendMultiple(nullptr, true); }},
      {"AppendData", [](VxZip& z) { return z.AppendData("a", nullptr) != nullptr; }},
      {"AppendCompressed", [](VxZip& z) { return z.AppendCompressed("a", nullptr) != nullptr; }},
      {"SetExclusions", [](VxZip& z) { z.SetExclusions(nullptr); return z.get_LastMethodSuccess(); }},
  };
  for (const auto& [name, call] : members) {
    VxZip zip;
    // The flag is set to true by hand, so finding it false afterwards proves that the call itself
    // cleared it. A new zip for each member keeps one failure from standing in for the next.
    zip.put_LastMethodSuccess(true);
    EXPECT_FALSE(call(zip)) << name;
    EXPECT_FALSE(zip.get_LastMethodSuccess()) << name;
  }
}

// Data and raw-deflate entries into memory, read by unzip and zipinfo, and
// the image opened again from memory.
TEST(VxZipBytes, MemoryArchiveAgainstUnzip) {
  if (!havePeers()) GTEST_SKIP() << "unzip, zipinfo or python3 missing";
  ZipFolder dir("vx_bytes_memory");
  const std::string plain = "bytes of the data entry\n" + std::string(3000, 'q');
  const std::string packed = "packed text, packed text, packed text";
  ks::test::WriteFile(dir.hostOf("packed.txt"), packed);
  // A window size of -15 makes Python's zlib write raw deflate, with no zlib header or checksum.
  // That is the form in which a zip entry stores its data and the one AppendCompressed takes.
  const std::string deflated = peer({"python3", "-c",
                                     "import sys,zlib\nc=zlib.compressobj(9,zlib.DEFLATED,-15)\n"
                                     "sys.stdout.buffer.write(c.compress(open(sys.argv[1],'rb').read())+c.flush())",
                                     dir.hostOf("packed.txt").string()},
                                    "vx_bytes_deflate");
  VxByteData image;
  {
    VxZip zip;
    ASSERT_TRUE(zip.NewZip(dir.win("unused.zip").c_str()));
    VxByteData data, raw;
    setBytes(data, plain);
    setBytes(raw, deflated);
    std::unique_ptr<VxZipEntry> a(zip.AppendData("data.bin", &data));
    ASSERT_NE(a, nullptr) << zip.lastErrorText();
    std::unique_ptr<VxZipEntry> b(zip.AppendCompressed("packed.txt", &raw));
    ASSERT_NE(b, nullptr) << zip.lastErrorText();
    // The first byte, 'n', is 0x6e or 01101110 in bits. Deflate reads from the low end: 0 for "not
    // the last block", then 11 for the block type, which is reserved. The data is therefore
    // invalid from its first three bits.
    setBytes(raw, "not deflate \xFF\xFF\xFF");
    EXPECT_EQ(zip.AppendCompressed("bad.txt", &raw), nullptr);
    ASSERT_TRUE(zip.WriteToMemory(&image)) << zip.lastErrorText();
  }
  ks::test::WriteFile(dir.hostOf("mem.zip"), bytesOf(image));
  const std::string archive = dir.hostOf("mem.zip").string();
  EXPECT_EQ(peer({"unzip", "-p", archive, "data.bin"}, "vx_bytes_p1"), plain);
  EXPECT_EQ(peer({"unzip", "-p", archive, "packed.txt"}, "vx_bytes_p2"), packed);
  const std::string listing = peer({"zipinfo", "-1", archive}, "vx_bytes_zi");
  // The whole list is compared, so this also proves that the refused bad.txt left no entry behind
  // and that the order of appending was kept.
  EXPECT_EQ(listing, "data.bin\npacked.txt\n");

  // Both ways of opening use the same image object, so the first pass must leave its bytes intact
  // for the second.
  for (bool byteData : {false, true}) {
    VxZip zip;
    ASSERT_TRUE(byteData ? zip.OpenFromByteData(&image) : zip.OpenFromMemory(&image)) << zip.lastErrorText();
    ASSERT_EQ(zip.get_NumEntries(), 2);
    std::unique_ptr<VxZipEntry> e(zip.FirstEntry());
    ASSERT_NE(e, nullptr);
    VxByteData out;
    ASSERT_TRUE(e->Inflate(&out)) << e->lastErrorText();
    EXPECT_EQ(bytesOf(out), plain);
    // Copy gives the stored (compressed) bytes, which inflate to the data.
    VxByteData copy;
    ASSERT_TRUE(e->Copy(&copy));
    ks::test::WriteFile(dir.hostOf("copy.bin"), bytesOf(copy));
    // The stored bytes are inflated by Python with -15 again. This works only if the entry was
    // deflated and Copy gave the bare stream without any zip headers.
    EXPECT_EQ(peer({"python3", "-c",
                    "import sys,zlib\nsys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],'rb').read(),-15))",
                    dir.hostOf("copy.bin").string()},
                   "vx_bytes_inflate"),
              plain);
  }
  VxByteData junk;
  // Starts like a zip signature but holds no end record, so it is refused.
  setBytes(junk, "PK no archive");
  VxZip broken;
  EXPECT_FALSE(broken.OpenFromMemory(&junk));
}

TEST(VxZipBytes, EntryDataReplacedAndAppended) {
  if (!havePeers()) GTEST_SKIP() << "unzip, zipinfo or python3 missing";
  ZipFolder dir("vx_bytes_entry");
  {
    VxZip zip;
    ASSERT_TRUE(zip.NewZip(dir.win("e.zip").c_str()));
    std::unique_ptr<VxZipEntry> e(zip.AppendString("a.txt", "first"));
    ASSERT_NE(e, nullptr);
    VxByteData d;
    setBytes(d, "replaced");
    ASSERT_TRUE(e->ReplaceData(&d)) << e->lastErrorText();
    // The object is refilled right after ReplaceData, long before the archive is written. The
    // replaced text must still come out, so the entry cannot rely on this object keeping its
    // contents.
    setBytes(d, " and appended");
    // The contents go from "first" to "replaced" and then to "replaced and appended", which is
    // what unzip has to print at the end.
    ASSERT_TRUE(e->AppendData(&d)) << e->lastErrorText();
    EXPECT_FALSE(e->AppendData(nullptr));
    ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
  }
  EXPECT_EQ(peer({"unzip", "-p", dir.hostOf("e.zip").string(), "a.txt"}, "vx_bytes_e"), "replaced and appended");
}

TEST(VxZipBytes, ExclusionsAndMultipleAppends) {
  if (!havePeers()) GTEST_SKIP() << "unzip, zipinfo or python3 missing";
  ZipFolder dir("vx_bytes_multi");
  // Four files for the two rules under test: one/skip.tmp lies in an appended folder but matches
  // an exclusion, and three/c.txt matches no exclusion but is not asked for.
  for (const char* rel : {"one/a.txt", "one/skip.tmp", "two/b.txt", "three/c.txt"})
    ks::test::WriteFile(dir.hostOf(rel), rel);
  VxZip zip;
  ASSERT_TRUE(zip.NewZip(dir.win("m.zip").c_str()));
  VxStringArray exclusions;
  exclusions.Append("*.tmp");
  // Given with backslashes and expected back with forward slashes, so exclusions are kept in a
  // normalised form.
  exclusions.Append("dir\\sub\\*");
  zip.SetExclusions(&exclusions);
  EXPECT_TRUE(zip.get_LastMethodSuccess());
  // GetExclusions hands out an object of its own that the caller has to delete, hence the
  // unique_ptr.
  std::unique_ptr<VxStringArray> back(zip.GetExclusions());
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->get_Count(), 2);
  EXPECT_STREQ(back->getString(0), "*.tmp");
  EXPECT_STREQ(back->getString(1), "dir/sub/*");

  VxStringArray patterns;
  // The first item names a folder and the second a single file, so one call covers both forms.
  patterns.Append(dir.win("one").c_str());
  patterns.Append(dir.win("two\\b.txt").c_str());
  ASSERT_TRUE(zip.AppendMultiple(&patterns, true)) << zip.lastErrorText();
  ASSERT_TRUE(zip.WriteZipAndClose()) << zip.lastErrorText();
  std::string listing = peer({"zipinfo", "-1", dir.hostOf("m.zip").string()}, "vx_bytes_mz");
  // Only the file names are searched for, which leaves open what folder part the entries carry.
  EXPECT_NE(listing.find("a.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("b.txt"), std::string::npos) << listing;
  // The folder one is appended as a whole, so the exclusion is the only thing that keeps this file
  // out.
  EXPECT_EQ(listing.find("skip.tmp"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("c.txt"), std::string::npos) << listing;
}

}  // namespace
