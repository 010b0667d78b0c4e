// Names from outside (archive entries, configuration) through the path text
// functions. A relative path joined below a directory never climbs out of
// it; a repaired name holds none of the characters Windows refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/io/path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string path;
  for (size_t i = 0; i + 1 < size; i += 2) path += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

  const std::u16string joined = path_text::combine(u"C:\\base", path);
  if (path != u".." && path != u"." && joined.compare(0, 8, u"C:\\base\\") != 0) std::abort();
  if (path != u"..") {
    for (size_t at = 0; (at = joined.find(u"..", at)) != std::u16string::npos; at += 2) {
      const bool starts = at == 0 || joined[at - 1] == u'\\';
      const bool ends = at + 2 == joined.size() || joined[at + 2] == u'\\';
      if (starts && ends) std::abort();
    }
  }

  std::u16string repaired = path;
  path_text::repairWindowsName(repaired, true, nullptr);
  // At most one '?' stays: that of a long-path prefix.
  int questionMarks = 0;
  for (size_t i = 0; i < repaired.size(); ++i) {
    const char16_t c = repaired[i];
    if (c == u'|' || c == u'*' || c == u'<' || c == u'>' || c == u'"' || c == u'\r' || c == u'\n') std::abort();
    if (c == u'?' && (++questionMarks > 1 || i < 2 || repaired[i - 1] != u'\\' || repaired[i - 2] != u'\\'))
      std::abort();
  }

  std::u16string normal = path, stripped = path, parent = path;
  path_text::normalize(normal);
  path_text::stripRoot(stripped);
  path_text::parentDir(parent);
  path_text::longPathForm(path);
  return 0;
}
