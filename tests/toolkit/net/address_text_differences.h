#pragma once
// Where our address parsers read differently from inet_pton on purpose:
// leading zeros in a dotted part, more than four digits in a group, one ':'
// after the last group.
#include <string>

namespace net_test {

inline bool knownInetPtonDifference(const std::string& t) {
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t j = t.find_first_of(":.", i);
    if (j == std::string::npos) j = t.size();
    const std::string part = t.substr(i, j - i);
    const bool dotted = (j < t.size() && t[j] == '.') || (i > 0 && t[i - 1] == '.');
    if (dotted && part.size() > 1 && part[0] == '0') return true;
    if (!dotted && part.size() > 4) return true;
    i = j + 1;
  }
  return t.size() >= 2 && t.back() == ':' && t[t.size() - 2] != ':';
}

}  // namespace net_test
