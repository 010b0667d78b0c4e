// The program's entry: the application object and the Windows-style start.
#include <string>

#include "app/backup_app.h"
#include "platform/win_process.h"
#include "platform/win_text.h"

CMorvaBackuptbApp theApp;

namespace {

// One argument as a Windows command line carries it: quoted when it holds
// blanks or quotes, with the backslashes before a quote doubled.
std::u16string Quote(const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    out.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, u'\\');
  return out + u"\"";
}

}  // namespace

int main(int argc, char** argv) {
  // The framework receives the command line after the program name, joined
  // as Windows would pass it.
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += Quote(win::Utf8ToUtf16(argv[i]));
  }
  return AfxWinMain(line.c_str());
}
