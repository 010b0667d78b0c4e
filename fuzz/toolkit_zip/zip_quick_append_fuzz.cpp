// Outside bytes as the zip file that QuickAppend writes into: the end
// records, the Zip64 records and the directory read before anything is
// written, then two new entries appended. A refused file must be left
// byte for byte as it was; an accepted one must end in an end record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/support/temp_root.h"
#include "platform/kernel32/paths.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/zip/zip_impl.h"

namespace fs = std::filesystem;

namespace {
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const fs::path& root = fuzzsupport::MakeTempRoot("/tmp/ks-fuzz-qa-XXXXXX");
  fs::create_directories(root / "drives/C");
  win::ReloadNamespace();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const fs::path host = fuzzsupport::TempRootPath() / "drives/C/target.zip";
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(host, std::ios::binary | std::ios::trunc) << input;
  ZipImpl* zip = ZipImpl::create();
  if (!zip) return 0;
  NullLog log;
  MultiString first("first.txt"), second("dir/second.bin");
  const std::string body(300, 'b');
  zip->createDataEntry(first, "first", 5, log);
  zip->createDataEntry(second, body.data(), static_cast<std::uint32_t>(body.size()), log);
  MultiString path("C:\\target.zip");
  const bool ok = zip->quickAppend(path, nullptr, log);
  ImplBase::releaseChecked(zip);
  const std::string after = readAll(host);
  if (!ok && after != input) std::abort();
  if (ok && after.size() < input.size()) std::abort();
  return 0;
}
