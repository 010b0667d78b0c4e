// Explorer of the stand-in machine: it shows nothing, but appends one line
// per start to "C:\kv\explorer.log" (UTF-8): "explorer.exe", then each
// argument as Windows passed it, separated by tabs. Tests and the demo read
// what the program asked the shell to show there.
#include <string>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

int main(int argc, char** argv) {
  std::string line = "explorer.exe";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // One start stays one line whatever its arguments hold.
    for (char& c : arg) {
      if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    line += '\t' + arg;
  }
  line += "\r\n";
  CreateDirectoryW(u"C:\\kv", nullptr);
  HANDLE log = CreateFileW(u"C:\\kv\\explorer.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
  CloseHandle(log);
  return ok && written == line.size() ? 0 : 1;
}
