#include "toolkit/core/number_utils.h"

#include <cstdlib>
#include <cstring>

#include "toolkit/core/char_builder.h"

namespace {

const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperHex[] = "0123456789ABCDEF";

inline bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// strtol/strtoul with a 32-bit result as on Windows: accumulated in 64 bits
// and clamped once it leaves the 32-bit range.
std::uint64_t strtol32(const char* text, const char** end, int base, bool* negative, bool* overflow) {
  const char* p = text;
  *negative = false;
  *overflow = false;
  while (isCSpace(*p)) ++p;
  if (*p == '-' || *p == '+') {
    *negative = *p == '-';
    ++p;
  }
  if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == '0' ? 8 : 10;
  }
  std::uint64_t value = 0;
  const char* digitsStart = p;
  if (base >= 2 && base <= 36) {
    for (; digitValue(*p) < base; ++p) {
      if (value <= 0xFFFFFFFFull) value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(*p));
      if (value > 0xFFFFFFFFull) *overflow = true;
    }
  }
  if (end) *end = p == digitsStart ? text : p;
  return value;
}

std::int32_t strtolClamped(const char* text, const char** end, int base) {
  bool negative, overflow;
  const std::uint64_t v = strtol32(text, end, base, &negative, &overflow);
  if (negative) return (overflow || v > 0x80000000ull) ? INT32_MIN : static_cast<std::int32_t>(-static_cast<std::int64_t>(v));
  return (overflow || v > 0x7FFFFFFFull) ? INT32_MAX : static_cast<std::int32_t>(v);
}

std::uint32_t strtoulClamped(const char* text, int base) {
  bool negative, overflow;
  const std::uint64_t v = strtol32(text, nullptr, base, &negative, &overflow);
  if (overflow) return 0xFFFFFFFFu;
  const auto u = static_cast<std::uint32_t>(v);
  return negative ? static_cast<std::uint32_t>(0u - u) : u;
}

// The shared decimal loop; budget < 0 means unlimited.
std::int32_t parseDecimal(const char* text, int* consumed, bool allowMinus, bool allowPlus, int budget) {
  if (consumed) *consumed = 0;
  if (!text) return 0;
  const char* p = text;
  while (isBlankOrTab(*p)) ++p;
  bool negative = false;
  if (allowMinus && *p == '-') {
    negative = true;
    ++p;
  } else if (allowPlus && *p == '+') {
    ++p;
  }
  std::uint32_t value = 0;
  while (*p == '0' && budget != 0) {
    ++p;
    if (budget > 0) --budget;
  }
  while (isDigit(*p) && budget != 0) {
    value = value * 10u + static_cast<std::uint32_t>(*p - '0');
    ++p;
    if (budget > 0) --budget;
  }
  if (consumed) *consumed = static_cast<int>(p - text);
  return static_cast<std::int32_t>(negative ? 0u - value : value);
}

void writeHex(std::uint32_t value, int digits, char* buf, bool upper) {
  if (!buf) return;
  const char* table = upper ? kUpperHex : kDigits;
  for (int i = 0; i < digits; ++i) buf[i] = table[(value >> (4 * (digits - 1 - i))) & 0xF];
  buf[digits] = 0;
}

void hexMin(std::uint32_t value, char* buf, bool upper) {
  if (!buf) return;
  const char* table = upper ? kUpperHex : kDigits;
  int n = 0;
  for (int i = 7; i >= 0; --i) {
    const unsigned nibble = (value >> (4 * i)) & 0xF;
    if (nibble == 0 && n == 0 && i > 0) continue;
    buf[n++] = table[nibble];
  }
  buf[n] = 0;
}

}  // namespace

std::int32_t parseUnsigned(const char* text, int* consumed) { return parseDecimal(text, consumed, false, true, -1); }

std::int32_t parseSigned(const char* text, int* consumed) { return parseDecimal(text, consumed, true, true, -1); }

std::int32_t parseUnsignedStr(const char* text) { return parseUnsigned(text, nullptr); }

std::int32_t parseSignedStr(const char* text) { return parseSigned(text, nullptr); }

std::int32_t parseUnsignedN(const char* text, int maxDigits, int* consumed) {
  if (maxDigits <= 0) {
    if (consumed) *consumed = 0;
    return 0;
  }
  return parseDecimal(text, consumed, false, false, maxDigits);
}

std::int32_t parseSignedN(const char* text, int maxDigits, int* consumed) {
  if (maxDigits <= 0) {
    if (consumed) *consumed = 0;
    return 0;
  }
  return parseDecimal(text, consumed, true, true, maxDigits);
}

const char* parseInt64Range(const char* first, const char* last, std::int64_t* out) {
  std::int64_t dummy;
  if (!out) out = &dummy;
  *out = 0;
  if (!first || !last || first > last) return nullptr;
  const char* p = first;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
    if (++p > last) return nullptr;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    if (++p > last) return nullptr;
  } else if (!isDigit(*p)) {
    return nullptr;
  }
  std::uint64_t value = 0;
  while (p <= last && isDigit(*p)) {
    value = value * 10u + static_cast<std::uint64_t>(*p - '0');
    ++p;
  }
  *out = static_cast<std::int64_t>(negative ? 0u - value : value);
  return p;
}

std::int32_t parseIntAtoi(const char* text) { return text ? strtolClamped(text, nullptr, 10) : 0; }

double parseDoubleAtof(const char* text) { return text ? std::atof(text) : 0.0; }

std::int32_t strtolSafe(const char* text, const char** end, int base) {
  if (!text) {
    if (end) *end = nullptr;
    return 0;
  }
  return strtolClamped(text, end, base);
}

std::int32_t parseHex(const char* text, int* consumed) {
  if (consumed) *consumed = 0;
  if (!text) return 0;
  const char* end = text;
  const std::int32_t v = strtolClamped(text, &end, 16);
  if (consumed) *consumed = static_cast<int>(end - text);
  return v;
}

std::int32_t parseHexStr(const char* text) { return parseHex(text, nullptr); }

std::int32_t parseHexN(const char* text, int width, int* consumed) {
  if (consumed) *consumed = 0;
  if (!text) return 0;
  int skipped = 0;
  while (isBlankOrTab(text[skipped])) ++skipped;
  if (width < 0) width = 0;
  if (width > 8) width = 8;
  char scratch[9];
  int n = 0;
  while (n < width && text[skipped + n] != 0) {
    scratch[n] = text[skipped + n];
    ++n;
  }
  scratch[n] = 0;
  const std::int32_t v = strtolClamped(scratch, nullptr, 16);
  if (consumed) *consumed = skipped + width;
  return v;
}

std::int32_t parseHexNStr(const char* text, int width) { return parseHexN(text, width, nullptr); }

std::int32_t parseOctal(const char* text, int* consumed) {
  if (consumed) *consumed = 0;
  if (!text) return 0;
  const char* end = text;
  const std::int32_t v = strtolClamped(text, &end, 8);
  if (consumed) *consumed = static_cast<int>(end - text);
  return v;
}

std::int32_t parseOctalStr(const char* text) { return parseOctal(text, nullptr); }

bool isOctalField(const char* text, int n) {
  if (n <= 0) return true;
  if (!text) return false;
  for (int i = 0; i < n; ++i) {
    const char c = text[i];
    if (c != ' ' && c != 0 && !(c >= '0' && c <= '7')) return false;
  }
  return true;
}

int uintToDecimal(std::uint32_t value, char* buf) {
  if (!buf) return 0;
  int n = 0;
  do {
    buf[n++] = kDigits[value % 10];
    value /= 10;
  } while (value);
  buf[n] = 0;
  reverseChars(buf, n);
  return n;
}

int intToDecimal(std::int32_t value, char* buf) {
  if (!buf) return 0;
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  int n = 0;
  do {
    buf[n++] = kDigits[magnitude % 10];
    magnitude /= 10;
  } while (magnitude);
  if (value < 0) buf[n++] = '-';
  buf[n] = 0;
  reverseChars(buf, n);
  return n;
}

void int64ToDecimal(std::int64_t value, char* buf) {
  if (buf) formatInt64(value, buf, 10);
}

void reverseChars(char* buf, int n) {
  if (!buf || n <= 0) return;
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    const char t = buf[i];
    buf[i] = buf[j];
    buf[j] = t;
  }
}

void hex2Lower(std::uint8_t value, char* buf) { writeHex(value, 2, buf, false); }
void hex2Upper(std::uint8_t value, char* buf) { writeHex(value, 2, buf, true); }
void hex4Lower(std::uint16_t value, char* buf) { writeHex(value, 4, buf, false); }
void hex4Upper(std::uint16_t value, char* buf) { writeHex(value, 4, buf, true); }
void hex8Lower(std::uint32_t value, char* buf) { writeHex(value, 8, buf, false); }
void hex8Upper(std::uint32_t value, char* buf) { writeHex(value, 8, buf, true); }
void hexMinLower(std::uint32_t value, char* buf) { hexMin(value, buf, false); }
void hexMinUpper(std::uint32_t value, char* buf) { hexMin(value, buf, true); }

void formatOctal(std::uint32_t value, int minDigits, char* buf) {
  if (!buf) return;
  if (minDigits > 11) minDigits = 11;
  char full[11];
  full[0] = static_cast<char>('0' + (value >> 30));
  for (int i = 1; i < 11; ++i) full[i] = static_cast<char>('0' + ((value >> (3 * (10 - i))) & 7));
  int n = 11;
  while (n > 1 && full[11 - n] == '0') --n;
  if (n < minDigits) n = minDigits;
  std::memcpy(buf, full + (11 - n), static_cast<std::size_t>(n));
  buf[n] = 0;
}

bool hexToBytes(const char* text, int n, std::uint8_t* out) {
  if (!text || !out || n <= 0 || !*text) return true;
  auto nibble = [](char c) -> std::uint8_t { return static_cast<std::uint8_t>(digitValue(c) & 0xF); };
  int i = 0;
  if (n % 2 == 1) {
    *out++ = nibble(text[0]);
    i = 1;
  }
  // Stops at a terminator inside the n characters rather than read past it.
  for (; i + 1 < n && text[i] && text[i + 1]; i += 2)
    *out++ = static_cast<std::uint8_t>((nibble(text[i]) << 4) | nibble(text[i + 1]));
  return true;
}

std::int64_t parseInt64(const char* text) {
  if (!text) return 0;
  return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
}

void parseInt64Halves(const char* text, std::uint32_t* low, std::int32_t* high) { splitInt64(parseInt64(text), low, high); }

std::int64_t parseHex64(const char* text) {
  if (!text) return 0;
  auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  const char* begin = text;
  while (trimmed(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && trimmed(end[-1])) --end;
  const auto n = static_cast<std::size_t>(end - begin);
  char half[64];
  auto readHalf = [&](const char* from, std::size_t len) -> std::uint32_t {
    if (len >= sizeof half) len = sizeof half - 1;
    std::memcpy(half, from, len);
    half[len] = 0;
    return strtoulClamped(half, 16);
  };
  if (n <= 8) return makeInt64(readHalf(begin, n), 0);
  const std::uint32_t high = readHalf(begin, n - 8);
  const std::uint32_t low = readHalf(end - 8, 8);
  return makeInt64(low, static_cast<std::int32_t>(high));
}

std::int64_t parseOctal64(const char* text) {
  if (!text) return 0;
  while (isBlankOrTab(*text)) ++text;
  const char* end = text;
  while (*end && !isBlankOrTab(*end)) ++end;
  std::uint64_t sum = 0, scale = 1;
  for (const char* p = end; p > text;) {
    --p;
    sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(*p - '0')) * scale;
    scale *= 8;
  }
  return static_cast<std::int64_t>(sum);
}

void formatInt64Radix(std::int64_t value, char* out, int radix, bool negative) {
  if (!out) return;
  if (radix < 2 || radix > 36) radix = 10;
  char* p = out;
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (negative) {
    *p++ = '-';
    if (value < 0) magnitude = 0u - magnitude;
  }
  char* digits = p;
  do {
    *p++ = kDigits[magnitude % static_cast<unsigned>(radix)];
    magnitude /= static_cast<unsigned>(radix);
  } while (magnitude);
  *p = 0;
  reverseChars(digits, static_cast<int>(p - digits));
}

char* formatInt64(std::int64_t value, char* out, int radix) {
  formatInt64Radix(value, out, radix, radix == 10 && value < 0);
  return out;
}

bool appendInt64Text(std::int64_t value, CharBuilder& out) {
  char scratch[76];
  formatInt64(value, scratch, 10);
  return out.append(scratch);
}

bool formatFixed(double value, int decimals, CharBuilder& out) {
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  if (value < 0) {
    if (!out.appendChar('-')) return false;
    value = -value;
  }
  // Values beyond 32 bits are outside the writer's use; they are clamped
  // rather than converted with undefined results.
  const double whole = value >= 4294967295.0 ? 4294967295.0 : value;
  const auto integer = static_cast<std::uint32_t>(whole);
  char digits[12];
  uintToDecimal(integer, digits);
  if (!out.append(digits)) return false;
  if (decimals == 0) return true;
  static const std::uint32_t kScale[] = {1, 10, 100, 1000, 10000};
  double frac = (whole - integer) * kScale[decimals];
  auto scaled = static_cast<std::uint32_t>(frac);
  if (scaled >= kScale[decimals]) scaled = kScale[decimals] - 1;
  char fraction[8];
  fraction[0] = '.';
  for (int i = decimals; i >= 1; --i) {
    fraction[i] = static_cast<char>('0' + scaled % 10);
    scaled /= 10;
  }
  fraction[decimals + 1] = 0;
  return out.append(fraction);
}
