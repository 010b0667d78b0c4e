/*
 * Checks the kernel32 text layer: conversion between UTF-8, UTF-16 and single-byte code pages,
 * case mapping, string helpers and number parsing. Many tests walk a table of inputs and expected
 * results and stream the row's name, page or character into the assertion, so that a failure
 * identifies its row. Two process-wide states matter: the last error, and the code page variables
 * in the environment, which must be unset for the rows that expect CP_ACP to be 1252.
 */
#include "platform/kernel32/win_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "platform/kernel32/last_error.h"

namespace {

struct Utf8Case {
  const char* name;
  std::string in;
  std::u16string out;
};

TEST(WinText, Utf8ToUtf16IsStrict) {
  // A bad sequence costs one U+FFFD for each longest run that could still begin a character. E2 82
  // is a good start cut short, so it gives one; in E0 80 AE the 80 may not follow E0, so all three
  // bytes are replaced one by one. Two literals are split before A and a because a hex escape
  // would otherwise take those letters as further digits.
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAE", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"truncated keeps next", "\xE2\x82" "A", u"\uFFFDA"},
      {"bare continuation", "\x80" "a", u"\uFFFDa"},
  };
  for (const auto& c : cases) EXPECT_EQ(win::Utf8ToUtf16(c.in), c.out) << c.name;
}

TEST(WinText, Utf16ToUtf8RoundTripsAndReplacesLoneSurrogates) {
  EXPECT_EQ(win::Utf16ToUtf8(u"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // The lone surrogate is built from a number because a literal may not name one. It becomes EF BF
  // BD, and the x after it must survive rather than be taken as the second half of a pair.
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace

namespace {

struct PageSample {
  UINT page;
  unsigned char byte;
  char16_t unit;
};

// A sample of each generated table checked against the code pages' own
// definitions.
TEST(WinText, CodePageTablesHoldTheirCharacters) {
  // Byte 0x81 has no character of its own in page 1252 and maps to the unit of the same number,
  // which lets it convert back unchanged.
  const PageSample cases[] = {
      {1252, 0x80, u'\u20AC'}, {1252, 0x9F, u'\u0178'}, {1252, 0xE9, u'\u00E9'}, {1252, 0x81, u'\u0081'},
      {437, 0x80, u'\u00C7'},  {437, 0xB0, u'\u2591'},  {437, 0xE1, u'\u00DF'},  {437, 0xFF, u'\u00A0'},
      {850, 0x9B, u'\u00F8'},  {866, 0x80, u'\u0410'},  {866, 0xF0, u'\u0401'},  {1250, 0x8A, u'\u0160'},
      {1251, 0xC0, u'\u0410'}, {1251, 0xB8, u'\u0451'}, {28591, 0xA4, u'\u00A4'}, {28591, 0x80, u'\u0080'},
  };
  for (const auto& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    EXPECT_EQ(win::CodePageToUtf16(c.page, byte), std::u16string(1, c.unit)) << c.page << " byte " << int(c.byte);
    EXPECT_EQ(win::Utf16ToCodePage(c.page, std::u16string(1, c.unit)), byte) << c.page << " byte " << int(c.byte);
  }
}

TEST(WinText, EveryByteOfEveryPageRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const UINT page : {437u, 850u, 866u, 1250u, 1251u, 1252u, 28591u}) {
    ASSERT_TRUE(win::IsKnownCodePage(page)) << page;
    const std::u16string text = win::CodePageToUtf16(page, all);
    ASSERT_EQ(text.size(), 256u) << page;
    // Starts as true so that a conversion that never writes the flag fails the check below.
    bool usedDefault = true;
    EXPECT_EQ(win::Utf16ToCodePage(page, text, &usedDefault), all) << page;
    EXPECT_FALSE(usedDefault) << page;
  }
}

TEST(WinText, UnmappableCharactersBecomeQuestionMarks) {
  // Nothing is replaced by a similar letter: U+00E9 in page 1251 gives a question mark, not a
  // plain e. The flag starts as false here, so each row proves that it was set.
  struct Case {
    UINT page;
    std::u16string in;
    std::string out;
  } cases[] = {
      {1252, u"a\u0410b", "a?b"},
      {437, u"\u20AC", "?"},
      {1252, u"x\U0001F600y", "x?y"},  // a surrogate pair is one character
      {1251, u"\u00E9", "?"},
  };
  for (const auto& c : cases) {
    bool usedDefault = false;
    EXPECT_EQ(win::Utf16ToCodePage(c.page, c.in, &usedDefault), c.out) << c.page;
    EXPECT_TRUE(usedDefault) << c.page;
  }
}

// The variables are removed first so that values inherited from the shell cannot decide the
// defaults. Changing them after the first reads also shows that the pages are looked up again and
// not kept from the first call.
TEST(WinText, ProcessCodePagesFollowTheEnvironment) {
  ::unsetenv("KEYSTONE_ACP");
  ::unsetenv("KEYSTONE_OEMCP");
  EXPECT_EQ(win::AnsiCodePage(), 1252u);
  EXPECT_EQ(win::OemCodePage(), 437u);
  ::setenv("KEYSTONE_ACP", "1251", 1);
  ::setenv("KEYSTONE_OEMCP", "866", 1);
  EXPECT_EQ(GetACP(), 1251u);
  EXPECT_EQ(GetOEMCP(), 866u);
  EXPECT_EQ(win::CodePageToUtf16(CP_ACP, "\xC0"), u"\u0410");
  EXPECT_EQ(win::CodePageToUtf16(CP_OEMCP, "\x80"), u"\u0410");
  ::setenv("KEYSTONE_ACP", "932", 1);  // a page this layer does not hold
  EXPECT_EQ(GetACP(), 1252u);
  ::unsetenv("KEYSTONE_ACP");
  ::unsetenv("KEYSTONE_OEMCP");
}

TEST(WinText, MultiByteToWideCharFollowsWindows) {
  WCHAR out[8];
  // A length of -1 means nul-terminated input and counts the terminator: ab plus E9 gives 4 units.
  // An outSize of 0 asks only for the size, so E2 82 AC, the exclamation mark and the nul answer
  // 3.
  struct Case {
    const char* name;
    UINT page;
    DWORD flags;
    const char* in;
    int inLength;
    int outSize;
    int result;
    DWORD error;  // when result is 0
    std::u16string text;
  } cases[] = {
      {"nul included", CP_ACP, 0, "ab\xE9", -1, 8, 4, 0, std::u16string(u"ab\u00E9\0", 4)},
      {"explicit length", 1252, 0, "abc", 2, 8, 2, 0, u"ab"},
      {"size query", CP_UTF8, 0, "\xE2\x82\xAC!", -1, 0, 3, 0, u""},
      {"too small", CP_UTF8, 0, "abcd", 4, 3, 0, ERROR_INSUFFICIENT_BUFFER, u""},
      {"zero length", CP_ACP, 0, "abc", 0, 8, 0, ERROR_INVALID_PARAMETER, u""},
      {"unknown page", 12345, 0, "abc", 3, 8, 0, ERROR_INVALID_PARAMETER, u""},
      {"invalid utf-8 replaced", CP_UTF8, 0, "a\xFF", 2, 8, 2, 0, u"a\uFFFD"},
      {"invalid utf-8 refused", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, 8, 0, ERROR_NO_UNICODE_TRANSLATION, u""},
      {"oem", CP_OEMCP, 0, "\x82", 1, 8, 1, 0, u"\u00E9"},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    const int n = MultiByteToWideChar(c.page, c.flags, c.in, c.inLength, c.outSize ? out : nullptr, c.outSize);
    EXPECT_EQ(n, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    // A size query passes a null buffer, so there is no text to compare. out is not cleared
    // between rows; only its first n units belong to this one.
    if (c.result > 0 && c.outSize > 0) {
      EXPECT_EQ(std::u16string(out, static_cast<size_t>(n)), c.text) << c.name;
    }
  }
}

TEST(WinText, WideCharToMultiByteFollowsWindows) {
  char out[8];
  struct Case {
    const char* name;
    UINT page;
    const char16_t* in;
    int inLength;
    int outSize;
    const char* defaultChar;
    int result;
    DWORD error;
    std::string bytes;
    BOOL usedDefault;
  } cases[] = {
      {"nul included", 1252, u"\u00E9\u20AC", -1, 8, nullptr, 3, 0, std::string("\xE9\x80\0", 3), FALSE},
      {"default char", CP_ACP, u"a\u0416", 2, 8, nullptr, 2, 0, "a?", TRUE},
      {"own default", CP_ACP, u"\u0416", 1, 8, "#", 1, 0, "#", TRUE},
      {"size query utf-8", CP_UTF8, u"\u20AC", 1, 0, nullptr, 3, 0, "", FALSE},
      {"too small", CP_UTF8, u"\u20AC", 1, 2, nullptr, 0, ERROR_INSUFFICIENT_BUFFER, "", FALSE},
      {"zero length", CP_ACP, u"a", 0, 8, nullptr, 0, ERROR_INVALID_PARAMETER, "", FALSE},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // -1 is neither TRUE nor FALSE, so a flag that was never written shows up.
    BOOL usedDefault = -1;
    // UTF-8 rows pass no flag pointer because that alone makes the call fail. Neither of them
    // reaches the flag comparison: one is a size query and the other returns 0.
    const int n = WideCharToMultiByte(c.page, 0, c.in, c.inLength, c.outSize ? out : nullptr, c.outSize,
                                      c.defaultChar, c.page == CP_UTF8 ? nullptr : &usedDefault);
    EXPECT_EQ(n, c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    if (c.result > 0 && c.outSize > 0) {
      EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << c.name;
      EXPECT_EQ(usedDefault, c.usedDefault) << c.name;
    }
  }
  // UTF-8 takes no default character.
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(WinText, CaseMappingIsSimpleAndCoversNonAscii) {
  const struct {
    char16_t lower, upper;
  } pairs[] = {{u'a', u'A'}, {u'\u00E9', u'\u00C9'}, {u'\u00FF', u'\u0178'}, {u'\u0436', u'\u0416'},
               {u'\u03C9', u'\u03A9'}, {u'\u0101', u'\u0100'}};
  for (const auto& p : pairs) {
    EXPECT_EQ(win::ToUpper16(p.lower), p.upper) << int(p.lower);
    EXPECT_EQ(win::ToLower16(p.upper), p.lower) << int(p.upper);
  }
  // No one-unit upper case: left alone.
  EXPECT_EQ(win::ToUpper16(u'\u00DF'), u'\u00DF');
  EXPECT_EQ(win::ToUpper(u"c:\\daten\\\u00E4rger.doc"), u"C:\\DATEN\\\u00C4RGER.DOC");
  EXPECT_TRUE(win::EqualsNoCase(u"Stra\u00E9e", u"STRA\u00C9E"));
  EXPECT_FALSE(win::EqualsNoCase(u"abc", u"abcd"));
}

// Windows keeps a mapping only where the other direction leads back, so
// these units keep their case and name no other file; the simple mappings
// of the Unicode data hold for the rest (U+1F80 has one, though its full
// upper case is two letters).
TEST(WinText, CaseMappingsLeadBack) {
  // U+03C2 shows the rule: its simple upper case is U+03A3, whose lower case is U+03C3, so the way
  // back misses and U+03C2 stays as it is. U+01C5 stays too, while U+01C4 and U+01C6 map to each
  // other.
  const struct {
    char16_t c, upper, lower;
  } units[] = {
      {u'\u00B5', u'\u00B5', u'\u00B5'}, {u'\u0131', u'\u0131', u'\u0131'}, {u'\u0130', u'\u0130', u'\u0130'},
      {u'\u017F', u'\u017F', u'\u017F'}, {u'\u01C5', u'\u01C5', u'\u01C5'}, {u'\u03C2', u'\u03C2', u'\u03C2'},
      {u'\u03F4', u'\u03F4', u'\u03F4'}, {u'\u1C80', u'\u1C80', u'\u1C80'}, {u'\u1E9E', u'\u1E9E', u'\u1E9E'},
      {u'\u2126', u'\u2126', u'\u2126'}, {u'\u212A', u'\u212A', u'\u212A'}, {u'\u212B', u'\u212B', u'\u212B'},
      {u'\u03C3', u'\u03A3', u'\u03C3'}, {u'\u03A3', u'\u03A3', u'\u03C3'}, {u'\u01C4', u'\u01C4', u'\u01C6'},
      {u'\u1F80', u'\u1F88', u'\u1F80'}, {u'\u1F88', u'\u1F88', u'\u1F80'}, {u'\u0049', u'\u0049', u'\u0069'},
  };
  for (const auto& u : units) {
    EXPECT_EQ(win::ToUpper16(u.c), u.upper) << std::hex << int(u.c);
    EXPECT_EQ(win::ToLower16(u.c), u.lower) << std::hex << int(u.c);
  }
  EXPECT_FALSE(win::EqualsNoCase(u"\u0131.txt", u"I.TXT"));
  EXPECT_FALSE(win::EqualsNoCase(u"\u03C3", u"\u03C2"));
  // Every mapping in both tables leads back.
  for (unsigned c = 1; c < 0x10000; ++c) {
    const char16_t u = win::ToUpper16(char16_t(c)), l = win::ToLower16(char16_t(c));
    // This also means that no two units can share an upper case, as its lower case would have to
    // equal both.
    if (u != c) {
      EXPECT_EQ(win::ToLower16(u), c) << std::hex << c;
    }
    if (l != c) {
      EXPECT_EQ(win::ToUpper16(l), c) << std::hex << c;
    }
  }
}

TEST(WinText, StringFunctions) {
  EXPECT_EQ(lstrlenW(u"abc"), 3);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  const struct {
    const char16_t *a, *b;
    int exact, folded;
  } compares[] = {
      {u"abc", u"abc", 0, 0},  {u"abc", u"ABC", 1, 0}, {u"ab", u"abc", -1, -1},
      {u"b", u"a", 1, 1},      {u"", u"", 0, 0},       {u"\u00E9t\u00E9", u"\u00C9T\u00C9", 1, 0},
  };
  for (const auto& c : compares) {
    // Only the sign of the result is fixed, so it is reduced to 1, 0 or -1. Exact order puts abc
    // after ABC because a lower-case letter has the higher code.
    EXPECT_EQ(lstrcmpW(c.a, c.b) > 0 ? 1 : (lstrcmpW(c.a, c.b) < 0 ? -1 : 0), c.exact);
    EXPECT_EQ(lstrcmpiW(c.a, c.b) > 0 ? 1 : (lstrcmpiW(c.a, c.b) < 0 ? -1 : 0), c.folded);
    EXPECT_EQ(_wcsicmp(c.a, c.b) == 0, c.folded == 0);
  }
  EXPECT_EQ(_wcsnicmp(u"ABCdef", u"abcXYZ", 3), 0);
  EXPECT_NE(_wcsnicmp(u"ABCdef", u"abcXYZ", 4), 0);

  WCHAR buf[16];
  lstrcpyW(buf, u"C:\\kv");
  lstrcatW(buf, u"\\log");
  EXPECT_EQ(std::u16string(buf), u"C:\\kv\\log");
  // The count includes the terminator, so 4 copies three characters and a nul.
  lstrcpynW(buf, u"abcdef", 4);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(std::u16string(CharUpperW(buf)), u"ABC");
  EXPECT_EQ(std::u16string(CharLowerW(buf)), u"abc");
  // A character passed in the low word comes back converted.
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(ULONG_PTR(u'q')))), ULONG_PTR(u'Q'));
}

TEST(WinText, WtoiReadsTheLeadingNumber) {
  // Parsing stops at the first character that is not a digit, and numbers beyond the int range are
  // clamped to its ends: 2147483648 reads as 2147483647.
  const struct {
    const char16_t* in;
    long long value;
  } cases[] = {
      {u"42", 42}, {u"  -17xyz", -17}, {u"+8", 8}, {u"abc", 0}, {u"", 0}, {u"2147483648", 2147483647},
      {u"-2147483649", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(_wtoi(c.in), c.value) << win::Utf16ToUtf8(c.in);
  EXPECT_EQ(_wtoi64(u"5368709120"), 5368709120LL);
  EXPECT_EQ(_wtoi64(u"-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(_wtoi64(u"99999999999999999999"), INT64_MAX);
  EXPECT_EQ(_wtoi(nullptr), 0);
}

}  // namespace
