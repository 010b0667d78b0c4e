#pragma once
// UTF-16 text helpers and code-page conversions of the stand-in layer.
#include <string>
#include <string_view>

#include "platform/win_types.h"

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

}  // namespace win

// Code-page ids of the conversion functions.
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_UTF8 = 65001;
