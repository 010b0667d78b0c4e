#include "app/restore_dialog.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>

#include "app/ini_file.h"
#include "app/program_log.h"
#include "app/startup.h"
#include "app/store_file.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/message_box.h"
#include "toolkit/api/vx_zip.h"
#include "toolkit/api/vx_zip_entry.h"

namespace app {
namespace {

constexpr ULONGLONG kRestoreSpace = 0x40000000;  // 1 GiB
constexpr const WCHAR* kListHeadings = u"Sr. No.,50;Backup Type,0;Actual Path,0;Backup Path,300;LastBkpTime,110";
constexpr int kBackupPathColumn = 3;
constexpr DWORD kListStyles = 0x521;  // grid lines, full-row selection, flat scroll bars, info tips

bool IsDots(std::u16string_view name) { return name == u"." || name == u".."; }

bool Contains(std::u16string_view upperText, std::u16string_view upperPart) {
  return upperText.find(upperPart) != std::u16string_view::npos;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && win::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsSkippedFolder(const std::u16string& path) {
  const std::u16string upper = win::ToUpper(path);
  for (const char16_t* marker : {u"\\.HG", u"\\.SVN", u"\\$RECYCLE.BIN", u"\\SYSTEM VOLUME INFORMATION"}) {
    if (Contains(upper, marker)) return true;
  }
  return false;
}

// The name the backup gives a stored file: the characters its destination
// rule replaces made '_'.
std::u16string AsBackupNames(std::u16string name) {
  for (char16_t& c : name) {
    if (IsReplacedInDestination(c)) c = u'_';
  }
  return name;
}

bool AllDigits(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// For a list line of an older run, which has no kind: a copy is stored
// under its source's name as the backup names it, or that name with ".<n>"
// before its extension when another file held it.
bool IsCopyName(std::u16string_view storedName, std::u16string_view sourceName) {
  const std::u16string copy = AsBackupNames(std::u16string(sourceName));
  if (win::EqualsNoCase(storedName, copy)) return true;
  const size_t dot = copy.rfind(u'.');
  const size_t cut = dot == std::u16string::npos ? copy.size() : dot;
  const std::u16string_view stem = std::u16string_view(copy).substr(0, cut);
  const std::u16string_view extension = std::u16string_view(copy).substr(cut);
  if (storedName.size() <= stem.size() + extension.size() + 1) return false;
  const std::u16string_view number =
      storedName.substr(stem.size() + 1, storedName.size() - stem.size() - extension.size() - 1);
  return win::EqualsNoCase(storedName.substr(0, stem.size()), stem) && storedName[stem.size()] == u'.' &&
         AllDigits(number) && win::EqualsNoCase(storedName.substr(storedName.size() - extension.size()), extension);
}

std::u16string LastName(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
}

std::u16string WithoutColons(std::u16string_view path) {
  std::u16string out;
  for (char16_t c : path) {
    if (c != u':') out.push_back(c);
  }
  return out;
}

// A source path as a walk lists it: a drive, then names, none empty, "."
// or "..". The lists are files anyone with access to the data or backup
// folder can edit; a source that is not such a path must not lead a
// restored file out of the restore folder.
bool IsPlainSourcePath(std::u16string_view source) {
  if (source.size() < 4 || !((source[0] >= u'A' && source[0] <= u'Z') || (source[0] >= u'a' && source[0] <= u'z')) ||
      source.substr(1, 2) != u":\\" || source.find_first_of(u"/:", 2) != std::u16string_view::npos) {
    return false;
  }
  for (size_t start = 3;;) {
    const size_t end = std::min(source.find(u'\\', start), source.size());
    const std::u16string_view name = source.substr(start, end - start);
    if (name.empty() || name == u"." || name == u"..") return false;
    if (end == source.size()) return true;
    start = end + 1;
  }
}

// Creates the folder chain with wide-character calls, each folder in turn.
bool CreateFolderChain(const std::u16string& folder) {
  for (size_t at = folder.find(u'\\', 3);; at = folder.find(u'\\', at + 1)) {
    const std::u16string part = folder.substr(0, at);
    const DWORD attributes = GetFileAttributesW(part.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryW(part.c_str(), nullptr)) return false;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return false;  // never through a link or a file standing in the way
    }
    if (at == std::u16string::npos) return true;
  }
}

// One restore: its work folder, the names it has put files at (hashes of
// each as spelled), so that none is written twice, and the names one
// destination folder held when first asked.
struct RestoreRun {
  explicit RestoreRun(const RestoreJob& restoring) : job(restoring) {}
  const RestoreJob& job;
  std::u16string work;
  std::unordered_set<std::uint64_t> placed;
  int renamed = 0;
  std::u16string listedFolder;
  std::unordered_set<std::u16string> listedNames;
};

std::uint64_t NameKey(const std::u16string& path) { return std::hash<std::u16string>{}(path); }

// True when the folder of `path` holds an entry of exactly that name, not
// only one whose name differs from it in case (as the folder's listing
// showed when this restore first asked about it).
bool HeldExactly(RestoreRun& run, const std::u16string& path) {
  const size_t slash = path.rfind(u'\\');
  const std::u16string folder = path.substr(0, slash);
  if (folder != run.listedFolder) {
    run.listedFolder = folder;
    run.listedNames.clear();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        run.listedNames.insert(data.cFileName);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  return run.listedNames.count(path.substr(slash + 1)) != 0;
}

// Names a restore tries for one file before it gives up.
constexpr int kNumberedNames = 1000;

// Puts a finished file of the work folder at `destination`, replacing what
// stands there under that name: a file of an earlier restore, even a
// read-only one, or a link (replaced, never written through). Where the
// host folder keeps names apart that differ only in case, the file gets
// its own name beside its twin. A name this restore has written, or one
// that a file spelled otherwise holds in a folder that cannot hold both, is
// never written over: the file goes to the first free numbered name, and
// the program log says so.
bool PutInPlace(RestoreRun& run, const std::u16string& finished, const std::u16string& destination) {
  const size_t slash = destination.rfind(u'\\');
  if (!CreateFolderChain(destination.substr(0, slash))) return false;
  for (int n = 1; n <= kNumberedNames; ++n) {
    const std::u16string name = n == 1 ? destination : NumberedName(destination, n);
    const std::uint64_t key = NameKey(name);
    if (run.placed.count(key)) continue;
    // The name is made first, in its own spelling; the move then takes it.
    HANDLE made = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_POSIX_SEMANTICS, nullptr);
    if (made != INVALID_HANDLE_VALUE) {
      CloseHandle(made);
    } else {
      // Something stands there: a file of an earlier restore under this
      // name is replaced, a twin in a folder that cannot hold both is not.
      const DWORD error = GetLastError();
      if (!HeldExactly(run, name)) {
        if (error == ERROR_FILE_EXISTS) continue;
        return false;
      }
      const DWORD attributes = GetFileAttributesW(name.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
          !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        SetFileAttributesW(name.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
      }
    }
    if (!MoveFileExW(finished.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      if (made != INVALID_HANDLE_VALUE) DeleteFileW(name.c_str());
      return false;
    }
    run.placed.insert(key);
    if (n > 1) {
      ++run.renamed;
      WriteProgramLog(win::Format(u"Restored %s as %s: another file holds its name", destination.c_str(), name.c_str()));
    }
    return true;
  }
  return false;
}

// A new file with the bytes and last-write time of `from`: it gets the
// mode every new file of the user gets, not the backup tree's.
bool CopyAsNewFile(const std::u16string& from, const std::u16string& to) {
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    CloseHandle(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool copied = true;
  for (;;) {
    DWORD got = 0, written = 0;
    if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
      copied = false;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
      copied = false;
      break;
    }
  }
  FILETIME written{};
  if (copied && GetFileTime(in, nullptr, nullptr, &written)) SetFileTime(out, nullptr, nullptr, &written);
  CloseHandle(in);
  CloseHandle(out);
  if (!copied) DeleteFileW(to.c_str());
  return copied;
}

// Extracts the one file an archive of the backup holds into the empty work
// folder and puts it at `destination`; an empty destination keeps the
// entry's own name in `folder`. Paths travel in UTF-8, so names outside the
// ANSI code page keep their names. False (logged) when the archive does
// not open, holds anything but one file, or the file cannot be put there.
bool ExtractOnlyFile(RestoreRun& run, const std::u16string& archive, const std::u16string& folder,
                     std::u16string destination) {
  const std::u16string& work = run.work;
  VxZip zip;
  zip.put_Utf8(true);
  if (!zip.OpenZip(win::Utf16ToUtf8(archive).c_str())) {
    WriteProgramLog(win::Format(u"Restore Error for OpenZip : %s", archive.c_str()));
    return false;
  }
  std::unique_ptr<VxZipEntry> only(zip.get_NumEntries() == 1 ? zip.GetEntryByIndex(0) : nullptr);
  const char* entryName = only ? only->fileName() : nullptr;
  bool extracted = entryName && !only->get_IsDirectory() && only->ExtractInto(win::Utf16ToUtf8(work).c_str());
  only.reset();
  zip.CloseZip();
  // The work folder holds the one file now, whatever the entry called it.
  std::u16string finished;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((work + u"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      extracted = extracted && finished.empty();
      finished = work + u"\\" + data.cFileName;
      if (destination.empty()) destination = folder + u"\\" + data.cFileName;
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  if (extracted && !finished.empty() && PutInPlace(run, finished, destination)) return true;
  if (!finished.empty()) DeleteFileW(finished.c_str());
  WriteProgramLog(win::Format(u"Error for Extract : %s", archive.c_str()));
  return false;
}

// A file of the tree as a new file at `destination`, made in the work folder.
void RestoreCopy(RestoreRun& run, const std::u16string& path, const std::u16string& destination) {
  const std::u16string finished = run.work + u"\\copy";
  if (!CopyAsNewFile(path, finished) || !PutInPlace(run, finished, destination)) {
    DeleteFileW(finished.c_str());
    WriteProgramLog(win::Format(u"Error for copy%s==%s", path.c_str(), destination.c_str()));
  }
}

// A file the backup did not make, or an archive that cannot be extracted:
// it comes back as the file it is, under its path below the version folder.
void RestoreAsItIs(RestoreRun& run, const std::u16string& path) {
  const std::u16string destination = RestoreDestination(run.job.versionFolder, path, run.job.restoreFolder);
  if (!destination.empty()) RestoreCopy(run, path, destination);
}

void RestoreFile(RestoreRun& run, const std::u16string& path) {
  const RestoreJob& job = run.job;
  const std::u16string upper = win::ToUpper(path);
  if (Contains(upper, u"\\1QVDPRO5")) return;

  // A file the owner list names comes back under its source's path and
  // name: an archive as the file it holds, a copy as the file it is.
  if (const auto owner = job.owners.find(upper); owner != job.owners.end() && IsPlainSourcePath(owner->second.source)) {
    const StoredSource& stored = owner->second;
    const std::u16string destination = job.restoreFolder + u"\\" + WithoutColons(stored.source);
    StoredKind kind = stored.kind;
    if (kind == StoredKind::Unknown) {
      kind = IsCopyName(LastName(path), LastName(stored.source)) ? StoredKind::Copy : StoredKind::Archive;
    }
    if (kind == StoredKind::Archive) {
      if (!ExtractOnlyFile(run, path, {}, destination)) RestoreAsItIs(run, path);
    } else {
      RestoreCopy(run, path, destination);
    }
    return;
  }
  // A Unicode archive that a record names: the file it holds, under the
  // entry's own name, in its source's folder.
  if (const auto record = job.recordedArchives.find(win::ToUpper(OneLine(path)));
      record != job.recordedArchives.end() && IsPlainSourcePath(record->second)) {
    const std::u16string& source = record->second;
    const size_t slash = source.rfind(u'\\');
    const std::u16string folder =
        job.restoreFolder + u"\\" + WithoutColons(std::u16string_view(source).substr(0, slash));
    if (!ExtractOnlyFile(run, path, folder, {})) RestoreAsItIs(run, path);
    return;
  }
  RestoreAsItIs(run, path);
}

// A folder of the restore's own below the restore folder, made anew and
// empty, where each file is finished before it is put in place.
bool MakeWorkFolder(const std::u16string& restoreFolder, std::u16string& work) {
  if (!CreateFolderChain(restoreFolder)) return false;
  static std::atomic<unsigned> next{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    work = win::Format(u"%s\\~restore-%lu-%u", restoreFolder.c_str(), GetCurrentProcessId(), ++next);
    if (CreateDirectoryW(work.c_str(), nullptr)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

void RemoveWorkFolder(const std::u16string& work) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((work + u"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((work + u"\\" + data.cFileName).c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(work.c_str());
}

ULONGLONG LeadingCount(std::u16string_view text) {
  ULONGLONG n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    n = std::min<ULONGLONG>(n * 10 + (c - u'0'), INT_MAX);
  }
  return n;
}

std::u16string LocalTimeText(const FILETIME& time) {
  FILETIME local{};
  SYSTEMTIME t{};
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &t)) return u"-";
  return win::Format(u"%02d/%02d/%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
}

// The subfolders of `folder` in listing order, with their find data.
std::vector<WIN32_FIND_DATAW> Subfolders(const std::u16string& folder) {
  std::vector<WIN32_FIND_DATAW> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsDots(data.cFileName)) found.push_back(data);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

constexpr UINT kProgressMessage = WM_APP + 0x116;
constexpr UINT kDoneMessage = WM_APP + 0x117;

}  // namespace

bool HasRestoreSpace(const std::u16string& restoreFolder) {
  if (restoreFolder.empty()) return true;
  const std::u16string root = std::u16string(1, restoreFolder[0]) + u":\\";
  ULARGE_INTEGER free{};
  if (GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &free)) return free.QuadPart >= kRestoreSpace;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    return ULONGLONG(freeClusters) * sectorsPerCluster * bytesPerSector >= kRestoreSpace;
  }
  return true;
}

std::u16string RestoreDestination(const std::u16string& versionFolder, const std::u16string& file,
                                  const std::u16string& restoreFolder) {
  if (!StartsWithNoCase(file, versionFolder) || file.size() <= versionFolder.size() ||
      file[versionFolder.size()] != u'\\') {
    return {};
  }
  std::u16string destination = restoreFolder;
  for (char16_t c : win::ToUpper(std::u16string_view(file).substr(versionFolder.size()))) {
    if (c != u':') destination.push_back(c);
  }
  return destination;
}

std::u16string RestoredText(int renamed) {
  std::u16string text = u"Keystone Local Backup restored successfully.";
  if (renamed > 0) {
    text += win::Format(
        u"\n\n%d files were restored under numbered names, as other files held their own names; the program log"
        u" names each.",
        renamed);
  }
  return text;
}

std::unordered_map<std::u16string, std::u16string> RecordedUnicodeArchives(
    const std::vector<std::u16string>& listFiles) {
  std::unordered_map<std::u16string, std::u16string> archives;
  for (const std::u16string& list : listFiles) {
    for (const auto& [source, record] : IniFile(list).ReadSection(u"File Name")) {
      const size_t mark = record.find(u'?');
      if (mark != std::u16string::npos) {
        archives.try_emplace(win::ToUpper(std::u16string_view(record).substr(0, mark)), source);
      }
    }
  }
  return archives;
}

std::unordered_map<std::u16string, StoredSource> StoredSources(const std::vector<std::u16string>& listFiles) {
  std::unordered_map<std::u16string, StoredSource> owners;
  for (const std::u16string& list : listFiles) owners.merge(DestinationOwners::Read(list));
  return owners;
}

RestoreResult RestoreTree(const RestoreJob& job, const std::atomic<bool>& stop,
                          const std::function<void(int)>& onFile) {
  // Depth first in listing order, one open listing per level, so a deep
  // tree costs no stack.
  struct Level {
    HANDLE find;
    std::u16string folder;
  };
  std::vector<Level> levels;
  const auto open = [&](const std::u16string& folder, WIN32_FIND_DATAW& data) {
    HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    levels.push_back({find, folder});
    return true;
  };
  int count = 0;
  RestoreRun run(job);
  const bool haveWork = MakeWorkFolder(job.restoreFolder, run.work);
  if (!haveWork) WriteProgramLog(win::Format(u"Restore folder cannot be made : %s", job.restoreFolder.c_str()));
  WIN32_FIND_DATAW data;
  bool have = open(job.tree, data);
  while (!levels.empty() && !stop) {
    if (!have) {
      FindClose(levels.back().find);
      levels.pop_back();
      if (!levels.empty()) have = FindNextFileW(levels.back().find, &data) != FALSE;
      continue;
    }
    const std::u16string path = levels.back().folder + u"\\" + data.cFileName;
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A link is never followed out of the backup tree.
      if (!IsDots(data.cFileName) && !link && !IsSkippedFolder(path) && open(path, data)) continue;
    } else {
      onFile(++count);
      if (!link && haveWork) RestoreFile(run, path);
    }
    have = FindNextFileW(levels.back().find, &data) != FALSE;
  }
  for (const Level& level : levels) FindClose(level.find);
  if (haveWork) RemoveWorkFolder(run.work);
  return {count, run.renamed};
}

}  // namespace app

BEGIN_MESSAGE_MAP(CRestoreBkp, CDialog)
  ON_NOTIFY(NM_CLICK, 1002, OnBackupLink)
  ON_WM_CTLCOLOR()
  ON_CBN_SELCHANGE(1015, OnVersionChange)
  ON_NOTIFY(NM_DBLCLK, 1019, OnListDoubleClick)
  ON_NOTIFY(LVN_ITEMCHANGED, 1019, OnListItemChanged)
  ON_NOTIFY(NM_CLICK, 1019, OnListClick)
  ON_BN_CLICKED(1044, OnRestore)
  ON_MESSAGE(app::kProgressMessage, OnWorkerProgress)
  ON_MESSAGE(app::kDoneMessage, OnWorkerDone)
END_MESSAGE_MAP()

CRestoreBkp::CRestoreBkp(CWnd* parent) : CDialog(app::kRestoreDialogTemplate, parent) {
  openInShell = [this](const std::u16string& folder) {
    ShellExecuteW(m_hWnd, u"Open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
}

CRestoreBkp::~CRestoreBkp() {
  stop_ = true;
  JoinWorker();
}

void CRestoreBkp::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, 1002, m_link);
  DDX_Control(dx, 1015, m_versions);
  DDX_Control(dx, 1019, m_list);
  DDX_Control(dx, 1044, m_restore);
  DDX_Control(dx, 1045, m_picture);
  DDX_Control(dx, 1052, m_progress);
}

BOOL CRestoreBkp::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(u"Restore Backup");
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_link.SetWindowText(win::Format(u"<a>Backup : %s</a>", m_backupFolder.c_str()).c_str());
  m_list.SetExtendedStyle(app::kListStyles);
  m_list.SetHeadings(app::kListHeadings);
  m_list.LoadColumnInfo();
  for (const WIN32_FIND_DATAW& folder : app::Subfolders(m_backupFolder)) {
    if (win::EqualsNoCase(folder.cFileName, u"01")) {
      m_versions.AddString(u"01");
      break;
    }
  }
  m_versions.ShowWindow(SW_HIDE);
  if (CWnd* label = GetDlgItem(1094)) label->ShowWindow(SW_HIDE);
  m_versions.SetCurSel(0);
  FillList();
  m_restore.EnableWindow(FALSE);
  // The animated picture is a plain static here: shown while a restore runs.
  m_picture.ShowWindow(SW_HIDE);
  m_progress.ShowWindow(SW_HIDE);
  if (CWnd* edit = GetDlgItem(1000)) edit->EnableWindow(FALSE);
  return TRUE;
}

void CRestoreBkp::FillList() {
  m_list.DeleteAllItems();
  const int selected = m_versions.GetCurSel();
  if (selected < 0) return;
  CString version;
  m_versions.GetLBText(selected, version);
  versionFolder_ = win::Format(u"%s\\%s", m_backupFolder.c_str(), version.GetString());
  const std::u16string lastBackup = app::IniFile(m_mainIni).ReadString(u"LastXBInfo", version, u"-");
  int row = 0;
  for (const WIN32_FIND_DATAW& folder : app::Subfolders(versionFolder_)) {
    const std::u16string number = win::Format(u"%d", ++row);
    const std::u16string path = versionFolder_ + u"\\" + folder.cFileName;
    const std::u16string time = lastBackup == u"-" ? app::LocalTimeText(folder.ftLastWriteTime) : lastBackup;
    m_list.AddItem({number.c_str(), folder.cFileName, u"-", path.c_str(), time.c_str()});
  }
}

void CRestoreBkp::SelectRow() {
  m_restore.EnableWindow(TRUE);
  SetDlgItemText(1000, (m_backupFolder.substr(0, 3) + u"entbkp_restore").c_str());
}

void CRestoreBkp::OnBackupLink(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_list.GetItemCount() == 0) {
    MessageBoxW(m_hWnd, u"Local Backup is not available.", app::kCaption, MB_OK);
    return;
  }
  CString text;
  m_link.GetWindowText(text);
  std::u16string folder(text.str());
  for (const std::u16string cut : {u"<a>Backup : ", u"</a>"}) {
    for (size_t at; (at = folder.find(cut)) != std::u16string::npos;) folder.erase(at, cut.size());
  }
  openInShell(folder);
}

HBRUSH CRestoreBkp::OnCtlColor(CDC* dc, CWnd*, UINT) {
  if (dc) dc->SetBkMode(TRANSPARENT);
  return m_whiteBrush;
}

void CRestoreBkp::OnVersionChange() { FillList(); }

void CRestoreBkp::OnListDoubleClick(NMHDR*, LRESULT* result) {
  *result = 0;
  int last = -1;
  for (int i = m_list.GetNextItem(-1, LVNI_SELECTED); i >= 0; i = m_list.GetNextItem(i, LVNI_SELECTED)) last = i;
  if (last >= 0) openInShell(m_list.GetItemText(last, app::kBackupPathColumn).str());
  m_list.SetSelectionMark(-1);
}

void CRestoreBkp::OnListItemChanged(NMHDR* header, LRESULT* result) {
  *result = 0;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(header);
  if (change->uNewState & LVIS_SELECTED) SelectRow();
}

void CRestoreBkp::OnListClick(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_list.GetSelectedCount() > 0) {
    SelectRow();
    return;
  }
  SetDlgItemText(1000, u"");
  m_restore.EnableWindow(FALSE);
}

void CRestoreBkp::OnRestore() {
  if (worker_) return;  // a click that was queued before the button was disabled
  CString restoreFolder;
  GetDlgItemText(1000, restoreFolder);
  if (restoreFolder.IsEmpty() || restoreFolder.str() == u" ") {
    MessageBoxW(m_hWnd, u"Please Select Backup path.", app::kCaption, MB_OK);
    return;
  }
  if (!app::HasRestoreSpace(restoreFolder.str())) {
    MessageBoxW(m_hWnd, u"Data Restore is not possible because of drive space is less than 1 GB", app::kCaption,
                MB_OK);
    return;
  }
  restoreCounter_ = 0;
  m_restore.EnableWindow(FALSE);
  m_list.EnableWindow(FALSE);
  if (m_picture.LoadGifResource(MAKEINTRESOURCEW(app::kBusyAnimation))) m_picture.Draw();
  m_picture.ShowWindow(SW_SHOW);
  m_progress.ShowWindow(SW_SHOW);

  const int mark = m_list.GetSelectionMark();
  const std::u16string tree = mark < 0 ? std::u16string() : m_list.GetItemText(mark, app::kBackupPathColumn).str();
  if (tree.empty()) {
    AfxMessageBox(u"Invalid Backup selected");
    OnWorkerDone(FALSE, 1);
    return;
  }
  const std::u16string stat =
      app::IniFile(m_localStatIni).ReadString(u"LocalStat", u"Stat", u"1500#");
  m_progress.SetRange32(0, int(app::LeadingCount(stat)));
  m_progress.SetPos(0);

  job_ = {versionFolder_, tree, restoreFolder.str(), {}, {}};
  // The data folder's lists are the newest; the backup folder keeps copies
  // for a machine whose data folder is gone.
  std::vector<std::u16string> lists, owners;
  const size_t slash = m_localStatIni.rfind(u'\\');
  if (slash != std::u16string::npos) {
    lists.push_back(m_localStatIni.substr(0, slash) + u"\\folderlist.ini");
    owners.push_back(m_localStatIni.substr(0, slash) + u"\\BkpDestOwner.lst");
  }
  lists.push_back(m_backupFolder + u"\\folderlist.ini");
  owners.push_back(m_backupFolder + u"\\BkpDestOwner.lst");
  job_.recordedArchives = app::RecordedUnicodeArchives(lists);
  job_.owners = app::StoredSources(owners);
  notify_ = m_hWnd;
  stop_ = false;
  worker_ = AfxBeginThread(RestoreWorker, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
  if (!worker_) {
    OnWorkerDone(FALSE, 1);
    return;
  }
  worker_->m_bAutoDelete = FALSE;
  worker_->ResumeThread();
}

// The worker reaches the dialog only by posting to its window: the UI
// thread never waits for it, and it never waits for the UI thread.
UINT CRestoreBkp::RestoreWorker(LPVOID dialog) {
  auto* self = static_cast<CRestoreBkp*>(dialog);
  const app::RestoreResult result = app::RestoreTree(self->job_, self->stop_, [self](int files) {
    if (self->workerFileHook) self->workerFileHook();
    self->restoreCounter_ = files;
    if (!self->progressQueued_.exchange(true)) PostMessageW(self->notify_, app::kProgressMessage, 0, 0);
  });
  self->renamed_ = result.renamed;
  PostMessageW(self->notify_, app::kDoneMessage, result.files > 0, 0);
  return 0;
}

LRESULT CRestoreBkp::OnWorkerProgress(WPARAM, LPARAM) {
  progressQueued_ = false;
  m_progress.SetPos(restoreCounter_);
  return 0;
}

// lParam 1: ended before a worker started (its message was shown).
LRESULT CRestoreBkp::OnWorkerDone(WPARAM restored, LPARAM beforeWorker) {
  JoinWorker();  // it has posted its last message and only returns now
  if (!beforeWorker) {
    if (restored) {
      int low = 0, high = 0;
      m_progress.GetRange(low, high);
      m_progress.SetPos(high);
      MessageBoxW(m_hWnd, app::RestoredText(renamed_).c_str(), app::kCaption, MB_OK);
      const DWORD attributes = GetFileAttributesW(job_.restoreFolder.c_str());
      openInShell(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                      ? job_.restoreFolder
                      : m_backupFolder);
    } else {
      MessageBoxW(m_hWnd, u"Keystone Local Backup is not available.", app::kCaption, MB_OK);
    }
  }
  m_restore.EnableWindow(TRUE);
  m_list.EnableWindow(TRUE);
  m_progress.ShowWindow(SW_HIDE);
  m_picture.Stop();
  m_picture.ShowWindow(SW_HIDE);
  return 0;
}

bool CRestoreBkp::RefuseToClose() {
  if (!worker_) return false;
  MessageBoxW(m_hWnd, u"Backup Restore is in Progress.", app::kCaption, MB_OK);
  return true;
}

void CRestoreBkp::OnOK() {
  if (!RefuseToClose()) CDialog::OnOK();
}

void CRestoreBkp::OnCancel() {
  if (!RefuseToClose()) CDialog::OnCancel();
}

void CRestoreBkp::JoinWorker() {
  if (!worker_) return;
  WaitForSingleObject(worker_->m_hThread, INFINITE);
  delete worker_;
  worker_ = nullptr;
}
