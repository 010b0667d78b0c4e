// The public PEM class forwards to its implementation: loads with their
// results and messages, counts, properties and the written text.
#include "toolkit/api/vx_pem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/api/vx_string.h"

namespace {

TEST(VxPem, LoadsCountsAndWritesThroughItsImplementation) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is missing";
  const auto dir = ks::test::MakeTempDir("vx_pem");
  const std::string key = (dir / "k.pem").string();
  const std::string cert = (dir / "c.pem").string();
  ASSERT_EQ(ks::test::runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                  "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=vx pem"},
                                 dir / "openssl.log"),
            0);
  const std::string text = ks::test::ReadFile(key) + ks::test::ReadFile(cert);

  std::unique_ptr<VxPem> pem(VxPem::createNew());
  ASSERT_TRUE(pem->LoadPem(text.c_str(), ""));
  EXPECT_TRUE(pem->get_LastMethodSuccess());
  EXPECT_EQ(pem->get_NumPrivateKeys(), 1);
  EXPECT_EQ(pem->get_NumCerts(), 1);
  pem->put_PrivateKeyOutputFormat("  PKCS1 ");
  EXPECT_STREQ(pem->privateKeyOutputFormat(), "pkcs1");
  const std::string out = pem->toPem() ? pem->toPem() : "";
  EXPECT_NE(out.find("-----BEGIN PRIVATE KEY-----\r\n"), std::string::npos);
  EXPECT_NE(out.find("-----BEGIN CERTIFICATE-----\r\n"), std::string::npos);
  const char* encrypted = pem->toPemEx(false, false, true, false, "aes128", "pw");
  ASSERT_NE(encrypted, nullptr);
  EXPECT_NE(std::string(encrypted).find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(std::string(encrypted).find("CERTIFICATE"), std::string::npos);

  EXPECT_FALSE(pem->LoadPemFile((dir / "missing.pem").string().c_str(), ""));
  EXPECT_FALSE(pem->get_LastMethodSuccess());
  EXPECT_NE(std::string(pem->lastErrorText()).find("Failed to load PEM file."), std::string::npos);
  EXPECT_EQ(pem->get_NumCerts(), 1) << "a load that cannot read its file changes nothing";
  EXPECT_FALSE(pem->GetEncodedItem("nothing", "", "base64", 0, *std::make_unique<VxString>()));
}

}  // namespace
