// KVSCAN\hsc_api.dll stand-in: the scanner's list of trusted programs. It
// records each registration as one line in the data folder.
#include <string>

#include "companions/companion_api.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

// Appends one registration to the log as seven fields separated by "|". It gives 1 when the write
// succeeds and 0 when the common data folder or the log cannot be had.
extern "C" __attribute__((visibility("default"))) int AddtoSuspeciousLog(int kind, const char* serviceExe,
                                                                         const char* callerExe,
                                                                         const char* servicePath,
                                                                         const char* callerPath, const char* detail,
                                                                         const char* reason) {
  WCHAR common[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common) != S_OK) return 0;
  const std::u16string path = std::u16string(common) + u"\\Corvane\\hsc_trusted.log";
  // Append access puts the line at the end of the file, and the share flags let others keep the
  // log open meanwhile. OPEN_ALWAYS creates the file but not its folder.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  // Building a std::string from null is undefined, so a null argument becomes an empty field: kind
  // 1 with only `serviceExe` "a.exe" gives "1|a.exe|||||".
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  const std::string line = std::to_string(kind) + "|" + text(serviceExe) + "|" + text(callerExe) + "|" +
                           text(servicePath) + "|" + text(callerPath) + "|" + text(detail) + "|" + text(reason) +
                           "\r\n";
  DWORD written = 0;
  const BOOL ok = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return ok ? 1 : 0;
}
