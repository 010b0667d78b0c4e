// Ed25519 keys in the container: the RFC 8410 forms load and come back byte
// for byte, the container's copies, sizes and identifiers, and one table of
// malformed forms, each refused with its message.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ed25519_key.h"

using namespace pubkey_test;

namespace {

// RFC 8032 section 7.1, test 1.
const std::string kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// The public key that belongs to kSeed: 32 bytes, so 64 hex digits. Tests below rely on that
// length when they cut or change digits.
const std::string kPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The signature of the empty message under kSeed, which is why the test signs a length of 0.
const std::string kSig =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";
// The key bytes stand at the very end of both encodings, so the malformed cases can be built by
// joining a changed prefix to the same key.
const std::string kSpki = "302a300506032b6570032100" + kPublic;
const std::string kPkcs8 = "302e020100300506032b657004220420" + kSeed;

// Turns hex text into the buffer that loadAnyDer takes.
ByteBuffer der(const std::string& h) { return buffer(unhex(h)); }

TEST(AsymKeyEd25519, FormsRoundTripAndTheKeySigns) {
  ErrorLog log;
  AsymKey key;
  ASSERT_TRUE(key.loadAnyDer(der(kPkcs8), log)) << log.errors;
  EXPECT_TRUE(key.isEd25519() && key.isPrivateKey());
  EXPECT_FALSE(key.isRsa() || key.isDsa() || key.isEcc());
  EXPECT_EQ(key.getRsaKey(), nullptr);
  EXPECT_EQ(key.getEccKey(), nullptr);
  // An assertion that stops the test, since the next line goes through this pointer.
  ASSERT_NE(key.getEd25519Key(), nullptr);
  EXPECT_EQ(hex(key.getEd25519Key()->publicKey(), 32), kPublic);
  EXPECT_EQ(key.getBitLength(), 256);
  ByteBuffer out;
  // The flag must make no difference for this kind of key: both values have to give the same
  // private and the same public encoding. The private output must also be marked secure.
  for (bool pkcs1 : {false, true}) {
    ASSERT_TRUE(key.toPrivKeyDer(pkcs1, out, log));
    EXPECT_EQ(hexOf(out), kPkcs8) << pkcs1;
    EXPECT_TRUE(out.isSecure());
    ASSERT_TRUE(key.toPubKeyDer(pkcs1, out, log));
    EXPECT_EQ(hexOf(out), kSpki) << pkcs1;
  }
  ByteBuffer sig;
  // Ed25519 signatures are deterministic, so the result can be compared with a fixed value instead
  // of merely being verified.
  ASSERT_TRUE(key.getEd25519Key()->sign("", 0, sig, log));
  EXPECT_EQ(hexOf(sig), kSig);

  // The public half: verifies, has no private form, the same identifier.
  AsymKey pub;
  ASSERT_TRUE(pub.loadAnyDer(der(kSpki), log));
  EXPECT_TRUE(pub.isEd25519());
  EXPECT_FALSE(pub.isPrivateKey());
  EXPECT_TRUE(pub.getEd25519Key()->verify("", 0, sig.getData(), sig.getSize()));
  ErrorLog pubLog;
  // The buffer still holds the public encoding from the loop above, so finding it empty shows that
  // a refused export clears old content.
  EXPECT_FALSE(pub.toPrivKeyDer(false, out, pubLog));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(pubLog.has("This is a public key, not a private key."));
  CharBuilder a, b;
  // Both halves must give the same identifier. It can be computed without the private key because
  // it is the base64 text of the 32 public key bytes, as the decoding below confirms.
  ASSERT_TRUE(key.getKeyId64(a, log));
  ASSERT_TRUE(pub.getKeyId64(b, log));
  EXPECT_STREQ(a.getString(), b.getString());
  ByteBuffer raw;
  ASSERT_TRUE(raw.appendEncoded(a.getString(), "base64"));
  EXPECT_EQ(hexOf(raw), kPublic);

  // Copies are deep: clearing the original leaves the copy whole.
  AsymKey copy;
  ASSERT_TRUE(copy.copyFrom(key, log));
  key.clear();
  // After clear the container must report no kind, no key object and a size of 0, not the state of
  // the key it held.
  EXPECT_TRUE(key.isEmpty() && !key.isEd25519() && key.getEd25519Key() == nullptr);
  EXPECT_EQ(key.getBitLength(), 0);
  ASSERT_TRUE(copy.isEd25519() && copy.isPrivateKey());
  ASSERT_TRUE(copy.toPrivKeyDer(false, out, log));
  EXPECT_EQ(hexOf(out), kPkcs8);
  CharBuilder fingerprint;
  EXPECT_TRUE(copy.getPrivateKeyFingerprint(fingerprint, log));

  // Loading another key over an Ed25519 key replaces it.
  ASSERT_TRUE(copy.loadAnyDer(der(kSpki), log));
  // The copy held a private key until this load, so a leftover seed would show here as a private
  // key.
  EXPECT_FALSE(copy.isPrivateKey());
}

TEST(AsymKeyEd25519, OtherLegalForms) {
  // This form carries the public key after the seed, and the next one an empty set of attributes.
  // Both must load, but neither addition survives: exporting gives the plain form in kPkcs8 again.
  const std::string pkcs8v2 = "3051020101300506032b657004220420" + kSeed + "812100" + kPublic;
  const std::string withAttributes = "3030020100300506032b657004220420" + kSeed + "a000";
  for (const std::string& h : {pkcs8v2, withAttributes}) {
    ErrorLog log;
    AsymKey key;
    ASSERT_TRUE(key.loadAnyDer(der(h), log)) << h << "\n" << log.errors;
    EXPECT_TRUE(key.isPrivateKey());
    ByteBuffer out;
    ASSERT_TRUE(key.toPrivKeyDer(false, out, log));
    EXPECT_EQ(hexOf(out), kPkcs8);
  }
}

TEST(AsymKeyEd25519, MalformedFormsAreRefused) {
  std::string otherPublic = kPublic;
  // Changes the last hex digit to one that surely differs: here 'a' becomes '0', and a '0' would
  // become '1'. The length stays 64, so only the mismatch with the seed can cause the refusal.
  otherPublic[63] = otherPublic[63] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string der;
    // Text that the log must contain, so a form refused for some other reason fails the test.
    // Where a case cuts the key with substr(2), it drops two hex digits, which is one byte.
    const char* message;
  } cases[] = {
      {"NULL parameters", "302c300706032b65700500032100" + kPublic, "Ed25519 algorithm parameters must be absent."},
      {"PKCS#8 with NULL parameters", "3030020100300706032b6570050004220420" + kSeed,
       "Ed25519 algorithm parameters must be absent."},
      {"31-byte public key", "3029300506032b6570032000" + kPublic.substr(2), "Invalid Ed25519 public key."},
      {"33-byte public key", "302b300506032b6570032200" + kPublic + "00", "Invalid Ed25519 public key."},
      {"unused bits", "302a300506032b6570032101" + kPublic, "Invalid Ed25519 public key."},
      {"version 2", "302e020102300506032b657004220420" + kSeed, "Invalid Ed25519 private key."},
      {"31-byte seed", "302d020100300506032b65700421041f" + kSeed.substr(2), "Invalid Ed25519 private key."},
      {"seed not wrapped", "302c020100300506032b65700420" + kSeed, "Invalid Ed25519 private key."},
      {"seed as INTEGER", "302e020100300506032b657004220220" + kSeed, "Invalid Ed25519 private key."},
      {"public key in version 1", "3051020100300506032b657004220420" + kSeed + "812100" + kPublic,
       "Invalid Ed25519 private key."},
      {"public key with unused bits", "3051020101300506032b657004220420" + kSeed + "812101" + kPublic,
       "Ed25519 public key does not match the private key."},
      {"public key of another seed", "3051020101300506032b657004220420" + kSeed + "812100" + otherPublic,
       "Ed25519 public key does not match the private key."},
      {"element after the public key", "3053020101300506032b657004220420" + kSeed + "812100" + kPublic + "0500",
       "Invalid Ed25519 private key."},
      {"trailing byte", kSpki + "00", "Key DER has additional data."},
      {"X25519 key", "302a300506032b656e032100" + kPublic, "X25519 keys are not supported."},
  };
  for (const auto& c : cases) {
    // Log and key are new for each case, so neither a message nor a key left from an earlier one
    // can satisfy the checks.
    ErrorLog log;
    AsymKey key;
    const ByteBuffer bytes = der(c.der);
    EXPECT_FALSE(key.loadAnyDer(bytes, log)) << c.name;
    // A refused load must leave nothing behind, not even a key that was parsed before the error
    // was found.
    EXPECT_TRUE(key.isEmpty() && key.getEd25519Key() == nullptr) << c.name;
    EXPECT_TRUE(log.has(c.message)) << c.name << ": " << log.errors;
  }
}

}  // namespace
