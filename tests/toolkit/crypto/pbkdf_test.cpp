// PBKDF2 (RFC 6070 vectors, SHA-256 cases checked with Python's hashlib)
// and PBKDF1.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/crypto/crypto_test_util.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/pbkdf.h"

using crypto_test::hex;

namespace {

// The length is taken from the string's size, not from a terminator, so a password or salt with an
// embedded zero byte, such as "pass\0word" at 9 bytes, reaches the derivation whole.
ByteBuffer bytes(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), std::uint32_t(s.size()));
  return b;
}

// The rows ask for lengths below, at and above the digest size. The last row's first 20 bytes
// equal the whole key of the second row, because each output block is derived on its own and the
// length only decides where the output is cut.
TEST(Pbkdf2, PublishedVectors) {
  const struct {
    std::string password, salt;
    const char* hash;
    int iterations;
    // Counted in bytes, so the key text has twice as many hex digits. With sha1, 25 means one full
    // 20-byte block and 5 bytes of a second.
    std::uint32_t length;
    const char* key;
  } cases[] = {
      // RFC 6070
      {"password", "salt", "sha1", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", "sha1", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", "sha1", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", "sha1", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), "sha1", 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
      // Checked with hashlib.pbkdf2_hmac
      {"password", "salt", "sha256", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", "SHA-256", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {"pass", "NaCl", "sha512", 3, 70,
       "0265f3b31bc7538f51a9ecf2e323c34e2d8535a99e68d7623dd596f17d604daf55235b296a7e30cbe98734e1ed62bd485f081eea3a3629e76d"
       "c05b1481b8360874319e81bf64"},
      {"password", "salt", "sha1", 2, 25, "ea2f24765b5369099859cdb9b79d5745dd0ca96649aa4435f1"},
  };
  NullLog log;
  for (const auto& c : cases) {
    ByteBuffer out;
    // Leftover content shows that the key replaces what the buffer held. If it were appended
    // instead, six extra hex digits would break the comparison.
    out.append("old", 3);
    ASSERT_TRUE(Pbkdf2(bytes(c.password), c.hash, bytes(c.salt), c.iterations, c.length, out, log));
    EXPECT_EQ(hex(out.getData(), out.getSize()), c.key) << c.hash << " " << c.iterations;
  }
}

TEST(Pbkdf2, EdgeCases) {
  NullLog log;
  ByteBuffer out, one;
  // The buffer must not start empty, or the size check below would pass even if a zero-length
  // request left it alone.
  out.append("x", 1);
  ASSERT_TRUE(Pbkdf2(bytes("pw"), "sha1", bytes("salt"), 10, 0, out, log));
  EXPECT_EQ(out.getSize(), 0u);
  // An iteration count of 0 has to act as 1, which the comparison with the next call proves.
  ASSERT_TRUE(Pbkdf2(bytes("pw"), "sha1", bytes("salt"), 0, 20, out, log));
  ASSERT_TRUE(Pbkdf2(bytes("pw"), "sha1", bytes("salt"), 1, 20, one, log));
  EXPECT_TRUE(out.equals(one));
  // The string form with the same bytes.
  ByteBuffer viaString;
  // 33 bytes is one more than a SHA-256 digest, so both overloads also have to derive a second
  // block.
  ASSERT_TRUE(Pbkdf2("pw", "sha256", bytes("salt"), 3, 33, viaString, log));
  ASSERT_TRUE(Pbkdf2(bytes("pw"), "sha256", bytes("salt"), 3, 33, out, log));
  EXPECT_TRUE(out.equals(viaString));
  // The typed null selects the string overload, where a null password must give the same key as an
  // empty one.
  ASSERT_TRUE(Pbkdf2(static_cast<const char*>(nullptr), "sha1", bytes("s"), 1, 20, out, log));
  ASSERT_TRUE(Pbkdf2("", "sha1", bytes("s"), 1, 20, one, log));
  EXPECT_TRUE(out.equals(one));
}

// A name that is no hash's derives nothing: a key from another hash than
// the one asked for could never be derived again elsewhere.
TEST(PasswordKeys, UnknownHashNamesFail) {
  // The cast gives the null element the same type as the literals. A bare nullptr would deduce as
  // nullptr_t and the list would have no common element type.
  for (const char* name : {"whirlpool", "", "ripemd", "haval", "sha-3", static_cast<const char*>(nullptr)}) {
    const std::string shown = name ? name : "(null)";
    VexmoorLog log;
    ByteBuffer out;
    out.append("x", 1);
    EXPECT_FALSE(Pbkdf2(bytes("pw"), name, bytes("salt"), 3, 20, out, log)) << shown;
    EXPECT_EQ(out.getSize(), 0u) << shown;
    // The failed call before this one emptied the buffer, so it is filled again to show that the
    // next one clears it too.
    out.append("x", 1);
    EXPECT_FALSE(Pbkdf2("pw", name, bytes("salt"), 3, 20, out, log)) << shown;
    EXPECT_EQ(out.getSize(), 0u) << shown;
    out.append("x", 1);
    EXPECT_FALSE(Pbkdf1("pw", name, bytes("salt"), 3, 16, out, log)) << shown;
    EXPECT_EQ(out.getSize(), 0u) << shown;
    CharBuilder text;
    log.getText(text);
    EXPECT_TRUE(text.contains("Unknown hash algorithm.")) << shown;
  }
}

TEST(Pbkdf1, RepeatedDigestCutToLength) {
  NullLog log;
  ByteBuffer out;
  const ByteBuffer salt = bytes("saltsalt");
  // A request longer than the digest gives the whole digest.
  ASSERT_TRUE(Pbkdf1("password", "md5", salt, 1, 20, out, log));
  std::uint8_t d[16];
  // One iteration is a single hash of the password followed directly by the salt, 8 + 8 = 16
  // bytes. The result is compared with all 16 digest bytes although 20 were asked for.
  Hasher::hashToBuffer("passwordsaltsalt", 16, 5, d);
  EXPECT_EQ(hex(out.getData(), out.getSize()), hex(d, 16));
  // Three applications, cut to 8 bytes.
  ASSERT_TRUE(Pbkdf1("password", "sha1", salt, 3, 8, out, log));
  std::uint8_t s[20];
  Hasher::hashToBuffer("passwordsaltsalt", 16, 1, s);
  // The later iterations hash only the previous 20-byte digest, without password or salt. Input
  // and output are the same buffer here, so the digest must be written only after the input has
  // been read.
  Hasher::hashToBuffer(s, 20, 1, s);
  Hasher::hashToBuffer(s, 20, 1, s);
  EXPECT_EQ(hex(out.getData(), out.getSize()), hex(s, 8));
  ByteBuffer zero;
  // As with PBKDF2, a count of 0 is treated as 1.
  ASSERT_TRUE(Pbkdf1("password", "sha1", salt, 0, 20, zero, log));
  ASSERT_TRUE(Pbkdf1("password", "sha1", salt, 1, 20, out, log));
  EXPECT_TRUE(zero.equals(out));
}

}  // namespace
