#pragma once
// The Windows namespace: drive letters mapped onto host folders below one
// root folder, the emulated current directory and the program folder.
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel32/win_types.h"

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

// A table file of the root (drives.ini, the service table, the session
// table): "[section]" lines and "key=value" lines, names and keys in lower
// case, values trimmed, in the order of the file. A file that cannot be read
// (or is no regular file) has no sections.
struct RootTableSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};
std::vector<RootTableSection> ReadRootTable(const std::filesystem::path& file);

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

// A host folder below a drive held open (O_PATH), with the host path it was
// found at; closed when the last holder lets go.
struct HeldFolder {
  int fd = -1;
  std::string path;
  struct ::stat st {};  // its fstat when it was taken: device and inode stay
  HeldFolder(int f, std::string p) : fd(f), path(std::move(p)) {}
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder();
};

// A host path kept as its text. A std::filesystem::path splits itself into
// its components on every assignment, which for a path thousands of folders
// deep costs more than the lookup it serves.
class HostPath {
 public:
  HostPath() = default;
  HostPath(std::string text) : text_(std::move(text)) {}
  HostPath(const char* text) : text_(text) {}
  HostPath(const std::filesystem::path& p) : text_(p.native()) {}
  operator std::filesystem::path() const { return text_; }
  const std::string& native() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  std::string string() const { return text_; }
  bool empty() const { return text_.empty(); }
  // The folder part, as std::filesystem::path gives it for a path without a
  // trailing separator.
  HostPath parent_path() const {
    const size_t slash = text_.rfind('/');
    if (slash == std::string::npos) return HostPath();
    return HostPath(text_.substr(0, slash == 0 ? 1 : slash));
  }
  std::filesystem::path filename() const {
    const size_t slash = text_.rfind('/');
    return slash == std::string::npos ? text_ : text_.substr(slash + 1);
  }
  HostPath operator/(const std::string& name) const {
    return HostPath(text_.empty() || text_.back() == '/' ? text_ + name : text_ + '/' + name);
  }

 private:
  std::string text_;
};

// A Windows path resolved for an operation: its full Windows form, the host
// path (case-insensitively resolved), and what kind of drive holds it.
struct ResolvedPath {
  std::u16string windows;        // "X:\a\b", or "\\.\NUL"
  HostPath host;                 // "/dev/null" for the NUL device
  char drive = 0;                // drive letter of the mount, 0 for NUL
  DriveType type = DriveType::Fixed;
  bool isDevice = false;         // the NUL device
  bool isRoot = false;           // a drive root or the program folder itself
  bool trailingSeparator = false;  // the path ended in '\' or '/': it names a folder
  bool statValid = false;        // `st` holds the lstat of `host` made on the way
  struct ::stat st {};
  bool createdValid = false;     // with statValid: `created` is the entry's creation time
  FILETIME created{};
  // The folder of the drive (or the program folder) the path was reached
  // through, for OpenInside; kept alive by `owner`.
  const std::string* mountHost = nullptr;
  int mountFd = -1;  // that folder held open by the namespace, or -1
  std::shared_ptr<const void> owner;
  // The folder holding the entry, held open, when the lookup had it.
  std::shared_ptr<const HeldFolder> parent;
  int parentError = 0;  // errno of a failed try to hold that folder
  // Without statValid: the folder exists and its kept names, current, say
  // the entry is not in it (no further look needed to fail with
  // ERROR_FILE_NOT_FOUND).
  bool knownMissing = false;
  // `parentSt` is an lstat of the folder holding the entry, made on the way.
  bool parentStatValid = false;
  struct ::stat parentSt {};
};

// Resolves `path` as MapToHost does; returns 0 or the Windows error a call on
// it must fail with (ERROR_INVALID_NAME, ERROR_PATH_NOT_FOUND for a drive or
// share outside the table, ERROR_NOT_READY, ERROR_FILENAME_EXCED_RANGE).
DWORD ResolvePath(std::u16string_view path, ResolvedPath& out);

// Opens the host path of `r` with open(2) flags and mode, following links
// only while they stay inside the folder of the drive it was reached through
// (openat2 with RESOLVE_BENEATH where the kernel has it, else a walk that
// reads every link); -1 with errno set, EXDEV when a link leads out.
int OpenInside(const ResolvedPath& r, int flags, mode_t mode = 0);
// Test-only: the walk instead of openat2. KEYSTONE_NO_OPENAT2=1 in the
// environment asks for the walk too (read with the drive table).
void UseComponentOpensForTests(bool on);

// The folder holding the entry of `r` held open below its drive (links
// followed as OpenInside follows them), and the entry's name in it. Calls
// on (folder->fd, name) with the *at functions reach the entry without the
// path being resolved again. False with errno set (EXDEV: out of the drive);
// false with EINVAL for a drive root or the NUL device, which have no folder.
bool EntryInside(const ResolvedPath& r, std::shared_ptr<const HeldFolder>& folder, std::string& name);
// Holds the folder of `r`, open as `dirFd` for a listing, for the lookups in
// it that follow (the walk opens its files next). `dirFd` stays the caller's.
void HoldListedFolder(const ResolvedPath& r, int dirFd);


// Host names may hold characters no Windows name can: : * ? " < > | and
// the backslash. The layer shows each as U+F000 plus the character (the
// private-use mapping of Windows' Linux subsystem and of Samba) and maps it
// back on the way to the host. Both work on names and on paths (the
// separator of a Windows path is no name character).
std::u16string HostNameToWindows(std::u16string name);
// A Windows path or name in host form, UTF-8, with '/' for each separator.
std::string WindowsPathToHost(std::u16string_view path);

// The Windows form of `path` made absolute against the emulated current
// directory, without looking at the table (GetFullPathNameW). A trailing
// separator is kept. 0 or ERROR_INVALID_NAME.
DWORD NormalizeWindowsPath(std::u16string_view path, std::u16string& out);


}  // namespace win

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
// hModule null (or the program's own handle): the program's path inside the
// program folder; a loaded library: its Windows path.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// The same in the ANSI code page (characters it lacks become '?').
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
