// The program's entry: the application object and the Windows-style start.
#include <string>

#include "app/backup_app.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"

CMorvaBackuptbApp theApp;

int main(int argc, char** argv) {
  // The framework receives the command line after the program name, joined
  // as Windows would pass it.
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += win::QuoteCommandLineArgument(win::Utf8ToUtf16(argv[i]));
  }
  return AfxWinMain(line.c_str());
}
