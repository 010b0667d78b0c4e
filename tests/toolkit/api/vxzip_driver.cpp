// vxzip_driver: a test tool that drives archives through the public zip
// classes only, so that interop checks can be written in the shell or in
// Python. Paths are host paths below a drive of the machine's namespace
// ($KEYSTONE_ROOT); text is UTF-8.
//
//   vxzip_driver create ARCHIVE FOLDER [CODEPAGE]   the folder's tree
//
// Exit status 0 on success, 1 when the toolkit reports a failure (its log
// goes to standard error), 2 for a wrong command line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_zip.h"

namespace {

int usage() {
  std::fputs("usage: vxzip_driver create ARCHIVE FOLDER [CODEPAGE]\n", stderr);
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
  return usage();
}
