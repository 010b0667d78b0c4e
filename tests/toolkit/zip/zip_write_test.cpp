/*
 * Builds small zip archives through the zip writer and checks them from several sides: raw header
 * bytes, lines in a recorded log, and what outside tools read back. Tests fill a model held by
 * ZipHolder, then write it either to a file under a test folder through writeTo or to a memory
 * buffer through writeZipToSink. Settings such as the method, code page or encryption are put on
 * the model before the write. Failure tests first place an older archive at the target, or inject
 * a fault, and then compare what is left. Injected faults are cleared before results are read
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/compress/ppmd_model.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using io_test::RecordingLog;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

// Both readers take an absolute offset into the archive bytes, so a field is addressed as the
// start of its record plus its offset within the record; in the first local header, which starts
// at 0, the two are the same.
std::uint32_t u32At(const std::string& b, std::size_t at) { return zip_test::le32(b, at); }
std::uint16_t u16At(const std::string& b, std::size_t at) { return zip_test::le16(b, at); }

// Lists files and directories alike, one level deep. directory_iterator promises no order, so the
// names are sorted to let callers compare the whole result with a literal list, which is how a
// leftover temporary file would show up.
std::vector<std::string> folderNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Writes the model to C:\zip\<folder>\<file> and returns the host path.
fs::path writeTo(ZipHolder& zip, const ZipFolder& dir, const std::string& file, RecordingLog& log, bool& ok) {
  // The name stays set on the model after the call. dir.win gives the path the writer works with
  // and dir.hostOf the same place as the test process opens it, so the two must be built from one
  // file name. Success goes out through ok, because the returned path is the same whether or not
  // the write worked.
  zip.impl().fileName.setUtf8(dir.win(file).c_str());
  ok = zip.impl().writeZipToFile(nullptr, log);
  return dir.hostOf(file);
}

// A small archive at C:\zip\<folder>\out.zip, as a later write finds it;
// its bytes, or empty when it could not be written.
std::string writePrevious(const ZipFolder& dir) {
  // The older archive comes from its own holder, so nothing of it enters the model under test. The
  // check inside is an EXPECT because gtest's ASSERT macros work only in functions returning void;
  // callers instead ASSERT that the returned bytes are not empty before they go on.
  ZipHolder previous;
  RecordingLog log;
  bool ok = previous.addData("previous.txt", "the archive before", 0);
  if (ok) writeTo(previous, dir, "out.zip", log, ok);
  EXPECT_TRUE(ok) << log.joined();
  return ok ? zip_test::readHostFile(dir.hostOf("out.zip")) : std::string();
}

// Tests that need no parameter run directly on this fixture; the tests by entry count derive from
// it.
class ZipWrite : public io_test::FaultTest {};

TEST_F(ZipWrite, PeersAcceptEveryEntryKind) {
  ZipFolder dir("kinds");
  // 70000 bytes plus the four of "tail" give the 70004 expected below. The distinct ending makes
  // the data differ from a plain run of one letter at its very end.
  ks::test::WriteFile(dir.hostOf("src/data.bin"), std::string(70000, 'q') + "tail");
  ks::test::WriteFile(dir.hostOf("src/empty.txt"), "");
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("a.txt", "hello", 0));
  ASSERT_TRUE(zip.addNewDir("sub"));
  ASSERT_TRUE(zip.addNewDir("sub2/"));
  ASSERT_TRUE(zip.addData("sub/inner\\deep.bin", std::string(1000, '\0'), 0));
  ASSERT_TRUE(zip.addFile("files/data.bin", dir.win("src\\data.bin")));
  ASSERT_TRUE(zip.addFile("files/empty.txt", dir.win("src\\empty.txt")));
  // Indexes follow the order of adding and start at 0, so 4 is files/data.bin. Method 0 stores it,
  // which is why its compressed size must equal its size; the empty file after it is left at its
  // default and is still expected to come out stored.
  zip.system().getEntryAt(4)->setCompressionMethod(0);
  RecordingLog log;
  bool ok = false;
  const fs::path archive = writeTo(zip, dir, "kinds.zip", log, ok);
  ASSERT_TRUE(ok) << log.joined();
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();

  const auto lines = zip_test::pythonEntryLines(archive);
  ASSERT_EQ(lines.size(), 6u);
  // Directory names end in '/'; backslashes became separators.
  EXPECT_NE(lines[1].find("name=7375622f "), std::string::npos) << lines[1];
  // "sub2/" was added with its slash and must not gain a second one: 73 75 62 32 2f is exactly
  // "sub2/". The space closing the searched text pins the end of the name, so a longer name would
  // not match.
  EXPECT_NE(lines[2].find("name=737562322f "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("name=7375622f696e6e65722f646565702e62696e "), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("size=70004 compressed=70004"), std::string::npos) << lines[4];
  EXPECT_NE(lines[5].find("method=0"), std::string::npos) << lines[5];
  EXPECT_NE(lines[5].find("size=0 compressed=0"), std::string::npos) << lines[5];
  // No temporary file is left beside the archive.
  EXPECT_EQ(folderNames(dir.host), (std::vector<std::string>{"kinds.zip", "src"}));
}

// Writes one non-ASCII name under three code pages. "Äpfel.txt" takes 10 bytes in UTF-8, where Ä
// is c3 84, but 9 in the others, where it is 8e in 437 and c4 in 1252. Only UTF-8 names raise flag
// bit 0x0800; a reader learns the real name in the other cases from the Unicode Path field.
TEST_F(ZipWrite, NamesInUtf8AndInACodePage) {
  const std::string aUmlaut = "\xc3\x84pfel.txt";
  struct Case {
    int codePage;
    std::uint16_t flag;
    std::string storedHex;  // the name bytes in the header
    bool unicodePathField;
  } cases[] = {
      {65001, 0x0800, "c3847066656c2e747874", true},  // for unzip, which reads DOS names by code page
      {437, 0, "8e7066656c2e747874", true},
      {1252, 0, "c47066656c2e747874", true},
  };
  for (const auto& c : cases) {
    ZipFolder dir("names" + std::to_string(c.codePage));
    ZipHolder zip;
    zip.system().oemCodePage = c.codePage;
    ASSERT_TRUE(zip.addData(aUmlaut, "apple", 0));
    ASSERT_TRUE(zip.addData("plain.txt", "x", 0));
    RecordingLog log;
    bool ok = false;
    const fs::path archive = writeTo(zip, dir, "n.zip", log, ok);
    ASSERT_TRUE(ok) << log.joined();
    const auto verdict = zip_test::askPeers(archive);
    EXPECT_TRUE(verdict.allPass()) << c.codePage << verdict.describe();

    const std::string bytes = zip_test::readHostFile(archive);
    // Local header: flags, name, then the Unicode Path field when there is one.
    EXPECT_EQ(u16At(bytes, 6), c.flag) << c.codePage;
    // In a local header the name length is at 26, the extra length at 28 and the name itself at
    // 30, with the extra field right behind it. For code page 437 the name is 9 bytes, so the
    // field's id is read at 39.
    const std::uint16_t nameLength = u16At(bytes, 26), extraLength = u16At(bytes, 28);
    std::string hex;
    for (std::size_t i = 0; i < nameLength; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[30 + i]));
      hex += b;
    }
    EXPECT_EQ(hex, c.storedHex) << c.codePage;
    // The field holds a 2-byte id and a 2-byte size, then a version byte and a 4-byte checksum of
    // the stored name, then the UTF-8 name: 4 + 5 + 10 = 19 bytes. The length follows the UTF-8
    // form and is therefore 19 for all three code pages.
    EXPECT_EQ(extraLength, c.unicodePathField ? 4 + 5 + aUmlaut.size() : 0) << c.codePage;
    if (c.unicodePathField) {
      EXPECT_EQ(u16At(bytes, 30 + nameLength), 0x7075);
    }
    // The plain name never gets the field.
    const auto infos = zip_test::zipinfoEntries(archive);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].subfields.size(), c.unicodePathField ? 1u : 0u) << c.codePage;
    EXPECT_TRUE(infos[1].subfields.empty());
    // 7-Zip reads the real name from either form.
    std::string listing;
    const fs::path out = ks::test::TestRoot() / "7zl.txt";
    ks::test::runProgram({"7zz", "l", "-slt", archive.string()}, out);
    listing = zip_test::readHostFile(out);
    EXPECT_NE(listing.find("Path = " + aUmlaut), std::string::npos) << c.codePage << listing;
  }
}

// Compares the central directory as zipinfo prints it with a table of expected values. Entry
// numbers in the table are positions in the order of adding, so inserting an entry in front shifts
// the ones behind it.
TEST_F(ZipWrite, ZipinfoFields) {
  ZipFolder dir("zipinfo");
  ks::test::WriteFile(dir.hostOf("src/report.doc"), "binary\x01\x02");
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("Readme.HTM", "<p>", 0));
  ASSERT_TRUE(zip.addData("data.bin", "\x01\x02\x03", 0));
  ASSERT_TRUE(zip.addNewDir("folder"));
  ASSERT_TRUE(zip.addFile("report.doc", dir.win("src\\report.doc")));
  ASSERT_TRUE(zip.addData("\xc3\xa9t\xc3\xa9.txt", "summer", 0));
  // data.bin has neither a text extension nor text content, so it can be reported as text only if
  // the flag set here wins. textFlagSet marks the choice as made; textFlag carries the choice.
  zip.system().getEntryAt(1)->textFlagSet = 1;
  zip.system().getEntryAt(1)->textFlag = 1;
  zip.system().getEntryAt(3)->setCompressionMethod(0);
  CharBuilder note("a comment");
  zip.system().getEntryAt(0)->setComment(note);
  RecordingLog log;
  bool ok = false;
  const fs::path archive = writeTo(zip, dir, "info.zip", log, ok);
  ASSERT_TRUE(ok) << log.joined();
  const auto entries = zip_test::zipinfoEntries(archive);
  ASSERT_EQ(entries.size(), 5u);

  const std::string origin = "file system or operating system of origin";
  const std::string needed = "minimum software version required to extract";
  const std::string made = "version of encoding software";
  const std::string method = "compression method";
  const std::string security = "file security status";
  const std::string extended = "extended local header";
  const std::string type = "apparent file type";
  const std::string extra = "length of extra field";
  const std::string commentLength = "length of file comment";
  // A row is an entry index, a zipinfo label and the exact text printed for it. The last row's 18
  // bytes are 4 + 5 of field header plus the 9 UTF-8 bytes of "été.txt", where each é takes two.
  struct Check {
    std::size_t entry;
    std::string key, value;
  } checks[] = {
      {0, origin, "MS-DOS, OS/2 or NT FAT"},
      {0, needed, "2.0"},
      {0, made, "2.0"},
      {0, method, "none (stored)"},
      {0, security, "not encrypted"},
      {0, extended, "no"},
      {0, type, "text"},  // by its extension
      {0, extra, "0 bytes"},
      {0, commentLength, "9 characters"},
      {0, "MS-DOS file attributes (80 hex)", "exe"},
      {1, type, "text"},  // by its own flag
      {2, needed, "1.0"},
      {2, made, "1.0"},
      {2, type, "binary"},
      {2, "MS-DOS file attributes (10 hex)", "dir"},
      {2, "compressed size", "0 bytes"},
      {3, type, "binary"},
      {3, "uncompressed size", "8 bytes"},
      {4, extra, std::to_string(4 + 5 + 9) + " bytes"},
  };
  for (const auto& c : checks) {
    const auto& fields = entries[c.entry].fields;
    // A label that zipinfo did not print ends the test here, before the iterator is dereferenced.
    const auto it = fields.find(c.key);
    ASSERT_NE(it, fields.end()) << c.entry << " " << c.key;
    EXPECT_EQ(it->second, c.value) << c.entry << " " << c.key;
  }
  EXPECT_EQ(entries[2].name, "folder/");
  ASSERT_EQ(entries[4].subfields.size(), 1u);
  EXPECT_NE(entries[4].subfields[0].find("0x7075"), std::string::npos) << entries[4].subfields[0];
}

// Archives of n tiny entries; from 65536 on the count needs Zip64. One
// test per count, so that the slow peer checks run side by side.
class ZipWriteCount : public ZipWrite, public ::testing::WithParamInterface<int> {};

// Runs on both sides of the limit of the 16-bit entry count: 65535 still fits, 65536 does not.
// Even entries are empty and odd ones hold one byte, which keeps the archive small while covering
// both kinds.
TEST_P(ZipWriteCount, Zip64ByCount) {
  const int n = GetParam();
  ZipFolder dir("count" + std::to_string(n));
  ZipHolder zip;
  for (int i = 0; i < n; ++i) ASSERT_TRUE(zip.addData("e" + std::to_string(i), i % 2 ? "x" : "", 0));
  RecordingLog log;
  bool ok = false;
  const fs::path archive = writeTo(zip, dir, "many.zip", log, ok);
  ASSERT_TRUE(ok) << log.joined().substr(0, 2000);
  const std::string bytes = zip_test::readHostFile(archive);
  // No archive comment is set, so the end record is the last kZipEndSize bytes and needs no
  // search.
  const std::size_t end = bytes.size() - kZipEndSize;
  ASSERT_EQ(u32At(bytes, end), kZipEndSig);
  // Both counts put 0xFFFF here, once as the real number 65535 and once as the mark that sends the
  // reader to the Zip64 record. These two checks cannot tell the cases apart; the locator and the
  // log line below do.
  EXPECT_EQ(u16At(bytes, end + 8), 0xFFFF);
  EXPECT_EQ(u16At(bytes, end + 10), 0xFFFF);
  const bool zip64 = n > 65535;
  EXPECT_EQ(u32At(bytes, end - kZip64LocatorSize) == kZip64LocatorSig, zip64);
  EXPECT_EQ(log.has("info:Need ZIP64 extension because dirCount > 65535"), zip64);
  if (zip64) {
    // The Zip64 records come in a fixed order before the end record: first the Zip64 end record,
    // then its locator. Stepping back over both sizes gives the record's start. At 24 is the
    // 64-bit entry count, of which the low half is enough for 65536, and at 12 the version, where
    // 45 means 4.5, the first with Zip64.
    const std::size_t record = end - kZip64LocatorSize - kZip64EndSize;
    EXPECT_EQ(u32At(bytes, record), kZip64EndSig);
    EXPECT_EQ(u32At(bytes, record + 24), 65536u);
    EXPECT_EQ(u16At(bytes, record + 12), 45);
  }
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
}

INSTANTIATE_TEST_SUITE_P(Counts, ZipWriteCount, ::testing::Values(65535, 65536));

// Entries of more than 4 GiB, stored and deflated, from a sparse file. It
// takes minutes and 4 GiB of disk, so it runs only when KS_ZIP_LONG_TESTS
// is set.
TEST_F(ZipWrite, Zip64BySize) {
  if (!std::getenv("KS_ZIP_LONG_TESTS")) GTEST_SKIP() << "set KS_ZIP_LONG_TESTS=1 to write 4 GiB entries";
  ZipFolder dir("bigentry");
  // 4 GiB plus 4096 is 4294971392, just past what a 32-bit size field can hold. The file is made
  // by resizing a five-byte one, so what follows "start" reads as zeros.
  const std::uint64_t size = 0x100000000ull + 4096;
  ks::test::WriteFile(dir.hostOf("src/big.bin"), "start");
  fs::resize_file(dir.hostOf("src/big.bin"), size);
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("before.txt", "small", 0));
  ASSERT_TRUE(zip.addFile("stored.bin", dir.win("src\\big.bin")));
  zip.system().getEntryAt(1)->setCompressionMethod(0);
  ASSERT_TRUE(zip.addFile("deflated.bin", dir.win("src\\big.bin")));
  ASSERT_TRUE(zip.addData("after.txt", "small", 0));
  RecordingLog log;
  bool ok = false;
  const fs::path archive = writeTo(zip, dir, "big.zip", log, ok);
  ASSERT_TRUE(ok) << log.joined();
  fs::remove(dir.hostOf("src/big.bin"));
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
  const auto lines = zip_test::pythonEntryLines(archive);
  ASSERT_EQ(lines.size(), 4u);
  for (int i : {1, 2}) {
    // The deflated entry needs version 4.5 as well, although its zeros shrink far below 4 GiB,
    // because the uncompressed size alone overflows the 32-bit field.
    EXPECT_NE(lines[i].find("needed=45"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("size=" + std::to_string(size) + " "), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[1].find("compressed=" + std::to_string(size)), std::string::npos) << lines[1];
  // The entries after the stored one start beyond 4 GiB: their offsets
  // need Zip64 too, and so does the central directory's.
  const std::uint64_t deflatedAt = 30 + 10 + 5 + 30 + 10 + 20 + size;
  // The offset adds up the two entries in front: 30 + 10 + 5 for the header, name and data of
  // before.txt, then 30 + 10 for the header and name of stored.bin, 20 for its Zip64 field (4 of
  // header and two 8-byte sizes), and its data. That is 105 + 4294971392 = 4294971497.
  EXPECT_NE(lines[2].find("offset=" + std::to_string(deflatedAt)), std::string::npos) << lines[2];
  EXPECT_TRUE(log.has("info:Need ZIP64 extension because offset to central directory too large for 32-bit."))
      << log.joined();
}

}  // namespace

namespace {

// The previous archive at the target stays byte for byte when the new one
// fails; an entry refused for access under ignoreAccessDenied is skipped
// and the write succeeds.
TEST_F(ZipWrite, LeftOutEntriesFailTheWrite) {
  enum Fault { kMissing, kReadFails, kDeniedIgnored, kDeniedCounted };
  // The lines must appear in the log, but others may as well. Only kDeniedIgnored expects success,
  // and it relies on ignoreAccessDenied being on by default, since just kDeniedCounted changes it.
  struct Case {
    Fault fault;
    bool ok;
    std::vector<std::string> lines;
  } cases[] = {
      {kMissing, false, {"error:Source file not found.", "failedEntry=bad.txt", "numFailedEntries=1"}},
      {kReadFails, false, {"error:Failed to copy uncompressed file data to zip.", "failedEntry=bad.txt"}},
      {kDeniedIgnored, true, {"info:File skipped because access denied", "skippedEntry=bad.txt"}},
      {kDeniedCounted, false, {"error:Access to the source file denied.", "failedEntry=bad.txt"}},
  };
  for (const auto& c : cases) {
    ZipFolder dir("fault" + std::to_string(c.fault));
    ks::test::WriteFile(dir.hostOf("src/good.txt"), "good data");
    ks::test::WriteFile(dir.hostOf("src/bad.txt"), "bad data");
    // Has to come before any fault is set and before the new write, since its bytes are the
    // reference for "unchanged" at the end of the loop.
    const std::string before = writePrevious(dir);
    ASSERT_FALSE(before.empty());

    ZipHolder zip;
    ASSERT_TRUE(zip.addFile("good.txt", dir.win("src\\good.txt")));
    ASSERT_TRUE(zip.addFile("bad.txt", dir.win("src\\bad.txt")));
    ASSERT_TRUE(zip.addData("last.txt", "after the bad one", 0));
    // Entries 0 and 1 are the two files, good and bad. Storing them sends the bad one down the
    // path that copies data as it is, which is what the expected message of kReadFails names.
    for (int i = 0; i < 2; ++i) zip.system().getEntryAt(i)->setCompressionMethod(0);
    const std::u16string bad = win::Utf8ToUtf16(dir.win("src\\bad.txt"));
    switch (c.fault) {
      case kMissing:
        // Removed only now, after addFile accepted it, so that the missing source is met during
        // the write and not while the model is built.
        fs::remove(dir.hostOf("src/bad.txt"));
        break;
      case kReadFails:
        win::InjectFault(bad, ERROR_READ_FAULT, "read");
        break;
      case kDeniedIgnored:
        win::InjectFault(bad, ERROR_ACCESS_DENIED, "open");
        break;
      case kDeniedCounted:
        zip.system().ignoreAccessDenied = false;
        win::InjectFault(bad, ERROR_ACCESS_DENIED, "open");
        break;
    }
    RecordingLog log;
    bool ok = true;
    writeTo(zip, dir, "out.zip", log, ok);
    win::ClearFaults();
    EXPECT_EQ(ok, c.ok) << c.fault << log.joined();
    for (const auto& line : c.lines) EXPECT_TRUE(log.has(line)) << c.fault << " " << line << "\n" << log.joined();
    // Holds for failure and success alike: the folder ends with the archive and the sources, and
    // no partly written file beside them.
    EXPECT_EQ(folderNames(dir.host), (std::vector<std::string>{"out.zip", "src"})) << c.fault;
    if (!c.ok) {
      EXPECT_EQ(zip_test::readHostFile(dir.hostOf("out.zip")), before) << c.fault;
      continue;
    }
    const auto verdict = zip_test::askPeers(dir.hostOf("out.zip"));
    EXPECT_TRUE(verdict.allPass()) << verdict.describe();
    const auto lines = zip_test::pythonEntryLines(dir.hostOf("out.zip"));
    // Three entries were added and the refused one was skipped, leaving good.txt and last.txt.
    EXPECT_EQ(lines.size(), 2u);
  }
}

// Writes are gathered before they reach the file: a disk that fills up,
// early in a large entry or only at the last write, still fails the whole
// write and leaves the archive that was there.
TEST_F(ZipWrite, AFullDiskFailsTheWrite) {
  // A largeEntry of 0 means that only the twenty 300-byte entries are written, so that little data
  // has gathered before the end. The other case adds 716800 stored bytes, which cannot shrink.
  const struct {
    const char* what;
    std::size_t largeEntry;
  } cases[] = {{"small entries only", 0}, {"a large entry", 700 * 1024}};
  for (const auto& c : cases) {
    ZipFolder dir(std::string("full") + (c.largeEntry ? "large" : "small"));
    const std::string before = writePrevious(dir);
    ASSERT_FALSE(before.empty());
    ZipHolder zip;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(zip.addData("f" + std::to_string(i) + ".txt", std::string(300, 'a' + i)));
    if (c.largeEntry) {
      ASSERT_TRUE(zip.addData("large.bin", std::string(c.largeEntry, 'L'), 0));
    }
    // The fault is set on the folder's path and not on out.zip, and only after writePrevious,
    // whose own write would otherwise fail. It is cleared before the folder is read back.
    win::InjectFault(win::Utf8ToUtf16(dir.windows), ERROR_DISK_FULL, "write");
    RecordingLog log;
    bool ok = true;
    writeTo(zip, dir, "out.zip", log, ok);
    win::ClearFaults();
    EXPECT_FALSE(ok) << c.what;
    EXPECT_TRUE(log.has("error:Output failed.")) << c.what << "\n" << log.joined();
    EXPECT_EQ(folderNames(dir.host), std::vector<std::string>{"out.zip"}) << c.what;
    EXPECT_EQ(zip_test::readHostFile(dir.hostOf("out.zip")), before) << c.what;
  }
}

// A source that delivers fewer or more bytes than it announced is written
// with the sizes it delivered, in both records.
TEST_F(ZipWrite, SourcesThatChangedSizeGetTheirRealSizes) {
  // Small entries are staged in memory, large ones get their header
  // rewritten by seeking back: both ways are covered.
  struct Case {
    std::string name;
    std::size_t before, after;
    int method;
  } cases[] = {
      {"shrinks.txt", 100, 40, 0},          {"grows.txt", 10, 25, 0},
      {"deflated.txt", 100, 3000, 8},       {"big-shrinks.bin", 300000, 120000, 0},
      {"big-grows.bin", 300000, 400000, 8}, {"big-stored-grows.bin", 300000, 310000, 0},
  };
  ZipFolder dir("resized");
  ZipHolder zip;
  for (const auto& c : cases) {
    ks::test::WriteFile(dir.hostOf("src/" + c.name), std::string(c.before, 's'));
    ASSERT_TRUE(zip.addFile(c.name, dir.win("src\\" + c.name)));
    // The entry just added is the last one, so its index is the count less one.
    zip.system().getEntryAt(zip.system().numEntries() - 1)->setCompressionMethod(c.method);
  }
  // A second pass, run when every entry is already in the model, gives the sources their new
  // sizes. Done inside the loop above before addFile, it would leave nothing changed to detect.
  for (const auto& c : cases) ks::test::WriteFile(dir.hostOf("src/" + c.name), std::string(c.after, 's'));
  RecordingLog log;
  bool ok = false;
  const fs::path archive = writeTo(zip, dir, "r.zip", log, ok);
  ASSERT_TRUE(ok) << log.joined();
  const std::string bytes = zip_test::readHostFile(archive);
  // These offsets hold for the first local header, which starts at byte 0 and belongs to
  // shrinks.txt. It went from 100 bytes to 40 and is stored, so both size fields must read 40. The
  // later entries are checked through Python's listing.
  EXPECT_EQ(u32At(bytes, 18), 40u);  // local compressed size
  EXPECT_EQ(u32At(bytes, 22), 40u);  // local uncompressed size
  const auto lines = zip_test::pythonEntryLines(archive);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cases[i];
    const std::string size = "size=" + std::to_string(c.after) + " compressed=";
    EXPECT_NE(lines[i].find(size), std::string::npos) << c.name << lines[i];
    if (c.method == 0) {
      EXPECT_NE(lines[i].find(size + std::to_string(c.after) + " "), std::string::npos) << lines[i];
    }
  }
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
}

// Records the writer's callbacks and vetoes by name: a path containing "skip" is left out. The
// skip flag is written on both outcomes, so the answer does not hang on the value it came with.
// The flag of fileZipped is left untouched.
class ExcludingSink : public ProgressEventSink {
 public:
  void toBeZipped(const char* path, std::int64_t, bool* skip) override {
    asked.push_back(path);
    *skip = std::string(path).find("skip") != std::string::npos;
  }
  void fileZipped(const char* path, std::int64_t size, std::int64_t compressed, bool*) override {
    // Builds "path size compressed", such as "keep1.txt 3 3". The inner parentheses make a
    // std::string first; without them the expression would add two char pointers, which does not
    // compile.
    zipped.push_back(path + (" " + std::to_string(size)) + " " + std::to_string(compressed));
  }
  void writeZipBegin() override { ++begins; }
  void writeZipEnd() override { ++ends; }
  std::vector<std::string> asked, zipped;
  int begins = 0, ends = 0;
};

// The sink is asked about the three data entries but not about the directory, and told of the two
// that were written. The directory is in the archive all the same, which makes three entries in
// the listing.
TEST_F(ZipWrite, ExcludedEntriesLeaveNoTrace) {
  ZipFolder dir("exclude");
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("keep1.txt", "one", 0));
  ASSERT_TRUE(zip.addData("skip.txt", "never", 0));
  ASSERT_TRUE(zip.addNewDir("folder"));
  ASSERT_TRUE(zip.addData("keep2.txt", std::string(1000, 't')));
  ExcludingSink sink;
  zip.impl().fileName.setUtf8(dir.win("x.zip").c_str());
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToFile(&sink, log)) << log.joined();
  EXPECT_EQ(sink.asked, (std::vector<std::string>{"keep1.txt", "skip.txt", "keep2.txt"}));
  ASSERT_EQ(sink.zipped.size(), 2u);
  EXPECT_EQ(sink.zipped[0], "keep1.txt 3 3");
  EXPECT_TRUE(sink.zipped[1].starts_with("keep2.txt 1000 ")) << sink.zipped[1];
  // "keep2.txt 1000 " is 9 + 1 + 4 + 1 = 15 characters, so the compressed size starts at index 15.
  // A thousand equal letters must deflate to fewer than 100 bytes, which also shows that addData
  // compresses when no method is given.
  EXPECT_LT(std::stoi(sink.zipped[1].substr(15)), 100) << sink.zipped[1];
  EXPECT_EQ(sink.begins, 1);
  EXPECT_EQ(sink.ends, 1);
  const std::string bytes = zip_test::readHostFile(dir.hostOf("x.zip"));
  EXPECT_EQ(bytes.find("never"), std::string::npos);
  const auto lines = zip_test::pythonEntryLines(dir.hostOf("x.zip"));
  ASSERT_EQ(lines.size(), 3u);
  // The second entry's local header follows the first one's data directly.
  EXPECT_NE(lines[1].find("offset=" + std::to_string(30 + 9 + 3)), std::string::npos) << lines[1];
  // The veto stays on the entry in the model after the write has ended.
  EXPECT_TRUE(zip.system().getEntryAt(1)->isSkipped());
}

// With no entries the archive is the end record alone: 4 bytes of signature and 18 zero bytes,
// since the counts, directory size, offset and comment length are all 0.
TEST_F(ZipWrite, EmptyArchiveAndMemoryTarget) {
  ZipHolder zip;
  ByteBuffer out;
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, log)) << log.joined();
  ASSERT_EQ(out.getSize(), kZipEndSize);
  const std::string bytes(reinterpret_cast<const char*>(out.getData()), out.getSize());
  EXPECT_EQ(u32At(bytes, 0), kZipEndSig);
  EXPECT_EQ(bytes.substr(4), std::string(18, '\0'));

  // A comment follows the end record.
  ASSERT_TRUE(zip.addData("m.txt", "in memory", 0));
  zip.impl().comment.setString("archive note");
  // Emptied so that the buffer holds only the second archive; the checks below count from its end
  // and the peers read it as a file.
  out.clear();
  ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, log)) << log.joined();
  ZipFolder dir("memory");
  ks::test::WriteFile(dir.hostOf("m.zip"), std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()));
  const std::string saved = zip_test::readHostFile(dir.hostOf("m.zip"));
  EXPECT_EQ(saved.substr(saved.size() - 12), "archive note");
  // The comment length is the last field of the end record, two bytes directly in front of the
  // 12-byte comment.
  EXPECT_EQ(u16At(saved, saved.size() - 12 - 2), 12);
  const auto verdict = zip_test::askPeers(dir.hostOf("m.zip"));
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
}

// Entries the writer cannot produce fail with a line that says why, and
// the write does not report success.
TEST_F(ZipWrite, EntriesThatCannotBeWritten) {
  // addData accepts both entries, so the refusal comes from the write. The name of 70000 bytes
  // exceeds 65535, the most a 16-bit length field can state. A good entry follows the bad one to
  // show that it does not turn the result into success.
  struct Case {
    std::string name;
    int method;
    std::string line;
  } cases[] = {
      {"a.xz", 95, "error:Invalid compression method."},
      {std::string(70000, 'n'), 0, "error:Entry name or comment too long for a zip header."},
  };
  for (const auto& c : cases) {
    ZipHolder zip;
    ASSERT_TRUE(zip.addData(c.name, "payload", c.method));
    ASSERT_TRUE(zip.addData("fine.txt", "fine", 0));
    ByteBuffer out;
    RecordingLog log;
    EXPECT_FALSE(zip.impl().writeZipToSink(out, nullptr, log)) << c.method;
    EXPECT_TRUE(log.has(c.line)) << c.method << log.joined().substr(0, 3000);
  }
  // Encryption without any password fails before anything is written.
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("secret.txt", "payload", 0));
  zip.system().encryption = 4;
  ByteBuffer out;
  RecordingLog log;
  EXPECT_FALSE(zip.impl().writeZipToSink(out, nullptr, log));
  EXPECT_TRUE(log.has("error:Cannot create encrypted zip without a password.")) << log.joined();
  // An empty buffer shows that the password check comes before the first byte of output.
  EXPECT_EQ(out.getSize(), 0u);
}

TEST_F(ZipWrite, FlattenedPathsLeaveDirectoriesOut) {
  ZipHolder zip;
  ASSERT_TRUE(zip.addNewDir("folder"));
  ASSERT_TRUE(zip.addData("a.txt", "a", 0));
  zip.system().flattenPaths = true;
  ByteBuffer out;
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, log)) << log.joined();
  EXPECT_TRUE(log.has("numCentralDirRecords=1")) << log.joined();
  // The size leaves no room for a directory entry: 30 + 5 + 1 for the local header, name and data
  // of a.txt, 46 + 5 for its central record, and the end record.
  EXPECT_EQ(out.getSize(), 30u + 5 + 1 + 46 + 5 + kZipEndSize);
}

TEST_F(ZipWrite, ArchiveBitResetBeforeTheFileIsRead) {
  ZipFolder dir("archivebit");
  ks::test::WriteFile(dir.hostOf("f.txt"), "data");
  const std::string path = dir.win("f.txt");
  // 0x20 is the Windows archive attribute. It must be set at the start, or the final check would
  // pass without any reset having happened.
  ASSERT_NE(FileSys::getAttributesUtf8(path.c_str()) & 0x20, 0);
  ZipHolder zip;
  ASSERT_TRUE(zip.addFile("f.txt", path));
  zip.system().getEntryAt(0)->setCompressionMethod(0);
  zip.system().resetArchiveBit = true;
  ByteBuffer out;
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToSink(out, nullptr, log)) << log.joined();
  EXPECT_EQ(FileSys::getAttributesUtf8(path.c_str()) & 0x20, 0);
}

}  // namespace

namespace {

TEST_F(ZipWrite, MethodByNameSizeAndRequest) {
  const std::string text(5000, 'a');
  // asked goes to addData and method is what the headers must say. The name and the content can
  // overrule the request: photo.JPG is stored in spite of its upper-case extension, and an empty
  // entry is stored because there is nothing to deflate.
  struct Case {
    std::string name;
    std::string bytes;
    int asked;
    int method;  // in the headers
  } cases[] = {
      {"text.txt", text, 8, 8},
      {"photo.JPG", text, 8, 0},      // a no-compress extension
      {"photo.jpg.txt", text, 8, 8},  // only the last extension counts
      {"noextension", text, 8, 8},
      {"empty.txt", "", 8, 0},
      {"asked64.bin", text, 9, 8},  // Deflate64 asked for: plain deflate, said so
      {"stored.bin", text, 0, 0},
  };
  ZipFolder dir("methods");
  ZipHolder zip;
  for (const auto& c : cases) ASSERT_TRUE(zip.addData(c.name, c.bytes, c.asked));
  RecordingLog log;
  bool ok = false;
  const fs::path archive = writeTo(zip, dir, "m.zip", log, ok);
  ASSERT_TRUE(ok) << log.joined();
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
  const auto lines = zip_test::pythonEntryLines(archive);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& c = cases[i];
    // The spaces on both sides make the number match whole, so an 8 is not found inside a longer
    // method number.
    EXPECT_NE(lines[i].find(" method=" + std::to_string(c.method) + " "), std::string::npos) << c.name << lines[i];
    const std::string size = "size=" + std::to_string(c.bytes.size()) + " compressed=";
    const auto at = lines[i].find(size);
    ASSERT_NE(at, std::string::npos) << lines[i];
    // The text is cut right behind "compressed=", and stol stops at the first character that is
    // not a digit, so the rest of the line does no harm.
    const long compressed = std::stol(lines[i].substr(at + size.size()));
    if (c.method == 8)
      EXPECT_LT(compressed, 100) << c.name;
    else
      EXPECT_EQ(compressed, static_cast<long>(c.bytes.size())) << c.name;
  }
}

// The own encryption kinds are enciphered as WinZip AES with the key length
// set, deflated whatever was asked (an empty entry stays stored), and the
// password never reaches the log.
TEST_F(ZipWrite, OwnEncryptionKindsAreWrittenAsAes) {
  ZipFolder dir("ownmark");
  for (int kind : {1, 2, 3}) {
    ZipHolder zip;
    ASSERT_TRUE(zip.addData("a.txt", std::string(3000, 'x'), 0));
    ASSERT_TRUE(zip.addData("empty.bin", "", 0));
    ASSERT_TRUE(zip.addData("photo.jpg", std::string(3000, 'y'), 0));
    // Only the decrypt password is set here, which forces the fallback that the first log line
    // below reports.
    ZipSystem& s = zip.system();
    s.encryption = kind;
    s.cipherKeyLength = 256;
    const std::string password = "Pw-Secret-42";
    s.decryptPassword.setUtf8(password.c_str());
    RecordingLog log;
    // Verbose before the write, so that the search for the password also covers the detailed
    // lines.
    log.setVerbose(true);
    bool ok = false;
    const fs::path archive = writeTo(zip, dir, "own" + std::to_string(kind) + ".zip", log, ok);
    ASSERT_TRUE(ok) << log.joined();
    EXPECT_TRUE(log.has("info:No encrypt password, using decrypt password for encryption.")) << log.joined();
    EXPECT_TRUE(log.has("info:This kind of encryption is written as WinZip AES.")) << log.joined();
    EXPECT_TRUE(log.has("cipherKeyLength=256")) << log.joined();
    EXPECT_EQ(log.joined().find(password), std::string::npos);
    const std::string bytes = zip_test::readHostFile(archive);
    std::size_t at = 0;
    // The methods expected inside the AES field. All three entries asked for 0, yet the two with
    // data are deflated, even photo.jpg with its no-compress extension; only the empty one stays
    // at 0.
    const int actual[3] = {8, 0, 8};
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(u32At(bytes, at), kZipLocalHeaderSig);
      EXPECT_EQ(u16At(bytes, at + 6) & kZipFlagEncrypted, kZipFlagEncrypted) << i;
      // An AES entry carries a marker in the header's method field and keeps its real method in
      // the extra field.
      EXPECT_EQ(u16At(bytes, at + 8), kZipMethodWinZipAes) << i;
      const std::uint16_t nameLength = u16At(bytes, at + 26), extraLength = u16At(bytes, at + 28);
      ASSERT_EQ(extraLength, kZipAesExtraSize) << i;
      const std::size_t field = at + 30 + nameLength;
      EXPECT_EQ(u16At(bytes, field), kZipExtraWinZipAes);
      // The field holds id, size, vendor version and vendor id, two bytes apiece, then the
      // strength at 8 and the real method at 9. Strength 3 stands for a 256-bit key. For a.txt the
      // field starts at 35, so these are read at 43 and 44.
      EXPECT_EQ(static_cast<std::uint8_t>(bytes[field + 8]), 3) << i;
      EXPECT_EQ(u16At(bytes, field + 9), actual[i]) << i;
      // Steps to the next local header past the name, the extra field and the enciphered data,
      // whose length is at 18 of the current header. The old value of at is still needed on the
      // right-hand side.
      at = field + extraLength + u32At(bytes, at + 18);
    }
    if (!ks::test::haveProgram("7zz")) continue;
    EXPECT_EQ(ks::test::runProgram({"7zz", "t", "-p" + password, archive.string()}, ks::test::TestRoot() / "own.txt"),
              0)
        << zip_test::readHostFile(ks::test::TestRoot() / "own.txt");
    // The wrong password has to fail, or the successful test above would not prove that the data
    // is enciphered with this one.
    EXPECT_NE(ks::test::runProgram({"7zz", "t", "-pwrong", archive.string()}, ks::test::TestRoot() / "own.txt"), 0);
    // Written, the decrypt password is the one used.
    EXPECT_STREQ(s.decryptPassword.getUtf8(), password.c_str());
  }
}

}  // namespace
