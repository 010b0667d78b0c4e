/*
 * Checks conversion between UTF-8 and UTF-16 in both directions, mainly how malformed input turns
 * into U+FFFD.
 */
#include "platform/win_text.h"

#include <gtest/gtest.h>

namespace {

struct Utf8Case {
  const char* name;
  std::string in;
  std::u16string out;
};

TEST(WinText, Utf8ToUtf16IsStrict) {
  // Bytes that can't start or continue a valid sequence are replaced one by one, so C0 AF gives
  // two marks. A valid but cut-off start gives one: E2 82 41 becomes U+FFFD and A.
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
  EXPECT_EQ(win::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

}  // namespace
