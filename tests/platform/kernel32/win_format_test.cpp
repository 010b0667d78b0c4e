#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/kernel32/win_text.h"

namespace {

struct FormatCase {
  std::u16string got;
  std::u16string want;
};

// Each row formats once; the row's index says which failed.
TEST(WinFormat, WideFormatTable) {
  const FormatCase cases[] = {
      {win::Format(u"%s|%S", u"wide", "narrow"), u"wide|narrow"},
      {win::Format(u"%ls|%hs|%ws", u"l", "h", u"w"), u"l|h|w"},
      {win::Format(u"%S", "caf\xE9"), u"caf\u00E9"},  // 8-bit text is ANSI
      {win::Format(u"%c%C%lc%hc", u'\u0416', 'b', u'c', 'd'), u"\u0416bcd"},
      {win::Format(u"%d %i %u", -5, 7, 4294967295u), u"-5 7 4294967295"},
      {win::Format(u"%ld %lu", static_cast<int32_t>(-2), static_cast<uint32_t>(3000000000u)), u"-2 3000000000"},
      {win::Format(u"%lld %llu", -9000000000LL, 18446744073709551615ULL), u"-9000000000 18446744073709551615"},
      {win::Format(u"%I64d %I64u %I64x", -1LL, 5368709120ULL, 0xABCDEF0123ULL), u"-1 5368709120 abcdef0123"},
      {win::Format(u"%x %X %o %#x %#X %#o", 255u, 255u, 8u, 255u, 255u, 8u), u"ff FF 10 0xff 0XFF 010"},
      {win::Format(u"%#x", 0u), u"0"},
      {win::Format(u"%02d-%02d-%04d %02d:%02d:%02d", 5, 3, 2017, 9, 7, 0), u"05-03-2017 09:07:00"},
      {win::Format(u"[%5d|%-5d|%05d|%+d|% d]", 42, 42, -42, 42, 42), u"[   42|42   |-0042|+42| 42]"},
      {win::Format(u"[%.3d|%8.3d|%-8.3d|%08.3d]", 7, 7, -7, 7), u"[007|     007|-007    |     007]"},
      {win::Format(u"[%.0d]", 0), u"[]"},
      {win::Format(u"[%*d|%-*d|%.*s]", 4, 1, 3, 2, 2, u"abc"), u"[   1|2  |ab]"},
      {win::Format(u"[%*d]", -4, 9), u"[9   ]"},
      {win::Format(u"[%6s|%-6s|%.2s|%6.2S]", u"ab", u"ab", u"abcdef", "xyz"), u"[    ab|ab    |ab|    xy]"},
      {win::Format(u"%0.2lf %S", 1.5, "KB"), u"1.50 KB"},
      {win::Format(u"%f|%.3f|%e|%g|%G", 1.25, 2.0, 12345.678, 0.0001, 1e20), u"1.250000|2.000|1.234568e+04|0.0001|1E+20"},
      {win::Format(u"[%8.2f|%-8.1f|%+.1f|%08.2f]", 3.14159, 2.5, 1.0, -1.5), u"[    3.14|2.5     |+1.0|-0001.50]"},
      {win::Format(u"%p", reinterpret_cast<void*>(uintptr_t{0x1234ABCD})), u"000000001234ABCD"},
      {win::Format(u"100%% %s", u"done"), u"100% done"},
      {win::Format(u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
       u"(null)|(null)"},
      {win::Format(u"%hd %hu %hhd", 70000, 70000, 300), u"4464 4464 44"},
      {win::Format(u"%zu %Iu", size_t{123}, size_t{456}), u"123 456"},
      {win::Format(u"a%qb"), u"a%qb"},
      {win::Format(u"end%"), u"end"},
      {win::Format(u"%s\\%02d\\%s", u"D:\\QV DATA BACKUP\\KCLOUD", 1, u"C\\X.DOC"),
       u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\X.DOC"},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(win::Utf16ToUtf8(cases[i].got), win::Utf16ToUtf8(cases[i].want)) << "row " << i;
}

TEST(WinFormat, NarrowFormatSwapsTheWidths) {
  const struct {
    std::string got, want;
  } cases[] = {
      {win::Format("%s|%S|%hs|%ls", "n", u"w\u00E9", "h", u"l"), "n|w\xE9|h|l"},
      {win::Format("%S", u"\u0416"), "?"},  // not in the ANSI page
      {win::Format("%c%C", 'a', u'\u00E9'), "a\xE9"},
      {win::Format("%d#%llu", 12, 123456789012ULL), "12#123456789012"},
      {win::Format("%lu_%lu", 30613312u, 4098162944u), "30613312_4098162944"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "row " << i;
}

TEST(WinFormat, BufferWrappersNeverOverrun) {
  WCHAR buf[8];
  for (auto& c : buf) c = u'#';
  // Fits: the length without the NUL.
  EXPECT_EQ(swprintf_s(buf, 8, u"%d-%d", 12, 34), 5);
  EXPECT_EQ(std::u16string(buf), u"12-34");
  // Does not fit: empty, -1, and nothing written past the buffer.
  WCHAR guarded[10];
  for (auto& c : guarded) c = u'#';
  EXPECT_EQ(swprintf_s(guarded, 4, u"%s", u"abcdef"), -1);
  EXPECT_EQ(guarded[0], 0);
  EXPECT_EQ(guarded[4], u'#');
  // _TRUNCATE keeps what fits.
  for (auto& c : guarded) c = u'#';
  EXPECT_EQ(_snwprintf_s(guarded, 4, _TRUNCATE, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(guarded), u"abc");
  EXPECT_EQ(guarded[4], u'#');
  EXPECT_EQ(_snwprintf_s(guarded, 10, 2, u"%s", u"abcdef"), -1);
  EXPECT_EQ(std::u16string(guarded), u"ab");
  EXPECT_EQ(_snwprintf_s(guarded, 10, _TRUNCATE, u"%s", u"abc"), 3);

  // wsprintfW stops at its 1024-unit limit.
  std::u16string big(2000, u'x');
  std::u16string out(1100, u'#');
  EXPECT_EQ(wsprintfW(out.data(), u"%s", big.c_str()), 1023);
  EXPECT_EQ(out[1023], 0);
  EXPECT_EQ(out[1024], u'#');

  char narrow[6];
  EXPECT_EQ(sprintf_s(narrow, sizeof narrow, "%s", "toolong"), -1);
  EXPECT_EQ(narrow[0], 0);
  EXPECT_EQ(_snprintf_s(narrow, sizeof narrow, _TRUNCATE, "%d", 1234567), -1);
  EXPECT_EQ(std::string(narrow), "12345");
}

}  // namespace
