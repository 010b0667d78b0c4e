// Outside bytes as the archive appended to a self-extractor, read and
// extracted the way ExtractExe does it: header, arguments, the check block
// (password "pw") and every entry into a fresh folder, which nothing may
// leave.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/data_source.h"
#include "toolkit/zip/simple_archive.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path& root = fuzzsupport::MakeTempRoot("/tmp/ks-fuzz-sa-XXXXXX");
  fs::create_directories(root / "drives/C");
  win::ReloadNamespace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  // The marker is given, so the input is the archive behind it.
  std::string bytes;
  for (std::uint32_t v : {SimpleArchive::markerFirst(), SimpleArchive::markerSecond()})
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
  bytes.append(reinterpret_cast<const char*>(data), size);
  MemDataSource source;
  source.setData(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  SimpleArchive archive;
  archive.setSource(&source);
  NullLog log;
  CharBuilder error;
  if (!archive.findMarker(log, nullptr) || !archive.readHeader(error, log, nullptr) || !archive.readArgs(log, nullptr))
    return 0;
  CharBuilder config;
  archive.getArg("xmlConfig", config);
  if (archive.isEncrypted()) {
    MultiString password("pw");
    archive.setPassword(password);
    ByteBuffer block;
    if (!archive.checkPassword(log, block)) return 0;
  }
  const fs::path dest = fuzzsupport::TempRootPath() / "drives/C/out";
  MultiString destDir("C:\\out");
  for (int i = 0; i < 64; ++i) {
    CharBuilder path;
    bool isDirectory = false, skipped = false, atEnd = false;
    if (!archive.extractSaToFile(&destDir, path, isDirectory, skipped, atEnd, nullptr, log) || atEnd) break;
    if (path.getSize() && std::strncmp(path.getString(), "C:\\out\\", 7) != 0) std::abort();
  }
  archive.applyDirTimes(log);
  // Nothing lands beside the destination.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fuzzsupport::TempRootPath() / "drives/C", ec))
    if (e.path().filename() != "out") std::abort();
  fs::remove_all(dest, ec);
  return 0;
}
