#include "app/traversal.h"

#include "app/program_log.h"
#include "app/skip_list.h"
#include "app/store_file.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

enum class WalkKind { Include, Drive };

// From the last '.' of the path to its end, upper-cased; so a dot in a
// folder name counts when the file name has none.
std::u16string ExtensionText(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  return win::ToUpper(dot == std::u16string_view::npos ? path : path.substr(dot));
}

// The text up to the first ':' or '\', followed by ":\".
std::u16string DriveRootKey(std::u16string_view path) {
  const size_t end = path.find_first_of(u":\\");
  return std::u16string(path.substr(0, end)) + u":\\";
}

bool IsDriveExcluded(const Configuration& config, std::u16string_view path) {
  return !config.excludeFolders.empty() && config.excludeFolders.count(DriveRootKey(path)) != 0;
}

void ShowStoredCount(MainState& state, DialogView& view) {
  view.SetControlText(ids::kCountText, win::Format(u"%d", state.run.storedFiles));
}

void Walk(MainState& state, DialogView& view, const std::u16string& folder, WalkKind kind);

void TakeSubfolder(MainState& state, DialogView& view, const std::u16string& prefix, const WIN32_FIND_DATAW& entry,
                   WalkKind kind) {
  const std::u16string path = win::ToUpper(prefix + entry.cFileName);
  const Configuration& config = state.config;
  if (MatchesSkipList(path, kind == WalkKind::Drive ? SkipColumn::DriveFolder : SkipColumn::IncludeFolder)) {
    RecordSkippedEntry(state, path);
    return;
  }
  if (config.excludeFolders.count(path) != 0) return;
  if (IsDriveExcluded(config, path)) {
    RecordSkippedEntry(state, path);
    return;
  }
  // A link could loop the walk or pull in a tree from outside the source.
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    RecordSkippedEntry(state, path);
    WriteProgramLog(win::Format(u"Folder link not entered : %s", path.c_str()));
    return;
  }
  view.SetControlText(ids::kStatusText, path);
  ShowStoredCount(state, view);
  if (kind == WalkKind::Drive && state.run.storedFiles % 50 == 0) {
    WriteProgramLog(win::Format(u"Files Traversed : %d", state.run.storedFiles));
  }
  if (state.run.noDescend == 0) Walk(state, view, path, kind);
}

// True when the entry is a file that can be read as one. A link is taken
// as the file it leads to, as a Windows read through it would be, so its
// size and time are the target's; a link that leads out of its drive (the
// layer opens nothing there), to nothing or to no file, and a device, FIFO
// or socket, are recorded and passed over, never read.
bool TakeAsFile(MainState& state, const std::u16string& path, WIN32_FIND_DATAW& entry) {
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
    RecordSkippedEntry(state, path);
    WriteProgramLog(win::Format(u"Not a file, not read : %s", path.c_str()));
    return false;
  }
  if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  BY_HANDLE_FILE_INFORMATION target{};
  if (!LinkTargetInformation(path, target) ||
      (target.dwFileAttributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY))) {
    RecordSkippedEntry(state, path);
    WriteProgramLog(win::Format(u"File link not followed : %s", path.c_str()));
    return false;
  }
  entry.nFileSizeHigh = target.nFileSizeHigh;
  entry.nFileSizeLow = target.nFileSizeLow;
  entry.ftLastWriteTime = target.ftLastWriteTime;
  return true;
}

void TakeFile(MainState& state, DialogView& view, const std::u16string& prefix, WIN32_FIND_DATAW& entry,
              WalkKind kind) {
  FileToStore file;
  file.name = entry.cFileName;
  file.path = prefix + file.name;
  const Configuration& config = state.config;
  if (IsSkippedPath(file.path) == 1 || IsDriveExcluded(config, file.path)) {
    RecordSkippedEntry(state, file.path);
    return;
  }
  const std::u16string extension = ExtensionText(file.path);
  // The extension whole: "template.tmpl" and "report.system" are stored.
  if (kind == WalkKind::Include && (extension == u".SYS" || extension == u".TMP")) {
    RecordSkippedEntry(state, file.path);
    return;
  }
  ShowStoredCount(state, view);
  if (kind == WalkKind::Drive && config.extensions.count(extension) == 0) return;
  if (!TakeAsFile(state, file.path, entry)) return;
  // Without the index nothing is stored: it is what tells a changed file.
  if (state.libs.checkForFile == nullptr) return;
  if (state.libs.checkForFile(file.path.c_str(), kIndexTag) == 1) return;

  file.destination = DestinationPath(config.backupFolder, state.run.version, file.path);
  file.sizeText = SizeText(entry.nFileSizeHigh, entry.nFileSizeLow);
  file.timeText = TimeText(entry.ftLastWriteTime);
  if (kind == WalkKind::Include && (win::EqualsNoCase(extension, u".zip") || win::EqualsNoCase(extension, u".rar"))) {
    CopyFileToBackup(state, file);
  } else {
    ZipFileToBackup(state, file);
  }
}

// Lists the folder and takes its entries in the order the system gives
// them, entering subfolders at once (depth first).
void Walk(MainState& state, DialogView& view, const std::u16string& folder, WalkKind kind) {
  const std::u16string prefix = !folder.empty() && folder.back() == u'\\' ? folder : folder + u"\\";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((prefix + u"*.*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) {
    // A drive root without entries is empty; any other failure leaves a
    // folder unwalked, which is a failure of the run like an unreadable file.
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
    const std::u16string path = win::ToUpper(folder);
    ++state.run.errorCount;
    AddErrorFile(state, path);
    WriteProgramLog(win::Format(u"Issue in listing folder->%s", path.c_str()));
    return;
  }
  do {
    if (state.run.stopRequested) break;
    const std::u16string_view name(entry.cFileName);
    if (name == u"." || name == u"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      TakeSubfolder(state, view, prefix, entry, kind);
    } else {
      TakeFile(state, view, prefix, entry, kind);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

}  // namespace

void BackupIncludeFolder(MainState& state, DialogView& view, const std::u16string& folder) {
  Walk(state, view, folder, WalkKind::Include);
}

void BackupDriveFolder(MainState& state, DialogView& view, const std::u16string& folder) {
  Walk(state, view, folder, WalkKind::Drive);
}

}  // namespace app
