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
    EXPECT_EQ(r.log.find("pw"), std::string::npos);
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
