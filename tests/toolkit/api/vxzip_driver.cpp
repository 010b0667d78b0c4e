// vxzip_driver: a test tool that drives archives through the public zip
// classes only, so that interop checks can be written in the shell or in
// Python. Paths are host paths below a drive of the machine's namespace
// ($KEYSTONE_ROOT); text is UTF-8.
//
//   vxzip_driver create ARCHIVE FOLDER [CODEPAGE]   the folder's tree
//   vxzip_driver list ARCHIVE          one line per entry: size, D or F, name
//   vxzip_driver test ARCHIVE SCRATCH  every file entry extracted below
//                                      SCRATCH and its size and CRC-32
//                                      checked; one line per bad entry
//   vxzip_driver extract ARCHIVE FOLDER  every entry below the folder
//
// Exit status 0 on success, 1 when the toolkit reports a failure (its log
// goes to standard error), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"
#include "toolkit/io/crc32.h"

namespace {

int usage() {
  std::fputs(
      "usage: vxzip_driver create ARCHIVE FOLDER [CODEPAGE] | list ARCHIVE | test ARCHIVE SCRATCH |"
      " extract ARCHIVE FOLDER\n",
      stderr);
  return 2;
}

// The Windows form of a host path, as UTF-8.
std::optional<std::string> windowsPath(const char* host) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(host, ec);
  if (ec) return std::nullopt;
  const auto mapped = win::MapFromHost(absolute);
  if (!mapped) return std::nullopt;
  VxString s;
  s.SetUtf16(mapped->c_str());
  return std::string(s.GetUtf8());
}

int failed(VxZip& zip, const char* what) {
  std::fprintf(stderr, "%s failed:\n%s\n", what, zip.lastErrorText());
  return 1;
}

int create(const std::string& archive, const std::string& folder, int codePage) {
  VxZip zip;
  zip.put_Utf8(true);
  if (!zip.NewZip(archive.c_str())) return failed(zip, "NewZip");
  zip.put_OemCodePage(codePage);
  if (!zip.AppendFiles(folder.c_str(), true)) return failed(zip, "AppendFiles");
  if (!zip.WriteZipAndClose()) return failed(zip, "WriteZipAndClose");
  return 0;
}

// Runs fn over every entry of the opened archive; stops at the first
// entry that answers false.
template <class Fn>
int eachEntry(const std::string& archive, Fn&& fn) {
  VxZip zip;
  zip.put_Utf8(true);
  if (!zip.OpenZip(archive.c_str())) return failed(zip, "OpenZip");
  const int n = zip.get_NumEntries();
  int status = 0;
  for (int i = 0; i < n && status == 0; ++i) {
    std::unique_ptr<VxZipEntry> entry(zip.GetEntryByIndex(i));
    if (!entry) return failed(zip, "GetEntryByIndex");
    status = fn(*entry);
  }
  zip.CloseZip();
  return status;
}

int entryFailed(VxZipEntry& entry, const char* what) {
  std::fprintf(stderr, "%s failed for %s:\n%s\n", what, entry.fileName(), entry.lastErrorText());
  return 1;
}

int list(const std::string& archive) {
  return eachEntry(archive, [](VxZipEntry& e) {
    std::printf("%llu %c %s\n", static_cast<unsigned long long>(e.get_UncompressedSize64()),
                e.get_IsDirectory() ? 'D' : 'F', e.fileName());
    return 0;
  });
}

// The size and CRC-32 of a file read in pieces (an entry may hold more
// bytes than memory or a 32-bit count); false when it cannot be read.
bool sizeAndCrc(const std::filesystem::path& path, std::uint64_t& size, std::uint32_t& crc) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> piece(1 << 20);
  Crc32 crc32;
  size = 0;
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<std::uint32_t>(in.gcount());
    crc32.update(piece.data(), got);
    size += got;
  }
  crc = crc32.getValue();
  return in.eof();
}

// The CRC the extracted bytes have; the toolkit itself does not compare it.
int test(const std::string& archive, const char* scratchHost, const std::string& scratch) {
  int bad = 0;
  const int status = eachEntry(archive, [&](VxZipEntry& e) {
    if (e.get_IsDirectory()) return 0;
    if (!e.Extract(scratch.c_str())) return entryFailed(e, "Extract");
    const auto path = std::filesystem::path(scratchHost) / std::filesystem::u8path(e.fileName());
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    if (!sizeAndCrc(path, size, crc) || size != e.get_UncompressedSize64() || crc != e.get_Crc()) {
      std::printf("bad %s\n", e.fileName());
      ++bad;
    }
    // Each entry's copy goes once it is checked: the scratch folder never
    // holds more than one entry.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
  });
  return status != 0 ? status : bad == 0 ? 0 : 1;
}

int extract(const std::string& archive, const std::string& folder) {
  return eachEntry(archive,
                   [&](VxZipEntry& e) { return e.Extract(folder.c_str()) ? 0 : entryFailed(e, "Extract"); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const auto archive = windowsPath(argv[2]);
  if (!archive) {
    std::fprintf(stderr, "not below a drive of the namespace: %s\n", argv[2]);
    return 2;
  }
  if (command == "create" && (argc == 4 || argc == 5)) {
    const auto folder = windowsPath(argv[3]);
    if (!folder) return usage();
    return create(*archive, *folder, argc == 5 ? std::atoi(argv[4]) : 65001);
  }
  if (command == "list" && argc == 3) return list(*archive);
  if ((command == "test" || command == "extract") && argc == 4) {
    const auto folder = windowsPath(argv[3]);
    if (!folder) return usage();
    return command == "test" ? test(*archive, argv[3], *folder) : extract(*archive, *folder);
  }
  return usage();
}
