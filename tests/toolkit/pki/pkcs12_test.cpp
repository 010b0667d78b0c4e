#include "toolkit/pki/pkcs12.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"

namespace {

using namespace pkcstest;

std::string readFile(const fs::path& p) { return ks::test::ReadFile(p); }

std::string peerScript() { return (ks::test::SourceDir() / "tests/toolkit/pki/pkcs12_peer.py").string(); }

// What one load gave.
struct Loaded {
  bool ok = false;
  std::string log;
  int certs = 0;
  int keys = 0;
};

Loaded load(Pkcs12& p12, const std::string& der, const char* password) {
  Loaded r;
  VexmoorLog log;
  bool systemCrypto = false;
  r.ok = p12.pkcs12FromDb(bufferOf(der), password, systemCrypto, log);
  r.log = logText(log);
  r.certs = p12.numCerts();
  r.keys = p12.numPrivateKeys();
  return r;
}

std::string subjectCn(Certificate* cert) {
  NullLog quiet;
  MultiString cn;
  if (cert) cert->getSubjectPart("CN", cn, quiet);
  return cn.getUtf8();
}

Certificate* certByCn(Pkcs12& p12, const std::string& cn) {
  NullLog quiet;
  for (int i = 0; i < p12.numCerts(); ++i)
    if (subjectCn(p12.certAt(i, quiet)) == cn) return p12.certAt(i, quiet);
  return nullptr;
}

// The key held by the certificate, as its traditional DER.
std::string certKeyDer(Certificate* cert) {
  NullLog quiet;
  ByteBuffer der;
  if (!cert || !cert->getPrivateKeyDer(der, quiet)) return {};
  return stringOf(der);
}

// Keys and certificates made once by openssl: a CA, an RSA leaf it signed,
// and self-signed EC and DSA certificates.
class Pkcs12PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!haveOpenssl()) return;
    dir = new fs::path(ks::test::MakeTempDir("pkcs12_peer"));
    const fs::path out = *dir / "stdout";
    auto f = [](const char* name) { return (*dir / name).string(); };
    ok = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f("ca.key"), "-out", f("ca.pem"),
                  "-subj", "/CN=Test CA", "-days", "30"},
                 out) &&
         openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", f("k.pem"), "-out", f("leaf.csr"), "-subj",
                  "/CN=leaf/O=Example, Inc"},
                 out) &&
         openssl({"x509", "-req", "-in", f("leaf.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
                  "-CAcreateserial", "-out", f("c.pem"), "-days", "30"},
                 out) &&
         openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  f("ec.key"), "-out", f("ec.pem"), "-subj", "/CN=ec leaf", "-days", "30"},
                 out) &&
         openssl({"dsaparam", "-out", f("dsa.param"), "2048"}, out) &&
         openssl({"req", "-x509", "-newkey", "dsa:" + f("dsa.param"), "-nodes", "-keyout", f("dsa.key"), "-out",
                  f("dsa.pem"), "-subj", "/CN=dsa leaf", "-days", "30"},
                 out);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!haveOpenssl()) GTEST_SKIP() << "openssl not installed";
    ASSERT_TRUE(ok);
  }
  static std::string file(const char* name) { return (*dir / name).string(); }
  // openssl pkcs12 -export of the leaf with its CA, under extra arguments.
  static std::string exportPfx(const std::string& cert, const std::string& key, std::vector<std::string> extra) {
    const fs::path target = *dir / "out.p12";
    fs::remove(target);
    std::vector<std::string> args = {"pkcs12", "-export", "-in", cert, "-inkey", key, "-out", target.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(openssl(args, *dir / "stdout"));
    return readFile(target);
  }

  static fs::path* dir;
  static bool ok;
};

fs::path* Pkcs12PeerTest::dir = nullptr;
bool Pkcs12PeerTest::ok = false;

TEST_F(Pkcs12PeerTest, PeerFilesLoadWithKeysOnTheirCertificates) {
  const std::string pw40(40, 'p');
  struct Case {
    const char* name;
    const char* cert;
    const char* key;
    std::vector<std::string> args;
    std::string password;
    int certs;
  };
  const std::vector<Case> cases = {
      {"default", "c.pem", "k.pem", {"-certfile", file("ca.pem"), "-name", "friendly", "-passout", "pass:pw"}, "pw", 2},
      {"legacy",
       "c.pem",
       "k.pem",
       {"-legacy", "-certfile", file("ca.pem"), "-name", "friendly", "-passout", "pass:pw"},
       "pw",
       2},
      {"ec plain", "ec.pem", "ec.key", {"-keypbe", "NONE", "-certpbe", "NONE", "-name", "friendly", "-passout",
                                        "pass:pw"}, "pw", 1},
      {"dsa plain", "dsa.pem", "dsa.key", {"-keypbe", "NONE", "-certpbe", "NONE", "-name", "friendly", "-passout",
                                           "pass:pw"}, "pw", 1},
      {"nomac", "c.pem", "k.pem", {"-nomac", "-name", "friendly", "-passout", "pass:pw"}, "pw", 1},
      {"sha512 mac", "c.pem", "k.pem", {"-macalg", "sha512", "-name", "friendly", "-passout", "pass:pw"}, "pw", 1},
      {"sha224 mac", "c.pem", "k.pem", {"-macalg", "sha224", "-name", "friendly", "-passout", "pass:pw"}, "pw", 1},
      {"empty password", "c.pem", "k.pem", {"-name", "friendly", "-passout", "pass:"}, "", 1},
      {"legacy empty password", "c.pem", "k.pem", {"-legacy", "-name", "friendly", "-passout", "pass:"}, "", 1},
      {"40 characters", "c.pem", "k.pem", {"-name", "friendly", "-passout", "pass:" + pw40}, pw40, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string der = exportPfx(file(c.cert), file(c.key), c.args);
    Pkcs12 p12;
    const Loaded r = load(p12, der, c.password.c_str());
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.certs, c.certs);
    EXPECT_EQ(r.keys, 1);
    NullLog quiet;
    // The leaf is the certificate whose key the file holds.
    Certificate* leaf = nullptr;
    for (int i = 0; i < p12.numCerts(); ++i)
      if (p12.certAt(i, quiet)->bagAttributes.friendlyName.equals("friendly")) leaf = p12.certAt(i, quiet);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->bagAttributes.localKeyId.getSize(), 20u);  // openssl's SHA-1 of the certificate
    ByteBuffer keyDer;
    ASSERT_TRUE(p12.keyBagAt(0)->privateKey.toPrivKeyDer(true, keyDer, quiet));
    EXPECT_EQ(certKeyDer(leaf), stringOf(keyDer));
    EXPECT_TRUE(p12.keyBagAt(0)->bagAttributes.friendlyName.equals("friendly"));
    if (c.certs == 2) {
      EXPECT_EQ(certKeyDer(certByCn(p12, "Test CA")), "");
    }
    // The key is openssl's own key.
    const fs::path peerKey = *dir / "peer.der";
    ASSERT_TRUE(openssl({"pkey", "-in", file(c.key), "-traditional", "-outform", "DER", "-out", peerKey.string()},
                        *dir / "stdout"));
    EXPECT_EQ(stringOf(keyDer), readFile(peerKey));
    // The log holds base64 of salts and MACs: only a long password is
    // sure never to turn up there by chance.
    if (c.password.size() > 8) {
      EXPECT_EQ(r.log.find(c.password), std::string::npos);
    }
  }
}

TEST_F(Pkcs12PeerTest, BadInputFailsAndKeepsNoKey) {
  const std::string good = exportPfx(file("c.pem"), file("k.pem"), {"-legacy", "-passout", "pass:pw"});
  // Two key bags, the second under another password.
  const std::string mixed = [&] {
    const fs::path target = *dir / "mixed.p12";
    EXPECT_EQ(ks::test::runProgram({"python3", peerScript(),
                                    "mixed", file("c.pem"), file("k.pem"), file("ec.pem"), file("ec.key"), target.string()},
                                   *dir / "stdout"),
              0);
    return readFile(target);
  }();
  ASSERT_FALSE(mixed.empty());
  {
    Pkcs12 p12;
    const Loaded r = load(p12, mixed, R"({"integrity":"pw","privKeys":"pw","skipPrivateKeys":"true"})");
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.certs, 1);
    EXPECT_EQ(r.keys, 1);
    // No local key ids in this file: the key finds its certificate by its
    // key identifier.
    NullLog quiet;
    EXPECT_NE(certKeyDer(p12.certAt(0, quiet)), "");
  }
  auto variant = [&](const char* field) {
    const fs::path source = *dir / "good.p12";
    const fs::path target = *dir / "variant.p12";
    ks::test::WriteFile(source, good);
    EXPECT_EQ(ks::test::runProgram({"python3", peerScript(), "mac", source.string(), field, target.string()},
                                   *dir / "stdout"),
              0);
    return readFile(target);
  };
  struct Case {
    const char* name;
    std::string der;
    std::string password;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"wrong integrity password", good, "wrong", "PFX/PKCS12 integrity verification failed."},
      {"wrong key password", mixed, R"({"integrity":"pw","privKeys":"pw"})", "Failed to process Pkcs8ShroudedKeyBag."},
      {"truncated", good.substr(0, good.size() / 2), "pw", "PFX/PKCS12 integrity verification failed."},
      {"huge MAC iteration count", variant("count"), "pw", "Iteration count out of range."},
      {"unknown MAC digest", variant("oid"), "pw", "Unsupported MAC hash algorithm."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pkcs12 p12;
    const Loaded r = load(p12, c.der, c.password.c_str());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    EXPECT_EQ(r.keys, 0);
    NullLog quiet;
    for (int i = 0; i < p12.numCerts(); ++i) EXPECT_EQ(certKeyDer(p12.certAt(i, quiet)), "");
  }
}

TEST_F(Pkcs12PeerTest, WrittenFilesReadByPeers) {
  const std::string source =
      exportPfx(file("c.pem"), file("k.pem"), {"-certfile", file("ca.pem"), "-name", "friendly", "-passout",
                                               "pass:pw"});
  for (const std::string password : {"pw", ""}) {
    SCOPED_TRACE("password '" + password + "'");
    Pkcs12 p12;
    ASSERT_TRUE(load(p12, source, "pw").ok);
    VexmoorLog log;
    ByteBuffer out;
    ASSERT_TRUE(p12.pkcs12ToDb(password.c_str(), out, log)) << logText(log);
    const fs::path written = *dir / "ours.p12";
    ks::test::WriteFile(written, stringOf(out));
    const std::string pass = "pass:" + password;
    EXPECT_TRUE(openssl({"pkcs12", "-info", "-noout", "-passin", pass, "-in", written.string()}, *dir / "stdout"));
    const fs::path text = *dir / "nodes.txt";
    ASSERT_TRUE(openssl({"pkcs12", "-nodes", "-passin", pass, "-in", written.string(), "-out", text.string()},
                        *dir / "stdout"));
    const std::string shown = readFile(text);
    // Each line of an item's attribute block as we print it stands in
    // openssl's block (which orders the lines its own way and ends the
    // key id with a blank).
    for (int isKey = 0; isKey < 2; ++isKey) {
      CharBuilder attrs;
      ASSERT_TRUE(p12.exportItemBagAttributes(isKey != 0, 0, attrs, log));
      const std::string block = attrs.getString();
      ASSERT_EQ(block.rfind("Bag Attributes\r\n", 0), 0u) << block;
      for (std::size_t p = 0, e; (e = block.find("\r\n", p)) != std::string::npos; p = e + 2) {
        const std::string line = block.substr(p, e - p);
        EXPECT_TRUE(shown.find(line + "\n") != std::string::npos || shown.find(line + " \n") != std::string::npos)
            << line << "\n---\n" << shown;
      }
    }
    EXPECT_NE(shown.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_NE(shown.find("subject=CN = Test CA"), std::string::npos);
    // Python and keytool.
    EXPECT_EQ(ks::test::runProgram({"python3", peerScript(),
                                    "check", written.string(), password, file("k.pem"), "2"},
                                   *dir / "py.txt"),
              0)
        << readFile(*dir / "py.txt");
    if (ks::test::haveProgram("keytool") && !password.empty()) {
      EXPECT_EQ(ks::test::runProgram({"keytool", "-list", "-v", "-storetype", "PKCS12", "-keystore", written.string(),
                                      "-storepass", password},
                                     *dir / "keytool.txt"),
                0);
      EXPECT_NE(readFile(*dir / "keytool.txt").find("PrivateKeyEntry"), std::string::npos);
    }
    // And we read it back, the MAC at the first attempt.
    bool usedNull = true;
    NullLog quiet;
    EXPECT_TRUE(Pkcs12::verifyIntegrityWithNullRetry(out, password.c_str(), usedNull, quiet));
    EXPECT_FALSE(usedNull);
    Pkcs12 back;
    const Loaded r = load(back, stringOf(out), password.c_str());
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.certs, 2);
    EXPECT_EQ(r.keys, 1);
    EXPECT_EQ(certKeyDer(certByCn(back, "leaf")), certKeyDer(certByCn(p12, "leaf")));
  }
}

TEST_F(Pkcs12PeerTest, OtherWritersLoad) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const fs::path target = *dir / "other.p12";
  std::vector<Case> cases = {{"python cryptography",
                              {"python3", peerScript(),
                               "make", file("c.pem"), file("k.pem"), file("ca.pem"), target.string()}}};
  if (ks::test::haveProgram("keytool"))
    cases.push_back({"keytool",
                     {"keytool", "-genkeypair", "-storetype", "PKCS12", "-keystore", target.string(), "-storepass",
                      "pw1234", "-alias", "friendly", "-keyalg", "RSA", "-keysize", "2048", "-dname", "CN=leaf",
                      "-validity", "30"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(target);
    ASSERT_EQ(ks::test::runProgram(c.argv, *dir / "stdout"), 0);
    Pkcs12 p12;
    const Loaded r = load(p12, readFile(target), c.argv[0] == "keytool" ? "pw1234" : "pw");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.keys, 1);
    Certificate* leaf = certByCn(p12, "leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_NE(certKeyDer(leaf), "");
    EXPECT_TRUE(leaf->bagAttributes.friendlyName.equals("friendly"));
  }
}

// A container made from openssl's files: the leaf with its key, the CA.
void fill(Pkcs12& p12, const std::string& der) {
  ASSERT_TRUE(load(p12, der, "pw").ok);
  ASSERT_EQ(p12.numCerts(), 2);
  ASSERT_EQ(p12.numPrivateKeys(), 1);
}

TEST_F(Pkcs12PeerTest, KeyBagsAndChainsMerge) {
  const std::string der = exportPfx(file("c.pem"), file("k.pem"), {"-certfile", file("ca.pem"), "-passout", "pass:pw"});
  Pkcs12 p12;
  fill(p12, der);
  NullLog quiet;
  // The same key once more is not kept; another key is.
  EXPECT_TRUE(p12.addKeyBagIfNew(p12.cloneKeyBagAt(0), quiet));
  EXPECT_EQ(p12.numPrivateKeys(), 1);
  EXPECT_FALSE(p12.addKeyBagIfNew(nullptr, quiet));
  Pkcs12 ec;
  fill(ec, exportPfx(file("ec.pem"), file("ec.key"), {"-certfile", file("ca.pem"), "-passout", "pass:pw"}));
  Pkcs12KeyBag* ecBag = ec.cloneKeyBagAt(0);
  ASSERT_NE(ecBag, nullptr);
  // The local key id is the MD5 of the public key as openssl writes it.
  ASSERT_TRUE(ecBag->setLocalKeyIdFromPublicKey(quiet));
  const fs::path pub = *dir / "ec_pub.der";
  ASSERT_TRUE(openssl({"pkey", "-in", file("ec.key"), "-pubout", "-outform", "DER", "-out", pub.string()},
                      *dir / "stdout"));
  const fs::path md5 = *dir / "md5.bin";
  ASSERT_TRUE(openssl({"dgst", "-md5", "-binary", "-out", md5.string(), pub.string()}, *dir / "stdout"));
  EXPECT_EQ(stringOf(ecBag->bagAttributes.localKeyId), readFile(md5));
  // The EC chain: its leaf always comes in with the key id, the CA is
  // known already and stays out.
  ObjectArray chain;
  chain.ownsElements = 1;
  ASSERT_TRUE(CertHolder::copyList(ec.certs, chain));
  EXPECT_TRUE(p12.mergeAdditionalCerts(ecBag, chain, quiet));
  EXPECT_TRUE(p12.addKeyBagIfNew(ecBag, quiet));
  EXPECT_EQ(p12.numPrivateKeys(), 2);
  EXPECT_EQ(p12.numCerts(), 3);
  Certificate* ecLeaf = certByCn(p12, "ec leaf");
  ASSERT_NE(ecLeaf, nullptr);
  EXPECT_TRUE(ecLeaf->bagAttributes.localKeyId.equals(p12.keyBagAt(1)->bagAttributes.localKeyId));
  // The leaf holds a key: it is the primary certificate.
  EXPECT_EQ(subjectCn(p12.getPrimaryCert(nullptr, quiet)), "leaf");
  ObjectArray copies;
  copies.ownsElements = 1;
  EXPECT_TRUE(p12.copyPrivateKeysTo(copies));
  EXPECT_EQ(copies.size(), 2);
  chain.deleteAll();
  copies.deleteAll();
}

// A vault that knows the key of one certificate.
class OneKeyVault : public CertVaultKeys {
 public:
  OneKeyVault(std::string serial, std::string key) : m_serial(std::move(serial)), m_key(std::move(key)) {}
  bool findPrivateKey(const char* serialHex, const char*, ByteBuffer& keyDer, LogSink&) override {
    if (m_serial != serialHex) return false;
    return keyDer.append(m_key.data(), static_cast<std::uint32_t>(m_key.size()));
  }

 private:
  std::string m_serial;
  std::string m_key;
};

TEST_F(Pkcs12PeerTest, PrimaryCertificateTakesItsKeyFromTheVault) {
  Pkcs12 p12;
  fill(p12, exportPfx(file("c.pem"), file("k.pem"), {"-certfile", file("ca.pem"), "-passout", "pass:pw"}));
  NullLog quiet;
  // Without keys: the first certificate, or the one the vault has a key for.
  Certificate* ca = certByCn(p12, "Test CA");
  Certificate* leaf = certByCn(p12, "leaf");
  const std::string leafKey = certKeyDer(leaf);
  Pkcs12 bare;
  ASSERT_TRUE(CertHolder::appendToList(ca, bare.certs, quiet));
  Certificate* caOnly = bare.getPrimaryCert(nullptr, quiet);
  EXPECT_EQ(caOnly, ca);
  Pkcs12 empty;
  EXPECT_EQ(empty.getPrimaryCert(nullptr, quiet), nullptr);
  const fs::path keyDer = *dir / "ca_key.der";
  ASSERT_TRUE(openssl({"pkey", "-in", file("ca.key"), "-traditional", "-outform", "DER", "-out", keyDer.string()},
                      *dir / "stdout"));
  MultiString serial;
  ASSERT_TRUE(ca->getSerialNumber(serial, quiet));
  OneKeyVault vault(serial.getUtf8(), readFile(keyDer));
  Pkcs12 two;
  ASSERT_TRUE(CertHolder::appendToList(leaf, two.certs, quiet));
  ASSERT_TRUE(CertHolder::appendToList(ca, two.certs, quiet));
  ASSERT_NE(leafKey, "");
  EXPECT_EQ(two.getPrimaryCert(&vault, quiet), leaf);  // its own key comes first
  EXPECT_EQ(bare.getPrimaryCert(&vault, quiet), ca);
  EXPECT_EQ(certKeyDer(ca), readFile(keyDer));
}

TEST_F(Pkcs12PeerTest, WriterLayout) {
  Pkcs12 p12;
  fill(p12, exportPfx(file("c.pem"), file("k.pem"), {"-certfile", file("ca.pem"), "-passout", "pass:pw"}));
  NullLog quiet;
  // Three certificates A, B, C, the last without attributes.
  Pkcs12 three;
  Pkcs12 ecSource;
  fill(ecSource, exportPfx(file("ec.pem"), file("ec.key"), {"-certfile", file("ca.pem"), "-passout", "pass:pw"}));
  Certificate* ecCert = certByCn(ecSource, "ec leaf");
  ecCert->bagAttributes.clear();
  for (Certificate* cert : {certByCn(p12, "leaf"), certByCn(p12, "Test CA"), ecCert})
    ASSERT_TRUE(CertHolder::appendToList(cert, three.certs, quiet));
  const std::string certA = [&] {
    ByteBuffer b;
    certByCn(p12, "leaf")->appendDer(b);
    return stringOf(b);
  }();
  const std::string certC = [&] {
    ByteBuffer b;
    ecCert->appendDer(b);
    return stringOf(b);
  }();

  struct Written {
    std::string der;
    std::string safe;  // the AuthenticatedSafe
  };
  auto write = [&](Pkcs12& c, const char* pw) {
    Written w;
    ByteBuffer out;
    VexmoorLog log;
    EXPECT_TRUE(c.pkcs12ToDb(pw, out, log)) << logText(log);
    w.der = stringOf(out);
    const std::string octets = derAt(w.der, {1, 1, 0});
    w.safe = octets.substr(headerLength(octets, 0));
    return w;
  };
  // Certificates only: one data ContentInfo, bags last to first, no SET on
  // a certificate without attributes; version 3 and the MAC layout.
  {
    const Written w = write(three, "pw");
    EXPECT_EQ(derAt(w.der, {0}), std::string("\x02\x01\x03", 3));
    EXPECT_EQ(derAt(w.der, {2, 2}), std::string("\x02\x02\x07\xd0", 4));
    EXPECT_EQ(derAt(w.der, {2, 1}).size(), 22u);
    EXPECT_EQ(derAt(w.der, {2, 0, 0}), std::string("\x30\x07\x06\x05\x2b\x0e\x03\x02\x1a", 9));
    EXPECT_EQ(derAt(w.safe, {1}), "");
    const std::string contentsOctets = derAt(w.safe, {0, 1, 0});
    const std::string contents = contentsOctets.substr(headerLength(contentsOctets, 0));
    EXPECT_EQ(derAt(contents, {0, 1, 0, 1, 0}).substr(4), certC);
    EXPECT_EQ(derAt(contents, {2, 1, 0, 1, 0}).substr(4), certA);
    EXPECT_EQ(derAt(contents, {0, 2}), "");
    EXPECT_NE(derAt(contents, {2, 2}), "");  // openssl's leaf has attributes
  }
  // A key without attributes: its shrouded bag ends with an empty SET; it
  // reads back, and two writes share no salt, ciphertext or MAC.
  three.keyBags.append(ecSource.cloneKeyBagAt(0));
  three.keyBagAt(0)->bagAttributes.clear();
  const Written first = write(three, "pw");
  const Written second = write(three, "pw");
  for (auto path : {std::initializer_list<int>{2, 0, 1}, {2, 1}, {1}}) EXPECT_NE(derAt(first.der, path),
                                                                                 derAt(second.der, path));
  Pkcs12 back;
  const Loaded r = load(back, first.der, "pw");
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.keys, 1);
  EXPECT_NE(certKeyDer(certByCn(back, "ec leaf")), "");
  // The keys sit in an EncryptedData under the triple-DES PBE with 2000
  // iterations; openssl shows the empty SET as no attributes.
  EXPECT_EQ(derAt(first.safe, {1, 0}), std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x06", 11));
  EXPECT_EQ(derAt(first.safe, {1, 1, 0, 1, 1, 0}),
            std::string("\x06\x0a\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x03", 12));
  EXPECT_EQ(derAt(first.safe, {1, 1, 0, 1, 1, 1, 1}), std::string("\x02\x02\x07\xd0", 4));
  const fs::path written = *dir / "layout.p12";
  ks::test::WriteFile(written, first.der);
  const fs::path text = *dir / "layout.txt";
  ASSERT_TRUE(openssl({"pkcs12", "-info", "-nodes", "-passin", "pass:pw", "-in", written.string(), "-out",
                       text.string()},
                      *dir / "stdout"));
  EXPECT_NE(readFile(text).find("Bag Attributes: <Empty Attributes>"), std::string::npos) << readFile(text);

  // Keys only, or a key that cannot be written: no file.
  struct Bad {
    const char* name;
    bool withCerts;
    const char* message;
  };
  for (const Bad& b : {Bad{"keys only", false, "No certificates are contained within this PKCS12."},
                       Bad{"empty key", true, "Failed to create PKCS8 formatted private key."}}) {
    SCOPED_TRACE(b.name);
    Pkcs12 c;
    if (b.withCerts) {
      ASSERT_TRUE(CertHolder::appendToList(ecCert, c.certs, quiet));
      c.keyBags.append(Pkcs12KeyBag::create());
    } else {
      c.keyBags.append(ecSource.cloneKeyBagAt(0));
    }
    ByteBuffer out;
    VexmoorLog log;
    EXPECT_FALSE(c.pkcs12ToDb("pw", out, log));
    EXPECT_TRUE(out.isEmpty());
    EXPECT_NE(logText(log).find(b.message), std::string::npos) << logText(log);
  }
}

TEST_F(Pkcs12PeerTest, JsonPasswordsSplitIntegrityAndKeys) {
  const std::string der = exportPfx(file("c.pem"), file("k.pem"), {"-passout", "pass:pw"});
  struct Case {
    const char* password;
    bool ok;
    int keys;
  };
  const Case cases[] = {
      {R"({"integrity":"pw","privKeys":"pw"})", true, 1},
      {R"( {"privKeys":"pw"} )", true, 1},  // no MAC check
      {R"({"integrity":"wrong","privKeys":"pw"})", false, 0},
      {R"({"integrity":"pw","privKeys":"wrong"})", false, 0},
      {R"({"integrity":"pw","privKeys":"wrong","skipPrivateKeys":"TRUE"})", true, 0},
      {"{not json}", false, 0},  // the whole text as the password
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    Pkcs12 p12;
    const Loaded r = load(p12, der, c.password);
    EXPECT_EQ(r.ok, c.ok) << r.log;
    EXPECT_EQ(r.keys, c.keys);
    EXPECT_EQ(r.log.find("wrong"), std::string::npos);
  }
}

TEST(Pkcs12Vectors, PkitsFilesLoadWithTheirPassword) {
  const fs::path folder = "/work/shared/vectors/pkits/pkcs12";
  if (!fs::exists(folder)) GTEST_SKIP() << "no PKITS vectors";
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    Pkcs12 p12;
    const Loaded r = load(p12, readFile(entry.path()), "password");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_GE(r.certs, 1);
    EXPECT_EQ(r.keys, 1);
    NullLog quiet;
    bool attached = false;
    for (int i = 0; i < p12.numCerts(); ++i) attached = attached || certKeyDer(p12.certAt(i, quiet)) != "";
    EXPECT_TRUE(attached);
    ++count;
  }
  EXPECT_GT(count, 400);
}

}  // namespace
