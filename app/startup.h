#pragma once
// The start of the program: the single-instance rule, the Unicode switch,
// the readme of the backup folder and the two ways the start goes on
// (interactive dashboard or one unattended run).
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.h"
#include "app/companion_libraries.h"

namespace app {

inline constexpr const WCHAR* kMutexName = u"Global\\qvarcbkp";
inline constexpr const WCHAR* kCaption = u"Keystone Local Backup";

// True when the whole command line is "/AUTOARCBKP" or "/A", without regard
// to case.
bool IsAutomaticSwitch(std::u16string_view commandLine);

// 1 when this process must exit, 0 when it may go on. Applied only when the
// named mutex already existed. A recorded automatic run is terminated only
// when that process is this same program; a stale or reused id is left alone.
int ApplySingleInstanceRule(std::u16string_view commandLine);

// Arms or leaves off the switch that sends non-ANSI names to the toolkit's
// archives, from `check` and `checkDate` of the section `unicode`.
void DecideUnicodeSwitch(const IniFile& mainIni, const SYSTEMTIME& today, RunState& run);

// Rewrites "%s\readme.txt" in the backup folder; a file that cannot be made
// is skipped silently.
void WriteReadme(const std::u16string& backupFolder);

// The calls of the start-up into parts of the program that are built
// elsewhere; each defaults to a log line saying that the part is missing.
struct StartupSeams {
  // Right after the single-instance rule: the dialog's font, skin, colour
  // key, brushes and cursor.
  std::function<void()> prepareWindow;
  std::function<void()> createBackupFolderShortcut;
  std::function<void()> createDesktopShortcut;
  std::function<void(int mode)> installBKPService;
  std::function<void()> showDashboard;
  std::function<int()> checkFreeSpaceRule;
  std::function<void()> runBackup;
  std::function<void()> recountBackupTotals;
};

// Everything the main dialog owns for the start-up.
struct MainState {
  MainState() = default;
  MainState(const MainState&) = delete;
  MainState& operator=(const MainState&) = delete;
  ~MainState();

  Configuration config;
  RunState run;
  CompanionLibraries libs;
  std::u16string commandLine;
  HANDLE instanceMutex = nullptr;  // "Global\qvarcbkp", held while the state lives
  HANDLE startupThread = nullptr;  // ends before the state does, though nobody waits for it interactively
};

enum class StartOutcome { Interactive, Exit };

// The exit status of a process that ends after its start: 0 when the run
// backed up every file it took or the schedule had nothing due today, 1 when
// files failed (error count above 0), 2 when no run took place.
inline constexpr int kExitBackedUp = 0;
inline constexpr int kExitFilesFailed = 1;
inline constexpr int kExitNotBackedUp = 2;
int ExitStatus(const RunState& run);

// Records why no run takes place and writes it to the program log as one
// line ("No backup run: ..."); the process says it on standard error too
// when it ends (ReportExit).
void NoteNotRun(RunState& run, std::u16string reason);

// The line an ending process writes to standard error: for exit status 2
// the reason recorded (or a general one). Nothing for 0 and 1.
void ReportExit(const RunState& run);

// The dialog initialisation after the window exists: steps from the mutex on.
// Returns Exit when the process must end (with ExitStatus) without showing
// the window.
StartOutcome RunStartup(MainState& state, DialogView& view, StartupSeams& seams);

}  // namespace app
