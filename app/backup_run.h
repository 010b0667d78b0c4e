#pragma once
// One backup run: the schedule gate, the local backup with its walks and
// protection, the bookkeeping and statistics files, and the low-disk rule
// both starters consult before a run.
#include <functional>
#include <string>

#include "app/startup.h"

namespace app {

// Controls of the main dialog that a run touches.
namespace ids {
inline constexpr int kTakeBackupNow = 1009;
inline constexpr int kBackupConfiguration = 1027;
inline constexpr int kErrorFilesLink = 1055;
inline constexpr int kProgressText = 1106;
}  // namespace ids

// The calls of a run into parts of the program that are built elsewhere.
// Each missing one defaults to a log line saying so (the display calls and
// the pause to their plain effect, the folder size to its calculator and
// popup).
struct RunSeams {
  std::function<void(int endFlag)> sendLocalBkpStat;           // 0 start, 1 end
  std::function<void()> createBackupFolderShortcut;
  std::function<void(const std::u16string& command)> startInUserSession;
  std::function<void(const std::u16string& folder)> computeFolderSize;
  std::function<void(const std::u16string& folder)> showFolderSizePopup;
  std::function<void(int id, bool show)> showControl;
  std::function<void(int id, bool enable)> enableControl;
  std::function<void(DWORD ms)> pause;                         // the count text stays a moment
  // The walks; by default those of traversal.h.
  std::function<void(const std::u16string& folder)> backupIncludeFolder;
  std::function<void(const std::u16string& drive)> backupDriveFolder;
};

// Fills every empty seam with its default. `state` and `view` must outlive
// the seams.
void FillRunSeams(RunSeams& seams, MainState& state, DialogView& view);

void RunBackup(MainState& state, DialogView& view, RunSeams& seams);
void TakeLocalBackup(MainState& state, DialogView& view, RunSeams& seams);
void FinishBackupRun(MainState& state, DialogView& view, RunSeams& seams);

// True when the gate lets a run go on: always for a run from the dialog,
// else by the schedule mode and the weekday of the start time.
bool ScheduleGateOpen(const Configuration& config, const RunState& run);

// 1 when a run may go ahead, 0 when it must not.
int CheckFreeSpaceRule(MainState& state);

void UpdateLocalStat(MainState& state);
// Adds the number and sizes of all files below `folder` to the folder
// count and folder bytes of the run state.
void CountBackupFiles(RunState& run, const std::u16string& folder);
// Whole days since the date kept under `SendDate`; 7 when none is kept or it
// cannot be read, so the weekly work is done rather than lost.
int DaysSinceStatsSent(const Configuration& config);

// A byte count with two decimals and the unit Bytes, KB, MB or GB.
std::u16string FormatSize(ULONGLONG bytes);

}  // namespace app
