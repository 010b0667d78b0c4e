// The key objects: the private-key object's loads, forms and public-key
// match; the public-key object's DER under concurrent use; the RSA
// object's signatures against openssl.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/peer_util.h"
#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "tests/toolkit/pubkey/text_forms_test_keys.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/encrypted_pkcs8_hook.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/pubkey/public_key_impl.h"
#include "toolkit/pubkey/rsa_impl.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

using namespace pubkey_test;
namespace fs = std::filesystem;

namespace {

// One counted reference, released at the end of the scope.
template <class T>
struct Held {
  Held() : p(T::create()) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { ImplBase::releaseChecked(p); }
  T* operator->() const { return p; }
  T* p;
};

ByteBuffer derOf(const AsymKey& key, bool priv, bool pkcs1) {
  ByteBuffer der;
  NullLog log;
  EXPECT_TRUE(priv ? key.toPrivKeyDer(pkcs1, der, log) : key.toPubKeyDer(pkcs1, der, log));
  return der;
}

bool eccKey(AsymKey& key) {
  EccKey fresh;
  NullLog log;
  ByteBuffer der;
  return fresh.generateNewKey_ecc("secp256r1", nullptr, log) && fresh.toSec1Der(der, log) && key.loadAnyDer(der, log);
}

TEST(PrivateKeyObject, LoadsOnlyPrivateKeysAndHandsThemOn) {
  AsymKey rsa;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  Held<PrivateKeyImpl> key;
  ASSERT_TRUE(key.p);
  ASSERT_TRUE(key->LoadRsaDer(derOf(rsa, true, false)));
  ErrorLog log;
  ByteBuffer pkcs1;
  ASSERT_TRUE(key->getPkcs1Der(pkcs1, log));
  EXPECT_TRUE(pkcs1.isSecure());
  EXPECT_EQ(hexOf(pkcs1), kTextRsaKey);
  AsymKey copy;
  ASSERT_TRUE(key->copyKeyTo(copy, log));
  EXPECT_TRUE(copy.isPrivateKey() && copy.samePublicKey(rsa));
  MultiString jwk;
  ASSERT_TRUE(key->toJwk(jwk, log));
  EXPECT_TRUE(jwk.isSecure());
  Held<PrivateKeyImpl> again;
  ASSERT_TRUE(again->loadJwk(jwk.getUtf8(), log)) << log.errors;
  ASSERT_TRUE(again->getPkcs1Der(pkcs1, log));
  EXPECT_EQ(hexOf(pkcs1), kTextRsaKey);

  // A public key is no private key: refused, and the object is left empty.
  EXPECT_FALSE(key->LoadRsaDer(derOf(rsa, false, false)));
  ErrorLog after;
  EXPECT_FALSE(key->getPkcs1Der(pkcs1, after));
  EXPECT_FALSE(key->copyKeyTo(copy, after));
  const std::string publicJwk = R"({"kty":"RSA","n":"AQAB","e":"AQAB"})";
  ErrorLog jwkLog;
  EXPECT_FALSE(again->loadJwk(publicJwk.c_str(), jwkLog));
}

TEST(PrivateKeyObject, MatchesOnlyItsWholePublicKey) {
  AsymKey rsa, dsa, ec, otherEc, ed, otherEd;
  ASSERT_TRUE(ed25519Key(ed, 1) && ed25519Key(otherEd, 2));
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(loadHexKey(dsa, kTextDsaKey));
  ASSERT_TRUE(eccKey(ec) && eccKey(otherEc));
  // The same modulus under another exponent is another key.
  RsaKey sameModulus;
  ByteBuffer n, otherE;
  ASSERT_TRUE(rsa.getRsaKey()->modulus.toBigEndianBytes(n));
  otherE.appendByte(3);
  NullLog quiet;
  ASSERT_TRUE(sameModulus.loadPublicBytes(n.getData(), n.getSize(), otherE.getData(), 1, quiet));
  ByteBuffer sameModulusDer;
  ASSERT_TRUE(sameModulus.toPkcs1PublicDer(sameModulusDer, quiet));

  const struct {
    const char* name;
    AsymKey* key;
    ByteBuffer pub;
    bool match;
  } cases[] = {
      {"rsa, its PKCS#1 public key", &rsa, derOf(rsa, false, true), true},
      {"rsa, its SubjectPublicKeyInfo", &rsa, derOf(rsa, false, false), true},
      {"rsa, its own private DER", &rsa, derOf(rsa, true, true), true},
      {"rsa, the modulus with exponent 3", &rsa, sameModulusDer, false},
      {"rsa, a DSA key", &rsa, derOf(dsa, false, false), false},
      {"dsa, its public key", &dsa, derOf(dsa, false, false), true},
      {"ec, its public key", &ec, derOf(ec, false, false), true},
      {"ec, another point", &ec, derOf(otherEc, false, false), false},
      {"ec, not DER", &ec, buffer({0x30, 0x03, 0x02, 0x01}), false},
      {"ed25519, its public key", &ed, derOf(ed, false, false), true},
      {"ed25519, another key", &ed, derOf(otherEd, false, false), false},
      {"ed25519, an EC key", &ed, derOf(ec, false, false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held<PrivateKeyImpl> key;
    NullLog log;
    ASSERT_TRUE(key->loadAnyDer(derOf(*c.key, true, false), log));
    EXPECT_EQ(key->matchesPubKey(c.pub, log), c.match);
  }
}

TEST(PrivateKeyObject, LoadPrivateKeyTakesEveryPlainForm) {
  AsymKey rsa, dsa, ec;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(loadHexKey(dsa, kTextDsaKey));
  ASSERT_TRUE(eccKey(ec));
  NullLog quiet;
  CharBuilder jwk, xml;
  ASSERT_TRUE(ec.toJwk(jwk, quiet) && dsa.toPrivKeyXml(xml, quiet));
  CharBuilder pem, encryptedPem;
  ASSERT_TRUE(rsa.toPrivateKeyPem(true, pem, quiet));
  ASSERT_TRUE(dsa.toPrivateKeyEncryptedPem(true, "pw", CipherId::kAes, 256, 16, encryptedPem, quiet));
  ByteBuffer pemText, encryptedPemText, jwkText, xmlText;
  pemText.appendSb(pem);
  encryptedPemText.appendSb(encryptedPem);
  jwkText.append("  \r\n", 4);
  jwkText.appendSb(jwk);
  xmlText.append("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n", 25);
  xmlText.appendSb(xml);
  const struct {
    const char* name;
    ByteBuffer bytes;
    AsymKey* key;
  } cases[] = {
      {"PKCS#1", derOf(rsa, true, true), &rsa},
      {"PKCS#8 RSA", derOf(rsa, true, false), &rsa},
      {"SEC1", derOf(ec, true, true), &ec},
      {"DSA", derOf(dsa, true, true), &dsa},
      {"JWK", jwkText, &ec},
      {"XML with a byte-order mark", xmlText, &dsa},
      {"PEM", pemText, &rsa},
      {"encrypted PEM", encryptedPemText, &dsa},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Held<PrivateKeyImpl> key;
    ErrorLog log;
    ASSERT_TRUE(key->loadPrivateKey(c.bytes, "pw", 3, log)) << log.errors;
    AsymKey copy;
    ASSERT_TRUE(key->copyKeyTo(copy, log));
    EXPECT_EQ(hexOf(derOf(copy, true, false)), hexOf(derOf(*c.key, true, false)));
  }
  // A wrong password, and a public key in PEM, load nothing.
  CharBuilder publicPem;
  ASSERT_TRUE(rsa.toPublicKeyPem(false, publicPem, quiet));
  ByteBuffer publicPemText;
  publicPemText.appendSb(publicPem);
  for (const ByteBuffer* bytes : {&encryptedPemText, &publicPemText}) {
    Held<PrivateKeyImpl> key;
    ErrorLog log;
    EXPECT_FALSE(key->loadPrivateKey(*bytes, "not the password", 3, log));
    EXPECT_EQ(log.errors.find("not the password"), std::string::npos) << log.errors;
    AsymKey copy;
    EXPECT_FALSE(key->copyKeyTo(copy, log));
  }
}

// Without the PKI layer linked, the forms that need encrypted PKCS#8 fail
// with one line that says so.
TEST(PrivateKeyObject, EncryptedFormsNeedThePkiLayer) {
  if (encryptedPkcs8Hook()) GTEST_SKIP() << "the PKI layer is linked here";
  // EncryptedPrivateKeyInfo { { pbeWithSHAAnd3-KeyTripleDES-CBC, {salt, 2048} }, OCTET STRING }.
  const ByteBuffer encrypted = buffer(
      unhex("3030301c060a2a864886f70d010c0103300e04080102030405060708020208000410000102030405060708090a0b0c0d0e0f"));
  const char* kLine = "Encrypted PKCS#8 keys need the PKI library, which is not linked.";
  Held<PrivateKeyImpl> key;
  ErrorLog log;
  EXPECT_FALSE(key->loadPrivateKey(encrypted, "secret password", 3, log));
  EXPECT_TRUE(log.has(kLine)) << log.errors;
  EXPECT_EQ(log.errors.find("secret password"), std::string::npos);

  ErrorLog jks;
  ByteBuffer out;
  EXPECT_FALSE(key->toJksProtectedKey("pw", out, jks));
  EXPECT_TRUE(jks.has("Failed to get PKCS8 bytes.")) << jks.errors;
  AsymKey rsa;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(key->loadAnyDer(derOf(rsa, true, true), jks));
  ErrorLog noLayer;
  EXPECT_FALSE(key->toJksProtectedKey("pw", out, noLayer));
  EXPECT_TRUE(noLayer.has(kLine)) << noLayer.errors;

  ErrorLog garbage;
  EXPECT_FALSE(key->loadPrivateKey(buffer({1, 2, 3}), "", 3, garbage));
  EXPECT_FALSE(key->copyKeyTo(rsa, garbage));
}

TEST(PublicKeyObject, KeepsThePublicHalfUnderConcurrentLoadsAndReads) {
  AsymKey rsa, ec;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(eccKey(ec));
  Held<PublicKeyImpl> key;
  NullLog log;
  ASSERT_TRUE(key->loadAnyDer(derOf(rsa, true, true), log));
  ByteBuffer der;
  ASSERT_TRUE(key->getPublicKeyDer(der, log));
  EXPECT_EQ(hexOf(der), hexOf(derOf(rsa, false, true)));
  EXPECT_FALSE(key->loadAnyDer(buffer({0x30, 0x00}), log));
  EXPECT_FALSE(key->getPublicKeyDer(der, log));

  // Loads and reads from several threads: every read is one whole key.
  const std::string forms[] = {hexOf(derOf(rsa, false, true)), hexOf(derOf(ec, false, true))};
  const ByteBuffer inputs[] = {derOf(rsa, false, false), derOf(ec, true, false)};
  ASSERT_TRUE(key->loadAnyDer(inputs[0], log));
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      NullLog own;
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          if (!key->loadAnyDer(inputs[(i + t) % 2], own)) ++bad;
        } else {
          ByteBuffer out;
          if (!key->getPublicKeyDer(out, own) || (hexOf(out) != forms[0] && hexOf(out) != forms[1])) ++bad;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

std::string logText(ImplBase& object) {
  MultiString text;
  object.getLastErrorText(text);
  return text.getUtf8();
}

TEST(RsaObject, SignaturesAgreeWithOpenssl) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl not found";
  const fs::path dir = ks::test::MakeTempDir("rsa_object");
  AsymKey rsa, ec;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(eccKey(ec));
  ks::test::WriteFile(dir / "key.der", str(derOf(rsa, true, true)));
  const std::string data = "the data to sign, with a line end\r\n";
  ks::test::WriteFile(dir / "data", data);
  ByteBuffer dataBytes;
  dataBytes.append(data.data(), std::uint32_t(data.size()));

  Held<RsaImpl> signer;
  ErrorLog log;
  ByteBuffer sig;
  EXPECT_FALSE(signer->hashAndSign("sha256", dataBytes, sig, log));
  EXPECT_TRUE(log.has("No signature key.")) << log.errors;

  Held<PrivateKeyImpl> ecKey, rsaKey;
  ASSERT_TRUE(ecKey->loadAnyDer(derOf(ec, true, true), log));
  EXPECT_FALSE(signer->ImportPrivateKeyObj(ecKey.p));
  EXPECT_NE(logText(*signer.p).find("Not an RSA key."), std::string::npos) << logText(*signer.p);
  EXPECT_FALSE(signer->ImportPrivateKeyObj(nullptr));
  ASSERT_TRUE(rsaKey->loadAnyDer(derOf(rsa, true, true), log));
  ASSERT_TRUE(signer->ImportPrivateKeyObj(rsaKey.p)) << logText(*signer.p);

  for (const char* hash : {"sha256", "sha1", "sha512"}) {
    SCOPED_TRACE(hash);
    ASSERT_TRUE(ks::test::runProgram({"openssl", "dgst", std::string("-") + hash, "-sign", (dir / "key.der").string(),
                                      "-keyform", "DER", "-out", (dir / "sig").string(), (dir / "data").string()},
                                     dir / "log.txt") == 0)
        << ks::test::ReadFile(dir / "log.txt");
    const std::string theirs = ks::test::ReadFile(dir / "sig");
    EXPECT_TRUE(signer->get_LittleEndian());
    signer->put_LittleEndian(false);
    ASSERT_TRUE(signer->hashAndSign(hash, dataBytes, sig, log)) << log.errors;
    EXPECT_EQ(str(sig), theirs);
    signer->put_LittleEndian(true);
    ASSERT_TRUE(signer->hashAndSign(hash, dataBytes, sig, log));
    EXPECT_EQ(str(sig), std::string(theirs.rbegin(), theirs.rend()));
  }

  // PSS: random salt, so openssl checks it.
  signer->put_LittleEndian(false);
  signer->put_PssPadding(true);
  ASSERT_TRUE(signer->hashAndSign("sha256", dataBytes, sig, log)) << log.errors;
  ks::test::WriteFile(dir / "pss", str(sig));
  ks::test::WriteFile(dir / "pub.der", str(derOf(rsa, false, false)));
  EXPECT_EQ(ks::test::runProgram({"openssl", "dgst", "-sha256", "-verify", (dir / "pub.der").string(), "-keyform",
                                  "DER", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:-1",
                                  "-signature", (dir / "pss").string(), (dir / "data").string()},
                                 dir / "verify.txt"),
            0)
      << ks::test::ReadFile(dir / "verify.txt");
  EXPECT_FALSE(signer->hashAndSign("no such hash", dataBytes, sig, log));
}

}  // namespace
