// Text prepared for the 8-bit string types from utf-8.
#include "toolkit/asn1/asn1_string_text.h"

#include <string>

namespace {

// Turns utf-8 into the bytes of the 8-bit string types. Plain ASCII passes through toIa5Text
// unchanged, while other text is converted to ANSI and loses the bytes still at 0x80 or above.
// Null input gives empty text and true.
bool hasHighByte(const char* text) {
  for (const char* p = text; *p; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

// Keeps the bytes the predicate accepts.
template <class Keep>
bool filter(CharBuilder& out, Keep keep) {
  // Collected apart, since the loop still reads the buffer that setString replaces.
  std::string kept;
  for (const char* p = out.getString(); p && *p; ++p)
    if (keep(static_cast<unsigned char>(*p))) kept += *p;
  return out.setString(kept.c_str());
}

}  // namespace

bool toIa5Text(const char* utf8, CharBuilder& out) {
  out.clear();
  if (!utf8) return true;
  if (!out.setString(utf8)) return false;
  if (!hasHighByte(utf8)) return true;
  out.utf8ToAnsi();
  return filter(out, [](unsigned char c) { return c < 0x80; });
}

bool toVisibleText(const char* utf8, CharBuilder& out) { return toIa5Text(utf8, out); }

bool toPrintableText(const char* utf8, CharBuilder& out) { return toIa5Text(utf8, out); }

bool toNumericText(const char* utf8, CharBuilder& out) {
  if (!toIa5Text(utf8, out)) return false;
  // Other characters are dropped without an error: "12-34 5" becomes "1234 5".
  return filter(out, [](unsigned char c) { return (c >= '0' && c <= '9') || c == ' '; });
}

bool toT61Bytes(const char* utf8, CharBuilder& out) {
  out.clear();
  if (!utf8) return true;
  if (!out.setString(utf8)) return false;
  return out.convertCharset(65001, 20261, nullptr);
}
