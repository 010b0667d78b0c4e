// EnvelopedData made by openssl cms -encrypt for two recipients, opened
// here with each recipient's key; wrong keys and damaged messages fail
// alike and leave nothing in the output.
#include <gtest/gtest.h>

#include "tests/toolkit/pki/pkcs7_support.h"

using namespace pkcs7test;

namespace {

// Makes three RSA key pairs once for the whole suite, lets the openssl command line encrypt a
// short text for the first two, and opens the result through Pkcs7::unEnvelopeWithKey. The third
// key belongs to nobody in the message and serves as the wrong one. The tests share the fixture's
// static directory, parties and DER keys, so those must exist before encrypt runs. Each attempt
// uses a freshly loaded Pkcs7. On failure the tests look at three things together: the return
// value, the emptied output and the logged error.
const char kPlain[] = "Enveloped content,\nwith a line break and 33 bytes+.";

class Pkcs7Decrypt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-decrypt"));
    keys = new std::vector<std::string>();
    first = new Party(makeParty(*dir, "rsa", "Recipient One"));
    second = new Party(makeParty(*dir, "rsa", "Recipient Two"));
    other = new Party(makeParty(*dir, "rsa", "Someone Else"));
    // The order here fixes the indexes into keys: 0 is first, 1 is second, 2 is other. The tests
    // pick keys by these numbers, so a reordering would silently pair the wrong key with a
    // recipient.
    for (Party* p : {first, second, other}) {
      const fs::path der = *dir / (p->key.stem().string() + ".p8");
      EXPECT_TRUE(run(*dir, {"pkey", "-in", p->key.string(), "-outform", "DER", "-out", der.string()}));
      keys->push_back(readAll(der));
    }
    ks::test::WriteFile(*dir / "plain.bin", kPlain);
  }
  static void TearDownTestSuite() {
    delete first;
    delete second;
    delete other;
    delete keys;
    delete dir;
  }

  // Returns the DER of one message for both recipients. It returns a value, so only EXPECT can be
  // used inside; a failed openssl run is recorded and the caller goes on with whatever was read.
  static std::string encrypt(const std::vector<std::string>& extra, const std::string& name, bool oaep = false) {
    std::vector<std::string> args = {"cms", "-encrypt", "-binary", "-in", (*dir / "plain.bin").string(),
                                     "-outform", "DER", "-out", (*dir / name).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    for (Party* p : {first, second}) {
      args.insert(args.end(), {"-recip", p->cert.string()});
      // These options apply to the -recip before them, so they are repeated for each recipient
      // instead of being added once at the end.
      if (oaep) args.insert(args.end(), {"-keyopt", "rsa_padding_mode:oaep", "-keyopt", "rsa_oaep_md:sha256"});
    }
    EXPECT_TRUE(run(*dir, args)) << name;
    return readAll(*dir / name);
  }

  static fs::path* dir;
  static Party *first, *second, *other;
  static std::vector<std::string>* keys;
};

fs::path* Pkcs7Decrypt::dir = nullptr;
Party* Pkcs7Decrypt::first = nullptr;
Party* Pkcs7Decrypt::second = nullptr;
Party* Pkcs7Decrypt::other = nullptr;
std::vector<std::string>* Pkcs7Decrypt::keys = nullptr;

struct CipherCase {
  const char* name;
  std::vector<std::string> args;
  bool oaep;
};

const CipherCase kCiphers[] = {
    {"aes128", {"-aes128"}, false},
    {"aes256", {"-aes256"}, false},
    {"des3", {"-des3"}, false},
    {"rc2", {"-rc2", "-provider", "legacy", "-provider", "default"}, false},
    {"des", {"-des", "-provider", "legacy", "-provider", "default"}, false},
    {"oaep-sha256", {"-aes256"}, true},
};

TEST_F(Pkcs7Decrypt, EachRecipientOpensEveryCipher) {
  for (const CipherCase& c : kCiphers) {
    SCOPED_TRACE(c.name);
    const std::string der = encrypt(c.args, std::string(c.name) + ".p7m", c.oaep);
    // Same order as the first two entries of keys, so r selects matching party, name and key.
    const Party* parties[] = {first, second};
    for (int r = 0; r < 2; ++r) {
      TextLog log;
      Pkcs7 p7;
      ASSERT_TRUE(load(p7, der, log)) << log.lines;
      ByteBuffer out;
      EXPECT_TRUE(p7.unEnvelopeWithKey(parties[r]->serialHex.c_str(), r ? "Recipient Two" : "Recipient One",
                                       bufferOf((*keys)[r]), out, log))
          << log.lines;
      EXPECT_EQ(stringOf(out), kPlain);
    }
  }
}

TEST_F(Pkcs7Decrypt, WrongKeysAndDamageFailAlikeWithAnEmptyOutput) {
  const std::string der = encrypt({"-aes128"}, "bad.p7m");
  struct BadCase {
    const char* name;
    std::string message;
    std::string key;
    const char* serial;
  } cases[] = {
      // The serial matches no recipient: the last one is tried with the key.
      {"other key", der, (*keys)[2], "01"},
      {"first's key for the second", der, (*keys)[0], second->serialHex.c_str()},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TextLog log;
    Pkcs7 p7;
    ASSERT_TRUE(load(p7, c.message, log)) << log.lines;
    ByteBuffer out;
    // Bytes placed beforehand show that a failed call clears the output, and not merely that it
    // adds nothing.
    out.append("stale", 5);
    EXPECT_FALSE(p7.unEnvelopeWithKey(c.serial, "Recipient Two", bufferOf(c.key), out, log));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(log.has("error: Symmetric decryption failed.")) << log.lines;
  }

  // A truncated last block.
  TextLog log;
  Pkcs7 p7;
  ASSERT_TRUE(load(p7, der, log)) << log.lines;
  ByteBuffer& enc = p7.envelopedData->encryptedContent;
  // The 51-byte text pads to 64 bytes under AES; dropping one leaves 63, which is no multiple of
  // the 16-byte block. Serial and key are correct here, so only the damage can cause the failure.
  enc.shorten(1);
  ByteBuffer out;
  EXPECT_FALSE(p7.unEnvelopeWithKey(first->serialHex.c_str(), "Recipient One", bufferOf((*keys)[0]), out, log));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(log.has("error: Symmetric decryption failed.")) << log.lines;
}

TEST_F(Pkcs7Decrypt, ContentKeyOfTheWrongLengthFails) {
  // An AES-128 message whose content algorithm is relabelled AES-256: the
  // unwrapped 16-byte key does not fit and is never used.
  const std::string der = encrypt({"-aes128"}, "length.p7m");
  TextLog log;
  Pkcs7 p7;
  ASSERT_TRUE(load(p7, der, log)) << log.lines;
  p7.envelopedData->contentEncryptionAlgorithm.oid.setString("2.16.840.1.101.3.4.1.42");
  ByteBuffer out;
  // The key is the right one for this recipient, so the RSA step succeeds and only the 16 against
  // 32 byte mismatch remains to be caught.
  EXPECT_FALSE(p7.unEnvelopeWithKey(first->serialHex.c_str(), "Recipient One", bufferOf((*keys)[0]), out, log));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(log.has("error: Symmetric decryption failed.")) << log.lines;
}

TEST_F(Pkcs7Decrypt, NotEnvelopedData) {
  TextLog log;
  Pkcs7 p7;
  ByteBuffer out;
  // Nothing was loaded into p7, so it holds no EnvelopedData to open.
  EXPECT_FALSE(p7.unEnvelopeWithKey("01", "x", bufferOf((*keys)[0]), out, log));
  EXPECT_TRUE(log.has("error: Cannot unenvelope (2) -- not a PKCS7 EnvelopedData object.")) << log.lines;
}

}  // namespace
