// A second process for the share-mode tests. Usage:
//   share_probe open PATH ACCESS SHARE   exit status: the open's error, 0 on success
//   share_probe hold PATH ACCESS SHARE   opens, prints the error ("0" on success) and a
//                                        line end, keeps the handle until stdin closes
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

int main(int argc, char** argv) {
  if (argc != 5) return 100;
  const std::u16string path = win::Utf8ToUtf16(argv[2]);
  const DWORD access = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 0));
  const DWORD share = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 0));
  HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (std::strcmp(argv[1], "open") == 0) return static_cast<int>(error > 99 ? 99 : error);
  std::printf("%u\n", error);
  std::fflush(stdout);
  while (std::fgetc(stdin) != EOF) {
  }
  return 0;
}
