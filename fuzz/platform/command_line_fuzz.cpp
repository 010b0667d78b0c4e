// Command lines from outside: splitting never fails, and the arguments,
// quoted again the standard way, split back into the same arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kernel32/win_process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string line;
  for (size_t i = 0; i + 1 < size; i += 2) line += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::vector<std::u16string> args = win::SplitCommandLine(line);
  if (args.empty() || args[0].empty() || args[0].find(u'"') != std::u16string::npos) return 0;
  std::u16string again = u"\"" + args[0] + u"\"";
  for (size_t i = 1; i < args.size(); ++i) again += u" " + win::QuoteCommandLineArgument(args[i]);
  if (win::SplitCommandLine(again) != args) std::abort();
  return 0;
}
