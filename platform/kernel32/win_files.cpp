#include "platform/kernel32/win_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files_internal.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"

namespace win {

namespace {

constexpr long long kUnixEpochIn100ns = 116444736000000000LL;

}  // namespace

FILETIME FileTimeFromUnixNanos(long long nanos) {
  const long long ticks = nanos / 100 + kUnixEpochIn100ns;
  const auto u = static_cast<ULONGLONG>(ticks < 0 ? 0 : ticks);
  return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
}

long long UnixNanosFromFileTime(const FILETIME& ft) {
  const auto ticks = static_cast<long long>((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kUnixEpochIn100ns) * 100;
}

namespace files {
namespace {

constexpr const char* kFlagsAttr = "user.keystone.attributes";
// Flags kept outside the mode bits. Read-only of a folder is kept here too:
// on Windows it does not stop files from being made inside.
constexpr DWORD kStoredFlags = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::mutex g_flagsMutex;
std::map<std::pair<dev_t, ino_t>, DWORD> g_fallbackFlags;  // where xattrs are not supported

bool NoXattrSupport(int err) { return err == ENOTSUP || err == EOPNOTSUPP || err == EPERM; }

constexpr off_t kLockBase = off_t(1) << 62;

bool LockRange(int fd, off_t offset, off_t length, short type, int cmd, struct flock& fl) {
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  return fcntl(fd, cmd, &fl) == 0;
}

}  // namespace

bool Resolve(LPCWSTR path, std::string_view operation, ResolvedPath& out) {
  if (!path) return Fail(ERROR_INVALID_PARAMETER);
  if (!*path) return Fail(ERROR_PATH_NOT_FOUND);
  if (DWORD err = ResolvePath(View(path), out)) return Fail(err);
  if (DWORD fault = FaultFor(out.windows, operation)) return Fail(fault);
  return true;
}

bool ResolveForChange(LPCWSTR path, std::string_view operation, ResolvedPath& out) {
  if (!Resolve(path, operation, out)) return false;
  if (out.isDevice || out.isRoot) return true;
  // The folder that holds the entry must lie inside the drive, links and all.
  // It is held for the change, which is made through it: the path is not
  // looked up again, so a folder swapped for a link meanwhile is not
  // followed. A missing one fails the call later.
  std::shared_ptr<const HeldFolder> folder;
  std::string name;
  if (EntryInside(out, folder, name)) {
    out.parent = std::move(folder);
  } else if (errno == EXDEV) {
    return Fail(ERROR_ACCESS_DENIED);
  } else {
    out.parentError = errno;
  }
  return true;
}

DWORD NoFolderFor(const ResolvedPath& r) {
  const int err = r.parentError ? r.parentError : ENOENT;
  return err == ENOENT || err == ENOTDIR ? MissingOrError(r.host.native(), err) : ErrorFromErrno(err);
}

namespace {

// The stored flags of entries seen lately, by thread: a walk lists a folder
// and then asks for its files' attributes one by one. An entry is the same
// while its change time is (writing the flags sets it); a flag change made
// here also bumps the generation of the entry's bucket, which drops what
// every thread keeps of the entries in it (a change time may not move when
// two changes come within one tick of the clock).
constexpr size_t kFlagBuckets = 1024;
std::array<std::atomic<unsigned>, kFlagBuckets> g_flagsGenerations{};

size_t FlagBucket(dev_t dev, ino_t ino) {
  return static_cast<size_t>((static_cast<std::uint64_t>(ino) * 0x9E3779B97F4A7C15ull) ^ dev) % kFlagBuckets;
}

struct SeenFlags {
  timespec ctime;
  bool stored;
  DWORD flags;
  unsigned generation;
};

using SeenFlagsCache = std::map<std::pair<dev_t, ino_t>, SeenFlags>;

constexpr size_t kSeenFlagsLimit = 4096;

SeenFlagsCache& ThreadSeenFlags() {
  thread_local SeenFlagsCache cache;
  if (cache.size() >= kSeenFlagsLimit) cache.clear();
  return cache;
}

unsigned FlagsGeneration(dev_t dev, ino_t ino) {
  return g_flagsGenerations[FlagBucket(dev, ino)].load(std::memory_order_acquire);
}

void FlagsChanged(dev_t dev, ino_t ino) {
  g_flagsGenerations[FlagBucket(dev, ino)].fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace

int ChmodAt(int dirFd, const char* name, mode_t mode) {
#ifndef SYS_fchmodat2
  constexpr long SYS_fchmodat2 = 452;  // the same number on every architecture
#endif
  // fchmodat2 takes the flag in one call; the C library's stand-in for older
  // kernels opens the entry and changes it through /proc.
  if (syscall(SYS_fchmodat2, dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
  if (errno != ENOSYS) return -1;
  return fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW);
}

EntryAt AtOf(const ResolvedPath& r) {
  if (!r.parent || r.isRoot || r.isDevice) return {};
  const std::string& host = r.host.native();
  const auto& folder = r.parent->path;
  if (host.size() <= folder.size() + 1 || host.compare(0, folder.size(), folder) != 0 || host[folder.size()] != '/')
    return {};
  return {r.parent->fd, host.c_str() + folder.size() + 1};
}

namespace {

// The path the xattr calls take for an entry: through its folder's
// descriptor where there is one (no lookup of the path above it), else its
// host path. Where /proc is missing (a chroot) the host path serves.
std::string XattrPath(const std::string& host, EntryAt at) {
  if (at.dirFd < 0) return host;
  std::string path = "/proc/self/fd/" + std::to_string(at.dirFd) + '/';
  path += at.name;
  return path;
}

bool ProcMissing(int err) { return err == ENOENT && access("/proc/self/fd", F_OK) != 0; }

ssize_t GetFlagsText(const std::string& host, EntryAt at, char* buf, size_t size) {
  if (at.dirFd >= 0 && !*at.name) return fgetxattr(at.dirFd, kFlagsAttr, buf, size);
  ssize_t n = lgetxattr(XattrPath(host, at).c_str(), kFlagsAttr, buf, size);
  if (n < 0 && at.dirFd >= 0 && ProcMissing(errno)) n = lgetxattr(host.c_str(), kFlagsAttr, buf, size);
  return n;
}

int SetFlagsText(const std::string& host, EntryAt at, const std::string& text) {
  if (at.dirFd >= 0 && !*at.name) return fsetxattr(at.dirFd, kFlagsAttr, text.data(), text.size(), 0);
  int rc = lsetxattr(XattrPath(host, at).c_str(), kFlagsAttr, text.data(), text.size(), 0);
  if (rc != 0 && at.dirFd >= 0 && ProcMissing(errno)) rc = lsetxattr(host.c_str(), kFlagsAttr, text.data(), text.size(), 0);
  return rc;
}

}  // namespace

DWORD AttributesOf(const std::string& host, const struct stat& st, EntryAt at) {
  DWORD flags = 0;
  bool stored = false;
  // Links are left out: their attributes depend on the target too.
  const bool cacheable = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
  SeenFlagsCache* seen = cacheable ? &ThreadSeenFlags() : nullptr;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const unsigned generation = FlagsGeneration(st.st_dev, st.st_ino);
  const auto hit = seen ? seen->find(key) : SeenFlagsCache::iterator{};
  char buf[32];
  if (seen && hit != seen->end() && hit->second.generation == generation &&
      hit->second.ctime.tv_sec == st.st_ctim.tv_sec && hit->second.ctime.tv_nsec == st.st_ctim.tv_nsec) {
    flags = hit->second.flags;
    stored = hit->second.stored;
  } else if (const ssize_t n = GetFlagsText(host, at, buf, sizeof buf - 1); n > 0) {
    buf[n] = 0;
    flags = static_cast<DWORD>(std::strtoul(buf, nullptr, 10));
    stored = true;
    if (seen) (*seen)[key] = SeenFlags{st.st_ctim, true, flags, generation};
  } else if (n < 0 && errno == ENODATA) {
    if (seen) (*seen)[key] = SeenFlags{st.st_ctim, false, 0, generation};
  } else if (n < 0 && NoXattrSupport(errno)) {
    std::lock_guard lock(g_flagsMutex);
    auto it = g_fallbackFlags.find({st.st_dev, st.st_ino});
    if (it != g_fallbackFlags.end()) {
      flags = it->second;
      stored = true;
    }
  }
  DWORD attrs = 0;
  if (S_ISLNK(st.st_mode)) {
    attrs = (flags & (kStoredFlags | FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    const int rc = at.dirFd >= 0 ? fstatat(at.dirFd, at.name, &target, 0) : stat(host.c_str(), &target);
    if (rc == 0 && S_ISDIR(target.st_mode)) {
      attrs |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (!stored) {
      attrs |= FILE_ATTRIBUTE_ARCHIVE;  // as a new file link is made
    }
  } else if (S_ISDIR(st.st_mode)) {
    attrs = (flags & (kStoredFlags | FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_DIRECTORY;
  } else {
    // A file that never had its flags set is as Windows makes new files.
    attrs = stored ? (flags & kStoredFlags) : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) attrs |= FILE_ATTRIBUTE_READONLY;
    // Windows has no FIFOs or sockets in its file namespace: like devices,
    // they are nothing a reader of files may take as one.
    if (!S_ISREG(st.st_mode)) attrs |= FILE_ATTRIBUTE_DEVICE;
  }
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

bool StoreFlags(const std::string& host, const struct stat& st, DWORD attributes, EntryAt at) {
  DWORD flags = attributes & kStoredFlags;
  if (S_ISDIR(st.st_mode)) flags |= attributes & FILE_ATTRIBUTE_READONLY;
  const std::string text = std::to_string(flags);
  FlagsChanged(st.st_dev, st.st_ino);
  if (!S_ISLNK(st.st_mode) && SetFlagsText(host, at, text) == 0) return true;
  if (!S_ISLNK(st.st_mode) && !NoXattrSupport(errno)) return false;
  std::lock_guard lock(g_flagsMutex);
  g_fallbackFlags[{st.st_dev, st.st_ino}] = flags;
  return true;
}

// Windows sets the archive flag of a file whenever it is written.
void MarkArchive(int fd) {
  char buf[32];
  const ssize_t n = fgetxattr(fd, kFlagsAttr, buf, sizeof buf - 1);
  if (n > 0) {
    buf[n] = 0;
    const DWORD flags = static_cast<DWORD>(std::strtoul(buf, nullptr, 10));
    if (flags & FILE_ATTRIBUTE_ARCHIVE) return;
    const std::string text = std::to_string(flags | FILE_ATTRIBUTE_ARCHIVE);
    struct stat st;
    if (fstat(fd, &st) == 0) FlagsChanged(st.st_dev, st.st_ino);
    fsetxattr(fd, kFlagsAttr, text.data(), text.size(), 0);
    return;
  }
  if (n < 0 && NoXattrSupport(errno)) {
    struct stat st;
    if (fstat(fd, &st) != 0) return;
    FlagsChanged(st.st_dev, st.st_ino);
    std::lock_guard lock(g_flagsMutex);
    auto it = g_fallbackFlags.find({st.st_dev, st.st_ino});
    if (it != g_fallbackFlags.end()) it->second |= FILE_ATTRIBUTE_ARCHIVE;
  }
}

void ForgetFlags(const struct stat& st) {
  FlagsChanged(st.st_dev, st.st_ino);
  std::lock_guard lock(g_flagsMutex);
  g_fallbackFlags.erase({st.st_dev, st.st_ino});
}

FILETIME ToFileTime(const struct timespec& ts) {
  return FileTimeFromUnixNanos(static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
}

bool StatWithCreation(int dirFd, const char* name, struct stat& st, FILETIME& created) {
  struct statx sx;
  const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
  if (statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  std::memset(&st, 0, sizeof st);
  st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.st_ino = sx.stx_ino;
  st.st_mode = sx.stx_mode;
  st.st_nlink = sx.stx_nlink;
  st.st_uid = sx.stx_uid;
  st.st_gid = sx.stx_gid;
  st.st_size = static_cast<off_t>(sx.stx_size);
  st.st_atim = {static_cast<time_t>(sx.stx_atime.tv_sec), static_cast<long>(sx.stx_atime.tv_nsec)};
  st.st_mtim = {static_cast<time_t>(sx.stx_mtime.tv_sec), static_cast<long>(sx.stx_mtime.tv_nsec)};
  st.st_ctim = {static_cast<time_t>(sx.stx_ctime.tv_sec), static_cast<long>(sx.stx_ctime.tv_nsec)};
  const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  created = FileTimeFromUnixNanos(static_cast<long long>(birth.tv_sec) * 1000000000LL + birth.tv_nsec);
  return true;
}

FILETIME CreationTime(const std::string& host, const struct stat& st, EntryAt at) {
  struct statx sx;
  const int dirFd = at.dirFd >= 0 ? at.dirFd : AT_FDCWD;
  const char* name = at.dirFd >= 0 ? at.name : host.c_str();
  const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
  if (statx(dirFd, name, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    return FileTimeFromUnixNanos(static_cast<long long>(sx.stx_btime.tv_sec) * 1000000000LL + sx.stx_btime.tv_nsec);
  }
  return ToFileTime(st.st_ctim);
}

bool TakeShareLocks(int fd, DWORD access, DWORD share, DWORD& error, bool fresh) {
  // Byte k: someone uses kind k; byte 3+k: someone refuses kind k. We hold
  // the bytes of what we use and refuse, and must find no other holder of
  // the bytes of what we use (its refusal) or refuse (its use).
  bool hold[6], check[6];
  for (int k = 0; k < 3; ++k) {
    const DWORD bit = DWORD(1) << k;
    hold[k] = check[3 + k] = (access & bit) != 0;
    hold[3 + k] = check[k] = (share & bit) == 0;
  }
  struct flock fl;
  // Runs of neighbouring bytes go in one call each.
  for (int b = 0; b < 6;) {
    if (!hold[b]) {
      ++b;
      continue;
    }
    int e = b;
    while (e < 6 && hold[e]) ++e;
    if (!LockRange(fd, kLockBase + b, e - b, F_RDLCK, F_OFD_SETLK, fl)) {
      if (errno == EAGAIN || errno == EACCES) {
        error = ERROR_SHARING_VIOLATION;
        return false;
      }
      return true;  // no locks on this file system (or a write-only descriptor)
    }
    b = e;
  }
  // A file this open made has no other holder to find.
  if (fresh) return true;
  // Only bytes to test may be spanned: others may hold the bytes we hold too.
  for (int b = 0; b < 6;) {
    if (!check[b]) {
      ++b;
      continue;
    }
    int e = b;
    while (e < 6 && check[e]) ++e;
    if (LockRange(fd, kLockBase + b, e - b, F_WRLCK, F_OFD_GETLK, fl) && fl.l_type != F_UNLCK) {
      error = ERROR_SHARING_VIOLATION;
      return false;
    }
    b = e;
  }
  return true;
}

DWORD CheckShareFor(const std::string& host, DWORD access, const struct stat* known, EntryAt at) {
  if (known && !S_ISREG(known->st_mode)) return 0;  // nothing to compare against
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  const int fd = at.dirFd >= 0 ? openat(at.dirFd, at.name, kFlags) : open(host.c_str(), kFlags);
  if (fd < 0) return 0;  // a link, a folder we cannot read, ...: nothing to compare against
  DWORD error = 0;
  struct stat st;
  if (known || (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))) {
    // Only whether another handle refuses these kinds: the descriptor is
    // closed at once, so it need hold nothing.
    struct flock fl;
    for (int k = 0; k < 3 && !error; ++k) {
      if ((access & (DWORD(1) << k)) && LockRange(fd, kLockBase + 3 + k, 1, F_WRLCK, F_OFD_GETLK, fl) &&
          fl.l_type != F_UNLCK) {
        error = ERROR_SHARING_VIOLATION;
      }
    }
  }
  close(fd);
  return error;
}

std::string RealPathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char real[PATH_MAX];
  const ssize_t n = readlink(link, real, sizeof real - 1);
  if (n < 0) return {};
  return std::string(real, static_cast<size_t>(n));
}

DWORD MissingOrError(const std::string& host, int err) {
  if (err == ENOENT) {
    const auto slash = host.rfind('/');
    struct stat st;
    if (slash != std::string::npos && slash > 0 && stat(host.substr(0, slash).c_str(), &st) != 0) {
      return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  if (err == ENOTDIR) return ERROR_PATH_NOT_FOUND;
  if (err == EXDEV) return ERROR_ACCESS_DENIED;  // a link that leads out of the drive
  return ErrorFromErrno(err);
}

bool FolderRefusesChanges(const std::string& hostFolder) {
  struct stat st;
  return lstat(hostFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

bool FolderRefusesChanges(const ResolvedPath& entry, bool fresh) {
  struct stat st;
  if (entry.parentStatValid && !fresh) {
    st = entry.parentSt;
  } else if (!entry.parent || fstat(entry.parent->fd, &st) != 0) {
    return FolderRefusesChanges(entry.host.parent_path().native());
  }
  return S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

}  // namespace files

namespace {

using files::Resolve;

// Data access kinds of a desired access mask, as FILE_SHARE_* bits.
DWORD DataKinds(DWORD access) {
  DWORD kinds = 0;
  if (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA | FILE_EXECUTE)) kinds |= FILE_SHARE_READ;
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) kinds |= FILE_SHARE_WRITE;
  if (access & (DELETE | GENERIC_ALL)) kinds |= FILE_SHARE_DELETE;
  return kinds;
}

struct FileObject : HandleObject {
  int fd = -1;
  std::u16string windows;
  std::string host;
  bool canRead = false;
  bool canWrite = false;
  bool canWriteAttributes = false;
  bool isDirectory = false;
  bool isDevice = false;
  bool isLink = false;
  bool deleteOnClose = false;
  bool archiveMarked = false;  // the archive flag is known to be set
  bool regular = false;        // a regular file: a short read is its end
  // The folder that held the file when it was opened, and its name there:
  // a removal on close goes through it, not by the path.
  std::shared_ptr<const HeldFolder> folder;
  std::string name;

  files::EntryAt At() const { return folder ? files::EntryAt{folder->fd, name.c_str()} : files::EntryAt{}; }
  void Unlink() const {
    if (folder) {
      unlinkat(folder->fd, name.c_str(), 0);
    } else {
      unlink(host.c_str());
    }
  }
  void OnClose() override {
    if (deleteOnClose) Unlink();
  }
  ~FileObject() override {
    if (fd >= 0) close(fd);
  }
};

std::shared_ptr<FileObject> FileFromHandle(HANDLE h) {
  auto f = HandleAs<FileObject>(h);
  if (!f) SetLastError(ERROR_INVALID_HANDLE);
  return f;
}

bool IsReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Windows refuses to overwrite a hidden or system file unless the caller
// asks for those attributes again.
bool RefusesOverwrite(const std::string& host, const struct stat& st, DWORD requested, files::EntryAt at) {
  const DWORD attrs = files::AttributesOf(host, st, at);
  const DWORD guarded = attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  return guarded && (requested & guarded) != guarded;
}

HANDLE FailHandle(DWORD code) {
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

int files::DescriptorOf(HANDLE h) {
  auto f = HandleAs<FileObject>(h);
  return f ? f->fd : -1;
}

}  // namespace win

using namespace win;

namespace {

// The entry named exactly as `r.windows` spells its last name, not one
// found for it without regard to case. A test fault "casefold" stands for
// a host folder that ignores case, where any spelling reaches the one file.
void TakeNameAsSpelled(ResolvedPath& r) {
  if (FaultFor(r.windows, "casefold") != 0) return;
  const std::string spelled = WindowsPathToHost(std::u16string_view(r.windows).substr(r.windows.rfind(u'\\') + 1));
  if (r.host.filename().native() == spelled) return;
  r.host = r.host.parent_path() / spelled;
  r.statValid = r.createdValid = r.knownMissing = false;
}

// One try of CreateFileW. lostRace tells that the file was missing when
// looked at but another opener made it before this one could.
HANDLE CreateFileTry(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                     DWORD dwFlagsAndAttributes, bool& lostRace) {
  lostRace = false;
  ResolvedPath r;
  if (!Resolve(lpFileName, "open", r)) return INVALID_HANDLE_VALUE;
  if ((dwFlagsAndAttributes & FILE_FLAG_POSIX_SEMANTICS) && !r.isDevice && !r.isRoot) TakeNameAsSpelled(r);

  const DWORD kinds = DataKinds(dwDesiredAccess);
  const bool wantsWrite = kinds & FILE_SHARE_WRITE;
  auto file = std::make_shared<FileObject>();
  file->windows = r.windows;
  file->host = r.host.native();
  file->canRead = kinds & FILE_SHARE_READ;
  file->canWrite = wantsWrite;
  file->canWriteAttributes = wantsWrite || (dwDesiredAccess & FILE_WRITE_ATTRIBUTES);

  if (r.isDevice) {
    file->fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    file->isDevice = true;
    if (file->fd < 0) return FailHandle(files::MissingOrError(file->host, errno));
    return MakeHandle(file);
  }

  const bool openLink = dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  // The file is looked at, opened and made in its folder, held open.
  if (!r.isRoot && !r.parent) {
    std::string name;
    if (!EntryInside(r, file->folder, name)) {
      if (errno == EXDEV) return FailHandle(ERROR_ACCESS_DENIED);
      r.parentError = errno;
    }
    r.parent = file->folder;
  }
  const files::EntryAt at = files::AtOf(r);
  struct stat st;
  if (at.dirFd >= 0) {
    file->folder = r.parent;
    file->name = at.name;
  } else if (!r.isRoot) {
    // No folder to go through (missing, or gone meanwhile): the path alone
    // is not trusted.
    return FailHandle(files::NoFolderFor(r));
  }
  const auto statHere = [&](bool follow) {
    if (at.dirFd >= 0) return fstatat(at.dirFd, at.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    return (follow ? stat(file->host.c_str(), &st) : lstat(file->host.c_str(), &st)) == 0;
  };
  // The lookup's lstat stands for the stat unless a link is to be followed.
  bool exists;
  if (r.statValid && (openLink || !S_ISLNK(r.st.st_mode))) {
    st = r.st;
    exists = true;
  } else if (r.knownMissing) {
    exists = false;  // no name there, so no dangling link either
  } else {
    exists = statHere(!openLink);
    if (!exists && errno != ENOENT) return FailHandle(files::MissingOrError(file->host, errno));
    if (!exists && !openLink && statHere(false)) {
      // A dangling link: Windows cannot open its target either.
      return FailHandle(ERROR_FILE_NOT_FOUND);
    }
  }
  // A name that ends in a separator names a folder: it never reaches a file.
  if (r.trailingSeparator && !(exists && S_ISDIR(st.st_mode)) &&
      (exists || (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != TRUNCATE_EXISTING))) {
    return FailHandle(ERROR_INVALID_NAME);
  }

  bool created = false;
  const bool truncates =
      exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
  if (exists) {
    if (dwCreationDisposition == CREATE_NEW) return FailHandle(ERROR_FILE_EXISTS);
    if (S_ISDIR(st.st_mode) || (openLink && S_ISLNK(st.st_mode))) {
      // Folders (and links themselves) open only with backup semantics, and
      // are never created or truncated here.
      if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) && S_ISDIR(st.st_mode)) {
        return FailHandle(ERROR_ACCESS_DENIED);
      }
      if (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING) {
        return FailHandle(ERROR_ACCESS_DENIED);
      }
      const int flags = O_RDONLY | O_CLOEXEC | (S_ISLNK(st.st_mode) ? O_PATH | O_NOFOLLOW : O_DIRECTORY);
      file->fd = OpenInside(r, flags);
      if (file->fd < 0) return FailHandle(files::MissingOrError(file->host, errno));
      file->isDirectory = S_ISDIR(st.st_mode);
      file->isLink = S_ISLNK(st.st_mode);
      file->canRead = file->canWrite = false;
      SetLastError(dwCreationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return MakeHandle(file);
    }
    if (IsReadOnlyFile(st) && (wantsWrite || truncates)) return FailHandle(ERROR_ACCESS_DENIED);
    if (dwCreationDisposition == CREATE_ALWAYS && RefusesOverwrite(file->host, st, dwFlagsAndAttributes, at)) {
      return FailHandle(ERROR_ACCESS_DENIED);
    }
  } else {
    if (dwCreationDisposition == OPEN_EXISTING || dwCreationDisposition == TRUNCATE_EXISTING) {
      return FailHandle(r.knownMissing ? ERROR_FILE_NOT_FOUND : files::MissingOrError(file->host, ENOENT));
    }
    if (files::FolderRefusesChanges(r)) return FailHandle(ERROR_ACCESS_DENIED);
  }

  // A FIFO, socket or device is no file of a Windows namespace.
  if (exists && !S_ISREG(st.st_mode)) return FailHandle(ERROR_ACCESS_DENIED);
  // Readers open read-only; writers read-write so that they can take part in
  // the share locks.
  int flags = O_CLOEXEC | O_NOCTTY;
  // Truncating needs a writable descriptor even where the handle gets no
  // write access.
  flags |= wantsWrite || truncates ? O_RDWR : O_RDONLY;
  // Append access without write access writes at the end, whatever the pointer.
  const DWORD writeData = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
  if ((dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & writeData)) flags |= O_APPEND;
  // Append-only access writes every block at the end of the file, whoever
  // else appends meanwhile.
  const DWORD anyWrite = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
  if ((dwDesiredAccess & FILE_APPEND_DATA) && !(dwDesiredAccess & anyWrite)) flags |= O_APPEND;
  if (!exists) flags |= O_CREAT | O_EXCL;
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  file->fd = OpenInside(r, flags, mode);
  if (file->fd < 0 && wantsWrite && errno == EACCES && exists) {
    file->fd = OpenInside(r, (flags & ~O_RDWR) | O_WRONLY);
  }
  if (file->fd < 0) {
    if (errno == EEXIST) {
      lostRace = dwCreationDisposition != CREATE_NEW;
      return FailHandle(ERROR_FILE_EXISTS);
    }
    return FailHandle(files::MissingOrError(file->host, errno));
  }
  created = !exists;
  file->regular = created || S_ISREG(st.st_mode);

  // Openers without data access (attributes only) take no part in sharing.
  DWORD shareError = 0;
  if (kinds && !files::TakeShareLocks(file->fd, kinds, dwShareMode & 7, shareError, created)) {
    if (created) file->Unlink();
    return FailHandle(shareError);
  }

  struct stat now = st;
  const bool rewrites = created || dwCreationDisposition == CREATE_ALWAYS;
  if (rewrites || dwCreationDisposition == TRUNCATE_EXISTING) fstat(file->fd, &now);
  if (exists && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING) &&
      S_ISREG(now.st_mode)) {
    if (ftruncate(file->fd, 0) != 0) return FailHandle(ErrorFromErrno(errno));
  }
  if (rewrites) {
    // New files carry the attributes asked for, and the archive flag.
    file->archiveMarked = files::StoreFlags(file->host, now, (dwFlagsAndAttributes & 0xFFFF) | FILE_ATTRIBUTE_ARCHIVE,
                                            {file->fd, ""});
    if (exists && (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY)) fchmod(file->fd, now.st_mode & ~0222);
  }
  file->deleteOnClose = dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE;
  if (exists && (dwCreationDisposition == OPEN_ALWAYS || dwCreationDisposition == CREATE_ALWAYS)) {
    SetLastError(ERROR_ALREADY_EXISTS);
  } else {
    SetLastError(ERROR_SUCCESS);
  }
  return MakeHandle(file);
}

}  // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    return FailHandle(ERROR_INVALID_PARAMETER);
  }
  // Two openers of a missing file with OPEN_ALWAYS or CREATE_ALWAYS both
  // succeed on Windows: the one that loses the creation opens what the
  // other made.
  bool lostRace = false;
  HANDLE h = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8; ++attempt) {
    h = CreateFileTry(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes,
                      lostRace);
    if (!lostRace) break;
  }
  return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->canRead) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD fault = FaultFor(f->windows, "read")) return Fail(fault);
  auto* p = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    const ssize_t n = read(f->fd, p + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      return FailFromErrno(errno);
    }
    if (n == 0) break;  // end of file: success with what was there
    done += static_cast<DWORD>(n);
    if (f->regular && done < nNumberOfBytesToRead) break;  // a file's short read is its end
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD fault = FaultFor(f->windows, "write")) return Fail(fault);
  const auto* p = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = write(f->fd, p + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return FailFromErrno(errno);
    }
    if (n == 0) {
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return Fail(ERROR_DISK_FULL);
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  if (!f->archiveMarked && !f->isDevice) {
    files::MarkArchive(f->fd);
    f->archiveMarked = true;
  }
  return TRUE;
}

namespace {

// Moves the file pointer; false with the last error set.
bool Seek(FileObject& f, long long distance, DWORD method, long long& result) {
  int whence;
  switch (method) {
    case FILE_BEGIN: whence = SEEK_SET; break;
    case FILE_CURRENT: whence = SEEK_CUR; break;
    case FILE_END: whence = SEEK_END; break;
    default: return Fail(ERROR_INVALID_PARAMETER);
  }
  if (f.isDirectory || f.isLink) return Fail(ERROR_INVALID_FUNCTION);
  long long base = 0;
  if (whence == SEEK_CUR) base = lseek(f.fd, 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    base = fstat(f.fd, &st) == 0 ? st.st_size : 0;
  }
  if ((distance < 0 && base + distance < 0)) return Fail(ERROR_NEGATIVE_SEEK);
  const off_t pos = lseek(f.fd, base + distance, SEEK_SET);
  if (pos < 0) return FailFromErrno(errno);
  result = pos;
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto f = FileFromHandle(hFile);
  if (!f) return INVALID_SET_FILE_POINTER;
  long long distance = lDistanceToMove;
  if (lpDistanceToMoveHigh) {
    distance = static_cast<long long>((ULONGLONG(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                      static_cast<DWORD>(lDistanceToMove));
  }
  long long pos = 0;
  if (!Seek(*f, distance, dwMoveMethod, pos)) return INVALID_SET_FILE_POINTER;
  if (!lpDistanceToMoveHigh && pos > 0xFFFFFFFELL) {
    // A position that needs the high word cannot be told without it.
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<ULONGLONG>(pos) >> 32);
  // Callers tell a real position 0xFFFFFFFF from failure by the last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  long long pos = 0;
  if (!Seek(*f, liDistanceToMove.QuadPart, dwMoveMethod, pos)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = pos;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto f = FileFromHandle(hFile);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) {
    FailFromErrno(errno);
    return INVALID_FILE_SIZE;
  }
  const auto size = static_cast<ULONGLONG>(S_ISREG(st.st_mode) ? st.st_size : 0);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (!lpFileSize) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return FailFromErrno(errno);
  lpFileSize->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD fault = FaultFor(f->windows, "write")) return Fail(fault);
  const off_t pos = lseek(f->fd, 0, SEEK_CUR);
  if (pos < 0 || ftruncate(f->fd, pos) != 0) return FailFromErrno(errno);
  if (!f->archiveMarked) {
    files::MarkArchive(f->fd);
    f->archiveMarked = true;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return FailFromErrno(errno);
  // The entry's own creation time, a link's rather than its target's.
  if (lpCreationTime) *lpCreationTime = files::CreationTime(f->host, st, f->At());
  if (lpLastAccessTime) *lpLastAccessTime = files::ToFileTime(st.st_atim);
  if (lpLastWriteTime) *lpLastWriteTime = files::ToFileTime(st.st_mtim);
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE hFile, LPBY_HANDLE_FILE_INFORMATION lpFileInformation) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (!lpFileInformation) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (fstat(f->fd, &st) != 0) return FailFromErrno(errno);
  BY_HANDLE_FILE_INFORMATION& info = *lpFileInformation;
  const files::EntryAt at = f->isLink ? (f->folder ? files::EntryAt{f->folder->fd, f->name.c_str()} : files::EntryAt{})
                                      : files::EntryAt{f->fd, ""};
  info.dwFileAttributes = files::AttributesOf(f->host, st, at);
  info.ftCreationTime = files::CreationTime(f->host, st, f->At());
  info.ftLastAccessTime = files::ToFileTime(st.st_atim);
  info.ftLastWriteTime = files::ToFileTime(st.st_mtim);
  // The device number stands in for the volume serial, the inode for the
  // file index.
  info.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev ^ (static_cast<std::uint64_t>(st.st_dev) >> 32));
  const auto size = static_cast<std::uint64_t>(S_ISREG(st.st_mode) ? st.st_size : 0);
  info.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  info.nFileSizeLow = static_cast<DWORD>(size);
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const auto index = static_cast<std::uint64_t>(st.st_ino);
  info.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  info.nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (!f->canWriteAttributes) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD fault = FaultFor(f->windows, "attributes")) return Fail(fault);
  // A null time, or 0 in both words, leaves that time alone; the creation
  // time has no host counterpart and is not kept.
  (void)lpCreationTime;
  auto toSpec = [](const FILETIME* ft) {
    struct timespec ts{0, UTIME_OMIT};
    if (ft && (ft->dwLowDateTime || ft->dwHighDateTime) &&
        !(ft->dwLowDateTime == 0xFFFFFFFFu && ft->dwHighDateTime == 0xFFFFFFFFu)) {
      const long long ns = UnixNanosFromFileTime(*ft);
      ts.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000LL : (ns - 999999999LL) / 1000000000LL);
      ts.tv_nsec = static_cast<long>(ns - static_cast<long long>(ts.tv_sec) * 1000000000LL);
    }
    return ts;
  };
  const struct timespec times[2] = {toSpec(lpLastAccessTime), toSpec(lpLastWriteTime)};
  if (f->isLink) {
    const int dir = f->folder ? f->folder->fd : AT_FDCWD;
    const char* name = f->folder ? f->name.c_str() : f->host.c_str();
    if (utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW) != 0) return FailFromErrno(errno);
  } else if (futimens(f->fd, times) != 0) {
    return FailFromErrno(errno);
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto f = FileFromHandle(hFile);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (!f->isDevice && fsync(f->fd) != 0) return FailFromErrno(errno);
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) {
  auto f = FileFromHandle(hFile);
  if (!f) return FILE_TYPE_UNKNOWN;
  SetLastError(ERROR_SUCCESS);
  return f->isDevice ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
}

DWORD GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath, DWORD dwFlags) {
  auto f = FileFromHandle(hFile);
  if (!f) return 0;
  if (dwFlags & ~0xFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The real location of the open file, links resolved, as Windows names it.
  std::u16string path;
  if (f->isDevice) {
    path = u"\\\\.\\NUL";
  } else {
    auto windows = MapFromHost(files::RealPathOf(f->fd));
    if (!windows) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    path = u"\\\\?\\" + *windows;
  }
  if (!lpszFilePath || cchFilePath <= path.size()) return static_cast<DWORD>(path.size() + 1);
  std::copy(path.begin(), path.end(), lpszFilePath);
  lpszFilePath[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID, DWORD, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                     LPDWORD lpBytesReturned, LPOVERLAPPED) {
  if (lpBytesReturned) *lpBytesReturned = 0;
  auto f = FileFromHandle(hDevice);
  if (!f) return FALSE;
  if (dwIoControlCode != FSCTL_GET_REPARSE_POINT) return Fail(ERROR_INVALID_FUNCTION);
  if (!f->isLink) return Fail(ERROR_NOT_A_REPARSE_POINT);
  // A reparse buffer with the tag, the data length and nothing after it: the
  // callers look at the tag alone.
  if (!lpOutBuffer || nOutBufferSize < 8) return Fail(ERROR_INSUFFICIENT_BUFFER);
  auto* out = static_cast<BYTE*>(lpOutBuffer);
  const DWORD tag = IO_REPARSE_TAG_SYMLINK;
  std::memcpy(out, &tag, 4);
  std::memset(out + 4, 0, 4);
  if (lpBytesReturned) *lpBytesReturned = 8;
  return TRUE;
}

namespace {

// Programs look some functions up at run time in "kernel32.dll" and
// "wtsapi32.dll" (older Windows versions lack them), so those libraries are
// there with them.
const bool g_systemLibraries = [] {
  win::RegisterSystemLibraries();
  return true;
}();

}  // namespace
