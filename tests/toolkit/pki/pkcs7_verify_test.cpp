// SignedData made by openssl cms -sign, verified here with the signers'
// CA as the only trusted root, and refused without it or when anything
// signed was changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/toolkit/pki/pkcs7_support.h"
#include "toolkit/io/data_source.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7_verify.h"
#include "toolkit/pki/x509_cert.h"

using namespace pkcs7test;

namespace {

const char kContent[] = "Signed content: \"quoted\", line\nbreaks and a tab\t.\n";

class Pkcs7Verify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-verify"));
    const fs::path& d = *dir;
    ks::test::WriteFile(d / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                      "subjectKeyIdentifier=hash\n");
    ks::test::WriteFile(d / "leaf.ext", "basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\n"
                                        "authorityKeyIdentifier=keyid\n");
    EXPECT_TRUE(run(d, {"req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "ca.key").string(),
                        "-out", (d / "ca.pem").string(), "-days", "30", "-subj", "/O=Verify Test/CN=Verify Root",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}));
    EXPECT_TRUE(run(d, {"x509", "-in", (d / "ca.pem").string(), "-outform", "DER", "-out", (d / "ca.der").string()}));
    for (const char* kind : {"rsa", "ec", "dsa"}) {
      const std::string k = kind;
      const fs::path key = d / (k + ".key");
      std::vector<std::string> gen = {"genpkey", "-quiet", "-out", key.string()};
      if (k == "rsa") gen.insert(gen.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
      if (k == "ec") gen.insert(gen.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
      if (k == "dsa") {
        EXPECT_TRUE(run(d, {"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                            "dsa_paramgen_bits:2048", "-out", (d / "dsa.params").string()}));
        gen = {"genpkey", "-quiet", "-paramfile", (d / "dsa.params").string(), "-out", key.string()};
      }
      EXPECT_TRUE(run(d, gen));
      EXPECT_TRUE(run(d, {"req", "-new", "-key", key.string(), "-out", (d / (k + ".csr")).string(), "-subj",
                          "/O=Verify Test/CN=Signer " + k}));
      EXPECT_TRUE(run(d, {"x509", "-req", "-in", (d / (k + ".csr")).string(), "-CA", (d / "ca.pem").string(),
                          "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-days", "30", "-sha256", "-extfile",
                          (d / "leaf.ext").string(), "-out", (d / (k + ".pem")).string()}));
    }
    ks::test::WriteFile(d / "content.bin", kContent);
  }
  static void TearDownTestSuite() { delete dir; }
  void TearDown() override { trustedRootsClear(); }

  static void trustCa(bool on) {
    trustedRootsClear();
    if (!on) return;
    ObjectArray roots;
    roots.ownsElements = 1;
    auto* der = new ByteBuffer();
    *der = bufferOf(readAll(*dir / "ca.der"));
    roots.append(der);
    NullLog quiet;
    ASSERT_TRUE(trustedRootsReplaceAll(roots, false, quiet));
  }

  static std::string sign(const std::vector<std::string>& signers, const std::vector<std::string>& extra,
                          const std::string& name) {
    std::vector<std::string> args = {"cms",    "-sign", "-binary", "-in", (*dir / "content.bin").string(),
                                     "-outform", "DER", "-out",    (*dir / name).string()};
    for (const auto& s : signers)
      args.insert(args.end(), {"-signer", (*dir / (s + ".pem")).string(), "-inkey", (*dir / (s + ".key")).string()});
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(run(*dir, args)) << name;
    return readAll(*dir / name);
  }

  // Loads and verifies: attached content when detached is empty.
  static bool verify(const std::string& der, const std::string& detached, TextLog& log, Pkcs7& p7,
                     ByteBuffer* opened = nullptr) {
    SysCerts* certs = SysCerts::create();
    certs->incRef();
    bool ok = load(p7, der, log, certs);
    EXPECT_TRUE(ok) << log.lines;
    CmsOptions options;
    if (ok) {
      if (detached.empty()) {
        ByteBuffer out;
        ok = p7.verifyOpaqueSignature(out, options, *certs, log);
        if (opened) *opened = bufferOf(stringOf(out));
      } else {
        MemDataSource source;
        source.setData(detached.data(), static_cast<std::uint32_t>(detached.size()));
        ok = p7.verifyDetachedSignature(source, options, *certs, log);
      }
    }
    certs->decRef();
    return ok;
  }

  static fs::path* dir;
};

fs::path* Pkcs7Verify::dir = nullptr;

struct SignCase {
  const char* name;
  std::vector<std::string> signers;
  std::vector<std::string> extra;
  bool detached;
};

TEST_F(Pkcs7Verify, OpensslMatrixVerifiesWithTheCaAndFailsWithoutIt) {
  const SignCase cases[] = {
      {"sha256-attached", {"rsa"}, {"-md", "sha256", "-nodetach"}, false},
      {"sha1-detached", {"rsa"}, {"-md", "sha1"}, true},
      {"sha384", {"rsa"}, {"-md", "sha384", "-nodetach"}, false},
      {"sha512-detached", {"rsa"}, {"-md", "sha512"}, true},
      {"pss", {"rsa"}, {"-md", "sha256", "-nodetach", "-keyopt", "rsa_padding_mode:pss", "-keyopt",
                        "rsa_pss_saltlen:32"}, false},
      {"ec", {"ec"}, {"-md", "sha256", "-nodetach"}, false},
      {"dsa-detached", {"dsa"}, {"-md", "sha256"}, true},
      {"noattr", {"rsa"}, {"-md", "sha256", "-nodetach", "-noattr"}, false},
      {"noattr-ec-detached", {"ec"}, {"-md", "sha384", "-noattr"}, true},
      {"cades", {"rsa"}, {"-md", "sha256", "-nodetach", "-cades"}, false},
      {"stream", {"rsa"}, {"-md", "sha256", "-nodetach", "-stream"}, false},
      {"keyid", {"ec"}, {"-md", "sha256", "-nodetach", "-keyid"}, false},
      {"two-signers", {"rsa", "ec"}, {"-md", "sha256", "-nodetach"}, false},
  };
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string der = sign(c.signers, c.extra, std::string(c.name) + ".p7s");
    const std::string detached = c.detached ? kContent : "";
    trustCa(true);
    TextLog log;
    Pkcs7 p7;
    ByteBuffer opened;
    EXPECT_TRUE(verify(der, detached, log, p7, &opened)) << log.lines;
    EXPECT_EQ(p7.numSignerCerts(), static_cast<std::int32_t>(c.signers.size()));
    if (!c.detached) {
      EXPECT_EQ(stringOf(opened), kContent);
    }
    EXPECT_EQ(p7.signedData->certChainsChecked, 1);
    EXPECT_EQ(p7.signedData->certChainsVerified, 1);
    CharBuilder time;
    const bool attrs = std::find(c.extra.begin(), c.extra.end(), "-noattr") == c.extra.end();
    EXPECT_TRUE(p7.signingTimeAt(0, time));
    EXPECT_EQ(time.getSize() == 13, attrs) << time.getString();

    trustCa(false);
    TextLog untrusted;
    Pkcs7 again;
    EXPECT_FALSE(verify(der, detached, untrusted, again)) << untrusted.lines;
    EXPECT_TRUE(untrusted.has("error: Signing certificate(s) not verified.")) << untrusted.lines;
  }
}

TEST_F(Pkcs7Verify, ChangedContentFailsWithTheDigestMessage) {
  const std::string der = sign({"rsa"}, {"-md", "sha256"}, "changed.p7s");
  trustCa(true);
  std::string changed = kContent;
  changed[3] ^= 1;
  TextLog log;
  Pkcs7 p7;
  EXPECT_FALSE(verify(der, changed, log, p7)) << log.lines;
  EXPECT_TRUE(log.has("error: SHA256 message digest does not match.")) << log.lines;
  EXPECT_TRUE(log.has("error: One more more digests did not match."));

  // Without signed attributes the signature itself is over the content.
  const std::string bare = sign({"ec"}, {"-md", "sha256", "-noattr"}, "changed-noattr.p7s");
  TextLog bareLog;
  Pkcs7 bareP7;
  EXPECT_FALSE(verify(bare, changed, bareLog, bareP7)) << bareLog.lines;
  EXPECT_TRUE(bareLog.has("error: ECC signature is invalid..")) << bareLog.lines;
}

TEST_F(Pkcs7Verify, ReportKeysOfASigner) {
  const std::string der = sign({"rsa"}, {"-md", "sha256", "-nodetach"}, "report.p7s");
  trustCa(true);
  TextLog log;
  Pkcs7 p7;
  ASSERT_TRUE(verify(der, "", log, p7)) << log.lines;
  JsonObjectImpl* report = pkcs7Report(log);
  ASSERT_NE(report, nullptr);
  NullLog quiet;
  struct Key {
    const char* path;
    const char* value;
  } keys[] = {
      {"pkcs7.verify.digestAlgorithms[0]", "sha256"},
      {"pkcs7.verify.signerInfo[0].cert.digestAlgOid", "2.16.840.1.101.3.4.2.1"},
      {"pkcs7.verify.signerInfo[0].cert.digestAlgName", "SHA256"},
      {"pkcs7.verify.signerInfo[0].cert.issuerCN", "Verify Root"},
      {"pkcs7.verify.signerInfo[0].contentType", "1.2.840.113549.1.7.1"},
      {"pkcs7.verify.signerInfo[0].signingAlgOid", "1.2.840.113549.1.1.1"},
      {"pkcs7.verify.signerInfo[0].signingAlgName", "RSA-PKCSV-1_5"},
      {"pkcs7.verify.signerInfo[0].authAttr.\"1.2.840.113549.1.9.3\".name", "contentType"},
      {"pkcs7.verify.signerInfo[0].authAttr.\"1.2.840.113549.1.9.3\".oid", "1.2.840.113549.1.7.1"},
  };
  for (const Key& k : keys) {
    CharBuilder value;
    EXPECT_TRUE(report->stringOf(k.path, value, quiet)) << k.path;
    EXPECT_STREQ(value.getString() ? value.getString() : "", k.value) << k.path;
  }
}

}  // namespace
