// EnvelopedData made by openssl cms -encrypt, opened with the private key
// of a recipient whose PFX was loaded into a certificate set.
#include <gtest/gtest.h>

#include "tests/toolkit/pki/pkcs7_support.h"
#include "toolkit/pki/cert_holder.h"

using namespace pkcs7test;

namespace {

const char kPlain[] = "Content for the holder of a PFX.\n";

// One set, released at scope exit.
struct Set {
  SysCerts* set = SysCerts::create();
  Set() { set->incRef(); }
  ~Set() { set->decRef(); }
  Set(const Set&) = delete;
  Set& operator=(const Set&) = delete;
};

class Pkcs7DecryptSysCerts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-decrypt-set"));
    pfxes = new std::vector<std::string>();
    first = new Party(makeParty(*dir, "rsa", "Set Recipient One"));
    second = new Party(makeParty(*dir, "rsa", "Set Recipient Two"));
    // A recipient whose serial's DER has a leading zero octet (00 80).
    zero = new Party(*first);
    zero->cert = *dir / "zero.pem";
    EXPECT_TRUE(run(*dir, {"req", "-new", "-x509", "-key", first->key.string(), "-out", zero->cert.string(), "-days",
                           "30", "-subj", "/CN=Zero Serial", "-set_serial", "0x80"}));
    EXPECT_TRUE(run(*dir, {"x509", "-in", zero->cert.string(), "-outform", "DER", "-out",
                           (*dir / "zero.der").string()}));
    zero->certDer = readAll(*dir / "zero.der");
    for (Party* p : {first, second, zero}) {
      const fs::path pfx = *dir / (p->cert.stem().string() + ".pfx");
      EXPECT_TRUE(run(*dir, {"pkcs12", "-export", "-inkey", p->key.string(), "-in", p->cert.string(), "-passout",
                             "pass:set-test", "-out", pfx.string()}));
      pfxes->push_back(readAll(pfx));
    }
    ks::test::WriteFile(*dir / "plain.bin", kPlain);
  }
  static void TearDownTestSuite() {
    delete first;
    delete second;
    delete zero;
    delete dir;
    delete pfxes;
  }

  static std::string encrypt(const std::vector<const Party*>& to, bool keyId, const std::string& name) {
    std::vector<std::string> args = {"cms", "-encrypt", "-binary", "-aes256", "-in", (*dir / "plain.bin").string(),
                                     "-outform", "DER", "-out", (*dir / name).string()};
    if (keyId) args.push_back("-keyid");
    for (const Party* p : to) args.insert(args.end(), {"-recip", p->cert.string()});
    EXPECT_TRUE(run(*dir, args)) << name;
    return readAll(*dir / name);
  }

  static inline fs::path* dir = nullptr;
  static inline Party *first = nullptr, *second = nullptr, *zero = nullptr;
  static inline std::vector<std::string>* pfxes = nullptr;
};

TEST_F(Pkcs7DecryptSysCerts, OpensWithTheKeyOfALoadedPfx) {
  struct Case {
    const char* what;
    std::vector<const Party*> recipients;
    bool keyId;
    int pfx;  // which PFX the set holds
    const Party* opener;
  };
  const Case cases[] = {
      {"only the second recipient's key is in the set", {first, second}, false, 1, second},
      {"by subject key identifier", {first, second}, true, 0, first},
      {"serial with a leading zero octet", {second, zero}, false, 2, zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string der = encrypt(c.recipients, c.keyId, "open.p7m");
    Set s;
    NullLog quiet;
    ByteBuffer pfx = bufferOf((*pfxes)[static_cast<std::size_t>(c.pfx)]);
    CertHolder* primary = nullptr;
    ASSERT_TRUE(s.set->addPfxSource(pfx, "set-test", &primary, quiet));
    delete primary;
    TextLog log;
    Pkcs7 p7;
    ASSERT_TRUE(load(p7, der, log)) << log.lines;
    ByteBuffer out, cert;
    bool notExportable = true;
    EXPECT_TRUE(p7.unEnvelopeEncrypted(*s.set, out, &cert, notExportable, log)) << log.lines;
    EXPECT_EQ(stringOf(out), kPlain);
    EXPECT_EQ(stringOf(cert), c.opener->certDer);
    EXPECT_FALSE(notExportable);
  }
}

TEST_F(Pkcs7DecryptSysCerts, WithoutTheKeyItFails) {
  const std::string der = encrypt({first, second}, false, "nokey.p7m");
  // The recipients' certificates are in the set, their keys are not.
  Set s;
  NullLog quiet;
  for (const Party* p : {first, second}) ASSERT_TRUE(s.set->addCertDer(bufferOf(p->certDer), quiet));
  TextLog log;
  Pkcs7 p7;
  ASSERT_TRUE(load(p7, der, log)) << log.lines;
  ByteBuffer out;
  out.append("stale", 5);
  bool notExportable = true;
  EXPECT_FALSE(p7.unEnvelopeEncrypted(*s.set, out, nullptr, notExportable, log));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_FALSE(notExportable);
  EXPECT_TRUE(log.has("error: No certificate with private key found.")) << log.lines;

  // Not an EnvelopedData at all.
  TextLog other;
  Pkcs7 empty;
  EXPECT_FALSE(empty.unEnvelopeEncrypted(*s.set, out, nullptr, notExportable, other));
  EXPECT_TRUE(other.has("error: Not enveloped (encrypted) data.")) << other.lines;
}

}  // namespace
