/*
 * Tests entries that are backed by the central directory of an opened archive: how a record is
 * loaded and its name decoded, how queries are answered from it, and what is written when the
 * archive is saved again. The first tests load records built in memory; most of the others write a
 * source archive, map it, perhaps change entries, save, and inspect the result as bytes or through
 * other ZIP tools. Mapped entries depend on archive data held by the ZipSystem under an instance
 * number, so replacing or releasing that data cuts them off from their records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_central_dir_info.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

namespace fs = std::filesystem;
using io_test::RecordingLog;
using zip_test::ZipFolder;
using zip_test::ZipHolder;

using zip_test::le16;
using zip_test::le32;
using zip_test::le64;

using zip_test::nameOf;
// One central record with the given flags, name bytes and extra area.
std::string centralRecord(std::uint16_t flags, const std::string& rawName, const ByteBuffer& extra,
                          const std::string& comment = "") {
  // The three length fields have to agree with the parts appended below, since a reader finds the
  // name, extra area and comment only by adding these lengths to the 46 bytes of the fixed header.
  ZipCentralDirHeader h;
  h.flags = flags;
  h.nameLength = static_cast<std::uint16_t>(rawName.size());
  h.extraLength = static_cast<std::uint16_t>(extra.getSize());
  h.commentLength = static_cast<std::uint16_t>(comment.size());
  ByteBuffer b;
  h.writeTo(b);
  b.append(rawName.data(), static_cast<std::uint32_t>(rawName.size()));
  b.appendBuffer(extra);
  b.append(comment.data(), static_cast<std::uint32_t>(comment.size()));
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

TEST(ZipCentralDirInfoLoad, NamesDecodedByFlagFieldAndCodePage) {
  ByteBuffer none;
  ByteBuffer unicodePath;
  CharBuilder stored("\x8e.txt"), utf8("\xc3\x84-unicode.txt");
  ASSERT_TRUE(zipAppendUnicodePathExtra(unicodePath, stored, utf8));
  // The code page matters only when neither bit 11, a Unicode Path field nor the UTF-8 guess
  // settles the name. Byte 8E is Ä in page 437 and byte C4 is Ä in page 1252, so both give C3 84.
  // The bytes C9 89 form one valid UTF-8 character and are kept, although page 437 would read them
  // as two.
  struct Case {
    std::uint16_t flags;
    std::string raw;
    const ByteBuffer* extra;
    std::uint32_t codePage;
    std::string decoded;
  } cases[] = {
      {0x0800, "\xc3\xa9t\xc3\xa9", &none, 437, "\xc3\xa9t\xc3\xa9"},            // bit 11: as stored
      {0, "\x8e.txt", &unicodePath, 437, "\xc3\x84-unicode.txt"},                // Unicode Path wins
      {0x0800, "\xc3\x84.txt", &unicodePath, 437, "\xc3\x84-unicode.txt"},      // with bit 11 too
      {0, "dir\\\x8e.txt", &none, 437, "dir/\xc3\x84.txt"},                       // page 437, '\' to '/'
      {0, "\xc4.txt", &none, 1252, "\xc3\x84.txt"},                              // the archive's page
      {0, "\xc9\x89.txt", &none, 437, "\xc9\x89.txt"},                           // guessed UTF-8
      {0, "", &none, 437, ""},
  };
  for (const auto& c : cases) {
    // Six bytes in front put the record at offset 6, so a loader that ignored the given position
    // would fail.
    const std::string record = "prefix" + centralRecord(c.flags, c.raw, *c.extra, "note");
    MemoryData data;
  data.setOwned(false);
    data.setOwned(false);
    data.setData(record.data(), static_cast<std::uint32_t>(record.size()));
    ZipCentralDirInfo info;
    RecordingLog log;
    ASSERT_TRUE(loadCentralDirInfo(info, data, 6, c.codePage, log)) << log.joined();
    EXPECT_EQ(info.decodedName().getString(), c.decoded) << c.raw;
    // The raw name keeps the stored bytes, including a backslash that the decoded name shows as a
    // slash.
    EXPECT_EQ(std::string(info.rawName.getString()), c.raw);
    EXPECT_TRUE(info.hasComment);
    EXPECT_STREQ(info.comment.getString(), "note");
    EXPECT_EQ(info.centralRecordPos, 6u);
  }
}

TEST(ZipCentralDirInfoLoad, ShortDataFailsAndIsReadAgainLater) {
  ByteBuffer none;
  const std::string record = centralRecord(0, "name.txt", none, "a comment");
  MemoryData data;
  // The string keeps ownership of the bytes, so it has to outlive the data object that points at
  // them.
  data.setOwned(false);
  // The full record is 46 + 8 + 9 = 63 bytes. With 60 the header and name are complete, but only 6
  // of the 9 comment bytes are there.
  data.setData(record.data(), static_cast<std::uint32_t>(record.size() - 3));  // the comment cut short
  ZipCentralDirInfo info;
  RecordingLog log;
  EXPECT_FALSE(loadCentralDirInfo(info, data, 0, 437, log));
  EXPECT_TRUE(log.has("error:Failed to get central dir comment")) << log.joined();
  // The flag must stay false after a partial read, so that the next call loads the whole record
  // again into the same object.
  EXPECT_FALSE(info.centralLoaded);
  data.setData(record.data(), static_cast<std::uint32_t>(record.size()));
  EXPECT_TRUE(loadCentralDirInfo(info, data, 0, 437, log));
  EXPECT_STREQ(info.comment.getString(), "a comment");
  EXPECT_STREQ(info.rawName.getString(), "name.txt");

  MemoryData tiny;
  tiny.setOwned(false);
  // 20 bytes are fewer than the 46 of the fixed header, so the load fails before any name is read.
  tiny.setData(record.data(), 20);
  ZipCentralDirInfo other;
  EXPECT_FALSE(loadCentralDirInfo(other, tiny, 0, 437, log));
  EXPECT_TRUE(log.has("error:Failed to read central dir header.")) << log.joined();
}

// An archive of stored data entries written by the model, to be mapped.
void writeSource(const ZipFolder& dir, const std::string& file) {
  // Tests rely on this order: first.txt is 0, the Unicode name 1, the folder 2 and folder/last.bin
  // 3. An ASSERT that fails in here returns from this helper only, and the calling test runs on.
  ZipHolder zip;
  ASSERT_TRUE(zip.addData("first.txt", "first entry", 0));
  ASSERT_TRUE(zip.addData("\xc3\x84pfel.txt", "apple", 0));  // a Unicode Path field under page 437
  ASSERT_TRUE(zip.addNewDir("folder"));
  ASSERT_TRUE(zip.addData("folder/last.bin", std::string(3000, 'z'), 0));
  CharBuilder note("kept");
  zip.system().getEntryAt(3)->setComment(note);
  zip.impl().fileName.setUtf8(dir.win(file).c_str());
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToFile(nullptr, log)) << log.joined();
}

TEST(ZipMapped, QueriesAnswerFromTheCentralRecord) {
  ZipFolder dir("mapped_queries");
  writeSource(dir, "src.zip");
  ZipHolder zip;
  ASSERT_EQ(zip.mapArchive(dir.win("src.zip")), 4);
  ZipSystem& s = zip.system();
  EXPECT_EQ(nameOf(*s.getEntryAt(0)), "first.txt");
  EXPECT_EQ(nameOf(*s.getEntryAt(1)), "\xc3\x84pfel.txt");
  EXPECT_EQ(nameOf(*s.getEntryAt(2)), "folder/");
  EXPECT_TRUE(s.getEntryAt(2)->isDirectory());
  EXPECT_FALSE(s.getEntryAt(3)->isDirectory());
  ZipEntry& last = *s.getEntryAt(3);
  EXPECT_EQ(last.getUncompressedSize64(), 3000u);
  EXPECT_EQ(last.getCompressedSize64(), 3000u);
  EXPECT_EQ(last.getCompressionMethod(), 0);
  EXPECT_EQ(last.getCompressionLevel(), 0);
  // The CRC is computed afresh from the known content, so the stored value is checked against
  // something other than itself.
  Crc32 crc;
  const std::string z(3000, 'z');
  crc.update(z.data(), 3000);
  EXPECT_EQ(last.getCrc32(), crc.getValue());
  CharBuilder text;
  last.getComment(text);
  EXPECT_STREQ(text.getString(), "kept");
  CharBuilder hex;
  // The hex shows the stored bytes, not the decoded name: Ä is the single byte 8E of page 437, not
  // C3 84.
  s.getEntryAt(1)->getFileNameHex(hex);
  EXPECT_STREQ(hex.getString(), "8E7066656C2E747874");
  RecordingLog log;
  EXPECT_FALSE(last.isPasswordProtected(log));
  EXPECT_FALSE(last.isAesEncrypted(log));

  // Once its archive data is gone an entry answers nothing.
  NullLog quiet;
  // The data held from now on belongs to another instance number, so an entry made with the old
  // number finds no record to read.
  s.replaceCurrentArchiveData(zip.impl().instanceNumber() + 1000);
  auto* fresh = ZipEntryMapped::createFromCentralDir(&s, zip.impl().instanceNumber(), quiet);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->getUncompressedSize64(), 0u);
  EXPECT_EQ(nameOf(*fresh), "");
  // This entry was never added to the system, so the test has to delete it itself.
  deleteZipEntry(fresh);
}

// Mapped entries left alone are copied byte for byte.
TEST(ZipMapped, UnchangedEntriesAreCopiedExactly) {
  ZipFolder dir("mapped_copy");
  writeSource(dir, "src.zip");
  ZipHolder zip;
  ASSERT_EQ(zip.mapArchive(dir.win("src.zip")), 4);
  // A target other than the opened archive matters here: saving onto the opened one would release
  // its entries, as the next test shows.
  zip.impl().fileName.setUtf8(dir.win("copy.zip").c_str());
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToFile(nullptr, log)) << log.joined();
  EXPECT_EQ(zip_test::readHostFile(dir.hostOf("copy.zip")), zip_test::readHostFile(dir.hostOf("src.zip")));
  // Written elsewhere, the opened archive stays open.
  EXPECT_EQ(zip.system().numEntries(), 4);
}

// Renamed, retimed and commented entries get rebuilt records; writing back
// to the opened archive under another spelling of its path replaces it and
// releases it.
TEST(ZipMapped, ChangedEntriesRewriteTheOpenedArchive) {
  ZipFolder dir("mapped_change");
  writeSource(dir, "src.zip");
  ZipHolder zip;
  ASSERT_EQ(zip.mapArchive(dir.win("src.zip")), 4);
  ZipSystem& s = zip.system();
  ASSERT_TRUE(s.getEntryAt(0)->setNameUtf8("renamed/\xc3\xa9t\xc3\xa9.txt"));
  CalendarTime t;
  t.year = 1999;
  t.month = 12;
  t.day = 31;
  t.hour = 23;
  t.minute = 58;
  // DOS times count in steps of two seconds, so an even value is needed for an exact comparison
  // afterwards.
  t.second = 30;
  t.isLocal = true;
  s.getEntryAt(1)->setFileTime(t);
  CharBuilder note("a new comment");
  s.getEntryAt(3)->setComment(note);

  std::string other = dir.win("SRC.ZIP");  // names are matched without regard to case
  zip.impl().fileName.setUtf8(other.c_str());
  RecordingLog log;
  ASSERT_TRUE(zip.impl().writeZipToFile(nullptr, log)) << log.joined();
  // The entries went with the archive, so pointers taken from getEntryAt before the write must not
  // be used after it.
  EXPECT_EQ(s.numEntries(), 0);  // the opened archive was released
  EXPECT_TRUE(zip.impl().openedPath.isEmpty());

  const fs::path archive = dir.hostOf("src.zip");
  const auto verdict = zip_test::askPeers(archive);
  EXPECT_TRUE(verdict.allPass()) << verdict.describe();
  const auto lines = zip_test::pythonEntryLines(archive);
  ASSERT_EQ(lines.size(), 4u);
  // The hex is the UTF-8 form of the new name, and 2048 is bit 11, which marks the name as UTF-8.
  EXPECT_NE(lines[0].find("name=72656e616d65642fc3a974c3a92e747874 flag=2048"), std::string::npos) << lines[0];
  const auto infos = zip_test::zipinfoEntries(archive);
  ASSERT_EQ(infos.size(), 4u);
  EXPECT_EQ(infos[1].fields.at("file last modified on (DOS date/time)"), "1999 Dec 31 23:58:30");
  EXPECT_EQ(infos[3].fields.at("length of file comment"), "13 characters");
  // The Unicode Path field of the untouched name is kept.
  EXPECT_EQ(infos[1].subfields.size(), 1u);
}

// Archives streamed by Info-ZIP carry a data descriptor and a local Zip64
// field without sizes; a rewrite puts the central record's sizes and CRC
// into the local header and clears bit 3.
TEST(ZipMapped, StreamedEntriesGetRealLocalHeaders) {
  if (!ks::test::haveProgram("zip") || !ks::test::haveProgram("sh")) GTEST_SKIP() << "zip is needed";
  ZipFolder dir("mapped_streamed");
  const fs::path streamed = dir.hostOf("streamed.zip");
  // Piping through cat gives zip an output it cannot seek in, so it cannot go back to fill in the
  // local header and has to put sizes and CRC after the data.
  ASSERT_EQ(ks::test::runProgram({"sh", "-c", "printf 'streamed data, streamed data' | zip -q | cat > '" +
                                                  streamed.string() + "'"},
                                  ks::test::TestRoot() / "zip-out.txt"),
            0);
  const std::string before = zip_test::readHostFile(streamed);
  // The flags are at offset 6 of the local header. Without bit 3 set in the source, the checks
  // below would prove nothing about clearing it.
  ASSERT_EQ(le16(before, 6) & 0x0008, 0x0008);

  // Both runs are needed: an entry that was not changed must have its local header repaired just
  // like a renamed one.
  for (bool rename : {false, true}) {
    ZipHolder zip;
    ASSERT_EQ(zip.mapArchive(dir.win("streamed.zip")), 1);
    if (rename) {
      ASSERT_TRUE(zip.system().getEntryAt(0)->setNameUtf8("named.txt"));
    }
    const std::string target = rename ? "renamed.zip" : "copied.zip";
    zip.impl().fileName.setUtf8(dir.win(target).c_str());
    RecordingLog log;
    ASSERT_TRUE(zip.impl().writeZipToFile(nullptr, log)) << log.joined();
    const std::string bytes = zip_test::readHostFile(dir.hostOf(target));
    EXPECT_EQ(le16(bytes, 6) & 0x0008, 0) << rename;
    const auto verdict = zip_test::askPeers(dir.hostOf(target));
    EXPECT_TRUE(verdict.allPass()) << verdict.describe();
    const auto infos = zip_test::zipinfoEntries(dir.hostOf(target));
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].fields.at("extended local header"), "no");
    EXPECT_EQ(infos[0].fields.at("uncompressed size"), "28 bytes");
    // The local Zip64 field now holds the sizes.
    const std::size_t extra = 30 + le16(bytes, 26);
    // Field id 1 is Zip64. After 2 bytes of id and 2 of length come the uncompressed size at +4
    // and the compressed size at +12, 8 bytes each. The second is only checked to be nonzero, as
    // it depends on the compressor.
    ASSERT_EQ(le16(bytes, extra), 1);
    EXPECT_EQ(le64(bytes, extra + 4), 28u) << rename;
    EXPECT_NE(le64(bytes, extra + 12), 0u) << rename;
  }
}

}  // namespace

namespace {

// The central record of a mapped entry whose local header moves across the
// 4 GiB line: the Zip64 field appears or goes, the other extra fields stay.
TEST(ZipMapped, CentralRecordFollowsTheNewOffset) {
  // An offset too large for 32 bits is written as FFFFFFFF, with the real value in an 8-byte Zip64
  // field. The sizes are 5 throughout, so the offset alone decides whether that field exists. The
  // rows cover it going, appearing, staying with a new value, and never being there.
  struct Case {
    std::uint64_t storedOffset, newOffset;
    std::uint32_t offset32;   // written
    std::uint16_t zip64Data;  // data bytes of the written Zip64 field, 0 for none
  } cases[] = {
      {0x100000010ull, 1234, 1234, 0},
      {50, 0x100000000ull, 0xFFFFFFFFu, 8},
      {0x100000010ull, 0x200000000ull, 0xFFFFFFFFu, 8},
      {60, 70, 70, 0},
  };
  for (const auto& c : cases) {
    ZipCentralDirHeader h;
    h.versionMadeBy = h.versionNeeded = 45;
    h.compressedSize = h.uncompressedSize = 5;
    h.localHeaderOffset = c.storedOffset;
    ByteBuffer extra;
    // Adds the Zip64 field first, and only for a large stored offset; the 5-byte field after it
    // then shows whether its neighbour was removed or replaced properly.
    h.appendZip64Extra(extra);
    extra.appendUInt16LE(0x5455);  // a field that must be kept
    extra.appendUInt16LE(1);
    extra.appendByte(7);
    h.nameLength = 3;
    h.extraLength = static_cast<std::uint16_t>(extra.getSize());
    ByteBuffer record;
    h.writeTo(record);
    record.append("a.b", 3);
    record.appendBuffer(extra);

    ZipHolder zip;
    MemoryData* data = zip.system().replaceCurrentArchiveData(zip.impl().instanceNumber());
    ASSERT_NE(data, nullptr);
    data->setOwned(false);
    // The data points into record, which is declared before zip and so is destroyed after it.
    data->setData(record.getData(), record.getSize());
    NullLog quiet;
    ZipEntryMapped* e = ZipEntryMapped::createFromCentralDir(&zip.system(), zip.impl().instanceNumber(), quiet);
    ASSERT_TRUE(zip.system().addEntry(e));
    // centralDirInfo is used directly below, so the record has to be loaded first.
    ASSERT_TRUE(e->loadCentralDir(quiet));
    EXPECT_EQ(e->centralDirInfo->lfhOffset, c.storedOffset);
    // Sets by hand the offset that writeCentralDirEntry is to record, so no 4 GiB archive has to
    // be written.
    e->centralDirInfo->newLfhOffset = c.newOffset;
    ByteBuffer out;
    OutputBuffer sink(&out);
    RecordingLog log;
    ASSERT_TRUE(e->writeCentralDirEntry(sink, nullptr, log, false)) << log.joined();
    const std::string b(reinterpret_cast<const char*>(out.getData()), out.getSize());
    // In a central record the extra length is at offset 30 and the local header offset at 42.
    const std::uint16_t extraLength = le16(b, 30);
    EXPECT_EQ(le32(b, 42), c.offset32) << c.newOffset;
    // The kept field takes 5 bytes and a Zip64 field 4 + 8, so the total is 17 or 5.
    EXPECT_EQ(extraLength, (c.zip64Data ? 4 + c.zip64Data : 0) + 5) << c.newOffset;
    ASSERT_EQ(b.size(), 46u + 3 + extraLength);
    // A Zip64 field takes the stored one's place, or goes after the stored
    // fields.
    const bool inPlace = zipNeeds64(c.storedOffset);
    // With a Zip64 field in front, the kept field moves from 49 to 49 + 12 = 61.
    EXPECT_EQ(le16(b, 46 + 3 + (inPlace && c.zip64Data ? 12 : 0)), 0x5455) << c.newOffset;
    if (c.zip64Data) {
      // In place means offset 49; otherwise the field follows the 5 kept bytes, at 54.
      const std::size_t at = 46 + 3 + (inPlace ? 0 : 5);
      EXPECT_EQ(le16(b, at), 1);
      EXPECT_EQ(le16(b, at + 2), c.zip64Data);
      EXPECT_EQ(le64(b, at + 4), c.newOffset);
    }
    EXPECT_EQ(b.substr(46, 3), "a.b");
  }
}

}  // namespace
