#pragma once
// Shared by the zip tests: folders on drive C of the test machine, models
// to fill, and the peer programs that judge the archives written.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "toolkit/core/multi_string.h"

class ZipEntry;
class ZipImpl;
class ZipSystem;

namespace zip_test {

// Little-endian integers at a byte offset of a std::string or a byte vector.
template <class Bytes>
std::uint64_t leN(const Bytes& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}
template <class Bytes>
std::uint16_t le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(leN(b, at, 2));
}
template <class Bytes>
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(leN(b, at, 4));
}
template <class Bytes>
std::uint64_t le64(const Bytes& b, std::size_t at) {
  return leN(b, at, 8);
}

// A fresh folder "C:\zip\<name>" and its host folder.
struct ZipFolder {
  explicit ZipFolder(const std::string& name);
  std::string win(const std::string& rel) const { return windows + "\\" + rel; }
  std::filesystem::path hostOf(const std::string& rel) const { return host / rel; }
  std::filesystem::path host;
  std::string windows;
};

// A zip object whose model the test fills; released at the end.
class ZipHolder {
 public:
  ZipHolder();
  ~ZipHolder();
  ZipHolder(const ZipHolder&) = delete;
  ZipHolder& operator=(const ZipHolder&) = delete;
  ZipImpl& impl() { return *m_impl; }
  ZipSystem& system();
  // Adds a data entry (UTF-8 name) and returns whether it was made.
  bool addData(const std::string& name, const std::string& bytes, int method = 8);
  bool addNewDir(const std::string& name);
  bool addFile(const std::string& name, const std::string& windowsPath);
  // Maps the archive at the Windows path into the model as the opened
  // archive, one mapped entry per central record (the end record must end
  // the file: no comment, no Zip64); the number of entries, or -1.
  int mapArchive(const std::string& windowsPath);

 private:
  ZipImpl* m_impl;
};

// What the peers said of one archive (host path).
struct PeerVerdict {
  int unzipStatus = -1;
  std::string unzipOutput;
  int sevenZipStatus = -1;
  std::string sevenZipOutput;
  int pythonStatus = -1;
  std::string pythonOutput;
  bool allPass() const { return unzipStatus == 0 && sevenZipStatus == 0 && pythonStatus == 0; }
  std::string describe() const;
};
// `unzip -t`, `7zz t` and Python's zipfile.testzip() over the archive.
PeerVerdict askPeers(const std::filesystem::path& archive);

// One entry of `zipinfo -v`: its name line and every "key: value" line
// (the value trimmed; a key seen twice keeps its first value), and the
// extra-field subfield lines.
struct ZipinfoEntry {
  std::string name;
  std::map<std::string, std::string> fields;
  std::vector<std::string> subfields;
};
std::vector<ZipinfoEntry> zipinfoEntries(const std::filesystem::path& archive);

// The lines Python's zipfile prints for each entry (see zip_peer_check.py).
std::vector<std::string> pythonEntryLines(const std::filesystem::path& archive);

std::string readHostFile(const std::filesystem::path& path);

// The entry's name (getFileName) as a std::string.
std::string nameOf(ZipEntry& entry);

// Archives made by the peers from one source tree: Info-ZIP zip (deflated,
// stored, a directory, a Unicode name, a comment; and streamed input with
// a data descriptor), Python's zipfile (stored, deflated, Zip64 local
// extras; with many, 65,536 entries and so the Zip64 end records) and
// 7-Zip (Deflate64, bzip2 and LZMA). A peer that is missing gives no
// archive.
struct PeerArchive {
  std::string label;
  std::filesystem::path host;
  std::string windows;
  // The folder whose contents the archive holds (host path); empty when
  // the archive holds no tree of files.
  std::filesystem::path tree;
};
std::vector<PeerArchive> makePeerArchives(const ZipFolder& dir, bool many);

// Each entry's name, CRC-32 and sizes as zipinfo lists them, one line
// each ("name crc compressed uncompressed"); large archives from
// `zipinfo -1` names and Python's sizes and CRCs.
std::vector<std::string> peerListing(const std::filesystem::path& archive);

}  // namespace zip_test
