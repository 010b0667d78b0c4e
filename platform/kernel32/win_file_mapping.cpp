// Read-only file mappings over mmap. The mapping object keeps its own copy
// of the file's descriptor, so that the file handle may be closed first,
// and each view remembers its length for munmap.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_files_internal.h"
#include "platform/kernel32/win_handle.h"

using namespace win;

namespace {

// Owns the duplicated descriptor and closes it when destroyed. An fd of -1 means none is held, so
// an object whose duplication failed closes nothing.
struct MappingObject : HandleObject {
  int fd = -1;
  // File size when the mapping was made; it bounds each view, and later growth of the file does
  // not raise it.
  std::size_t length = 0;
  ~MappingObject() override {
    if (fd >= 0) close(fd);
  }
};

// Must be held for every access to views().
std::mutex& viewLock() {
  static std::mutex lock;
  return lock;
}

// Base address of each live view to its length, needed because UnmapViewOfFile receives the
// address alone.
std::map<const void*, std::size_t>& views() {
  static std::map<const void*, std::size_t> table;
  return table;
}

}  // namespace

HANDLE CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect, DWORD dwMaximumSizeHigh,
                          DWORD dwMaximumSizeLow, LPCSTR lpName) {
  // Only what the toolkit asks for: a whole file, read-only, unnamed.
  if (flProtect != PAGE_READONLY || dwMaximumSizeHigh != 0 || dwMaximumSizeLow != 0 || lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int fd = files::DescriptorOf(hFile);
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // mmap refuses a length of zero, so an empty file is turned away here with an error of its own.
  if (st.st_size == 0) {
    SetLastError(ERROR_FILE_INVALID);
    return nullptr;
  }
  auto mapping = std::make_shared<MappingObject>();
  mapping->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (mapping->fd < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  mapping->length = static_cast<std::size_t>(st.st_size);
  return MakeHandle(mapping);
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                     SIZE_T dwNumberOfBytesToMap) {
  auto mapping = HandleAs<MappingObject>(hFileMappingObject);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (dwDesiredAccess != FILE_MAP_READ || dwFileOffsetHigh != 0 || dwFileOffsetLow != 0 ||
      dwNumberOfBytesToMap > mapping->length) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Zero asks for the whole file: of 10,000 bytes, 0 maps 10,000 and 4096 maps 4096, while 10,001
  // was refused above.
  const std::size_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : mapping->length;
  // The view stays valid after the mapping handle is closed, since mmap does not need the
  // descriptor afterwards.
  void* view = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, mapping->fd, 0);
  if (view == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(viewLock());
  views()[view] = length;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
  std::size_t length = 0;
  {
    std::lock_guard<std::mutex> guard(viewLock());
    auto it = views().find(lpBaseAddress);
    // Only the exact base address is accepted; a pointer inside a view, or one already unmapped,
    // fails.
    if (it == views().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    length = it->second;
    // The entry must go before munmap. In the other order another thread could be given the same
    // address by mmap and record it, and this erase would then drop the new view's entry.
    views().erase(it);
  }
  munmap(const_cast<void*>(lpBaseAddress), length);
  return TRUE;
}
