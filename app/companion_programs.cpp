#include "app/companion_programs.h"

#include <cstdio>
#include <cstring>

#include "app/configuration.h"
#include "app/dates.h"
#include "app/program_log.h"
#include "platform/advapi32/win_service.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_session.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/win_user.h"

namespace app {
namespace {

constexpr size_t kShellCommandBytes = 1023;
constexpr size_t kHiddenCommandChars = 1023;
constexpr size_t kSessionCommandBytes = 511;

std::u16string FromAnsi(std::string_view text) { return win::CodePageToUtf16(CP_ACP, text); }
std::string ToAnsi(std::u16string_view text) { return win::Utf16ToCodePage(CP_ACP, text); }

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void CloseBoth(PROCESS_INFORMATION& pi) {
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  pi = {};
}

// The schedule is the key `Task` of `BKP_SERVICE` with today's key beside it.
void WriteSchedule(const MainState& state, bool on) {
  const IniFile& ini = state.config.mainIni;
  ini.Write(u"BKP_SERVICE", DashDate(state.run.startTime).c_str(), on ? u"ON" : u"OFF");
  ini.Write(u"BKP_SERVICE", u"Task", on ? u"1" : u"0");
}

void SettleDataProtection(MainState& state) {
  CompanionLibraries& libs = state.libs;
  if (!libs.getProfileStringEnc) return;
  const std::u16string vaultFile = state.config.dataFolder + u"\\QVDATAPROT.INI";
  WCHAR value[260] = {};
  libs.getProfileStringEnc(u"DATABKP", u"PROTECTION", u"2", value, 260, vaultFile.c_str());
  const std::u16string_view flag = win::View(value);
  if (flag.size() == 1 && flag != u"2") {
    if (flag == u"1") {
      WriteProgramLog(u"Data Protection Flag is ON");
      state.config.dataProtection = 1;
    } else if (flag == u"0") {
      WriteProgramLog(u"Data Protection Flag is OFF");
      state.config.dataProtection = 0;
    }
    return;
  }
  if (libs.writeProfileStringEnc) libs.writeProfileStringEnc(u"DATABKP", u"PROTECTION", u"1", vaultFile.c_str());
  RegisterServiceWithScanner(libs, state.config.productFolder);
  WriteProgramLog(u"Data Protection Flag is added");
  state.config.dataProtection = 1;
}

template <class Fn>
Fn Bind(HMODULE module, const char* name) {
  return module ? win::ProcAs<Fn>(GetProcAddress(module, name)) : nullptr;
}

// The shell's process, or that of the host product's e-mail scanner, which
// runs in the user's session too.
HANDLE FindUserSessionProcess() {
  HANDLE process = FindProcessByName("EXPLORER.EXE");
  return process ? process : FindProcessByName("MAILGRD.EXE");
}

int StartWithShellToken(HANDLE shell, std::u16string& command, STARTUPINFOW& si) {
  if (!shell) {
    WriteProgramLog(win::Format(u"hExplorer GetProcessHandle failed with %d\n", static_cast<int>(GetLastError())));
    return 0;
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(shell, TOKEN_DUPLICATE | TOKEN_QUERY, &token)) {
    WriteProgramLog(win::Format(u"hExplorer OpenProcessToken failed with %d\n", static_cast<int>(GetLastError())));
    return 0;
  }
  HANDLE primary = nullptr;
  const BOOL duplicated = DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  const DWORD duplicateError = GetLastError();
  CloseHandle(token);
  if (!duplicated) {
    WriteProgramLog(win::Format(u"hExplorer DuplicateTokenEx failed with %d\n", static_cast<int>(duplicateError)));
    return 0;
  }
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessAsUserW(primary, nullptr, command.data(), nullptr, nullptr, FALSE,
                                            NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si, &pi);
  const DWORD error = GetLastError();
  CloseHandle(primary);
  if (started) {
    CloseBoth(pi);
    return 1;
  }
  if (error) WriteProgramLog(win::Format(u"hExplorer CreateProcessAsUser failed with %d\n", static_cast<int>(error)));
  return 0;
}

int StartInSession(CHelper& helper, HANDLE& shell, const WCHAR* command) {
  if (!command) return 0;
  std::u16string line(command);
  // A command cut to fit would start something else: it is refused whole.
  if (ToAnsi(line).size() > kSessionCommandBytes) {
    WriteProgramLog(u"Command line is longer than 511 bytes, not started");
    return 0;
  }
  WriteProgramLog(line);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;

  if (!helper.m_isNT6) {
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &si,
                       &pi)) {
      CloseBoth(pi);
    }
    return 1;
  }
  if (!helper.m_wtsLibrary) return 1;
  const DWORD session =
      helper.m_WTSGetActiveConsoleSessionId ? helper.m_WTSGetActiveConsoleSessionId() : kNoConsoleSession;
  if (!helper.m_WTSQueryUserToken) {
    WriteProgramLog(u"wts6_1");
    return 1;
  }
  HANDLE token = nullptr;
  if (helper.m_WTSQueryUserToken(session, &token)) {
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                                              nullptr, nullptr, &si, &pi);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (started) {
      CloseBoth(pi);
      return 1;
    }
    if (!error) return 1;
    WriteProgramLog(win::Format(u"CallPopup CreateProcessAsUser failed with %d\n", static_cast<int>(error)));
    return 0;
  }
  if (GetLastError() == 0) {
    WriteProgramLog(u"wts6");
    return 1;
  }
  if (!shell) shell = FindUserSessionProcess();
  return StartWithShellToken(shell, line, si);
}

}  // namespace

void ShellToEXE(const std::string& argument, const std::string& program) {
  WriteProgramLog(u"in ShellToEXE");
  const std::u16string programPath = FromAnsi(program);
  // Found as the program starter finds it ("X.EXE" may be the file "X").
  if (!win::FindProgram(programPath)) return;
  const std::u16string line =
      win::QuoteCommandLineArgument(programPath) + u" " + win::QuoteCommandLineArgument(FromAnsi(argument));
  WriteProgramLog(line);
  std::u16string buffer = line;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // A command line cut to fit would name another program or argument.
  const bool fits = ToAnsi(line).size() <= kShellCommandBytes;
  if (fits && CreateProcessW(programPath.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi)) {
    WriteProgramLog(u"Shell success.");
  } else {
    WriteProgramLog(u"Shell faild.");
  }
  CloseBoth(pi);
}

void StartHiddenProgram(const std::u16string& command) {
  if (command.size() > kHiddenCommandChars) return;
  std::u16string buffer = command;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    CloseBoth(pi);
  }
}

int installBKPService(MainState& state, int mode) {
  WriteProgramLog(u"IN installBKPService");
  const std::string servicePath = ToAnsi(state.config.productFolder + u"\\QVBKPSRV.EXE");
  SettleDataProtection(state);

  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) {
    WriteProgramLog(win::Format(u"OpenSCManager failed : %d", static_cast<int>(GetLastError())));
    return 0;
  }
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
  if (service) {
    if (mode == 2) {
      WriteProgramLog(u"IN UNINSTALL");
      ShellToEXE("/uninstall", servicePath);
      WriteSchedule(state, false);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 2;
  }
  CloseServiceHandle(manager);
  if (mode == 1) {
    ShellToEXE("/install", servicePath);
    WriteSchedule(state, true);
  }
  return 1;
}

void AddSchedule(MainState& state, const ShowScheduleMessage& show) {
  const std::u16string task = state.config.mainIni.ReadString(u"BKP_SERVICE", u"Task", u"", 255);
  if (task == u"1") {
    show(u"Schedule already present for Daily Backup.");
    return;
  }
  if (task != u"0" && installBKPService(state, 1) == 0) {
    show(u"Schedule not added.");
    return;
  }
  show(u"Schedule is added for Daily Backup.");
  WriteSchedule(state, true);
}

void RemoveSchedule(MainState& state, const ShowScheduleMessage& show) {
  const std::u16string task = state.config.mainIni.ReadString(u"BKP_SERVICE", u"Task", u"", 255);
  if (task != u"0" && !task.empty()) {
    show(u"Schedule Removed.");
    WriteSchedule(state, false);
  } else {
    show(u"Schedule not present.");
  }
}

void OpenCloudViewer(const Configuration& config) {
  const std::u16string viewer = config.productFolder + u"\\QVXBVIEWER.EXE";
  ShellExecuteW(nullptr, u"open", viewer.c_str(), nullptr, nullptr, SW_SHOW);
}

void StartCloudRegistration(const Configuration& config) {
  StartHiddenProgram(win::QuoteCommandLineArgument(config.productFolder + u"\\qvxbreg.exe"));
}

HANDLE FindProcessByName(const std::string& name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || !snapshot) return nullptr;
  const std::u16string wanted = win::ToUpper(FromAnsi(name));
  HANDLE found = nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Compared as the 8-bit name, as the name given is. A match that ended
    // since the snapshot cannot be opened; a later one of the name may.
    if (win::ToUpper(FromAnsi(ToAnsi(win::View(entry.szExeFile)))) == wanted) {
      found = OpenProcess(PROCESS_ALL_ACCESS, TRUE, entry.th32ProcessID);
      if (found) break;
    }
  }
  CloseHandle(snapshot);
  return found;
}

int StartInUserSession(DialogView*, const WCHAR* command) {
  CHelper helper;
  HANDLE shell = FindUserSessionProcess();
  const int result = StartInSession(helper, shell, command);
  if (shell) CloseHandle(shell);
  return result;
}

CHelper::CHelper() {
  HMODULE kernel = GetModuleHandleW(u"kernel32.dll");
  using IsWow64ProcessFn = BOOL (*)(HANDLE, LPBOOL);
  if (auto isWow64 = Bind<IsWow64ProcessFn>(kernel, "IsWow64Process")) isWow64(GetCurrentProcess(), &m_isWow64);

  char system[260] = {};
  const UINT n = m_isWow64 ? GetSystemWow64DirectoryA(system, sizeof system) : GetSystemDirectoryA(system, sizeof system);
  if (n >= sizeof system) system[0] = 0;
  std::snprintf(m_wtsLibraryPath, sizeof m_wtsLibraryPath, "%s\\wtsapi32.dll", system);
  std::snprintf(m_kernelPath, sizeof m_kernelPath, "%s\\kernel32.dll", system);

  char module[260] = {};
  GetModuleFileNameA(nullptr, module, sizeof module);
  if (char* slash = std::strrchr(module, '\\')) *slash = 0;
  std::snprintf(m_programFolder, sizeof m_programFolder, "%s", module);

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  m_isNT6 = GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion == 6;

  if (m_isNT6) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
      std::printf("OpenProcessToken failed with %d\n", static_cast<int>(GetLastError()));
    } else {
      TOKEN_PRIVILEGES privileges{};
      if (!LookupPrivilegeValueA(nullptr, "SeTcbPrivilege", &privileges.Privileges[0].Luid)) {
        std::printf("LookupPrivilegeValue failed with %d\n", static_cast<int>(GetLastError()));
      } else {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr);
      }
      CloseHandle(token);
    }
  }

  char path[600] = {};
  std::snprintf(path, sizeof path, "%s\\DGSTRGN.DLL", m_programFolder);
  m_digestLibrary = LoadLibraryA(path);
  m_GetRMd5 = m_digestLibrary ? GetProcAddress(m_digestLibrary, "GetRMd5") : nullptr;
  if (m_digestLibrary && !m_GetRMd5) {
    FreeLibrary(m_digestLibrary);
    m_digestLibrary = nullptr;
  }

  m_WTSGetActiveConsoleSessionId = Bind<WTSGetActiveConsoleSessionIdFn>(kernel, "WTSGetActiveConsoleSessionId");
  m_wtsLibrary = LoadLibraryA(m_wtsLibraryPath);
  m_WTSQueryUserToken = Bind<WTSQueryUserTokenFn>(m_wtsLibrary, "WTSQueryUserToken");
  m_WTSSendMessageA = Bind<WTSSendMessageAFn>(m_wtsLibrary, "WTSSendMessageA");
  m_WTSQuerySessionInformationA = Bind<WTSQuerySessionInformationAFn>(m_wtsLibrary, "WTSQuerySessionInformationA");

  std::snprintf(path, sizeof path, "%s\\BEHVLOG.DLL", m_programFolder);
  m_behaviourLibrary = LoadLibraryA(path);
  if (m_behaviourLibrary) {
    m_HeurdataForOsFirewalll = GetProcAddress(m_behaviourLibrary, "HeurdataForOsFirewalll");
    m_HeurdataForOsFirewalllAudit = GetProcAddress(m_behaviourLibrary, "HeurdataForOsFirewalllAudit");
    m_GetDigitalSign = GetProcAddress(m_behaviourLibrary, "GetDigitalSign");
    if (!m_HeurdataForOsFirewalll || !m_HeurdataForOsFirewalllAudit || !m_GetDigitalSign) {
      m_HeurdataForOsFirewalll = m_HeurdataForOsFirewalllAudit = m_GetDigitalSign = nullptr;
      FreeLibrary(m_behaviourLibrary);
      m_behaviourLibrary = nullptr;
    }
  }

  char parent[260] = {};
  std::snprintf(parent, sizeof parent, "%s", m_programFolder);
  if (char* slash = std::strrchr(parent, '\\')) *slash = 0;
  std::snprintf(path, sizeof path, "%s\\QVVCAPI.DLL", parent);
  if (Exists(FromAnsi(path))) {
    m_dsrLibrary = LoadLibraryA(path);
    m_GetDsrStatus = m_dsrLibrary ? GetProcAddress(m_dsrLibrary, "GetDsrStatus") : nullptr;
    if (m_dsrLibrary && !m_GetDsrStatus) {
      FreeLibrary(m_dsrLibrary);
      m_dsrLibrary = nullptr;
    }
  }
  std::snprintf(path, sizeof path, "%s\\IDXR.DLL", parent);
  if (Exists(FromAnsi(path))) {
    m_indexerLibrary = LoadLibraryA(path);
    m_InitializeIndexer = m_indexerLibrary ? GetProcAddress(m_indexerLibrary, "InitializeIndexer") : nullptr;
    m_SearchInGPX = m_indexerLibrary ? GetProcAddress(m_indexerLibrary, "SearchInGPX") : nullptr;
    if (m_indexerLibrary && !m_InitializeIndexer && !m_SearchInGPX) {
      FreeLibrary(m_indexerLibrary);
      m_indexerLibrary = nullptr;
    } else if (m_InitializeIndexer) {
      win::ProcAs<InitializeIndexerFn>(m_InitializeIndexer)("GPX");
    }
  }
}

// Every library this helper loaded goes with it.
CHelper::~CHelper() {
  for (HMODULE module : {m_digestLibrary, m_wtsLibrary, m_behaviourLibrary, m_dsrLibrary, m_indexerLibrary}) {
    if (module) FreeLibrary(module);
  }
}

}  // namespace app
