/*
 * Checks StrFormatByteSizeW against a table of exact texts and against buffers of several lengths.
 * On success the call returns the buffer it was given, and null when the text and its NUL do not
 * fit or there is no buffer.
 */
#include "platform/kernel32/win_byte_size.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel32/win_text.h"

namespace {

// What the shell gives (taken from Wine's shlwapi; the kernel differential
// compares many more under Wine where it is installed).
TEST(ByteSizeText, StepsOfEachUnit) {
  // From 1024 up, three digits are kept and the rest is cut, not rounded: 10239 / 1024 = 9.999
  // gives 9.99. The next unit starts at 1000, not 1024: 1024000 is exactly 1000 KB and reads 0.97
  // MB.
  const struct {
    LONGLONG bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0 bytes"},
      {1, u"1 bytes"},
      {1023, u"1023 bytes"},
      {1024, u"1.00 KB"},
      {1025, u"1.00 KB"},
      {1536, u"1.50 KB"},
      {10000, u"9.76 KB"},
      {10239, u"9.99 KB"},
      {10240, u"10.0 KB"},
      {102399, u"99.9 KB"},
      {102400, u"100 KB"},
      {1000000, u"976 KB"},
      {1023999, u"999 KB"},
      {1024000, u"0.97 MB"},
      {1048575, u"0.99 MB"},
      {1048576, u"1.00 MB"},
      {1572864, u"1.50 MB"},
      {10485759, u"9.99 MB"},
      {10485760, u"10.0 MB"},
      {104857599, u"99.9 MB"},
      {104857600, u"100 MB"},
      {1073741823, u"0.99 GB"},
      {1073741824, u"1.00 GB"},
      {5368706371, u"4.99 GB"},
      {999999999999, u"931 GB"},
      {1099511627775, u"0.99 TB"},
      {1099511627776, u"1.00 TB"},
      {123456789012345, u"112 TB"},
      {1125899906842624, u"1.00 PB"},
      {11258999068426239, u"9.99 PB"},
      {1152921504606846976, u"1.00 EB"},
      {9223372036854775807, u"7.99 EB"},
      {-1, u"-1 bytes"},
  };
  for (const auto& c : cases) {
    WCHAR text[256];
    ASSERT_EQ(StrFormatByteSizeW(c.bytes, text, 256), text) << c.bytes;
    EXPECT_EQ(std::u16string(text), c.text) << c.bytes;
  }
}

TEST(ByteSizeText, ABufferTooSmallGetsNothing) {
  WCHAR text[8];
  EXPECT_EQ(StrFormatByteSizeW(1536, text, 8), text);  // "1.50 KB" and its NUL
  EXPECT_EQ(std::u16string(text), u"1.50 KB");
  // The text has seven characters, so seven places leave no room for the NUL, and nothing
  // shortened is returned.
  EXPECT_EQ(StrFormatByteSizeW(1536, text, 7), nullptr);
  EXPECT_EQ(StrFormatByteSizeW(1536, text, 4), nullptr);
  EXPECT_EQ(StrFormatByteSizeW(1536, text, 0), nullptr);
  EXPECT_EQ(StrFormatByteSizeW(1536, nullptr, 8), nullptr);
}

}  // namespace
