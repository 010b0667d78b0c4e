#pragma once
// The toolkit's fixed 8-bit lower-casing, used when names are normalised:
// ASCII letters, and 0xC0-0xDF raised by 0x20 (0xD7 and 0xDF included, as
// the string layer does it).
#include <string>

namespace text_detail {

inline void lowerCaseLatin1(std::string& s) {
  for (char& ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF)) ch = static_cast<char>(c + 0x20);
  }
}

inline bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline void trimBlanks(std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isTrimmed(s[b])) ++b;
  while (e > b && isTrimmed(s[e - 1])) --e;
  s = s.substr(b, e - b);
}

}  // namespace text_detail
