// QVWebLog.dll stand-in: the host product's index of backed-up files.
// A file counts as backed up while its size and last-write time are those
// recorded when it was stored and its copy or archive stands where it was
// put, with the size it had then: a changed file is stored again, and so
// is one whose backup was deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>

#include "companions/companion_api.h"
#include "companions/weblog_index.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace {

std::mutex gMutex;
std::unique_ptr<companions::WebLogIndex> gIndex;
bool gOpenFailed = false;
// The drives stored copies and archives went to (a commit makes each of
// them durable, the group's last files included, whose destinations may
// come only after their records).
std::set<char16_t> gDestinationDrives;

// Makes the group's copies and archives durable before the index says they
// are stored: one syncfs per file system they went to (their data, and the
// renames that put them in place). A test fault "sync" on a drive's root
// stands for a sync that failed.
bool SyncGroupDrives() {
  bool ok = true;
  for (const char16_t drive : gDestinationDrives) {
    const std::u16string root = {drive, u':', u'\\'};
    const auto host = win::MapToHost(root);
    if (!host || win::FaultFor(root, "sync") != 0) {
      ok = false;
      continue;
    }
    const int fd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) ok = false;
    if (fd >= 0) close(fd);
  }
  return ok;
}

companions::WebLogIndex* Index() {
  if (!gIndex && !gOpenFailed) {
    WCHAR common[MAX_PATH] = {};
    std::optional<std::filesystem::path> file;
    if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common) == S_OK) {
      const std::u16string folder = std::u16string(common) + u"\\Corvane";
      CreateDirectoryW(folder.c_str(), nullptr);
      file = win::MapToHost(folder + u"\\QVWebLog.db");
    }
    if (file) gIndex = companions::WebLogIndex::Open(*file);
    gOpenFailed = !gIndex;
    if (gIndex) gIndex->SetBeforeCommit(SyncGroupDrives);
  }
  return gIndex.get();
}

// The size of the plain file at `path` (a link there is none), from the
// look-up's own stat.
std::optional<std::uint64_t> FileSizeOf(const WCHAR* path) {
  win::ResolvedPath r;
  if (win::ResolvePath(win::View(path), r) != 0 || r.isDevice) return std::nullopt;
  struct stat st;
  if (r.statValid) {
    st = r.st;
  } else if (lstat(r.host.c_str(), &st) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<companions::FileStamp> StampOf(const WCHAR* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link stands for the file it leads to: a change of the target is a
    // change of the file.
    HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION target;
    const bool known = GetFileInformationByHandle(file, &target) != FALSE;
    CloseHandle(file);
    if (!known) return std::nullopt;
    data.nFileSizeHigh = target.nFileSizeHigh;
    data.nFileSizeLow = target.nFileSizeLow;
    data.ftLastWriteTime = target.ftLastWriteTime;
  }
  return companions::FileStamp{(ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                               (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                   data.ftLastWriteTime.dwLowDateTime};
}

// A file's key: its folder upper-cased, its name as the host names it, so
// that any spelling of one file finds its entry and names that differ only
// in case (two files where the host folder keeps them apart) have two.
std::string KeyOf(const WCHAR* path) {
  win::ResolvedPath r;
  if (win::ResolvePath(win::View(path), r) != 0) return win::Utf16ToUtf8(win::View(path));
  const size_t slash = r.windows.rfind(u'\\');
  return win::Utf16ToUtf8(win::ToUpper(std::u16string_view(r.windows).substr(0, slash + 1)) +
                          win::HostNameToWindows(win::Utf8ToUtf16(r.host.filename().native())));
}
std::string TagOf(const WCHAR* tag) { return win::Utf16ToUtf8(win::View(tag)); }

// Pending writes are committed when the program frees the library at the
// end of a run (or exits).
struct CommitAtUnload {
  ~CommitAtUnload() {
    std::lock_guard<std::mutex> lock(gMutex);
    gIndex.reset();
  }
} gCommitAtUnload;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BYTE CheckForFile(const WCHAR* path, const WCHAR* tag) {
  if (!path || !tag) return 0;
  const auto stamp = StampOf(path);
  if (!stamp) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  companions::WebLogIndex* index = Index();
  if (!index) return 0;
  const companions::IndexEntry* recorded = index->Find(TagOf(tag), KeyOf(path));
  if (!recorded || recorded->stamp != *stamp || recorded->destination.empty() || !recorded->storedSize) return 0;
  const auto stored = FileSizeOf(win::Utf8ToUtf16(recorded->destination).c_str());
  return stored && *stored == *recorded->storedSize ? 1 : 0;
}

__attribute__((visibility("default"))) BYTE AddFile(const WCHAR* path, const WCHAR* tag) {
  if (!path || !tag) return 0;
  const auto stamp = StampOf(path);
  if (!stamp) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  companions::WebLogIndex* index = Index();
  return index && index->Record(TagOf(tag), KeyOf(path), *stamp) ? 1 : 0;
}

__attribute__((visibility("default"))) BYTE A2LD_WWW(const WCHAR* path, const WCHAR* destination, const WCHAR* tag) {
  if (!path || !destination || !tag) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  companions::WebLogIndex* index = Index();
  const std::u16string_view stored = win::View(destination);
  if (stored.size() >= 2 && stored[1] == u':') gDestinationDrives.insert(win::ToUpper(stored.substr(0, 1))[0]);
  return index && index->SetDestination(TagOf(tag), KeyOf(path), win::Utf16ToUtf8(stored), FileSizeOf(destination))
             ? 1
             : 0;
}

// The copy or archive at `destination` was deleted: the file it held is
// backed up no more. 1 when an entry was forgotten.
__attribute__((visibility("default"))) BYTE RemoveStoredFile(const WCHAR* destination, const WCHAR* tag) {
  if (!destination || !tag) return 0;
  std::lock_guard<std::mutex> lock(gMutex);
  companions::WebLogIndex* index = Index();
  return index && index->ForgetDestination(TagOf(tag), win::Utf16ToUtf8(win::View(destination))) ? 1 : 0;
}

}  // extern "C"
