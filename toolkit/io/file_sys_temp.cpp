// FileSys: temporary file names, each created on the spot so that no two
// callers get the same file.
#include <random>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"

namespace {

using file_sys_detail::longPath;

// Drawn names after the first one before the call gives up.
constexpr int kRedraws = 200;
// From this many names found taken on, each is logged.
constexpr int kLoggedFrom = 12;

char randomNameChar() {
  thread_local std::mt19937 rng{std::random_device{}()};
  const unsigned r = std::uniform_int_distribution<unsigned>(0, 35)(rng);
  return static_cast<char>(r < 26 ? 'A' + r : '0' + (r - 26));
}

enum class Claim { Created, Taken, Failed };

// Creates the candidate exclusively (no link followed: an existing name,
// link or not, fails the create).
Claim claim(const std::string& candidate) {
  MultiString path(candidate.c_str());
  const std::u16string wide = longPath(file_sys_detail::diskPath(path), nullptr);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return Claim::Created;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Claim::Taken;
  // Anything else at a name that is there (a dangling link, a folder, a
  // name refused for access) is a taken name too.
  bool undetermined = false;
  return FileSys::fileExists(path, undetermined, nullptr) ? Claim::Taken : Claim::Failed;
}

}  // namespace

bool getTempFilename(MultiString& base, MultiString& directory, MultiString& out, LogSink* log) {
  LogContextGuard context(log, "getTempFilename");
  const char* given = base.getUtf8();
  std::string name(given && *given ? given : "x");
  std::string dir = directory.getUtf8();
  for (char& c : dir)
    if (c == '/') c = '\\';
  if (!dir.empty() && dir.back() != '\\') dir += '\\';
  if (name.find('.') == std::string::npos) name += ".tmp";
  const std::size_t dot = name.rfind('.');
  const std::string stem = name.substr(0, dot), extension = name.substr(dot);

  for (int attempt = 0, taken = 0; attempt <= kRedraws; ++attempt) {
    std::string candidate(dir);
    candidate.append(stem).push_back('_');
    for (int i = 0; i < 4; ++i) candidate += randomNameChar();
    candidate += extension;
    switch (claim(candidate)) {
      case Claim::Created:
        out.setUtf8(candidate.c_str());
        return true;
      case Claim::Taken:
        if (++taken >= kLoggedFrom && log) log->logData("targetAlreadyExists", candidate.c_str());
        break;
      case Claim::Failed:
        if (log) {
          log->logError("Failed to create temporary file.");
          log->logData("path", candidate.c_str());
          log->logLastWindowsError();
        }
        out.clear();
        return false;
    }
  }
  out.clear();
  return false;
}

bool FileSys::getTempFilenameUtf8(const char* utf8Base, const char* utf8Directory, CharBuilder& out, LogSink* log) {
  MultiString base(utf8Base ? utf8Base : ""), dir(utf8Directory ? utf8Directory : ""), path;
  if (!getTempFilename(base, dir, path, log)) return false;
  out.append(path.getUtf8());
  out.replaceChar('/', '\\');
  return true;
}

bool FileSys::getTempFilenameIn(MultiString& directory, MultiString& base, MultiString& out, LogSink* log) {
  return getTempFilename(base, directory, out, log);
}

bool FileSys::getTempFilenameInTempDir(MultiString& base, MultiString& out, LogSink* log) {
  MultiString dir;
  getTempDir(dir);
  return getTempFilename(base, dir, out, log);
}

bool FileSys::getTempFilenameInTempDirUtf8(const char* utf8Base, CharBuilder& out, LogSink* log) {
  MultiString base(utf8Base ? utf8Base : ""), path;
  if (!getTempFilenameInTempDir(base, path, log)) return false;
  out.append(path.getUtf8());
  return true;
}

bool FileSys::writeTempFile(const char* utf8Directory, const char* utf8Base, const void* data, std::uint32_t n,
                            CharBuilder& outPath, LogSink* log) {
  outPath.clear();
  if (!getTempFilenameUtf8(utf8Base, utf8Directory, outPath, log)) return false;
  return writeFileUtf8(outPath.getString(), data, n, log);
}
