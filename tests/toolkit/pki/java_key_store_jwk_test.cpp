// Key stores as JWK sets: sets made by jwcrypto load here and come back
// equal, and each refusal of a bad key object carries its message.
#include <gtest/gtest.h>

#include <string>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/java_key_store.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

// Owns one key store for the length of a test. The destructor also runs when an ASSERT returns
// from the test early, so the store is released on each path.
struct Store {
  JavaKeyStoreImpl* s = JavaKeyStoreImpl::create();
  ~Store() { ImplBase::releaseChecked(s); }
  JavaKeyStoreImpl* operator->() const { return s; }
  std::string log() const { return logText(s->getLog()); }
};

// A JSON object parsed from a literal. The EXPECT in the constructor reports text that does not
// parse, so that a slip in a test's own literal is not taken for a refusal by the key store.
struct Json {
  JsonObjectImpl* j = JsonObjectImpl::create();
  explicit Json(const std::string& text) {
    ByteBuffer bytes;
    bytes.append(text.data(), static_cast<std::uint32_t>(text.size()));
    NullLog quiet;
    EXPECT_TRUE(j->loadFromBytes(bytes, quiet)) << text;
  }
  ~Json() { ImplBase::releaseChecked(j); }
};

std::string peerScript() { return (ks::test::SourceDir() / "tests/toolkit/pki/jwk_set_peer.py").string(); }

// A failed call is recorded here and the caller goes on with whatever the builder holds.
// getString() may be null for an empty builder, and a std::string must not be made from null.
std::string toSet(Store& ks, const char* password) {
  CharBuilder out;
  EXPECT_TRUE(ks->ToJwkSet(password, out)) << ks.log();
  return out.getString() ? out.getString() : "";
}

// The script writes peer.json; the set is loaded, taken through the binary form into a second
// store and written out again, and the script then compares the two sets.
TEST(JavaKeyStoreJwk, PeerSetsLoadAndComeBackEqual) {
  if (!ks::test::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 is missing";
  const fs::path dir = ks::test::MakeTempDir("java_key_store_jwk_peer");
  ASSERT_EQ(ks::test::runProgram({"/usr/bin/python3", peerScript(), "make", (dir / "peer.json").string()}, dir / "o"),
            0)
      << ks::test::ReadFile(dir / "o");
  Json peer(ks::test::ReadFile(dir / "peer.json"));
  Store ks;
  // "keypw" protects the single keys and has to be given again to ToJwkSet below; "storepw"
  // belongs to the file only.
  ASSERT_TRUE(ks->LoadJwkSet("keypw", *peer.j)) << ks.log();
  EXPECT_EQ(ks->numPrivateKeys(), 3);
  EXPECT_EQ(ks->numTrustedCerts(), 3);
  EXPECT_EQ(ks->numSecretKeys(), 1);
  MultiString alias;
  ASSERT_TRUE(ks->GetPrivateKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "rsa-key");
  ASSERT_TRUE(ks->GetTrustedCertAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "cn=peer rsa");
  ASSERT_TRUE(ks->GetSecretKeyAlias(0, alias));
  EXPECT_STREQ(alias.getUtf8(), "session \"key\"");

  // Through the file form too, so what is sealed and protected is kept.
  ByteBuffer file;
  ASSERT_TRUE(ks->ToBinary("storepw", file)) << ks.log();
  Store back;
  ASSERT_TRUE(back->LoadBinary("storepw", file)) << back.log();
  // ToJwkSet appends, so text already in the builder must come through in front of the set.
  CharBuilder out;
  out.append("prefix");
  ASSERT_TRUE(back->ToJwkSet("keypw", out)) << back.log();
  const std::string text = out.getString();
  // rfind with start position 0 can match only at the very beginning, which makes this a test for
  // a prefix.
  ASSERT_EQ(text.rfind("prefix{\"keys\":[", 0), 0u) << text;
  // In the store the alias has bare quotes; in the JSON text each one must carry a backslash, else
  // the string would end early.
  EXPECT_NE(text.find(R"("kid":"session \"key\"")"), std::string::npos) << text;
  // The pattern is a name's closing quote, the colon, an opening quote and a blank: no string
  // value may start with a blank.
  EXPECT_EQ(text.find("\":\" "), std::string::npos);
  // "prefix" has six letters; what follows them is the JSON alone.
  ks::test::WriteFile(dir / "ours.json", text.substr(6));
  EXPECT_EQ(ks::test::runProgram({"/usr/bin/python3", peerScript(), "check", (dir / "peer.json").string(),
                                  (dir / "ours.json").string()},
                                 dir / "o"),
            0)
      << ks::test::ReadFile(dir / "o");
}

TEST(JavaKeyStoreJwk, SecretKeysAndPasswords) {
  Store ks;
  // 16 bytes give 22 base64url characters without the "==" of plain base64. The empty alias leaves
  // "kid" out of the object.
  ASSERT_TRUE(ks->AddSecretKey("009e604a6e419cd6a010ed980eea3d8a", "hex", "AES", "", "pw"));
  // Algorithm name and alias hold a quote, a backslash and a real line feed, which must come out
  // as the escapes in the raw string below.
  ASSERT_TRUE(ks->AddSecretKey("00010203", "hex", "Odd\"Alg\\", "a\nb", "pw"));
  EXPECT_EQ(toSet(ks, "pw"),
            R"({"keys":[{"kty":"oct","alg":"AES","k":"AAECAwQFBgcICQoLDA0ODw"},)"
            R"({"kty":"oct","alg":"Odd\"Alg\\","k":"AAECAw","kid":"a\nb"}]})");

  // A key that does not unseal fails the call and appends nothing.
  CharBuilder out;
  out.append("x");
  EXPECT_FALSE(ks->ToJwkSet("other", out));
  EXPECT_STREQ(out.getString(), "x");
  EXPECT_NE(ks.log().find("Failed to unseal key."), std::string::npos) << ks.log();

  // A store without entries still writes the "keys" array, as an empty one.
  Store empty;
  EXPECT_EQ(toSet(empty, "pw"), R"({"keys":[]})");

  // A set written here loads again with the same keys.
  const std::string set = toSet(ks, "pw");
  Json json(set);
  Store back;
  // The keys are sealed anew under "pw2". The set itself holds them open, so the password they had
  // before plays no part.
  ASSERT_TRUE(back->LoadJwkSet("pw2", *json.j)) << back.log();
  EXPECT_EQ(back->numSecretKeys(), 2);
  MultiString key;
  // Index 1 is the second key of the set: loading keeps the order.
  ASSERT_TRUE(back->GetSecretKey("pw2", 1, "hex", key));
  EXPECT_STREQ(key.getUtf8(), "00010203");
  EXPECT_EQ(toSet(back, "pw2"), set);
}

TEST(JavaKeyStoreJwk, BadKeyObjectsFailWithTheirMessage) {
  struct Case {
    const char* json;
    const char* message;
  };
  // "rSa" gets past the check of the key type, which "RSA2" does not, and fails only as a key.
  // "AAEC" decodes to the three bytes 00 01 02 and is refused, while the four bytes of "AAECAw"
  // load. In the last row the first key is good and the second ends the load.
  const Case cases[] = {
      {R"({"keys":[{"kty":"OKP","crv":"Ed25519","x":"AA"}]})", "Failed to load Nth JWK"},
      {R"({"keys":[{"kty":"RSA2"}]})", "unsupportedKeyType"},
      {R"({"keys":[{"k":"AAAA"}]})", "unsupportedKeyType"},
      {R"({"keys":[{"kty":"oct","k":"AAEC","alg":"AES"}]})", "Failed to load symmetric key."},
      {R"({"keys":[{"kty":"rSa","n":"AQAB","e":"AQAB"}]})", "Failed to load Nth JWK"},
      {R"({"keys":[1]})", "Failed to get key at index."},
      {R"({"keys":[{"kty":"oct","k":"AAECAw","alg":"AES"},{"kty":"x"}]})", "unsupportedKeyType"},
  };
  for (const Case& c : cases) {
    Json json(c.json);
    Store ks;
    // This entry must be gone after the failed load.
    ASSERT_TRUE(ks->AddSecretKey("00010203", "hex", "AES", "old", "pw"));
    EXPECT_FALSE(ks->LoadJwkSet("pw", *json.j)) << c.json;
    EXPECT_NE(ks.log().find(c.message), std::string::npos) << c.json << "\n" << ks.log();
    // The old entries are gone; keys before the failure stay.
    MultiString alias;
    // The last row leaves its first key at index 0, so the alias is compared and not the count.
    // getUtf8() is read only if the call has filled the alias.
    EXPECT_FALSE(ks->GetSecretKeyAlias(0, alias) && std::string(alias.getUtf8()) == "old") << c.json;
  }
  // An object without "keys" is no error; it loads as a set of no keys.
  Json none(R"({"other":1})");
  Store ks;
  EXPECT_TRUE(ks->LoadJwkSet("pw", *none.j)) << ks.log();
  EXPECT_EQ(ks->numSecretKeys(), 0);
}

// A key without a JWK form fails the set instead of leaving a bare "kid" and
// "x5c"; a key that does not open under the password is left out.
TEST(JavaKeyStoreJwk, DsaKeyFailsAndClosedKeysAreLeftOut) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("java_key_store_jwk_dsa");
  auto p = [&](const char* name) { return (dir / name).string(); };
  ASSERT_TRUE(openssl({"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                       "-out", p("dsa.param")},
                      dir / "o"));
  ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "dsa:" + p("dsa.param"), "-nodes", "-keyout", p("dsa.key"), "-subj",
                       "/CN=Dsa", "-days", "10", "-outform", "DER", "-out", p("dsa.der")},
                      dir / "o"));
  VexmoorLog log;
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  ASSERT_TRUE(key->loadPrivateKey(bufferOf(ks::test::ReadFile(dir / "dsa.key")), "", 3, log)) << logText(log);
  ObjectArray chain;
  // The chain deletes the holders appended to it.
  chain.ownsElements = 1;
  const std::string der = ks::test::ReadFile(dir / "dsa.der");
  chain.append(CertHolder::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                      static_cast<std::uint32_t>(der.size()), nullptr, log));
  Store ks;
  // The private key is protected under "a" and the secret key below under "b", so each password
  // opens just one of the two entries.
  ASSERT_TRUE(ks->addPrivateKey2(*key, chain, "dsa", "a", log)) << logText(log);
  ImplBase::releaseChecked(key);
  ASSERT_TRUE(ks->AddSecretKey("00010203", "hex", "AES", "s", "b"));

  CharBuilder out;
  out.append("x");
  // Under "a" the DSA key opens, and only then is it found to have no JWK form.
  EXPECT_FALSE(ks->ToJwkSet("a", out));
  EXPECT_STREQ(out.getString(), "x");
  EXPECT_NE(ks.log().find("The private key has no JWK form."), std::string::npos) << ks.log();

  // Under "b" the DSA key stays closed and is skipped. A secret key that stays closed is treated
  // otherwise: it fails the whole call, as SecretKeysAndPasswords shows.
  EXPECT_EQ(toSet(ks, "b"), R"({"keys":[{"kty":"oct","alg":"AES","k":"AAECAw","kid":"s"}]})");
}

}  // namespace
