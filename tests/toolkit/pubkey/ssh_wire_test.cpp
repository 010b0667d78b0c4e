// The SSH wire encodings: the mpint examples of RFC 4251, round trips of
// every reader, and one table of inputs that must be refused with their
// message and the position left unmoved.
#include <gtest/gtest.h>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/pubkey/word_bignum.h"

using namespace pubkey_test;

namespace {

// Encodes each number twice, from raw bytes and through WordBignum. Both must give the same wire
// bytes, and reading them back must give the same number.
TEST(SshWire, MpintEncodings) {
  struct Case {
    // Both are hex; the wire form starts with its four length bytes. Leading zeros are dropped, so
    // zero has length 0. A number whose top bit is set gets one 00 in front: 80 becomes 00000002
    // 0080, while 7f stays a single byte.
    const char *number, *wire;
  } cases[] = {
      {"", "00000000"},
      {"00", "00000000"},
      {"0000", "00000000"},
      {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
      {"0009a378f9b2e332a7", "0000000809a378f9b2e332a7"},
      {"80", "000000020080"},
      {"7f", "000000017f"},
      {"ff", "0000000200ff"},
  };
  for (const Case& c : cases) {
    // For the first row this is an empty vector, whose data() may be null, passed on with size 0.
    const auto bytes = unhex(c.number);
    ByteBuffer out;
    ASSERT_TRUE(SshWire::appendMpintBytes(bytes.data(), std::uint32_t(bytes.size()), out));
    EXPECT_EQ(hexOf(out), c.wire) << c.number;
    WordBignum n;
    ASSERT_TRUE(n.fromBigEndianBytes(bytes.data(), std::uint32_t(bytes.size())));
    ByteBuffer viaNumber;
    ASSERT_TRUE(SshWire::appendMpint(n, viaNumber));
    EXPECT_EQ(hexOf(viaNumber), c.wire) << c.number;
    std::uint32_t pos = 0;
    WordBignum back;
    NullLog log;
    ASSERT_TRUE(SshWire::readMpint(out, pos, back, log)) << c.number;
    // The reader must stop exactly after the value, or the next field of a message would be read
    // from the wrong place.
    EXPECT_EQ(pos, out.getSize());
    EXPECT_EQ(mp_cmp(&back.value(), &n.value()), MP_EQ) << c.number;
  }
}

TEST(SshWire, RoundTrip) {
  ByteBuffer wire;
  CharBuilder text;
  text.append("ssh-ed25519");
  // Has a zero byte in front and one above 7f, so it comes back whole only if the length is used
  // and no terminator is looked for.
  ByteBuffer blob = buffer({0, 1, 2, 0xff});
  ASSERT_TRUE(SshWire::appendBool(true, wire));
  ASSERT_TRUE(SshWire::appendUint32(0x01020304, wire));
  ASSERT_TRUE(SshWire::appendString("publickey", wire));
  ASSERT_TRUE(SshWire::appendStringSb(text, wire));
  ASSERT_TRUE(SshWire::appendStringDb(blob, wire));
  ASSERT_TRUE(SshWire::appendBinaryString("\xc3\xa9t\xc3\xa9", 5, wire));
  ASSERT_TRUE(SshWire::appendString("", wire));
  // 36 hex digits are 18 bytes: one for the bool, four for the number, four for the length and
  // nine for "publickey". This fixes the byte order, which a round trip alone would not.
  EXPECT_EQ(hexOf(wire).substr(0, 36), "0101020304000000097075626c69636b6579");

  NullLog log;
  std::uint32_t pos = 0, u = 0;
  bool b = false;
  CharBuilder s1, s2;
  ByteBuffer bin, raw;
  MultiString ms;
  // The wire carries no types, so the reads must come in the order of the appends above.
  ASSERT_TRUE(SshWire::readBool(wire, pos, b));
  EXPECT_TRUE(b);
  ASSERT_TRUE(SshWire::readUint32(wire, pos, u));
  EXPECT_EQ(u, 0x01020304u);
  ASSERT_TRUE(SshWire::readString(wire, pos, s1, log));
  EXPECT_STREQ(s1.getString(), "publickey");
  ASSERT_TRUE(SshWire::readString(wire, pos, s2, log));
  EXPECT_STREQ(s2.getString(), "ssh-ed25519");
  ASSERT_TRUE(SshWire::readBinaryString(wire, pos, bin, log));
  EXPECT_EQ(hexOf(bin), "000102ff");
  ASSERT_TRUE(SshWire::readStringMs(wire, pos, ms, log));
  EXPECT_STREQ(ms.getUtf8(), "\xc3\xa9t\xc3\xa9");
  // The empty string is nothing but its length, so it reads as four zero bytes.
  ASSERT_TRUE(SshWire::readBytes(wire, pos, 4, raw));
  EXPECT_EQ(hexOf(raw), "00000000");
  EXPECT_EQ(pos, wire.getSize());
  std::uint8_t byte = 0;
  // With the position at the end, even one more byte has to be refused.
  EXPECT_FALSE(SshWire::readByte(wire, pos, byte));
  EXPECT_FALSE(SshWire::readBytes(wire, pos, 1, raw));
}

// Picks the SshWire reader that a row of the next test goes to.
enum class Reader { String, StringMs, Binary, Mpint, Uint32 };

TEST(SshWire, BadInputRefused) {
  // The sizes sit just above the limits: 05e69ec1 is 99,000,001 and fde9 is 65001. Neither row has
  // any data after the length, so their messages also show that the limit is tested before the end
  // of the data. A length of ffffffff must fail on the limit too.
  struct Case {
    const char* name;
    Reader reader;
    std::string wire;  // hex
    // The empty text is found in any log, so that row checks only the refusal and the position;
    // readUint32 takes no log.
    const char* message;  // expected in the log, or ""
  } cases[] = {
      {"empty", Reader::Binary, "", "Error 1 parsing binary string"},
      {"three length bytes", Reader::Binary, "000000", "Error 1 parsing binary string"},
      {"99,000,001 bytes", Reader::Binary, "05e69ec1", "Error 2 parsing binary string"},
      {"length past the end", Reader::Binary, "0000000541424344", "Error 3 parsing binary string"},
      {"huge length", Reader::Binary, "ffffffff41", "Error 2 parsing binary string"},
      {"string of 65001", Reader::String, "0000fde9", "String length is too large."},
      {"string past the end", Reader::String, "0000000241", "String extends past the end of the data."},
      {"text past the end", Reader::StringMs, "0000000241", "String extends past the end of the data."},
      {"mpint past the end", Reader::Mpint, "0000000401", "String extends past the end of the data."},
      {"negative mpint", Reader::Mpint, "0000000180", "Negative mpint."},
      {"short uint32", Reader::Uint32, "010203", ""},
  };
  for (const Case& c : cases) {
    const ByteBuffer in = buffer(unhex(c.wire));
    VexmoorLog log;
    std::uint32_t pos = 0;
    bool ok = false;
    CharBuilder text;
    MultiString ms;
    ByteBuffer bin;
    WordBignum n;
    std::uint32_t u = 0;
    switch (c.reader) {
      case Reader::String: ok = SshWire::readString(in, pos, text, log); break;
      case Reader::StringMs: ok = SshWire::readStringMs(in, pos, ms, log); break;
      case Reader::Binary: ok = SshWire::readBinaryString(in, pos, bin, log); break;
      case Reader::Mpint: ok = SshWire::readMpint(in, pos, n, log); break;
      case Reader::Uint32: ok = SshWire::readUint32(in, pos, u); break;
    }
    CharBuilder logText;
    log.getText(logText);
    EXPECT_FALSE(ok) << c.name;
    // The length has been read by the time some rows fail. The position must still be 0 and not 4,
    // so that a caller sees the field as unread.
    EXPECT_EQ(pos, 0u) << c.name;
    EXPECT_NE(std::string(logText.getString()).find(c.message), std::string::npos) << c.name << ": " << logText.getString();
  }
}

}  // namespace
