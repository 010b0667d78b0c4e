// Drives, free space, special folders and the temporary folder.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_files_internal.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"

using namespace win;

namespace {

// Maps the drive table's type to the number GetDriveTypeW reports. A drive that is not ready
// counts as unknown, and so does a value outside the enumerators, which falls through to the last
// return.
UINT TypeCode(DriveType t) {
  switch (t) {
    case DriveType::Fixed: return DRIVE_FIXED;
    case DriveType::Removable: return DRIVE_REMOVABLE;
    case DriveType::Remote: return DRIVE_REMOTE;
    case DriveType::CdRom: return DRIVE_CDROM;
    case DriveType::RamDisk: return DRIVE_RAMDISK;
    case DriveType::NotReady: return DRIVE_UNKNOWN;
  }
  return DRIVE_UNKNOWN;
}

// The drive letter of a root argument ("C:\", "C:", "c:/"), or 0.
char RootLetter(LPCWSTR root) {
  std::u16string_view r = View(root);
  // An empty argument means the drive of the current directory, so only the first character of
  // that path is used.
  if (r.empty()) {
    WCHAR cwd[MAX_PATH];
    if (GetCurrentDirectoryW(MAX_PATH, cwd) == 0) return 0;
    r = View(cwd);
    return r.empty() ? 0 : static_cast<char>(ToUpper16(r[0]));
  }
  // Characters above 0x7F are refused before the narrowing cast to char, which could otherwise
  // turn one into a plain letter.
  if (r.size() < 2 || r[1] != u':' || r[0] > 0x7F) return 0;
  // Only a bare root passes: "c:" and "c:/" both give 'C', while "C:\x" is too long and "C:x"
  // lacks the separator, so both give 0.
  if (r.size() > 3 || (r.size() == 3 && r[2] != u'\\' && r[2] != u'/')) return 0;
  const char c = static_cast<char>(ToUpper16(r[0]));
  return c >= 'A' && c <= 'Z' ? c : 0;
}

// Byte counts of one volume. `available` is what an ordinary user may still fill, while `free`
// also counts blocks the file system reserves, so it can be larger.
struct Space {
  ULONGLONG available, total, free;
};

// Shared by both free-space calls. False means the Windows error is already set and `out` is not
// to be used; a null or empty path stands for the current folder.
bool DiskSpace(LPCWSTR path, Space& out) {
  std::u16string p = path && *path ? std::u16string(View(path)) : u".";
  ResolvedPath r;
  if (!files::Resolve(p.c_str(), "attributes", r)) return false;
  if (r.isDevice) return Fail(ERROR_INVALID_PARAMETER);
  struct statvfs vfs;
  if (statvfs(r.host.c_str(), &vfs) != 0) {
    return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
  }
  struct stat st;
  // statvfs also answers for a plain file, so the folder check has to be made separately.
  if (stat(r.host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  // Block counts are in units of f_frsize, and the cast comes first so that the product is taken
  // in 64 bits: 1000 blocks of 4096 bytes give 4,096,000.
  out.available = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  out.free = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
  out.total = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
  // A free size set in the drive table overrides the host's figures. The total is raised where
  // needed so that it does not fall below the free space: 100 GB on the host with 200 GB set
  // reports 200 GB for both.
  if (auto d = FindDrive(r.drive); d && d->freeBytes) {
    out.available = out.free = *d->freeBytes;
    out.total = std::max(out.total, *d->freeBytes);
  }
  return true;
}

// The result becomes a path component in SpecialFolder, so a separator, wildcard or control
// character in USER discards the whole name in favour of "User", as does an unset or empty
// variable.
std::u16string UserName() {
  // A profile folder name made only of characters a Windows name may hold.
  const char* u = std::getenv("USER");
  std::u16string name = u && *u ? Utf8ToUtf16(u) : u"User";
  for (char16_t c : name) {
    if (c < 0x20 || std::u16string_view(u"<>:\"/\\|?*").find(c) != std::u16string_view::npos) return u"User";
  }
  return name;
}

// The Windows form of a special folder, or empty for one we do not have.
std::u16string SpecialFolder(int csidl) {
  const std::u16string profile = u"C:\\Users\\" + UserName();
  // The low byte selects the folder; flag bits above it, such as CSIDL_FLAG_CREATE (0x8000), are
  // dropped and change nothing, since the callers create the folder anyway.
  switch (csidl & 0xFF) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return profile + u"\\Desktop";
    case CSIDL_PERSONAL: return profile + u"\\Documents";
    case CSIDL_APPDATA: return profile + u"\\AppData\\Roaming";
    case CSIDL_LOCAL_APPDATA: return profile + u"\\AppData\\Local";
    case CSIDL_PROFILE: return profile;
    case CSIDL_PROGRAMS: return profile + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
    case CSIDL_STARTUP: return profile + u"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    case CSIDL_COMMON_APPDATA: return u"C:\\ProgramData";
    case CSIDL_COMMON_DESKTOPDIRECTORY: return u"C:\\Users\\Public\\Desktop";
    case CSIDL_COMMON_DOCUMENTS: return u"C:\\Users\\Public\\Documents";
    case CSIDL_WINDOWS: return u"C:\\Windows";
    case CSIDL_SYSTEM: return u"C:\\Windows\\System32";
    case CSIDL_PROGRAM_FILES: return u"C:\\Program Files";
    case CSIDL_PROGRAM_FILESX86: return u"C:\\Program Files (x86)";
    default: return {};
  }
}

// Makes a folder of the namespace exist, as the special folders always do
// on Windows. 0 or the error.
DWORD EnsureFolder(const std::u16string& windows) {
  ResolvedPath r;
  if (DWORD err = ResolvePath(windows, r)) return err;
  std::error_code ec;
  // The result of the creation is not looked at: the is_directory test decides, so a folder that
  // already exists succeeds and a file in its place fails.
  std::filesystem::create_directories(r.host, ec);
  if (!std::filesystem::is_directory(r.host, ec)) return ERROR_PATH_NOT_FOUND;
  return 0;
}

}  // namespace

// The count includes the NUL on success and on failure alike: "User" gives 5 both ways.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) return win::Fail(ERROR_INVALID_PARAMETER);
  const std::u16string name = UserName();
  const DWORD needed = DWORD(name.size() + 1);
  if (!lpBuffer || *pcbBuffer < needed) {
    *pcbBuffer = needed;
    return win::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::copy(name.begin(), name.end(), lpBuffer);
  lpBuffer[name.size()] = u'\0';
  *pcbBuffer = needed;
  return TRUE;
}

// Unlike GetUserNameW, the count includes the NUL only when the buffer is too small; on success it
// is the bare length.
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) return win::Fail(ERROR_INVALID_PARAMETER);
  char host[256] = {};
  // The buffer starts zeroed and its last byte is withheld from gethostname, so a cut name still
  // ends in a NUL.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) std::strcpy(host, "localhost");
  std::string name(host);
  // Keeps the part before the first dot, at most 15 characters, the NetBIOS limit. Without a dot
  // find gives npos and 15 wins: "workstation-number7.lan" becomes "WORKSTATION-NUM" after the
  // upper-casing.
  name = name.substr(0, std::min<size_t>(name.find('.'), 15));
  const std::u16string wide = win::ToUpper(win::Utf8ToUtf16(name));
  if (!lpBuffer || *nSize < wide.size() + 1) {
    *nSize = DWORD(wide.size() + 1);
    return win::Fail(ERROR_BUFFER_OVERFLOW);
  }
  std::copy(wide.begin(), wide.end(), lpBuffer);
  lpBuffer[wide.size()] = u'\0';
  *nSize = DWORD(wide.size());
  return TRUE;
}

// A malformed root and a letter missing from the drive table give the same answer,
// DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  const char letter = RootLetter(lpRootPathName);
  if (!letter) return DRIVE_NO_ROOT_DIR;
  const auto d = FindDrive(letter);
  return d ? TypeCode(d->type) : DRIVE_NO_ROOT_DIR;
}

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Bit 0 is A, so drives C and D give 0xC. The shift relies on the table holding upper-case
  // letters.
  for (const auto& d : Drives()) mask |= DWORD(1) << (d.letter - 'A');
  SetLastError(ERROR_SUCCESS);
  return mask;
}

// Each entry is four characters with its NUL, and one more NUL ends the list: C and D return 8
// when they fit and otherwise ask for 9.
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::u16string all;
  for (const auto& d : Drives()) {
    all += char16_t(d.letter);
    all += u":\\";
    all += u'\0';
  }
  // The length without the final NUL when it fits, else the size needed.
  if (!lpBuffer || nBufferLength < all.size() + 1) return static_cast<DWORD>(all.size() + 1);
  std::copy(all.begin(), all.end(), lpBuffer);
  lpBuffer[all.size()] = 0;
  return static_cast<DWORD>(all.size());
}

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  Space s;
  if (!DiskSpace(lpDirectoryName, s)) return FALSE;
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = s.available;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = s.total;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = s.free;
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
  Space s;
  if (!DiskSpace(lpRootPathName, s)) return FALSE;
  // 4 KiB clusters of 512-byte sectors; counts above 32 bits are capped as
  // Windows caps them.
  constexpr ULONGLONG kCluster = 4096;
  // 8 sectors of 512 bytes make up the 4096 of kCluster; the three values must change together.
  // Division cuts, so 10,000 free bytes count as 2 clusters.
  if (lpSectorsPerCluster) *lpSectorsPerCluster = 8;
  if (lpBytesPerSector) *lpBytesPerSector = 512;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = static_cast<DWORD>(std::min<ULONGLONG>(s.free / kCluster, 0xFFFFFFFFu));
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = static_cast<DWORD>(std::min<ULONGLONG>(s.total / kCluster, 0xFFFFFFFFu));
  return TRUE;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  if (!pszPath) return E_INVALIDARG;
  // Cleared first, so that a caller who ignores the result finds an empty string after a later
  // failure.
  pszPath[0] = 0;
  const std::u16string folder = SpecialFolder(csidl);
  // The length must stay below MAX_PATH to leave room for the NUL.
  if (folder.empty() || folder.size() >= MAX_PATH) return E_INVALIDARG;
  if (EnsureFolder(folder) != 0) return E_FAIL;
  std::copy(folder.begin(), folder.end(), pszPath);
  pszPath[folder.size()] = 0;
  return S_OK;
}

// The create argument is ignored, because SHGetFolderPathW makes the folder in either case.
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL) {
  return SHGetFolderPathW(hwnd, csidl, nullptr, SHGFP_TYPE_CURRENT, pszPath) == S_OK;
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  WCHAR local[MAX_PATH];
  if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local) != S_OK) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::u16string temp = std::u16string(View(local)) + u"\\Temp\\";
  // The folder is made before the buffer is looked at, so even a call that only asks for the size
  // leaves it in place.
  if (DWORD err = EnsureFolder(temp)) {
    SetLastError(err);
    return 0;
  }
  // Equal length is still too small because of the NUL: a path of 40 characters needs 41, and that
  // is returned; on success the result is 40.
  if (!lpBuffer || nBufferLength <= temp.size()) return static_cast<DWORD>(temp.size() + 1);
  std::copy(temp.begin(), temp.end(), lpBuffer);
  lpBuffer[temp.size()] = 0;
  return static_cast<DWORD>(temp.size());
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  WCHAR wide[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, wide);
  // With this buffer a path that fits returns at most MAX_PATH; a larger value is the size needed,
  // and `wide` was not filled.
  if (n == 0 || n > MAX_PATH) return 0;
  const std::string ansi = Utf16ToCodePage(CP_ACP, std::u16string_view(wide, n));
  // Sizes are measured after the conversion, as a character may take several bytes in the code
  // page.
  if (!lpBuffer || nBufferLength <= ansi.size()) return static_cast<DWORD>(ansi.size() + 1);
  std::copy(ansi.begin(), ansi.end(), lpBuffer);
  lpBuffer[ansi.size()] = 0;
  return static_cast<DWORD>(ansi.size());
}
