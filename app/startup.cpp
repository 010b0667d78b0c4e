#include "app/startup.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/configuration.h"
#include "app/dates.h"
#include "app/program_log.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_text.h"
#include "platform/kernel32/win_time.h"

namespace app {
namespace {

// Is the process `pid` a running copy of this program? Its image must be
// the same file as ours, so a reused id never ends an unrelated process.
bool IsThisProgram(DWORD pid) {
  if (pid == 0 || pid == GetCurrentProcessId()) return false;
  const auto other = win::ProcessImageHostPath(pid);
  const auto self = win::ProcessImageHostPath(GetCurrentProcessId());
  if (!other || !self) return false;
  std::error_code ec;
  return std::filesystem::equivalent(*other, *self, ec);
}

void Missing(const char16_t* what) {
  WriteProgramLog(win::Format(u"%s is not available in this build", what));
}

void FillDefaults(StartupSeams& seams) {
  if (!seams.prepareWindow) seams.prepareWindow = [] {};
  if (!seams.createBackupFolderShortcut) seams.createBackupFolderShortcut = [] { Missing(u"CreateBackupFolderShortcut"); };
  if (!seams.createDesktopShortcut) seams.createDesktopShortcut = [] { Missing(u"CreateDesktopShortcut"); };
  if (!seams.installBKPService) seams.installBKPService = [](int) { Missing(u"installBKPService"); };
  if (!seams.showDashboard) seams.showDashboard = [] {};
  if (!seams.checkFreeSpaceRule) seams.checkFreeSpaceRule = [] { Missing(u"CheckFreeSpaceRule"); return 1; };
  if (!seams.runBackup) seams.runBackup = [] { Missing(u"RunBackup"); };
  if (!seams.recountBackupTotals) seams.recountBackupTotals = [] { Missing(u"RecountBackupTotals"); };
}

// The thread keeps its own copies of the two calls: in interactive mode
// nobody waits for it, and the seams may be gone before it ends.
struct StartupThreadArgs {
  std::function<void()> createDesktopShortcut;
  std::function<void(int mode)> installBKPService;
};

DWORD StartupThread(LPVOID arg) {
  auto* args = static_cast<StartupThreadArgs*>(arg);
  args->createDesktopShortcut();
  args->installBKPService(1);
  delete args;
  return 0;
}

HANDLE StartStartupThread(const StartupSeams& seams) {
  auto* args = new StartupThreadArgs{seams.createDesktopShortcut, seams.installBKPService};
  HANDLE thread = CreateThread(nullptr, 0, StartupThread, args, 0, nullptr);
  if (!thread) delete args;
  return thread;
}

StartOutcome RunAutomatic(MainState& state, StartupSeams& seams) {
  Configuration& config = state.config;
  RunState& run = state.run;
  const IniFile& ini = config.mainIni;
  WritePolicyFile(config, run);
  ini.Write(u"Process", u"PID", win::Format(u"%lu", GetCurrentProcessId()));
  ini.Write(u"Process", u"CMD", u"Y");
  if (config.backupOff) {
    WriteProgramLog(u"---------Keystone Local Backup off so exiting------------------");
    run.notRunReason = u"backup is switched off (BkpONOFF)";
    return StartOutcome::Exit;
  }
  run.automaticMode = 1;
  const std::u16string today = SlashDate(run.startTime);
  const std::u16string lastRule = ini.ReadString(u"LSpopup", u"date", u"", 255);
  if (lastRule == today) {
    if (ini.ReadString(u"LSpopup", u"2GB", u"", 255) == u"1" || ini.ReadString(u"LSpopup", u"5GB", u"", 255) == u"1n") {
      NoteNotRun(run, u"too little free space: the backup was refused earlier today (LSpopup)");
      return StartOutcome::Exit;
    }
  } else {
    run.freeSpaceAnsweredAutomatically = false;
    const int mayRun = seams.checkFreeSpaceRule();
    // The day's question counts as asked only when somebody answered it.
    if (!run.freeSpaceAnsweredAutomatically) ini.Write(u"LSpopup", u"date", today);
    if (mayRun == 0) {
      NoteNotRun(run, u"too little free space for a backup");
      return StartOutcome::Exit;
    }
  }
  seams.runBackup();
  // A run that did not start has said why in its own box line; the reason
  // it gives is the one a refused run can have.
  if (run.end == RunEnd::NotStarted && run.notRunReason.empty()) {
    run.notRunReason = u"nothing is configured to back up (no include folder and no extension)";
  }
  seams.recountBackupTotals();
  return StartOutcome::Exit;
}

// Takes the one-copy lock: the named mutex, owned by this process while it
// runs. The kernel drops the lock of a process that dies, so only a live
// copy keeps another out, whatever the profile recorded.
bool TakeInstanceLock(MainState& state) {
  state.instanceMutex = CreateMutexW(nullptr, TRUE, kMutexName);
  if (!state.instanceMutex) return false;
  if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
  if (ApplySingleInstanceRule(state.commandLine) == 1) return false;
  // An interactive start may have ended a running automatic copy: its lock
  // goes with it, a moment later.
  const DWORD wait = IsAutomaticSwitch(state.commandLine) ? 0 : 5000;
  const DWORD got = WaitForSingleObject(state.instanceMutex, wait);
  return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

}  // namespace

void NoteNotRun(RunState& run, std::u16string reason) {
  WriteProgramLog(u"No backup run: " + reason);
  run.notRunReason = std::move(reason);
}

void ReportExit(const RunState& run) {
  if (ExitStatus(run) != kExitNotBackedUp) return;
  const std::u16string& why = run.notRunReason.empty() ? std::u16string(u"no backup run took place") : run.notRunReason;
  std::fprintf(stderr, "qvarcbkp: no backup run: %s\n", win::Utf16ToUtf8(why).c_str());
}

int ExitStatus(const RunState& run) {
  switch (run.end) {
    case RunEnd::BackedUp: return run.errorCount > 0 ? kExitFilesFailed : kExitBackedUp;
    case RunEnd::NotDue: return kExitBackedUp;
    case RunEnd::NotStarted: break;
  }
  return kExitNotBackedUp;
}

MainState::~MainState() {
  if (startupThread) {
    WaitForSingleObject(startupThread, INFINITE);
    CloseHandle(startupThread);
  }
  if (instanceMutex) CloseHandle(instanceMutex);
}

bool IsAutomaticSwitch(std::u16string_view commandLine) {
  return win::EqualsNoCase(commandLine, u"/AUTOARCBKP") || win::EqualsNoCase(commandLine, u"/A");
}

int ApplySingleInstanceRule(std::u16string_view commandLine) {
  const std::u16string path = DataFolder() + u"\\qvarc.ini";
  if (path.size() > 255) return 0;
  const IniFile ini(path);
  const std::u16string cmd = ini.ReadString(u"Process", u"CMD", u"", 5);
  const DWORD pid = static_cast<DWORD>(ini.ReadInt(u"Process", u"PID", 0));
  if (win::EqualsNoCase(cmd, u"N")) return 1;
  if (!win::EqualsNoCase(cmd, u"Y")) return 0;
  if (IsAutomaticSwitch(commandLine)) return 1;
  if (!IsThisProgram(pid)) return 0;
  HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
  if (process) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    TerminateProcess(process, code);
    CloseHandle(process);
  }
  return 0;
}

void DecideUnicodeSwitch(const IniFile& mainIni, const SYSTEMTIME& today, RunState& run) {
  if (mainIni.ReadInt(u"unicode", u"check", 0) == 1) {
    run.unicodeSwitch = 1;
    return;
  }
  const std::u16string checkDate = mainIni.ReadString(u"unicode", u"checkDate", u"0", 30);
  const std::u16string todayText = SlashDate(today);
  // A date that cannot be read is treated as never set, so the switch
  // recovers instead of staying off for good.
  const std::optional<int> days = checkDate == u"0" ? std::nullopt : DaysBetweenDates(todayText, checkDate);
  if (days && *days < 10) return;
  run.unicodeSwitch = 1;
  run.firstUnicode = 1;
  mainIni.Write(u"unicode", u"checkDate", todayText);
}

void WriteReadme(const std::u16string& backupFolder) {
  const std::u16string path = backupFolder + u"\\readme.txt";
  DeleteFileW(path.c_str());
  // A new file only, so a link planted at the name is not written through.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string text =
      " This is Corvane QVAV keystone Backup Folder. \r\n\r\n"
      " New feature with Advanced, Automatic, Protected Keystone Backup \r\n\r\n"
      " It is safe and important. Kindly do not delete it. \r\n\r\n"
      " Complete Peace of Mind with advanced security and multiple versions. \r\n\r\n"
      " For Settings Run: \r\n"
      " qvarcbkp.lnk\r\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

StartOutcome RunStartup(MainState& state, DialogView& view, StartupSeams& seams) {
  FillDefaults(seams);
  Configuration& config = state.config;
  RunState& run = state.run;
  run.firstUnicode = 0;

  if (!TakeInstanceLock(state)) {
    if (state.instanceMutex) CloseHandle(state.instanceMutex);
    state.instanceMutex = nullptr;
    // Nothing else of the profile or the log is touched: the other copy owns them.
    NoteNotRun(run, u"another copy of qvarcbkp is running");
    return StartOutcome::Exit;
  }

  GetLocalTime(&run.startTime);
  seams.prepareWindow();
  RotateProgramLog();
  const SYSTEMTIME& t = run.startTime;
  WriteProgramLog(win::Format(u"\r\n---------Keystone Local Backup Start::%02d/%02d/%04d %02d:%02d------------------",
                              t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute));
  const bool debugBuild = GetFileAttributesW(u"C:\\kv\\qvarc.dbg") != INVALID_FILE_ATTRIBUTES;
  WriteProgramLog(debugBuild ? u"Build : OnlineRC" : u"Build : Online");

  // An unattended run never starts on a configuration it cannot read: it
  // would create a new one by its first write and back up what nobody chose.
  const bool automatic = IsAutomaticSwitch(state.commandLine);
  if (automatic) {
    const std::u16string dataFolder = DataFolder();
    if (dataFolder.empty()) {
      NoteNotRun(run, u"the data folder cannot be found: drive C: is missing or not ready");
      return StartOutcome::Exit;
    }
    if (auto why = UnreadableConfiguration(dataFolder + u"\\qvarc.ini")) {
      NoteNotRun(run, *why);
      return StartOutcome::Exit;
    }
  }

  LoadIniVaultLibrary(state.libs);
  LoadConfiguration(config, run, state.libs, view);

  GetLocalTime(&run.startTime);

  state.startupThread = StartStartupThread(seams);
  // A command line longer than the 255 characters kept cannot equal a switch.
  if (automatic) {
    run.automaticMode = 1;
    WriteProgramLog(u"BEFORE WAIT THREAD");
    if (state.startupThread) WaitForSingleObject(state.startupThread, INFINITE);
    WriteProgramLog(u"AFTER WAIT THREAD");
  }

  seams.createBackupFolderShortcut();
  WriteReadme(config.backupFolder);
  config.errorFileLog = config.dataFolder + u"\\BkpFileError.log";
  config.localStatIni = config.dataFolder + u"\\LocalBkpStat.ini";
  seams.showDashboard();
  const std::u16string pid = win::Format(u"%lu", GetCurrentProcessId());
  ScanFixedDrives(config);
  config.mainIni.Write(u"webdata", u"m_LastFileCount", u"0");
  config.mainIni.Write(u"webdata", u"m_LastFileSize", u"0");
  DecideUnicodeSwitch(config.mainIni, run.startTime, run);

  if (automatic) return RunAutomatic(state, seams);

  config.mainIni.Write(u"Process", u"PID", pid);
  config.mainIni.Write(u"Process", u"CMD", u"N");
  if (!config.backupOff) {
    const std::u16string last = config.mainIni.ReadString(u"LastXBInfo", u"XBTime", u"-", 260);
    view.SetControlText(ids::kLocalTimeStatic, win::Format(u"Local Bkp Time: %s ", last.c_str()));
  }
  if (config.mainIni.ReadInt(u"CB", u"CBKP", 0) == 1) {
    const std::u16string last = config.mainIni.ReadString(u"CB", u"LBT", u"-", 260);
    view.SetControlText(ids::kCloudTimeStatic, win::Format(u"Cloud Bkp Time: %s ", last.c_str()));
  }
  view.UseDialogFont(ids::kLinkShortcut);
  view.UseDialogFont(ids::kBackupFolderLink);
  run.dialogInitialised = 1;
  return StartOutcome::Interactive;
}

}  // namespace app
