#include "platform/kernel32/win_session.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_process.h"

namespace win {
namespace {

struct SessionTable {
  DWORD major = 6;
  DWORD minor = 2;
  bool wow64 = false;
  DWORD console = 1;
  std::string user = "Demo";
  DWORD tokenError = ERROR_NO_TOKEN;
};

std::optional<DWORD> Number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (*end != 0 || value > 0xFFFFFFFFul) return std::nullopt;
  return static_cast<DWORD>(value);
}

// Read at every call: tests change the machine between cases.
SessionTable ReadSessions() {
  SessionTable t;
  for (const auto& section : ReadRootTable(RootFolder() / "sessions.ini")) {
    for (const auto& [key, value] : section.values) {
      if (section.name == "system" && key == "version") {
        const size_t dot = value.find('.');
        if (auto major = Number(value.substr(0, dot))) t.major = *major;
        t.minor = dot == std::string::npos ? 0 : Number(value.substr(dot + 1)).value_or(0);
      } else if (section.name == "system" && key == "wow64") {
        t.wow64 = value == "1";
      } else if (section.name == "console" && key == "session") {
        t.console = value == "none" ? kNoConsoleSession : Number(value).value_or(t.console);
      } else if (section.name == "console" && key == "user") {
        t.user = value;
      } else if (section.name == "console" && key == "tokenerror") {
        t.tokenError = Number(value).value_or(t.tokenError);
      }
    }
  }
  return t;
}

UINT CopyOut(const char* text, LPSTR buffer, UINT size) {
  const UINT n = static_cast<UINT>(std::strlen(text));
  if (!buffer || size <= n) return n + 1;
  std::memcpy(buffer, text, n + 1);
  return n;
}

bool LoggedOnConsole(const SessionTable& t, DWORD session) {
  return t.console != kNoConsoleSession && session == t.console && !t.user.empty();
}

}  // namespace

void RegisterSystemLibraries() {
  RegisterInProcessLibrary(u"kernel32.dll", {{"GetFinalPathNameByHandleW", &GetFinalPathNameByHandleW},
                                             {"CreateSymbolicLinkW", &CreateSymbolicLinkW},
                                             {"DeviceIoControl", &DeviceIoControl},
                                             {"IsWow64Process", &IsWow64Process},
                                             {"WTSGetActiveConsoleSessionId", &WTSGetActiveConsoleSessionId}});
  RegisterInProcessLibrary(u"wtsapi32.dll", {{"WTSQueryUserToken", &WTSQueryUserToken},
                                             {"WTSSendMessageA", &WTSSendMessageA},
                                             {"WTSQuerySessionInformationA", &WTSQuerySessionInformationA},
                                             {"WTSFreeMemory", &WTSFreeMemory}});
}

}  // namespace win

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  if (!lpVersionInformation || lpVersionInformation->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    return win::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  const win::SessionTable t = win::ReadSessions();
  *lpVersionInformation = OSVERSIONINFOA{};
  lpVersionInformation->dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
  lpVersionInformation->dwMajorVersion = t.major;
  lpVersionInformation->dwMinorVersion = t.minor;
  lpVersionInformation->dwBuildNumber = t.major >= 6 ? 9200 : 2600;
  lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) { return win::CopyOut("C:\\Windows\\System32", lpBuffer, uSize); }

UINT GetSystemWow64DirectoryA(LPSTR lpBuffer, UINT uSize) {
  return win::CopyOut("C:\\Windows\\SysWOW64", lpBuffer, uSize);
}

BOOL IsWow64Process(HANDLE, LPBOOL Wow64Process) {
  if (!Wow64Process) return win::Fail(ERROR_INVALID_PARAMETER);
  *Wow64Process = win::ReadSessions().wow64 ? TRUE : FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WTSGetActiveConsoleSessionId() { return win::ReadSessions().console; }

BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
  if (!phToken) return win::Fail(ERROR_INVALID_PARAMETER);
  *phToken = nullptr;
  const win::SessionTable t = win::ReadSessions();
  if (t.console == kNoConsoleSession || SessionId != t.console) return win::Fail(ERROR_INVALID_PARAMETER);
  if (!win::LoggedOnConsole(t, SessionId)) {
    SetLastError(t.tokenError);
    return FALSE;
  }
  *phToken = win::NewUserToken();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WTSSendMessageA(HANDLE, DWORD SessionId, LPSTR pTitle, DWORD TitleLength, LPSTR pMessage, DWORD MessageLength,
                     DWORD, DWORD, DWORD* pResponse, BOOL bWait) {
  if (!pResponse || (!pTitle && TitleLength) || (!pMessage && MessageLength)) return win::Fail(ERROR_INVALID_PARAMETER);
  const win::SessionTable t = win::ReadSessions();
  if (!win::LoggedOnConsole(t, SessionId)) return win::Fail(ERROR_INVALID_PARAMETER);
  std::ofstream log(win::RootFolder() / "session-messages.log", std::ios::app | std::ios::binary);
  log << std::string(pTitle ? pTitle : "", TitleLength) << ": " << std::string(pMessage ? pMessage : "", MessageLength)
      << "\n";
  *pResponse = bWait ? IDTIMEOUT : IDASYNC;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WTSQuerySessionInformationA(HANDLE, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass, LPSTR* ppBuffer,
                                 DWORD* pBytesReturned) {
  if (!ppBuffer || !pBytesReturned) return win::Fail(ERROR_INVALID_PARAMETER);
  const win::SessionTable t = win::ReadSessions();
  if (t.console == kNoConsoleSession || SessionId != t.console) return win::Fail(ERROR_INVALID_PARAMETER);
  std::string bytes;
  if (WTSInfoClass == WTSUserName) {
    bytes = t.user;
    bytes.push_back('\0');
  } else if (WTSInfoClass == WTSSessionId) {
    bytes.assign(reinterpret_cast<const char*>(&t.console), sizeof t.console);
  } else {
    return win::Fail(ERROR_NOT_SUPPORTED);
  }
  auto* buffer = static_cast<char*>(std::malloc(bytes.size()));
  if (!buffer) return win::Fail(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(buffer, bytes.data(), bytes.size());
  *ppBuffer = buffer;
  *pBytesReturned = static_cast<DWORD>(bytes.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void WTSFreeMemory(void* pMemory) { std::free(pMemory); }
