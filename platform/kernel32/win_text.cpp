/*
 * Converts text between UTF-16, UTF-8 and table-driven single-byte code pages, and builds Win32
 * and C runtime string functions on top. Code page numbers pass through ResolvePage, which maps
 * the ANSI and OEM aliases to pages chosen by environment variables. UTF-8 then goes through the
 * decoder and encoder here, other pages through lookup tables with a reverse table built on first
 * use. The internal converters replace bad input, while the exported functions check arguments,
 * set the last error and can reject bad UTF-8 or UTF-16 by converting back and comparing. Case
 * mapping and case-blind comparison work on single UTF-16 units.
 */
#include "platform/kernel32/win_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel32/code_tables.h"
#include "platform/kernel32/last_error.h"

namespace win {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The lead byte holds the top bits, each following byte six more: U+00E9 gives 0xC0 | 3 and 0x80 |
// 0x29, that is C3 A9. Surrogates are not checked for; Utf16ToUtf8 replaces lone ones before
// calling.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The remaining 20 bits split into two halves of ten: U+1F600 leaves 0xF600, giving D83D and
    // DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// Decodes one code point at s[i] (RFC 3629): advances i past the well-formed
// prefix only, so a bad byte never hides the byte after it.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  // Range for the next continuation byte. Some lead bytes narrow it for the first one, which rules
  // out overlong forms, surrogates and values that are too large.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    // Below A0 the value would fit in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    // Below 90 the value would fit in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    if (i >= s.size()) return kReplacement;
    const auto b = static_cast<unsigned char>(s[i]);
    // Returns without advancing past b, so the next call starts at it: C3 41 decodes to U+FFFD and
    // then 'A'.
    if (b < lo || b > hi) return kReplacement;
    // Only the first continuation byte has a special range.
    lo = 0x80;
    hi = 0xBF;
    // Appends six bits per byte: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input, since no UTF-8 sequence yields more units than it has bytes.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(out, DecodeUtf8(utf8, i));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // Undoes the split in AppendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes U+FFFD, so the output is always valid UTF-8.
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

size_t Length(const WCHAR* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

}  // namespace win


namespace win {
namespace {

const tables::SingleBytePage* FindPage(UINT number) {
  for (size_t i = 0; i < tables::kPageCount; ++i)
    if (tables::kPages[i].number == number) return &tables::kPages[i];
  return nullptr;
}

// The reverse of one page: the byte of each UTF-16 unit the page holds. Built
// on first use; a slot is valid only when the page maps its byte back to it.
struct ReversePage {
  // Zero-filled, so a unit missing from the page points to byte 0; that is why users must map the
  // byte back and compare.
  std::array<unsigned char, 0x10000> byteOf{};
};

// `page` must point into tables::kPages, since its offset there selects the slot.
const ReversePage& Reverse(const tables::SingleBytePage* page) {
  // Sized once and never grown: once_flag cannot be moved, and each page is built by one thread
  // while others wait for it.
  static std::vector<std::once_flag> once(tables::kPageCount);
  static std::vector<std::unique_ptr<ReversePage>> built(tables::kPageCount);
  const size_t index = static_cast<size_t>(page - tables::kPages);
  std::call_once(once[index], [&] {
    auto r = std::make_unique<ReversePage>();
    // If two bytes map to the same unit, the higher byte wins.
    for (int b = 0; b < 256; ++b) r->byteOf[page->toUnicode[b]] = static_cast<unsigned char>(b);
    built[index] = std::move(r);
  });
  return *built[index];
}

// Reads the variable on each call. An unset or empty value, trailing characters as in "1252x", a
// number above 65535 or a page without a table all give the fallback.
UINT PageFromEnvironment(const char* name, UINT fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  char* end = nullptr;
  const unsigned long number = std::strtoul(value, &end, 10);
  if (*end != '\0' || number > 0xFFFF) return fallback;
  const UINT page = static_cast<UINT>(number);
  return (page == CP_UTF8 || FindPage(page)) ? page : fallback;
}

// CP_ACP and CP_OEMCP to the process pages; 0 for a page we do not know.
UINT ResolvePage(UINT codePage) {
  if (codePage == CP_ACP) return AnsiCodePage();
  if (codePage == CP_OEMCP) return OemCodePage();
  if (codePage == CP_UTF8 || FindPage(codePage)) return codePage;
  // Callers must check for 0 before going on, as it stands for an unknown page.
  return 0;
}

std::string Utf16ToPage(UINT codePage, std::u16string_view text, char defaultChar, bool* usedDefault) {
  // Cleared up front, so the flag is also defined on the early returns. The UTF-8 path leaves it
  // false even if lone surrogates were replaced.
  if (usedDefault) *usedDefault = false;
  const UINT page = ResolvePage(codePage);
  if (page == CP_UTF8) return Utf16ToUtf8(text);
  const tables::SingleBytePage* table = FindPage(page);
  if (!table) return std::string();
  const ReversePage& reverse = Reverse(table);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const unsigned char b = reverse.byteOf[c];
    // Mapping back separates a real match from an empty slot.
    if (table->toUnicode[b] == c) {
      out += static_cast<char>(b);
      continue;
    }
    // A surrogate pair is one character and gets one default character.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) ++i;
    out += defaultChar;
    if (usedDefault) *usedDefault = true;
  }
  return out;
}

// Binary search over `count` pairs stored flat as from, to, from, to, which must be sorted by
// `from`. A unit without an entry maps to itself.
char16_t MapCase(char16_t c, const char16_t* pairs, size_t count) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const char16_t from = pairs[2 * mid];
    if (from == c) return pairs[2 * mid + 1];
    if (from < c) lo = mid + 1;
    else hi = mid;
  }
  return c;
}

bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

template <class Int>
Int ParseDecimal(const WCHAR* s, Int lowest, Int highest) {
  if (!s) return 0;
  while (IsBlank(*s)) ++s;
  bool negative = false;
  // Takes at most one sign, so "--5" stops at the second '-' and gives 0.
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  // Accumulate towards the sign so the most negative value is reachable.
  Int value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    const int digit = *s - '0';
    if (negative) {
      // Tests before multiplying, so the arithmetic itself cannot overflow. For int, -214748364
      // followed by 8 passes and gives exactly -2147483648; followed by 9 the limit is -214748363,
      // and the result stays at the lowest value.
      if (value < (lowest + digit) / 10) return lowest;
      value = value * 10 - digit;
    } else {
      if (value > (highest - digit) / 10) return highest;
      value = value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

UINT AnsiCodePage() { return PageFromEnvironment("KEYSTONE_ACP", 1252); }
UINT OemCodePage() { return PageFromEnvironment("KEYSTONE_OEMCP", 437); }

bool IsKnownCodePage(UINT codePage) { return ResolvePage(codePage) != 0; }

std::u16string CodePageToUtf16(UINT codePage, std::string_view bytes) {
  const UINT page = ResolvePage(codePage);
  if (page == CP_UTF8) return Utf8ToUtf16(bytes);
  const tables::SingleBytePage* table = FindPage(page);
  // An unknown page gives an empty string, the same as empty input; IsKnownCodePage tells the two
  // apart.
  if (!table) return std::u16string();
  std::u16string out(bytes.size(), u'\0');
  // One unit per byte. The cast is needed because bytes from 0x80 up may be negative as char and
  // would index before the table.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = table->toUnicode[static_cast<unsigned char>(bytes[i])];
  return out;
}

std::string Utf16ToCodePage(UINT codePage, std::u16string_view text, bool* usedDefault) {
  return Utf16ToPage(codePage, text, '?', usedDefault);
}

char16_t ToUpper16(char16_t c) {
  // ASCII skips the search, as it covers most identifiers and paths at the cost of two
  // comparisons.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
  return MapCase(c, tables::kUpperPairs, tables::kUpperPairCount);
}

char16_t ToLower16(char16_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
  return MapCase(c, tables::kLowerPairs, tables::kLowerPairCount);
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ToUpper16(c);
  return out;
}

std::u16string ToLower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ToLower16(c);
  return out;
}

// Compares upper-case forms unit by unit, without locale rules. Since letters fold to upper case,
// '_' (0x5F) sorts after every ASCII letter. With a common prefix, the shorter string comes first.
int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = ToUpper16(a[i]), y = ToUpper16(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // The length test comes first to skip folding; it is valid because case mapping keeps one unit
  // per unit.
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

}  // namespace win

UINT GetACP() { return win::AnsiCodePage(); }
UINT GetOEMCP() { return win::OemCodePage(); }

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
  const UINT page = win::ResolvePage(CodePage);
  if (!page || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is part of the input, so it is converted and counted: "abc" gives 4. An
  // explicit length adds no terminator.
  const size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const std::string_view bytes(lpMultiByteStr, length);
  const std::u16string text = win::CodePageToUtf16(page, bytes);
  // Strict decoding round-trips exactly the well-formed input.
  if ((dwFlags & MB_ERR_INVALID_CHARS) && page == CP_UTF8 && win::Utf16ToUtf8(text) != bytes) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A zero buffer size asks only for the needed size; nothing is written.
  if (cchWideChar == 0) return static_cast<int>(text.size());
  // Checked before copying, so a buffer that is too small is left untouched.
  if (text.size() > static_cast<size_t>(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), lpWideCharStr);
  return static_cast<int>(text.size());
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  const UINT page = win::ResolvePage(CodePage);
  if (!page || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !lpMultiByteStr) || (page == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t length = cchWideChar == -1 ? win::Length(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const std::u16string_view text(lpWideCharStr, length);
  bool usedDefault = false;
  const std::string bytes =
      win::Utf16ToPage(page, text, lpDefaultChar ? *lpDefaultChar : '?', &usedDefault);
  // A lone surrogate was turned into U+FFFD and comes back different, while a genuine U+FFFD in
  // the input survives the comparison.
  if ((dwFlags & WC_ERR_INVALID_CHARS) && page == CP_UTF8 && win::Utf8ToUtf16(bytes) != text) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  // Written before the size checks, so a size query also reports whether characters would be
  // replaced.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cbMultiByte == 0) return static_cast<int>(bytes.size());
  if (bytes.size() > static_cast<size_t>(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

int lstrlenW(LPCWSTR lpString) { return static_cast<int>(win::Length(lpString)); }

int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2) {
  const auto c = win::View(lpString1).compare(win::View(lpString2));
  // Reduces the result to -1, 0 or 1, as compare promises only the sign. The order is by unit
  // value, so 'Z' sorts before 'a'.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
  return win::CompareNoCase(win::View(lpString1), win::View(lpString2));
}

LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  const size_t n = win::Length(lpString2);
  // Copies the terminator too; memmove allows the two strings to overlap. The destination must
  // have room, as no size is passed.
  std::memmove(lpString1, lpString2, (n + 1) * sizeof(WCHAR));
  return lpString1;
}

LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength) {
  if (!lpString1 || !lpString2 || iMaxLength <= 0) return nullptr;
  int i = 0;
  // iMaxLength includes the terminator: with 4, "abcdef" becomes "abc", and with 1 only the
  // terminator is written.
  for (; i + 1 < iMaxLength && lpString2[i]; ++i) lpString1[i] = lpString2[i];
  lpString1[i] = 0;
  return lpString1;
}

LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2) {
  if (!lpString1 || !lpString2) return nullptr;
  lstrcpyW(lpString1 + win::Length(lpString1), lpString2);
  return lpString1;
}

LPWSTR CharUpperW(LPWSTR lpsz) {
  const auto bits = reinterpret_cast<ULONG_PTR>(lpsz);
  // A value up to 0xFFFF is a single character passed in place of a pointer and comes back mapped
  // the same way. Null lands here as well and returns null.
  if (bits <= 0xFFFF) return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(win::ToUpper16(static_cast<WCHAR>(bits))));
  for (WCHAR* p = lpsz; *p; ++p) *p = win::ToUpper16(*p);
  return lpsz;
}

LPWSTR CharLowerW(LPWSTR lpsz) {
  const auto bits = reinterpret_cast<ULONG_PTR>(lpsz);
  // Same convention as CharUpperW: small values are characters, larger ones are strings changed in
  // place.
  if (bits <= 0xFFFF) return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(win::ToLower16(static_cast<WCHAR>(bits))));
  for (WCHAR* p = lpsz; *p; ++p) *p = win::ToLower16(*p);
  return lpsz;
}

// Out-of-range numbers stop at INT_MIN or INT_MAX; null or text without leading digits gives 0.
int _wtoi(const WCHAR* s) { return win::ParseDecimal<int>(s, INT_MIN, INT_MAX); }
long long _wtoi64(const WCHAR* s) { return win::ParseDecimal<long long>(s, LLONG_MIN, LLONG_MAX); }

int _wcsicmp(const WCHAR* a, const WCHAR* b) { return win::CompareNoCase(win::View(a), win::View(b)); }

int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) {
  const auto x = win::View(a), y = win::View(b);
  // Cuts both strings to `count` units before comparing: with 3, "abcX" equals "ABCd", while "ab"
  // still sorts before "abc".
  return win::CompareNoCase(x.substr(0, std::min(count, x.size())), y.substr(0, std::min(count, y.size())));
}
