#pragma once
// The state the main dialog owns: configuration, path sets and run state.
// Every part of the application works on it; it is not locked (the run
// disables the commands that would reload it under a running walk).
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/destination_owners.h"
#include "app/ini_file.h"
#include "platform/kernel32/win_types.h"

namespace app {

// Upper-cased text -> number of the INI key it came from, in ordinal order;
// a text read twice keeps its first number.
using PathSet = std::map<std::u16string, int>;

struct Configuration {
  std::u16string dataFolder;
  std::u16string productFolder;
  std::u16string backupFolder;

  IniFile mainIni;  // "%s\qvarc.ini"
  std::u16string folderListIni;
  std::u16string entSkipPathIni;
  std::u16string errorFileLog;   // "%s\BkpFileError.log"
  std::u16string localStatIni;   // "%s\LocalBkpStat.ini"

  PathSet drives;
  PathSet extensions;
  PathSet excludeFolders;
  PathSet includeFolders;

  std::u16string scheduleMode;
  bool backupOff = false;
  bool cloudBackup = false;
  BYTE dataProtection = 0;

  std::array<BYTE, 2048> policyBlock{};
};

// How the last run ended, for the exit status of an unattended process.
enum class RunEnd {
  NotStarted,  // refused: another copy runs, backup switched off, too little space, nothing to back up
  NotDue,      // the schedule has no backup on this day
  BackedUp,
};

struct RunState {
  RunEnd end = RunEnd::NotStarted;
  // Why no run took place, for the one line an exit without a run gives.
  std::u16string notRunReason;
  int runInProgress = 0;
  int dialogInitialised = 0;
  int automaticMode = 0;
  SYSTEMTIME startTime{};
  WORD version = 0;
  int storedFiles = 0;
  ULONGLONG storedBytes = 0;
  int errorCount = 0;
  int skipCount = 0;
  int localBackupStarted = 0;
  int noDescend = 0;
  BYTE unicodeSwitch = 0;
  BYTE firstUnicode = 0;
  HANDLE runLog = nullptr;
  // The last free-space question was answered by its default button, with
  // nobody there to answer it.
  bool freeSpaceAnsweredAutomatically = false;
  int folderCount = 0;
  ULONGLONG folderBytes = 0;
  // What the store operations keep from the start of a run's storing to its
  // end (store_file.h: BeginStoring, EndStoring).
  bool storing = false;
  DestinationOwners owners;
  // The keys of `BackupProgress` other than `Src` and `Dest`, kept as the
  // run found them, so rewriting the section per file keeps them.
  std::vector<std::pair<std::u16string, std::u16string>> otherProgressKeys;
  // Set while the window closes: the walks stop before the next entry.
  std::atomic<bool> stopRequested{false};
  // The destination folder the last stored file went to, known to exist,
  // and whether this run made it (so it holds nothing but this run's files).
  std::u16string knownFolder;
  bool knownFolderIsNew = false;
};

// Control ids of the main dialog that the configuration and start-up touch.
namespace ids {
inline constexpr int kBackupFolderLink = 1002;
inline constexpr int kLinkShortcut = 1020;
inline constexpr int kBackupOffCheck = 1021;
inline constexpr int kCloudCheck = 1026;
inline constexpr int kCloudTimeStatic = 1049;
inline constexpr int kLocalTimeStatic = 1050;
inline constexpr int kStatusText = 1064;  // the run's status line
inline constexpr int kCountText = 1065;   // the stored-files count
inline constexpr int kExtensionsLink = 1074;
inline constexpr int kExcludeLink = 1077;
inline constexpr int kIncludeLink = 1081;
}  // namespace ids

// What the configuration load and the start-up show on the dialog; the main
// dialog implements it with its controls, tests with a recorder.
class DialogView {
 public:
  virtual ~DialogView() = default;
  virtual void SetControlText(int id, const std::u16string& text) = 0;
  virtual void SetControlCheck(int id, bool checked) = 0;
  virtual void UseDialogFont(int id) = 0;
  virtual void RepaintControl(int id) = 0;
};

class NullDialogView : public DialogView {
 public:
  void SetControlText(int, const std::u16string&) override {}
  void SetControlCheck(int, bool) override {}
  void UseDialogFont(int) override {}
  void RepaintControl(int) override {}
};

}  // namespace app
