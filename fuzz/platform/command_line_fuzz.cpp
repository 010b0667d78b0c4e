// Command lines from outside: splitting never fails, and the arguments,
// quoted again the standard way, split back into the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win_process.h"

namespace {

std::u16string Quote(const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) return arg;
  std::u16string out = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line;
  for (size_t i = 0; i + 1 < size; i += 2) line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::vector<std::u16string> args = win::SplitCommandLine(line);
  if (args.empty() || args[0].empty() || args[0].find(u'"') != std::u16string::npos) return 0;
  std::u16string again = u"\"" + args[0] + u"\"";
  for (size_t i = 1; i < args.size(); ++i) again += u" " + Quote(args[i]);
  if (win::SplitCommandLine(again) != args) std::abort();
  return 0;
}
