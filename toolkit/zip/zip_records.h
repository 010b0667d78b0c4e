#pragma once
// The fixed records of a zip archive (local file header, central directory
// header, end of central directory, Zip64 end record and locator) and the
// extra fields the toolkit writes or understands, in memory and as bytes.
// Every integer is little-endian. Serialisers append to a ByteBuffer;
// parsers take a pointer to at least the record's fixed size, which the
// caller has already fetched, and neither logs nor fails.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class Output;
class ProgressMonitor;
class ZipCentralDirInfo;

inline constexpr std::uint32_t kZipLocalHeaderSig = 0x04034B50u;
inline constexpr std::uint32_t kZipCentralHeaderSig = 0x02014B50u;
inline constexpr std::uint32_t kZipEndSig = 0x06054B50u;
inline constexpr std::uint32_t kZip64EndSig = 0x06064B50u;
inline constexpr std::uint32_t kZip64LocatorSig = 0x07064B50u;

inline constexpr std::uint32_t kZipLocalHeaderSize = 30;
inline constexpr std::uint32_t kZipCentralHeaderSize = 46;
inline constexpr std::uint32_t kZipEndSize = 22;
inline constexpr std::uint32_t kZip64EndSize = 56;
inline constexpr std::uint32_t kZip64LocatorSize = 20;

inline constexpr std::uint16_t kZipFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kZipFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kZipFlagStrongEncryption = 0x0040;
inline constexpr std::uint16_t kZipFlagUtf8 = 0x0800;

inline constexpr std::uint16_t kZipExtraZip64 = 0x0001;
inline constexpr std::uint16_t kZipExtraStrongEncryption = 0x0017;
inline constexpr std::uint16_t kZipExtraUnicodePath = 0x7075;
inline constexpr std::uint16_t kZipExtraWinZipAes = 0x9901;

inline constexpr std::uint32_t kZipLocalZip64ExtraSize = 20;
inline constexpr std::uint32_t kZipAesExtraSize = 11;
inline constexpr std::uint32_t kZipOwnEncryptionBlockSize = 20;
inline constexpr std::uint32_t kZipOwnEncryptionMarker = 0xAB39F277u;
// The largest of the other fields an extra area may hold beside a Unicode
// Path field: a central Zip64 field and a WinZip AES field, or a local
// Zip64 field and the own encryption block.
inline constexpr std::uint32_t kZipExtraRoomBesidesUnicodePath = 28 + kZipAesExtraSize;

inline constexpr std::uint16_t kZipVersionDirectory = 10;
inline constexpr std::uint16_t kZipVersionDefault = 20;
inline constexpr std::uint16_t kZipVersionZip64 = 45;
inline constexpr std::uint16_t kZipVersionBzip2 = 46;
inline constexpr std::uint16_t kZipVersionLzma = 63;

inline constexpr std::uint16_t kZipMethodStored = 0;
inline constexpr std::uint16_t kZipMethodDeflate = 8;
inline constexpr std::uint16_t kZipMethodDeflate64 = 9;
inline constexpr std::uint16_t kZipMethodBzip2 = 12;
inline constexpr std::uint16_t kZipMethodLzma = 14;
inline constexpr std::uint16_t kZipMethodPpmd = 98;
inline constexpr std::uint16_t kZipMethodWinZipAes = 99;

// A 64-bit size or offset that a 32-bit field cannot hold.
constexpr bool zipNeeds64(std::uint64_t v) { return v > 0xFFFFFFFFull; }
// The 32-bit field of a value: 0xFFFFFFFF when it needs 64 bits.
constexpr std::uint32_t zipField32(std::uint64_t v) {
  return zipNeeds64(v) ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// The local Zip64 field is reserved from this many bytes below 4 GiB on:
// the sizes are decided before the data is compressed, and an entry that
// grows past 4 GiB (stored data plus encryption overhead, or data that
// deflate expands) must still find room for them in its local header.
inline constexpr std::uint64_t kZip64LocalMargin = 64ull << 20;
constexpr bool zipLocalReservesZip64(std::uint64_t uncompressedSize) {
  return uncompressedSize >= 0x100000000ull - kZip64LocalMargin;
}

class ZipLocalFileHeader {
 public:
  void clear() { *this = ZipLocalFileHeader(); }
  // Appends the 30 bytes. Both size fields are 0xFFFFFFFF when the header
  // carries a Zip64 field or either size needs 64 bits; otherwise each
  // holds its value.
  void writeTo(ByteBuffer& out, bool hasZip64Extra) const;
  // The 64-bit sizes are the 32-bit fields, or 0 when those are 0xFFFFFFFF
  // (the local Zip64 field is not read).
  void parse(const std::uint8_t* bytes);
  bool needsZip64() const { return zipNeeds64(compressedSize) || zipNeeds64(uncompressedSize); }
  // The 20-byte local Zip64 field: id 1, length 16, uncompressed size,
  // compressed size.
  void appendZip64Extra(ByteBuffer& out) const;
  // Writes the local Zip64 field when needsZip64 holds (length 20, true);
  // otherwise length 0 and false. A failed write sets failed and answers
  // false.
  bool writeZip64Extra(Output& out, std::uint32_t& length, bool& failed, ProgressMonitor* monitor,
                       LogSink& log) const;

  std::uint32_t signature = kZipLocalHeaderSig;
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint32_t compressedSize32 = 0;
  std::uint32_t uncompressedSize32 = 0;
};

class ZipCentralDirHeader {
 public:
  void clear() { *this = ZipCentralDirHeader(); }
  // Appends the 46 bytes; each size and the offset is 0xFFFFFFFF when it
  // needs 64 bits (it then goes into the Zip64 field).
  void writeTo(ByteBuffer& out) const;
  // The 64-bit sizes and offset are the 32-bit fields, or 0 when those are
  // 0xFFFFFFFF (the Zip64 field then supplies them).
  void parse(const std::uint8_t* bytes);
  // The length of the Zip64 field the 64-bit values need (4 + 8 per value,
  // false and 0 when none does); the second form with another offset.
  bool zip64ExtraLength(std::uint32_t& length) const;
  bool zip64ExtraLengthFor(std::uint64_t localHeaderOffset, std::uint32_t& length) const;
  // The length the stored 32-bit fields imply: 4 + 8 for each that is
  // 0xFFFFFFFF; false and 0 when none is.
  bool storedZip64ExtraLength(std::uint32_t& length) const;
  // The central Zip64 field: uncompressed size, compressed size and local
  // header offset, each only when it needs 64 bits; nothing when none does.
  void appendZip64Extra(ByteBuffer& out) const;
  bool writeZip64Extra(Output& out, std::uint32_t& length, bool& failed, ProgressMonitor* monitor,
                       LogSink& log) const;

  std::uint32_t signature = kZipCentralHeaderSig;
  std::uint16_t versionMadeBy = 0;
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint16_t diskNumberStart = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t uncompressedSize = 0;
  std::uint64_t localHeaderOffset = 0;
  std::uint32_t localHeaderOffset32 = 0;
  std::uint32_t compressedSize32 = 0;
  std::uint32_t uncompressedSize32 = 0;
};

class ZipEndOfCentralDir {
 public:
  void clear() { *this = ZipEndOfCentralDir(); }
  // Appends the 22 bytes (the comment is not included): counts of 65536
  // and more as 0xFFFF, an offset that needs 64 bits as 0xFFFFFFFF.
  void writeTo(ByteBuffer& out) const;
  // Counts read as 0xFFFF become 0, and so does the 64-bit offset when the
  // 32-bit one is 0xFFFFFFFF: the Zip64 end record then supplies them.
  void parse(const std::uint8_t* bytes);

  std::uint32_t signature = kZipEndSig;
  std::uint16_t thisDisk = 0;
  std::uint16_t centralDirDisk = 0;
  std::uint32_t entriesOnDisk = 0;
  std::uint32_t totalEntries = 0;
  std::uint32_t centralDirSize = 0;
  std::uint16_t commentLength = 0;
  std::uint32_t centralDirOffset32 = 0;
  std::uint64_t centralDirOffset = 0;
};

class Zip64EndOfCentralDir {
 public:
  // Appends the 56 bytes (no extensible data).
  void writeTo(ByteBuffer& out) const;
  void parse(const std::uint8_t* bytes);

  std::uint32_t signature = kZip64EndSig;
  std::uint64_t recordSize = kZip64EndSize - 12;
  std::uint16_t versionMadeBy = kZipVersionZip64;
  std::uint16_t versionNeeded = kZipVersionZip64;
  std::uint32_t thisDisk = 0;
  std::uint32_t centralDirDisk = 0;
  std::uint64_t entriesOnDisk = 0;
  std::uint64_t totalEntries = 0;
  std::uint64_t centralDirSize = 0;
  std::uint64_t centralDirOffset = 0;
};

class Zip64EndLocator {
 public:
  void writeTo(ByteBuffer& out) const;
  void parse(const std::uint8_t* bytes);

  std::uint32_t signature = kZip64LocatorSig;
  std::uint32_t zip64EndDisk = 0;
  std::uint64_t zip64EndOffset = 0;
  std::uint32_t totalDisks = 1;
};

// One record of an extra area: id, data length, data.
struct ZipExtraRecord {
  std::uint16_t id = 0;
  std::uint16_t dataLength = 0;
  const std::uint8_t* data = nullptr;
  // Of the record's head within the area.
  std::uint32_t offset = 0;
};

// Walks the records of an extra area in order. A record whose length runs
// past the end of the area, or a head cut short, ends the walk; position
// then tells where the whole records end.
class ZipExtraWalk {
 public:
  ZipExtraWalk(const std::uint8_t* area, std::uint32_t length) : m_area(area), m_length(area ? length : 0) {}
  bool next(ZipExtraRecord& record);
  std::uint32_t position() const { return m_pos; }

 private:
  const std::uint8_t* m_area;
  std::uint32_t m_length;
  std::uint32_t m_pos = 0;
};

// The 11-byte WinZip AES field (AE-2): strength 1, 2 or 3 for 128, 192 or
// 256 bits (any other length writes 1), and the actual method, 0 for an
// empty entry.
void zipAppendAesExtra(ByteBuffer& out, std::uint32_t keyLengthBits, std::uint16_t actualMethod,
                       std::uint64_t uncompressedSize);
// The Info-ZIP Unicode Path field: version 1, the CRC-32 of the name as
// stored, the UTF-8 name. False when the field would leave less than
// kZipExtraRoomBesidesUnicodePath bytes of the 16-bit extra length.
bool zipAppendUnicodePathExtra(ByteBuffer& out, const CharBuilder& storedName, const CharBuilder& utf8Name);
// The toolkit's own 20-byte encryption block of a local header.
void zipAppendOwnEncryptionBlock(ByteBuffer& out, std::uint32_t kind, std::uint32_t keyLengthBits);
// Recognised only as the whole local extra area: exactly 20 bytes starting
// with the marker.
bool zipParseOwnEncryptionBlock(const std::uint8_t* area, std::uint32_t length, std::uint32_t& kind,
                                std::uint32_t& keyLengthBits);

// Walks the extra area of a central header into the entry's record: the
// Zip64 values into its header, the WinZip AES kind, key length and
// method, the Unicode Path name. A record whose length runs past the area
// ends the walk; a Unicode Path field shorter than its 5-byte head is
// skipped. Returns true.
bool parseExtraCentralDirFields(const std::uint8_t* area, std::uint32_t length, ZipCentralDirInfo& info,
                                LogSink& log);

// The code page a name without the UTF-8 flag is decoded by: for archive
// pages 437 and 850, a name holding box-drawing bytes (unlikely in names)
// is taken as UTF-8 when it is valid UTF-8, else as 1252.
std::uint32_t zipGuessNameCodePage(std::uint32_t archiveCodePage, const CharBuilder& name, LogSink& log);
