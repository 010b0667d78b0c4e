#include "toolkit/http/header_mask.h"

#include <cstring>

#include "toolkit/core/char_builder.h"

void maskCredentialLines(const CharBuilder& header, CharBuilder& out) {
  static const char* const kHidden[] = {"authorization:", "proxy-authorization:", "cookie:"};
  out.clear();
  const char* p = header.getString();
  while (*p) {
    const char* eol = std::strchr(p, '\n');
    const std::uint32_t n = eol ? static_cast<std::uint32_t>(eol - p + 1) : static_cast<std::uint32_t>(std::strlen(p));
    CharBuilder line;
    line.appendN(p, n);
    bool hidden = false;
    for (const char* name : kHidden) {
      if (!line.beginsWithNoCase(name)) continue;
      CharBuilder value;
      value.append(line.getString() + std::strlen(name));
      value.trim();
      out.appendN(p, static_cast<std::uint32_t>(std::strlen(name)));
      out.append(" (");
      out.appendInt64(value.getSize());
      out.append(" bytes)\r\n");
      hidden = true;
      break;
    }
    if (!hidden) out.appendSb(line);
    p += n;
  }
}
