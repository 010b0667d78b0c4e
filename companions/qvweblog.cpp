// QVWebLog.dll stand-in: the host product's index of backed-up files.
// A file counts as backed up while its size and last-write time are those
// recorded when it was stored, so a changed file is stored again.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>

#include "companions/companion_api.h"
#include "companions/weblog_index.h"
#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/win_files.h"
#include "platform/win_text.h"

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

std::string KeyOf(const WCHAR* path) { return win::Utf16ToUtf8(win::ToUpper(win::View(path))); }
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
  const auto recorded = index->Find(TagOf(tag), KeyOf(path));
  return recorded && *recorded == *stamp ? 1 : 0;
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
  return index && index->SetDestination(TagOf(tag), KeyOf(path), win::Utf16ToUtf8(stored)) ? 1 : 0;
}

}  // extern "C"
