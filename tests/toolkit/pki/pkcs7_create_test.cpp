// SignedData and EnvelopedData as we write them, opened by openssl cms and
// openssl ts. The signers hang off an intermediate CA under a root, so a
// signature verifies against the root alone only when its chain came along.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/key_container_support.h"
#include "tests/toolkit/pki/pkcs7_support.h"
#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/object_array.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/cms_options.h"
#include "toolkit/pki/pkcs7_create.h"

namespace {

namespace fs = std::filesystem;
using pkcs7test::TextLog;
using pkcstest::derAt;
using pkcstest::fromHex;
using pkcstest::hexOf;
using x509test::bufferOf;
using x509test::stringOf;

bool ossl(const fs::path& dir, std::vector<std::string> args) { return pkcs7test::run(dir, std::move(args)); }

struct Pki {
  fs::path dir;
  // Signers and recipients by name: "rsa", "ec256", "ec384", "dsa", "ed25519", "rsa2".
  bool ready = false;
};

Pki& pki() {
  static Pki p = [] {
    Pki s;
    s.dir = ks::test::MakeTempDir("pkcs7_create");
    const fs::path& d = s.dir;
    ks::test::WriteFile(d / "ca.ext",
                        "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                        "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    ks::test::WriteFile(d / "leaf.ext",
                        "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation,keyEncipherment\n"
                        "extendedKeyUsage=emailProtection\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
    ks::test::WriteFile(d / "tsa.ext",
                        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\n");
    bool ok = ossl(d, {"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                       (d / "root.key").string()}) &&
              ossl(d, {"req", "-new", "-x509", "-key", (d / "root.key").string(), "-out", (d / "root.pem").string(),
                       "-days", "30", "-subj", "/C=BR/O=Test Org/CN=Test Root", "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    auto issue = [&](const std::string& name, const std::vector<std::string>& gen, const std::string& issuer,
                     const std::string& ext, const std::string& cn) {
      std::vector<std::string> g = {"genpkey", "-quiet", "-out", (d / (name + ".key")).string()};
      g.insert(g.end(), gen.begin(), gen.end());
      return ossl(d, g) &&
             ossl(d, {"req", "-new", "-key", (d / (name + ".key")).string(), "-out", (d / (name + ".csr")).string(),
                      "-subj", "/C=BR/O=Test Org/OU=Signing/CN=" + cn}) &&
             ossl(d, {"x509", "-req", "-in", (d / (name + ".csr")).string(), "-CA", (d / (issuer + ".pem")).string(),
                      "-CAkey", (d / (issuer + ".key")).string(), "-set_serial", std::to_string(0x8000 + name.size()) +
                      std::to_string(name[0]), "-days", "30", "-sha256", "-extfile", (d / ext).string(), "-out",
                      (d / (name + ".pem")).string()}) &&
             ossl(d, {"x509", "-in", (d / (name + ".pem")).string(), "-outform", "DER", "-out",
                      (d / (name + ".der")).string()}) &&
             ossl(d, {"pkey", "-in", (d / (name + ".key")).string(), "-outform", "DER", "-out",
                      (d / (name + ".keyder")).string()});
    };
    const std::vector<std::string> rsa = {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"};
    ok = ok && issue("inter", rsa, "root", "ca.ext", "Test Intermediate");
    ok = ok && ossl(d, {"x509", "-in", (d / "root.pem").string(), "-outform", "DER", "-out", (d / "root.der").string()});
    ok = ok && issue("rsa", rsa, "inter", "leaf.ext", "RSA Signer") && issue("rsa2", rsa, "inter", "leaf.ext", "RSA Two");
    ok = ok && issue("ec256", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}, "inter", "leaf.ext", "P256 Signer");
    ok = ok && issue("ec384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}, "inter", "leaf.ext", "P384 Signer");
    ok = ok && issue("ed25519", {"-algorithm", "ED25519"}, "inter", "leaf.ext", "Ed Signer");
    ok = ok && ossl(d, {"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                        "-pkeyopt", "dsa_paramgen_q_bits:256", "-out", (d / "dsa.params").string()});
    ok = ok && issue("dsa", {"-paramfile", (d / "dsa.params").string()}, "inter", "leaf.ext", "DSA Signer");
    ok = ok && issue("tsa", rsa, "root", "tsa.ext", "Test TSA");
    s.ready = ok;
    return s;
  }();
  return p;
}

// A certificate with its private key (unless keyless), one reference.
Certificate* loadCert(const std::string& name, bool withKey = true) {
  TextLog log;
  const std::string der = ks::test::ReadFile(pki().dir / (name + ".der"));
  Certificate* cert = certCreateFromDer(reinterpret_cast<const std::uint8_t*>(der.data()),
                                        static_cast<std::uint32_t>(der.size()), nullptr, nullptr, log);
  EXPECT_NE(cert, nullptr) << name;
  if (!cert) return nullptr;
  cert->incRef();
  if (withKey) {
    ByteBuffer key = bufferOf(ks::test::ReadFile(pki().dir / (name + ".keyder")));
    EXPECT_TRUE(cert->setPrivateKeyDer(key, log)) << name << log.lines;
  }
  return cert;
}

class Certs {
 public:
  explicit Certs(const std::vector<std::string>& names, bool withKey = true) {
    TextLog log;
    for (const auto& n : names) {
      Certificate* c = loadCert(n, withKey);
      if (c) {
        CertHolder::appendToList(c, list, log);
        c->decRef();
      }
    }
  }
  ~Certs() { list.deleteAll(); }
  Certs(const Certs&) = delete;
  Certs& operator=(const Certs&) = delete;
  ObjectArray list;
};

struct SysCertsRef {
  SysCertsRef() {
    certs = SysCerts::create();
    certs->incRef();
    TextLog log;
    for (const char* n : {"inter", "root"}) certs->addCertDer(bufferOf(ks::test::ReadFile(pki().dir / (std::string(n) + ".der"))), log);
  }
  ~SysCertsRef() { certs->decRef(); }
  SysCerts* certs;
};

std::string randomBytes(std::uint32_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return s;
}

bool sign(const std::string& data, bool detached, bool pss, int hashId, bool chain, const std::vector<std::string>& names,
          CmsOptions& options, ByteBuffer& out, TextLog& log) {
  MemDataSource source;
  source.setData(data.data(), static_cast<std::uint32_t>(data.size()));
  Certs certs(names);
  SysCertsRef sys;
  return createPkcs7Signature(source, detached, pss, hashId, chain, true, options, certs.list, sys.certs, out, log);
}

// openssl cms -verify against the root only; true when it accepts and
// hands back the data.
bool peerVerifies(const std::string& p7s, const std::string& data, bool detached, const std::string& tag,
                  std::vector<std::string> extra = {}) {
  const fs::path& d = pki().dir;
  const fs::path in = d / (tag + ".p7s"), content = d / (tag + ".bin"), out = d / (tag + ".out");
  ks::test::WriteFile(in, p7s);
  ks::test::WriteFile(content, data);
  fs::remove(out);
  std::vector<std::string> args = {"cms", "-verify", "-binary", "-inform", "DER", "-in", in.string(), "-CAfile",
                                   (d / "root.pem").string(), "-purpose", "any", "-out", out.string()};
  if (detached) args.insert(args.end(), {"-content", content.string()});
  args.insert(args.end(), extra.begin(), extra.end());
  return ossl(d, args) && ks::test::ReadFile(out) == data;
}

TEST(Pkcs7CreateSignature, PeerAcceptsEveryKeyKindAndHash) {
  ASSERT_TRUE(pki().ready);
  struct Case {
    std::vector<std::string> signers;
    int hashId;
    bool pss;
  } cases[] = {
      {{"rsa"}, HashId::kSha1, false},      {{"rsa"}, HashId::kSha256, false},  {{"rsa"}, HashId::kSha384, false},
      {{"rsa"}, HashId::kSha512, false},    {{"rsa"}, HashId::kSha256, true},   {{"rsa"}, HashId::kSha512, true},
      {{"ec256"}, HashId::kSha256, false},  {{"ec256"}, HashId::kSha1, false},  {{"ec384"}, HashId::kSha384, false},
      {{"ec384"}, HashId::kSha512, false},  {{"dsa"}, HashId::kSha256, false},  {{"dsa"}, HashId::kSha384, false},
      {{"dsa"}, HashId::kSha512, false},    {{"dsa"}, HashId::kSha1, false},    {{"rsa", "ec256"}, HashId::kSha256, false},
      {{"dsa", "rsa2"}, HashId::kSha384, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool detached : {false, true}) {
      const std::string data = randomBytes(3000 + n * 17, n);
      CmsOptions options;
      ByteBuffer out;
      TextLog log;
      ASSERT_TRUE(sign(data, detached, c.pss, c.hashId, true, c.signers, options, out, log)) << n << log.lines;
      const std::string tag = "sig" + std::to_string(n++);
      EXPECT_TRUE(peerVerifies(stringOf(out), data, detached, tag)) << tag << " " << c.signers[0] << " hash " << c.hashId
                                                                     << ks::test::ReadFile(pki().dir / "openssl.out");
    }
  }
}

TEST(Pkcs7CreateSignature, ChainDecidesTrustAndNoverifySeparatesIt) {
  ASSERT_TRUE(pki().ready);
  const std::string data = randomBytes(1000, 7);
  for (bool chain : {true, false}) {
    CmsOptions options;
    ByteBuffer out;
    TextLog log;
    ASSERT_TRUE(sign(data, false, false, HashId::kSha256, chain, {"rsa"}, options, out, log)) << log.lines;
    const std::string tag = chain ? "chain" : "nochain";
    EXPECT_EQ(peerVerifies(stringOf(out), data, false, tag), chain) << tag;
    EXPECT_TRUE(peerVerifies(stringOf(out), data, false, tag + "nv", {"-noverify"})) << tag;
    // The certificates [0] of the SignedData: root, intermediate, signer with
    // the chain, the signer alone without.
    const std::string certs = derAt(stringOf(out), {1, 0, 3});
    ASSERT_FALSE(certs.empty());
    const std::string leaf = ks::test::ReadFile(pki().dir / "rsa.der");
    const std::string root = ks::test::ReadFile(pki().dir / "root.der");
    const std::string inter = ks::test::ReadFile(pki().dir / "inter.der");
    EXPECT_EQ(certs.substr(pkcstest::headerLength(certs, 0)), chain ? root + inter + leaf : leaf) << tag;
  }
}

TEST(Pkcs7CreateSignature, SameSubjectEmbedsOneCertificateTwoSigners) {
  ASSERT_TRUE(pki().ready);
  CmsOptions options;
  ByteBuffer out;
  TextLog log;
  ASSERT_TRUE(sign("abc", true, false, HashId::kSha256, false, {"rsa", "rsa"}, options, out, log));
  const std::string der = stringOf(out);
  const std::string certs = derAt(der, {1, 0, 3});
  EXPECT_EQ(certs.substr(pkcstest::headerLength(certs, 0)), ks::test::ReadFile(pki().dir / "rsa.der"));
  EXPECT_FALSE(derAt(der, {1, 0, 4, 1}).empty());
  EXPECT_TRUE(derAt(der, {1, 0, 4, 2}).empty());
  // Detached: the encapsulated content holds only the data OID.
  EXPECT_EQ(hexOf(derAt(der, {1, 0, 2})), "300b06092a864886f70d010701");
  EXPECT_TRUE(peerVerifies(der, "abc", true, "twosame", {"-noverify"}));
}

// The attribute OIDs of the first signer's signed attributes, in order.
std::vector<std::string> signedAttrOids(const std::string& der) {
  std::vector<std::string> oids;
  for (int i = 0;; ++i) {
    const std::string oid = derAt(der, {1, 0, 4, 0, 3, i, 0});
    if (oid.empty() || derAt(der, {1, 0, 4, 0, 3})[0] != '\xa0') break;
    oids.push_back(hexOf(oid));
  }
  return oids;
}

std::string oidHex(const char* dotted) {
  TextLog log;
  ByteBuffer der;
  AsnHold node(Asn1Node::newOid(dotted));
  node->encodeDer(der, false, log);
  return hexOf(der);
}

TEST(Pkcs7CreateSignature, SignedAttributesFollowTheJson) {
  ASSERT_TRUE(pki().ready);
  const char* ct = "1.2.840.113549.1.9.3";
  const char* st = "1.2.840.113549.1.9.5";
  const char* md = "1.2.840.113549.1.9.4";
  struct Case {
    const char* json;
    bool cades;
    std::vector<const char*> oids;
  } cases[] = {
      {R"({"contentType":1,"signingTime":1,"messageDigest":1})", false, {ct, st, md}},
      {R"({"signingTime":1})", false, {ct, st, md}},
      // Signed attributes always carry contentType and messageDigest.
      {R"({"signingTime":true})", false, {ct, st, md}},
      {R"({})", false, {}},
      {R"({"contentType":1,"messageDigest":1})", true, {ct, md, "1.2.840.113549.1.9.16.2.12"}},
      {R"({"contentType":1,"messageDigest":1,"signingCertificateV2":1,"sMIMECapabilities":1,
          "contentHint":{"text":"a note","oid":"1.2.840.113549.1.7.1"},
          "policyId":{"id":"2.16.76.1.7.1.1.2.3","hash":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                      "uri":"http://policy.example/p.der","hashAlg":"sha256"},
          "microsoftRecipientInfo":1,"encrypKeyPref":1})",
       false,
       {ct, md, "1.2.840.113549.1.9.16.2.4", "1.2.840.113549.1.9.16.2.15", "1.2.840.113549.1.9.16.2.47",
        "1.2.840.113549.1.9.15", "1.3.6.1.4.1.311.16.4", "1.2.840.113549.1.9.16.2.11"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    CmsOptions options;
    options.setSigningAttributes(c.json);
    options.setUseCades(c.cades);
    ByteBuffer out;
    TextLog log;
    const std::string data = randomBytes(500, n);
    ASSERT_TRUE(sign(data, false, false, HashId::kSha256, true, {"rsa"}, options, out, log)) << c.json << log.lines;
    std::vector<std::string> want;
    for (const char* o : c.oids) want.push_back(oidHex(o));
    EXPECT_EQ(signedAttrOids(stringOf(out)), want) << c.json;
    const std::string tag = "attrs" + std::to_string(n++);
    EXPECT_TRUE(peerVerifies(stringOf(out), data, false, tag, {"-noverify"})) << c.json;
    const bool hasEss = c.cades || std::string(c.json).find("V2") != std::string::npos;
    if (hasEss) {
      EXPECT_TRUE(peerVerifies(stringOf(out), data, false, tag + "c", {"-cades"})) << c.json;
    }
  }
}

TEST(Pkcs7CreateSignature, PeerPrintsTheCadesAttributes) {
  ASSERT_TRUE(pki().ready);
  CmsOptions options;
  options.setSigningAttributes(R"({"contentType":1,"messageDigest":1,"signingCertificateV2":1,"sMIMECapabilities":1,
      "contentHint":{"text":"a note","oid":"1.2.840.113549.1.7.1"},
      "policyId":{"id":"2.16.76.1.7.1.1.2.3","hash":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
                  "uri":"http://policy.example/p.der","hashAlg":"sha256"}})");
  ByteBuffer out;
  TextLog log;
  ASSERT_TRUE(sign("x", false, false, HashId::kSha256, false, {"ec256"}, options, out, log)) << log.lines;
  const fs::path& d = pki().dir;
  ks::test::WriteFile(d / "print.p7s", stringOf(out));
  ASSERT_TRUE(ossl(d, {"cms", "-cmsout", "-print", "-inform", "DER", "-in", (d / "print.p7s").string()}));
  const std::string text = ks::test::ReadFile(d / "openssl.out");
  std::size_t at = 0;
  for (const char* name : {"contentType", "messageDigest", "id-smime-aa-contentHint", "id-smime-aa-ets-sigPolicyId",
                           "id-smime-aa-signingCertificateV2", "S/MIME Capabilities (1.2.840.113549.1.9.15)"}) {
    const std::size_t next = text.find(name, at);
    EXPECT_NE(next, std::string::npos) << name << "\n" << text;
    if (next != std::string::npos) at = next;
  }
  EXPECT_NE(text.find("http://policy.example/p.der"), std::string::npos);
}

TEST(Pkcs7CreateSignature, IcpBrasilWritesNoNullAndOnlySigningCertificateV2) {
  ASSERT_TRUE(pki().ready);
  CmsOptions options;
  options.setUseCades(true);
  options.setPolicyUri("http://politicas.icpbrasil.gov.br/PA_AD_RB_v2_3.der");
  ByteBuffer out;
  TextLog log;
  ASSERT_TRUE(sign("data", false, false, HashId::kSha256, false, {"rsa"}, options, out, log)) << log.lines;
  const std::string der = stringOf(out);
  EXPECT_EQ(signedAttrOids(der), (std::vector<std::string>{oidHex("1.2.840.113549.1.9.3"), oidHex("1.2.840.113549.1.9.5"),
                                                           oidHex("1.2.840.113549.1.9.4"),
                                                           oidHex("1.2.840.113549.1.9.16.2.47")}));
  // Digest and signature algorithms without a NULL.
  EXPECT_EQ(hexOf(derAt(der, {1, 0, 1, 0})), "300b0609608648016503040201");
  EXPECT_EQ(hexOf(derAt(der, {1, 0, 4, 0, 4})), "300b06092a864886f70d010101");
  // openssl insists on the NULL inside the DigestInfo, so the signature is
  // opened with the public key and the NULL-less DigestInfo compared whole.
  std::string attrs = derAt(der, {1, 0, 4, 0, 3});
  attrs[0] = '\x31';
  ByteBuffer digest;
  Hasher::hashBytes(attrs.data(), attrs.size(), HashId::kSha256, digest);
  const std::string sig = derAt(der, {1, 0, 4, 0, 5});
  const fs::path& d = pki().dir;
  ks::test::WriteFile(d / "icp.sig", sig.substr(pkcstest::headerLength(sig, 0)));
  ASSERT_TRUE(ossl(d, {"x509", "-in", (d / "rsa.pem").string(), "-pubkey", "-noout", "-out", (d / "rsa.pub").string()}));
  ASSERT_TRUE(ossl(d, {"pkeyutl", "-verifyrecover", "-pubin", "-inkey", (d / "rsa.pub").string(), "-in",
                       (d / "icp.sig").string(), "-out", (d / "icp.info").string()}));
  EXPECT_EQ(hexOf(ks::test::ReadFile(d / "icp.info")), "302f300b06096086480165030402010420" + hexOf(digest));
}

TEST(Pkcs7CreateSignature, RefusesSignersThatCannotSign) {
  ASSERT_TRUE(pki().ready);
  struct Case {
    std::vector<std::string> names;
    bool withKey;
    int hashId;
    const char* line;
  } cases[] = {
      {{"ed25519"}, true, HashId::kSha256, "Failed to create one or more SignerInfos..."},
      {{}, true, HashId::kSha256, "Failed to create one or more SignerInfos..."},
      {{"rsa", "ed25519"}, true, HashId::kSha256, "Failed to create one or more SignerInfos..."},
      {{"rsa"}, false, HashId::kSha256, "Certificate does not have the associated private key."},
      {{"ec256"}, true, HashId::kMd5, "The hash has no ECDSA signature algorithm."},
      {{"dsa"}, true, HashId::kMd5, "The hash has no DSA signature algorithm."},
  };
  for (const Case& c : cases) {
    MemDataSource source;
    source.setData("abc", 3);
    Certs certs(c.names, c.withKey);
    CmsOptions options;
    ByteBuffer out;
    out.append("keep", 4);
    TextLog log;
    SysCertsRef sys;
    EXPECT_FALSE(createPkcs7Signature(source, false, false, c.hashId, false, false, options, certs.list, sys.certs, out,
                                      log))
        << c.line;
    EXPECT_TRUE(log.has(c.line)) << c.line << log.lines;
    EXPECT_TRUE(log.has("Failed to create one or more SignerInfos...")) << c.line;
    EXPECT_EQ(out.getSize(), 0u) << c.line;
  }
}

// Keys that the key provider holds and will not export sign through it;
// the provider's r || s of an EC or DSA key becomes the DER value CMS needs.
TEST(Pkcs7CreateSignature, ProviderKeysSignWithoutExport) {
  ASSERT_TRUE(pki().ready);
  const fs::path stores = ks::test::MakeTempDir("pkcs7_create_stores");
  setSystemStoreFolder(stores.c_str());
  struct Case {
    const char* name;
    bool pss;
    int hashId;
  } cases[] = {{"rsa", false, HashId::kSha256},
               {"rsa", true, HashId::kSha384},
               {"ec256", false, HashId::kSha256},
               {"ec384", false, HashId::kSha384},
               {"ec384", false, HashId::kSha1},
               {"dsa", false, HashId::kSha256}};
  int n = 0;
  for (const Case& c : cases) {
    TextLog log;
    log.setVerbose(true);
    const std::string der = ks::test::ReadFile(pki().dir / (std::string(c.name) + ".der"));
    ks::test::WriteFile(stores / "CurrentUser" / "MY" / (std::string(c.name) + ".cer"), der);
    const ByteBuffer certDer = bufferOf(der);
    const std::string container = std::string("pkcs7 provider ") + c.name;
    EXPECT_TRUE(pkitest::putKeyContainer(container.c_str(), false,
                                       bufferOf(ks::test::ReadFile(pki().dir / (std::string(c.name) + ".keyder"))),
                                       false, nullptr, &certDer))
        << c.name;
    const std::string data = randomBytes(2000, n);
    MemDataSource source;
    source.setData(data.data(), 2000);
    Certs certs({c.name}, false);
    CmsOptions options;
    ByteBuffer out;
    SysCertsRef sys;
    ASSERT_TRUE(createPkcs7Signature(source, false, c.pss, c.hashId, true, true, options, certs.list, sys.certs, out,
                                     log))
        << c.name << log.lines;
    pkitest::removeKeyContainer(container.c_str(), false);
    // ec256 and ec384 share issuer and serial: one in the store at a time.
    fs::remove(stores / "CurrentUser" / "MY" / (std::string(c.name) + ".cer"));
    EXPECT_TRUE(log.has("The private key is not exportable, will use MS CNG...")) << c.name;
    // The key is asked for its bytes at most once.
    std::size_t exportTries = 0;
    for (std::size_t at = 0; (at = log.lines.find("Acquired private key info.", at)) != std::string::npos; ++at)
      ++exportTries;
    EXPECT_LE(exportTries, 1u) << c.name << log.lines;
    EXPECT_TRUE(peerVerifies(stringOf(out), data, false, "prov" + std::to_string(n++))) << c.name;
  }
  setSystemStoreFolder(nullptr);
}

// ---- Timestamps: the TSA is openssl ts -reply run on the request.

class OpensslTsa : public TimestampClient {
 public:
  // Answer a request for another imprint; answer with this PKI status.
  bool wrongImprint = false;
  bool dropNonce = false;
  int status = 0;
  std::string lastPassword;

  bool createTimestampRequest(const char* hashName, const char* imprintBase64, const char* policyOid, bool addNonce,
                              bool requestCert, ByteBuffer& outDer, LogSink&) override {
    ByteBuffer imprint;
    imprint.appendEncoded(imprintBase64, "base64");
    std::vector<std::string> args = {"ts", "-query", "-digest", hexOf(imprint), std::string("-") + hashName, "-out",
                                     (dir() / "q.tsq").string()};
    if (!addNonce) args.push_back("-no_nonce");
    if (requestCert) args.push_back("-cert");
    if (policyOid && *policyOid) args.insert(args.end(), {"-tspolicy", policyOid});
    if (!ossl(dir(), args)) return false;
    outDer = bufferOf(ks::test::ReadFile(dir() / "q.tsq"));
    return true;
  }

  bool binaryRequest(const char*, const ByteBuffer& body, const char* contentType, const char*, const char* password,
                     ByteBuffer& response, ProgressMonitor*, LogSink&) override {
    if (std::string(contentType) != "application/timestamp-query") return false;
    lastPassword = password ? password : "";
    std::string query = stringOf(body);
    if (wrongImprint || dropNonce) {
      // A request of our own: the same hash over other bytes, or no nonce.
      const std::string imprint = derAt(query, {1, 1});
      std::vector<std::string> args = {"ts", "-query", "-digest",
                                       wrongImprint ? std::string(hexOf(imprint.substr(2)).size(), 'a') : hexOf(imprint.substr(2)),
                                       "-sha256", "-cert", "-out", (dir() / "q2.tsq").string()};
      if (dropNonce) args.push_back("-no_nonce");
      if (!ossl(dir(), args)) return false;
      query = ks::test::ReadFile(dir() / "q2.tsq");
    }
    ks::test::WriteFile(dir() / "in.tsq", query);
    if (!ossl(dir(), {"ts", "-reply", "-config", (dir() / "tsa.cnf").string(), "-queryfile", (dir() / "in.tsq").string(),
                      "-inkey", (dir() / "tsa.key").string(), "-signer", (dir() / "tsa.pem").string(), "-out",
                      (dir() / "r.tsr").string()}))
      return false;
    response = bufferOf(ks::test::ReadFile(dir() / "r.tsr"));
    return true;
  }

  int verifyTimestampReply(const ByteBuffer& reply, ByteBuffer& tokenDer, LogSink&) override {
    const std::string der = stringOf(reply);
    const std::string statusInt = derAt(der, {0, 0});
    if (statusInt.size() != 3) return -1;
    if (status != 0) return status;
    const std::string token = derAt(der, {1});
    if (token.empty()) return -1;
    ks::test::WriteFile(dir() / "tok.der", token);
    if (!ossl(dir(), {"cms", "-verify", "-inform", "DER", "-in", (dir() / "tok.der").string(), "-CAfile",
                      (dir() / "root.pem").string(), "-purpose", "timestampsign", "-out", (dir() / "tst.der").string()}))
      return -2;
    tokenDer = bufferOf(token);
    return statusInt[2];
  }

  static const fs::path& dir() { return pki().dir; }
};

class TimestampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pki().ready);
    const fs::path& d = pki().dir;
    ks::test::WriteFile(d / "tsa.cnf",
                        "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " + (d / "tsaserial").string() +
                            "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\nother_policies = 1.2.3.4.5\n"
                            "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\nordering = yes\n"
                            "tsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    if (!fs::exists(d / "tsaserial")) ks::test::WriteFile(d / "tsaserial", "01\n");
    setTimestampClient(&tsa);
  }
  void TearDown() override { setTimestampClient(nullptr); }
  OpensslTsa tsa;
};

const char* kTsJson =
    R"({"contentType":1,"signingTime":1,"messageDigest":1,"timestampToken":{"enabled":true,"tsaUrl":"http://127.0.0.1:1/tsa",
        "addNonce":true,"requestTsaCert":true,"hashAlg":"sha256","tsaUsername":"u","tsaPassword":"pw-secret"}})";

TEST_F(TimestampTest, TokenCoversTheSignatureValue) {
  for (const char* key : {"rsa", "ec256"}) {
    CmsOptions options;
    options.setSigningAttributes(kTsJson);
    ByteBuffer out;
    TextLog log;
    log.setVerbose(true);
    ASSERT_TRUE(sign("timestamped", false, false, HashId::kSha256, true, {key}, options, out, log)) << log.lines;
    EXPECT_FALSE(log.has("pw-secret"));
    EXPECT_EQ(tsa.lastPassword, "pw-secret");
    const std::string der = stringOf(out);
    const std::string sig = derAt(der, {1, 0, 4, 0, 5});
    const std::string token = derAt(der, {1, 0, 4, 0, 6, 0, 1, 0});
    ASSERT_FALSE(token.empty()) << key;
    ByteBuffer digest;
    const std::string sigValue = sig.substr(pkcstest::headerLength(sig, 0));
    Hasher::hashBytes(sigValue.data(), sigValue.size(), HashId::kSha256, digest);
    const fs::path& d = pki().dir;
    ks::test::WriteFile(d / "token.der", token);
    EXPECT_TRUE(ossl(d, {"ts", "-verify", "-token_in", "-in", (d / "token.der").string(), "-digest", hexOf(digest),
                         "-CAfile", (d / "root.pem").string()}))
        << key << ks::test::ReadFile(d / "openssl.out");
    EXPECT_TRUE(peerVerifies(der, "timestamped", false, std::string("ts") + key));
  }
}

TEST_F(TimestampTest, BadRepliesFailTheSignature) {
  struct Case {
    bool wrongImprint, dropNonce;
    int status;
  } cases[] = {{true, false, 0}, {false, true, 0}, {false, false, 2}};
  for (const Case& c : cases) {
    tsa.wrongImprint = c.wrongImprint;
    tsa.dropNonce = c.dropNonce;
    tsa.status = c.status;
    CmsOptions options;
    options.setSigningAttributes(kTsJson);
    ByteBuffer out;
    TextLog log;
    EXPECT_FALSE(sign("timestamped", false, false, HashId::kSha256, false, {"rsa"}, options, out, log));
    EXPECT_TRUE(log.has("Timestamp server reply does not indicate success.")) << log.lines;
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST_F(TimestampTest, EnabledMustBeTrueNotOne) {
  CmsOptions options;
  options.setSigningAttributes(R"({"signingTime":1,"timestampToken":{"enabled":1,"tsaUrl":"http://127.0.0.1:1/"}})");
  tsa.status = 2;  // a request would fail the call
  ByteBuffer out;
  TextLog log;
  ASSERT_TRUE(sign("x", false, false, HashId::kSha256, false, {"rsa"}, options, out, log)) << log.lines;
  EXPECT_TRUE(derAt(stringOf(out), {1, 0, 4, 0, 6}).empty());
}

// ---- EnvelopedData.

bool peerDecrypts(const std::string& p7m, const std::string& recipient, const std::string& data, const std::string& tag) {
  const fs::path& d = pki().dir;
  ks::test::WriteFile(d / (tag + ".p7m"), p7m);
  fs::remove(d / (tag + ".dec"));
  return ossl(d, {"cms", "-decrypt", "-inform", "DER", "-in", (d / (tag + ".p7m")).string(), "-recip",
                  (d / (recipient + ".pem")).string(), "-inkey", (d / (recipient + ".key")).string(), "-binary",
                  "-provider", "default", "-provider", "legacy", "-out", (d / (tag + ".dec")).string()}) &&
         ks::test::ReadFile(d / (tag + ".dec")) == data;
}

TEST(Pkcs7CreateEnveloped, PeerOpensEveryCipherAndKeyTransport) {
  ASSERT_TRUE(pki().ready);
  struct Case {
    int cipher, bits;
    bool v15;
    int oaepHash;
    const char* oid;
  } cases[] = {
      {CipherId::kAes, 128, true, 0, "2.16.840.1.101.3.4.1.2"},  {CipherId::kAes, 192, false, HashId::kSha1, "2.16.840.1.101.3.4.1.22"},
      {CipherId::kAes, 256, false, HashId::kSha256, "2.16.840.1.101.3.4.1.42"},
      {CipherId::kDes, 192, true, 0, "1.2.840.113549.3.7"},      {CipherId::kDes, 40, true, 0, "1.3.14.3.2.7"},
      {CipherId::kRc2, 128, true, 0, "1.2.840.113549.3.2"},      {CipherId::kRc2, 40, false, HashId::kSha256, "1.2.840.113549.3.2"},
      {CipherId::kAes, 100, true, 0, "2.16.840.1.101.3.4.1.2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (std::uint32_t size : {0u, 15u, 16u, 70001u}) {
      const std::string data = randomBytes(size, n);
      MemDataSource source;
      source.setData(data.data(), size);
      Certs recipients({"rsa", "rsa2"}, false);
      ByteBuffer out;
      TextLog log;
      ASSERT_TRUE(createPkcs7Enveloped(source, size, false, c.cipher, c.bits, recipients.list, c.oaepHash ? c.oaepHash : 1,
                                       c.oaepHash ? c.oaepHash : 1, c.v15, out, log))
          << n << log.lines;
      const std::string der = stringOf(out);
      EXPECT_EQ(hexOf(derAt(der, {1, 0, 2, 1, 0})), oidHex(c.oid)) << n;
      const std::string tag = "env" + std::to_string(n++);
      for (const char* who : {"rsa", "rsa2"})
        EXPECT_TRUE(peerDecrypts(der, who, data, tag + who)) << tag << " " << who << " cipher " << c.cipher << "/" << c.bits
                                                              << ks::test::ReadFile(pki().dir / "openssl.out");
    }
  }
}

TEST(Pkcs7CreateEnveloped, SingleDesTakesAWholeRandomKey) {
  ASSERT_TRUE(pki().ready);
  // A 5-byte key padded with zeros would end in three zero bytes every
  // time; a random one does so once in 2^24, so three tries all ending so
  // (2^-72) would be the fault.
  const std::string data = randomBytes(100, 3);
  const fs::path& d = pki().dir;
  int zeroTails = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    MemDataSource source;
    source.setData(data.data(), 100);
    Certs recipients({"rsa"}, false);
    ByteBuffer out;
    TextLog log;
    ASSERT_TRUE(createPkcs7Enveloped(source, 100, false, CipherId::kDes, 40, recipients.list, 1, 1, true, out, log));
    const std::string encryptedKey = derAt(stringOf(out), {1, 0, 1, 0, 3});
    ks::test::WriteFile(d / "des.ek", encryptedKey.substr(pkcstest::headerLength(encryptedKey, 0)));
    ASSERT_TRUE(ossl(d, {"pkeyutl", "-decrypt", "-inkey", (d / "rsa.key").string(), "-in", (d / "des.ek").string(),
                         "-out", (d / "des.key").string()}));
    const std::string key = ks::test::ReadFile(d / "des.key");
    ASSERT_EQ(key.size(), 8u);
    zeroTails += key.substr(5) == std::string(3, '\0');
  }
  EXPECT_LT(zeroTails, 3);
}

TEST(Pkcs7CreateEnveloped, RefusesWhatNobodyCouldOpen) {
  ASSERT_TRUE(pki().ready);
  struct Case {
    std::vector<std::string> names;
    const char* line;
  } cases[] = {
      {{}, "No recipient certificates for PKCS7 enveloped data."},
      {{"ec256"}, "Failed to RSA encrypt symmetric key."},
      {{"rsa", "dsa"}, "Failed to build RecipientInfo ASN.1"},
  };
  for (const Case& c : cases) {
    MemDataSource source;
    source.setData("abc", 3);
    Certs recipients(c.names, false);
    ByteBuffer out;
    out.append("keep", 4);
    TextLog log;
    EXPECT_FALSE(createPkcs7Enveloped(source, 3, false, CipherId::kAes, 256, recipients.list, 1, 1, true, out, log));
    EXPECT_TRUE(log.has(c.line)) << log.lines;
    EXPECT_TRUE(log.has("Failed to build PKCS7 enveloped."));
    EXPECT_EQ(stringOf(out), "keep");
  }
}

TEST(Pkcs7CreateEnveloped, ChunkedContentWritesThousandBytePieces) {
  ASSERT_TRUE(pki().ready);
  setPkcs7ConstructedData(true);
  const std::string data = randomBytes(2500, 9);
  MemDataSource source;
  source.setData(data.data(), 2500);
  Certs recipients({"rsa"}, false);
  ByteBuffer out;
  TextLog log;
  const bool ok = createPkcs7Enveloped(source, 2500, true, CipherId::kAes, 128, recipients.list, 1, 1, true, out, log);
  setPkcs7ConstructedData(false);
  ASSERT_TRUE(ok);
  const std::string content = derAt(stringOf(out), {1, 0, 2, 2});
  EXPECT_EQ(static_cast<unsigned char>(content[0]), 0xa0);
  EXPECT_EQ(derAt(stringOf(out), {1, 0, 2, 2, 0}).size(), 1004u);
  EXPECT_TRUE(peerDecrypts(stringOf(out), "rsa", data, "chunked"));
}

}  // namespace
