#pragma once
// ZipCentralDirInfo: what is known of an entry of an opened archive, read
// on first need from the archive data: first its central record with name,
// extra fields and comment, then, when its data is wanted, its local
// header.
#include <cstdint>

#include "toolkit/core/char_builder.h"
#include "toolkit/zip/zip_records.h"

class LogSink;
class MemoryData;

class ZipCentralDirInfo {
 public:
  ZipCentralDirInfo() = default;
  ZipCentralDirInfo(const ZipCentralDirInfo&) = delete;
  ZipCentralDirInfo& operator=(const ZipCentralDirInfo&) = delete;
  virtual ~ZipCentralDirInfo() = default;

  // The entry's name in UTF-8: the Unicode Path or converted name, else the
  // stored bytes (which are UTF-8 under flag bit 11).
  const CharBuilder& decodedName() const { return hasUtf8Name ? utf8Name : rawName; }

  bool centralLoaded = false;
  bool localLoaded = false;
  // The local header's offset, the Zip64 value when there is one.
  std::uint64_t lfhOffset = 0;
  std::uint64_t centralRecordPos = 0;
  ZipCentralDirHeader header;
  CharBuilder rawName;
  bool hasUtf8Name = false;
  CharBuilder utf8Name;
  bool hasComment = false;
  CharBuilder comment;
  // 0; 4 after a WinZip AES field; 1, 2 or 3 from the own encryption block
  // of the local header.
  std::uint32_t encryption = 0;
  std::uint32_t keyLength = 0;
  // The header's method, or the one a WinZip AES field carries.
  std::uint16_t actualMethod = 0;
  ZipLocalFileHeader localHeader;
  // The local header's offset + 30 + its name and extra lengths.
  std::uint64_t dataOffset = 0;
  // Where the entry's local header went in the archive being written.
  std::uint64_t newLfhOffset = 0;
};

// Reads the central record at position from the archive data: the fixed
// part, the name, the extra fields and the comment, then decodes the name
// (flag bit 11, a Unicode Path field, or the stored bytes converted from
// the guessed code page). True at once when already loaded; a failure
// leaves it unloaded, so the next call reads everything again.
bool loadCentralDirInfo(ZipCentralDirInfo& info, MemoryData& data, std::uint64_t position, std::uint32_t codePage,
                        LogSink& log);
// Reads the local header (loading the central record first) and its extra
// area, and finds where the entry's data starts.
bool loadLocalFileHeader(ZipCentralDirInfo& info, MemoryData& data, std::uint32_t codePage, LogSink& log);
