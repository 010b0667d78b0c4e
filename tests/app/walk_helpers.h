#pragma once
// A machine with a data folder, a backup folder on D:, the index and digest
// libraries and an open run log, for the walk and store tests.
#include <string>
#include <vector>

#include "app/startup.h"

namespace apptest {

inline constexpr const WCHAR* kBackupFolder = u"D:\\QV DATA BACKUP\\KCLOUD";
inline constexpr const WCHAR* kVersionFolder = u"D:\\QV DATA BACKUP\\KCLOUD\\01";
inline constexpr const WCHAR* kDataFolder = u"C:\\ProgramData\\Corvane";
inline constexpr const WCHAR* kSkipList = u"C:\\ProgramData\\Corvane\\EntSkipPath.ini";
inline constexpr const WCHAR* kErrorList = u"C:\\ProgramData\\Corvane\\BkpFileError.log";
inline constexpr const WCHAR* kRunLog = u"C:\\ProgramData\\Corvane\\qvbkp\\LB_test.log";

// Sets up the machine (drives C, D and E) and `state` for a run: paths,
// version 1, both libraries loaded, run log open.
void SetUpBackupMachine(app::MainState& state);
// What a run does between two runs: counts to zero, lists deleted, a new
// run log.
void StartNextRun(app::MainState& state);
void CloseRunLog(app::MainState& state);
// Closes the run log and frees the libraries, so the next test's machine
// gets an index of its own.
void TearDownBackupMachine(app::MainState& state);

void MakeFolders(const std::vector<std::u16string>& folders);
void MakeFile(const std::u16string& path, const std::string& bytes);
// "%lu_%lu" of the file's last-write time.
std::u16string TimeTextOf(const std::u16string& path);

// Files below a folder, as '/'-separated paths relative to it, sorted.
std::vector<std::string> TreeListing(const std::u16string& folder);
// Runs a shell command; returns its exit code and fills `output`.
int RunCommand(const std::string& command, std::string* output = nullptr);
// `unzip -t` passes and the entry names are exactly `names`.
void ExpectArchive(const std::u16string& archive, const std::vector<std::string>& names);

// The archive passes `unzip -t` and holds one entry named `name` in UTF-8
// (flag bit 11 set) with these bytes.
void ExpectUnicodeArchive(const std::u16string& archive, const std::u16string& name, const std::string& bytes);

}  // namespace apptest
