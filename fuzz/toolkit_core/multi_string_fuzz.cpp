// Outside text through MultiString: bytes read in a code page, percent and
// hex decoding, the no-case comparison and the character positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const UINT kPages[] = {65001, 1252, 437, 1200, 1201, 12000, 12001, 20127};
  const UINT page = kPages[data[0] % (sizeof kPages / sizeof kPages[0])];
  ByteBuffer bytes;
  bytes.append(data + 1, std::uint32_t(size - 1));
  MultiString s;
  s.setFromBytes(page, bytes, nullptr);
  const std::string utf8 = s.getUtf8();
  // Valid text equals itself ignoring case (a broken character never
  // compares equal and the argument's leading mark is skipped), and each
  // form converts.
  const bool comparable = s.isValidUtf8() && utf8.rfind("\xEF\xBB\xBF", 0) != 0 && utf8.find('\0') == std::string::npos;
  if (comparable && !s.equalsUtf8NoCase(utf8.c_str())) std::abort();
  s.getAnsi();
  s.getWide();
  s.getNumChars();
  if (!utf8.empty()) s.indexOf(utf8.c_str() + utf8.size() / 2);

  MultiString decode;
  decode.setAnsiN(reinterpret_cast<const char*>(data + 1), std::uint32_t(size - 1));
  decode.urlDecodeAs((data[0] & 1) ? "utf-8" : "windows-1252");
  decode.hexDecodeAs("utf-16");
  decode.decodeHtmlEntities();
  return 0;
}
