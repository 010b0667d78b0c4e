// Host-key blobs into key objects: valid RSA, DSA and ECDSA blobs load and
// write back byte for byte; one table of malformed blobs, each refused
// with its message and the key left empty (ASan watches the reads).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/ssh_key_blob.h"
#include "toolkit/pubkey/ssh_wire.h"

using namespace pubkey_test;

namespace {

// A 1024-bit p with a 224-bit q dividing p - 1, and its g (y = g here).
const std::string kDsaP =
    "8d1d52afee552f70173bdfd3e9a55e452b45122e629e8011f030e36ca0f0560f9a72022fb074db765d8c5725c52fc0db91a0bec5b5bd3c45"
    "911dda5ec8cf141415dc03862ee7c8ea5518e050f93ff53f3653cdb04f73770d99066521726e7ff846c2bbaf6bfac6ecf203df9648630671"
    "928f4c3da984535d65558a56e8c72d05";
// 56 hex digits, so 28 bytes or 224 bits. The first byte, a1, has its top bit set, so the blobs
// below put 00 before it; without that it would read as a negative number.
const std::string kDsaQ = "a10ebeb2088d952e825134589dfbfbc2e4cc48346f447dfd42767921";
// Starts with 52, top bit clear, so it goes into a blob without a 00. Using it as y as well is
// valid: it is the public key of the private value 1.
const std::string kDsaG =
    "525d0fda7de30a479439b915c2d0bac2661f79979169116e9896d3dce305dc2e08f9fe96a002b8e46af1c44cc55506d8834e9e656de683ab"
    "1668f998016e4f0ecac41ee5d51eeabbbffa7d280e9c09f1491b7d9d62ec3938aa476f14e6a9b6e30203c0e3fbbe5bcaaa4e6e3aa883964c"
    "a95c16cdd9c0df59e5469ec6443c9441";
// Any odd number of 512 bits will do as an RSA public modulus.
const std::string kRsaN = "00c" + std::string(126, '5') + "1";
// The P-256 base point.
const std::string kP256G =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315e"
    "cecbb6406837bf51f5";

// Blob fields as hex: a string of text, a string of the hex bytes as they are.
std::string text(const std::string& s) {
  ByteBuffer b;
  // Goes through a C string, so the text can't hold a zero byte. As an example, "ssh-rsa" becomes
  // 00000007 7373682d727361, and "" becomes 00000000.
  SshWire::appendString(s.c_str(), b);
  return hexOf(b);
}
// No sign byte is added here. Callers write the 00 themselves where a number needs it, and the
// malformed table leaves it out to get negative numbers.
std::string bytes(const std::string& h) {
  ByteBuffer b;
  const auto v = unhex(h);
  SshWire::appendBinaryString(v.data(), std::uint32_t(v.size()), b);
  return hexOf(b);
}

// The exponent comes before the modulus, as ssh-rsa has it. kRsaN is 130 hex digits: a 00 byte,
// then 64 bytes starting with c5, which gives exactly 512 bits. These three constants are built at
// start-up from the strings above, so they must stay below them in the file.
const std::string kRsaBlob = text("ssh-rsa") + bytes("010001") + bytes(kRsaN);
// The numbers go in the order p, q, g, y. Only p and q get a 00, as they start with 8d and a1.
const std::string kDsaBlob = text("ssh-dss") + bytes("00" + kDsaP) + bytes("00" + kDsaQ) + bytes(kDsaG) + bytes(kDsaG);
// The curve is named twice, within the type and as a field of its own, which gives the malformed
// table a mismatch to try. The point is 65 bytes: 04, then x and y of 32 bytes each.
const std::string kEcBlob = text("ecdsa-sha2-nistp256") + text("nistp256") + bytes(kP256G);

// Picks which of the three host-key loaders a table row goes to.
enum class Kind { Rsa, Dsa, Ecdsa };

// Loads the blob into the key object of the kind; the key's SPKI DER goes
// into spki when it loads.
bool load(Kind kind, const ByteBuffer& blob, ErrorLog& log, ByteBuffer& spki) {
  // A refused blob gives false only if the key object is also empty; a key left partly filled
  // gives true. The EXPECT_FALSE of the malformed table therefore checks both things with one
  // call.
  RsaKey rsa;
  DsaKey dsa;
  EccKey ecc;
  switch (kind) {
    case Kind::Rsa:
      if (!loadRsaHostKeyBlob(blob, rsa, log)) return !rsa.isEmpty();  // a failure must leave it empty
      return rsa.toSpkiDer(spki, log);
    case Kind::Dsa:
      if (!loadDsaHostKeyBlob(blob, dsa, log)) return !dsa.isEmpty();
      return dsa.toSpkiDer(spki, log);
    default:
      if (!loadEcdsaHostKeyBlob(blob, ecc, log)) return !ecc.isEmpty();
      return ecc.toSpkiDer(spki, log);
  }
}

// Each blob goes through the key object, its SPKI DER and an AsymKey before being written again,
// so a field changed at any stage shows up as different hex.
TEST(SshKeyBlob, ValidBlobsLoadAndWriteBack) {
  const struct {
    Kind kind;
    std::string blob;
    // Type and bit count with the space after it. The hash itself isn't listed; its length is
    // checked instead.
    const char* fingerprintStart;
  } cases[] = {{Kind::Rsa, kRsaBlob, "ssh-rsa 512 "},
               {Kind::Dsa, kDsaBlob, "ssh-dss 1024 "},
               {Kind::Ecdsa, kEcBlob, "ecdsa-sha2-nistp256 256 "}};
  for (const auto& c : cases) {
    ErrorLog log;
    ByteBuffer spki;
    ASSERT_TRUE(load(c.kind, buffer(unhex(c.blob)), log, spki)) << c.fingerprintStart << log.errors;
    AsymKey key;
    ASSERT_TRUE(key.loadAnyDer(spki, log));
    ByteBuffer blob;
    ASSERT_TRUE(keyToPublicKeyBlob(key, blob, log));
    EXPECT_EQ(hexOf(blob), c.blob);
    CharBuilder fingerprint;
    ASSERT_TRUE(key.sshFingerprint(fingerprint));
    EXPECT_EQ(std::string(fingerprint.getString()).rfind(c.fingerprintStart, 0), 0u) << fingerprint.getString();
    // An MD5 hash is 16 bytes: 32 hex digits and 15 colons make 47 characters.
    EXPECT_EQ(fingerprint.getSize(), std::strlen(c.fingerprintStart) + 47);
  }
}

TEST(SshKeyBlob, KeysWithoutABlob) {
  ErrorLog log;
  AsymKey empty;
  ByteBuffer blob;
  // Old content, so that the check for an empty blob proves the failing call cleared it.
  blob.appendStr("old");
  EXPECT_FALSE(keyToPublicKeyBlob(empty, blob, log));
  EXPECT_TRUE(blob.isEmpty());
  EXPECT_TRUE(log.has("No public key."));
  CharBuilder fingerprint;
  EXPECT_FALSE(empty.sshFingerprint(fingerprint));

  // secp256k1 has no SSH name.
  EccKey k1;
  ASSERT_TRUE(k1.generateNewKey_ecc("secp256k1", nullptr, log));
  ByteBuffer spki;
  ASSERT_TRUE(k1.toSpkiDer(spki, log));
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(spki, log));
  EXPECT_FALSE(keyToPublicKeyBlob(key, blob, log));
  EXPECT_TRUE(log.has("The curve has no SSH name."));
  // The same for the fingerprint: text from before must not survive a failed call, or a caller
  // could take it for this key's.
  fingerprint.append("old");
  EXPECT_FALSE(key.sshFingerprint(fingerprint));
  EXPECT_EQ(fingerprint.getSize(), 0u);

  // An RSA key object that holds no key has no fingerprint to give either.
  RsaKey rsa;
  EXPECT_FALSE(rsa.md5FingerprintText(fingerprint, log));
}

TEST(SshKeyBlob, MalformedBlobsAreRefused) {
  std::string offCurve = kP256G;
  // Changes the last hex digit of y, so f5 becomes f6. For a given x only y and p - y lie on the
  // curve, so this point is off it, while its length and its 04 byte still pass.
  offCurve.back() = offCurve.back() == '5' ? '6' : '5';
  // Skips the 04 and takes the 64 digits of x. The y of this point ends in f5 and is odd, so 03 is
  // the right prefix: the row is refused for its form and not for a bad point.
  const std::string compressed = "03" + kP256G.substr(2, 64);
  // Each row breaks one thing. Some by their numbers: the RSA n past the end claims 0x41 = 65
  // bytes and has 10; the 504-bit n is 00 and 63 more bytes; the DSA y claims 0x81 = 129 bytes of
  // 128; the ECDSA point claims 0x42 = 66 of 65. The wrong q ends in 23 instead of 21, so it stays
  // odd and of the same size but no longer divides p - 1.
  const struct {
    const char* name;
    Kind kind;
    std::string blob;
    // The message tells which check refused the blob. Without it a row could pass for a reason
    // other than the one its name gives.
    const char* message;  // null: refused without a message
  } cases[] = {
      {"RSA empty", Kind::Rsa, "", nullptr},
      {"RSA type past the end", Kind::Rsa, "000000ff7373", nullptr},
      {"RSA of type ssh-dss", Kind::Rsa, text("ssh-dss") + bytes("010001") + bytes(kRsaN),
       "Unexpected key type in key blob."},
      {"RSA without e", Kind::Rsa, text("ssh-rsa"), "Failed to get RSA key component values."},
      {"RSA n past the end", Kind::Rsa, text("ssh-rsa") + bytes("010001") + "00000041" + kRsaN.substr(2, 20),
       "Failed to get RSA key component values."},
      {"RSA n of 4 GiB", Kind::Rsa, text("ssh-rsa") + bytes("010001") + "ffffffff00",
       "Failed to get RSA key component values."},
      {"RSA negative n", Kind::Rsa, text("ssh-rsa") + bytes("010001") + bytes(kRsaN.substr(2)),
       "Failed to get RSA key component values."},
      {"RSA empty e", Kind::Rsa, text("ssh-rsa") + bytes("") + bytes(kRsaN), "Failed to get RSA key component values."},
      {"RSA even e", Kind::Rsa, text("ssh-rsa") + bytes("010000") + bytes(kRsaN),
       "RSA public exponent must be odd, from 3 to 64 bits."},
      {"RSA 504-bit n", Kind::Rsa, text("ssh-rsa") + bytes("010001") + bytes(kRsaN.substr(0, 128)),
       "RSA modulus size is out of range."},
      {"RSA byte after n", Kind::Rsa, kRsaBlob + "00", "Key blob has additional data."},

      {"DSA empty", Kind::Dsa, "", "DSS key is 0-length"},
      {"DSA type past the end", Kind::Dsa, "00000007737368", "Failed to decode DSS key from binary string."},
      {"DSA of type ssh-rsa", Kind::Dsa, text("ssh-rsa") + kDsaBlob.substr(text("ssh-dss").size()),
       "Unexpected key type in key blob."},
      {"DSA negative p", Kind::Dsa, text("ssh-dss") + bytes(kDsaP) + bytes("00" + kDsaQ) + bytes(kDsaG) + bytes(kDsaG),
       "Failed to get DSS key component values."},
      {"DSA without y", Kind::Dsa, text("ssh-dss") + bytes("00" + kDsaP) + bytes("00" + kDsaQ) + bytes(kDsaG),
       "Failed to get DSS key component values."},
      {"DSA y past the end", Kind::Dsa,
       text("ssh-dss") + bytes("00" + kDsaP) + bytes("00" + kDsaQ) + bytes(kDsaG) + "00000081" + kDsaG,
       "Failed to get DSS key component values."},
      {"DSA q not dividing p - 1", Kind::Dsa,
       text("ssh-dss") + bytes("00" + kDsaP) + bytes("00" + kDsaQ.substr(0, 54) + "23") + bytes(kDsaG) + bytes(kDsaG),
       "Failed to convert DSS key component values."},
      {"DSA zero y", Kind::Dsa,
       text("ssh-dss") + bytes("00" + kDsaP) + bytes("00" + kDsaQ) + bytes(kDsaG) + bytes(""),
       "Failed to convert DSS key component values."},
      {"DSA byte after y", Kind::Dsa, kDsaBlob + "00", "Key blob has additional data."},

      {"ECDSA empty", Kind::Ecdsa, "", "ECC key is 0-length"},
      {"ECDSA type past the end", Kind::Ecdsa, "0000001365636473", "Failed to decode ECC key from binary string."},
      {"ECDSA unknown curve", Kind::Ecdsa, text("ecdsa-sha2-nistp999") + text("nistp999") + bytes(kP256G),
       "Unsupported curve name."},
      {"ECDSA of type ssh-rsa", Kind::Ecdsa, kRsaBlob, "Unsupported curve name."},
      {"ECDSA curve id of another curve", Kind::Ecdsa, text("ecdsa-sha2-nistp256") + text("nistp384") + bytes(kP256G),
       "ECC curve identifier does not match the key type."},
      {"ECDSA empty curve id", Kind::Ecdsa, text("ecdsa-sha2-nistp256") + text("") + bytes(kP256G),
       "Failed to decode ECC key from binary string."},
      {"ECDSA without point", Kind::Ecdsa, text("ecdsa-sha2-nistp256") + text("nistp256"),
       "Failed to decode ECC key from binary string."},
      {"ECDSA point past the end", Kind::Ecdsa, text("ecdsa-sha2-nistp256") + text("nistp256") + "00000042" + kP256G,
       "Failed to decode ECC key from binary string."},
      {"ECDSA point off the curve", Kind::Ecdsa, text("ecdsa-sha2-nistp256") + text("nistp256") + bytes(offCurve),
       "ECC point is not on the curve."},
      {"ECDSA compressed point", Kind::Ecdsa, text("ecdsa-sha2-nistp256") + text("nistp256") + bytes(compressed),
       "Expected an uncompressed ECC point of the curve's size."},
      {"ECDSA P-256 point as P-384", Kind::Ecdsa, text("ecdsa-sha2-nistp384") + text("nistp384") + bytes(kP256G),
       "Expected an uncompressed ECC point of the curve's size."},
      {"ECDSA byte after the point", Kind::Ecdsa, kEcBlob + "00", "Key blob has additional data."},
  };
  for (const auto& c : cases) {
    ErrorLog log;
    ByteBuffer spki;
    // An exact-size copy, so that ASan sees any read past the blob.
    const auto v = unhex(c.blob);
    std::vector<std::uint8_t> exact(v);
    ByteBuffer blob;
    blob.append(exact.data(), std::uint32_t(exact.size()));
    EXPECT_FALSE(load(c.kind, blob, log, spki)) << c.name;
    // A row with a null message demands a silent refusal: the error log must then be empty.
    if (c.message)
      EXPECT_TRUE(log.has(c.message)) << c.name << ": " << log.errors;
    else
      EXPECT_EQ(log.errors, "") << c.name;
  }
}

}  // namespace
