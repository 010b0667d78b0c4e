#pragma once
// UTF-16 text helpers and code-page conversions of the stand-in layer.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

namespace win {

// Strict conversions; ill-formed input becomes U+FFFD (to UTF-16) or
// EF BF BD (to UTF-8) and never swallows the unit after it.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The process code pages: ANSI 1252 and OEM 437 unless KEYSTONE_ACP /
// KEYSTONE_OEMCP name another page this layer knows.
UINT AnsiCodePage();
UINT OemCodePage();

// Conversions between UTF-16 and a code page (CP_ACP, CP_OEMCP, CP_UTF8 or a
// page number). A character the page cannot hold becomes '?'.
std::u16string CodePageToUtf16(UINT codePage, std::string_view bytes);
std::string Utf16ToCodePage(UINT codePage, std::u16string_view text, bool* usedDefault = nullptr);

// Simple (one unit to one unit) upper and lower case of UTF-16 text, as the
// file system and the profile functions compare names.
char16_t ToUpper16(char16_t c);
char16_t ToLower16(char16_t c);
std::u16string ToUpper(std::u16string_view s);
std::u16string ToLower(std::u16string_view s);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

// Length of a NUL-terminated UTF-16 string; 0 for null.
size_t Length(const WCHAR* s);
// A view of a NUL-terminated UTF-16 string; empty for null.
inline std::u16string_view View(const WCHAR* s) { return s ? std::u16string_view(s, Length(s)) : std::u16string_view(); }

// True for a code page the conversions know (CP_ACP, CP_OEMCP and CP_UTF8
// included).
bool IsKnownCodePage(UINT codePage);

// The Microsoft printf dialect. In a UTF-16 format %s and %c take UTF-16
// text (WCHAR strings, WCHAR characters), %S and %C 8-bit text; in an 8-bit
// format the other way round. %hs/%hc are always 8-bit, %ls/%lc/%ws always
// UTF-16. %d %i %u %x %X %o read 32 bits, also with l (long is 32 bits on
// Windows); ll, I64 read 64 bits; I, z read pointer-sized values. Floating
// conversions %f %e %E %g %G %a take a double. 8-bit strings are text in the
// ANSI code page. A null string prints "(null)". %n writes nothing.
std::u16string FormatV(const char16_t* format, va_list args);
std::u16string Format(const char16_t* format, ...);
std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...);

}  // namespace win

// Code-page ids of the conversion functions.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x1;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

UINT GetACP();
UINT GetOEMCP();

// Windows semantics: a length of -1 converts up to and including the NUL;
// an output size of 0 asks for the size needed; a too small output fails with
// ERROR_INSUFFICIENT_BUFFER; an unknown page or a zero input length fails with
// ERROR_INVALID_PARAMETER. Unmappable characters become the default
// character ('?' unless lpDefaultChar says otherwise).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// String functions of the Windows API on UTF-16 text. Comparisons are
// ordinal (by code unit; the case-insensitive ones on the simple upper case).
int lstrlenW(LPCWSTR lpString);
int lstrcmpW(LPCWSTR lpString1, LPCWSTR lpString2);
int lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);
LPWSTR lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2);
// Copies at most iMaxLength - 1 units and always ends the copy with a NUL.
LPWSTR lstrcpynW(LPWSTR lpString1, LPCWSTR lpString2, int iMaxLength);
LPWSTR lstrcatW(LPWSTR lpString1, LPCWSTR lpString2);
// In place; a "pointer" whose upper bits are zero is one character, converted
// and returned in the low word, as on Windows.
LPWSTR CharUpperW(LPWSTR lpsz);
LPWSTR CharLowerW(LPWSTR lpsz);

// The C run time's wide-string helpers the program uses, on WCHAR text.
// _wtoi and _wtoi64 skip leading blanks, take an optional sign and read
// decimal digits up to the first other character (0 when there are none).
int _wtoi(const WCHAR* s);
long long _wtoi64(const WCHAR* s);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);

// Formatting into a caller's buffer of `count` units; none of them writes
// past the buffer. swprintf_s: on overflow the buffer becomes empty and the
// result is -1. _snwprintf_s with count _TRUNCATE: keeps what fits, ends it
// with a NUL, returns -1. wsprintfW writes at most 1024 units (its limit on
// Windows). The result is the length written, without the NUL.
inline constexpr size_t _TRUNCATE = static_cast<size_t>(-1);
int swprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, ...);
int vswprintf_s(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);
int _snwprintf_s(WCHAR* buffer, size_t size, size_t count, const WCHAR* format, ...);
int wsprintfW(LPWSTR buffer, LPCWSTR format, ...);
int sprintf_s(char* buffer, size_t count, const char* format, ...);
int _snprintf_s(char* buffer, size_t size, size_t count, const char* format, ...);
