// The private-key object with this layer linked: encrypted PKCS#8 from
// openssl loads under the right password only, and the JKS-protected form
// it writes loads back to the same key.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

// Copies the key out of the object and serialises it as unencrypted PKCS#8, so that loads from
// different containers can be compared byte for byte. The checks are EXPECT because ASSERT needs a
// void function; after a failure the returned string is whatever der holds.
std::string pkcs8Of(PrivateKeyImpl& key) {
  AsymKey copy;
  ByteBuffer der;
  NullLog log;
  EXPECT_TRUE(key.copyKeyTo(copy, log) && copy.toPrivKeyDer(false, der, log));
  return stringOf(der);
}

TEST(PrivateKeyEncrypted, OpensslPkcs8AndOurJksFormLoad) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
  const fs::path dir = ks::test::MakeTempDir("private_key_encrypted");
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-outform", "DER", "-out",
                       (dir / "plain.der").string()},
                      dir / "stdout"));
  // genpkey writes SEC1; the key as PKCS#8 is what every load must give.
  const std::string plain = ks::test::ReadFile(dir / "plain.der");
  // The expected bytes go through the same writer as pkcs8Of, so a difference in encoding between
  // openssl and the toolkit cannot fail the comparison, while a different key does.
  AsymKey plainKey;
  ByteBuffer plainPkcs8;
  NullLog quiet;
  ASSERT_TRUE(plainKey.loadAnyDer(bufferOf(plain), quiet) && plainKey.toPrivKeyDer(false, plainPkcs8, quiet));
  const std::string expected = hexOf(stringOf(plainPkcs8));
  const struct {
    const char* name;
    std::vector<std::string> scheme;
  } cases[] = {
      {"PBES2 AES-256", {"-v2", "aes-256-cbc"}},
      {"PBES2 triple DES", {"-v2", "des3"}},
      {"PKCS#12 triple DES", {"-v1", "PBE-SHA1-3DES"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "pkcs8",    "-topk8", "-inform",  "DER",         "-in",  (dir / "plain.der").string(),
        "-outform", "DER",    "-passout", "pass:sesame", "-out", (dir / "enc.der").string()};
    // The scheme options close the command line, for example "-out enc.der -v2 aes-256-cbc". Each
    // pass overwrites enc.der.
    args.insert(args.end(), c.scheme.begin(), c.scheme.end());
    ASSERT_TRUE(openssl(args, dir / "stdout"));
    const ByteBuffer encrypted = bufferOf(ks::test::ReadFile(dir / "enc.der"));
    PrivateKeyImpl* key = PrivateKeyImpl::create();
    VexmoorLog log;
    ASSERT_TRUE(key->loadPrivateKey(encrypted, "sesame", 3, log)) << logText(log);
    EXPECT_EQ(hexOf(pkcs8Of(*key)), expected);
    VexmoorLog wrong;
    // The object already holds the key from the load above, and a wrong password must still report
    // failure. The log is then searched for a part of that password, because the password must not
    // show up in the log text.
    EXPECT_FALSE(key->loadPrivateKey(encrypted, "open barley", 3, wrong));
    EXPECT_EQ(logText(wrong).find("barley"), std::string::npos) << logText(wrong);
    ImplBase::releaseChecked(key);
  }

  // Our JKS-protected form loads back under its password.
  PrivateKeyImpl* key = PrivateKeyImpl::create();
  // A second object does the reading, so the key it ends up with can have come from the JKS bytes
  // alone.
  PrivateKeyImpl* back = PrivateKeyImpl::create();
  VexmoorLog log;
  ASSERT_TRUE(key->loadAnyDer(bufferOf(plain), log));
  ByteBuffer jks;
  ASSERT_TRUE(key->toJksProtectedKey("changeit", jks, log)) << logText(log);
  ASSERT_TRUE(back->loadPrivateKey(jks, "changeit", 3, log)) << logText(log);
  EXPECT_EQ(hexOf(pkcs8Of(*back)), expected);
  EXPECT_FALSE(back->loadPrivateKey(jks, "changeme", 3, log));
  ImplBase::releaseChecked(key);
  ImplBase::releaseChecked(back);
}

}  // namespace
