#pragma once
// What every header writer must hold to: the only line breaks of its
// output are folds, CR LF and then a blank or tab.
#include <cstdint>

#include "toolkit/core/char_builder.h"

inline bool onlyFoldsBreakLines(const CharBuilder& text) {
  const char* s = text.getString();
  const std::uint32_t n = text.getSize();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (s[i] == '\n') return false;
    if (s[i] != '\r') continue;
    if (i + 2 >= n || s[i + 1] != '\n' || (s[i + 2] != ' ' && s[i + 2] != '\t')) return false;
    i += 2;
  }
  return true;
}
