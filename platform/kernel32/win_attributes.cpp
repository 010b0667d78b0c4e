// File attributes by path.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_files_internal.h"

using namespace win;

namespace {

// lstat of a resolved path with the Windows error on failure; the one the
// resolution made on its way is used when there is one.
bool StatEntry(const ResolvedPath& r, struct stat& st) {
  if (r.isDevice) return Fail(ERROR_INVALID_FUNCTION);
  if (r.statValid) {
    st = r.st;
  } else if (r.knownMissing) {
    return Fail(ERROR_FILE_NOT_FOUND);
  } else if (lstat(r.host.c_str(), &st) != 0) {
    return Fail(files::MissingOrError(r.host.native(), errno));
  }
  // "file\" asks for a folder on the way.
  struct stat target;
  if (r.trailingSeparator && !S_ISDIR(st.st_mode) &&
      !(S_ISLNK(st.st_mode) && stat(r.host.c_str(), &target) == 0 && S_ISDIR(target.st_mode))) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }
  return true;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  ResolvedPath r;
  struct stat st;
  if (!files::Resolve(lpFileName, "attributes", r) || !StatEntry(r, st)) return INVALID_FILE_ATTRIBUTES;
  return files::AttributesOf(r.host.native(), st, files::AtOf(r));
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath r;
  struct stat st;
  if (!files::Resolve(lpFileName, "attributes", r) || !StatEntry(r, st)) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
  const auto& host = r.host.native();
  data->dwFileAttributes = files::AttributesOf(host, st, files::AtOf(r));
  data->ftCreationTime = r.statValid && r.createdValid ? r.created : files::CreationTime(host, st, files::AtOf(r));
  data->ftLastAccessTime = files::ToFileTime(st.st_atim);
  data->ftLastWriteTime = files::ToFileTime(st.st_mtim);
  const auto size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  ResolvedPath r;
  struct stat st;
  if (!files::ResolveForChange(lpFileName, "attributes", r) || !StatEntry(r, st)) return FALSE;
  const auto& host = r.host.native();
  const files::EntryAt at = files::AtOf(r);
  if (!r.isRoot && at.dirFd < 0) return Fail(files::NoFolderFor(r));
  if (S_ISREG(st.st_mode)) {
    // Read-only of a file is its owner-write bit; clearing it gives the
    // owner write access back and leaves the other bits alone. A link put
    // in the file's place meanwhile is not followed.
    const mode_t mode = (dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & ~mode_t(0222))
                                                                      : (st.st_mode | S_IWUSR);
    if ((mode & 07777) != (st.st_mode & 07777)) {
      const int rc = r.isRoot ? chmod(host.c_str(), mode & 07777)
                              : files::ChmodAt(at.dirFd, at.name, mode & 07777);
      if (rc != 0) return FailFromErrno(errno);
    }
  }
  if (!files::StoreFlags(host, st, dwFileAttributes, at)) return FailFromErrno(errno);
  return TRUE;
}
