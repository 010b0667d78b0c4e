// Include and exclude rules from outside (an application's settings)
// against names from disk. Adding the pattern "*" to the include rules
// lets every name in, and an exclude rule that equals a name without
// wildcards keeps that name out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/multi_string.h"
#include "toolkit/io/file_match_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string rules = input.substr(0, cut);
  const std::string name = cut == std::string::npos ? std::string() : input.substr(cut + 1);

  MultiString n;
  n.setUtf8N(name.data(), static_cast<std::uint32_t>(name.size()));
  FileMatchSpec match;
  match.fileIncludePatterns.setUtf8(rules.c_str());
  match.dirExcludePatterns.setUtf8(rules.c_str());
  match.compile();
  match.isFileExcluded(n, nullptr);
  match.isDirExcluded(n, nullptr);

  // Without quotes or escapes, ';' always separates patterns.
  if (rules.find_first_of("\"\\") == std::string::npos) {
    FileMatchSpec open;
    open.fileIncludePatterns.setUtf8((rules + ";*").c_str());
    open.compile();
    if (open.isFileExcluded(n, nullptr)) std::abort();
  }
  const std::string plain(n.getUtf8());
  if (!plain.empty() && plain.find_first_of("*;\"\\ \t\r\n") == std::string::npos) {
    FileMatchSpec closed;
    closed.fileExcludePatterns.copyFrom(n);
    closed.compile();
    if (!closed.isFileExcluded(n, nullptr)) std::abort();
  }
  return 0;
}
