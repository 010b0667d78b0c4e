#pragma once
// A whole host file read and rewritten under a flock, for the stores that
// other processes share (INI files, registry hives). flock locks belong to
// the open file, so two openers in one process exclude each other too.
// Rewrites replace the file whole (a new file renamed over it), so a reader
// or a crash never meets half a file; a writer that waited for the lock on a
// file replaced meanwhile opens the new one.
#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace win {

class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

  // open(2) flags plus the lock (LOCK_SH or LOCK_EX), waited for. The open
  // never blocks on a FIFO or device, and anything but a regular file is
  // refused (EACCES). False with errno set when the file cannot be opened or
  // locked.
  bool Open(const std::string& path, int flags, int lockKind);
  // The same for a descriptor that `open` makes (-1 with errno set fails);
  // for LOCK_EX, `open` is called again while the file it opened was
  // replaced before the lock was taken. The descriptor is closed with this
  // object.
  bool OpenWith(const std::function<int()>& open, int lockKind);
  int fd() const { return fd_; }
  // The fstat of the open file, made as it was opened.
  const struct stat& Stat() const { return st_; }
  // Before Open: the file is `name` in the folder `dirFd`, which the caller
  // holds open while this object lives. The check after the lock and the
  // replacement then go through that folder, never by the file's path, so a
  // folder on the way swapped for a link meanwhile is not followed.
  void InFolder(int dirFd, std::string name) {
    dirFd_ = dirFd;
    name_ = std::move(name);
  }

  bool ReadAll(std::string& out) const;
  // Writes `data` to a new file beside this one, with its mode and extended
  // attributes, and renames it over this one; on failure the file is left as
  // it was and the new one removed. Where the folder takes no new file
  // (permissions) the file is rewritten in place. `failMidway` (tests) makes
  // the write fail with ENOSPC after half of the data.
  bool ReplaceContents(const std::string& data, bool failMidway = false) const;

 private:
  // The host path of the open file, its links resolved; empty when unknown.
  std::string CurrentPath() const;
  bool RewriteInPlace(const std::string& data) const;

  // Whether `name_` in `dirFd_` is the open file, whose fstat is `st`.
  bool StillInFolder(const struct stat& st) const;

  int fd_ = -1;
  struct stat st_ {};
  int dirFd_ = -1;
  std::string name_;
  mutable off_t knownSize_ = -1;  // the size ReadAll found
};

}  // namespace win
