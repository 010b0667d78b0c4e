#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace win {

LockedFile::~LockedFile() {
  if (fd_ >= 0) ::close(fd_);  // drops the lock
}

bool LockedFile::Open(const std::string& path, int flags, int lockKind) {
  return Adopt(::open(path.c_str(), flags | O_CLOEXEC, 0666), lockKind);
}

bool LockedFile::Adopt(int fd, int lockKind) {
  fd_ = fd;
  if (fd_ < 0) return false;
  while (::flock(fd_, lockKind) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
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

bool LockedFile::ReplaceContents(const std::string& data) const {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(done));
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
  // Writing at least as much as was read leaves nothing behind to cut.
  if (knownSize_ >= 0 && static_cast<off_t>(data.size()) >= knownSize_) return true;
  return ::ftruncate(fd_, static_cast<off_t>(data.size())) == 0;
}

}  // namespace win
