// The Microsoft printf dialect over UTF-16 and 8-bit formats.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel32/win_text.h"

namespace win {
namespace {

// Widths and precisions beyond this are taken as this, so a stray argument
// cannot make one directive allocate gigabytes.
constexpr int kMaxField = 1 << 20;

// The flags, width and precision of one directive. The width is never negative: a negative '*'
// argument is turned into `left` plus its positive value, so the casts to size_t hold.
struct Field {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = 0;
  int precision = -1;  // -1: none
};

// What the size prefix asked for. Long32 has two readings: a 32-bit integer for number
// conversions, and 16-bit text for the character and string ones.
enum class Size { Default, Char, Short, Long32, Long64, Pointer, Narrow, Wide };

// The limit is tested before the unit is read, so with a precision of 4 a buffer of four units
// needs no terminator.
template <class CharT>
size_t BoundedLength(const CharT* s, int precision) {
  size_t n = 0;
  while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n]) ++n;
  return n;
}

// Text of the other width, converted through the ANSI code page.
std::u16string Widen(std::string_view s) { return CodePageToUtf16(CP_ACP, s); }
std::string Narrow(std::u16string_view s) { return Utf16ToCodePage(CP_ACP, s); }

// Widens unit by unit without a code page, which is right only for ASCII such as the number text
// produced below.
template <class CharT>
std::basic_string<CharT> FromAscii(std::string_view s) {
  return std::basic_string<CharT>(s.begin(), s.end());
}

// The width is a minimum and never cuts the text. The size is compared first because the unsigned
// subtraction would wrap for a longer body.
template <class CharT>
void Pad(std::basic_string<CharT>& out, const std::basic_string<CharT>& body, const Field& field) {
  const size_t width = static_cast<size_t>(field.width);
  if (body.size() >= width) {
    out += body;
  } else if (field.left) {
    out += body;
    out.append(width - body.size(), CharT(' '));
  } else {
    out.append(width - body.size(), CharT(' '));
    out += body;
  }
}

// One integer directive: sign or base prefix, precision as the minimum digit
// count, then zero padding (only without '-' and without a precision) or
// blanks up to the width.
std::string FormatInteger(uint64_t magnitude, bool negative, bool isSigned, char conversion, const Field& field) {
  const int base = conversion == 'o' ? 8 : ((conversion == 'x' || conversion == 'X' || conversion == 'p') ? 16 : 10);
  const char* digitChars = (conversion == 'X' || conversion == 'p') ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first and are reversed afterwards. Zero yields no digits at all, which
  // the next steps rely on.
  for (uint64_t v = magnitude; v; v /= base) digits += digitChars[v % base];
  std::reverse(digits.begin(), digits.end());
  // 42 with precision 5 becomes "00042".
  if (field.precision >= 0 && static_cast<int>(digits.size()) < field.precision)
    digits.insert(0, static_cast<size_t>(field.precision) - digits.size(), '0');
  // Zero prints "0" only when no precision was given; "%.0d" of zero prints nothing.
  if (field.precision < 0 && digits.empty()) digits = "0";
  // Adds the octal mark only where no leading zero stands yet: 8 gives "010", but with precision 4
  // it is already "0010" and stays so.
  if (conversion == 'o' && field.alt && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");

  // Kept apart from the digits, so that padding zeros can go between the two.
  std::string prefix;
  if (isSigned) {
    if (negative) prefix = "-";
    else if (field.plus) prefix = "+";
    else if (field.space) prefix = " ";
  }
  // Zero gets no base prefix. The sign branch does not interfere, since hexadecimal conversions
  // are passed in as unsigned.
  if (field.alt && magnitude != 0 && conversion == 'x') prefix = "0x";
  if (field.alt && magnitude != 0 && conversion == 'X') prefix = "0X";

  const size_t width = static_cast<size_t>(field.width);
  const size_t length = prefix.size() + digits.size();
  if (length >= width) return prefix + digits;
  if (field.left) return prefix + digits + std::string(width - length, ' ');
  // -42 in width 6 becomes "-00042". A precision switches the zeros off, so 42 with "%06.3d" is
  // padded with three blanks to "   042".
  if (field.zero && field.precision < 0) return prefix + std::string(width - length, '0') + digits;
  return std::string(width - length, ' ') + prefix + digits;
}

// Rebuilds the directive in 8-bit form and leaves digits, sign and padding to the host's snprintf,
// so the result needs no call to Pad.
std::string FormatFloating(double value, char conversion, const Field& field) {
  std::string directive = "%";
  if (field.left) directive += '-';
  if (field.plus) directive += '+';
  if (field.space) directive += ' ';
  if (field.zero) directive += '0';
  if (field.alt) directive += '#';
  directive += "*.*";
  directive += conversion;
  const int precision = field.precision < 0 ? 6 : field.precision;
  // The first call only measures. The count leaves out the terminator, so 1.5 as "%f" gives 8 and
  // needs 9 bytes; the extra one is cut off again at the end.
  const int n = std::snprintf(nullptr, 0, directive.c_str(), field.width, precision, value);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), directive.c_str(), field.width, precision, value);
  out.resize(static_cast<size_t>(n));
  return out;
}

// One pass over the format for both character widths. Each directive is read as flags, width,
// precision, size and conversion, and arguments are taken in that order: a '*' width, a '*'
// precision, then the value. A directive that takes the wrong type or count shifts all that
// follow. The text has no length limit here; callers with a buffer apply theirs.
template <class CharT>
std::basic_string<CharT> FormatImpl(const CharT* format, va_list args) {
  using String = std::basic_string<CharT>;
  // Decides what a plain "%s" or "%c" means: text of the format's own width.
  constexpr bool kWideFormat = sizeof(CharT) == 2;
  String out;
  if (!format) return out;
  va_list ap;
  // Works on a copy, so the caller's list is not advanced and the caller still has to end it.
  va_copy(ap, args);
  for (const CharT* p = format; *p;) {
    if (*p != CharT('%')) {
      out += *p++;
      continue;
    }
    // Remembers the '%', so that an unknown directive can be copied out as a whole.
    const CharT* start = p++;
    if (*p == CharT('%')) {
      out += CharT('%');
      ++p;
      continue;
    }
    Field field;
    // Flags may come in any order and repeat. A leading '0' is taken here, so "%05d" is the zero
    // flag and then width 5.
    for (;; ++p) {
      if (*p == CharT('-')) field.left = true;
      else if (*p == CharT('+')) field.plus = true;
      else if (*p == CharT(' ')) field.space = true;
      else if (*p == CharT('0')) field.zero = true;
      else if (*p == CharT('#')) field.alt = true;
      else break;
    }
    if (*p == CharT('*')) {
      const int w = va_arg(ap, int);
      // A negative width argument means left alignment. The smallest int is handled apart because
      // its negation overflows.
      if (w < 0) {
        field.left = true;
        field.width = w == INT32_MIN ? kMaxField : std::min(-w, kMaxField);
      } else {
        field.width = std::min(w, kMaxField);
      }
      ++p;
    } else {
      while (*p >= CharT('0') && *p <= CharT('9')) field.width = std::min(field.width * 10 + (*p++ - '0'), kMaxField);
    }
    if (*p == CharT('.')) {
      ++p;
      if (*p == CharT('*')) {
        const int prec = va_arg(ap, int);
        // A negative precision argument counts as no precision at all.
        field.precision = prec < 0 ? -1 : std::min(prec, kMaxField);
        ++p;
      } else {
        // A dot without digits means precision 0, which differs from having none.
        field.precision = 0;
        // Limiting after each digit keeps the next step at 10485769 or less, so a long run of
        // digits cannot overflow int. The width above is read the same way.
        while (*p >= CharT('0') && *p <= CharT('9'))
          field.precision = std::min(field.precision * 10 + (*p++ - '0'), kMaxField);
      }
    }
    Size size = Size::Default;
    // Longer prefixes are tested before their shorter beginnings: "hh" before "h", "ll" before
    // "l", "I64" and "I32" before "I".
    if (p[0] == CharT('h') && p[1] == CharT('h')) {
      size = Size::Char;
      p += 2;
    } else if (p[0] == CharT('h')) {
      size = Size::Short;
      ++p;
    } else if (p[0] == CharT('l') && p[1] == CharT('l')) {
      size = Size::Long64;
      p += 2;
    } else if (p[0] == CharT('l')) {
      // A Windows long has 32 bits, so "%ld" takes an int from the list even where the host's long
      // is wider.
      size = Size::Long32;
      ++p;
    } else if (p[0] == CharT('w')) {
      size = Size::Wide;
      ++p;
    } else if (p[0] == CharT('I') && p[1] == CharT('6') && p[2] == CharT('4')) {
      size = Size::Long64;
      p += 3;
    } else if (p[0] == CharT('I') && p[1] == CharT('3') && p[2] == CharT('2')) {
      size = Size::Long32;
      p += 3;
    } else if (p[0] == CharT('I') || p[0] == CharT('z') || p[0] == CharT('t') || p[0] == CharT('j')) {
      // "I", "z" and "t" follow the pointer size, while "j" is 64 bits everywhere.
      size = p[0] == CharT('j') ? Size::Long64 : Size::Pointer;
      ++p;
    } else if (p[0] == CharT('L')) {
      ++p;  // long double is double in this dialect
    }
    const CharT conversion = *p;
    if (!conversion) break;  // a directive cut off by the end of the format
    ++p;
    switch (conversion) {
      case 'd':
      case 'i': {
        // Short and char arguments arrive promoted to int and are cut back to their own range:
        // "%hhd" with 200 prints -56.
        int64_t v;
        if (size == Size::Long64) v = va_arg(ap, long long);
        else if (size == Size::Pointer) v = va_arg(ap, intptr_t);
        else if (size == Size::Short) v = static_cast<short>(va_arg(ap, int));
        else if (size == Size::Char) v = static_cast<signed char>(va_arg(ap, int));
        else v = va_arg(ap, int);
        // Negated as unsigned, because the lowest 64-bit value has no positive counterpart; it
        // gives 9223372036854775808.
        const uint64_t magnitude = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        out += FromAscii<CharT>(FormatInteger(magnitude, v < 0, true, 'd', field));
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        // The cuts drop the sign extension of small types: -1 as "%hx" prints "ffff".
        uint64_t v;
        if (size == Size::Long64) v = va_arg(ap, unsigned long long);
        else if (size == Size::Pointer) v = va_arg(ap, uintptr_t);
        else if (size == Size::Short) v = static_cast<unsigned short>(va_arg(ap, unsigned));
        else if (size == Size::Char) v = static_cast<unsigned char>(va_arg(ap, unsigned));
        else v = va_arg(ap, unsigned);
        out += FromAscii<CharT>(FormatInteger(v, false, false, static_cast<char>(conversion), field));
        break;
      }
      case 'p': {
        const auto v = reinterpret_cast<uintptr_t>(va_arg(ap, void*));
        // Pointers print in upper case at full width without a prefix: with 8-byte pointers 0x1234
        // becomes 0000000000001234. The precision does the filling, so the zero flag has no
        // effect.
        Field digits = field;
        digits.precision = static_cast<int>(2 * sizeof(void*));
        digits.alt = false;
        out += FromAscii<CharT>(FormatInteger(v, false, false, 'p', digits));
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // A float argument arrives as a double, so one type serves all of these conversions.
        out += FromAscii<CharT>(FormatFloating(va_arg(ap, double), static_cast<char>(conversion), field));
        break;
      case 'c':
      case 'C': {
        // Lower case follows the format's width and upper case means the other one, unless a
        // prefix decides: "l" and "w" force 16-bit, "h" forces 8-bit. In a 16-bit format "%C" is
        // therefore an 8-bit character.
        const bool wide = size == Size::Long32 || size == Size::Wide ||
                          (size != Size::Short && ((conversion == 'c') == kWideFormat));
        const int v = va_arg(ap, int);
        // Built with a count of one, so in the branches without conversion a character of value 0
        // still adds one unit to the output.
        String body;
        if constexpr (kWideFormat) {
          if (wide) body = String(1, static_cast<char16_t>(v));
          else body = Widen(std::string(1, static_cast<char>(v)));
        } else {
          if (wide) body = Narrow(std::u16string(1, static_cast<char16_t>(v)));
          else body = String(1, static_cast<char>(v));
        }
        Pad(out, body, field);
        break;
      }
      case 's':
      case 'S': {
        // Same rule as for characters. It also fixes the pointer type read from the list, so a
        // mismatch with the caller would read the string in the wrong width.
        const bool wide = size == Size::Long32 || size == Size::Wide ||
                          (size != Size::Short && ((conversion == 's') == kWideFormat));
        String body;
        if (wide) {
          const auto* s = va_arg(ap, const char16_t*);
          const std::u16string_view text = s ? std::u16string_view(s, BoundedLength(s, field.precision)) : u"(null)";
          if constexpr (kWideFormat) body = String(text);
          else body = Narrow(text);
        } else {
          const auto* s = va_arg(ap, const char*);
          const std::string_view text = s ? std::string_view(s, BoundedLength(s, field.precision)) : "(null)";
          if constexpr (kWideFormat) body = Widen(text);
          else body = String(text);
        }
        if (field.precision >= 0 && body.size() > static_cast<size_t>(field.precision))
          body.resize(static_cast<size_t>(field.precision));
        Pad(out, body, field);
        break;
      }
      // The argument is still taken from the list, so that later directives read their own.
      case 'n':
        // Writing through an argument is refused, as the CRT does by default.
        (void)va_arg(ap, void*);
        break;
      // No value is taken for it, though any '*' arguments are already used up. `p` stands behind
      // the conversion, so "%5y" comes out complete.
      default:
        // Not a conversion: the directive stands as it was written.
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

// `room` includes the terminator and must be at least 1, since 0 would wrap in the subtraction.
// Returns the units written without the terminator.
template <class CharT>
int CopyOut(const std::basic_string<CharT>& text, CharT* buffer, size_t room) {
  const size_t n = std::min(text.size(), room - 1);
  std::memcpy(buffer, text.data(), n * sizeof(CharT));
  buffer[n] = 0;
  return static_cast<int>(n);
}

// swprintf_s / sprintf_s: all or nothing.
template <class CharT>
int WholeOrEmpty(CharT* buffer, size_t count, const CharT* format, va_list args) {
  // Without room for a single unit not even an empty string can be stored, so the buffer is left
  // alone.
  if (!buffer || count == 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  const auto text = FormatImpl(format, args);
  // Equality fails too, as the terminator needs a place: four units require a count of 5.
  if (text.size() >= count) {
    buffer[0] = 0;
    return -1;
  }
  return CopyOut(text, buffer, count);
}

// _snwprintf_s / _snprintf_s: at most `count` units (or all that fit with
// _TRUNCATE); -1 when the text was cut.
template <class CharT>
int Truncating(CharT* buffer, size_t size, size_t count, const CharT* format, va_list args) {
  if (!buffer || size == 0) return -1;
  if (!format) {
    buffer[0] = 0;
    return -1;
  }
  auto text = FormatImpl(format, args);
  bool cut = false;
  // The caller's limit comes first. With size 10 and count 3, "hello" is stored as "hel" and the
  // result is -1.
  if (count != _TRUNCATE && text.size() > count) {
    text.resize(count);
    cut = true;
  }
  // Still too long for the buffer itself. A plain count leaves it empty; with _TRUNCATE, CopyOut
  // stores what fits, so size 4 turns "hello" into "hel", again with -1.
  if (text.size() >= size) {
    if (count != _TRUNCATE) {
      buffer[0] = 0;
      return -1;
    }
    cut = true;
  }
  const int n = CopyOut(text, buffer, size);
  return cut ? -1 : n;
}

}  // namespace

// `args` can be used again after either call, because FormatImpl reads from its own copy.
std::u16string FormatV(const char16_t* format, va_list args) { return FormatImpl(format, args); }
std::string FormatV(const char* format, va_list args) { return FormatImpl(format, args); }

std::u16string Format(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  auto out = FormatImpl(format, args);
  va_end(args);
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  auto out = FormatImpl(format, args);
  va_end(args);
  return out;
}

}  // namespace win

// The caller starts and ends `args`; the variadic forms below do this themselves.
int vswprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, va_list args) {
  return win::WholeOrEmpty(buffer, count, format, args);
}

int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = win::WholeOrEmpty(buffer, count, format, args);
  va_end(args);
  return n;
}

int sprintf_s(char* buffer, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = win::WholeOrEmpty(buffer, count, format, args);
  va_end(args);
  return n;
}

int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = win::Truncating(buffer, size, count, format, args);
  va_end(args);
  return n;
}

int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = win::Truncating(buffer, size, count, format, args);
  va_end(args);
  return n;
}

// No size is passed in, so the caller must provide room for the result. A null format stores an
// empty string and returns 0.
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
  if (!buffer) return 0;
  va_list args;
  va_start(args, format);
  const auto text = win::FormatImpl(format, args);
  va_end(args);
  // Cuts at 1023 units plus the terminator, however long the text is.
  return win::CopyOut(text, buffer, 1024);
}
