#pragma once
// The Windows namespace: drive letters mapped onto host folders below one
// root folder, the emulated current directory and the program folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_types.h"

namespace win {

enum class DriveType { Fixed, Removable, Remote, CdRom, RamDisk, NotReady };

struct DriveInfo {
  char letter;                      // 'A'..'Z'
  std::filesystem::path hostPath;   // host folder behind the drive root
  DriveType type;
  std::optional<ULONGLONG> freeBytes;  // reported free space, when the table says so
};

// The root folder of the emulated machine ($KEYSTONE_ROOT, else
// $XDG_DATA_HOME/keystone-backup, else ~/.local/share/keystone-backup).
std::filesystem::path RootFolder();

// The drive table (drives.ini in the root), sorted by letter.
std::vector<DriveInfo> Drives();
std::optional<DriveInfo> FindDrive(char letter);

// Makes the next call read the root, the drive table and the program folder
// afresh (tests change KEYSTONE_ROOT or drives.ini between cases).
void ReloadNamespace();

// The Windows form of the program folder (default "C:\Program Files\Corvane")
// and the host folder it stands for (the running executable's folder).
std::u16string ProgramFolder();

// Normalises a Windows path: both separators, "\\?\" prefix, "." and "..",
// relative paths against the emulated current directory. Returns the absolute
// form "X:\a\b" (drive letter upper case), or nullopt when it is not a path of
// a drive in the table. "\\.\NUL" maps to itself.
std::optional<std::u16string> FullWindowsPath(std::u16string_view path);

// The host path of a Windows path, resolved case-insensitively component by
// component (an exact match first, then a case-insensitive scan of the
// parent); components that do not exist yet keep the spelling given.
// nullopt when the path is outside the table (never reachable).
std::optional<std::filesystem::path> MapToHost(std::u16string_view path);

// The Windows path of a host path below a drive or the program folder.
std::optional<std::u16string> MapFromHost(const std::filesystem::path& hostPath);

}  // namespace win
