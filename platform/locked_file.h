#pragma once
// A whole host file read and rewritten under a flock, for the stores that
// other processes share (INI files, registry hives). flock locks belong to
// the open file, so two openers in one process exclude each other too.
#include <sys/types.h>

#include <string>

namespace win {

class LockedFile {
 public:
  LockedFile() = default;
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;
  ~LockedFile();

  // open(2) flags plus the lock (LOCK_SH or LOCK_EX), waited for. False with
  // errno set when the file cannot be opened or locked.
  bool Open(const std::string& path, int flags, int lockKind);
  // The same for a descriptor opened elsewhere (-1 with errno set fails);
  // it is closed with this object.
  bool Adopt(int fd, int lockKind);
  int fd() const { return fd_; }

  bool ReadAll(std::string& out) const;
  // Writes `data` from offset 0 and cuts the file after it (when it was
  // read whole and `data` is not shorter, nothing is there to cut).
  bool ReplaceContents(const std::string& data) const;

 private:
  int fd_ = -1;
  mutable off_t knownSize_ = -1;  // the size ReadAll found
};

}  // namespace win
