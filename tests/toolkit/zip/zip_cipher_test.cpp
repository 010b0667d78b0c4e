/*
 * Checks the zip ciphers and the primitives under them: PBKDF2 and HMAC with SHA-1, the
 * traditional PKWARE cipher, and WinZip AES. Fixed expected values pin down the primitives, while
 * the ciphers are tested by writing with one object and reading with another that starts from the
 * same password. Both ciphers carry state from call to call, so a reader must be keyed first and
 * must consume the bytes in the order they were written. Several tests split their input unevenly
 * to show that the size of the pieces makes no difference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/zip/zip_cipher.h"

namespace {

using io_test::RecordingLog;

// High half of the byte first, with leading zeros kept and letters in lower case, to match the way
// the expected strings are written: 0x0c becomes "0c".
std::string hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Borrows the string's own buffer, so the string must live as long as the pointer is used. A
// literal passed directly in a call lasts until that call is over.
const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The C++ standard fixes the output of mt19937 for a given seed, so a failure can be repeated with
// the same bytes. Each byte is the low eight bits of one draw.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(ZipCipher, DeriveKeyMatchesRfc6070) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations, length;
    const char* expected;
  };
  // SHA-1 gives 20 bytes at a time, so the 25-byte row needs a second block, cut to 5 bytes. The
  // last row has zero bytes inside password and salt and holds only if the lengths are honoured.
  const std::vector<Case> cases = {
      {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
      {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
      {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> out(c.length);
    NullLog log;
    ZipAes_derive_key(bytesOf(c.password), static_cast<std::uint32_t>(c.password.size()), bytesOf(c.salt),
                      static_cast<std::uint32_t>(c.salt.size()), c.iterations, out.data(), c.length, log, false);
    EXPECT_EQ(hex(out.data(), out.size()), c.expected) << c.password << " " << c.iterations;
  }
}

// RFC 2202 and keys at the block boundary; a key given in pieces keys the
// same MAC as one given whole.
TEST(ZipCipher, HmacSha1) {
  struct Case {
    std::string key, data;
    const char* expected;
  };
  // SHA-1 works on blocks of 64 bytes. HMAC uses a key of up to 64 bytes as it is and hashes a
  // longer one first, so these two keys stand on either side of that limit.
  std::string block(64, '\0'), longer(65, '\0');
  for (int i = 0; i < 65; ++i) {
    if (i < 64) block[i] = static_cast<char>(i);
    longer[i] = static_cast<char>(i);
  }
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {block, "exactly one block of key", "a2d53956ef9b9e90757f77f5d4e475d41308bff3"},
      {longer, "one byte more", "56e7688c2e64f2ab3c0e02f72badfdf5617b7c17"},
  };
  for (const auto& c : cases) {
    // One more than the key's size gives the whole key in one call. Pieces of 7 do not divide 64,
    // and pieces of 64 split the 65-byte key into 64 and 1.
    for (std::size_t piece : {c.key.size() + 1, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      HmacSha1Context mac;
      for (std::size_t at = 0; at < c.key.size(); at += piece)
        ASSERT_EQ(mac.key(bytesOf(c.key) + at, static_cast<std::uint32_t>(std::min(piece, c.key.size() - at))), 0);
      mac.data(bytesOf(c.data), static_cast<std::uint32_t>(c.data.size()));
      // Once data has been fed in, the key is closed and more of it is refused with -1. The digest
      // checked next shows that the refused call changed nothing.
      EXPECT_EQ(mac.key(bytesOf(c.key), 1), -1);
      std::uint8_t out[20];
      mac.end(out, 20);
      EXPECT_EQ(hex(out, 20), c.expected) << c.key.size() << " bytes of key in pieces of " << piece;
    }
    std::uint8_t once[10];
    HmacSha1Context::mac(bytesOf(c.key), static_cast<std::uint32_t>(c.key.size()), bytesOf(c.data),
                         static_cast<std::uint32_t>(c.data.size()), once, 10);
    // Asking for 10 bytes gives the front half of the 20-byte digest, hence the first 20 of its 40
    // hex digits.
    EXPECT_EQ(hex(once, 10), std::string(c.expected, 20));
  }
}

TEST(ZipCipher, PkwareKeysAndHeader) {
  NullLog log;
  MultiString empty;
  ZipPkwareCrypt c;
  // With no password characters mixed in, the three keys keep the start values that the PKWARE
  // cipher defines.
  c.initKeys("ansi", empty, log);
  EXPECT_EQ(c.key0, 0x12345678u);
  EXPECT_EQ(c.key1, 0x23456789u);
  EXPECT_EQ(c.key2, 0x34567890u);

  // The header decrypts to its check byte under the same password only;
  // with a data descriptor the check byte is the time's high byte.
  MultiString password("secret");
  const std::uint32_t crc = 0xA1B2C3D4u;
  std::uint8_t header[12];
  ZipPkwareCrypt writer;
  // Leaves the writer's keys advanced past the 12 header bytes, so the same object can go on to
  // encrypt the data without being keyed again.
  writer.makeHeader("ansi", password, crc, header, log);
  struct Case {
    const char* password;
    std::uint16_t time;
    std::uint32_t crc;
    bool descriptor;
    bool expected;
  };
  // The check byte is the high byte of the CRC, A1. Time 0xA100 matches it and 0xA200 does not;
  // flipping the CRC's top byte gives 5E, which fails. The first two rows hold a zero in the field
  // that must be ignored.
  const std::vector<Case> cases = {
      {"secret", 0x0000, crc, false, true},
      {"secret", 0xA100, 0, true, true},
      {"secret", 0xA200, crc, true, false},
      {"secret", 0xA100, crc ^ 0xFF000000u, false, false},
  };
  for (const auto& k : cases) {
    // A new reader for each row, because checking a header moves the keys on, and a second check
    // would start from the wrong state.
    ZipPkwareCrypt reader;
    MultiString p(k.password);
    reader.initKeys("ansi", p, log);
    EXPECT_EQ(reader.checkHeader(header, k.time, k.crc, k.descriptor, log), k.expected) << k.time << " " << k.descriptor;
  }

  // Data after the header: the keys of writer and reader move together.
  auto plain = randomBytes(5000, 1);
  auto data = plain;
  writer.encrypt(data.data(), static_cast<std::uint32_t>(data.size()), &log);
  EXPECT_NE(data, plain);
  ZipPkwareCrypt reader;
  reader.initKeys("ansi", password, log);
  ASSERT_TRUE(reader.checkHeader(header, 0, crc, false, log));
  // The writer took all 5000 bytes in one call, while the reader takes 15 pieces of 333 and a last
  // one of 5.
  for (std::size_t at = 0; at < data.size(); at += 333)
    reader.decrypt(data.data() + at, static_cast<std::uint32_t>(std::min<std::size_t>(333, data.size() - at)), &log);
  EXPECT_EQ(data, plain);
  EXPECT_TRUE(reader.decrypt(nullptr, 10, &log));
}

// A keyed AES stream: salt of the mode, password "pw".
void keyAes(WinZipAesCrypt& c, std::uint32_t mode) {
  // Salt and password are the same on each call, so two objects keyed for the same mode produce
  // the same key stream. That is what lets one object decrypt what another has encrypted.
  NullLog log;
  const std::uint8_t salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::uint8_t verifier[2];
  ASSERT_TRUE(c.fcrypt_init(mode, bytesOf("pw"), 2, salt, verifier, c.ctx, log));
}

TEST(ZipCipher, AesStreamInAnyPieces) {
  // 4099 is 256 blocks of 16 bytes and 3 more, so the stream ends inside a block.
  const auto plain = randomBytes(4099, 2);
  for (std::uint32_t mode = 1; mode <= 3; ++mode) {
    WinZipAesCrypt whole;
    keyAes(whole, mode);
    auto expected = plain;
    whole.encrypt(expected.data(), static_cast<std::uint32_t>(expected.size()), nullptr);
    std::uint8_t wholeMac[10];
    whole.finalMac(wholeMac);
    // Sizes just below, at and above the 16-byte block. Pieces that end inside a block work only
    // if the unused rest of the key stream is kept for the next call.
    for (std::size_t piece : {1, 15, 16, 17, 1024, 2048}) {
      WinZipAesCrypt c;
      keyAes(c, mode);
      auto data = plain;
      for (std::size_t at = 0; at < data.size(); at += piece)
        c.encrypt(data.data() + at, static_cast<std::uint32_t>(std::min(piece, data.size() - at)), nullptr);
      EXPECT_EQ(data, expected) << "mode " << mode << " pieces of " << piece;
      std::uint8_t mac[10];
      c.finalMac(mac);
      EXPECT_EQ(hex(mac, 10), hex(wholeMac, 10));

      // Decryption needs an object keyed afresh, because c's counter has already moved to the end
      // of the data.
      WinZipAesCrypt d;
      keyAes(d, mode);
      for (std::size_t at = 0; at < data.size(); at += piece)
        d.decrypt(data.data() + at, static_cast<std::uint32_t>(std::min(piece, data.size() - at)), nullptr);
      EXPECT_EQ(data, plain);
      NullLog log;
      // The MAC is taken over the encrypted bytes. A decryptor therefore has to feed each piece to
      // the MAC before turning it into plain text, or the two sides would not agree.
      EXPECT_TRUE(d.checkMac(wholeMac, log));
    }
  }
}

// The key stream is AES of the little-endian counter from 1: block 1 is
// 01 00 .. 00, block 256 is 00 01 00 .. 00.
TEST(ZipCipher, AesCounterBlocks) {
  WinZipAesCrypt c;
  keyAes(c, 3);
  // Encrypting zeros yields the key stream itself, since XOR with zero changes nothing. 256 blocks
  // are just enough for the counter to carry into its second byte.
  std::vector<std::uint8_t> zeros(256 * 16, 0);
  c.encrypt(zeros.data(), static_cast<std::uint32_t>(zeros.size()), nullptr);
  struct Case {
    std::size_t block;
    std::uint8_t counter[16];
  };
  // Blocks are counted from 0 here and the counter from 1, so index 254 has counter 255 and index
  // 255 has counter 256, bytes 00 01. Bytes not listed are zero.
  const std::vector<Case> cases = {{0, {1}}, {1, {2}}, {254, {255}}, {255, {0, 1}}};
  for (const auto& k : cases) {
    std::uint8_t expected[16];
    c.aes.encryptBlock(k.counter, expected);
    EXPECT_EQ(hex(zeros.data() + 16 * k.block, 16), hex(expected, 16)) << "block " << k.block + 1;
  }
}

TEST(ZipCipher, AesKeySetUpLimits) {
  const std::uint8_t salt[16] = {};
  std::uint8_t verifier[2];
  struct Case {
    std::uint32_t mode;
    std::size_t passwordLength;
    bool expected;
    const char* error;
  };
  // Covers both sides of each limit: 128 password bytes pass and 129 do not, an empty password is
  // accepted, and modes 0 and 4 lie just outside the range 1 to 3.
  const std::vector<Case> cases = {
      {1, 128, true, nullptr},       {3, 0, true, nullptr},          {1, 129, false, "error:Password too long"},
      {0, 4, false, "error:Bad mode"}, {4, 4, false, "error:Bad mode"},
  };
  for (const auto& k : cases) {
    WinZipAesCrypt c;
    RecordingLog log;
    log.setVerbose(true);
    const std::string password(k.passwordLength, 'p');
    EXPECT_EQ(c.fcrypt_init(k.mode, bytesOf(password), static_cast<std::uint32_t>(password.size()), salt, verifier,
                            c.ctx, log),
              k.expected)
        << k.mode << " " << k.passwordLength;
    if (k.error) {
      EXPECT_TRUE(log.has(k.error)) << log.joined();
    }
    // Verbose or not, no key byte and no password byte reaches the log.
    EXPECT_EQ(log.joined().find("pppp"), std::string::npos);
    // Verbose logging is on, so lines about the key material may appear. Any line that starts with
    // one of these labels must carry the words "not shown".
    for (const auto& line : log.lines)
      if (line.rfind("kbuf=", 0) == 0 || line.rfind("key=", 0) == 0 || line.rfind("pwd=", 0) == 0) {
        EXPECT_NE(line.find("not shown"), std::string::npos) << line;
      }
  }
}

// The stream form (salt and verifier written, then read back) against the
// in-memory check, right and wrong passwords, and short data.
TEST(ZipCipher, AesPasswordChecks) {
  for (int bits : {128, 192, 256}) {
    const std::uint32_t mode = WinZipAesCrypt::modeForKeyLength(bits);
    ByteBuffer stored;
    OutputBuffer out(&stored);
    NullLog log;
    MultiString password("secret");
    WinZipAesCrypt writer;
    ASSERT_TRUE(writer.wzEncryptInit(password, bits, out, nullptr, log));
    ASSERT_EQ(stored.getSize(), WinZipAesCrypt::saltLength(mode) + 2);
    // Bytes after the verifier, so that the stored block is longer than the salt and verifier
    // alone.
    stored.appendFill(0, 20);

    struct Case {
      const char* password;
      std::uint32_t count;
      bool expected;
      bool bad;
    };
    // A wrong password and short data both fail, but only the first sets the bad flag. A count of
    // 0 passes. 19 bytes are too few even at 128 bits, where salt, verifier and MAC take 8 + 2 +
    // 10 = 20.
    const std::vector<Case> cases = {
        {"secret", stored.getSize(), true, false},
        {"Secret", stored.getSize(), false, true},
        {"secret", 0, true, false},
        {"secret", 19, false, false},
    };
    for (const auto& k : cases) {
      WinZipAesCrypt c;
      MultiString p(k.password);
      // Starts as true, so the rows that expect false pass only if the call really writes the
      // flag.
      bool bad = true;
      EXPECT_EQ(c.checkPasswordInMemory(stored.getData(), k.count, p, mode, log, bad), k.expected)
          << bits << " " << k.password << " " << k.count;
      EXPECT_EQ(bad, k.bad);

      MemDataSource source;
      source.setData(stored.getData(), stored.getSize());
      WinZipAesCrypt d;
      RecordingLog dlog;
      // The stream form is given the whole block, so only the rows with the full count apply to
      // it.
      if (k.count == stored.getSize()) {
        EXPECT_EQ(d.wzDecryptInit(source, p, bits, nullptr, dlog, bad), k.expected);
        EXPECT_EQ(bad, k.bad);
        if (k.bad) {
          EXPECT_TRUE(dlog.has("error:Invalid password for WinZip AES decryption;")) << dlog.joined();
        }
      }
    }
    MemDataSource cut;
    // The salt is complete but the verifier is one byte short, so the failure has to come from
    // reading the verifier and not from the salt or the password.
    cut.setData(stored.getData(), WinZipAesCrypt::saltLength(mode) + 1);
    WinZipAesCrypt d;
    RecordingLog dlog;
    bool bad = false;
    EXPECT_FALSE(d.wzDecryptInit(cut, password, bits, nullptr, dlog, bad));
    EXPECT_TRUE(dlog.has("error:Failed to read pwd verification for AES decryption")) << dlog.joined();
  }
}

}  // namespace
