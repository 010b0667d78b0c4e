// The certificate object's loads, exports and keys against openssl's view
// of the same openssl-made certificates and PFX files.
#include "toolkit/certstore/cert_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/private_key_impl.h"
#include "toolkit/text/text_codec.h"

namespace {

namespace fs = std::filesystem;

fs::path* g_dir = nullptr;
fs::path path(const std::string& name) { return *g_dir / name; }
// The same file as the object sees it, on drive C of the test machine.
std::string winPath(const std::string& name) { return "C:\\certobj\\" + name; }
std::string read(const std::string& name) { return ks::test::ReadFile(path(name)); }

bool openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ks::test::runProgram(argv, path("out.txt")) == 0;
}

ByteBuffer bytes(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string str(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

std::string logOf(CertImpl& c) {
  CharBuilder text;
  c.getLog().getText(text);
  return text.getString() ? text.getString() : "";
}

std::string derOf(CertImpl& c) {
  ByteBuffer der;
  c.ExportCertDer(der);
  return str(der);
}

std::string withoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

struct Obj {
  CertImpl* c = CertImpl::create();
  ~Obj() { c->decRef(); }
  CertImpl* operator->() const { return c; }
};

class CertObject : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ks::test::haveProgram("openssl")) return;
    auto drive = win::FindDrive('C');
    ASSERT_TRUE(drive.has_value());
    g_dir = new fs::path(drive->hostPath / "certobj");
    fs::create_directories(*g_dir);
    ks::test::WriteFile(path("ext.cnf"),
                        "[ca]\nbasicConstraints=critical,CA:true\nsubjectKeyIdentifier=hash\n"
                        "[leaf]\nbasicConstraints=CA:false\nauthorityKeyIdentifier=keyid\n");
    ASSERT_TRUE(openssl({"req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=Root", "-newkey", "rsa:2048",
                         "-keyout", path("root.key").string(), "-out", path("root.pem").string()}));
    issue("int", "root", "ca");
    issue("leaf", "int", "leaf");
    issue("other", "int", "leaf");
    ASSERT_TRUE(openssl({"x509", "-in", path("leaf.pem").string(), "-outform", "DER", "-out",
                         path("leaf.der").string()}));
    ASSERT_TRUE(openssl({"x509", "-in", path("leaf.pem").string(), "-noout", "-fingerprint", "-sha1"}));
    ks::test::WriteFile(path("leaf.sha1"), read("out.txt"));
    ASSERT_TRUE(openssl({"crl2pkcs7", "-nocrl", "-certfile", path("leaf.pem").string(), "-outform", "DER", "-out",
                         path("leaf.p7b").string()}));
    ks::test::WriteFile(path("chain.pem"), read("int.pem") + read("root.pem"));
    ASSERT_TRUE(openssl({"pkcs12", "-export", "-in", path("leaf.pem").string(), "-inkey", path("leaf.key").string(),
                         "-certfile", path("chain.pem").string(), "-passout", "pass:pfx pw", "-out",
                         path("full.pfx").string()}));
    ASSERT_TRUE(openssl({"pkcs12", "-export", "-nokeys", "-in", path("leaf.pem").string(), "-certfile",
                         path("chain.pem").string(), "-passout", "pass:pfx pw", "-out", path("nokeys.pfx").string()}));
    ASSERT_TRUE(openssl({"pkey", "-in", path("leaf.key").string(), "-outform", "DER", "-out",
                         path("leaf.key.der").string()}));
  }
  static void TearDownTestSuite() {
    delete g_dir;
    g_dir = nullptr;
  }
  void SetUp() override {
    if (!g_dir) GTEST_SKIP() << "openssl is not installed";
  }
  static void issue(const std::string& name, const std::string& issuer, const std::string& section) {
    ASSERT_TRUE(openssl({"req", "-new", "-nodes", "-subj", "/CN=" + name, "-newkey", "rsa:2048", "-keyout",
                         path(name + ".key").string(), "-out", path(name + ".csr").string()}));
    ASSERT_TRUE(openssl({"x509", "-req", "-days", "30", "-in", path(name + ".csr").string(), "-CA",
                         path(issuer + ".pem").string(), "-CAkey", path(issuer + ".key").string(), "-set_serial",
                         std::to_string(name.size() * 7 + 11), "-extfile", path("ext.cnf").string(), "-extensions",
                         section, "-out", path(name + ".pem").string()}));
  }
  static std::string base64Body() {
    std::string pem = read("leaf.pem");
    const std::size_t a = pem.find('\n') + 1;
    return pem.substr(a, pem.find("-----END") - a);
  }
};

TEST_F(CertObject, EveryLoadFormGivesOpensslsDer) {
  const std::string der = read("leaf.der");
  const std::string pem = read("leaf.pem");
  std::string utf16;
  for (char ch : base64Body()) utf16 += std::string{ch, '\0'};
  std::string sha1 = read("leaf.sha1");
  sha1 = sha1.substr(sha1.find('=') + 1);
  sha1.erase(std::remove_if(sha1.begin(), sha1.end(), [](char ch) { return ch == ':' || std::isspace(ch); }),
             sha1.end());

  struct Row {
    const char* form;
    std::function<bool(CertImpl&)> load;
  };
  const std::vector<Row> rows = {
      {"file DER", [&](CertImpl& c) { return c.LoadFromFile(winPath("leaf.der").c_str()); }},
      {"file PEM", [&](CertImpl& c) { return c.LoadFromFile(winPath("leaf.pem").c_str()); }},
      {"PEM text", [&](CertImpl& c) { return c.LoadPem(pem.c_str()); }},
      {"base64", [&](CertImpl& c) { return c.LoadFromBase64(base64Body().c_str()); }},
      {"base64 given PEM", [&](CertImpl& c) { return c.LoadFromBase64(pem.c_str()); }},
      {"binary DER", [&](CertImpl& c) { return c.LoadFromBinary(bytes(der)); }},
      {"binary PEM inside text", [&](CertImpl& c) { return c.LoadFromBinary(bytes("note\n" + pem + "tail\n")); }},
      {"binary PKCS#7", [&](CertImpl& c) { return c.LoadFromBinary(bytes(read("leaf.p7b"))); }},
      {"binary UTF-16LE base64", [&](CertImpl& c) { return c.LoadFromBinary(bytes(utf16)); }},
      {"encoded", [&](CertImpl& c) { return c.SetFromEncoded(base64Body().c_str()); }},
      {"PFX data", [&](CertImpl& c) { return c.LoadPfxData(bytes(read("full.pfx")), "pfx pw"); }},
      {"PFX file", [&](CertImpl& c) { return c.LoadPfxFile(winPath("full.pfx").c_str(), "pfx pw"); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.form);
    Obj o;
    ASSERT_TRUE(r.load(*o.c)) << logOf(*o.c);
    EXPECT_TRUE(derOf(*o.c) == der);
    MultiString hex;
    NullLog quiet;
    o->getCertificate()->getSha1ThumbprintHex(hex, quiet);
    std::string ours = hex.getUtf8();
    std::transform(ours.begin(), ours.end(), ours.begin(), [](unsigned char ch) { return std::toupper(ch); });
    EXPECT_EQ(ours, sha1);
  }
}

// Bad input fails with "Failed." and leaves the earlier certificate and
// its set in place.
TEST_F(CertObject, BadInputKeepsTheEarlierCertificate) {
  const std::string der = read("leaf.der");
  const std::string pem = read("leaf.pem");
  const std::string noEnd = pem.substr(0, pem.find("-----END"));
  struct Row {
    const char* what;
    std::function<bool(CertImpl&)> load;
  };
  const std::vector<Row> rows = {
      {"bad base64", [](CertImpl& c) { return c.LoadFromBase64("%%% not base64 %%%"); }},
      {"encoded bad base64", [](CertImpl& c) { return c.SetFromEncoded("%%% not base64 %%%"); }},
      {"DER cut by one byte", [&](CertImpl& c) { return c.LoadFromBinary(bytes(der.substr(0, der.size() - 1))); }},
      {"empty bytes", [](CertImpl& c) { return c.LoadFromBinary(ByteBuffer()); }},
      {"PEM without its end line", [&](CertImpl& c) { return c.LoadPem(noEnd.c_str()); }},
      {"binary PEM without its end line", [&](CertImpl& c) { return c.LoadFromBinary(bytes(noEnd)); }},
      {"PFX wrong password", [&](CertImpl& c) { return c.LoadPfxData(bytes(read("full.pfx")), "wrong"); }},
      {"PFX cut", [&](CertImpl& c) {
         const std::string pfx = read("full.pfx");
         return c.LoadPfxData(bytes(pfx.substr(0, pfx.size() / 2)), "pfx pw");
       }},
      {"missing file", [&](CertImpl& c) { return c.LoadFromFile(winPath("nothing.der").c_str()); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Obj o;
    ASSERT_TRUE(o->LoadPfxData(bytes(read("full.pfx")), "pfx pw"));
    SysCerts* before = o->getSysCerts();
    EXPECT_FALSE(r.load(*o.c));
    EXPECT_NE(logOf(*o.c).find("Failed."), std::string::npos) << logOf(*o.c);
    EXPECT_TRUE(derOf(*o.c) == der);
    EXPECT_EQ(o->getSysCerts(), before);
    EXPECT_TRUE(o->HasPrivateKey());
  }
}

TEST_F(CertObject, PemExportEqualsOpenssl) {
  Obj o;
  ASSERT_TRUE(o->LoadFromBinary(bytes(read("leaf.der"))));
  CharBuilder pem;
  ASSERT_TRUE(o->ExportCertPEM(pem));
  const std::string text = pem.getString();
  EXPECT_EQ(text.rfind("-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  EXPECT_EQ(withoutCr(text), read("leaf.pem"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), std::count(text.begin(), text.end(), '\n'));

  CharBuilder path1;
  ASSERT_TRUE(o->X509PKIPathv1(path1));
  ByteBuffer seq;
  ASSERT_TRUE(TextCodec::decodeBase64(path1.getString(), path1.getSize(), seq));
  const std::string s = str(seq);
  ASSERT_GE(s.size(), read("leaf.der").size());
  EXPECT_EQ(static_cast<unsigned char>(s[0]), 0x30);
  EXPECT_EQ(s.substr(s.size() - read("leaf.der").size()), read("leaf.der"));

  Obj empty;
  CharBuilder none;
  EXPECT_FALSE(empty->ExportCertPEM(none));
  EXPECT_NE(logOf(*empty.c).find("No certificate"), std::string::npos);
}

TEST_F(CertObject, PemFileToDerFile) {
  const std::string body = base64Body();
  struct Row {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"plain", read("leaf.pem"), true},
      {"CR LF lines", "-----BEGIN CERTIFICATE-----\r\n" + body + "-----END CERTIFICATE-----\r\n", true},
      {"Proc-Type headers",
       "-----BEGIN CERTIFICATE-----\r\nProc-Type: 4,ENCRYPTED\r\nDEK-Info: AES-128-CBC,00\r\n\r\n" + body +
           "-----END CERTIFICATE-----\r\n",
       true},
      {"headers without blank line", "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n" + body, false},
      {"not PEM", body, false},
  };
  Obj o;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ks::test::WriteFile(path("in.pem"), r.text);
    fs::remove(path("out.der"));
    EXPECT_EQ(o->PemFileToDerFile(winPath("in.pem").c_str(), winPath("out.der").c_str()), r.ok) << logOf(*o.c);
    if (r.ok)
      EXPECT_EQ(read("out.der"), read("leaf.der"));
    else
      EXPECT_FALSE(fs::exists(path("out.der")));
  }
}

TEST_F(CertObject, PrivateKeys) {
  Obj o;
  ASSERT_TRUE(o->LoadPfxData(bytes(read("full.pfx")), "pfx pw")) << logOf(*o.c);
  EXPECT_TRUE(o->HasPrivateKey());

  PrivateKeyImpl* key = o->ExportPrivateKey();
  ASSERT_NE(key, nullptr);
  AsymKey copy;
  ByteBuffer pkcs1;
  NullLog quiet;
  ASSERT_TRUE(key->copyKeyTo(copy, quiet));
  ASSERT_TRUE(copy.toPrivKeyDer(true, pkcs1, quiet));
  EXPECT_TRUE(str(pkcs1) == read("leaf.key.der"));
  key->decRef();

  // Another certificate's key is refused and the key stays.
  PrivateKeyImpl* other = PrivateKeyImpl::create();
  ASSERT_TRUE(other->loadPrivateKey(bytes(read("other.key")), "", 0, quiet));
  EXPECT_FALSE(o->SetPrivateKey(other));
  EXPECT_NE(logOf(*o.c).find("This is not the private key for this certificate."), std::string::npos);
  other->decRef();
  key = o->ExportPrivateKey();
  ASSERT_NE(key, nullptr);
  ByteBuffer again;
  ASSERT_TRUE(key->copyKeyTo(copy, quiet));
  ASSERT_TRUE(copy.toPrivKeyDer(true, again, quiet));
  EXPECT_TRUE(str(again) == read("leaf.key.der"));

  // The matching key is taken by a certificate loaded without one.
  Obj bare;
  ASSERT_TRUE(bare->LoadFromBinary(bytes(read("leaf.der"))));
  EXPECT_FALSE(bare->HasPrivateKey());
  EXPECT_TRUE(bare->SetPrivateKey(key)) << logOf(*bare.c);
  EXPECT_TRUE(bare->HasPrivateKey());
  key->decRef();

  // Avoiding Windows key access makes the key non-exportable by answer
  // only: the software key still comes out.
  o->put_AvoidWindowsPkAccess(true);
  EXPECT_FALSE(o->PrivateKeyExportable());
  PrivateKeyImpl* still = o->ExportPrivateKey();
  EXPECT_NE(still, nullptr);
  if (still) still->decRef();
}

TEST_F(CertObject, PfxExportOpensWithOpenssl) {
  Obj o;
  ASSERT_TRUE(o->LoadPfxData(bytes(read("full.pfx")), "pfx pw"));
  for (const bool chain : {false, true}) {
    SCOPED_TRACE(chain);
    ByteBuffer pfx;
    ASSERT_TRUE(o->ExportToPfxData("new pw", chain, pfx)) << logOf(*o.c);
    ks::test::WriteFile(path("export.pfx"), str(pfx));
    ASSERT_TRUE(openssl({"pkcs12", "-in", path("export.pfx").string(), "-info", "-passin", "pass:new pw", "-nodes",
                         "-out", path("export.txt").string()}))
        << read("out.txt");
    const std::string text = read("export.txt");
    EXPECT_NE(text.find("PRIVATE KEY"), std::string::npos);
    EXPECT_NE(text.find("subject=CN = leaf"), std::string::npos) << text;
    EXPECT_EQ(text.find("subject=CN = int") != std::string::npos, chain) << text;
  }
  Obj bare;
  ASSERT_TRUE(bare->LoadFromBinary(bytes(read("leaf.der"))));
  ByteBuffer pfx;
  EXPECT_FALSE(bare->ExportToPfxData("pw", false, pfx));
}

// A PFX without keys loads no certificate: the key check that decides
// the result finds none, and the object stays as it was.
TEST_F(CertObject, PfxWithoutKeys) {
  Obj o;
  EXPECT_FALSE(o->LoadPfxData(bytes(read("nokeys.pfx")), "pfx pw"));
  EXPECT_EQ(o->getCertificate(), nullptr);
}

// Both smart-card interfaces fail here; the order flips as each fails.
TEST_F(CertObject, SmartCardFailsThroughBothPaths) {
  Obj o;
  EXPECT_FALSE(o->LoadFromSmartcard(""));
  const std::string first = logOf(*o.c);
  const bool capiFirst = first.find("using CryptoAPI.  Retrying with MS CNG...") != std::string::npos;
  const bool cngFirst = first.find("using MS CNG.  Retrying with CryptoAPI...") != std::string::npos;
  EXPECT_NE(capiFirst, cngFirst) << first;
  EXPECT_FALSE(o->LoadFromSmartcard(""));
  EXPECT_EQ(o->getCertificate(), nullptr);

  o->put_SmartCardPin("1234");
  MultiString pin;
  o->get_SmartCardPin(pin);
  EXPECT_STREQ(pin.getUtf8(), "1234");
}

}  // namespace
