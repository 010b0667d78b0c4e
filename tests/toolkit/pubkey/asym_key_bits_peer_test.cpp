// The size of a key as openssl states it, for every curve and each form of
// its keys.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/pubkey/peer_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"

using pubkey_test::fileBytes;
using pubkey_test::openssl;

TEST(AsymKeyBits, CurveKeysSayTheirFieldSize) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
  const auto dir = ks::test::MakeTempDir("asym-key-bits");
  const auto log = dir / "openssl.out";
  const struct {
    const char* curve;
    // The expected size in bits. P-521 is the telling row: its field needs 66 bytes, so a size
    // counted in whole bytes would come out as 528.
    int bits;
  } curves[] = {{"P-256", 256}, {"P-384", 384}, {"P-521", 521}, {"secp256k1", 256}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.curve);
    const auto pem = dir / (std::string(c.curve) + ".pem");
    ASSERT_TRUE(openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", std::string("ec_paramgen_curve:") + c.curve, "-out",
                         pem.string()},
                        log));
    // What openssl says: "Private-Key: (521 bit)".
    ASSERT_TRUE(openssl({"pkey", "-in", pem.string(), "-noout", "-text"}, dir / "text.out"));
    // Checks the table itself against openssl first. The opening parenthesis pins the start of the
    // number, so a longer number ending in the same digits does not match.
    EXPECT_NE(ks::test::ReadFile(dir / "text.out").find("(" + std::to_string(c.bits) + " bit"), std::string::npos);
    const struct {
      const char* form;
      std::vector<std::string> args;
    } forms[] = {{"SEC1", {"ec", "-in", pem.string(), "-outform", "DER"}},
                 {"PKCS#8", {"pkey", "-in", pem.string(), "-outform", "DER"}},
                 {"SubjectPublicKeyInfo", {"pkey", "-in", pem.string(), "-pubout", "-outform", "DER"}}};
    // All three forms come from the same PEM file. The first two carry the private key and the
    // last only the public one, yet the size must not differ.
    for (const auto& f : forms) {
      const auto der = dir / "key.der";
      // The table is const, so its arguments are copied before the output path is added. The same
      // output file is overwritten for each form.
      std::vector<std::string> args = f.args;
      args.insert(args.end(), {"-out", der.string()});
      ASSERT_TRUE(openssl(args, log)) << f.form;
      AsymKey key;
      NullLog quiet;
      ASSERT_TRUE(key.loadAnyDer(fileBytes(der), quiet)) << f.form;
      EXPECT_EQ(key.getBitLength(), c.bits) << f.form;
    }
  }
}
