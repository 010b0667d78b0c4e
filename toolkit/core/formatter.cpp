#include "toolkit/core/formatter.h"

#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/number_utils.h"

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads an optional decimal width; hasWidth tells whether digits were there.
std::uint32_t readWidth(const char*& p, bool& hasWidth, bool& zeroPad) {
  hasWidth = isDigit(*p);
  zeroPad = *p == '0';
  std::uint32_t width = 0;
  while (isDigit(*p)) {
    if (width < 100000) width = width * 10 + static_cast<std::uint32_t>(*p - '0');
    ++p;
  }
  return width;
}

}  // namespace

std::uint32_t bufFormatField(char* out, std::uint32_t room, const char** cursor, const void* arg) {
  if (!cursor || !*cursor) return 0;
  const char* p = *cursor;
  bool hasWidth, zeroPad;
  const std::uint32_t width = readWidth(p, hasWidth, zeroPad);
  const char conv = *p;
  if (conv == 0) {
    *cursor = p;
    return 0;
  }
  char digits[12];
  const char* text = nullptr;
  std::uint32_t len = 0;
  bool number = true;
  switch (conv) {
    case 's':
      number = false;
      text = arg ? static_cast<const char*>(arg) : "";
      len = strLength(text);
      break;
    case 'u':
      if (arg) len = static_cast<std::uint32_t>(uintToDecimal(*static_cast<const std::uint32_t*>(arg), digits));
      break;
    case 'd':
      if (arg) len = static_cast<std::uint32_t>(intToDecimal(*static_cast<const std::int32_t*>(arg), digits));
      break;
    case 'b':
      if (arg) len = static_cast<std::uint32_t>(uintToDecimal(*static_cast<const std::uint8_t*>(arg), digits));
      break;
    case 'w':
      if (arg) len = static_cast<std::uint32_t>(uintToDecimal(*static_cast<const std::uint16_t*>(arg), digits));
      break;
    case 'x':
    case 'X':
      if (arg) {
        if (conv == 'x')
          hexMinLower(*static_cast<const std::uint32_t*>(arg), digits);
        else
          hexMinUpper(*static_cast<const std::uint32_t*>(arg), digits);
        len = strLength(digits);
      }
      break;
    default:
      // Unknown conversion: nothing written; its character is then read as
      // ordinary format text.
      *cursor = p;
      return 0;
  }
  *cursor = p + 1;
  if (hasWidth && width == 0) return 0;
  if (number) text = digits;
  if (room == 0 || !out) return 0;

  // Padding and cutting are done straight into the output, bounded by room,
  // so no width can overrun a buffer.
  const std::uint32_t limit = room - 1;
  std::uint32_t written = 0;
  if (number && zeroPad && len < width) {
    std::uint32_t pad = width - len;
    while (pad-- > 0 && written < limit) out[written++] = '0';
  }
  std::uint32_t take = len;
  if (hasWidth && width < take) take = width;
  if (hasWidth && number && zeroPad && len < width) take = len;  // padded text is exactly width long
  for (std::uint32_t i = 0; i < take && written < limit; ++i) out[written++] = text[i];
  out[written] = 0;
  return written;
}

void bufFormatV(char* buf, std::uint32_t bufSize, const char* fmt, int count, const void* const* args) {
  if (!buf || bufSize == 0 || !fmt || !args || count <= 0) return;
  std::uint32_t pos = 0;
  int next = 0;
  const char* p = fmt;
  while (*p && pos + 1 < bufSize) {
    if (*p != '%') {
      buf[pos++] = *p++;
      continue;
    }
    ++p;
    if (*p == 0 || next >= count) break;
    pos += bufFormatField(buf + pos, bufSize - pos, &p, args[next++]);
  }
  buf[pos < bufSize ? pos : bufSize - 1] = 0;
}

void bufFormat1(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1) {
  const void* args[] = {p1};
  bufFormatV(buf, bufSize, fmt, 1, args);
}
void bufFormat2(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2) {
  const void* args[] = {p1, p2};
  bufFormatV(buf, bufSize, fmt, 2, args);
}
void bufFormat3(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3) {
  const void* args[] = {p1, p2, p3};
  bufFormatV(buf, bufSize, fmt, 3, args);
}
void bufFormat4(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4) {
  const void* args[] = {p1, p2, p3, p4};
  bufFormatV(buf, bufSize, fmt, 4, args);
}
void bufFormat5(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4, const void* p5) {
  const void* args[] = {p1, p2, p3, p4, p5};
  bufFormatV(buf, bufSize, fmt, 5, args);
}
void bufFormat6(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4, const void* p5, const void* p6) {
  const void* args[] = {p1, p2, p3, p4, p5, p6};
  bufFormatV(buf, bufSize, fmt, 6, args);
}
void bufFormat7(char* buf, std::uint32_t bufSize, const char* fmt, const void* p1, const void* p2, const void* p3,
                const void* p4, const void* p5, const void* p6, const void* p7) {
  const void* args[] = {p1, p2, p3, p4, p5, p6, p7};
  bufFormatV(buf, bufSize, fmt, 7, args);
}

bool scanFormatField(const char** textCursor, const char** fmtCursor, void* out) {
  if (!textCursor || !*textCursor || !fmtCursor || !*fmtCursor || !out) return false;
  const char* text = *textCursor;
  const char* f = *fmtCursor;
  bool hasWidth, zeroPad;
  const std::uint32_t width = readWidth(f, hasWidth, zeroPad);
  const int n = static_cast<int>(width > 0x7FFFFFFF ? 0x7FFFFFFF : width);
  int used = 0;
  switch (*f) {
    case 's': {
      auto* sb = static_cast<CharBuilder*>(out);
      sb->clear();
      if (hasWidth) {
        while (used < n && text[used]) ++used;
      } else {
        while (text[used] && !isScanSpace(text[used])) ++used;
      }
      if (used > 0 && !sb->appendN(text, static_cast<std::uint32_t>(used))) return false;
      break;
    }
    case 'u':
    case 'b': {
      const std::int32_t v = hasWidth ? parseUnsignedN(text, n, &used) : parseUnsigned(text, &used);
      if (used > 0) {
        if (*f == 'u')
          *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(v);
        else
          *static_cast<std::uint8_t*>(out) = static_cast<std::uint8_t>(v);
      }
      break;
    }
    case 'd': {
      const std::int32_t v = hasWidth ? parseSignedN(text, n, &used) : parseSigned(text, &used);
      if (used > 0) *static_cast<std::int32_t*>(out) = v;
      break;
    }
    case 'x':
    case 'X': {
      const std::int32_t v = hasWidth ? parseHexN(text, n, &used) : parseHex(text, &used);
      // parseHexN counts its whole width; never step past the text's end.
      if (used > 0 && hasWidth) used = static_cast<int>(strLengthMax(text, used));
      if (used > 0) *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(v);
      break;
    }
    case 'o': {
      if (hasWidth) return false;
      const std::int32_t v = parseOctal(text, &used);
      if (used > 0) *static_cast<std::uint32_t*>(out) = static_cast<std::uint32_t>(v);
      break;
    }
    default:
      return false;
  }
  if (used <= 0) return false;
  *textCursor = text + used;
  *fmtCursor = f + 1;
  return true;
}

int scanFormatV(const char* text, const char* fmt, int count, void* const* outs) {
  if (!text || !fmt || count <= 0 || !outs) return 0;
  int filled = 0;
  const char* f = fmt;
  while (*f && filled < count) {
    if (isScanSpace(*f)) {
      while (isScanSpace(*text)) ++text;
      ++f;
    } else if (*f == '%') {
      ++f;
      if (!scanFormatField(&text, &f, outs[filled])) break;
      ++filled;
    } else {
      if (*text != *f) break;
      ++text;
      ++f;
    }
    if (*text == 0) break;
  }
  return filled;
}

int scanFormat1(const char* text, const char* fmt, void* p1) {
  void* outs[] = {p1};
  return scanFormatV(text, fmt, 1, outs);
}
int scanFormat2(const char* text, const char* fmt, void* p1, void* p2) {
  void* outs[] = {p1, p2};
  return scanFormatV(text, fmt, 2, outs);
}
int scanFormat3(const char* text, const char* fmt, void* p1, void* p2, void* p3) {
  void* outs[] = {p1, p2, p3};
  return scanFormatV(text, fmt, 3, outs);
}
int scanFormat4(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4) {
  void* outs[] = {p1, p2, p3, p4};
  return scanFormatV(text, fmt, 4, outs);
}
int scanFormat5(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5) {
  void* outs[] = {p1, p2, p3, p4, p5};
  return scanFormatV(text, fmt, 5, outs);
}
int scanFormat6(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6) {
  void* outs[] = {p1, p2, p3, p4, p5, p6};
  return scanFormatV(text, fmt, 6, outs);
}
int scanFormat7(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                void* p7) {
  void* outs[] = {p1, p2, p3, p4, p5, p6, p7};
  return scanFormatV(text, fmt, 7, outs);
}
int scanFormat8(const char* text, const char* fmt, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6,
                void* p7, void* p8) {
  void* outs[] = {p1, p2, p3, p4, p5, p6, p7, p8};
  return scanFormatV(text, fmt, 8, outs);
}

void takeLengthPrefixedField(const std::uint8_t** cursor, std::uint32_t* remaining, const std::uint8_t** field,
                             std::uint32_t* fieldLen) {
  if (field) *field = nullptr;
  if (fieldLen) *fieldLen = 0;
  if (!cursor || !*cursor || !remaining || *remaining < 4) return;
  const std::uint32_t len = unpack32(false, *cursor);
  *cursor += 4;
  *remaining -= 4;
  if (*remaining < len) return;
  if (field) *field = *cursor;
  if (fieldLen) *fieldLen = len;
  *cursor += len;
  *remaining -= len;
}
