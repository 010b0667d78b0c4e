/*
 * Checks the exact text win::QuoteCommandLineArgument gives, then splits it with
 * win::SplitCommandLine to get the argument back.
 */
#include <gtest/gtest.h>

#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"

namespace {

TEST(QuoteCommandLineArgument, SplitsBackIntoTheSameArgument) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/A", u"/A"},
      {u"", u"\"\""},
      {u"two words", u"\"two words\""},
      {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
      {u"C:\\dir\\", u"C:\\dir\\"},
      {u"C:\\my dir\\", u"\"C:\\my dir\\\\\""},
  };
  for (const auto& [arg, quoted] : cases) {
    EXPECT_EQ(win::QuoteCommandLineArgument(arg), quoted) << win::Utf16ToUtf8(arg);
    const auto back = win::SplitCommandLine(u"prog " + win::QuoteCommandLineArgument(arg));
    ASSERT_EQ(back.size(), 2u) << win::Utf16ToUtf8(arg);
    EXPECT_EQ(back[1], arg);
  }
}

}  // namespace
