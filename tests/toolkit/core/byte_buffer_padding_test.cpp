/*
 * Checks how ByteBuffer adds, strips and verifies block padding, with the scheme chosen by number.
 * Table rows cover aligned, unaligned and odd block sizes for adding, and well-formed and
 * malformed tails for stripping. The verifying call also reports through a log, whose recorded
 * text is compared exactly. Contents travel as std::string with explicit lengths, so NUL bytes in
 * the data count like others.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/byte_buffer.h"

namespace {

std::string str(const ByteBuffer& b) {
  return b.getSize() ? std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()) : std::string();
}
ByteBuffer buffer(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), std::uint32_t(s.size()));
  return b;
}

// Schemes 0 and 1 add between one byte and a full block, so 16 bytes at block 16 gain 16 more.
// Schemes 2, 3 and 4 add nothing to aligned data. A block of 0 or 12 acts as 16: 5 bytes at block
// 12 gain 11. Unknown scheme numbers add nothing and return 0.
TEST(Padding, AppendedBytesBySchemeAndBlock) {
  const struct {
    int scheme;
    std::uint32_t block, size;
    std::uint32_t count;
    std::string fixed;  // the bytes appended, for the schemes without random bytes
  } cases[] = {
      {0, 16, 16, 16, std::string(16, '\x10')}, {0, 8, 5, 3, "\x03\x03\x03"},
      {0, 12, 5, 11, std::string(11, '\x0B')},  {0, 0, 0, 16, std::string(16, '\x10')},
      {3, 16, 16, 0, ""},                       {3, 16, 3, 13, std::string(13, '\0')},
      {4, 8, 6, 2, "  "},                       {4, 8, 8, 0, ""},
      {2, 8, 8, 0, ""},                         {2, 16, 1, 15, ""},
      {1, 8, 8, 8, ""},                         {1, 16, 15, 1, "\x01"},
      {5, 16, 3, 0, ""},                        {-1, 16, 3, 0, ""},
  };
  for (const auto& c : cases) {
    ByteBuffer b;
    ASSERT_TRUE(b.appendFill('d', c.size));
    EXPECT_EQ(b.appendPadding(c.scheme, c.block), c.count) << c.scheme << "/" << c.block << "/" << c.size;
    ASSERT_EQ(b.getSize(), c.size + c.count);
    const std::string pad = str(b).substr(c.size);
    if (c.scheme == 1) {
      EXPECT_EQ(std::uint8_t(pad.back()), c.count) << "the last byte counts the padding";
    }
    // Schemes 1 and 2 contain random bytes, so no fixed text can be expected for them.
    if (c.scheme != 1 && c.scheme != 2) {
      EXPECT_EQ(pad, c.fixed) << c.scheme << "/" << c.size;
    }
  }
}

TEST(Padding, RandomPaddingChangesFromCallToCall) {
  ByteBuffer a = buffer("x"), b = buffer("x");
  EXPECT_EQ(a.appendPadding(2, 16), 15u);
  EXPECT_EQ(b.appendPadding(2, 16), 15u);
  // Both inputs and lengths are equal, so only the 15 random bytes can make the results differ.
  EXPECT_NE(str(a), str(b));
}

// Removal returns true even when it strips nothing. Scheme 0 strips only if the last byte is
// between 1 and the block size, fits in the data, and all the bytes it counts repeat it: 01 02 at
// the end stays. Scheme 1 looks at the last byte alone, and a count larger than the data empties
// it. Scheme 2 leaves no count to read, so the data stays.
TEST(Padding, RemovedOnlyWhereItChecks) {
  const struct {
    int scheme;
    std::uint32_t block;
    std::string data, after;
  } cases[] = {
      {0, 16, "abc\x02\x02", "abc"},
      {0, 16, "abc\x01\x02", "abc\x01\x02"},
      {0, 16, "abc\x11", "abc\x11"},
      {0, 8, "abcdefgh\x09", "abcdefgh\x09"},
      {0, 16, "a\x01", "a"},
      {0, 16, "\x03\x03", "\x03\x03"},
      {0, 16, std::string("abc\0", 4), std::string("abc\0", 4)},
      {1, 16, "abcxy\x03", "abc"},
      {1, 16, "\x05", ""},
      {2, 16, "abc\x02\x02", "abc\x02\x02"},
      {0, 16, "", ""},
  };
  for (const auto& c : cases) {
    ByteBuffer b = buffer(c.data);
    EXPECT_TRUE(b.removePadding(c.scheme, c.block));
    EXPECT_EQ(str(b), c.after) << c.scheme << " " << c.data;
  }
}

// The last byte n says how many bytes before it are padding, each also equal to n, so n + 1 bytes
// are needed. 05 02 02 02 passes with n = 2, while 02 02 is one byte short. A final 0 needs
// nothing before it.
TEST(Padding, CheckedInTheTlsForm) {
  const struct {
    std::string data;
    bool ok;
    const char* error;
  } cases[] = {
      {"\x05\x02\x02\x02", true, ""},
      {std::string("ab\0", 3), true, ""},
      {"\x02\x02", false, "error:data buffer not large enough for indicated padding.|"},
      {"\x05\x03\x02\x02", false, "error:incorrect padding byte value.|"},
      {"", false, "error:size is 0|"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    EXPECT_EQ(buffer(c.data).checkPadding(&log), c.ok) << c.data.size();
    EXPECT_EQ(log.lines, c.error);
  }
}

TEST(Padding, PaddedCopyReplacesTheContent) {
  ByteBuffer source = buffer("0123456789");
  source.setSecure(true);
  ByteBuffer b = buffer("old content");
  ASSERT_TRUE(b.setPaddedCopy(source, 0, 8));
  EXPECT_EQ(str(b), "0123456789\x06\x06\x06\x06\x06\x06");
  EXPECT_TRUE(b.isSecure()) << "a copy of a secret is wiped as the secret is";
  ByteBuffer whole = buffer("01234567");
  ASSERT_TRUE(b.setPaddedCopy(whole, 2, 8));
  EXPECT_EQ(str(b), "01234567") << "no padding needed: still a copy";
  // A refused scheme must leave the earlier content in place.
  EXPECT_FALSE(b.setPaddedCopy(source, 3, 8));
  EXPECT_EQ(str(b), "01234567");
  // Source and target are the same object here, so the content must not be dropped before it has
  // been read.
  ASSERT_TRUE(b.setPaddedCopy(b, 0, 8));
  EXPECT_EQ(str(b), "01234567" + std::string(8, '\x08'));
}

}  // namespace
