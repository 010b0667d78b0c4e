// The PEM object: a mixed corpus made by openssl and ssh-keygen read with
// LF and CRLF line ends, the traditional DEK-Info ciphers, our output
// checked by openssl, truncated blocks, p7b DER, items and chains.
#include "toolkit/pki/pem_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/private_key_impl.h"

namespace {

using namespace pkcstest;

struct PemRelease {
  void operator()(PemImpl* p) const { ImplBase::releaseChecked(p); }
};
using PemPtr = std::unique_ptr<PemImpl, PemRelease>;

PemPtr newPem() { return PemPtr(PemImpl::create()); }

std::string lastLog(PemImpl& pem) {
  MultiString text;
  pem.getLastErrorText(text);
  return text.getUtf8();
}

bool loadText(PemImpl& pem, const std::string& text, const char* password) {
  MultiString t;
  MultiString pw;
  t.setUtf8N(text.data(), std::uint32_t(text.size()));
  pw.setUtf8(password);
  return pem.LoadPem(t, pw, nullptr);
}

std::string withCrlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string pkcs1Of(AsymKey* key) {
  ByteBuffer der;
  NullLog log;
  return key && key->toPrivKeyDer(true, der, log) ? stringOf(der) : std::string();
}

class PemObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = makePemPeerFixtures("pem_object");
    if (!dir_) return;
    openssl({"rsa", "-in", (*dir_ / "leaf.key").string(), "-traditional", "-outform", "DER", "-out",
             (*dir_ / "leaf.der").string()},
            *dir_ / "der.log");
    ks::test::runProgram({"ssh-keygen", "-e", "-f", (*dir_ / "ssh.key.pub").string()}, *dir_ / "ssh2.pub");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl or ssh-keygen is missing";
  }
  static std::string file(const char* name) { return ks::test::ReadFile(*dir_ / name); }
  static fs::path path(const std::string& name) { return *dir_ / name; }
  // Runs openssl; true on exit status 0.
  static bool peer(std::vector<std::string> args) { return openssl(args, *dir_ / "peer.out"); }

  static fs::path* dir_;
};

fs::path* PemObjectTest::dir_ = nullptr;

TEST_F(PemObjectTest, MixedCorpusLoadsEveryItemWithLfAndCrlf) {
  const std::string corpus = file("leaf.pem") + file("leaf.trad_aes256.pem") + file("leaf.des3.pem") +
                             file("leaf.p8enc.pem") + file("leaf.p8.pem") + file("bundle.p7b.pem") +
                             file("printed.pem") + file("leaf.csr") + file("crl.pem") + file("nodes.pem") +
                             file("ssh.key") + file("ec.pub.pem") + file("ssh2.pub");
  const std::string leafKey = file("leaf.der");
  ASSERT_FALSE(leafKey.empty());
  for (const std::string& text : {corpus, withCrlf(corpus)}) {
    PemPtr pem = newPem();
    ASSERT_TRUE(loadText(*pem, text, "pw")) << lastLog(*pem);
    // Keys: traditional AES-256, triple DES, encrypted and plain PKCS#8,
    // the pkcs12 -nodes key and the openssh key.
    ASSERT_EQ(pem->numPrivateKeys(), 6);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pkcs1Of(pem->getPrivateKey(i)), leafKey) << "key " << i;
    EXPECT_TRUE(pem->getPrivateKey(5)->isEcc());
    EXPECT_EQ(pem->numPublicKeys(), 1);
    EXPECT_TRUE(pem->getPublicKey(0)->isEcc());
    // The leaf, two from the p7b block, two printed, two after Bag Attributes.
    EXPECT_EQ(pem->numCerts(), 7);
    EXPECT_EQ(pem->numCsrs(), 1);
    EXPECT_EQ(pem->numCrls(), 1);

    Pkcs12KeyBag* bag = pem->getKeyBag(4);
    EXPECT_STREQ(bag->bagAttributes.friendlyName.getString(), "Leaf Friendly");
    EXPECT_EQ(bag->bagAttributes.localKeyId.getSize(), 20u);
    NullLog log;
    Certificate* leaf = pem->getCert(5, log);
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf->bagAttributes.friendlyName.getString(), "Leaf Friendly");
    EXPECT_EQ(stringOf(leaf->bagAttributes.localKeyId), stringOf(bag->bagAttributes.localKeyId));
    leaf->decRef();
  }
}

TEST_F(PemObjectTest, EveryDekInfoCipherDecryptsAndAWrongPasswordFails) {
  struct Case {
    const char* file;
    const char* dekName;
    bool padded;
  };
  const Case cases[] = {{"dek.aes128.pem", "AES-128-CBC", true}, {"dek.aes192.pem", "AES-192-CBC", true},
                        {"dek.aes256.pem", "AES-256-CBC", true}, {"dek.des.pem", "DES-CBC", true},
                        {"dek.des3.pem", "DES-EDE3-CBC", true},  {"dek.des-ede3-cfb.pem", "DES-EDE3-CFB", false}};
  const std::string leafKey = file("leaf.der");
  for (const Case& c : cases) {
    const std::string text = file(c.file);
    ASSERT_NE(text.find(c.dekName), std::string::npos) << c.file;
    for (const std::string& form : {text, withCrlf(text)}) {
      PemPtr pem = newPem();
      ASSERT_TRUE(loadText(*pem, form, "pw")) << c.file << lastLog(*pem);
      ASSERT_EQ(pem->numPrivateKeys(), 1) << c.file;
      EXPECT_EQ(pkcs1Of(pem->getPrivateKey(0)), leafKey) << c.file;

      EXPECT_FALSE(loadText(*pem, form, "wrong")) << c.file;
      EXPECT_EQ(pem->numPrivateKeys(), 0) << c.file;
      const std::string log = lastLog(*pem);
      EXPECT_NE(log.find("Failed to load private key..."), std::string::npos) << c.file;
      EXPECT_NE(log.find("Failed to add PEM item."), std::string::npos) << c.file;
      EXPECT_EQ(log.find("wrong"), std::string::npos) << "the password reached the log";
    }
  }
}

TEST_F(PemObjectTest, OurOutputPassesOpenssl) {
  PemPtr pem = newPem();
  const std::string input = file("leaf.key") + file("leaf.pem") + file("ca.pem") + file("leaf.csr") + file("crl.pem");
  ASSERT_TRUE(loadText(*pem, input, "")) << lastLog(*pem);
  ASSERT_EQ(pem->numCerts(), 2);
  struct Case {
    const char* format;
    const char* encryptAlg;
    const char* expectBlock;
  };
  const Case cases[] = {{"pkcs8", "", "-----BEGIN PRIVATE KEY-----"},
                        {"pkcs1", "", "-----BEGIN RSA PRIVATE KEY-----"},
                        {"pkcs8", "aes256", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
                        {"pkcs8", "3des", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
                        {"PKCS1", "aes256", "DEK-Info: AES-256-CBC,"},
                        {"pkcs1", "aes128", "DEK-Info: AES-128-CBC,"},
                        {"pkcs1", "3des", "DEK-Info: DES-EDE3-CBC,"}};
  int n = 0;
  for (const Case& c : cases) {
    MultiString format;
    format.setUtf8(c.format);
    pem->setPrivateKeyOutputFormat(format);
    MultiString alg;
    MultiString pw;
    MultiString out;
    alg.setUtf8(c.encryptAlg);
    pw.setUtf8("pw");
    ASSERT_TRUE(pem->ToPemEx(false, false, false, false, alg, pw, out)) << lastLog(*pem);
    const std::string text = out.getUtf8();
    EXPECT_NE(text.find(c.expectBlock), std::string::npos) << c.format << " " << c.encryptAlg;
    const fs::path ours = path("ours" + std::to_string(n++) + ".pem");
    ks::test::WriteFile(ours, text);
    EXPECT_TRUE(peer({"pkey", "-check", "-noout", "-passin", "pass:pw", "-in", ours.string()})) << text;
    EXPECT_TRUE(peer({"x509", "-noout", "-in", ours.string()}));
    EXPECT_TRUE(peer({"req", "-noout", "-verify", "-in", ours.string()}));
    EXPECT_TRUE(peer({"crl", "-noout", "-in", ours.string()}));
    EXPECT_TRUE(peer({"pkcs12", "-export", "-in", ours.string(), "-passin", "pass:pw", "-passout", "pass:x",
                      "-out", path("ours.p12").string()}));
    // And back through our reader.
    PemPtr again = newPem();
    EXPECT_TRUE(loadText(*again, text, "pw")) << lastLog(*again);
    EXPECT_EQ(pkcs1Of(again->getPrivateKey(0)), file("leaf.der"));
    EXPECT_EQ(again->numCerts(), 2);
  }
}

TEST_F(PemObjectTest, ExtendedAttributesAreWrittenWhereTheReaderFindsThem) {
  PemPtr pem = newPem();
  ASSERT_TRUE(loadText(*pem, file("nodes.pem"), "")) << lastLog(*pem);
  MultiString alg;
  MultiString pw;
  MultiString out;
  ASSERT_TRUE(pem->ToPemEx(true, false, false, false, alg, pw, out));
  const std::string text = out.getUtf8();
  EXPECT_NE(text.find("subject=/C=US/O=Pem Test/CN=leaf.example\r\n"), std::string::npos) << text;
  // The root is self-signed: a subject line and no issuer line; its two OUs
  // keep the comma before the second.
  EXPECT_NE(text.find("subject=/C=US/O=Pem Test/OU=Unit A, OU=Unit B/CN=Pem Root\r\n-----BEGIN"), std::string::npos);
  EXPECT_EQ(text.find("issuer=/C=US/O=Pem Test/OU=Unit A, OU=Unit B/CN=Pem Root\r\n-----BEGIN"),
            text.rfind("issuer=/C=US/O=Pem Test/OU=Unit A, OU=Unit B/CN=Pem Root\r\n-----BEGIN"));
  PemPtr again = newPem();
  ASSERT_TRUE(loadText(*again, text, ""));
  EXPECT_STREQ(again->getKeyBag(0)->bagAttributes.friendlyName.getString(), "Leaf Friendly");
  NullLog log;
  Certificate* leaf = again->getCert(0, log);
  ASSERT_NE(leaf, nullptr);
  EXPECT_STREQ(leaf->bagAttributes.friendlyName.getString(), "Leaf Friendly");
  leaf->decRef();
  ks::test::WriteFile(path("extended.pem"), text);
  EXPECT_TRUE(peer({"pkcs12", "-export", "-in", path("extended.pem").string(), "-passout", "pass:x", "-out",
                    path("extended.p12").string()}));
}

TEST_F(PemObjectTest, P7bDerLoadsItsCertificatesAndASingleCertificateIsRefused) {
  PemPtr pem = newPem();
  ByteBuffer der = bufferOf(file("bundle.p7b"));
  ASSERT_TRUE(pem->LoadP7b(der, nullptr)) << lastLog(*pem);
  EXPECT_EQ(pem->numCerts(), 2);
  ByteBuffer certDer;
  NullLog log;
  Certificate* first = pem->getCert(0, log);
  ASSERT_NE(first, nullptr);
  first->appendDer(certDer);
  first->decRef();
  EXPECT_FALSE(pem->LoadP7b(certDer, nullptr));
  EXPECT_NE(lastLog(*pem).find("ASN.1 does not seem to be PKCS7 (p7b)"), std::string::npos);
  EXPECT_EQ(pem->numCerts(), 0);
}

TEST_F(PemObjectTest, TruncatedBlocksFailWithTheItemsBeforeKept) {
  const std::string cert = file("leaf.pem");
  const std::string body = "MIIBCgKCAQEAvUjQOYw6exuVJcwr/D+VdbEGAmRn6cxvqXd82U890esisA==\n";
  struct Case {
    const char* name;
    std::string tail;
    bool ok;
  };
  const Case cases[] = {
      {"BEGIN line only", "-----BEGIN CERTIFICATE", false},
      {"END without closing dashes", "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE", false},
      {"no END at all", "-----BEGIN CERTIFICATE-----\n" + body, false},
      {"second style END without its closer", "---- BEGIN CERTIFICATE ----\n" + body + "---- END CERTIFICATE", false},
      {"unknown label", "-----BEGIN SOMETHING ELSE-----\n" + body + "-----END SOMETHING ELSE-----\n", true},
  };
  for (const Case& c : cases) {
    PemPtr pem = newPem();
    EXPECT_EQ(loadText(*pem, cert + c.tail, ""), c.ok) << c.name;
    EXPECT_EQ(pem->numCerts(), 1) << c.name;
    if (!c.ok) {
      EXPECT_NE(lastLog(*pem).find("Failed to add PEM item."), std::string::npos) << c.name;
    }
    // Alone, the broken block fails too (and no base64 fallback is tried).
    PemPtr alone = newPem();
    EXPECT_EQ(loadText(*alone, c.tail, ""), c.ok) << c.name;
    EXPECT_EQ(alone->numPrivateKeys() + alone->numPublicKeys() + alone->numCerts(), 0) << c.name;
  }
}

TEST_F(PemObjectTest, BareBase64KeyAndMixedEndStyles) {
  PemPtr pem = newPem();
  const std::string leafKey = file("leaf.der");
  ByteBuffer der = bufferOf(leafKey);
  CharBuilder b64;
  der.encode("base64", b64);
  ASSERT_TRUE(loadText(*pem, b64.getString(), ""));
  ASSERT_EQ(pem->numPrivateKeys(), 1);
  EXPECT_EQ(pkcs1Of(pem->getPrivateKey(0)), leafKey);
  EXPECT_FALSE(loadText(*pem, "plain words here", ""));
  EXPECT_FALSE(loadText(*pem, "", ""));

  std::string cert = file("leaf.pem");
  const std::size_t end = cert.find("-----END CERTIFICATE-----");
  cert.replace(end, std::string::npos, "---- END CERTIFICATE ----\n");
  ASSERT_TRUE(loadText(*pem, cert, "")) << lastLog(*pem);
  EXPECT_EQ(pem->numCerts(), 1);
  EXPECT_EQ(pem->numPrivateKeys(), 0) << "a load without AppendOnLoad replaces the lists";
  pem->setAppendOnLoad(true);
  ASSERT_TRUE(loadText(*pem, file("ca.pem"), ""));
  EXPECT_EQ(pem->numCerts(), 2);
}

TEST_F(PemObjectTest, ItemsInAndOut) {
  PemPtr pem = newPem();
  // A CSR given as base64 comes back as one line; read from PEM, as stored.
  std::string csrPem = file("leaf.csr");
  const std::size_t a = csrPem.find('\n') + 1;
  const std::string csrBody = csrPem.substr(a, csrPem.find("-----END") - a);
  MultiString type, enc, data, sub, out;
  type.setUtf8("csr");
  enc.setUtf8("base64");
  data.setUtf8(csrBody.c_str());
  ASSERT_TRUE(pem->AddItem(type, enc, data));
  ASSERT_TRUE(pem->GetEncodedItem(type, sub, enc, 0, out));
  EXPECT_EQ(std::string(out.getUtf8()).find('\n'), std::string::npos);
  ASSERT_TRUE(loadText(*pem, csrPem, ""));
  ASSERT_TRUE(pem->GetEncodedItem(type, sub, enc, 0, out));
  EXPECT_NE(std::string(out.getUtf8()).find('\n'), std::string::npos);

  // Certificate bytes that are no certificate are accepted now and fail
  // only when the certificate is needed.
  type.setUtf8("certificate");
  enc.setUtf8("hex");
  data.setUtf8("0102030405");
  ASSERT_TRUE(pem->AddItem(type, enc, data));
  EXPECT_EQ(pem->numCerts(), 1);
  NullLog log;
  EXPECT_EQ(pem->getCert(0, log), nullptr);

  // A private key by default comes back as PKCS#1, by "pkcs8" as PKCS#8.
  ASSERT_TRUE(loadText(*pem, file("leaf.key"), ""));
  type.setUtf8("PrivateKey");
  enc.setUtf8("base64");
  ASSERT_TRUE(pem->GetEncodedItem(type, sub, enc, 0, out));
  ByteBuffer back;
  back.appendEncoded(out.getUtf8(), "base64");
  EXPECT_EQ(stringOf(back), file("leaf.der"));
  type.setUtf8("nothing");
  EXPECT_FALSE(pem->GetEncodedItem(type, sub, enc, 0, out));
  EXPECT_NE(lastLog(*pem).find("Unrecognized item type"), std::string::npos);
}

TEST_F(PemObjectTest, PrivateKeyChainAndObjects) {
  PemPtr pem = newPem();
  ASSERT_TRUE(loadText(*pem, file("ca.pem") + file("leaf.key") + file("leaf.pem"), ""));
  NullLog log;
  ObjectArray chain;
  ASSERT_TRUE(pem->getPrivateKeyChain(0, chain, log));
  ASSERT_EQ(chain.size(), 2);
  MultiString dn;
  CertHolder::certAt(chain, 0, log)->getSubjectDN(dn, log);
  EXPECT_NE(std::string(dn.getUtf8()).find("leaf.example"), std::string::npos);
  CertHolder::certAt(chain, 1, log)->getSubjectDN(dn, log);
  EXPECT_NE(std::string(dn.getUtf8()).find("Pem Root"), std::string::npos);

  // A key object with that chain adds one key and two certificates.
  PrivateKeyImpl* key = pem->GetPrivateKey(0);
  ASSERT_NE(key, nullptr);
  PemPtr other = newPem();
  ASSERT_TRUE(other->AddPrivateKey2(key, chain));
  EXPECT_EQ(other->numPrivateKeys(), 1);
  EXPECT_EQ(other->numCerts(), 2);
  for (std::int32_t i = 0; i < chain.size(); ++i) delete chain.at(i);
  chain.forgetAll();

  // Without the key's certificate there is no chain.
  PemPtr lone = newPem();
  ASSERT_TRUE(lone->AddPrivateKey(key));
  lone->setAppendOnLoad(true);
  ASSERT_TRUE(loadText(*lone, file("ca.pem"), ""));
  VexmoorLog capture;
  EXPECT_FALSE(lone->getPrivateKeyChain(0, chain, capture));
  EXPECT_NE(logText(capture).find("Failed to find/build certificate chain for a private key."), std::string::npos);
  EXPECT_EQ(chain.size(), 0);
  key->decRef();
}

TEST_F(PemObjectTest, Ed25519KeysPassThroughKeyObjects) {
  PemPtr pem = newPem();
  ASSERT_TRUE(loadText(*pem, file("ed.key"), ""));
  PrivateKeyImpl* key = pem->GetPrivateKey(0);
  ASSERT_NE(key, nullptr) << lastLog(*pem);
  PemPtr other = newPem();
  ASSERT_TRUE(other->AddPrivateKey(key));
  key->decRef();
  ASSERT_EQ(other->numPrivateKeys(), 1);
  EXPECT_TRUE(other->getPrivateKey(0)->isEd25519());
  EXPECT_TRUE(other->getPrivateKey(0)->samePublicKey(*pem->getPrivateKey(0)));
}

TEST(PemSlashForm, KnownLabelsTakeASlashOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"C=US, O=Acme, CN=host", "C=US/O=Acme/CN=host"},
      {"C=US, OU=A, OU=B, CN=x", "C=US/OU=A, OU=B/CN=x"},
      {"CN=x, 1.2.3.4=v, E=a@b", "CN=x, 1.2.3.4=v/E=a@b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    CharBuilder dn(c.in);
    dnToSlashForm(dn);
    EXPECT_STREQ(dn.getString() ? dn.getString() : "", c.out) << c.in;
  }
}

TEST(PemObject, EmptyObjectWritesNothingAndJksFails) {
  PemPtr pem(PemImpl::create());
  MultiString out;
  EXPECT_TRUE(pem->ToPem(out));
  EXPECT_STREQ(out.getUtf8(), "");
  MultiString alias, pw;
  EXPECT_EQ(pem->ToJks(alias, pw), nullptr);  // nothing to convert
  EXPECT_EQ(pem->classId(), 14);
}

}  // namespace
