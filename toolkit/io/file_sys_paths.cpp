// FileSys: composing, resolving and repairing paths.
#include <filesystem>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"
#include "toolkit/io/path_text.h"

namespace {

constexpr DWORD kPathBuffer = 2048;
constexpr DWORD kModuleBuffer = 1024;

using file_sys_detail::setText;
using file_sys_detail::windowsCopy;

// GetFullPathNameW into the fixed buffer; false when it fails or the full
// path does not fit.
bool fullPathOf(const std::u16string& path, std::u16string& full, std::u16string* filePart) {
  if (path.empty()) return false;
  WCHAR buf[kPathBuffer];
  LPWSTR part = nullptr;
  const DWORD n = GetFullPathNameW(path.c_str(), kPathBuffer, buf, &part);
  if (n == 0 || n >= kPathBuffer) return false;
  full.assign(buf, n);
  if (filePart) filePart->assign(part ? std::u16string(part) : std::u16string());
  return true;
}

// A text the system writes into a fixed buffer: the wide call, else the
// ANSI one, else empty.
template <DWORD kSize, class Wide, class Ansi>
void systemText(MultiString& out, Wide wide, Ansi ansi) {
  WCHAR buf[kSize];
  const DWORD n = wide(kSize, buf);
  if (n > 0 && n < kSize) {
    setText(out, std::u16string_view(buf, n));
    return;
  }
  char bytes[kSize];
  const DWORD m = ansi(kSize, bytes);
  out.clear();
  if (m > 0 && m < kSize) out.setAnsiN(bytes, m);
}

std::u16string filenamePart(const std::u16string& path) {
  std::u16string full, part;
  if (fullPathOf(path, full, &part) && !part.empty()) return part;
  return std::u16string(path_text::lastComponent(path));
}

}  // namespace

namespace file_sys_detail {

std::u16string windowsCopy(MultiString& path) {
  std::u16string p(path.getWide());
  path_text::toBackslashes(p);
  return p;
}

std::u16string diskPathUtf8(const char* utf8) {
  if (!utf8) return std::u16string();
  if (utf8[0] == '/' && utf8[1] != '/') {
    if (auto windows = win::MapFromHost(std::filesystem::path(utf8))) return *windows;
  }
  std::u16string p = win::Utf8ToUtf16(utf8);
  path_text::toBackslashes(p);
  return p;
}

std::u16string diskPath(MultiString& path) {
  const char* utf8 = path.getUtf8();
  if (utf8 && utf8[0] == '/' && utf8[1] != '/') return diskPathUtf8(utf8);
  return windowsCopy(path);
}

void setText(MultiString& out, std::u16string_view text) {
  out.clear();
  out.setUtf16N(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::string utf8Of(std::u16string_view text) { return win::Utf16ToUtf8(text); }

std::u16string longPath(std::u16string_view path, LogSink* log) {
  if (path == u"NUL") return std::u16string(path);
  if (log) log->logData("buildLongPath_xFilePath", utf8Of(path).c_str());
  std::u16string full;
  if (!fullPathOf(std::u16string(path), full, nullptr)) return std::u16string(path);
  return path_text::longPathForm(full);
}

}  // namespace file_sys_detail

void buildLongPath_xFilePath(MultiString& path, MultiString& out, LogSink* log) {
  setText(out, file_sys_detail::longPath(file_sys_detail::diskPath(path), log));
}

void FileSys::getFilenamePart(MultiString& path, MultiString& out) { setText(out, filenamePart(windowsCopy(path))); }

void FileSys::stripFilename(MultiString& path) {
  std::u16string p(path.getWide());
  const std::size_t n = filenamePart(windowsCopy(path)).size();
  p.resize(p.size() >= n ? p.size() - n : 0);
  setText(path, p);
}

bool FileSys::getFullPath(MultiString& path, MultiString& out, LogSink* log) {
  std::u16string full;
  if (fullPathOf(file_sys_detail::diskPath(path), full, nullptr)) {
    setText(out, full);
    return true;
  }
  if (log) log->logLastWindowsError();
  out.copyFrom(path);
  return false;
}

void FileSys::getCurrentDir(MultiString& out) {
  systemText<kPathBuffer>(out, GetCurrentDirectoryW, GetCurrentDirectoryA);
}

bool FileSys::setCurrentDir(MultiString& path) {
  const std::u16string p = file_sys_detail::diskPath(path);
  if (p.empty()) return false;
  return SetCurrentDirectoryW(file_sys_detail::longPath(p, nullptr).c_str()) != FALSE;
}

void FileSys::getTempDir(MultiString& out) { systemText<kPathBuffer>(out, GetTempPathW, GetTempPathA); }

void FileSys::getModulePath(MultiString& out) {
  systemText<kModuleBuffer>(out, [](DWORD n, LPWSTR buf) { return GetModuleFileNameW(nullptr, buf, n); },
                            [](DWORD n, LPSTR buf) { return GetModuleFileNameA(nullptr, buf, n); });
}

void FileSys::pathInDir(MultiString& directory, MultiString& path, MultiString& out) {
  setText(out, path_text::inDir(std::u16string(directory.getWide()), filenamePart(windowsCopy(path))));
}

void FileSys::combinePath(MultiString& directory, MultiString& relative, MultiString& out) {
  setText(out, path_text::combine(directory.getWide(), relative.getWide()));
}

void FileSys::resolvePath(MultiString& directory, MultiString& path, MultiString& out) {
  if (isAbsolutePath(path.getUtf8()))
    out.copyFrom(path);
  else
    combinePath(directory, path, out);
}

bool FileSys::isAbsolutePath(const char* utf8) { return utf8 && path_text::isAbsolute(win::Utf8ToUtf16(utf8)); }

void FileSys::stripRoot(MultiString& path) {
  std::u16string p(path.getWide());
  path_text::stripRoot(p);
  setText(path, p);
}

bool FileSys::parentDir(MultiString& path) {
  std::u16string p(path.getWide());
  path_text::parentDir(p);
  setText(path, p);
  return true;
}

bool FileSys::normalizePath(MultiString& path) {
  std::u16string p(path.getWide());
  path_text::normalize(p);
  setText(path, p);
  return true;
}

void FileSys::repairWindowsFilename(MultiString& path, bool checkDeviceNames, LogSink* log) {
  std::u16string p(path.getWide());
  path_text::repairWindowsName(p, checkDeviceNames, log);
  setText(path, p);
}
