#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/zip/zip_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_central_dir_info.h"
#include "toolkit/zip/zip_records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const ByteBuffer& b) { return Bytes(b.getData(), b.getData() + b.getSize()); }

using zip_test::le16;
using zip_test::le32;
using zip_test::le64;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v));
  put16(b, static_cast<std::uint16_t>(v >> 16));
}
void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v));
  put32(b, static_cast<std::uint32_t>(v >> 32));
}

TEST(ZipLocalHeader, SizeFieldsAndZip64Field) {
  struct Case {
    std::uint64_t compressed, uncompressed;
    bool zip64Field;
    std::uint32_t compressed32, uncompressed32;
    bool needsZip64;
  } cases[] = {
      {10, 20, false, 10, 20, false},
      {0xFFFFFFFFull, 0xFFFFFFFFull, false, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
      {0, 0x100000000ull, false, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
      {0x100000001ull, 5, false, 0xFFFFFFFFu, 0xFFFFFFFFu, true},
      // A reserved field points both sizes into it.
      {7, 9, true, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    ZipLocalFileHeader h;
    h.versionNeeded = 45;
    h.flags = 0x0800;
    h.method = 8;
    h.time = 0x1234;
    h.date = 0x5678;
    h.crc32 = 0xDEADBEEF;
    h.nameLength = 3;
    h.extraLength = 20;
    h.compressedSize = c.compressed;
    h.uncompressedSize = c.uncompressed;
    EXPECT_EQ(h.needsZip64(), c.needsZip64) << c.uncompressed;
    ByteBuffer out;
    h.writeTo(out, c.zip64Field);
    const Bytes b = bytesOf(out);
    ASSERT_EQ(b.size(), 30u);
    EXPECT_EQ(le32(b, 0), kZipLocalHeaderSig);
    EXPECT_EQ(le16(b, 4), 45);
    EXPECT_EQ(le16(b, 6), 0x0800);
    EXPECT_EQ(le16(b, 8), 8);
    EXPECT_EQ(le16(b, 10), 0x1234);
    EXPECT_EQ(le16(b, 12), 0x5678);
    EXPECT_EQ(le32(b, 14), 0xDEADBEEFu);
    EXPECT_EQ(le32(b, 18), c.compressed32) << c.compressed;
    EXPECT_EQ(le32(b, 22), c.uncompressed32) << c.uncompressed;
    EXPECT_EQ(le16(b, 26), 3);
    EXPECT_EQ(le16(b, 28), 20);

    ZipLocalFileHeader back;
    back.parse(b.data());
    EXPECT_EQ(back.compressedSize32, c.compressed32);
    EXPECT_EQ(back.compressedSize, c.compressed32 == 0xFFFFFFFFu ? 0 : c.compressed);
    EXPECT_EQ(back.crc32, 0xDEADBEEFu);
    EXPECT_EQ(back.extraLength, 20);
  }
}

TEST(ZipLocalHeader, Zip64FieldHoldsBothSizes) {
  ZipLocalFileHeader h;
  h.uncompressedSize = 0x100000000ull;
  ByteBuffer field;
  h.appendZip64Extra(field);
  const Bytes b = bytesOf(field);
  ASSERT_EQ(b.size(), kZipLocalZip64ExtraSize);
  EXPECT_EQ(le16(b, 0), 1);
  EXPECT_EQ(le16(b, 2), 16);
  EXPECT_EQ(le64(b, 4), 0x100000000ull);
  EXPECT_EQ(le64(b, 12), 0u);

  // Only written when a size needs it.
  NullLog log;
  ByteBuffer sink;
  OutputBuffer out(&sink);
  std::uint32_t length = 99;
  bool failed = false;
  EXPECT_TRUE(h.writeZip64Extra(out, length, failed, nullptr, log));
  EXPECT_EQ(length, 20u);
  h.uncompressedSize = 0xFFFFFFFFull;
  EXPECT_FALSE(h.writeZip64Extra(out, length, failed, nullptr, log));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(failed);
  EXPECT_EQ(sink.getSize(), 20u);
}

TEST(ZipLocalHeader, ReservedFromSixtyFourMiBBelowFourGiB) {
  const std::uint64_t fourGiB = 0x100000000ull;
  EXPECT_FALSE(zipLocalReservesZip64(fourGiB - kZip64LocalMargin - 1));
  EXPECT_TRUE(zipLocalReservesZip64(fourGiB - kZip64LocalMargin));
  EXPECT_TRUE(zipLocalReservesZip64(0xFFFFFFFFull));
  EXPECT_TRUE(zipLocalReservesZip64(fourGiB * 3));
  EXPECT_FALSE(zipLocalReservesZip64(0));
}

TEST(ZipCentralHeader, EachValueGoesIntoZip64OnItsOwn) {
  struct Case {
    std::uint64_t uncompressed, compressed, offset;
    std::vector<std::uint64_t> zip64Values;  // in their order in the field
  } cases[] = {
      {1, 2, 3, {}},
      {0xFFFFFFFFull, 0xFFFFFFFFull, 0xFFFFFFFFull, {}},
      {5, 0x100000000ull, 7, {0x100000000ull}},
      {0x200000000ull, 6, 0x300000000ull, {0x200000000ull, 0x300000000ull}},
      {0x200000000ull, 0x100000005ull, 0x300000000ull, {0x200000000ull, 0x100000005ull, 0x300000000ull}},
  };
  for (const auto& c : cases) {
    ZipCentralDirHeader h;
    h.versionMadeBy = 45;
    h.versionNeeded = 45;
    h.uncompressedSize = c.uncompressed;
    h.compressedSize = c.compressed;
    h.localHeaderOffset = c.offset;
    h.externalAttributes = 0x20;
    h.internalAttributes = 1;
    h.commentLength = 4;
    ByteBuffer out;
    h.writeTo(out);
    const Bytes b = bytesOf(out);
    ASSERT_EQ(b.size(), 46u);
    EXPECT_EQ(le32(b, 0), kZipCentralHeaderSig);
    EXPECT_EQ(le32(b, 20), zipField32(c.compressed));
    EXPECT_EQ(le32(b, 24), zipField32(c.uncompressed));
    EXPECT_EQ(le16(b, 32), 4);
    EXPECT_EQ(le16(b, 36), 1);
    EXPECT_EQ(le32(b, 38), 0x20u);
    EXPECT_EQ(le32(b, 42), zipField32(c.offset));

    std::uint32_t length = 0;
    EXPECT_EQ(h.zip64ExtraLength(length), !c.zip64Values.empty());
    EXPECT_EQ(length, c.zip64Values.empty() ? 0 : 4 + 8 * c.zip64Values.size());
    ByteBuffer field;
    h.appendZip64Extra(field);
    const Bytes f = bytesOf(field);
    ASSERT_EQ(f.size(), length);
    for (std::size_t i = 0; i < c.zip64Values.size(); ++i) EXPECT_EQ(le64(f, 4 + 8 * i), c.zip64Values[i]);

    // Read back: the fixed part, then the Zip64 field walked into it.
    ZipCentralDirInfo info;
    info.header.parse(b.data());
    std::uint32_t stored = 0;
    EXPECT_EQ(info.header.storedZip64ExtraLength(stored), !c.zip64Values.empty() || c.offset == 0xFFFFFFFFull);
    NullLog log;
    parseExtraCentralDirFields(f.data(), static_cast<std::uint32_t>(f.size()), info, log);
    if (c.uncompressed != 0xFFFFFFFFull) {
      EXPECT_EQ(info.header.uncompressedSize, c.uncompressed);
      EXPECT_EQ(info.header.compressedSize, c.compressed);
      EXPECT_EQ(info.header.localHeaderOffset, c.offset);
    }
  }
}

TEST(ZipCentralHeader, Zip64LengthForAnotherOffset) {
  ZipCentralDirHeader h;
  h.localHeaderOffset = 0x100000000ull;
  std::uint32_t length = 0;
  EXPECT_TRUE(h.zip64ExtraLength(length));
  EXPECT_EQ(length, 12u);
  EXPECT_FALSE(h.zip64ExtraLengthFor(100, length));
  EXPECT_EQ(length, 0u);
}

TEST(ZipCentralHeader, ShortZip64FieldFillsWhatItHolds) {
  // 32-bit uncompressed and compressed sizes and offset all 0xFFFFFFFF, but
  // the field holds one value only.
  Bytes record;
  put32(record, kZipCentralHeaderSig);
  for (int i = 0; i < 6; ++i) put16(record, 0);
  put32(record, 0);
  put32(record, 0xFFFFFFFFu);  // compressed
  put32(record, 0xFFFFFFFFu);  // uncompressed
  for (int i = 0; i < 5; ++i) put16(record, 0);
  put32(record, 0);
  put32(record, 0xFFFFFFFFu);  // offset
  ASSERT_EQ(record.size(), 46u);
  Bytes extra;
  put16(extra, 1);
  put16(extra, 8);
  put64(extra, 0x123456789ull);
  ZipCentralDirInfo info;
  info.header.parse(record.data());
  NullLog log;
  parseExtraCentralDirFields(extra.data(), static_cast<std::uint32_t>(extra.size()), info, log);
  EXPECT_EQ(info.header.uncompressedSize, 0x123456789ull);
  EXPECT_EQ(info.header.compressedSize, 0u);
  EXPECT_EQ(info.header.localHeaderOffset, 0u);
}

TEST(ZipExtraFields, CentralWalkTakesAesUnicodePathAndSkipsTheRest) {
  Bytes area;
  put16(area, 0x5455);  // extended timestamp: skipped
  put16(area, 5);
  for (int i = 0; i < 5; ++i) area.push_back(0xAA);
  ByteBuffer aes;
  zipAppendAesExtra(aes, 256, 8, 100);
  const Bytes a = bytesOf(aes);
  area.insert(area.end(), a.begin(), a.end());
  ByteBuffer path;
  CharBuilder stored("\x8e.txt"), utf8("\xc3\x84.txt");
  ASSERT_TRUE(zipAppendUnicodePathExtra(path, stored, utf8));
  const Bytes p = bytesOf(path);
  area.insert(area.end(), p.begin(), p.end());

  ZipCentralDirInfo info;
  info.header.method = 99;
  info.actualMethod = 99;
  io_test::RecordingLog log;
  log.setVerbose(true);
  EXPECT_TRUE(parseExtraCentralDirFields(area.data(), static_cast<std::uint32_t>(area.size()), info, log));
  EXPECT_EQ(info.encryption, 4u);
  EXPECT_EQ(info.keyLength, 256u);
  EXPECT_EQ(info.actualMethod, 8);
  ASSERT_TRUE(info.hasUtf8Name);
  EXPECT_STREQ(info.utf8Name.getString(), "\xc3\x84.txt");
  EXPECT_TRUE(log.has("info:WinZip AES extra header.")) << log.joined();
  EXPECT_TRUE(log.has("info:Info-ZIP Unicode Path Extra Field")) << log.joined();
  EXPECT_TRUE(log.has("ExtraHeaderId=0x5455")) << log.joined();
}

TEST(ZipExtraFields, HostileAreasStayInside) {
  // Each area is copied into a block of exactly its size, so a read past
  // the end is caught by the sanitizers.
  std::vector<Bytes> areas;
  {
    Bytes b;  // a record claiming more than is there
    put16(b, 0x7075);
    put16(b, 200);
    b.push_back(1);
    areas.push_back(b);
  }
  {
    Bytes b;  // a Unicode Path field shorter than its head
    put16(b, 0x7075);
    put16(b, 3);
    b.insert(b.end(), {1, 2, 3});
    areas.push_back(b);
  }
  {
    Bytes b;  // a Zip64 field of 3 bytes, then a truncated record head
    put16(b, 1);
    put16(b, 3);
    b.insert(b.end(), {1, 2, 3});
    b.insert(b.end(), {0x99, 0x01});
    areas.push_back(b);
  }
  {
    Bytes b;  // an AES field too short to hold its method
    put16(b, 0x9901);
    put16(b, 2);
    b.insert(b.end(), {2, 0});
    areas.push_back(b);
  }
  for (const Bytes& area : areas) {
    ZipCentralDirInfo info;
    info.header.uncompressedSize32 = 0xFFFFFFFFu;
    NullLog log;
    auto copy = std::make_unique<std::uint8_t[]>(area.size());
    std::copy(area.begin(), area.end(), copy.get());
    EXPECT_TRUE(parseExtraCentralDirFields(copy.get(), static_cast<std::uint32_t>(area.size()), info, log));
    EXPECT_FALSE(info.hasUtf8Name);
    EXPECT_EQ(info.encryption, 0u);
    EXPECT_EQ(info.header.uncompressedSize, 0u);
  }
}

TEST(ZipExtraFields, AesStrengthBothWays) {
  struct Case {
    std::uint32_t bits;
    std::uint8_t strength;
    std::uint32_t readBack;
  } cases[] = {{128, 1, 128}, {192, 2, 192}, {256, 3, 256}, {160, 1, 128}, {0, 1, 128}};
  for (const auto& c : cases) {
    ByteBuffer field;
    zipAppendAesExtra(field, c.bits, 12, 10);
    const Bytes b = bytesOf(field);
    ASSERT_EQ(b.size(), kZipAesExtraSize);
    EXPECT_EQ(le16(b, 0), 0x9901);
    EXPECT_EQ(le16(b, 2), 7);
    EXPECT_EQ(le16(b, 4), 2);
    EXPECT_EQ(b[6], 'A');
    EXPECT_EQ(b[7], 'E');
    EXPECT_EQ(b[8], c.strength) << c.bits;
    EXPECT_EQ(le16(b, 9), 12);
    ZipCentralDirInfo info;
    NullLog log;
    parseExtraCentralDirFields(b.data(), static_cast<std::uint32_t>(b.size()), info, log);
    EXPECT_EQ(info.keyLength, c.readBack);
  }
  // Strength 4 reads as 128 bits; an empty entry names method 0.
  Bytes b = bytesOf([] {
    ByteBuffer f;
    zipAppendAesExtra(f, 256, 8, 0);
    return f;
  }());
  EXPECT_EQ(le16(b, 9), 0);
  b[8] = 4;
  ZipCentralDirInfo info;
  NullLog log;
  parseExtraCentralDirFields(b.data(), static_cast<std::uint32_t>(b.size()), info, log);
  EXPECT_EQ(info.keyLength, 128u);
}

TEST(ZipExtraFields, UnicodePathCarriesTheCrcOfTheStoredName) {
  CharBuilder stored("caf\x82.txt"), utf8("caf\xc3\xa9.txt");
  ByteBuffer field;
  ASSERT_TRUE(zipAppendUnicodePathExtra(field, stored, utf8));
  const Bytes b = bytesOf(field);
  ASSERT_EQ(b.size(), 4 + 5 + utf8.getSize());
  EXPECT_EQ(le16(b, 0), 0x7075);
  EXPECT_EQ(le16(b, 2), 5 + utf8.getSize());
  EXPECT_EQ(b[4], 1);
  Crc32 crc;
  crc.update(stored.getString(), stored.getSize());
  EXPECT_EQ(le32(b, 5), crc.getValue());
  EXPECT_EQ(std::string(b.begin() + 9, b.end()), utf8.getString());

  // A name that would not leave room for the other fields is refused.
  CharBuilder huge;
  huge.appendFill('a', 0xFFFF - 4 - 5 - kZipExtraRoomBesidesUnicodePath + 1);
  ByteBuffer refused;
  EXPECT_FALSE(zipAppendUnicodePathExtra(refused, stored, huge));
}

TEST(ZipExtraFields, OwnEncryptionBlockOnlyAsTheWholeArea) {
  ByteBuffer block;
  zipAppendOwnEncryptionBlock(block, 2, 256);
  Bytes b = bytesOf(block);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(le32(b, 0), 0xAB39F277u);
  EXPECT_EQ(le32(b, 4), 0u);
  EXPECT_EQ(le32(b, 16), 0u);
  std::uint32_t kind = 0, bits = 0;
  EXPECT_TRUE(zipParseOwnEncryptionBlock(b.data(), 20, kind, bits));
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(bits, 256u);

  // After a Zip64 field (40 bytes in all) it is not recognised.
  ZipLocalFileHeader h;
  ByteBuffer area;
  h.appendZip64Extra(area);
  area.appendBuffer(block);
  kind = bits = 0;
  EXPECT_FALSE(zipParseOwnEncryptionBlock(area.getData(), area.getSize(), kind, bits));
  b[0] ^= 1;
  EXPECT_FALSE(zipParseOwnEncryptionBlock(b.data(), 20, kind, bits));
}

TEST(ZipEndRecords, CountsAndOffsetsAtTheirLimits) {
  struct Case {
    std::uint32_t count;
    std::uint64_t offset;
    std::uint16_t count16;
    std::uint32_t offset32;
  } cases[] = {
      {0, 0, 0, 0},
      {65534, 100, 65534, 100},
      {65535, 0xFFFFFFFEull, 0xFFFF, 0xFFFFFFFEu},
      {65536, 0x100000000ull, 0xFFFF, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    ZipEndOfCentralDir e;
    e.entriesOnDisk = e.totalEntries = c.count;
    e.centralDirSize = 0x1234;
    e.centralDirOffset = c.offset;
    e.commentLength = 3;
    ByteBuffer out;
    e.writeTo(out);
    const Bytes b = bytesOf(out);
    ASSERT_EQ(b.size(), 22u);
    EXPECT_EQ(le32(b, 0), kZipEndSig);
    EXPECT_EQ(le16(b, 8), c.count16) << c.count;
    EXPECT_EQ(le16(b, 10), c.count16) << c.count;
    EXPECT_EQ(le32(b, 12), 0x1234u);
    EXPECT_EQ(le32(b, 16), c.offset32);
    EXPECT_EQ(le16(b, 20), 3);
    ZipEndOfCentralDir back;
    back.parse(b.data());
    EXPECT_EQ(back.totalEntries, c.count16 == 0xFFFF ? 0u : c.count);
    EXPECT_EQ(back.centralDirOffset, c.offset32 == 0xFFFFFFFFu ? 0 : c.offset);
  }
}

TEST(ZipEndRecords, Zip64RecordAndLocatorRoundTrip) {
  Zip64EndOfCentralDir r;
  r.versionMadeBy = r.versionNeeded = 63;
  r.entriesOnDisk = r.totalEntries = 65536;
  r.centralDirSize = 0x100000001ull;
  r.centralDirOffset = 0x200000000ull;
  ByteBuffer out;
  r.writeTo(out);
  Bytes b = bytesOf(out);
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(le32(b, 0), kZip64EndSig);
  EXPECT_EQ(le64(b, 4), 44u);
  EXPECT_EQ(le16(b, 12), 63);
  EXPECT_EQ(le64(b, 24), 65536u);
  EXPECT_EQ(le64(b, 48), 0x200000000ull);
  Zip64EndOfCentralDir back;
  back.parse(b.data());
  EXPECT_EQ(back.centralDirSize, 0x100000001ull);
  EXPECT_EQ(back.totalEntries, 65536u);

  Zip64EndLocator l;
  l.zip64EndOffset = 0x300000000ull;
  out.clear();
  l.writeTo(out);
  b = bytesOf(out);
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(le32(b, 0), kZip64LocatorSig);
  EXPECT_EQ(le64(b, 8), 0x300000000ull);
  EXPECT_EQ(le32(b, 16), 1u);
  Zip64EndLocator lb;
  lb.parse(b.data());
  EXPECT_EQ(lb.zip64EndOffset, 0x300000000ull);
}

TEST(ZipNames, GuessedCodePage) {
  struct Case {
    std::uint32_t page;
    std::string name;
    std::uint32_t guessed;
  } cases[] = {
      {437, "plain.txt", 437},
      {437, "\x81" "ber.txt", 437},             // u-umlaut in 437: no box-drawing byte
      {437, "\xc9\x89.txt", 65001},          // 0xC9 in valid UTF-8 (U+0249)
      {437, "\xc9t.txt", 1252},               // 0xC9 in text that is not UTF-8
      {850, "\xef\xbb\xbf" "a", 65001},
      {1252, "\xc9t\xe9.txt", 1252},         // only 437 and 850 are guessed at
      {437, "", 437},
  };
  for (const auto& c : cases) {
    CharBuilder name(c.name.c_str());
    NullLog log;
    EXPECT_EQ(zipGuessNameCodePage(c.page, name, log), c.guessed) << c.name;
  }
}

}  // namespace
