#pragma once
// Starting the host product's companion programs: the scheduling service
// program (install and uninstall), the cloud-account registration, the
// cloud viewer and, in the interactive user's session, the cloud upload.
// Every program is started from an argument vector; nothing goes through a
// shell.
#include <functional>
#include <string>

#include "app/startup.h"
#include "platform/kernel32/win_library.h"

namespace app {

inline constexpr const WCHAR* kServiceName = u"QVBKPSRV";

// Starts "program argument" (the program quoted as one argument) with no
// console window and does not wait. A missing program logs only "in
// ShellToEXE".
void ShellToEXE(const std::string& argument, const std::string& program);

// Starts a command line with no console window; a failure is ignored.
void StartHiddenProgram(const std::u16string& command);

// Mode 1 installs the scheduling service, mode 2 uninstalls it; 0 when the
// service manager cannot be opened, 2 when the service exists, else 1. Also
// settles the data-protection flag of the configuration.
int installBKPService(MainState& state, int mode);

// The two schedule commands of the schedule page; `show` puts up a message
// box titled with the caption and an OK button.
using ShowScheduleMessage = std::function<void(const WCHAR* text)>;
void AddSchedule(MainState& state, const ShowScheduleMessage& show);
void RemoveSchedule(MainState& state, const ShowScheduleMessage& show);

// The cloud viewer, opened by the shell with its window shown, and the
// cloud-account registration, started hidden; both from the product folder,
// both failing silently when the program is missing.
void OpenCloudViewer(const Configuration& config);
void StartCloudRegistration(const Configuration& config);

// A process whose executable name is `name` (8-bit, without regard to
// case), opened with all access and an inheritable handle; null when none
// runs or the snapshot cannot be read.
HANDLE FindProcessByName(const std::string& name);

// Starts `command` (a command line, or null) in the interactive user's
// logon session; 1 or 0 as each branch gives it, each failure with its log
// line.
int StartInUserSession(DialogView* dialog, const WCHAR* command);

// What starting a program in the user's session needs of the system: the
// WOW64 and NT6 flags, the terminal-services entries and the host product's
// helper libraries (only the first two matter here). Missing libraries
// leave their entries null.
class CHelper {
 public:
  using GetRMd5Fn = int (*)(const char*, char*);
  using WTSQueryUserTokenFn = BOOL (*)(ULONG, PHANDLE);
  using WTSSendMessageAFn = BOOL (*)(HANDLE, DWORD, LPSTR, DWORD, LPSTR, DWORD, DWORD, DWORD, DWORD*, BOOL);
  using WTSQuerySessionInformationAFn = BOOL (*)(HANDLE, DWORD, int, LPSTR*, DWORD*);
  using WTSGetActiveConsoleSessionIdFn = DWORD (*)();
  using InitializeIndexerFn = int (*)(const char*);

  CHelper();
  virtual ~CHelper();
  CHelper(const CHelper&) = delete;
  CHelper& operator=(const CHelper&) = delete;

  char m_wtsLibraryPath[512] = {};
  char m_kernelPath[512] = {};
  BOOL m_isWow64 = FALSE;
  char m_programFolder[260] = {};
  bool m_isNT6 = false;
  HMODULE m_digestLibrary = nullptr;
  FARPROC m_GetRMd5 = nullptr;
  HMODULE m_wtsLibrary = nullptr;
  WTSQueryUserTokenFn m_WTSQueryUserToken = nullptr;
  WTSSendMessageAFn m_WTSSendMessageA = nullptr;
  WTSQuerySessionInformationAFn m_WTSQuerySessionInformationA = nullptr;
  WTSGetActiveConsoleSessionIdFn m_WTSGetActiveConsoleSessionId = nullptr;
  HMODULE m_behaviourLibrary = nullptr;
  FARPROC m_HeurdataForOsFirewalll = nullptr;
  FARPROC m_HeurdataForOsFirewalllAudit = nullptr;
  FARPROC m_GetDigitalSign = nullptr;
  HMODULE m_dsrLibrary = nullptr;
  FARPROC m_GetDsrStatus = nullptr;
  HMODULE m_indexerLibrary = nullptr;
  FARPROC m_InitializeIndexer = nullptr;
  FARPROC m_SearchInGPX = nullptr;
};

}  // namespace app
