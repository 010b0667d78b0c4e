/*
 * Checks how raw bytes become readable log text and back, and the log that keeps named pieces of
 * data and dumps them in that form. Small helpers turn strings into buffers and results into
 * strings, so most checks compare one string with another. The encoders are tested first by table,
 * then where lines and internal pieces end, then by random round trips. The log tests come last
 * and expect the same escaped and hex text inside whole dumps.
 */
#include "toolkit/ssh/binary_data_log.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"

namespace {

// Takes the size from the string, so test data may hold zero bytes.
ByteBuffer bytes(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

std::string wrapped(const std::string& in, std::uint32_t width) {
  MultiString out;
  escapeBytesWrapped(bytes(in), out, width);
  return out.getUtf8();
}

std::string plain(const std::string& in) {
  MultiString out;
  escapeBytes(bytes(in), out);
  return out.getUtf8();
}

std::string hex(const std::string& in, std::uint32_t width) {
  MultiString out;
  hexBytesWrapped(bytes(in), out, width);
  return out.getUtf8();
}

std::string unescaped(const std::string& text) {
  ByteBuffer out;
  unescapeBytesN(text.data(), static_cast<std::uint32_t>(text.size()), out);
  return str(out);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// n copies of `piece` (each `columns` wide) wrapped as the encoders wrap.
std::string wrappedRun(const std::string& piece, std::uint32_t columns, int n, std::uint32_t width) {
  // A model of the wrapping rule: a break follows the piece that reaches the width, and the count
  // then starts at zero. With pieces of 4 and a width of 76 it comes after every 19 pieces, also
  // when nothing follows, so 380 pieces end in a break.
  std::string out;
  std::uint32_t column = 0;
  for (int i = 0; i < n; ++i) {
    out += piece;
    column += columns;
    if (column >= width) {
      out += "\r\n\t";
      column = 0;
    }
  }
  return out;
}

// Wider than any text made with it here, so the only line breaks left are those that follow a line
// feed.
constexpr std::uint32_t kNoWrap = 1000000;

struct ByteRow {
  // An int, so values such as 200 can be listed without narrowing; they are cast to char when
  // used.
  int byte;
  const char* text;
};

// In this form a space is written as \x20 and a tab as \x09, because the reader skips raw white
// space. A line feed brings a line break with it whatever the width.
TEST(BinaryDataLogEncoders, EscapedWrappedTable) {
  const ByteRow rows[] = {
      {127, "\\x7F"}, {200, "\\xC8"}, {255, "\\xFF"},  {33, "!"},      {'A', "A"},   {126, "~"},
      {92, "\\\\"},   {63, "\\?"},    {39, "\\'"},     {34, "\\\""},   {10, "\\n\r\n\t"},
      {13, "\\r"},    {11, "\\v"},    {8, "\\b"},      {12, "\\f"},    {7, "\\a"},   {0, "\\0"},
      {1, "\\x01"},   {9, "\\x09"},   {31, "\\x1F"},   {32, "\\x20"},  {27, "\\x1B"},
  };
  for (const ByteRow& row : rows)
    EXPECT_EQ(wrapped(std::string(1, static_cast<char>(row.byte)), kNoWrap), row.text) << "byte " << row.byte;
  // Every byte is in one of the table's forms.
  for (int b = 0; b < 256; ++b) {
    const std::string text = wrapped(std::string(1, static_cast<char>(b)), kNoWrap);
    // Each byte must come out as itself, as a backslash and one character, or as \x and two
    // digits. Byte 10 is let through apart, as its text also holds the line break.
    const bool self = text.size() == 1 && b >= 33 && b <= 126;
    const bool pair = text.size() == 2 && text[0] == '\\';
    const bool hexForm = text.size() == 4 && text.rfind("\\x", 0) == 0;
    EXPECT_TRUE(self || pair || hexForm || b == 10) << "byte " << b << ": " << text;
  }
}

// The plain form leaves spaces, tabs, line ends, quotes and backslashes as they are. It is for
// reading only: a backslash followed by n looks the same as an escaped line feed, so the reader
// can't restore the bytes.
TEST(BinaryDataLogEncoders, EscapedPlainTable) {
  const ByteRow rows[] = {
      {127, "\\x7F"}, {255, "\\xFF"}, {1, "\\x01"}, {31, "\\x1F"}, {27, "\\x1B"}, {32, " "},  {'A', "A"},
      {92, "\\"},     {34, "\""},     {39, "'"},    {63, "?"},     {10, "\n"},    {13, "\r"}, {9, "\t"},
      {11, "\\v"},    {8, "\\b"},     {12, "\\f"},  {7, "\\a"},    {0, "\\0"},
  };
  for (const ByteRow& row : rows)
    EXPECT_EQ(plain(std::string(1, static_cast<char>(row.byte))), row.text) << "byte " << row.byte;
}

TEST(BinaryDataLogEncoders, Wrapping) {
  // The line feed is the last byte and already ends the line, so exactly one break follows.
  EXPECT_EQ(wrapped("SSH-2.0\r\n", 80), "SSH-2.0\\r\\n\r\n\t");
  EXPECT_EQ(wrapped("a b", 80), "a\\x20b");
  EXPECT_EQ(plain("a b"), "a b");
  EXPECT_EQ(wrapped(std::string(80, 'a'), 80), std::string(80, 'a') + "\r\n\t");
  EXPECT_EQ(wrapped(std::string(81, 'a'), 80), std::string(80, 'a') + "\r\n\t" + "a");
  // An escape that steps over the width still ends the line after it.
  EXPECT_EQ(wrapped(std::string(78, 'a') + "\xFF" + "b", 80), std::string(78, 'a') + "\\xFF\r\n\tb");
  // A line feed starts the count again.
  EXPECT_EQ(wrapped(std::string(70, 'a') + "\n" + std::string(79, 'b'), 80),
            std::string(70, 'a') + "\\n\r\n\t" + std::string(79, 'b'));
  EXPECT_EQ(wrapped("", 80), "");

  EXPECT_EQ(hex("", 80), "");
  EXPECT_EQ(hex(std::string("\x00\xAB\xFF", 3), 80), "00ABFF");
  // 40 bytes make exactly 80 digits. The break comes as soon as the width is reached, even with no
  // data after it.
  EXPECT_EQ(hex(std::string(40, 'A'), 80), repeat("41", 40) + "\r\n\t");
  EXPECT_EQ(hex(std::string(41, 'A'), 80), repeat("41", 40) + "\r\n\t41");
}

// The encoders hand their text on in pieces (past 390 and at 490
// characters) and the reader its bytes past 390: nothing may be lost or
// doubled where a piece ends, whatever escape straddles the point.
TEST(BinaryDataLogEncoders, PieceBoundaries) {
  // The four-character escapes give 360 to 440 characters, and so do the doubled counts of
  // two-character ones, so the 390 mark falls at different places within an escape.
  for (int n = 90; n <= 110; ++n) {
    EXPECT_EQ(wrapped(repeat("\xFF", n), kNoWrap), repeat("\\xFF", n)) << n;
    EXPECT_EQ(wrapped(repeat("\"", n * 2), kNoWrap), repeat("\\\"", n * 2)) << n;
    EXPECT_EQ(plain(repeat("\x01", n)), repeat("\\x01", n)) << n;
  }
  // Here single characters cross 390 one step at a time, with an escape placed right at the mark,
  // and the reader's output crosses its own 390 bytes.
  for (int n = 380; n <= 400; ++n) {
    EXPECT_EQ(wrapped(std::string(n, 'a') + "\xFF" + "b", kNoWrap), std::string(n, 'a') + "\\xFFb") << n;
    EXPECT_EQ(wrapped(std::string(n, 'a'), 80), wrappedRun("a", 1, n, 80)) << n;
    EXPECT_EQ(wrapped(repeat("\xEE", n), 76), wrappedRun("\\xEE", 4, n, 76)) << n;
    EXPECT_EQ(unescaped(std::string(n, 'z')), std::string(n, 'z')) << n;
    EXPECT_EQ(unescaped(repeat("\\xC3", n)), repeat("\xC3", n)) << n;
    EXPECT_EQ(unescaped(repeat("a\r\n\t", n)), std::string(n, 'a')) << n;
  }
  // 235 to 255 bytes make 470 to 510 hex digits, on both sides of 490.
  for (int n = 235; n <= 255; ++n) {
    EXPECT_EQ(hex(std::string(n, '\x5A'), kNoWrap), repeat("5A", n)) << n;
    EXPECT_EQ(hex(std::string(n, '\x5A'), 80), wrappedRun("5A", 2, n, 80)) << n;
  }
}

TEST(BinaryDataLogEncoders, UnescapeTable) {
  // The expected values fit upper-case digit arithmetic held within 0 to 255. In \x1f the f counts
  // as 47, so 16 + 47 = 63 = 3F; \xZZ would be 35 * 16 + 35 = 595 and gives FF. Unknown escapes
  // and those cut off by the end of the text yield no byte, and raw spaces, tabs and line ends are
  // skipped.
  const struct {
    std::string text;
    std::string bytes;
  } rows[] = {
      {"\\x41\\x7F\\xFF", "A\x7F\xFF"},
      // Digits are read as upper-case hex: lower case does not give its value.
      {"\\xab", "\xFF"},
      {"\\x1f", "\x3F"},
      {"\\xZZ", "\xFF"},
      {"\\x!!", std::string(1, '\0')},
      {"\\0\\n\\t\\v\\b\\r\\f\\a\\\\\\?\\'\\\"", std::string("\0\n\t\v\b\r\f\a\\?'\"", 12)},
      {"a\\qb", "ab"},
      {"abc\\", "abc"},
      {"ab\\x4", "ab"},
      {"ab\\x", "ab"},
      {"a b\r\n\tc", "abc"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(unescaped(row.text), row.bytes) << row.text;

  // The escaped \r and \n come back as bytes, while the real line break after them, put there by
  // wrapping, disappears.
  MultiString text("SSH-2.0\\r\\n\r\n\t");
  ByteBuffer out;
  unescapeBytes(text, out);
  EXPECT_EQ(str(out), "SSH-2.0\r\n");
}

TEST(BinaryDataLogEncoders, RoundTripOfRandomBytes) {
  std::mt19937 rng(108);
  std::uniform_int_distribution<int> length(0, 5000);
  // Draws int because the standard doesn't allow this distribution for character types.
  std::uniform_int_distribution<int> byte(0, 255);
  // 7 is narrower than two four-character escapes, so nearly every line is overrun; the other two
  // are the widths used in the tests above.
  const std::uint32_t widths[] = {80, 76, 7};
  for (int i = 0; i < 10000; ++i) {
    ByteBuffer in;
    const int n = length(rng);
    for (int k = 0; k < n; ++k) in.appendByte(static_cast<std::uint8_t>(byte(rng)));
    MultiString text;
    // Only the wrapped form is used, as it is the one that can be read back.
    escapeBytesWrapped(in, text, widths[i % 3]);
    ByteBuffer back;
    unescapeBytes(text, back);
    ASSERT_TRUE(back.equals(in)) << "string " << i << " of " << n << " bytes, width " << widths[i % 3];
  }
}

TEST(BinaryDataLog, PiecesByNameInOrder) {
  BinaryDataLog log;
  log.addBuffer("sent", bytes("abc"));
  log.addBuffer("sent", bytes("de"));
  // A null name is dumped as "unnamed". The size is given because the data starts with a zero
  // byte.
  log.addBytes(nullptr, reinterpret_cast<const std::uint8_t*>("\x00z"), 2, 0);
  // The last argument is where to start: from offset 4 of "0123456" only "456" is kept.
  log.addBufferFrom("received", bytes("0123456"), 4);
  EXPECT_EQ(log.numEntries(), 4u);
  // Two pieces share the name "sent", so four entries have three names. They stay separate lines
  // in the dump and aren't joined.
  EXPECT_EQ(log.numNames(), 3u);

  MultiString esc;
  log.dumpTo(nullptr, esc);
  EXPECT_STREQ(esc.getUtf8(), "\r\nsent: abc\r\nsent: de\r\nunnamed: \\0z\r\nreceived: 456\r\n");
  MultiString hexText;
  // The format name is matched without regard to case. A null or unknown one, such as "base64"
  // below, gives the escaped form.
  log.dumpTo("HEX", hexText);
  EXPECT_STREQ(hexText.getUtf8(), "\r\nsent: 616263\r\nsent: 6465\r\nunnamed: 007A\r\nreceived: 343536\r\n");
  MultiString other;
  log.dumpTo("base64", other);
  EXPECT_STREQ(other.getUtf8(), esc.getUtf8());

  // Long data goes on over tab-led lines of 80.
  BinaryDataLog big;
  big.addBuffer("x", bytes(std::string(100, 'q')));
  MultiString longText;
  big.dumpTo("esc", longText);
  EXPECT_EQ(std::string(longText.getUtf8()), "\r\nx: " + std::string(80, 'q') + "\r\n\t" + std::string(20, 'q') + "\r\n");
}

TEST(BinaryDataLog, EmptyAndClearedEntries) {
  BinaryDataLog log;
  const auto* data = reinterpret_cast<const std::uint8_t*>("abc");
  // Starting at the end (3 of 3), past it (7 of 3) or with no data adds nothing, and the name
  // isn't recorded either.
  log.addBytes("none", data, 3, 3);
  log.addBytes("none", data, 3, 7);
  log.addBytes("none", data, 0, 0);
  EXPECT_EQ(log.numEntries(), 0u);
  EXPECT_EQ(log.numNames(), 0u);  // no id was handed out

  log.addBytes("first", data, 3, 1);
  // Clearing drops the entries but keeps the names: "first" used again adds no name, so the count
  // is 2 and not 3.
  log.clearEntries();
  EXPECT_EQ(log.numEntries(), 0u);
  log.addBytes("second", data, 3, 0);
  log.addBytes("first", data, 3, 2);
  EXPECT_EQ(log.numNames(), 2u);  // "first" kept its id
  MultiString text;
  log.dumpTo("esc", text);
  EXPECT_STREQ(text.getUtf8(), "\r\nsecond: abc\r\nfirst: c\r\n");

  BinaryDataLog empty;
  MultiString none;
  // Even with no entries the dump has its opening line break.
  empty.dumpTo("hex", none);
  EXPECT_STREQ(none.getUtf8(), "\r\n");
}

}  // namespace
