#include "app/store_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/program_log.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/api/vx_zip.h"

namespace app {
namespace {

std::string Ansi(std::u16string_view text) { return win::Utf16ToCodePage(CP_ACP, text); }

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsPlainFile(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string ErrorListPath(const Configuration& config) {
  return config.errorFileLog.empty() ? config.dataFolder + u"\\BkpFileError.log" : config.errorFileLog;
}

// A UTF-16 INI file made when missing: byte-order mark, the section line,
// one zero character; the system's INI functions then write into it.
void CreateUnicodeIni(const std::u16string& path, std::string_view section) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string header = "\xFF\xFE[";
  header.push_back('\0');
  for (char c : section) {
    header.push_back(c);
    header.push_back('\0');
  }
  header += "]";
  header.append(3, '\0');
  DWORD written = 0;
  WriteFile(file, header.data(), static_cast<DWORD>(header.size()), &written, nullptr);
  CloseHandle(file);
}

ULONGLONG ParseSize(std::u16string_view text) {
  ULONGLONG value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + static_cast<ULONGLONG>(c - u'0');
  }
  return value;
}

void WriteRunLogLine(const RunState& run, const std::u16string& stored) {
  if (run.runLog == nullptr) return;
  const std::string line = Ansi(OneLine(stored)) + "\r\n";
  DWORD written = 0;
  WriteFile(run.runLog, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void CountStored(RunState& run, const std::u16string& sizeText) {
  ++run.storedFiles;
  run.storedBytes += ParseSize(sizeText);
}

void CountError(MainState& state, const std::u16string& upperPath) {
  ++state.run.errorCount;
  AddErrorFile(state, upperPath);
}

// `refusedFormat` is the log line for an index that does not take the file.
// The index takes the size and time of the file, and where it was stored,
// by the name it is given: the file's own name, so a file that differs
// from another only in case is registered with its own.
void RegisterStored(MainState& state, const FileToStore& file, const std::u16string& upperPath,
                    const std::u16string& stored, const WCHAR* refusedFormat) {
  if (state.libs.addFile == nullptr) return;
  if (state.libs.addFile(file.path.c_str(), kIndexTag) != 1) {
    WriteProgramLog(win::Format(refusedFormat, upperPath.c_str()));
    return;
  }
  if (state.libs.a2ldWww != nullptr) state.libs.a2ldWww(file.path.c_str(), stored.c_str(), kIndexTag);
}

// The name `source` is stored under; a name that another source holds
// gives way to a numbered one, and the program log says so.
std::u16string ClaimDestination(RunState& run, const std::u16string& stored, const std::u16string& source,
                                const std::u16string& upperSource, bool folderIsNew, StoredKind kind) {
  std::u16string claimed = run.owners.Claim(stored, source, folderIsNew, kind);
  if (claimed != stored) {
    WriteProgramLog(win::Format(u"Destination %s taken by another file, %s stored as %s", stored.c_str(),
                                upperSource.c_str(), claimed.c_str()));
  }
  return claimed;
}

// `Src` and `Dest` of `BackupProgress`, with the section's other keys as
// the run found them: one read and one write of the file.
void WriteProgress(MainState& state, const std::u16string& source, const std::u16string& destination) {
  std::vector<std::pair<std::u16string_view, std::u16string_view>> entries;
  for (const auto& [key, value] : state.run.otherProgressKeys) entries.emplace_back(key, value);
  entries.emplace_back(u"Src", source);
  entries.emplace_back(u"Dest", destination);
  state.config.mainIni.WriteSection(u"BackupProgress", entries);
}

// The size and last-write time the walk listed; zero when the texts do not
// read as such (the source then counts as changed and is looked at again).
FileStamp ListedStamp(const FileToStore& file) {
  FileStamp stamp;
  stamp.size = ParseSize(file.sizeText);
  const size_t sep = file.timeText.find(u'_');
  if (sep != std::u16string::npos) {
    stamp.lastWrite = (ParseSize(std::u16string_view(file.timeText).substr(0, sep)) << 32) |
                      (ParseSize(std::u16string_view(file.timeText).substr(sep + 1)) & 0xFFFFFFFFu);
  }
  return stamp;
}

// The stamp of what a read of the path gives: a link's target's.
bool CurrentStamp(const std::u16string& path, FileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  BY_HANDLE_FILE_INFORMATION target;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    stamp = FileStamp{};
    return false;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (!LinkTargetInformation(path, target)) {
      stamp = FileStamp{};
      return false;
    }
    data.nFileSizeHigh = target.nFileSizeHigh;
    data.nFileSizeLow = target.nFileSizeLow;
    data.ftLastWriteTime = target.ftLastWriteTime;
  }
  stamp.size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.lastWrite = (ULONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
  return true;
}

// A source rewritten while it was stored: logged and tried once more; the
// second time it is left for the next run (the previous backup stays and
// the index keeps its old entry, so the next run stores it), and counted
// and listed as a file not backed up: a file that never holds still is
// never in the backup. True to try again.
bool SourceChanged(MainState& state, const std::u16string& upperPath, int attempt) {
  if (attempt == 1) {
    WriteProgramLog(win::Format(u"File changed while it was stored, trying again->%s", upperPath.c_str()));
    return true;
  }
  WriteProgramLog(win::Format(u"File changed while it was stored, left for the next run->%s", upperPath.c_str()));
  CountError(state, upperPath);
  return false;
}

void LogStopped(const std::u16string& upperPath) {
  WriteProgramLog(win::Format(u"Backup stopped, file left for the next run->%s", upperPath.c_str()));
}

// Copies `from` to a new file `to`; what stands at `to` (a stale copy, a
// link, dangling or not) is removed first, never written through.
bool CopyAnew(const std::u16string& from, const std::u16string& to) {
  if (CopyFileW(from.c_str(), to.c_str(), TRUE)) return true;
  const DWORD error = GetLastError();
  if ((error == ERROR_FILE_EXISTS || error == ERROR_FILE_NOT_FOUND) && DeleteFileW(to.c_str())) {
    return CopyFileW(from.c_str(), to.c_str(), TRUE) != FALSE;
  }
  SetLastError(error);
  return false;
}

struct PreparedStore {
  std::u16string upperPath;
  std::u16string destination;
};

// The steps both store operations begin with. False when the file is passed
// over. `storedSuffix` is what the stored file's name adds to the
// destination (".zip" for an archive).
bool PrepareStore(MainState& state, const FileToStore& file, std::u16string_view storedSuffix, PreparedStore& out) {
  out.upperPath = win::ToUpper(file.path);
  if (out.upperPath.find(u"\\1QVDPRO5") != std::u16string::npos) return false;

  BeginStoring(state);
  const Configuration& config = state.config;
  WriteProgress(state, out.upperPath, file.destination);

  std::u16string destination = file.destination;
  std::u16string lpfnIni;
  std::u16string lpfnKey;
  bool lpfnDigest = false;
  if (destination.size() >= kLongDestination) {
    const std::string path8 = Ansi(out.upperPath);
    const WCHAR drive = out.upperPath.empty() ? u'_' : out.upperPath[0];
    const std::u16string lpfnFolder =
        win::Format(u"%s\\%02d\\%c\\LPFN", config.backupFolder.c_str(), state.run.version, drive);
    if (state.libs.getBufferMd5 != nullptr) {
      char digest[33] = {};
      state.libs.getBufferMd5(path8.c_str(), digest, static_cast<int>(path8.size()));
      digest[32] = 0;
      destination = win::Format(u"%s\\%S", lpfnFolder.c_str(), digest);
      lpfnKey = win::Format(u"%S", digest);
      lpfnDigest = true;
    } else {
      destination = win::Format(u"%s\\%s_%s_%s", lpfnFolder.c_str(), file.name.c_str(), file.sizeText.c_str(),
                                file.timeText.c_str());
      lpfnKey = out.upperPath;
    }
    lpfnIni = lpfnFolder + u"\\lpfn.ini";
  }

  // The folders come before the LPFN record, which lives in the last of them.
  // Files of one folder come one after another: its folder is made or
  // found once. (A numbered name stays in the same folder.)
  RunState& run = state.run;
  const size_t slash = destination.rfind(u'\\');
  if (slash != std::u16string::npos) {
    const std::u16string_view folder = std::u16string_view(destination).substr(0, slash);
    if (folder != run.knownFolder) {
      const bool existed = IsFolder(std::u16string(folder));
      if (existed || CreateDestinationFolders(std::u16string(folder))) {
        run.knownFolder = folder;
        run.knownFolderIsNew = !existed;
      }
    }
  }
  const bool folderIsNew = slash != std::u16string::npos && run.knownFolderIsNew &&
                           std::u16string_view(destination).substr(0, slash) == run.knownFolder;
  std::u16string stored = ClaimDestination(run, destination + std::u16string(storedSuffix), file.path, out.upperPath,
                                           folderIsNew, storedSuffix.empty() ? StoredKind::Copy : StoredKind::Archive);
  stored.resize(stored.size() - storedSuffix.size());
  out.destination = std::move(stored);
  if (!lpfnIni.empty()) {
    // The record is written in place: a link planted at its name goes first.
    const DWORD lpfnAttributes = GetFileAttributesW(lpfnIni.c_str());
    if (lpfnAttributes != INVALID_FILE_ATTRIBUTES && (lpfnAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      DeleteFileW(lpfnIni.c_str());
    }
    IniFile(lpfnIni).Write(u"LPFN_md5_Path", lpfnKey.c_str(), lpfnDigest ? out.upperPath : out.destination);
  }
  return true;
}

}  // namespace

bool LinkTargetInformation(const std::u16string& path, BY_HANDLE_FILE_INFORMATION& target) {
  // No data access: the open takes no part in sharing and reads nothing.
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &target) != FALSE;
  CloseHandle(file);
  return known;
}

bool IsStoreTemporary(std::u16string_view name) {
  return name.size() > 4 && win::EqualsNoCase(name.substr(name.size() - 4), u".tmp");
}

bool CopyIntoBackupTree(const std::u16string& from, const std::u16string& to) {
  const std::u16string temporary = to + u".tmp";
  if (CopyAnew(from, temporary) &&
      MoveFileExW(temporary.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  const DWORD error = GetLastError();
  DeleteFileW(temporary.c_str());
  SetLastError(error);
  return false;
}

void BeginStoring(MainState& state) {
  RunState& run = state.run;
  if (run.storing) return;
  run.storing = true;
  setZipStopFlag(&run.stopRequested);
  run.owners.Open(OwnerListPath(state.config));
  run.otherProgressKeys.clear();
  for (auto& entry : state.config.mainIni.ReadSection(u"BackupProgress")) {
    if (!win::EqualsNoCase(entry.first, u"Src") && !win::EqualsNoCase(entry.first, u"Dest")) {
      run.otherProgressKeys.push_back(std::move(entry));
    }
  }
}

void EndStoring(MainState& state) {
  state.run.knownFolder.clear();
  state.run.owners.Close();
  state.run.otherProgressKeys.clear();
  state.run.storing = false;
  setZipStopFlag(nullptr);
}

std::u16string OwnerListPath(const Configuration& config) { return config.dataFolder + u"\\BkpDestOwner.lst"; }

std::u16string DestinationPath(std::u16string_view backupFolder, WORD version, std::u16string_view filePath) {
  std::u16string out;
  out.reserve(backupFolder.size() + filePath.size() + 8);
  out.append(backupFolder);
  out += win::Format(u"\\%02d\\", version);
  for (char16_t c : filePath) {
    if (c != u':') out.push_back(c);
  }
  for (char16_t& c : out) {
    if (IsReplacedInDestination(c)) c = u'_';
  }
  return out;
}

std::u16string SizeText(DWORD sizeHigh, DWORD sizeLow) {
  return win::Format(u"%llu", (static_cast<ULONGLONG>(sizeHigh) << 32) | sizeLow);
}

std::u16string TimeText(const FILETIME& lastWrite) {
  return win::Format(u"%lu_%lu", lastWrite.dwHighDateTime, lastWrite.dwLowDateTime);
}

void CopyFileToBackup(MainState& state, const FileToStore& file) {
  PreparedStore prepared;
  if (!PrepareStore(state, file, u"", prepared)) return;
  const std::u16string& destination = prepared.destination;

  // The new copy is complete, and of an unchanged source, before it
  // replaces the old one. The temporary is made anew, never through a link
  // or a stale file left there.
  const bool replacing = IsPlainFile(destination);
  const std::u16string temporary = destination + u".tmp";
  FileStamp expected = ListedStamp(file);
  for (int attempt = 1;; ++attempt) {
    bool copied = CopyAnew(file.path, temporary);
    FileStamp now;
    if (copied && (!CurrentStamp(file.path, now) || now != expected)) {
      DeleteFileW(temporary.c_str());
      if (!SourceChanged(state, prepared.upperPath, attempt)) return;
      expected = now;
      continue;
    }
    copied = copied && MoveFileExW(temporary.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!copied) {
      DeleteFileW(temporary.c_str());
      CountError(state, prepared.upperPath);
      WriteProgramLog(win::Format(u"Error for copy%s==%s", prepared.upperPath.c_str(), destination.c_str()));
      return;
    }
    break;
  }
  WriteRunLogLine(state.run, destination);
  CountStored(state.run, file.sizeText);
  RegisterStored(state, file, prepared.upperPath, destination,
                 replacing ? u"Issue in adding file to reg dll_3-> %s" : u"Issue in adding file to reg dll_4-> %s");
}

void ZipFileToBackup(MainState& state, const FileToStore& file) {
  PreparedStore prepared;
  if (!PrepareStore(state, file, u".zip", prepared)) return;
  std::u16string archivePath = prepared.destination + u".zip";
  WriteProgramLog(archivePath);

  // This source's copy where the archive's name without ".zip" points
  // makes way for the archive; another source's file there is left alone.
  if (state.run.owners.IsOwner(prepared.destination, file.path) && IsPlainFile(prepared.destination)) {
    DeleteFileW(prepared.destination.c_str());
  } else if (NeedsUnicodeArchive(state, file.name)) {
    const bool stored = ZipUnicodeFile(state, prepared.upperPath, archivePath, file);
    if (!stored) {
      CountError(state, prepared.upperPath);
      WriteProgramLog(win::Format(u"Issue in creating zip->%s", archivePath.c_str()));
    }
    return;
  }

  FileStamp expected = ListedStamp(file);
  bool zip64 = NeedsZip64Archive(expected.size);
  for (int attempt = 1;; ++attempt) {
    StoreResult result;
    if (zip64) {
      result = ZipLargeFile(state, file, prepared.upperPath, archivePath, expected);
    } else {
      LocalZipHandle* handle = createArchive(archivePath.c_str());
      if (handle == nullptr) {
        CountError(state, prepared.upperPath);
        WriteProgramLog(win::Format(u"Issue in creating zip->%s", archivePath.c_str()));
        return;
      }
      result = AddFileToArchive(state, handle, file, prepared.upperPath, archivePath, expected);
      if (result == StoreResult::TooLarge) {
        // Grew past what the own format holds, or did not compress below it.
        zip64 = true;
        --attempt;
        continue;
      }
    }
    if (result != StoreResult::SourceChanged) return;
    if (!SourceChanged(state, prepared.upperPath, attempt)) return;
  }
}

bool NeedsZip64Archive(ULONGLONG size) { return size >= kZip64Size; }

StoreResult ZipLargeFile(MainState& state, const FileToStore& file, const std::u16string& upperPath,
                         const std::u16string& archivePath, FileStamp& expected) {
  // Written under a temporary name and put in place only when complete, as
  // the own writer's archives are.
  const std::u16string temporary = archivePath + u".tmp";
  DeleteFileW(temporary.c_str());
  bool written = false;
  {
    VxZip zip;
    zip.put_Utf8(true);
    zip.put_OemCodePage(65001);
    written = zip.NewZip(win::Utf16ToUtf8(temporary).c_str()) &&
              zip.AppendOneFileOrDir(win::Utf16ToUtf8(file.path).c_str(), false) && zip.WriteZipAndClose();
  }
  FileStamp now;
  const bool unchanged = CurrentStamp(file.path, now) && now == expected;
  if (!written || !unchanged || state.run.stopRequested ||
      !MoveFileExW(temporary.c_str(), archivePath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(temporary.c_str());
    if (state.run.stopRequested) {
      LogStopped(upperPath);
      return StoreResult::Stopped;
    }
    if (written && !unchanged) {
      expected = now;
      return StoreResult::SourceChanged;
    }
    WriteProgramLog(win::Format(u"Issue in adding file to zip->%s", upperPath.c_str()));
    CountError(state, upperPath);
    return StoreResult::Failed;
  }
  WriteRunLogLine(state.run, archivePath);
  CountStored(state.run, file.sizeText);
  RegisterStored(state, file, upperPath, archivePath, u"Issue in adding file to reg dll_2-> %s");
  return StoreResult::Stored;
}

StoreResult AddFileToArchive(MainState& state, LocalZipHandle* handle, const FileToStore& file,
                             const std::u16string& upperPath, const std::u16string& archivePath, FileStamp& expected) {
  const size_t slash = upperPath.rfind(u'\\');
  const std::u16string entryName = slash == std::u16string::npos ? upperPath : upperPath.substr(slash + 1);
  // The file is read by its own name: another that differs only in case
  // is another file.
  const DWORD added = addFile(kZipSourceFile, entryName.c_str(), file.path.c_str(), handle);
  // A failed entry makes the close discard the new archive, so an archive
  // from an earlier run stays in place.
  const DWORD closed = closeArchive(handle);
  FileStamp now;
  if (added == kZipStopped) {
    LogStopped(upperPath);
    return StoreResult::Stopped;
  }
  if (added == kZipTooLarge) return StoreResult::TooLarge;
  if (added == kZipSourceChanged) {
    CurrentStamp(file.path, expected);
    return StoreResult::SourceChanged;
  }
  if (added != kZipOk) {
    WriteProgramLog(win::Format(u"Issue in adding file to zip->%s", upperPath.c_str()));
    CountError(state, upperPath);
    return StoreResult::Failed;
  }
  if (closed != kZipOk) {
    CountError(state, upperPath);
    WriteProgramLog(win::Format(u"Issue in creating zip->%s", archivePath.c_str()));
    return StoreResult::Failed;
  }
  // The index takes the file's size and time as they are when it is
  // registered; they must be those of what the archive holds.
  if (!CurrentStamp(file.path, now) || now != expected) {
    expected = now;
    return StoreResult::SourceChanged;
  }
  WriteRunLogLine(state.run, archivePath);
  CountStored(state.run, file.sizeText);
  RegisterStored(state, file, upperPath, archivePath, u"Issue in adding file to reg dll_2-> %s");
  return StoreResult::Stored;
}

void AddErrorFile(MainState& state, const std::u16string& upperPath) {
  const std::u16string list = ErrorListPath(state.config);
  CreateUnicodeIni(list, "Error Files");
  IniFile(list).Write(u"Error Files", win::Format(u"%d", state.run.errorCount).c_str(), upperPath);
}

bool NeedsUnicodeArchive(MainState& state, std::u16string_view fileName) {
  if (!state.run.unicodeSwitch) return false;
  for (char16_t c : fileName) {
    if (c > 0xC0) {
      if (state.run.firstUnicode) {
        state.config.mainIni.Write(u"unicode", u"check", u"1");
        state.run.firstUnicode = 0;
      }
      return true;
    }
  }
  return false;
}

bool IsReplacedInDestination(char16_t c) {
  switch (c) {
    case u'%': case u'\'': case u'&': case u'[': case u']': case u'(': case u')': case u'$': case u'@':
      return true;
    default:
      return false;
  }
}

bool IsNumberedArchiveName(std::u16string_view name) {
  if (name.size() <= 10 || !win::EqualsNoCase(name.substr(0, 6), u"QVENT0") ||
      !win::EqualsNoCase(name.substr(name.size() - 4), u".zip")) {
    return false;
  }
  for (char16_t c : name.substr(6, name.size() - 10)) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

bool CreateDestinationFolders(const std::u16string& folder) {
  const size_t mark = folder.find(u"\\01\\");
  const size_t baseLength = mark == std::u16string::npos ? std::min<size_t>(3, folder.size()) : mark + 4;
  std::u16string path = folder.substr(0, baseLength);
  if (!IsFolder(path)) CreateDirectoryW(path.c_str(), nullptr);
  size_t start = baseLength;
  while (start < folder.size()) {
    size_t end = folder.find(u'\\', start);
    if (end == std::u16string::npos) end = folder.size();
    if (end > start) {
      if (path.back() != u'\\') path += u'\\';
      path.append(folder, start, end - start);
      CreateDirectoryW(path.c_str(), nullptr);
    }
    start = end + 1;
  }
  if (IsFolder(path)) return true;
  WriteProgramLog(u"Directory Not Created : CreateDir Not Work");
  WriteProgramLog(folder);
  return false;
}

bool IsUnicodeFileStored(const MainState& state, const std::u16string& upperPath, const std::u16string& sizeText,
                         const std::u16string& timeText, std::u16string& oldArchive) {
  oldArchive.clear();
  const std::u16string record = IniFile(state.config.folderListIni)
                                    .ReadString(u"File Name", IniFile::Key(upperPath).c_str(), u"QVAV", 2048);
  if (record == u"QVAV") return false;
  const size_t mark = record.find(u'?');
  if (mark == std::u16string::npos) return false;
  oldArchive = record.substr(0, mark);
  // Only while its archive is there: one that was deleted is written anew.
  if (std::u16string_view(record).substr(mark + 1) == sizeText + u"_" + timeText && IsPlainFile(oldArchive)) {
    oldArchive.clear();
    return true;
  }
  return false;
}

namespace {

constexpr const WCHAR* kUnicodeTemporaries = u"C:\\kv\\unicode";

// A folder of our own for the one copied file: made anew (never one that
// was there before, nor through a link at the parent) and seen empty, so
// nothing but that file enters the archive.
bool MakePrivateFolder(std::u16string& folder) {
  const DWORD parent = GetFileAttributesW(kUnicodeTemporaries);
  if (parent == INVALID_FILE_ATTRIBUTES) {
    if (!CreateDirectoryW(kUnicodeTemporaries, nullptr)) return false;
  } else if (!(parent & FILE_ATTRIBUTE_DIRECTORY) || (parent & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  static DWORD next = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    folder = win::Format(u"%s\\%lu_%lu", kUnicodeTemporaries, GetCurrentProcessId(), ++next);
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      WIN32_FIND_DATAW found;
      HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &found);
      bool empty = true;
      if (find != INVALID_HANDLE_VALUE) {
        do {
          const std::u16string_view name = found.cFileName;
          if (name != u"." && name != u"..") empty = false;
        } while (empty && FindNextFileW(find, &found));
        FindClose(find);
      }
      if (empty) return true;
      RemoveDirectoryW(folder.c_str());
      return false;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

// Only a numbered archive below the backup folder is ever deleted for a
// record of the list, whatever the list file says.
bool IsOwnUnicodeArchive(const Configuration& config, const std::u16string& path) {
  const std::u16string prefix = config.backupFolder + u"\\";
  const size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos || path.size() <= prefix.size()) return false;
  const std::u16string_view name = std::u16string_view(path).substr(slash + 1);
  return win::EqualsNoCase(std::u16string_view(path).substr(0, prefix.size()), prefix) &&
         path.find(u"\\..\\") == std::u16string::npos && IsNumberedArchiveName(name);
}

}  // namespace

bool ZipUnicodeFile(MainState& state, const std::u16string& upperPath, std::u16string& archivePath,
                    const FileToStore& file) {
  std::u16string oldArchive;
  if (IsUnicodeFileStored(state, upperPath, file.sizeText, file.timeText, oldArchive)) {
    WriteProgramLog(win::Format(u"%s : Backup already done.", upperPath.c_str()));
    return true;
  }
  IniFile& mainIni = state.config.mainIni;
  const int number = mainIni.ReadInt(u"unicode", u"count", 0) + 1;
  const size_t slash = archivePath.rfind(u'\\');
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : archivePath.substr(0, slash);
  if (!IsFolder(folder)) CreateDestinationFolders(folder);
  archivePath = win::Format(u"%s\\QVENT0%d.zip", folder.c_str(), number);

  std::u16string temporaryFolder;
  if (!MakePrivateFolder(temporaryFolder)) {
    WriteProgramLog(win::Format(u"Error for creating temporary folder for->%s", upperPath.c_str()));
    return false;
  }
  const std::u16string copy = temporaryFolder + u"\\" + file.name;
  const auto removeTemporaries = [&] {
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(temporaryFolder.c_str());
  };
  if (!CopyFileW(file.path.c_str(), copy.c_str(), TRUE)) {
    removeTemporaries();
    WriteProgramLog(win::Format(u"Error for copy%s==%s", upperPath.c_str(), copy.c_str()));
    return false;
  }

  // Paths go to the toolkit in UTF-8: a folder named outside the ANSI code
  // page keeps its name.
  bool written = false;
  {
    VxZip zip;
    zip.put_Utf8(true);
    if (!zip.NewZip(win::Utf16ToUtf8(archivePath).c_str())) {
      removeTemporaries();
      WriteProgramLog(u"Error for creating zip file. return");
      return false;
    }
    zip.put_OemCodePage(65001);
    zip.AppendFiles(win::Utf16ToUtf8(temporaryFolder + u"\\").c_str(), true);
    written = zip.WriteZipAndClose();
  }
  removeTemporaries();
  if (!written) {
    WriteProgramLog(u"Error for adding file in zip file. return");
    return false;
  }

  mainIni.Write(u"unicode", u"count", win::Format(u"%d", number));
  CreateUnicodeIni(state.config.folderListIni, "File Name");
  IniFile(state.config.folderListIni)
      .Write(u"File Name", upperPath.c_str(),
             win::Format(u"%s?%s_%s", archivePath.c_str(), file.sizeText.c_str(), file.timeText.c_str()));
  // The old archive goes only now that its successor is in place.
  if (!oldArchive.empty() && !win::EqualsNoCase(oldArchive, archivePath) &&
      IsOwnUnicodeArchive(state.config, oldArchive)) {
    DeleteFileW(oldArchive.c_str());
  }
  WriteProgramLog(archivePath);
  CountStored(state.run, file.sizeText);
  return true;
}

}  // namespace app
