// EnvelopedData made by openssl cms -encrypt, opened with the recipient's
// key from a certificate vault.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/certstore/vault_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/certstore/cert_mgr.h"
#include "toolkit/pki/pkcs7.h"

using certstoretest::vaultFixture;

namespace {

using Vault = certstoretest::VaultRef;
using certstoretest::bufferOf;
using certstoretest::str;

bool loadMessage(Pkcs7& p7, const std::string& name) {
  bool systemCrypto = false;
  NullLog log;
  return p7.loadPkcs7Der(bufferOf(vaultFixture(name)), nullptr, 0, systemCrypto, nullptr, log);
}

}  // namespace

TEST(Pkcs7VaultDecrypt, OpensWithTheKeyInTheVault) {
  REQUIRE_VAULT_FIXTURES();
  Vault vault;
  RecordingLog log;
  bool systemCrypto = false;
  ASSERT_TRUE(vault.v->importPfxData(bufferOf(vaultFixture("rcpt.pfx")), "rcpt", nullptr, systemCrypto, log))
      << log.lines;
  struct Case {
    const char* name;
    const char* file;
  };
  const Case cases[] = {
      {"by issuer and serial (serial 00 C1), AES-256", "by-serial.p7m"},
      {"by subject key identifier, AES-128", "by-keyid.p7m"},
      {"OAEP with SHA-256", "oaep.p7m"},
      {"two recipients, the vault holds the second", "two.p7m"},
  };
  for (const Case& c : cases) {
    Pkcs7 p7;
    ASSERT_TRUE(loadMessage(p7, c.file)) << c.name;
    ByteBuffer out, certDer;
    RecordingLog run(true);
    EXPECT_TRUE(p7.unEnvelopeVault(*vault.v, out, &certDer, run)) << c.name << ": " << run.lines;
    EXPECT_EQ(str(out), "Vault content,\nwith a line break.") << c.name;
    EXPECT_EQ(str(certDer), vaultFixture("rcpt.der")) << c.name;
    EXPECT_NE(run.lines.find("info:Found matching private key|"), std::string::npos) << c.name;
    // Without a certificate output the content still opens.
    EXPECT_TRUE(p7.unEnvelopeVault(*vault.v, out, nullptr, run)) << c.name;
  }
}

TEST(Pkcs7VaultDecrypt, VaultWithoutTheKeyFails) {
  REQUIRE_VAULT_FIXTURES();
  struct Case {
    const char* name;
    const char* pem;  // imported into the vault first, with any key it holds
  };
  const Case cases[] = {
      {"an empty vault", nullptr},
      {"the recipient's certificate without its key", "rcpt.pem"},
      {"another key", "other.pem"},
  };
  for (const Case& c : cases) {
    Vault vault;
    RecordingLog log;
    if (c.pem) {
      std::string text = vaultFixture(c.pem);
      if (std::string(c.pem) == "other.pem") text += vaultFixture("other.key");
      ASSERT_TRUE(vault.v->importPemFile(text.c_str(), "", nullptr, log)) << c.name << ": " << log.lines;
    }
    Pkcs7 p7;
    ASSERT_TRUE(loadMessage(p7, "by-serial.p7m"));
    ByteBuffer out, certDer;
    RecordingLog run;
    run.setVerbose(true);
    EXPECT_FALSE(p7.unEnvelopeVault(*vault.v, out, &certDer, run)) << c.name;
    EXPECT_NE(run.lines.find("error:No certificate with private key found.|"), std::string::npos)
        << c.name << ": " << run.lines;
    // The verbose log lists the recipients it looked for.
    EXPECT_NE(run.lines.find("certSerialNum=00C1|certIssuerCN=Vault Recipient|"), std::string::npos)
        << c.name << ": " << run.lines;
    EXPECT_EQ(out.getSize(), 0u) << c.name;
  }
  Pkcs7 empty;
  Vault vault;
  ByteBuffer out;
  RecordingLog run;
  EXPECT_FALSE(empty.unEnvelopeVault(*vault.v, out, nullptr, run));
  EXPECT_EQ(run.lines, "error:Cannot unenvelope (1) -- not a PKCS7 EnvelopedData object.|");
}
