// Certificate signatures: PKITS links, openssl-made pairs checked against
// `openssl verify`, a flipped TBS bit, and forged signatures each refused
// with its message.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/x509_verify.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

using namespace x509test;

namespace {

std::string pkits(const std::string& name) { return ks::test::ReadFile(pkitsDir() / (name + ".crt")); }

// The registry holds the PKITS trust anchor for the test's length.
class PkitsRoot : public ::testing::Test {
 protected:
  // The ByteBuffer is handed to the array as a raw pointer, and deleteAll() frees it once the
  // registry has been filled from it.
  void SetUp() override {
    ObjectArray ders;
    ByteBuffer* der = ByteBuffer::createNew();
    const std::string anchor = pkits("TrustAnchorRootCertificate");
    der->append(anchor.data(), static_cast<std::uint32_t>(anchor.size()));
    ders.append(der);
    NullLog log;
    ASSERT_TRUE(trustedRootsReplaceAll(ders, false, log));
    ders.deleteAll();
  }
  // The registry is reached through free functions and outlives the fixture, so an anchor left in
  // it could change the result of later tests.
  void TearDown() override { trustedRootsClear(); }
};

// Extracting the key and loading it both have to work. The DSA test uses the answer to skip
// itself, so a build without DSA keys does not show up as a signature failure.
bool dsaKeysLoad() {
  Cert ca(pkits("DSACACert"));
  ByteBuffer key;
  NullLog log;
  AsymKey k;
  return ca->x509_getPublicKey(key, log) && k.loadAnyDer(key, log);
}

TEST_F(PkitsRoot, SignatureLinksAsEachTestExpects) {
  struct Link {
    const char* cert;
    const char* issuer;
    bool valid;
    const char* message;  // expected in the log when refused
  };
  // Each row checks one link and not a whole path. InvalidCASignatureTest2EE is therefore valid
  // under BadSignedCACert, although that CA's own signature is refused one row earlier.
  // ValidCertificatePathTest1EE appears twice, first with its real issuer and then with a wrong
  // one.
  const Link links[] = {
      {"TrustAnchorRootCertificate", nullptr, true, ""},
      {"GoodCACert", "TrustAnchorRootCertificate", true, ""},
      {"ValidCertificatePathTest1EE", "GoodCACert", true, ""},
      {"BadSignedCACert", "TrustAnchorRootCertificate", false, "Failed to unsign certificate signature."},
      {"InvalidCASignatureTest2EE", "BadSignedCACert", true, ""},
      {"InvalidEESignatureTest3EE", "GoodCACert", false, "Failed to unsign certificate signature."},
      {"ValidCertificatePathTest1EE", "TrustAnchorRootCertificate", false, "Failed to unsign certificate signature."},
  };
  for (const Link& l : links) {
    Cert cert(pkits(l.cert));
    // A null issuer name leaves the pointer empty, and the verify call below then receives nullptr
    // in place of a certificate.
    std::unique_ptr<Cert> issuer(l.issuer ? new Cert(pkits(l.issuer)) : nullptr);
    VexmoorLog log;
    EXPECT_EQ(cert->verifyCertSignature(issuer ? issuer->get() : nullptr, log), l.valid) << l.cert << logText(log);
    if (!l.valid) {
      // The message is checked as well as the result, so a certificate refused for some other
      // reason does not pass the test.
      EXPECT_NE(logText(log).find(l.message), std::string::npos) << l.cert << logText(log);
    }
  }
}

TEST_F(PkitsRoot, DsaSignatureLinks) {
  if (!dsaKeysLoad()) GTEST_SKIP() << "the key container of this build does not load DSA keys";
  const struct {
    const char* cert;
    const char* issuer;
    bool valid;
  } links[] = {
      {"DSACACert", "TrustAnchorRootCertificate", true},
      {"ValidDSASignaturesTest4EE", "DSACACert", true},
      {"InvalidDSASignatureTest6EE", "DSACACert", false},
  };
  for (const auto& l : links) {
    Cert cert(pkits(l.cert));
    Cert issuer(pkits(l.issuer));
    VexmoorLog log;
    EXPECT_EQ(cert->verifyCertSignature(issuer.get(), log), l.valid) << l.cert << logText(log);
  }
}

TEST_F(PkitsRoot, CertHashIsOverTheTbsOnly) {
  const std::string der = pkits("GoodCACert");
  Cert cert(der);
  ByteBuffer digest;
  NullLog log;
  ASSERT_TRUE(cert->getCertHash(HashId::kSha1, digest, log));
  ByteBuffer want;
  // This part includes the TBS tag and length octets, which the signature covers too. Hashing only
  // the content, or the whole certificate, would give another digest.
  const std::string tbs = tbsAndAlg(der).first;
  Hasher::hashBytes(tbs.data(), tbs.size(), HashId::kSha1, want);
  EXPECT_EQ(stringOf(digest), stringOf(want));
  EXPECT_EQ(digest.getSize(), 20u);
}

// ---- openssl-made certificates

class OpensslPairs : public ::testing::Test {
 protected:
  // One directory serves all tests of the suite. Without openssl dir_ stays null, and SetUp() then
  // skips each test before path() can dereference it.
  static void SetUpTestSuite() {
    if (!ks::test::haveProgram("openssl")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("x509_sig"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    // Forgeries inherits this static pointer and runs as a suite of its own, so it is reset here
    // and made again there.
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl is not installed";
    // Both settings are global. Starting with no roots and no implicit trust means a result
    // depends only on the issuer a test passes and on what the test switches on itself.
    trustedRootsClear();
    setImplicitTrustSelfSigned(false);
  }
  void TearDown() override {
    trustedRootsClear();
    setImplicitTrustSelfSigned(false);
  }
  static fs::path path(const std::string& name) { return *dir_ / name; }
  static std::string der(const std::string& name) { return ks::test::ReadFile(path(name + ".der")); }

  // A self-signed CA and a leaf it signs, both written as .pem and .der.
  static void makePair(const std::string& name, const std::vector<std::string>& keyArgs, const std::string& md,
                       const std::vector<std::string>& sigopts = {}) {
    const fs::path log = path("log.txt");
    // The digest name turns into an option, so "sha256" gives "-sha256". The two extensions mark
    // the certificate as a CA that may sign others, which `openssl verify` looks at when it builds
    // the chain.
    std::vector<std::string> ca = {"req", "-x509", "-nodes", "-days", "30", "-" + md, "-subj", "/CN=" + name + " CA/O=Test",
                                   "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"};
    ca.insert(ca.end(), keyArgs.begin(), keyArgs.end());
    for (const auto& o : sigopts) ca.insert(ca.end(), {"-sigopt", o});
    ca.insert(ca.end(), {"-keyout", path(name + "-ca.key").string(), "-out", path(name + "-ca.pem").string()});
    // A failed ASSERT returns from this helper only. The calling test carries on, so it needs
    // checks of its own on what was made.
    ASSERT_TRUE(openssl(ca, log)) << name;
    // The leaf gets its own key of the same kind as the CA's. The signature options are left out
    // here because they matter only for the CA's signature on the leaf, made in the next step.
    std::vector<std::string> req = {"req", "-new", "-nodes", "-subj", "/CN=" + name + " leaf/O=Test"};
    req.insert(req.end(), keyArgs.begin(), keyArgs.end());
    req.insert(req.end(), {"-keyout", path(name + "-leaf.key").string(), "-out", path(name + "-leaf.csr").string()});
    ASSERT_TRUE(openssl(req, log)) << name;
    std::vector<std::string> sign = {"x509", "-req", "-days", "30", "-" + md, "-in", path(name + "-leaf.csr").string(),
                                     "-CA", path(name + "-ca.pem").string(), "-CAkey", path(name + "-ca.key").string(),
                                     "-set_serial", "7", "-out", path(name + "-leaf.pem").string()};
    for (const auto& o : sigopts) sign.insert(sign.end(), {"-sigopt", o});
    ASSERT_TRUE(openssl(sign, log)) << name;
    // The PEM files go to `openssl verify` and the DER files to our loader, so both judge the same
    // certificates.
    for (const char* part : {"-ca", "-leaf"})
      ASSERT_TRUE(openssl({"x509", "-in", path(name + part + ".pem").string(), "-outform", "DER", "-out",
                           path(name + part + ".der").string()},
                          log));
  }

  static bool opensslVerifies(const std::string& name) {
    return openssl({"verify", "-CAfile", path(name + "-ca.pem").string(), path(name + "-leaf.pem").string()},
                   path("verify.txt"));
  }

  static fs::path* dir_;
};

fs::path* OpensslPairs::dir_ = nullptr;

TEST_F(OpensslPairs, PairsVerifyAsOpensslSays) {
  struct Kind {
    const char* name;
    std::vector<std::string> keyArgs;
    const char* md;
    std::vector<std::string> sigopts;
    // Marks the kinds whose signature value is itself a DER structure, which the strictness check
    // below needs. An RSA signature is a bare number with no such structure.
    bool needsEcOrDsa;
  };
  // The parameters have to exist before the table is used, because the "dsa:" key argument names
  // this file.
  const fs::path dsaParam = path("dsa.param");
  ASSERT_TRUE(openssl({"genpkey", "-genparam", "-quiet", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                       "-pkeyopt", "dsa_paramgen_q_bits:256", "-out", dsaParam.string()},
                      path("log.txt")));
  // The names are more than labels: their first letters choose the expected message further down.
  // The pss-sha384 row uses a 20-byte salt with a 48-byte digest, so a verifier that assumes the
  // salt is as long as the digest fails here.
  const Kind kinds[] = {
      {"rsa-sha1", {"-newkey", "rsa:2048"}, "sha1", {}, false},
      {"rsa-sha224", {"-newkey", "rsa:2048"}, "sha224", {}, false},
      {"rsa-sha256", {"-newkey", "rsa:2048"}, "sha256", {}, false},
      {"rsa-sha384", {"-newkey", "rsa:3072"}, "sha384", {}, false},
      {"rsa-sha512", {"-newkey", "rsa:2048"}, "sha512", {}, false},
      {"pss-sha256", {"-newkey", "rsa:2048"}, "sha256", {"rsa_padding_mode:pss", "rsa_pss_saltlen:32"}, false},
      {"pss-sha384", {"-newkey", "rsa-pss", "-pkeyopt", "rsa_keygen_bits:2048"}, "sha384",
       {"rsa_padding_mode:pss", "rsa_pss_saltlen:20"}, false},
      {"p256-sha256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "sha256", {}, true},
      {"p256-sha224", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}, "sha224", {}, true},
      {"p384-sha384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"}, "sha384", {}, true},
      {"dsa-sha256", {"-newkey", "dsa:" + dsaParam.string()}, "sha256", {}, true},
  };
  // Needed for the check of each CA below, which passes no issuer and has no registered root to
  // fall back on.
  setImplicitTrustSelfSigned(true);
  for (const Kind& k : kinds) {
    makePair(k.name, k.keyArgs, k.md, k.sigopts);
    // Openssl has to accept the pair first, so that a later failure points at our verifier and not
    // at badly made input.
    ASSERT_TRUE(opensslVerifies(k.name)) << k.name;
    Cert ca(der(std::string(k.name) + "-ca"));
    Cert leaf(der(std::string(k.name) + "-leaf"));
    ByteBuffer key;
    NullLog quiet;
    AsymKey probe;
    const bool keysLoad = ca->x509_getPublicKey(key, quiet) && probe.loadAnyDer(key, quiet);
    ASSERT_TRUE(keysLoad) << k.name;
    if (k.needsEcOrDsa) {
      // The signature must be strict DER with nothing after it.
      const std::string good = der(std::string(k.name) + "-leaf");
      const auto [tbsPart, algPart] = tbsAndAlg(good);
      ByteBuffer sig;
      NullLog q;
      leaf->getSignatureValue(sig, q);
      // The zero byte goes inside the BIT STRING and buildCert() works out the lengths anew. The
      // certificate stays well formed and only its signature value has a byte too many.
      Cert trailing(buildCert(tbsPart, algPart, stringOf(sig) + std::string(1, '\0')));
      VexmoorLog tlog;
      EXPECT_FALSE(trailing->verifyCertSignature(ca.get(), tlog)) << k.name;
      // The control for the case above: the same rebuild without the extra byte must verify, which
      // shows that the byte caused the refusal and not the rebuilding.
      Cert rebuilt(buildCert(tbsPart, algPart, stringOf(sig)));
      VexmoorLog rlog;
      EXPECT_TRUE(rebuilt->verifyCertSignature(ca.get(), rlog)) << k.name << logText(rlog);
    }
    VexmoorLog log;
    EXPECT_TRUE(leaf->verifyCertSignature(ca.get(), log)) << k.name << logText(log);
    VexmoorLog rootLog;
    EXPECT_TRUE(ca->verifyCertSignature(nullptr, rootLog)) << k.name << logText(rootLog);

    // One flipped bit in the TBS: openssl refuses it and so do we.
    std::string flipped = der(std::string(k.name) + "-leaf");
    // The pair holds copies, so tbs still has the old bytes when flipped is changed on the next
    // line.
    const auto [tbs, alg] = tbsAndAlg(flipped);
    // The bit is in the fifth byte from the end of the TBS. No length changes and the signature is
    // left as it was, so the computed hash no longer agrees with it.
    flipped[flipped.find(tbs) + tbs.size() - 5] ^= 0x01;
    Cert bad(flipped);
    VexmoorLog badLog;
    EXPECT_FALSE(bad->verifyCertSignature(ca.get(), badLog)) << k.name;
    const std::string kind = k.name;
    // The second letter tells the elliptic curve kinds from PSS: "p256-sha256" has '2' there and
    // expects the ECC message, while "pss-sha256" has 's' and falls through to the RSA one.
    const char* message = kind.rfind("dsa", 0) == 0 ? "DSA signature is invalid."
                          : kind[0] == 'p' && kind[1] != 's' ? "x509 ECC signature is invalid."
                                                              : "Failed to verify certificate's signature.";
    EXPECT_NE(logText(badLog).find(message), std::string::npos) << k.name << logText(badLog);
    // The PSS kinds are left out by the prefix. Only the "rsa" kinds are expected to log the
    // computed hash.
    if (std::string(k.name).rfind("rsa", 0) == 0) {
      EXPECT_NE(logText(badLog).find("computedHash"), std::string::npos) << k.name;
    }
  }
}

TEST_F(OpensslPairs, LeafOfAnotherCaFailsAsOpensslSays) {
  makePair("one", {"-newkey", "rsa:2048"}, "sha256");
  makePair("two", {"-newkey", "rsa:2048"}, "sha256");
  EXPECT_FALSE(openssl({"verify", "-CAfile", path("two-ca.pem").string(), path("one-leaf.pem").string()},
                       path("verify.txt")));
  Cert leaf(der("one-leaf"));
  Cert other(der("two-ca"));
  VexmoorLog log;
  EXPECT_FALSE(leaf->verifyCertSignature(other.get(), log));
  // With the wrong public key the RSA operation does not give back valid padding, so the failure
  // comes before any hash is compared. A flipped TBS bit under the right key gets past that step
  // and ends in the other message.
  EXPECT_NE(logText(log).find("Failed to unsign certificate signature."), std::string::npos);
  VexmoorLog none;
  // The leaf is not self-signed, so without an issuer there is no key to check it with, and that
  // has its own message.
  EXPECT_FALSE(leaf->verifyCertSignature(nullptr, none));
  EXPECT_NE(logText(none).find("Cannot verify certificate without issuer's public key."), std::string::npos);
}

// ---- Forgeries: each signature below is made with the right private key
// but is not a valid PKCS#1 v1.5 / PSS signature of the TBS.

class Forgeries : public OpensslPairs {
 protected:
  // Converts the PEM key to DER with openssl and loads that. The caller owns the returned key, and
  // null means that the conversion or the load failed.
  static RsaKey* loadKey(const std::string& keyFile) {
    const fs::path der = path(keyFile + ".pk8");
    if (!openssl({"pkey", "-in", path(keyFile).string(), "-outform", "DER", "-out", der.string()}, path("log.txt")))
      return nullptr;
    auto* key = new RsaKey();
    NullLog log;
    if (!key->loadRsaDer(bufferOf(ks::test::ReadFile(der)), log)) {
      delete key;
      return nullptr;
    }
    return key;
  }

  // The private operation over the block type 1 pads around the bytes.
  static std::string rawSign(const RsaKey& key, const std::string& inner) {
    // The bytes are padded and signed as they are, without hashing, so a test can sign a
    // DigestInfo of its own making, malformed ones included.
    ByteBuffer sig;
    NullLog log;
    EXPECT_TRUE(signSslSig(inner.data(), static_cast<std::uint32_t>(inner.size()), key, sig, log));
    return stringOf(sig);
  }

  // Builds what PKCS#1 v1.5 signs: a SEQUENCE of the hash algorithm and the digest. For SHA-256 it
  // is 51 bytes: a 2-byte header, a 15-byte algorithm, and 04 20 before the 32-byte digest.
  static std::string digestInfo(int hashId, const std::string& data) {
    ByteBuffer digest;
    Hasher::hashBytes(data.data(), data.size(), hashId, digest);
    CharBuilder oid;
    hashAlgToOid(hashId, oid);
    // The OID arcs as DER, through the node creator.
    Asn1Node* node = Asn1Node::newOid(oid.getString());
    ByteBuffer oidDer;
    NullLog log;
    node->encodeDer(oidDer, false, log);
    // Gives back the reference from newOid(), which is no longer needed once the DER is in oidDer.
    node->decRef();
    // The NULL parameter ends in a zero byte, so the length 2 must be given. Built from the bare
    // literal, the string would stop after 05.
    const std::string alg = derElement(0x30, stringOf(oidDer) + std::string("\x05\x00", 2));
    return derElement(0x30, alg + derElement(0x04, stringOf(digest)));
  }

  // No issuer is passed, so the calling test must have turned on implicit trust and the TBS must
  // be that of a self-signed certificate. Otherwise the refusal could be about the missing issuer
  // and not the signature.
  static void expectRefused(const std::string& certDer, const std::string& message) {
    Cert cert(certDer);
    VexmoorLog log;
    EXPECT_FALSE(cert->verifyCertSignature(nullptr, log)) << message;
    EXPECT_NE(logText(log).find(message), std::string::npos) << logText(log);
  }
};

TEST_F(Forgeries, EachIsRefusedWithItsMessage) {
  setImplicitTrustSelfSigned(true);
  // e = 3: a lax parser that stops after the DigestInfo would accept
  // garbage behind it.
  ASSERT_TRUE(openssl({"req", "-x509", "-nodes", "-days", "30", "-sha256", "-subj", "/CN=e3", "-newkey", "rsa:2048",
                       "-pkeyopt", "rsa_keygen_pubexp:3", "-keyout", path("e3.key").string(), "-outform", "DER",
                       "-out", path("e3.der").string()},
                      path("log.txt")));
  std::unique_ptr<RsaKey> key(loadKey("e3.key"));
  ASSERT_TRUE(key);
  const std::string original = ks::test::ReadFile(path("e3.der"));
  // All the forgeries below keep this TBS, and with it the subject, issuer and public key. Only
  // the outer algorithm and the signature value change.
  const auto [tbs, alg] = tbsAndAlg(original);
  {
    Cert good(original);
    VexmoorLog log;
    ASSERT_TRUE(good->verifyCertSignature(nullptr, log)) << logText(log);
    // Our own rebuild of the honest signature verifies too.
    Cert rebuilt(buildCert(tbs, alg, rawSign(*key, digestInfo(HashId::kSha256, tbs))));
    VexmoorLog log2;
    EXPECT_TRUE(rebuilt->verifyCertSignature(nullptr, log2)) << logText(log2);
  }
  const std::string sha256Alg = alg;
  // The padding stays correct and just gets shorter. In the 256-byte block, 3 fixed bytes and 67
  // bytes of content leave 186 bytes of FF, against 202 for the honest 51 bytes.
  expectRefused(buildCert(tbs, alg, rawSign(*key, digestInfo(HashId::kSha256, tbs) + std::string(16, '\x5a'))),
                "Failed to verify certificate's signature.");
  // A correct MD5 digest of the TBS under an algorithm that names SHA-256: the hash inside the
  // signature has to be the one the certificate states.
  expectRefused(buildCert(tbs, alg, rawSign(*key, digestInfo(HashId::kMd5, tbs))),
                "Failed to verify certificate's signature.");
  // A digest with its last byte cut.
  std::string shortInfo = digestInfo(HashId::kSha256, tbs);
  shortInfo = shortInfo.substr(0, shortInfo.size() - 1);
  // The lengths are mended so that the DER still parses and only the digest is short. The outer
  // length drops from 49 to 48. In the 50 bytes left, the OCTET STRING length is at 50 - 32 = 18,
  // right before the 31 digest bytes.
  shortInfo[1] = static_cast<char>(shortInfo[1] - 1);
  shortInfo[shortInfo.size() - 32] = static_cast<char>(31);
  expectRefused(buildCert(tbs, alg, rawSign(*key, shortInfo)), "Failed to verify certificate's signature.");

  // md5WithRSAEncryption, honestly signed: refused for trust.
  const std::string md5Alg = derElement(0x30, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04\x05\x00", 13));
  // The signature uses the same hash that the algorithm names, so nothing but the choice of MD5
  // can be the reason for the refusal. The MD2 case below is built the same way.
  expectRefused(buildCert(tbs, md5Alg, rawSign(*key, digestInfo(HashId::kMd5, tbs))),
                "MD2 and MD5 certificate signatures are not accepted.");
  const std::string md2Alg = derElement(0x30, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x02\x05\x00", 13));
  expectRefused(buildCert(tbs, md2Alg, rawSign(*key, digestInfo(HashId::kMd2, tbs))),
                "MD2 and MD5 certificate signatures are not accepted.");

  // ECDSA named over an RSA key.
  const std::string ecdsaAlg = derElement(0x30, std::string("\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02", 10));
  // The signature is an honest RSA one over SHA-256. Only the algorithm disagrees with the type of
  // the key, and the message has to say so.
  expectRefused(buildCert(tbs, ecdsaAlg, rawSign(*key, digestInfo(HashId::kSha256, tbs))),
                "Unrecognized public key type.");

  // RSASSA-PSS whose parameters do not parse.
  const std::string pssOid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 11);
  // Three ways to be malformed: field [0] holds an INTEGER where an algorithm identifier belongs,
  // the parameters are an INTEGER and not a SEQUENCE, and field [2] holds an OCTET STRING where
  // the salt length should be an INTEGER.
  for (const std::string& params :
       {derElement(0x30, derElement(0xA0, std::string("\x02\x01\x05", 3))), std::string("\x02\x01\x05", 3),
        derElement(0x30, derElement(0xA2, std::string("\x04\x01\x05", 3)))}) {
    expectRefused(buildCert(tbs, derElement(0x30, pssOid + params), rawSign(*key, digestInfo(HashId::kSha256, tbs))),
                  "Failed to parse RSASSA-PSS params.");
  }
  // An OID no table names.
  const std::string unknownAlg = derElement(0x30, std::string("\x06\x03\x2a\x03\x04", 5));
  expectRefused(buildCert(tbs, unknownAlg, rawSign(*key, digestInfo(HashId::kSha256, tbs))),
                "Unsupported certificate signature algorithm.");
  (void)sha256Alg;
}

TEST_F(Forgeries, PssSaltLengthMustBeTheParameters) {
  setImplicitTrustSelfSigned(true);
  ASSERT_TRUE(openssl({"req", "-x509", "-nodes", "-days", "30", "-sha256", "-subj", "/CN=pss", "-newkey", "rsa:2048",
                       "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32", "-keyout",
                       path("pss.key").string(), "-outform", "DER", "-out", path("pss.der").string()},
                      path("log.txt")));
  std::unique_ptr<RsaKey> key(loadKey("pss.key"));
  ASSERT_TRUE(key);
  const std::string original = ks::test::ReadFile(path("pss.der"));
  // The algorithm taken here states a salt of 32 bytes, and each certificate in the loop is
  // rebuilt with it unchanged.
  const auto [tbs, alg] = tbsAndAlg(original);
  ByteBuffer digest;
  // signPss() is given the finished digest and not the message, so one hash of the TBS serves all
  // three signatures.
  Hasher::hashBytes(tbs.data(), tbs.size(), HashId::kSha256, digest);
  // All three are proper PSS signatures by the right key and differ only in salt length. The 32
  // case is the control. A verifier that worked out the salt length from the signature itself
  // would accept 20 and 0 too.
  for (int salt : {32, 20, 0}) {
    ByteBuffer sig;
    NullLog log;
    ASSERT_TRUE(signPss(digest.getData(), digest.getSize(), *key, HashId::kSha256, salt, sig, log));
    Cert cert(buildCert(tbs, alg, stringOf(sig)));
    VexmoorLog vlog;
    EXPECT_EQ(cert->verifyCertSignature(nullptr, vlog), salt == 32) << salt << logText(vlog);
  }
}

}  // namespace
