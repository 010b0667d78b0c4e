/*
 * Converts the headers and end records of a zip archive between structs and little-endian bytes,
 * and builds and reads the extra fields that hold what those records cannot. Each parse takes a
 * raw pointer and reads fixed offsets, so the caller must first make sure the whole record is
 * there and compare the signature itself. A size or offset too big for its 32-bit slot is written
 * as a marker and its value goes to a Zip64 field. On reading, the marked value stays 0 until
 * parseExtraCentralDirFields, run after the central header's parse, fills it in from the extra
 * area.
 */
#include "toolkit/zip/zip_records.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/crc32.h"
#include "toolkit/io/output.h"
#include "toolkit/zip/zip_central_dir_info.h"

namespace {

// Built byte by byte, so the pointer needs no alignment and the host's byte order does not matter:
// 50 4B reads as 0x4B50.
std::uint16_t u16At(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32At(const std::uint8_t* p) { return u16At(p) | (static_cast<std::uint32_t>(u16At(p + 2)) << 16); }
// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t u64At(const std::uint8_t* p) { return u32At(p) | (static_cast<std::uint64_t>(u32At(p + 4)) << 32); }

// A 32-bit field read as its 64-bit value: 0xFFFFFFFF stands for "in the
// Zip64 field" and reads as 0 until that field is seen.
std::uint64_t from32(std::uint32_t v) { return v == 0xFFFFFFFFu ? 0 : v; }

// A false result means either that the field was empty or that the write failed; only `failed`
// tells them apart. It is set here but not cleared, so callers must pass it in as false. `length`
// is set in every case, even when the write fails.
bool writeExtra(Output& out, const ByteBuffer& field, std::uint32_t& length, bool& failed, ProgressMonitor* monitor,
                LogSink& log) {
  length = field.getSize();
  if (length == 0) return false;
  if (!out.writeDbPM(field, monitor, &log)) {
    failed = true;
    return false;
  }
  return true;
}

}  // namespace

// Appends the 30 fixed bytes only; nameLength and extraLength must already be set, and the name
// and extra area have to follow separately.
void ZipLocalFileHeader::writeTo(ByteBuffer& out, bool hasZip64Extra) const {
  // Both sizes are marked together even if just one is large, because the local Zip64 field below
  // has room for the pair and not for one alone. hasZip64Extra forces the markers for small sizes
  // too.
  const bool both = hasZip64Extra || needsZip64();
  out.appendUInt32LE(signature);
  out.appendUInt16LE(versionNeeded);
  out.appendUInt16LE(flags);
  out.appendUInt16LE(method);
  out.appendUInt16LE(time);
  out.appendUInt16LE(date);
  out.appendUInt32LE(crc32);
  out.appendUInt32LE(both ? 0xFFFFFFFFu : static_cast<std::uint32_t>(compressedSize));
  out.appendUInt32LE(both ? 0xFFFFFFFFu : static_cast<std::uint32_t>(uncompressedSize));
  out.appendUInt16LE(nameLength);
  out.appendUInt16LE(extraLength);
}

// Needs 30 readable bytes at p.
void ZipLocalFileHeader::parse(const std::uint8_t* p) {
  signature = u32At(p);
  versionNeeded = u16At(p + 4);
  flags = u16At(p + 6);
  method = u16At(p + 8);
  time = u16At(p + 10);
  date = u16At(p + 12);
  crc32 = u32At(p + 14);
  compressedSize32 = u32At(p + 18);
  uncompressedSize32 = u32At(p + 22);
  nameLength = u16At(p + 26);
  extraLength = u16At(p + 28);
  // The raw 32-bit fields are kept beside the widened ones, because a widened 0 alone cannot tell
  // an empty entry from a marked size.
  compressedSize = from32(compressedSize32);
  uncompressedSize = from32(uncompressedSize32);
}

// The payload is 16 bytes, two 64-bit sizes with the uncompressed one first, which makes 20 bytes
// with the id and length in front.
void ZipLocalFileHeader::appendZip64Extra(ByteBuffer& out) const {
  out.appendUInt16LE(kZipExtraZip64);
  out.appendUInt16LE(16);
  out.appendUInt64LE(uncompressedSize);
  out.appendUInt64LE(compressedSize);
}

bool ZipLocalFileHeader::writeZip64Extra(Output& out, std::uint32_t& length, bool& failed, ProgressMonitor* monitor,
                                         LogSink& log) const {
  ByteBuffer field;
  if (needsZip64()) appendZip64Extra(field);
  return writeExtra(out, field, length, failed, monitor, log);
}

void ZipCentralDirHeader::writeTo(ByteBuffer& out) const {
  out.appendUInt32LE(signature);
  out.appendUInt16LE(versionMadeBy);
  out.appendUInt16LE(versionNeeded);
  out.appendUInt16LE(flags);
  out.appendUInt16LE(method);
  out.appendUInt16LE(time);
  out.appendUInt16LE(date);
  out.appendUInt32LE(crc32);
  // Unlike in the local header, each of the three values is marked on its own, so the Zip64 field
  // holds just the ones that need it.
  out.appendUInt32LE(zipField32(compressedSize));
  out.appendUInt32LE(zipField32(uncompressedSize));
  out.appendUInt16LE(nameLength);
  out.appendUInt16LE(extraLength);
  out.appendUInt16LE(commentLength);
  out.appendUInt16LE(diskNumberStart);
  out.appendUInt16LE(internalAttributes);
  out.appendUInt32LE(externalAttributes);
  out.appendUInt32LE(zipField32(localHeaderOffset));
}

// Needs 46 readable bytes at p.
void ZipCentralDirHeader::parse(const std::uint8_t* p) {
  signature = u32At(p);
  versionMadeBy = u16At(p + 4);
  versionNeeded = u16At(p + 6);
  flags = u16At(p + 8);
  method = u16At(p + 10);
  time = u16At(p + 12);
  date = u16At(p + 14);
  crc32 = u32At(p + 16);
  compressedSize32 = u32At(p + 20);
  uncompressedSize32 = u32At(p + 24);
  nameLength = u16At(p + 28);
  extraLength = u16At(p + 30);
  commentLength = u16At(p + 32);
  diskNumberStart = u16At(p + 34);
  internalAttributes = u16At(p + 36);
  externalAttributes = u32At(p + 38);
  localHeaderOffset32 = u32At(p + 42);
  compressedSize = from32(compressedSize32);
  uncompressedSize = from32(uncompressedSize32);
  localHeaderOffset = from32(localHeaderOffset32);
}

bool ZipCentralDirHeader::zip64ExtraLength(std::uint32_t& length) const {
  return zip64ExtraLengthFor(localHeaderOffset, length);
}

// Takes the offset as an argument, so the length can be worked out for an offset other than the
// one held in the header. Two values that need 64 bits give 4 + 8 * 2 = 20; none gives 0 and
// false.
bool ZipCentralDirHeader::zip64ExtraLengthFor(std::uint64_t offset, std::uint32_t& length) const {
  const int n = zipNeeds64(uncompressedSize) + zipNeeds64(compressedSize) + zipNeeds64(offset);
  length = n ? 4 + 8 * n : 0;
  return n != 0;
}

// Counts the markers in the raw fields as parsed, not the present values, so the result still
// describes the field as it was stored after the values have been filled in or changed. Three
// markers give 28.
bool ZipCentralDirHeader::storedZip64ExtraLength(std::uint32_t& length) const {
  const int n = (uncompressedSize32 == 0xFFFFFFFFu) + (compressedSize32 == 0xFFFFFFFFu) +
                (localHeaderOffset32 == 0xFFFFFFFFu);
  length = n ? 4 + 8 * n : 0;
  return n != 0;
}

void ZipCentralDirHeader::appendZip64Extra(ByteBuffer& out) const {
  std::uint32_t length = 0;
  if (!zip64ExtraLength(length)) return;
  out.appendUInt16LE(kZipExtraZip64);
  // The stored length leaves out the 4 bytes of id and length.
  out.appendUInt16LE(static_cast<std::uint16_t>(length - 4));
  // The order is fixed, as nothing in the field says which values are present; the reader works
  // that out from the markers in the header.
  if (zipNeeds64(uncompressedSize)) out.appendUInt64LE(uncompressedSize);
  if (zipNeeds64(compressedSize)) out.appendUInt64LE(compressedSize);
  if (zipNeeds64(localHeaderOffset)) out.appendUInt64LE(localHeaderOffset);
}

bool ZipCentralDirHeader::writeZip64Extra(Output& out, std::uint32_t& length, bool& failed,
                                          ProgressMonitor* monitor, LogSink& log) const {
  ByteBuffer field;
  appendZip64Extra(field);
  if (log.verbose() && zipNeeds64(compressedSize))
    log.logDataInt64("dirEntryZip64_compressedSize", static_cast<std::int64_t>(compressedSize));
  return writeExtra(out, field, length, failed, monitor, log);
}

void ZipEndOfCentralDir::writeTo(ByteBuffer& out) const {
  // A count of exactly 65535 equals the marker, so it is treated as too large as well; 70000 is
  // also written as 0xFFFF.
  const auto count16 = [](std::uint32_t n) { return static_cast<std::uint16_t>(n >= 0xFFFF ? 0xFFFF : n); };
  out.appendUInt32LE(signature);
  out.appendUInt16LE(thisDisk);
  out.appendUInt16LE(centralDirDisk);
  out.appendUInt16LE(count16(entriesOnDisk));
  out.appendUInt16LE(count16(totalEntries));
  out.appendUInt32LE(centralDirSize);
  out.appendUInt32LE(zipField32(centralDirOffset));
  out.appendUInt16LE(commentLength);
}

void ZipEndOfCentralDir::parse(const std::uint8_t* p) {
  // A marked count reads as 0, which here means that the real one is in the Zip64 end record.
  const auto count = [](std::uint16_t n) -> std::uint32_t { return n == 0xFFFF ? 0 : n; };
  signature = u32At(p);
  thisDisk = u16At(p + 4);
  centralDirDisk = u16At(p + 6);
  entriesOnDisk = count(u16At(p + 8));
  totalEntries = count(u16At(p + 10));
  centralDirSize = u32At(p + 12);
  centralDirOffset32 = u32At(p + 16);
  commentLength = u16At(p + 20);
  centralDirOffset = from32(centralDirOffset32);
}

void Zip64EndOfCentralDir::writeTo(ByteBuffer& out) const {
  out.appendUInt32LE(signature);
  out.appendUInt64LE(recordSize);
  out.appendUInt16LE(versionMadeBy);
  out.appendUInt16LE(versionNeeded);
  out.appendUInt32LE(thisDisk);
  out.appendUInt32LE(centralDirDisk);
  out.appendUInt64LE(entriesOnDisk);
  out.appendUInt64LE(totalEntries);
  out.appendUInt64LE(centralDirSize);
  out.appendUInt64LE(centralDirOffset);
}

// Needs 56 readable bytes at p. Counts, size and offset are full width here, so no value is
// treated as a marker.
void Zip64EndOfCentralDir::parse(const std::uint8_t* p) {
  signature = u32At(p);
  recordSize = u64At(p + 4);
  versionMadeBy = u16At(p + 12);
  versionNeeded = u16At(p + 14);
  thisDisk = u32At(p + 16);
  centralDirDisk = u32At(p + 20);
  entriesOnDisk = u64At(p + 24);
  totalEntries = u64At(p + 32);
  centralDirSize = u64At(p + 40);
  centralDirOffset = u64At(p + 48);
}

void Zip64EndLocator::writeTo(ByteBuffer& out) const {
  out.appendUInt32LE(signature);
  out.appendUInt32LE(zip64EndDisk);
  out.appendUInt64LE(zip64EndOffset);
  out.appendUInt32LE(totalDisks);
}

void Zip64EndLocator::parse(const std::uint8_t* p) {
  signature = u32At(p);
  zip64EndDisk = u32At(p + 4);
  zip64EndOffset = u64At(p + 8);
  totalDisks = u32At(p + 16);
}

void zipAppendAesExtra(ByteBuffer& out, std::uint32_t keyLengthBits, std::uint16_t actualMethod,
                       std::uint64_t uncompressedSize) {
  // Codes 1, 2 and 3 stand for 128, 192 and 256 bits; a length other than 192 or 256 is stored as
  // 1.
  const std::uint8_t strength = keyLengthBits == 192 ? 2 : keyLengthBits == 256 ? 3 : 1;
  out.appendUInt16LE(kZipExtraWinZipAes);
  // Seven data bytes follow: version (2), the letters AE (2), strength (1) and the real
  // compression method (2).
  out.appendUInt16LE(7);
  out.appendUInt16LE(2);
  out.appendTwoBytes('A', 'E');
  out.appendByte(strength);
  out.appendUInt16LE(uncompressedSize == 0 ? 0 : actualMethod);
}

bool zipAppendUnicodePathExtra(ByteBuffer& out, const CharBuilder& storedName, const CharBuilder& utf8Name) {
  // Room is left for the other fields of the same extra area.
  const std::uint32_t dataLength = utf8Name.getSize() + 5;
  // Checked before anything is appended, so a name that is too long leaves the buffer as it was.
  if (dataLength > 0xFFFF - 4 - kZipExtraRoomBesidesUnicodePath) return false;
  Crc32 crc;
  // The checksum covers the name as stored in the header, not the UTF-8 one, tying this field to
  // that header name. A 10-byte UTF-8 name gives a data length of 15: version, 4 checksum bytes
  // and the name.
  crc.update(storedName.getString(), storedName.getSize());
  out.appendUInt16LE(kZipExtraUnicodePath);
  out.appendUInt16LE(static_cast<std::uint16_t>(dataLength));
  out.appendByte(1);
  out.appendUInt32LE(crc.getValue());
  return out.append(utf8Name.getString(), utf8Name.getSize());
}

// Five 32-bit words; the parser below picks up kind at offset 8 and the key length at offset 12.
void zipAppendOwnEncryptionBlock(ByteBuffer& out, std::uint32_t kind, std::uint32_t keyLengthBits) {
  out.appendUInt32LE(kZipOwnEncryptionMarker);
  out.appendUInt32LE(0);
  out.appendUInt32LE(kind);
  out.appendUInt32LE(keyLengthBits);
  out.appendUInt32LE(0);
}

bool zipParseOwnEncryptionBlock(const std::uint8_t* area, std::uint32_t length, std::uint32_t& kind,
                                std::uint32_t& keyLengthBits) {
  if (!area || length != kZipOwnEncryptionBlockSize || u32At(area) != kZipOwnEncryptionMarker) return false;
  kind = u32At(area + 8);
  keyLengthBits = u32At(area + 12);
  return true;
}

// Steps through records of id, length and data. The record points into the caller's area, which
// must outlive it. A cut-off record ends the walk just as the end of the area does, leaving the
// record and position unchanged.
bool ZipExtraWalk::next(ZipExtraRecord& record) {
  if (m_pos + 4 > m_length) return false;
  const std::uint16_t dataLength = u16At(m_area + m_pos + 2);
  // The check above guarantees 4 bytes are left, so the subtraction cannot wrap. With 12 bytes in
  // all, a first record may claim up to 8.
  if (dataLength > m_length - m_pos - 4) return false;
  record.id = u16At(m_area + m_pos);
  record.dataLength = dataLength;
  record.data = m_area + m_pos + 4;
  record.offset = m_pos;
  m_pos += 4u + dataLength;
  return true;
}

bool parseExtraCentralDirFields(const std::uint8_t* area, std::uint32_t length, ZipCentralDirInfo& info,
                                LogSink& log) {
  ZipCentralDirHeader& h = info.header;
  const bool verbose = log.verbose();
  ZipExtraWalk walk(area, length);
  for (ZipExtraRecord r; walk.next(r);) {
    if (verbose) {
      log.logDataHexInt("ExtraHeaderId", r.id);
      log.logDataInt("ExtraHeaderLen", r.dataLength);
    }
    switch (r.id) {
      case kZipExtraZip64: {
        std::uint32_t at = 0;
        const auto take = [&](std::uint32_t field32, std::uint64_t& value) {
          // A value is taken only if its header field held the marker, and only then does the
          // position advance. If just the offset was marked, the first 8 bytes are the offset. If
          // the record is too short, the value stays as it was.
          if (field32 != 0xFFFFFFFFu || at + 8 > r.dataLength) return;
          value = u64At(r.data + at);
          at += 8;
        };
        take(h.uncompressedSize32, h.uncompressedSize);
        take(h.compressedSize32, h.compressedSize);
        take(h.localHeaderOffset32, h.localHeaderOffset);
        break;
      }
      case kZipExtraWinZipAes:
        if (r.dataLength < 7) break;
        if (verbose) log.logInfo("WinZip AES extra header.");
        info.encryption = 4;
        info.keyLength = r.data[4] == 2 ? 192 : r.data[4] == 3 ? 256 : 128;
        info.actualMethod = u16At(r.data + 5);
        if (verbose) {
          log.logDataInt("actualCompressionMethod", info.actualMethod);
          log.logDataInt("keyLength", static_cast<std::int32_t>(info.keyLength));
        }
        break;
      case kZipExtraUnicodePath:
        if (r.dataLength < 5) break;
        if (verbose) log.logInfo("Info-ZIP Unicode Path Extra Field");
        // Cleared first, so a second record of this kind replaces the name instead of extending
        // it.
        info.utf8Name.clear();
        info.utf8Name.appendN(reinterpret_cast<const char*>(r.data + 5), r.dataLength - 5u);
        info.hasUtf8Name = true;
        if (verbose) log.logDataSb("infoZipUtf8Filename", info.utf8Name);
        break;
      case kZipExtraStrongEncryption:
        // These values are only logged; nothing in `info` changes.
        if (verbose && r.dataLength >= 8) {
          log.logInfo("Strong Encryption Header (0x0017)");
          log.logDataInt("Format", u16At(r.data));
          log.logDataInt("AlgId", u16At(r.data + 2));
          log.logDataInt("Bitlen", u16At(r.data + 4));
          log.logDataInt("Flags", u16At(r.data + 6));
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// Second-guesses the archive's code page only when it is 437 or 850. The first byte in the
// unlikely ranges settles it: the whole name is then taken as UTF-8 (65001) if valid, otherwise as
// Windows-1252. For example, C3 A9 trips on C3 and is valid UTF-8, while a lone FC gives 1252. A
// name without such bytes keeps the archive's page.
std::uint32_t zipGuessNameCodePage(std::uint32_t archiveCodePage, const CharBuilder& name, LogSink&) {
  if ((archiveCodePage != 437 && archiveCodePage != 850) || name.getSize() == 0) return archiveCodePage;
  const auto unlikely = [](std::uint8_t b) {
    return (b >= 0xA6 && b <= 0xB4) || (b >= 0xB9 && b <= 0xBC) || (b >= 0xBF && b <= 0xC5) ||
           (b >= 0xC8 && b <= 0xCF) || b >= 0xEF;
  };
  const auto* p = reinterpret_cast<const std::uint8_t*>(name.getString());
  for (std::uint32_t i = 0; i < name.getSize(); ++i)
    if (unlikely(p[i])) return name.isValidUtf8() ? 65001 : 1252;
  return archiveCodePage;
}
