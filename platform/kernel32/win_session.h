#pragma once
// The system's version, WOW64 and terminal sessions, as the stand-in layer
// reports them. The machine is described by "sessions.ini" in its root;
// without it the system is the NT 6 family (6.2, as Windows reports it to a
// program without a compatibility manifest), no WOW64, and console session 1
// with its user logged on:
//   [system]  version=6.2   wow64=0
//   [console] session=1     (none: no console session)
//             user=Demo     (empty: nobody logged on)
//             tokenerror=1008  (the error of a token query with nobody
//                               logged on; 0 fails without a code)
// The run-time-bound functions are in the in-process libraries
// "kernel32.dll" (IsWow64Process, WTSGetActiveConsoleSessionId) and
// "wtsapi32.dll" (WTSQueryUserToken, WTSSendMessageA,
// WTSQuerySessionInformationA, WTSFreeMemory); a test can take either away
// and put them back with win::RegisterSystemLibraries.
#include "platform/kernel32/win_types.h"

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

enum WTS_INFO_CLASS {
  WTSInitialProgram,
  WTSApplicationName,
  WTSWorkingDirectory,
  WTSOEMId,
  WTSSessionId,
  WTSUserName,
  WTSWinStationName,
  WTSDomainName,
  WTSConnectState,
};
inline constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;
inline const HANDLE WTS_CURRENT_SERVER_HANDLE = nullptr;
inline constexpr int IDTIMEOUT = 32000;
inline constexpr int IDASYNC = 32001;

// dwOSVersionInfoSize must be the structure's size.
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
// "C:\Windows\System32" and, for the 32-bit system folder,
// "C:\Windows\SysWOW64". The length copied, or the size needed when the
// buffer is too small.
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemWow64DirectoryA(LPSTR lpBuffer, UINT uSize);
BOOL IsWow64Process(HANDLE hProcess, LPBOOL Wow64Process);

DWORD WTSGetActiveConsoleSessionId();
// A user token for the console session while its user is logged on; another
// session fails with ERROR_INVALID_PARAMETER.
BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken);
// The message is appended to "session-messages.log" in the root; the
// response is IDASYNC when not waiting, else IDTIMEOUT.
BOOL WTSSendMessageA(HANDLE hServer, DWORD SessionId, LPSTR pTitle, DWORD TitleLength, LPSTR pMessage,
                     DWORD MessageLength, DWORD Style, DWORD Timeout, DWORD* pResponse, BOOL bWait);
// WTSSessionId and WTSUserName of the console session; the buffer is freed
// with WTSFreeMemory. Other classes fail with ERROR_NOT_SUPPORTED.
BOOL WTSQuerySessionInformationA(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPSTR* ppBuffer,
                                 DWORD* pBytesReturned);
void WTSFreeMemory(void* pMemory);

// The name of the user who runs the program (the profile folder's name);
// *pcbBuffer is in characters with the terminator, as on Windows.
BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer);
// The host's name up to its first dot, upper-cased and cut to 15
// characters as a NetBIOS name is; *nSize is in characters, without the
// terminator on success, with it (ERROR_BUFFER_OVERFLOW) when too small.
inline constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize);

namespace win {

// (Re)registers "kernel32.dll" and "wtsapi32.dll" with all their functions.
void RegisterSystemLibraries();

}  // namespace win
