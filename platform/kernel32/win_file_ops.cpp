// Folders, deleting, moving, copying and links by path.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_files_internal.h"
#include "platform/kernel32/win_text.h"

using namespace win;

namespace {

bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

bool LinkLeadsToFolder(files::EntryAt at) {
  struct stat target;
  return fstatat(at.dirFd, at.name, &target, 0) == 0 && S_ISDIR(target.st_mode);
}

// The lstat of the entry of `r` in its held folder: the one its lookup made
// when there is one. False with the Windows error set.
bool StatAt(const ResolvedPath& r, files::EntryAt at, struct stat& st) {
  if (r.statValid) {
    st = r.st;
    return true;
  }
  if (r.knownMissing) return Fail(ERROR_FILE_NOT_FOUND);
  if (fstatat(at.dirFd, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Fail(files::MissingOrError(r.host.native(), errno));
  }
  return true;
}

// Removes the entry of `r` (a copy that failed) through its folder.
void RemoveEntry(const ResolvedPath& r) {
  std::shared_ptr<const HeldFolder> folder;
  std::string name;
  if (EntryInside(r, folder, name)) unlinkat(folder->fd, name.c_str(), 0);
}

// The host name a move gives its target: the spelling the caller wrote for
// the last component, so that a move can change the case of a name.
std::string TargetHost(const ResolvedPath& r) {
  const auto& host = r.host.native();
  const auto slash = host.rfind('/');
  const auto sep = r.windows.rfind(u'\\');
  if (slash == std::string::npos || sep == std::u16string::npos || r.isRoot) return host;
  return host.substr(0, slash + 1) + WindowsPathToHost(std::u16string_view(r.windows).substr(sep + 1));
}

// Copies all data of one descriptor to another; false with errno set.
bool CopyData(int from, int to) {
  for (;;) {
    const ssize_t n = sendfile(to, from, nullptr, 1 << 30);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    break;  // no sendfile between these two: copy through a buffer
  }
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      if (w == 0) {
        errno = ENOSPC;
        return false;
      }
      done += w;
    }
  }
}

struct HandleCloser {
  HANDLE h;
  ~HandleCloser() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

BOOL CopyFileCore(LPCWSTR from, LPCWSTR to, bool failIfExists) {
  if (!from || !to) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD attrs = GetFileAttributesW(from);
  if (attrs == INVALID_FILE_ATTRIBUTES) return FALSE;
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return Fail(ERROR_ACCESS_DENIED);
  HandleCloser src{CreateFileW(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (src.h == INVALID_HANDLE_VALUE) return FALSE;
  const DWORD newAttrs = attrs & ~(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT);
  HandleCloser dst{CreateFileW(to, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                               newAttrs ? newAttrs : FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (dst.h == INVALID_HANDLE_VALUE) return FALSE;

  ResolvedPath target;
  files::Resolve(to, "write", target);
  const int in = files::DescriptorOf(src.h);
  const int out = files::DescriptorOf(dst.h);
  if (DWORD fault = FaultFor(target.windows, "write")) {
    CloseHandle(dst.h);
    dst.h = INVALID_HANDLE_VALUE;
    RemoveEntry(target);
    return Fail(fault);
  }
  if (!CopyData(in, out)) {
    const int err = errno;
    CloseHandle(dst.h);
    dst.h = INVALID_HANDLE_VALUE;
    RemoveEntry(target);  // no half copy stays behind
    return FailFromErrno(err);
  }
  // The copy keeps the times, the mode bits (read-only among them) and the
  // flags of the source.
  struct stat st;
  if (fstat(in, &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    fchmod(out, st.st_mode & 07777);
    // The copy is a new file: it carries the archive flag too.
    struct stat now;
    if (fstat(out, &now) == 0)
      files::StoreFlags(target.host.native(), now, attrs | FILE_ATTRIBUTE_ARCHIVE, {out, ""});
  }
  return TRUE;
}

BOOL MoveCore(LPCWSTR from, LPCWSTR to, DWORD flags, bool copyAllowed) {
  if (!to) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_NOT_SUPPORTED);
  ResolvedPath src, dst;
  if (!files::ResolveForChange(from, "move", src) || !files::Resolve(to, "move", dst)) return FALSE;
  if (src.isDevice || dst.isDevice || src.isRoot || dst.isRoot) return Fail(ERROR_ACCESS_DENIED);
  // A rename within one folder (a temporary put in place) checks it once.
  const std::string srcFolder = src.host.parent_path().native();
  const std::string dstFolder = dst.host.parent_path().native();
  if (dstFolder != srcFolder && !files::ResolveForChange(to, "move", dst)) return FALSE;
  if (files::FolderRefusesChanges(src) || (dstFolder != srcFolder && files::FolderRefusesChanges(dst))) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  // Both ends are reached through the folders that hold them.
  if (dstFolder == srcFolder && !dst.parent) dst.parent = src.parent;
  const files::EntryAt srcAt = files::AtOf(src), dstAt = files::AtOf(dst);
  if (srcAt.dirFd < 0) return Fail(files::NoFolderFor(src));
  if (dstAt.dirFd < 0) return Fail(files::NoFolderFor(dst));
  struct stat ss, ds;
  if (!StatAt(src, srcAt, ss)) return FALSE;
  const std::string target = TargetHost(dst);
  bool replacing = false;
  const bool dstExists = dst.statValid   ? (ds = dst.st, true)
                         : dst.knownMissing ? false
                                            : fstatat(dstAt.dirFd, dstAt.name, &ds, AT_SYMLINK_NOFOLLOW) == 0;
  const bool sameEntry = dstExists && ds.st_dev == ss.st_dev && ds.st_ino == ss.st_ino;
  if (dstExists && !sameEntry) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(ds.st_mode) || S_ISDIR(ss.st_mode) || IsReadOnlyFile(ds)) return Fail(ERROR_ACCESS_DENIED);
    if (DWORD err = files::CheckShareFor(dst.host.native(), FILE_SHARE_DELETE, &ds, dstAt)) return Fail(err);
    replacing = true;
  }
  if (DWORD err = files::CheckShareFor(src.host.native(), FILE_SHARE_DELETE, &ss, srcAt)) return Fail(err);
  const std::string& renameTarget = replacing ? dst.host.native() : target;
  const char* targetName = renameTarget.c_str() + renameTarget.rfind('/') + 1;
  // Each drive is a volume of its own, wherever its folder lies on the host.
  const bool sameVolume = src.drive == dst.drive;
  // Without leave to replace, a name that appears meanwhile is not replaced
  // either.
  const bool noReplace = !(flags & MOVEFILE_REPLACE_EXISTING) && !sameEntry;
  int rc = -1;
  if (sameVolume) {
    rc = renameat2(srcAt.dirFd, srcAt.name, dstAt.dirFd, targetName, noReplace ? RENAME_NOREPLACE : 0);
    // A file system without RENAME_NOREPLACE: the check above stands.
    if (rc != 0 && noReplace && errno == EINVAL) rc = renameat(srcAt.dirFd, srcAt.name, dstAt.dirFd, targetName);
  }
  if (rc == 0) {
    if (replacing) files::ForgetFlags(ds);
    return TRUE;
  }
  if (sameVolume && errno != EXDEV) {
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == EINVAL) return Fail(ERROR_SHARING_VIOLATION);  // a folder into itself
    return FailFromErrno(errno);
  }
  // Between file systems a file is copied and the source deleted; a folder
  // cannot move.
  if (!copyAllowed || !S_ISREG(ss.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
  const DWORD lastError = GetLastError();
  if (!CopyFileCore(from, to, false)) return FALSE;
  SetLastError(lastError);  // a move that succeeds leaves it alone
  if (unlinkat(srcAt.dirFd, srcAt.name, 0) != 0) return FailFromErrno(errno);
  files::ForgetFlags(ss);
  return TRUE;
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  ResolvedPath r;
  if (!files::ResolveForChange(lpPathName, "write", r)) return FALSE;
  if (r.isDevice || r.isRoot) return Fail(ERROR_ALREADY_EXISTS);
  const files::EntryAt at = files::AtOf(r);
  if (at.dirFd < 0) return Fail(ERROR_PATH_NOT_FOUND);
  if (files::FolderRefusesChanges(r, true)) {
    struct stat st;
    return Fail(fstatat(at.dirFd, at.name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? ERROR_ALREADY_EXISTS
                                                                           : ERROR_ACCESS_DENIED);
  }
  if (mkdirat(at.dirFd, at.name, 0777) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT || errno == ENOTDIR) return Fail(ERROR_PATH_NOT_FOUND);
    return FailFromErrno(errno);
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  ResolvedPath r;
  if (!files::ResolveForChange(lpPathName, "delete", r)) return FALSE;
  if (r.isDevice) return Fail(ERROR_DIRECTORY);
  if (r.isRoot) return Fail(ERROR_ACCESS_DENIED);
  const auto& host = r.host.native();
  const files::EntryAt at = files::AtOf(r);
  if (at.dirFd < 0) return Fail(files::NoFolderFor(r));
  struct stat st;
  if (fstatat(at.dirFd, at.name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(files::MissingOrError(host, errno));
  if (files::FolderRefusesChanges(r, true)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder is removed as a folder, the link alone.
    if (!LinkLeadsToFolder(at)) return Fail(ERROR_DIRECTORY);
    if (unlinkat(at.dirFd, at.name, 0) != 0) return FailFromErrno(errno);
    files::ForgetFlags(st);
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (files::AttributesOf(host, st, at) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  if (unlinkat(at.dirFd, at.name, AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    return FailFromErrno(errno);
  }
  files::ForgetFlags(st);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  ResolvedPath r;
  if (!files::ResolveForChange(lpFileName, "delete", r)) return FALSE;
  if (r.isDevice || r.isRoot) return Fail(ERROR_ACCESS_DENIED);  // a root is a folder
  const auto& host = r.host.native();
  const files::EntryAt at = files::AtOf(r);
  if (at.dirFd < 0) return Fail(files::NoFolderFor(r));
  struct stat st;
  if (!StatAt(r, at, st)) return FALSE;
  const bool folder = S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && LinkLeadsToFolder(at));
  if (r.trailingSeparator && !folder) return Fail(ERROR_INVALID_NAME);
  if (folder) return Fail(ERROR_ACCESS_DENIED);
  if (IsReadOnlyFile(st)) return Fail(ERROR_ACCESS_DENIED);
  if (files::FolderRefusesChanges(r, true)) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD err = files::CheckShareFor(host, FILE_SHARE_DELETE, &st, at)) return Fail(err);
  if (unlinkat(at.dirFd, at.name, 0) != 0) return FailFromErrno(errno);
  files::ForgetFlags(st);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveCore(lpExistingFileName, lpNewFileName, 0, true);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return MoveCore(lpExistingFileName, lpNewFileName, dwFlags, dwFlags & MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (!CopyFileCore(lpExistingFileName, lpNewFileName, bFailIfExists)) return FALSE;
  SetLastError(ERROR_SUCCESS);  // not what opening the target left
  return TRUE;
}

BOOL MakeSureDirectoryPathExists(PCSTR DirPath) {
  if (!DirPath) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string path = CodePageToUtf16(CP_ACP, DirPath);
  for (auto& c : path) {
    if (c == u'/') c = u'\\';
  }
  const auto last = path.rfind(u'\\');
  if (last == std::u16string::npos) return TRUE;  // a bare file name needs no folder
  // Each prefix that ends before a '\' is a folder; the drive root exists.
  size_t start = 0;
  if (path.size() >= 2 && path[1] == u':') start = 2;
  while (start < path.size() && path[start] == u'\\') ++start;
  for (size_t pos = path.find(u'\\', start); pos != std::u16string::npos && pos <= last;
       pos = path.find(u'\\', pos + 1)) {
    if (pos == 0 || path[pos - 1] == u'\\') continue;
    const std::u16string prefix = path.substr(0, pos);
    const DWORD attrs = GetFileAttributesW(prefix.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Fail(ERROR_ALREADY_EXISTS);
      continue;
    }
    if (!CreateDirectoryW(prefix.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  }
  return TRUE;
}

BOOLEAN CreateSymbolicLinkW(LPCWSTR lpSymlinkFileName, LPCWSTR lpTargetFileName, DWORD dwFlags) {
  if (!lpTargetFileName || !*lpTargetFileName || (dwFlags & ~DWORD(3))) return Fail(ERROR_INVALID_PARAMETER);
  ResolvedPath link;
  if (!files::ResolveForChange(lpSymlinkFileName, "write", link)) return FALSE;
  if (link.isDevice || link.isRoot) return Fail(ERROR_ALREADY_EXISTS);
  const files::EntryAt at = files::AtOf(link);
  if (at.dirFd < 0) return Fail(ERROR_PATH_NOT_FOUND);
  if (files::FolderRefusesChanges(link, true)) return Fail(ERROR_ACCESS_DENIED);
  const std::u16string_view target = View(lpTargetFileName);
  // A relative target stays relative to the link; an absolute one must be a
  // place of the table and is stored as its host path.
  std::string hostTarget;
  const bool absolute = (target.size() >= 2 && target[1] == u':') || target[0] == u'\\' || target[0] == u'/';
  if (absolute) {
    ResolvedPath t;
    if (DWORD err = ResolvePath(target, t)) return Fail(err);
    hostTarget = t.host.native();
  } else {
    hostTarget = WindowsPathToHost(target);
  }
  if (symlinkat(hostTarget.c_str(), at.dirFd, at.name) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailFromErrno(errno);
  }
  return TRUE;
}
