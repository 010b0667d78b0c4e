// FileSys: what kind a path is, symbolic links and final paths, through the
// kernel functions looked up at run time.
#include <mutex>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"

namespace {

using file_sys_detail::diskPath;
using file_sys_detail::setText;

constexpr DWORD kFinalPathChars = 260;
constexpr DWORD kReparseBytes = 400;

struct KernelFunctions {
  decltype(&GetFinalPathNameByHandleW) getFinalPathNameByHandle = nullptr;
  decltype(&CreateSymbolicLinkW) createSymbolicLink = nullptr;
  decltype(&DeviceIoControl) deviceIoControl = nullptr;
  bool loadFailed = false;
};

KernelFunctions g_kernel;
std::once_flag g_kernelOnce;

// The attribute word of a path through the host mapping, -1 on failure.
DWORD attributesOf(MultiString& path) { return GetFileAttributesW(diskPath(path).c_str()); }

}  // namespace

bool FileSys::loadKernelFunctions(LogSink& log) {
  // Filled once for the process; the first caller reports what is missing.
  std::call_once(g_kernelOnce, [&] {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel) {
      g_kernel.loadFailed = true;
      log.logLastWindowsError();
      log.logError("Failed to load kernal32.dll");
      return;
    }
    g_kernel.getFinalPathNameByHandle =
        win::ProcAs<decltype(&GetFinalPathNameByHandleW)>(GetProcAddress(kernel, "GetFinalPathNameByHandleW"));
    g_kernel.createSymbolicLink =
        win::ProcAs<decltype(&CreateSymbolicLinkW)>(GetProcAddress(kernel, "CreateSymbolicLinkW"));
    g_kernel.deviceIoControl = win::ProcAs<decltype(&DeviceIoControl)>(GetProcAddress(kernel, "DeviceIoControl"));
    if (!g_kernel.getFinalPathNameByHandle) log.logError("GetFinalPathNameByHandleW function not found.");
    if (!g_kernel.createSymbolicLink) log.logError("CreateSymbolicLinkW function not found.");
    if (!g_kernel.deviceIoControl) log.logError("DeviceIoControl function not found.");
  });
  return !g_kernel.loadFailed;
}

int FileSys::getFileKind(MultiString& path, LogSink& log) {
  const DWORD attrs = attributesOf(path);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    log.logLastWindowsError();
    bool undetermined = false;
    const bool exists = fileExists(path, undetermined, nullptr);
    return exists ? -1 : 0;
  }
  if (!(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return 2;
    return (attrs & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_SPARSE_FILE)) ? 99 : 1;
  }
  int kind = 0;
  FileHandle* link = openLinkForRead(path, kind, &log);
  if (!link) return -1;
  int answer = -1;
  if (loadKernelFunctions(log) && g_kernel.deviceIoControl) {
    std::uint8_t data[kReparseBytes] = {};
    DWORD got = 0;
    if (g_kernel.deviceIoControl(link->handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, data, kReparseBytes, &got,
                                 nullptr)) {
      const DWORD tag = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
      answer = tag == IO_REPARSE_TAG_SYMLINK ? 3 : 99;
    } else {
      log.logLastWindowsError();
    }
  }
  delete link;
  return answer;
}

bool FileSys::createSymbolicLink(MultiString& target, MultiString& link, LogSink& log) {
  if (log.verbose()) {
    log.logData("targetPath", target.getUtf8());
    log.logData("linkPath", link.getUtf8());
  }
  MultiString full;
  toFullPath(target, full);
  if (log.verbose()) log.logData("targetFull", full.getUtf8());
  const DWORD attrs = attributesOf(full);
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    log.logError("Failed to get target file attributes.");
    log.logLastWindowsError();
    return false;
  }
  const bool isDir = attrs & FILE_ATTRIBUTE_DIRECTORY;
  if (log.verbose()) log.logData("targetIsDirectory", isDir ? "True" : "False");
  if (!loadKernelFunctions(log) || !g_kernel.createSymbolicLink) return false;
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (isDir ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  if (g_kernel.createSymbolicLink(diskPath(link).c_str(), diskPath(full).c_str(), flags)) return true;
  log.logLastWindowsError();
  return false;
}

bool FileSys::getFinalPath(MultiString& path, MultiString& out, LogSink& log) {
  out.clear();
  if (!loadKernelFunctions(log) || !g_kernel.getFinalPathNameByHandle) return false;
  HANDLE h = CreateFileW(diskPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    log.logError("CreateFileW failed.");
    log.logLastWindowsError();
    return false;
  }
  WCHAR buf[kFinalPathChars];
  const DWORD n = g_kernel.getFinalPathNameByHandle(h, buf, kFinalPathChars, 0);
  if (n == 0 || n >= kFinalPathChars) {
    log.logLastWindowsError();
    CloseHandle(h);
    return false;
  }
  CloseHandle(h);
  setText(out, std::u16string_view(buf, n));
  return true;
}
