#pragma once
// Processes of the stand-in layer: the current process, opening, waiting on
// and ending other processes, the process snapshot, and starting programs.
// Programs are started with posix_spawn and an argument vector split by the
// Windows command-line rules, never through a shell.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_types.h"

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

inline constexpr DWORD ERROR_BAD_LENGTH = 24;
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;

// The pseudo handle ((HANDLE)-1) of the calling process.
HANDLE GetCurrentProcess();
DWORD GetCurrentProcessId();

// Fails with ERROR_INVALID_PARAMETER for an id of no running process. The
// handle refers to that one process even if its id is later reused.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// STILL_ACTIVE while the process runs. For a program this process started:
// its exit status, the code given to TerminateProcess, or 128 + the signal
// that ended it; for other processes the code is known only when this
// process terminated it, else 0.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Kills the process (SIGKILL); on the calling process it ends it at once.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// Ends the calling process at once with the code (stdio buffers flushed).
[[noreturn]] void ExitProcess(UINT uExitCode);

// The Windows path of a process's executable (lpdwSize: in, the buffer's
// size in characters; out, the length). A process whose executable lies
// outside the Windows namespace fails with ERROR_PATH_NOT_FOUND.
BOOL QueryFullProcessImageNameW(HANDLE hProcess, DWORD dwFlags, LPWSTR lpExeName, LPDWORD lpdwSize);

// A snapshot of the running processes, read from /proc. szExeFile is the
// executable's file name; a name without an extension gets ".exe", as the
// program starter accepts "X.EXE" for a file named "X".
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);
BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe);

// Starts a program. The program is lpApplicationName, else the first token
// of lpCommandLine; a bare name is looked for in the program folder, then in
// the current directory, with ".exe" added when it has no extension. "X.EXE"
// resolves, without regard to case, to a file "X.EXE" or "X" of the mapped
// folder. The argument vector is lpCommandLine split as CommandLineToArgvW
// does. No handle is inherited; window and console flags have no effect.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// The shell: only executables can be opened (verb null, "open" or "runas").
// Anything else fails with SE_ERR_NOASSOC / ERROR_NO_ASSOCIATION.
inline constexpr int SE_ERR_FNF = 2;
inline constexpr int SE_ERR_PNF = 3;
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr int SE_ERR_NOASSOC = 31;
inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;

struct HWND__;
using HWND = HWND__*;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

// Returns a value above 32 on success, else an SE_ERR_ code.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile, LPCWSTR lpParameters, LPCWSTR lpDirectory,
                        INT nShowCmd);
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

// Process tokens. This machine has one user, so a token stands for the
// user the process runs as: CreateProcessAsUserW starts the program as
// CreateProcessW does, and privileges are all held when the process runs as
// root (otherwise AdjustTokenPrivileges reports ERROR_NOT_ALL_ASSIGNED, as
// Windows does for a privilege the account lacks).
// Test faults (win::InjectFault): OpenProcessToken at "TOKEN" with the
// operation "token", DuplicateTokenEx there with "duplicate";
// LookupPrivilegeValueW at the privilege's name with
// "privilege"; AdjustTokenPrivileges at the name with "enable" or "disable"
// (ERROR_NOT_ALL_ASSIGNED is reported as Windows does: success, that code
// as the last error).
inline constexpr DWORD TOKEN_ASSIGN_PRIMARY = 0x0001;
inline constexpr DWORD TOKEN_DUPLICATE = 0x0002;
inline constexpr DWORD TOKEN_IMPERSONATE = 0x0004;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_ADJUST_DEFAULT = 0x0080;
inline constexpr DWORD TOKEN_ADJUST_SESSIONID = 0x0100;
inline constexpr DWORD TOKEN_ALL_ACCESS = 0x000F01FF;
inline constexpr DWORD MAXIMUM_ALLOWED = 0x02000000;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr DWORD ERROR_NO_TOKEN = 1008;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};
using PLUID = LUID*;

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};
using PTOKEN_PRIVILEGES = TOKEN_PRIVILEGES*;

enum SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
};
enum TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation };

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES lpTokenAttributes,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken);
// The privilege names of Windows ("SeTcbPrivilege", ...) and their values;
// lpSystemName must be null (this machine). Unknown names fail with
// ERROR_NO_SUCH_PRIVILEGE.
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid);
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
// Needs TOKEN_ADJUST_PRIVILEGES; DisableAllPrivileges is not supported.
// Nothing changes state, so a previous state lists no privileges.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);
BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                          LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                          BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation);

namespace win {

// One argument as a command line carries it, the inverse of the split below:
// quoted when it is empty or holds blanks or quotes, with the backslashes
// before a quote (or the closing quote) doubled.
std::u16string QuoteCommandLineArgument(std::u16string_view arg);

// Splits a command line as CommandLineToArgvW does: the program name ends at
// the next blank outside quotes (no escapes in it); in the arguments, 2n
// backslashes before a quote give n backslashes and toggle quoting, 2n+1
// give n backslashes and a literal quote, and "" inside quotes is a quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The host path of a program named by a Windows path or a bare name, found
// as CreateProcessW finds it; nullopt with the last error set.
std::optional<std::filesystem::path> FindProgram(std::u16string_view program);

// A new token of the machine's one user, with all access (the terminal
// sessions hand these out).
HANDLE NewUserToken();

// The host path of the executable of process `pid` (/proc/<pid>/exe), for
// telling whether a process id belongs to a copy of this program.
std::optional<std::filesystem::path> ProcessImageHostPath(DWORD pid);

}  // namespace win
