#include "platform/kernel32/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

namespace win {
namespace {

// Copies the extended attributes (the Windows attributes live in one) of
// `from` to `to`; attributes the file system refuses are left out.
void CopyAttributes(int from, int to) {
  std::vector<char> names(1024);
  ssize_t n = flistxattr(from, names.data(), names.size());
  if (n < 0 && errno == ERANGE) {
    const ssize_t need = flistxattr(from, nullptr, 0);
    if (need <= 0) return;
    names.resize(static_cast<size_t>(need));
    n = flistxattr(from, names.data(), names.size());
  }
  if (n <= 0) return;
  std::vector<char> value(256);
  for (size_t at = 0; at < static_cast<size_t>(n);) {
    const char* name = names.data() + at;
    at += std::char_traits<char>::length(name) + 1;
    ssize_t len = fgetxattr(from, name, value.data(), value.size());
    if (len < 0 && errno == ERANGE) {
      const ssize_t need = fgetxattr(from, name, nullptr, 0);
      if (need <= 0) continue;
      value.resize(static_cast<size_t>(need));
      len = fgetxattr(from, name, value.data(), value.size());
    }
    if (len >= 0) fsetxattr(to, name, value.data(), static_cast<size_t>(len), 0);
  }
}

// Writes all of `data` from offset 0; false with errno set.
bool WriteFromStart(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);  // drops the lock
}

bool LockedFile::Open(const std::string& path, int flags, int lockKind) {
  return OpenWith([&] { return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666); }, lockKind);
}

bool LockedFile::OpenWith(const std::function<int()>& open, int lockKind) {
  // Each round loses only to a writer that replaced the file meanwhile.
  for (int round = 0; round < 1000; ++round) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = open();
    if (fd_ < 0) return false;
    struct stat& st = st_;
    if (::fstat(fd_, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
      errno = EACCES;
      return false;
    }
    while (::flock(fd_, lockKind) != 0) {
      if (errno != EINTR) return false;
    }
    // A reader may read the file it opened: it was whole when replaced. A
    // writer must edit the file that is there now.
    if (lockKind != LOCK_EX) return true;
    if (dirFd_ >= 0) {
      if (StillInFolder(st)) return true;
      continue;
    }
    const std::string path = CurrentPath();
    struct stat now {};
    if (path.empty() || (::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)) {
      return true;
    }
  }
  errno = EAGAIN;
  return false;
}

bool LockedFile::StillInFolder(const struct stat& st) const {
  struct stat now {};
  return ::fstatat(dirFd_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

std::string LockedFile::CurrentPath() const {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(link, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return {};
  path.resize(static_cast<size_t>(n));
  // A file no longer in any folder: the caller opens the new one.
  static constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    return "/nonexistent/";
  }
  return path;
}

bool LockedFile::ReadAll(std::string& out) const {
  out.clear();
  char chunk[65536];
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::pread(fd_, chunk, sizeof chunk, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(chunk, static_cast<size_t>(n));
    offset += n;
    // A short read of a regular file is its end: no further read to see it.
    if (static_cast<size_t>(n) < sizeof chunk) {
      knownSize_ = offset;
      return true;
    }
  }
}

bool LockedFile::RewriteInPlace(const std::string& data) const {
  if (!WriteFromStart(fd_, data.data(), data.size())) return false;
  // Writing at least as much as was read leaves nothing behind to cut.
  if (knownSize_ >= 0 && static_cast<off_t>(data.size()) >= knownSize_) return true;
  return ::ftruncate(fd_, static_cast<off_t>(data.size())) == 0;
}

bool LockedFile::ReplaceContents(const std::string& data, bool failMidway) const {
  const bool inFolder = dirFd_ >= 0;
  const std::string path = inFolder ? std::string() : CurrentPath();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
  if (inFolder) {
    // A file removed meanwhile is not made again.
    if (!StillInFolder(st)) {
      errno = ENOENT;
      return false;
    }
  } else if (path.empty() || path.front() != '/') {
    return RewriteInPlace(data);
  }
  const size_t slash = path.rfind('/');
  static std::atomic<unsigned> counter{0};
  const std::string tempName = "." + (inFolder ? name_ : path.substr(slash + 1)) + ".ks-" +
                               std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const std::string temp = inFolder ? tempName : path.substr(0, slash + 1) + tempName;
  const int dir = inFolder ? dirFd_ : AT_FDCWD;
  const std::string& target = inFolder ? name_ : path;
  const int out = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    // A folder that takes no new file still lets its file be written.
    if (errno == EACCES || errno == EPERM) return RewriteInPlace(data);
    return false;
  }
  const size_t first = failMidway ? data.size() / 2 : data.size();
  bool ok = WriteFromStart(out, data.data(), first);
  if (ok && failMidway) {
    errno = ENOSPC;
    ok = false;
  }
  if (ok) {
    CopyAttributes(fd_, out);
    if (::fchown(out, st.st_uid, st.st_gid) != 0) {
      // Only a privileged writer can give another owner; the mode still holds.
    }
    ok = ::fchmod(out, st.st_mode & 07777) == 0;
  }
  const int err = errno;
  ::close(out);
  if (ok && ::renameat(dir, temp.c_str(), dir, target.c_str()) == 0) {
    knownSize_ = static_cast<off_t>(data.size());
    return true;
  }
  const int failure = ok ? errno : err;
  ::unlinkat(dir, temp.c_str(), 0);
  errno = failure;
  return false;
}

}  // namespace win
