#include "app/backup_run.h"

#include <cstdlib>
#include <vector>

#include "app/configuration.h"
#include "app/dates.h"
#include "app/folder_protection.h"
#include "app/folder_size_popup.h"
#include "app/program_log.h"
#include "app/store_file.h"
#include "app/traversal.h"
#include "app/web_requests.h"
#include "platform/advapi32/win_profile.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"
#include "platform/user32/message_box.h"
#include "platform/user32/win_user.h"

namespace app {
namespace {

constexpr ULONGLONG kFiveGbLimit = 5368706371ull;  // 2,749 bytes short of 5 GiB
constexpr ULONGLONG kTwoGbLimit = 2147482548ull;   // 1,100 bytes short of 2 GiB
constexpr DWORD kTextChars = 1024;

void Missing(const char16_t* what) { WriteProgramLog(win::Format(u"%s is not available in this build", what)); }

// Boxes that nobody can answer (no display) are answered by their default
// button; the program log then says which question got which answer.
void LogUnattendedBoxes() {
  ui::SetUnattendedLogSink([](std::u16string_view line) { WriteProgramLog(line); });
}

std::u16string LocalStatPath(const Configuration& config) {
  return config.localStatIni.empty() ? config.dataFolder + u"\\LocalBkpStat.ini" : config.localStatIni;
}

std::u16string ErrorLogPath(const Configuration& config) {
  return config.errorFileLog.empty() ? config.dataFolder + u"\\BkpFileError.log" : config.errorFileLog;
}

std::u16string VersionFolder(const Configuration& config, WORD version) {
  return win::Format(u"%s\\%02d", config.backupFolder.c_str(), version);
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }


// "%02d-%02d-%04d %02d:%02d:%02d" with the hour on a 12-hour dial and no
// AM or PM mark.
std::u16string TwelveHourTime(const SYSTEMTIME& t) {
  const int hour = t.wHour > 12 ? t.wHour - 12 : t.wHour;
  return win::Format(u"%02d-%02d-%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, hour, t.wMinute, t.wSecond);
}

std::u16string MinuteTime(const SYSTEMTIME& t) {
  return win::Format(u"%02d-%02d-%04d %02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
}

// The day's "count#bytes" with this run's figures added. A value without
// '#' is a count whose byte total was 0.
std::u16string AddToDailyStat(const std::u16string& old, int files, ULONGLONG bytes) {
  if (old.empty()) return win::Format(u"%d#%llu", files, bytes);
  const std::string text = win::Utf16ToUtf8(old);
  const size_t hash = text.find('#');
  const long long oldCount = std::strtoll(text.substr(0, hash).c_str(), nullptr, 10);
  const ULONGLONG oldBytes = hash == std::string::npos ? 0 : std::strtoull(text.c_str() + hash + 1, nullptr, 10);
  return win::Format(u"%lld#%llu", oldCount + files, oldBytes + bytes);
}

void EnableRunButtons(RunSeams& seams, bool enable) {
  seams.enableControl(ids::kTakeBackupNow, enable);
  seams.enableControl(ids::kBackupConfiguration, enable);
}

// Opens the version folder, runs one walk over `roots` and protects the
// folder again unless the host product protects the data itself.
void WalkProtected(MainState& state, const std::vector<std::u16string>& roots,
                   const std::function<void(const std::u16string&)>& walk) {
  std::u16string message;
  const std::u16string version = VersionFolder(state.config, state.run.version);
  state.run.noDescend = 0;
  // The folder is made before it is opened, so even the first run's tree
  // lies below a folder that only its owner may enter.
  CreateDirectoryW(state.config.backupFolder.c_str(), nullptr);
  CreateDirectoryW(version.c_str(), nullptr);
  RemoveReadOnly(message, version);
  for (const auto& root : roots) {
    if (state.run.stopRequested) break;
    if (!root.empty()) walk(root);
  }
  if (!state.config.dataProtection) SetReadOnly(message, version);
}

// The walks take the texts as the map held them when they began; a
// configuration load during a walk rebuilds the maps under it.
std::vector<std::u16string> KeysOf(const PathSet& set) {
  std::vector<std::u16string> keys;
  keys.reserve(set.size());
  for (const auto& [text, number] : set) keys.push_back(text);
  return keys;
}

}  // namespace

void FillRunSeams(RunSeams& seams, MainState& state, DialogView& view) {
  if (!seams.sendLocalBkpStat) {
    seams.sendLocalBkpStat = [&state](int endFlag) { SendLocalBkpStat(state.config.mainIni, endFlag); };
  }
  if (!seams.createBackupFolderShortcut) {
    seams.createBackupFolderShortcut = [] { Missing(u"CreateBackupFolderShortcut"); };
  }
  if (!seams.startInUserSession) seams.startInUserSession = [](const std::u16string&) { Missing(u"StartInUserSession"); };
  if (!seams.computeFolderSize) {
    seams.computeFolderSize = [](const std::u16string& folder) {
      CFolderExtwiseSize calculator;
      calculator.CalculateFolderSize(folder);
    };
  }
  if (!seams.showFolderSizePopup) {
    seams.showFolderSizePopup = [](const std::u16string& folder) {
      CFolderExtwiseSize popup;
      popup.m_folder = folder;
      popup.DoModal();
    };
  }
  if (!seams.showControl) seams.showControl = [](int, bool) {};
  if (!seams.enableControl) seams.enableControl = [](int, bool) {};
  if (!seams.pause) seams.pause = [](DWORD ms) { Sleep(ms); };
  if (!seams.backupIncludeFolder) {
    seams.backupIncludeFolder = [&state, &view](const std::u16string& f) { BackupIncludeFolder(state, view, f); };
  }
  if (!seams.backupDriveFolder) {
    seams.backupDriveFolder = [&state, &view](const std::u16string& d) { BackupDriveFolder(state, view, d); };
  }
}

bool ScheduleGateOpen(const Configuration& config, const RunState& run) {
  if (run.dialogInitialised == 1) return true;
  const int weekday = run.startTime.wDayOfWeek;
  const std::u16string& mode = config.scheduleMode;
  if (win::EqualsNoCase(mode, u"DB")) return true;
  if (win::EqualsNoCase(mode, u"ADB")) return weekday == 2 || weekday == 5;
  if (win::EqualsNoCase(mode, u"WB")) return weekday == 5;
  if (win::EqualsNoCase(mode, u"CB")) {
    return config.mainIni.ReadInt(u"XBSchedule", win::Format(u"%02d", weekday).c_str(), 0) == 1;
  }
  return false;
}

void RunBackup(MainState& state, DialogView& view, RunSeams& seams) {
  FillRunSeams(seams, state, view);
  LogUnattendedBoxes();
  Configuration& config = state.config;
  RunState& run = state.run;

  EnableRunButtons(seams, false);
  run.runInProgress = 1;
  run.end = RunEnd::NotStarted;
  run.skipCount = 0;
  run.storedFiles = 0;
  run.storedBytes = 0;
  run.errorCount = 0;
  // The lists of the last run go before the configuration is read again.
  const std::u16string dataFolder = config.dataFolder.empty() ? DataFolder() : config.dataFolder;
  for (const std::u16string& file : {dataFolder + u"\\EntSkipPath.ini", dataFolder + u"\\BkpFileError.log"}) {
    if (Exists(file)) DeleteFileW(file.c_str());
  }
  seams.showControl(ids::kErrorFilesLink, false);

  LoadConfiguration(config, run, state.libs, view);

  if (config.includeFolders.empty() && config.extensions.empty()) {
    MessageBoxW(nullptr, u"Backup path is not added, kindly add backup path first", kCaption,
                MB_OK | MB_ICONEXCLAMATION);
    EnableRunButtons(seams, true);
    run.runInProgress = 0;
    return;
  }

  GetLocalTime(&run.startTime);
  {
    const SYSTEMTIME& t = run.startTime;
    WriteProgramLog(win::Format(u"\r\n--------- Keystone Local Backup start::%02d/%02d/%04d %02d:%02d ------------------",
                                t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute));
  }
  seams.sendLocalBkpStat(0);

  run.localBackupStarted = 0;
  run.end = RunEnd::NotDue;
  if (ScheduleGateOpen(config, run)) {
    TakeLocalBackup(state, view, seams);
    // A window that closes waits for the run: the bookkeeping of a run cut
    // short is left to the next one.
    if (run.stopRequested) {
      WriteProgramLog(u"Backup stopped as the window closed");
    } else {
      FinishBackupRun(state, view, seams);
    }
    run.end = RunEnd::BackedUp;
  }

  EnableRunButtons(seams, true);
  run.runInProgress = 0;
  seams.sendLocalBkpStat(1);

  // Without a Unicode file there is no list to copy, which is no error.
  const std::u16string copy = config.backupFolder + u"\\folderlist.ini";
  if (!Exists(config.folderListIni)) {
  } else if (CopyIntoBackupTree(config.folderListIni, copy)) {
    WriteProgramLog(u"successfully copied folderlist.ini in kcloud folder.");
  } else {
    WriteProgramLog(u"Error for Copy folderlist.ini");
  }
  // The owner list goes beside it: a restore on a machine whose data
  // folder is gone still tells the archives from the copies.
  const std::u16string owners = OwnerListPath(config);
  if (run.localBackupStarted && Exists(owners) &&
      !CopyIntoBackupTree(owners, config.backupFolder + u"\\BkpDestOwner.lst")) {
    WriteProgramLog(u"Error for Copy BkpDestOwner.lst");
  }

  GetLocalTime(&run.startTime);
  const SYSTEMTIME& t = run.startTime;
  WriteProgramLog(win::Format(u"--------- Keystone Local Backup End::%02d/%02d/%04d %02d:%02d ------------------",
                              t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute));
}

void TakeLocalBackup(MainState& state, DialogView& view, RunSeams& seams) {
  FillRunSeams(seams, state, view);
  Configuration& config = state.config;
  RunState& run = state.run;

  run.version = 1;
  run.localBackupStarted = 1;
  LoadWebLogLibrary(state.libs);
  LoadDigestLibrary(state.libs);

  seams.showControl(ids::kProgressText, true);
  LoadConfiguration(config, run, state.libs, view);

  const std::u16string logFolder = config.dataFolder + u"\\qvbkp";
  CreateDirectoryW(logFolder.c_str(), nullptr);
  const SYSTEMTIME& t = run.startTime;
  const std::u16string logPath =
      win::Format(u"%s\\qvbkp\\LB_%02d-%02d-%04d.log", config.dataFolder.c_str(), t.wDay, t.wMonth, t.wYear);
  HANDLE log = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  run.runLog = log == INVALID_HANDLE_VALUE ? nullptr : log;

  BeginStoring(state);
  WriteProgramLog(u"IncludePaths backup started");
  if (!config.includeFolders.empty()) WalkProtected(state, KeysOf(config.includeFolders), seams.backupIncludeFolder);
  WriteProgramLog(u"IncludePaths backup ended");

  WriteProgramLog(u"Extension backup started");
  if (config.extensions.empty()) {
    WriteProgramLog(u"If Extension not added for backup then not traversing for drives ");
  } else if (!config.drives.empty()) {
    WalkProtected(state, KeysOf(config.drives), seams.backupDriveFolder);
  }
  WriteProgramLog(u"Extension backup ended");
  EndStoring(state);

  if (run.runLog) CloseHandle(run.runLog);
  run.runLog = nullptr;
  FreeRunLibraries(state.libs);

  view.SetControlText(ids::kStatusText, u"Local Backup completed successfully");
  seams.showControl(ids::kProgressText, false);

  config.mainIni.Write(u"webdata", u"m_LastFileCount", win::Format(u"%d", run.storedFiles));
  config.mainIni.Write(u"webdata", u"m_LastFileSize", FormatSize(run.storedBytes));
}

void FinishBackupRun(MainState& state, DialogView& view, RunSeams& seams) {
  FillRunSeams(seams, state, view);
  Configuration& config = state.config;
  RunState& run = state.run;
  const IniFile& ini = config.mainIni;
  const SYSTEMTIME& t = run.startTime;
  const std::u16string today = SlashDate(t);

  if (config.drives.empty()) {
    RemoveDirectoryW(config.backupFolder.c_str());
  } else {
    if (ini.ReadInt(u"CB", u"CBKP", 0) == 1) {
      WriteProgramLog(u"Cloud Backup started");
      view.SetControlText(ids::kStatusText, u"Cloud Backup started");
      WriteProgramLog(u"Cloud backup enabled so taking backup in CB on 2nd day");
      ini.Write(u"CB", u"QVARC00", u"01");
      ini.Write(u"CB", u"00LDT", MinuteTime(t));
      ini.Write(u"CB", u"CBPath", config.backupFolder);
      // Quoted, so a product folder with blanks names one program.
      seams.startInUserSession(win::Format(u"\"%s\\SKYPUT.EXE\"", config.productFolder.c_str()));
    }

    if (run.localBackupStarted == 1) {
      if (!Exists(config.backupFolder + u"\\readme.txt")) WriteReadme(config.backupFolder);
      seams.createBackupFolderShortcut();
      SetFileAttributesW(config.backupFolder.c_str(), FILE_ATTRIBUTE_HIDDEN);

      const std::u16string xbTime = TwelveHourTime(t);
      const std::u16string version = VersionFolder(config, run.version);
      if (ini.ReadString(u"LastXBInfo", u"FirstBkp", u"", kTextChars).empty()) {
        ini.Write(u"LastXBInfo", u"FirstBkp", u"01");
      }
      ini.Write(u"LastXBInfo", u"XBTime", xbTime);
      ini.Write(u"LastXBInfo", u"XBPath", version);
      ini.Write(u"LastXBInfo", win::Format(u"%02d", run.version).c_str(), MinuteTime(t));

      const IniFile cloudStat(config.dataFolder + u"\\cloudstat.ini");
      cloudStat.Write(win::Format(u"LocalBkp-%04d", t.wYear).c_str(), xbTime.c_str(),
                      win::Format(u"%d#%s\\%02d#", run.storedFiles, config.backupFolder.c_str(), run.version));

      seams.computeFolderSize(config.backupFolder);

      if (DaysSinceStatsSent(config) >= 7) {
        ini.Write(u"xbinfo", u"SendDate", DashDate(t));
        ini.Write(u"xbinfo", u"SendDay", win::Format(u"%02d", t.wDay));
        ini.Write(u"xbinfo", u"SendMon", win::Format(u"%02d", t.wMonth));
        ini.Write(u"xbinfo", u"SendYr", win::Format(u"%02d", t.wYear));
        if (!run.automaticMode) {
          seams.sendLocalBkpStat(1);
          seams.showFolderSizePopup(config.backupFolder);
        }
      }
    }
  }

  const IniFile localStat(LocalStatPath(config));
  const std::u16string old = localStat.ReadString(u"BkpStat", today.c_str(), u"", kTextChars);
  localStat.Write(u"BkpStat", today.c_str(), AddToDailyStat(old, run.storedFiles, run.storedBytes));

  view.SetControlText(ids::kCountText, win::Format(u"%d", run.storedFiles));
  seams.pause(1000);

  if (run.errorCount != 0) {
    const std::u16string text = win::Format(u"Local Backup Completed successfully. Error for %d files.", run.errorCount);
    view.SetControlText(ids::kStatusText, text);
    WriteProgramLog(text);
    const std::u16string errorLog = ErrorLogPath(config);
    if (Exists(errorLog)) {
      IniFile(errorLog).Write(u"Error Files", u"count", win::Format(u"%d", run.errorCount));
      seams.showControl(ids::kErrorFilesLink, true);
    }
  } else {
    if (run.storedFiles > 0 && IniFile(config.dataFolder + u"\\EntSkipPath.ini").ReadInt(u"SkipPath", u"count", 0) != 0) {
      view.SetControlText(ids::kErrorFilesLink, u"<a>Show Skip Files</a>");
      seams.showControl(ids::kErrorFilesLink, true);
    }
    view.SetControlText(ids::kStatusText, u"Local Backup Completed successfully");
  }

  if (run.automaticMode) {
    const std::u16string lastCount = localStat.ReadString(u"LocalStat", u"Dt", u"", kTextChars);
    if (lastCount.empty() || !win::EqualsNoCase(lastCount, today)) UpdateLocalStat(state);
  } else {
    UpdateLocalStat(state);
  }
}

int CheckFreeSpaceRule(MainState& state) {
  LogUnattendedBoxes();
  state.run.freeSpaceAnsweredAutomatically = false;
  const IniFile& ini = state.config.mainIni;
  const std::u16string path = ini.ReadString(u"xbinfo", u"XBkpPath", u"", kTextChars);
  const std::u16string root = path.empty() ? std::u16string() : std::u16string(1, path[0]) + u":\\";

  ULARGE_INTEGER totalFree{};
  ULONGLONG freeBytes = 0;
  if (!root.empty() && GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &totalFree)) {
    freeBytes = totalFree.QuadPart;
  } else {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (root.empty() || !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
      WriteProgramLog(u"GetDiskFreeSpace() failed for os drive.");
      return 1;
    }
    freeBytes = ULONGLONG(sectorsPerCluster) * bytesPerSector * freeClusters;
  }

  if (freeBytes > kFiveGbLimit) {
    ini.Write(u"LSpopup", u"2GB", u"");
    ini.Write(u"LSpopup", u"5GB", u"");
    return 1;
  }
  if (freeBytes > kTwoGbLimit) {
    WriteProgramLog(u"Below 5 GB space is remaining.");
    // A box nobody could see is answered by its default button: the run goes
    // on as that answer says, but nobody consented, so nothing is kept and
    // the question comes again next time.
    bool automatic = false;
    ui::SetUnattendedLogSink([&automatic](std::u16string_view line) {
      WriteProgramLog(line);
      automatic = true;
    });
    const int answer = MessageBoxW(nullptr, u"Less than 5 GB space is remaining. Do you want to continue backup?",
                                   kCaption, MB_YESNO | MB_TOPMOST);
    LogUnattendedBoxes();
    state.run.freeSpaceAnsweredAutomatically = automatic;
    if (automatic) {
      WriteProgramLog(answer == IDYES ? u"Low space question answered automatically: backup goes on, answer not kept"
                                      : u"Low space question answered automatically: no backup, answer not kept");
      return answer == IDYES ? 1 : 0;
    }
    if (answer == IDYES) {
      ini.Write(u"LSpopup", u"5GB", u"1y");
      return 1;
    }
    ini.Write(u"LSpopup", u"5GB", u"1n");
    return 0;
  }
  WriteProgramLog(u"Below 2 GB space is remaining. Bakup not tekan");
  MessageBoxW(nullptr, u"We cannot continue backup due to low Drive Storage.Kindly increase the Drive storage", kCaption,
              MB_OK | MB_TOPMOST);
  ini.Write(u"LSpopup", u"2GB", u"1");
  return 0;
}

void UpdateLocalStat(MainState& state) {
  Configuration& config = state.config;
  RunState& run = state.run;
  const std::u16string folder = config.mainIni.ReadString(u"xbinfo", u"XBkpPath", u"", kTextChars) + u"\\01";
  run.folderCount = 0;
  run.folderBytes = 0;
  CountBackupFiles(run, folder);
  const IniFile localStat(LocalStatPath(config));
  localStat.Write(u"LocalStat", u"Dt", SlashDate(run.startTime));
  localStat.Write(u"LocalStat", u"Stat", win::Format(u"%d#%llu", run.folderCount, run.folderBytes));
}

void CountBackupFiles(RunState& run, const std::u16string& folder) {
  WIN32_FIND_DATAW data{};
  const std::u16string pattern = folder + u"\\*.*";
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::u16string_view name = win::View(data.cFileName);
    if (name == u"." || name == u"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A linked folder may lead back up the tree; it is not entered.
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        CountBackupFiles(run, folder + u"\\" + std::u16string(name));
      }
      continue;
    }
    // A temporary of a store that never finished is no backup.
    if (IsStoreTemporary(name)) continue;
    run.folderCount += 1;
    run.folderBytes += (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

int DaysSinceStatsSent(const Configuration& config) {
  const IniFile& ini = config.mainIni;
  const std::u16string sent = ini.ReadString(u"xbinfo", u"SendDate", u"--", kTextChars);
  if (win::EqualsNoCase(sent, u"--")) return 7;
  const auto day = CivilDayNumber(ini.ReadInt(u"xbinfo", u"SendYr", 2017), ini.ReadInt(u"xbinfo", u"SendMon", 11),
                                  ini.ReadInt(u"xbinfo", u"SendDay", 11));
  SYSTEMTIME now;
  GetLocalTime(&now);
  const auto today = CivilDayNumber(now.wYear, now.wMonth, now.wDay);
  if (!day || !today) return 7;
  const long long seconds =
      (*today - *day) * 86400LL + now.wHour * 3600LL + now.wMinute * 60LL + now.wSecond;
  return static_cast<int>(seconds / 86400);
}

std::u16string FormatSize(ULONGLONG bytes) {
  static const char16_t* const kUnits[] = {u"Bytes", u"KB", u"MB", u"GB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value > 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return win::Format(u"%0.2f %s", value, kUnits[unit]);
}

}  // namespace app
