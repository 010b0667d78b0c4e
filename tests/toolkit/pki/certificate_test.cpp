// The certificate object: every form createFromBinary takes, the accessors
// against Python's cryptography and openssl, SPKI pins, the holder's single
// parse, and the CryptoAPI bridge over the software stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/kernel32/paths.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/pki/key_container_support.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/text/text_codec.h"

using namespace x509test;

namespace {

// Owns one reference.
struct CertRef {
  // Takes a reference of its own, which suits the load and create functions here, whose results
  // start uncounted. An object that already carries a counted reference, as from
  // createCountedFromX509, would keep that one and leak if it were only wrapped here. Null is
  // allowed, so a test can wrap first and assert afterwards.
  explicit CertRef(Certificate* c) : cert(c) {
    if (cert) cert->incRef();
  }
  ~CertRef() {
    if (cert) cert->decRef();
  }
  // A copy would drop the same reference twice.
  CertRef(const CertRef&) = delete;
  CertRef& operator=(const CertRef&) = delete;
  Certificate* operator->() const { return cert; }
  Certificate* cert;
};

std::string derOf(Certificate* cert) {
  ByteBuffer der;
  cert->appendDer(der);
  return stringOf(der);
}

std::string base64Of(const std::string& bytes, bool lines) {
  CharBuilder out;
  if (lines)
    TextCodec().encodeBase64Lines(bytes.data(), std::uint32_t(bytes.size()), out);
  else
    TextCodec::encodeBase64(bytes.data(), std::uint32_t(bytes.size()), out);
  return out.getString();
}

class Certificates : public ::testing::Test {
 protected:
  // Builds the input once for the suite: a root, three certificates it signs for one leaf key, and
  // an unrelated self-signed EC certificate. Later commands read the files of earlier ones, so the
  // order matters. Without openssl, dir_ stays null and SetUp skips each test.
  static void SetUpTestSuite() {
    if (!ks::test::haveProgram("openssl")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("certificate"));
    const fs::path& d = *dir_;
    auto run = [&](const std::vector<std::string>& args) { ASSERT_TRUE(openssl(args, d / "log.txt")); };
    // The organization contains a comma, which lets a later test see the quoting of name values.
    run({"req", "-x509", "-nodes", "-days", "30", "-sha256", "-subj", "/CN=Test Root/O=Certs, Inc.", "-newkey",
         "rsa:2048", "-keyout", (d / "root.key").string(), "-out", (d / "root.pem").string(), "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    // The key usage bits come back as one byte: digitalSignature is 0x80 and keyEncipherment 0x20,
    // together the 0xA0 expected by the names test.
    ks::test::WriteFile(d / "leaf.ext",
                        "[x]\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth,clientAuth\nsubjectKeyIdentifier=hash\n"
                        "authorityKeyIdentifier=keyid\n"
                        "authorityInfoAccess=OCSP;URI:http://ocsp.example.test/q,caIssuers;URI:http://x.test/ca\n");
    // The e-mail address in the subject matters: it alone decides the secure e-mail answer for a
    // certificate without an extendedKeyUsage. The three certificates signed from this request all
    // carry it.
    run({"req", "-new", "-nodes", "-subj", "/CN=leaf/emailAddress=me@example.test/ST=Somewhere", "-newkey",
         "rsa:2048", "-keyout", (d / "leaf.key").string(), "-out", (d / "leaf.csr").string()});
    // The serial begins with 0x8A, whose top bit is set, so DER puts a zero byte before it. The
    // serial checks depend on that byte.
    run({"x509", "-req", "-days", "30", "-sha256", "-in", (d / "leaf.csr").string(), "-CA", (d / "root.pem").string(),
         "-CAkey", (d / "root.key").string(), "-set_serial", "0x8A0102030405060708", "-extfile",
         (d / "leaf.ext").string(), "-extensions", "x", "-out", (d / "leaf.pem").string()});
    // An authority key identifier of issuer name and serial only, and an
    // extendedKeyUsage without secure e-mail beside an e-mail address.
    ks::test::WriteFile(d / "aki.ext", "[x]\nauthorityKeyIdentifier=issuer:always\nextendedKeyUsage=codeSigning\n");
    run({"x509", "-req", "-days", "30", "-sha256", "-in", (d / "leaf.csr").string(), "-CA", (d / "root.pem").string(),
         "-CAkey", (d / "root.key").string(), "-set_serial", "12", "-extfile", (d / "aki.ext").string(), "-extensions",
         "x", "-out", (d / "akiissuer.pem").string()});
    run({"req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=Other", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:P-256", "-keyout", (d / "other.key").string(), "-out", (d / "other.pem").string()});
    // No extension file is passed, so this one has no extendedKeyUsage at all.
    run({"x509", "-req", "-days", "30", "-sha256", "-in", (d / "leaf.csr").string(), "-CA", (d / "root.pem").string(),
         "-CAkey", (d / "root.key").string(), "-set_serial", "13", "-out", (d / "noeku.pem").string()});
    for (const char* name : {"root", "leaf", "other", "akiissuer", "noeku"})
      run({"x509", "-in", (d / (std::string(name) + ".pem")).string(), "-outform", "DER", "-out",
           (d / (std::string(name) + ".der")).string()});
    // This is the PKCS#8 form of the key, which tests feed in; the traditional form written below
    // is what the certificate object gives back.
    run({"pkey", "-in", (d / "leaf.key").string(), "-outform", "DER", "-out", (d / "leaf.key.der").string()});
    run({"pkey", "-in", (d / "leaf.key").string(), "-pubout", "-out", (d / "leaf.pub").string()});
    run({"rsa", "-in", (d / "leaf.key").string(), "-traditional", "-outform", "DER", "-out",
         (d / "leaf.rsa.der").string()});
    // The order leaf, root, other is relied on: loading a bundle must return the leaf, and the
    // certificate at index 2 must be the other one.
    ks::test::WriteFile(d / "bundle.pem", ks::test::ReadFile(d / "leaf.pem") + ks::test::ReadFile(d / "root.pem") +
                                              ks::test::ReadFile(d / "other.pem"));
    run({"crl2pkcs7", "-nocrl", "-certfile", (d / "bundle.pem").string(), "-out", (d / "bundle.p7b.pem").string()});
    run({"crl2pkcs7", "-nocrl", "-certfile", (d / "bundle.pem").string(), "-outform", "DER", "-out",
         (d / "bundle.p7b").string()});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl is not installed";
  }
  static std::string file(const std::string& name) { return ks::test::ReadFile(*dir_ / name); }
  // The result carries no counted reference, so wrap it in a CertRef. Certificates found in a
  // bundle go into sys, which may be null.
  static Certificate* load(const std::string& bytes, SysCerts* sys, LogSink& log) {
    return createFromBinary(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::uint32_t(bytes.size()), sys,
                            log);
  }
  static fs::path* dir_;
};

fs::path* Certificates::dir_ = nullptr;

// The system stores in a folder of the test's own, reset afterwards, and
// the key containers put for the test, removed afterwards.
class StoreFolder {
 public:
  // The store folder is a setting of the whole process, so just one StoreFolder should be alive at
  // a time; the destructor of one would reset the folder under another.
  explicit StoreFolder(const fs::path& dir) : m_dir(dir) { setSystemStoreFolder(dir.c_str()); }
  ~StoreFolder() {
    setSystemStoreFolder(nullptr);
    for (const auto& [name, machine] : m_containers) pkitest::removeKeyContainer(name.c_str(), machine);
  }
  bool putKey(const char* name, bool machine, const ByteBuffer& keyDer, bool exportable, const char* pin,
              const ByteBuffer* certDer, DWORD keySpec = AT_KEYEXCHANGE) {
    // The name is noted before the container is made, so the destructor also cleans up after a put
    // that fails halfway.
    m_containers.emplace_back(name, machine);
    return pkitest::putKeyContainer(name, machine, keyDer, exportable, pin, certDer, keySpec);
  }
  // A copy would reset the folder and remove the containers while the first object still needs
  // them.
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;
  // A certificate enters a store by being a file in that store's folder, and leaves it when the
  // file is removed.
  void put(const char* store, const std::string& name, const std::string& der) {
    ks::test::WriteFile(m_dir / "CurrentUser" / store / name, der);
  }
  void remove(const char* store, const std::string& name) { fs::remove(m_dir / "CurrentUser" / store / name); }

 private:
  fs::path m_dir;
  // Container name and whether it belongs to the machine, both needed again to remove it.
  std::vector<std::pair<std::string, bool>> m_containers;
};

// Each form has to yield the same leaf, byte for byte. Only the PKCS#7 forms add to the system
// certificates, and they add all three of the bundle, the returned leaf included.
TEST_F(Certificates, EveryFormGivesTheCertificate) {
  const std::string der = file("leaf.der");
  const std::string pem = file("leaf.pem");
  std::string utf16;
  // Base64 text is plain ASCII, so a zero byte after each character makes it UTF-16LE.
  for (char c : base64Of(der, true)) utf16 += std::string{c, '\0'};
  struct Case {
    const char* name;
    std::string bytes;
    // How many certificates the load must add to sys.
    int sysCerts;
  };
  const Case cases[] = {
      {"DER", der, 0},
      {"PEM", pem, 0},
      {"PEM inside text", "Subject: leaf\r\nissuer: root\n\n" + pem + "trailing words\n", 0},
      {"base64", base64Of(der, true), 0},
      {"UTF-16LE base64", utf16, 0},
      {"p7b DER", file("bundle.p7b"), 3},
      {"p7b PEM", file("bundle.p7b.pem"), 3},
      {"PEM in base64", "-----BEGIN CERTIFICATE-----\n" + base64Of(pem, true) + "-----END CERTIFICATE-----\n", 0},
  };
  for (const Case& c : cases) {
    SysCerts* sys = SysCerts::create();
    // Objects from create start uncounted, so the test takes a reference and drops it at the end
    // of the round.
    sys->incRef();
    VexmoorLog log;
    CertRef cert(load(c.bytes, sys, log));
    ASSERT_NE(cert.cert, nullptr) << c.name << "\n" << logText(log);
    EXPECT_EQ(derOf(cert.cert), der) << c.name;
    EXPECT_EQ(sys->numCerts(), c.sysCerts) << c.name;
    if (c.sysCerts) {
      ByteBuffer third;
      // Index 2 is the last of the bundle, which shows that the order of the file is kept.
      ASSERT_TRUE(sys->certDerAt(2, third));
      EXPECT_EQ(stringOf(third), file("other.der")) << c.name;
    }
    sys->decRef();
  }
}

TEST_F(Certificates, FilesAndSharedX509) {
  NullLog log;
  // File paths are Windows paths, on the stand-in's drive C.
  const auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  // The text before the PEM block shows that a file is searched for the marker and need not start
  // with it.
  ks::test::WriteFile(drive->hostPath / "certtest" / "mixed.txt", "notes before\n" + file("leaf.pem"));
  CertRef fromFile(createFromFile("C:\\certtest\\mixed.txt", nullptr, log));
  ASSERT_NE(fromFile.cert, nullptr);
  EXPECT_EQ(derOf(fromFile.cert), file("leaf.der"));
  EXPECT_EQ(createFromFile("C:\\certtest\\missing.pem", nullptr, log), nullptr);

  const char* saved = "C:\\certtest\\saved.der";
  ASSERT_TRUE(fromFile->saveDer(saved, log));
  EXPECT_EQ(ks::test::ReadFile(drive->hostPath / "certtest" / "saved.der"), file("leaf.der"));
  // A certificate object without any content, for the failing save below.
  Certificate* empty = Certificate::create();
  empty->incRef();
  VexmoorLog emptyLog;
  EXPECT_FALSE(empty->saveDer(saved, emptyLog));
  EXPECT_NE(logText(emptyLog).find("Empty certificate."), std::string::npos);
  empty->decRef();

  EXPECT_EQ(Certificate::createFromX509(nullptr, log), nullptr);
  // This variant returns an object whose count is already 1, so the test drops that reference
  // itself and uses no CertRef. The new object shares the parsed certificate with the first
  // instead of parsing again.
  Certificate* counted = Certificate::createCountedFromX509(fromFile->x509(), log);
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->refCount(), 1);
  EXPECT_EQ(counted->x509(), fromFile->x509());
  counted->decRef();

  ByteBuffer which, key;
  // The selector 2 yields the public key, as the comparison with getPublicKeyDer shows.
  ASSERT_TRUE(fromFile->getNameOrKeyDer(2, which, log));
  ASSERT_TRUE(fromFile->getPublicKeyDer(key, log));
  EXPECT_TRUE(which.equals(key));
  ASSERT_TRUE(fromFile->getNameOrKeyDer(1, which, log));
  // For selector 1 the test asks just that the bytes occur somewhere in the certificate's DER.
  EXPECT_NE(file("leaf.der").find(stringOf(which)), std::string::npos);
}

// Many threads asking one certificate for its context get the one wrapper.
TEST_F(Certificates, ConcurrentCallersShareOneContext) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_threads"));
  NullLog log;
  CertRef cert(load(file("leaf.der"), nullptr, log));
  // Sized before the threads start, so each thread writes to its own element and no lock is
  // needed.
  std::vector<MsCertificate*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value; by reference, a thread could see it after the loop has moved
    // on.
    threads.emplace_back([&, i] {
      NullLog threadLog;
      // Other calls run before the one under test, so the threads reach the context along
      // different paths and at different moments.
      cert->isTrustedRootMs(threadLog);
      MultiString serial;
      cert->getSerialNumber(serial, threadLog);
      seen[i] = cert->getMsCertificate(threadLog);
    });
  }
  // The joins must come before the comparison, as they make the threads' writes visible here.
  for (auto& t : threads) t.join();
  for (MsCertificate* m : seen) EXPECT_EQ(m, seen[0]);
  // Without this check, eight null results would count as equal.
  EXPECT_NE(seen[0], nullptr);
}

TEST_F(Certificates, BadInputGivesNullAndAddsNothing) {
  const std::string der = file("leaf.der");
  const std::string pem = file("leaf.pem");
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The rows break the input at different layers: the PEM frame, the DER length, the text coding
  // and the PKCS#7 wrapper. The empty input has an empty message, which is found in any log, so
  // that row only checks the null result and the count.
  const Case cases[] = {
      {"block without END", pem.substr(0, pem.size() / 2), "The DER is not a certificate."},
      {"DER cut by one byte", der.substr(0, der.size() - 1), "The DER is not a certificate."},
      {"base64 of garbage", base64Of(std::string(300, '\x5A') + "\x30\x03\x02\x01\x00", true),
       "The DER is not a certificate."},
      {"base64 of a DER that is no certificate", base64Of(std::string("\x30\x03\x02\x01\x05", 5), false),
       "The DER is not a certificate."},
      {"empty", "", ""},
      {"p7b cut", file("bundle.p7b").substr(0, 700), "The DER is not a certificate."},
  };
  for (const Case& c : cases) {
    SysCerts* sys = SysCerts::create();
    sys->incRef();
    VexmoorLog log;
    Certificate* cert = load(c.bytes, sys, log);
    EXPECT_EQ(cert, nullptr) << c.name;
    // Does nothing for the expected null. If a load wrongly succeeds, this frees the object, which
    // nobody has counted.
    delete cert;
    // Failed input must not leave part of a bundle behind in the system certificates.
    EXPECT_EQ(sys->numCerts(), 0) << c.name;
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.name << "\n" << logText(log);
    sys->decRef();
  }
  NullLog log;
  EXPECT_EQ(createFromPemCertificate("no marker", 9, nullptr, log), nullptr);
  VexmoorLog noMarker;
  // The same call again with a log that keeps its text, to see the reason for the null.
  createFromPemCertificate("no marker", 9, nullptr, noMarker);
  EXPECT_NE(logText(noMarker).find("Did not find -----BEGIN CERTIFICATE-----"), std::string::npos);
}

std::string hexOf(const ByteBuffer& b) {
  CharBuilder out;
  b.toHex(out);
  // An empty builder may return null, and building a std::string from null is undefined, so that
  // case becomes an empty string.
  return out.getString() ? out.getString() : "";
}

// Collects the accessors' answers under the names the Python script uses, in the same text form,
// so the two sides can be compared as strings. A name missing here shows up as "(none)" in the
// comparison.
std::map<std::string, std::string> ourFields(Certificate* cert) {
  NullLog log;
  std::map<std::string, std::string> f;
  MultiString s;
  cert->getSerialDecimal(s, log);
  f["serialDecimal"] = s.getUtf8();
  cert->getSha1ThumbprintHex(s, log);
  f["sha1"] = s.getUtf8();
  MultiString pin;
  if (cert->getSpkiFingerprint("sha256", "hexlower", pin, log)) f["spkiSha256Hex"] = pin.getUtf8();
  CharBuilder ski;
  ByteBuffer skiBytes;
  // The subject key identifier comes as base64 and is decoded, so that it can be written in hex
  // like the other identifiers.
  if (cert->getSubjectKeyId(ski, log)) skiBytes.appendEncoded(ski.getString(), "base64");
  f["ski"] = hexOf(skiBytes);
  ByteBuffer aki;
  cert->getAuthorityKeyId(aki, nullptr, log);
  f["aki"] = hexOf(aki);
  // Room for two hex digits and the terminator, which is enough for a key usage of one byte.
  char ku[3];
  std::snprintf(ku, sizeof ku, "%02X", cert->getIntendedKeyUsage(log));
  f["keyUsage"] = ku;
  CharBuilder xml;
  if (cert->getExtensionXml("2.5.29.37", xml, log)) {
    std::vector<std::string> oids;
    std::string text = xml.getString();
    // Cuts the text between the tags; 5 is the length of the opening tag. For "<oid>1.2</oid>" at
    // position 0 the closing tag is at 8, so 8 - 0 - 5 = 3 characters are taken.
    for (std::size_t p = text.find("<oid>"); p != std::string::npos; p = text.find("<oid>", p + 1))
      oids.push_back(text.substr(p + 5, text.find("</oid>", p) - p - 5));
    // Sorting makes the comparison independent of the order of the OIDs in the certificate.
    std::sort(oids.begin(), oids.end());
    std::string joined;
    for (const auto& o : oids) joined += (joined.empty() ? "" : ",") + o;
    f["eku"] = joined;
  } else {
    // A dash tells a missing extension apart from one that lists nothing.
    f["eku"] = "-";
  }
  CharBuilder ocsp;
  cert->getOcspUrl(ocsp, log);
  f["ocsp"] = ocsp.getString();
  return f;
}

TEST_F(Certificates, AccessorsAgreeWithCryptographyAndOpenssl) {
  std::vector<fs::path> files = {*dir_ / "leaf.der", *dir_ / "root.der", *dir_ / "other.der",
                                 *dir_ / "akiissuer.der", *dir_ / "noeku.der"};
  std::vector<fs::path> pkits;
  for (const auto& entry : fs::directory_iterator(pkitsDir())) pkits.push_back(entry.path());
  // A directory is listed in no fixed order, so without sorting, the every-seventh choice below
  // could pick other files on each machine.
  std::sort(pkits.begin(), pkits.end());
  // A sample of one file in seven keeps the number of openssl runs down while still covering the
  // whole folder.
  for (std::size_t i = 0; i < pkits.size(); i += 7) files.push_back(pkits[i]);
  const auto peer = peerScriptFields("certificate_fields.py", files, *dir_ / "fields.txt");
  // Guards against a script that prints little or nothing, as the loop below would then pass
  // without comparing anything.
  ASSERT_GT(peer.size(), 20u);
  for (const auto& [path, fields] : peer) {
    NullLog log;
    CertRef cert(load(ks::test::ReadFile(path), nullptr, log));
    ASSERT_NE(cert.cert, nullptr) << path;
    const auto ours = ourFields(cert.cert);
    // The peer's fields drive the loop, so a field that only our side has is not compared.
    for (const auto& [name, value] : fields) {
      const auto it = ours.find(name);
      EXPECT_EQ(it == ours.end() ? "(none)" : it->second, value) << path << " " << name;
    }
  }
  // openssl's own forms of the serial and fingerprint, for every file.
  for (const auto& path : files) {
    NullLog log;
    CertRef cert(load(ks::test::ReadFile(path), nullptr, log));
    ASSERT_NE(cert.cert, nullptr) << path;
    ASSERT_TRUE(openssl({"x509", "-inform", "DER", "-in", path.string(), "-noout", "-serial", "-fingerprint", "-sha1"},
                        *dir_ / "x509.txt"));
    MultiString serial, thumb;
    cert->getSerialNumber(serial, log);
    cert->getSha1ThumbprintHex(thumb, log);
    std::string colons;
    // Puts a colon between the byte pairs as openssl does: "AB12CD" becomes "AB:12:CD".
    for (std::size_t i = 0; i < std::strlen(thumb.getUtf8()); i += 2)
      colons += (i ? ":" : "") + std::string(thumb.getUtf8() + i, 2);
    // Our serial keeps the DER's leading zero byte; openssl drops it.
    std::string hex = serial.getUtf8();
    // The zero byte is dropped only where it guards a set top bit, that is where the next digit is
    // 8 or above; the letters A to F also sort after '8'. "008A01" becomes "8A01", while a serial
    // of "00" stays as it is.
    if (hex.size() > 2 && hex.compare(0, 2, "00") == 0 && hex[2] >= '8') hex.erase(0, 2);
    // The whole output is compared, so the thumbprint must match as well as the serial.
    EXPECT_EQ(ks::test::ReadFile(*dir_ / "x509.txt"), "serial=" + hex + "\nsha1 Fingerprint=" + colons + "\n") << path;
  }
  NullLog log;
  CertRef leaf(load(file("leaf.der"), nullptr, log));
  MultiString serial;
  leaf->getSerialNumber(serial, log);
  // The serial given as 0x8A01... keeps its leading zero byte in our form.
  EXPECT_STREQ(serial.getUtf8(), "008A0102030405060708");
}

TEST_F(Certificates, NamesUsagesAndEncodings) {
  NullLog log;
  CertRef leaf(load(file("leaf.der"), nullptr, log));
  CertRef root(load(file("root.der"), nullptr, log));
  CertRef other(load(file("other.der"), nullptr, log));
  MultiString s;
  EXPECT_TRUE(leaf->getSubjectPart("ST", s, log));
  EXPECT_STREQ(s.getUtf8(), "Somewhere");
  EXPECT_TRUE(leaf->getSubjectPart("2.5.4.3", s, log));
  EXPECT_STREQ(s.getUtf8(), "leaf");
  VexmoorLog partLog;
  // Short names are case-sensitive, and an unknown one is refused with a message.
  EXPECT_FALSE(leaf->getSubjectPart("st", s, partLog));
  EXPECT_NE(logText(partLog).find("Unrecognized certificate subject part"), std::string::npos);
  EXPECT_TRUE(leaf->getIssuerPart("O", s, log));
  EXPECT_STREQ(s.getUtf8(), "Certs, Inc.");
  EXPECT_TRUE(root->getSubjectDnValues(s, log));
  // A value that contains the separator is put in quotes, so the list can be split again.
  EXPECT_STREQ(s.getUtf8(), "Test Root, \"Certs, Inc.\"");
  EXPECT_EQ(leaf->getVersion(log), 3);
  EXPECT_EQ(leaf->getIntendedKeyUsage(log), 0xA0);

  // The extendedKeyUsage extension alone decides secure e-mail; without
  // one the subject's address does.
  EXPECT_TRUE(leaf->forServerAuthentication(log));
  EXPECT_TRUE(leaf->forClientAuthentication(log));
  EXPECT_FALSE(leaf->forSecureEmail(log));
  EXPECT_FALSE(leaf->forCodeSigning(log));
  // The root has no extendedKeyUsage, and that counts as no permission for server authentication.
  // Its subject has no e-mail address either, so secure e-mail is refused too.
  EXPECT_FALSE(root->forServerAuthentication(log));
  EXPECT_FALSE(root->forSecureEmail(log));
  CertRef codeSigning(load(file("akiissuer.der"), nullptr, log));
  EXPECT_TRUE(codeSigning->forCodeSigning(log));
  EXPECT_FALSE(codeSigning->forSecureEmail(log));
  ByteBuffer aki;
  // This certificate names its issuer by name and serial and has no key identifier, so there is
  // nothing to return.
  EXPECT_FALSE(codeSigning->getAuthorityKeyId(aki, nullptr, log));
  CertRef noEku(load(file("noeku.der"), nullptr, log));
  EXPECT_TRUE(noEku->forSecureEmail(log));
  EXPECT_FALSE(noEku->forTimeStamping(log));

  // The builder starts with text that does not end a line, so appendPem has to add the line break
  // before its marker.
  CharBuilder pem("abc");
  ASSERT_TRUE(leaf->appendPem(pem, log));
  // The second call starts on a fresh line already, and no blank line may appear between the two
  // blocks.
  ASSERT_TRUE(leaf->appendPem(pem, log));
  const std::string text = pem.getString();
  EXPECT_EQ(text.rfind("abc\r\n-----BEGIN CERTIFICATE-----\r\n", 0), 0u);
  std::string lf;
  // Skips the 5 characters "abc" and CR LF, then drops each CR, because openssl writes plain line
  // feeds.
  for (char c : text.substr(5))
    if (c != '\r') lf += c;
  EXPECT_EQ(lf, file("leaf.pem") + file("leaf.pem"));

  MultiString pkiPath;
  ASSERT_TRUE(leaf->getPkiPathV1(pkiPath, log));
  ByteBuffer path;
  path.appendEncoded(pkiPath.getUtf8(), "base64");
  const std::string der = file("leaf.der");
  // The path is a SEQUENCE of certificates, and here it holds the leaf alone.
  EXPECT_EQ(stringOf(path), derElement(0x30, der));

  ByteBuffer reencoded, spki;
  ASSERT_TRUE(other->getPublicKeyReencoded(reencoded, log));
  ASSERT_TRUE(openssl({"x509", "-in", (*dir_ / "other.pem").string(), "-pubkey", "-noout", "-out",
                       (*dir_ / "other.pub").string()},
                      *dir_ / "log.txt"));
  ASSERT_TRUE(openssl({"pkey", "-pubin", "-in", (*dir_ / "other.pub").string(), "-outform", "DER", "-out",
                       (*dir_ / "other.spki").string()},
                      *dir_ / "log.txt"));
  // The key written anew from its parsed form must equal openssl's DER. The EC certificate is
  // used, so the curve parameters are covered as well.
  EXPECT_EQ(stringOf(reencoded), file("other.spki"));

  EXPECT_TRUE(leaf->verifySignedBy(root.cert, log));
  // The other certificate's key did not sign the leaf, so this shows that the signature is really
  // checked.
  EXPECT_FALSE(leaf->verifySignedBy(other.cert, log));
  // A self-signed root verifies only as a trusted one, and nothing trusts it.
  EXPECT_FALSE(root->verifySignedBy(nullptr, log));

  ByteBuffer key = bufferOf(file("leaf.key.der"));
  VexmoorLog keyLog;
  // Verbose logging brings out the most text, which makes the search for key bytes further down
  // stricter.
  keyLog.setVerbose(true);
  ASSERT_TRUE(leaf->setPrivateKeyDer(key, keyLog));
  ByteBuffer back;
  ASSERT_TRUE(leaf->getPrivateKeyDer(back, keyLog));
  // The buffer is marked secure although the caller passed in a plain one, so the accessor sets
  // this mark.
  EXPECT_TRUE(back.isSecure());
  // A key in memory is exportable without asking Windows.
  RecordingLog asked(true);
  EXPECT_FALSE(leaf->privateKeyNotExportable(asked));
  EXPECT_TRUE(leaf->hasPrivateKey(false, asked));
  // The recording log notes each context entered. The names of the Windows calls are missing, so
  // the key in memory answered both questions.
  EXPECT_EQ(asked.lines.find("msCertGetPrivateKeyAsDER"), std::string::npos) << asked.lines;
  EXPECT_EQ(asked.lines.find("msHasPrivateKey"), std::string::npos) << asked.lines;
  // No piece of the key reaches the log, in hex or base64.
  const std::string keyText = logText(keyLog);
  CharBuilder keyHex;
  ByteBuffer piece;
  piece.append(back.getData() + 40, 24);
  piece.toHex(keyHex);
  EXPECT_EQ(keyText.find(keyHex.getString()), std::string::npos);
  EXPECT_EQ(keyText.find(base64Of(stringOf(piece), false).substr(0, 16)), std::string::npos);
  // The key went in as PKCS#8 and comes out in the traditional RSA form, so it was parsed and
  // written again and not just stored.
  EXPECT_EQ(stringOf(back), file("leaf.rsa.der"));

  // PEM in (PKCS#8 from openssl) and out (the traditional form).
  CertRef fresh(load(file("leaf.der"), nullptr, log));
  CharBuilder keyPem(file("leaf.key").c_str());
  ASSERT_TRUE(fresh->setPrivateKeyPem(keyPem, log));
  CharBuilder outPem;
  ASSERT_TRUE(fresh->getPrivateKeyPem(outPem, log));
  EXPECT_TRUE(outPem.isSecure());
  // The traditional PEM is made by openssl from the same key, for comparison with ours after the
  // CRs are removed.
  ASSERT_TRUE(openssl({"rsa", "-in", (*dir_ / "leaf.key").string(), "-traditional", "-out",
                       (*dir_ / "leaf.rsa.pem").string()},
                      *dir_ / "log.txt"));
  std::string ours;
  for (char c : std::string(outPem.getString()))
    if (c != '\r') ours += c;
  EXPECT_EQ(ours, file("leaf.rsa.pem"));
  CharBuilder notAKey(file("leaf.pem").c_str()), empty;
  // A certificate in PEM form is no key. The failed call also discards the key held before, so
  // callers must not count on the old key after a false result.
  EXPECT_FALSE(fresh->setPrivateKeyPem(notAKey, log));
  EXPECT_FALSE(fresh->hasInMemoryPrivateKey());
  // With the old key gone, the export fails as well.
  EXPECT_FALSE(fresh->getPrivateKeyPem(outPem, log));
  EXPECT_FALSE(fresh->setPrivateKeyPem(empty, log));
}

TEST_F(Certificates, PinsMatchTheOpensslPipeline) {
  for (const char* name : {"leaf", "other"}) {
    const std::string pem = (*dir_ / (std::string(name) + ".pem")).string();
    // The pin is the base64 of the SHA-256 digest over the DER public key, computed here with
    // nothing but openssl and base64.
    ASSERT_EQ(ks::test::runProgram({"sh", "-c",
                                    "openssl x509 -in '" + pem +
                                        "' -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 "
                                        "-binary | base64"},
                                   *dir_ / "pin.txt"),
              0);
    std::string pin = ks::test::ReadFile(*dir_ / "pin.txt");
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    ByteBuffer digest;
    // The same digest is turned into hex, so the hex rows test the same pin in another coding.
    digest.appendEncoded(pin.c_str(), "base64");
    CharBuilder upperHex;
    digest.toHex(upperHex);

    NullLog log;
    CertRef cert(load(file(std::string(name) + ".der"), nullptr, log));
    MultiString ours;
    ASSERT_TRUE(cert->getSpkiFingerprint("sha256", "base64", ours, log));
    EXPECT_EQ(ours.getUtf8(), pin) << name;
    struct Case {
      std::string set;
      bool match;
      const char* message;
    };
    // Hex digits mean the same in either case, so the lower-case pin must match; base64 letters do
    // not, so its lower-case form must fail.
    std::string lowerHex = upperHex.getString();
    for (char& c : lowerHex) c = char(std::tolower(c));
    std::string lowerB64 = pin;
    for (char& c : lowerB64) c = char(std::tolower(c));
    // A pin set lists the hash name, the coding and then one or more pins, separated by commas.
    // The second row shows that a quoted entry may contain a comma, that blanks around a pin are
    // ignored and that pins which do not match do no harm. An empty message is found in any log
    // and checks nothing.
    const Case cases[] = {
        {"sha256, base64, " + pin, true, ""},
        {"sha-256,base64,\"a,b\", " + pin + " ,zzz", true, ""},
        {"SHA256, HEX, " + std::string(upperHex.getString()), true, ""},
        {"sha256, hex, " + lowerHex, true, ""},
        // Base64 compares case-sensitively (a pin without upper-case
        // letters is its own lower-case form and would match).
        {"sha256, base64, " + (lowerB64 == pin ? std::string("x") : lowerB64), false, "No SPKI pinning match found."},
        {"sha256, base64", false, "Not enough strings in the pinset."},
        {"sha1, base64, " + pin, false, "No SPKI pinning match found."},
        {"nosuchhash, base64, " + pin, false, "Unsupported hash algorithm."},
        {"sha256, nosuchcoding, " + pin, false, ""},
    };
    for (const Case& c : cases) {
      VexmoorLog caseLog;
      EXPECT_EQ(cert->x509()->matchesPinSet(c.set.c_str(), caseLog), c.match) << c.set;
      EXPECT_NE(logText(caseLog).find(c.message), std::string::npos) << c.set << "\n" << logText(caseLog);
    }
  }
}

// Counts the parses a holder runs by the creation contexts it opens.
class CountingLog : public NullLog {
 public:
  // Counts and then passes the call on, so the log otherwise behaves as the quiet one.
  bool enterContext(const char* name, bool timed) override {
    if (std::strcmp(name, "certCreateFromDer") == 0) ++parses;
    return NullLog::enterContext(name, timed);
  }
  int parses = 0;
};

TEST_F(Certificates, HolderParsesOnce) {
  const std::string der = file("leaf.der");
  const std::string p7b = file("bundle.p7b.pem");
  SysCerts* sys = SysCerts::create();
  sys->incRef();
  // The indexes are used below: 0 is good DER, 1 a PEM bundle of three, 2 text without a
  // certificate and 3 DER that is one byte short. None is looked at for validity when its holder
  // is made.
  ObjectArray list;
  list.append(CertHolder::newFromDer(reinterpret_cast<const std::uint8_t*>(der.data()), std::uint32_t(der.size()),
                                     nullptr, *std::make_unique<NullLog>()));
  list.append(CertHolder::newFromPem(p7b.data(), std::uint32_t(p7b.size()), sys));
  list.append(CertHolder::newFromPem("not a certificate", 17, nullptr));
  list.append(CertHolder::newFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()),
                                        std::uint32_t(der.size() - 1), nullptr));
  ObjectArray copies;
  // The copies are made before anything is parsed, so they can take over only the stored bytes.
  EXPECT_TRUE(CertHolder::copyList(list, copies));
  ASSERT_EQ(copies.size(), 4);

  CountingLog log;
  Certificate* first = CertHolder::certAt(list, 0, log);
  ASSERT_NE(first, nullptr);
  // The same pointer and an unchanged count show that the parsed certificate is kept by the
  // holder.
  EXPECT_EQ(CertHolder::certAt(list, 0, log), first);
  EXPECT_EQ(log.parses, 1);
  EXPECT_EQ(derOf(first), der);
  // The clone kept its own DER and parses it on its own.
  Certificate* copy = CertHolder::certAt(copies, 0, log);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, first);
  EXPECT_EQ(log.parses, 2);

  ASSERT_NE(CertHolder::certAt(list, 1, log), nullptr);
  // Parsing the bundle handed its three certificates to sys, at the cost of a single creation.
  EXPECT_EQ(sys->numCerts(), 3);
  EXPECT_EQ(derOf(CertHolder::certAt(list, 1, log)), der);
  // One parse each for the first holder, its clone and the bundle; the second look at the bundle
  // added none.
  EXPECT_EQ(log.parses, 3);

  // A bad kept form yields null twice and is parsed once.
  for (std::int32_t bad : {2, 3}) {
    // Counting from here makes each bad form independent of the parses before it. The limit is at
    // most one, since text without a marker may never reach the DER parser.
    const int before = log.parses;
    EXPECT_EQ(CertHolder::certAt(list, bad, log), nullptr);
    EXPECT_EQ(CertHolder::certAt(list, bad, log), nullptr);
    EXPECT_LE(log.parses - before, 1);
  }
  // One past the last index gives null and no crash.
  EXPECT_EQ(CertHolder::certAt(list, 4, log), nullptr);

  // setCertificate with the held certificate takes no second reference.
  auto* holder = dynamic_cast<CertHolder*>(list.at(0));
  // Read before the next call, because the expectation is a difference and not an absolute count.
  const std::int32_t refs = first->refCount();
  holder->setCertificate(first);
  EXPECT_EQ(first->refCount(), refs);
  // The new list entry holds a reference of its own, which is why the count rises by one.
  EXPECT_TRUE(CertHolder::appendToList(first, list, log));
  EXPECT_EQ(first->refCount(), refs + 1);
  EXPECT_FALSE(CertHolder::appendToList(nullptr, list, log));
  ObjectArray none, into;
  // Copying an empty list counts as success.
  EXPECT_TRUE(CertHolder::copyList(none, into));
  EXPECT_EQ(into.size(), 0);
  // The lists are emptied before sys is dropped, since one of their holders was built with it.
  list.deleteAll();
  copies.deleteAll();
  sys->decRef();
}

// The leaf in MY, its key in a container that is not exportable.
void storeLeafWithKey(StoreFolder& stores, const std::string& der, const std::string& keyDer, const char* container,
                      const char* pin) {
  // Only the file goes into the store; the link from the certificate to its key comes from the
  // container, which is given the certificate's DER.
  stores.put("MY", "leaf.cer", der);
  const ByteBuffer certDer = bufferOf(der);
  // The container belongs to the user and refuses export. A pin of null makes one that signs
  // without a PIN.
  ASSERT_TRUE(stores.putKey(container, false, bufferOf(keyDer), false, pin, &certDer));
}

TEST_F(Certificates, BridgeFindsTheStoredCertificateAndItsKey) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_stores"));
  const std::string der = file("leaf.der");
  storeLeafWithKey(stores, der, file("leaf.key.der"), "leaf-key", nullptr);
  NullLog log;

  // The certificate is made from its bytes alone and knows nothing of the store, so the bridge has
  // to find the stored twin by itself.
  CertRef cert(load(der, nullptr, log));
  ASSERT_NE(cert.cert, nullptr);
  // With false the question stays within the object, so neither a key nor a container name turns
  // up. With true Windows is asked, and the container name is filled in as a side effect.
  EXPECT_FALSE(cert->hasPrivateKey(false, log));
  EXPECT_EQ(cert->getKeyContainerInfo().containerName.getSize(), 0u);
  EXPECT_TRUE(cert->hasPrivateKey(true, log));
  EXPECT_STREQ(cert->getKeyContainerInfo().containerName.getString(), "leaf-key");

  // Not exportable: the answer is cached after the first export try.
  RecordingLog first(true), second(true);
  EXPECT_TRUE(cert->privateKeyNotExportable(first));
  EXPECT_TRUE(cert->privateKeyNotExportable(second));
  EXPECT_NE(first.lines.find("enter:msCertGetPrivateKeyAsDER|"), std::string::npos) << first.lines;
  // The second question opens no export context, so it was answered from the kept result.
  EXPECT_EQ(second.lines.find("enter:msCertGetPrivateKeyAsDER|"), std::string::npos) << second.lines;
  ByteBuffer key;
  // Starts as false, so the check below proves that the call set it.
  bool notExportable = false;
  EXPECT_FALSE(certGetPrivateKeyAsDER(*cert.cert, key, notExportable, log));
  EXPECT_TRUE(notExportable);
  // A refused export must not leave part of a key in the buffer.
  EXPECT_TRUE(key.isEmpty());
  EXPECT_FALSE(cert->loadPrivateKeyFromWindows(log));

  // ... but it signs.
  ByteBuffer digest, sig;
  const char message[] = "signed through the container";
  // The size is reduced by one to leave out the terminator; the message file further down is
  // written with the same length, or the signature would not match.
  Hasher::hashBytes(message, sizeof message - 1, HashId::kSha256, digest);
  ASSERT_TRUE(msCngSignWithCert(*cert.cert, true, false, HashId::kSha256, 2048, digest.getData(), digest.getSize(), sig,
                                log));
  ks::test::WriteFile(*dir_ / "message.txt", std::string(message, sizeof message - 1));
  ks::test::WriteFile(*dir_ / "message.sig", stringOf(sig));
  EXPECT_TRUE(openssl({"dgst", "-sha256", "-verify", (*dir_ / "leaf.pub").string(), "-signature",
                       (*dir_ / "message.sig").string(), (*dir_ / "message.txt").string()},
                      *dir_ / "verify.txt"))
      << ks::test::ReadFile(*dir_ / "verify.txt");

  // Revocation has no data: undetermined, and so not revoked.
  VexmoorLog revLog;
  // The value -1 means undetermined, and isRevokedMs turns it into false. Callers who must tell
  // "not revoked" from "unknown" need checkRevokedMs.
  EXPECT_EQ(cert->checkRevokedMs(revLog), -1);
  EXPECT_FALSE(cert->isRevokedMs(revLog));
}

TEST_F(Certificates, BridgeExportsAnExportableKeyOnceAndKeepsIt) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_export"));
  NullLog log;
  const std::string der = file("leaf.der");
  CertRef cert(load(der, nullptr, log));
  ASSERT_NE(cert.cert, nullptr);
  // A machine container with a signature key that may be exported. No certificate is passed, so
  // nothing ties the key to the leaf until linkPrivateKey does.
  ASSERT_TRUE(stores.putKey("exportable", true, bufferOf(file("leaf.key.der")), true, nullptr, nullptr, AT_SIGNATURE));
  // Not in any store: the context is made from the DER and linked here.
  ASSERT_TRUE(cert->linkPrivateKey("Microsoft Base Cryptographic Provider v1.0", "exportable", true, true, log));
  // The container holds an AT_SIGNATURE key, so the key exchange flag must be off.
  EXPECT_FALSE(cert->getKeyContainerInfo().keyExchange);
  // This question has a lasting effect: to answer it the key is exported, and it then stays in
  // memory, as the next line shows.
  EXPECT_FALSE(cert->privateKeyNotExportable(log));
  EXPECT_TRUE(cert->hasInMemoryPrivateKey());
  ByteBuffer first, second;
  // Starts as true, so that the call has to clear it.
  bool notExportable = true;
  RecordingLog asked(true);
  ASSERT_TRUE(certGetPrivateKeyAsDER(*cert.cert, first, notExportable, asked));
  EXPECT_FALSE(notExportable);
  ASSERT_TRUE(certGetPrivateKeyAsDER(*cert.cert, second, notExportable, asked));
  EXPECT_TRUE(first.equals(second));
  EXPECT_TRUE(first.isSecure());
  // Both reads came from memory: the log has no export call, although it watched the two of them.
  EXPECT_EQ(asked.lines.find("msCertGetPrivateKeyAsDER"), std::string::npos) << asked.lines;
  // The exported key has the same traditional form that setPrivateKeyDer and getPrivateKeyDer
  // produce.
  EXPECT_EQ(stringOf(first), file("leaf.rsa.der"));
}

TEST_F(Certificates, SmartCardPinReachesTheContainerAndNotTheLog) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_pin"));
  const std::string der = file("leaf.der");
  // The container demands this PIN, which makes it behave like a smart card.
  storeLeafWithKey(stores, der, file("leaf.key.der"), "card", "pin-7731");
  NullLog quiet;
  CertRef cert(load(der, nullptr, quiet));
  ByteBuffer digest, sig;
  Hasher::hashBytes("x", 1, HashId::kSha256, digest);
  struct Case {
    const char* pin;
    bool signs;
  };
  // All rounds use the same certificate object, so the last one also shows that a missing or wrong
  // PIN does not spoil a later correct one.
  for (const Case& c : {Case{nullptr, false}, Case{"pin-7730", false}, Case{"pin-7731", true}}) {
    VexmoorLog log;
    log.setVerbose(true);
    // Null is accepted and means that no PIN is set, which getSmartCardPin then reports with
    // false.
    ASSERT_TRUE(cert->setSmartCardPin(c.pin, log));
    MultiString pin;
    EXPECT_EQ(cert->getSmartCardPin(pin), c.pin != nullptr);
    // The buffer is shared by the rounds and must not carry a signature over.
    sig.clear();
    EXPECT_EQ(msCngSignWithCert(*cert.cert, true, false, HashId::kSha256, 2048, digest.getData(), digest.getSize(), sig,
                                log),
              c.signs)
        << (c.pin ? c.pin : "(none)");
    const std::string text = logText(log);
    // The searched text is the part that both PINs have in common, so one check covers the wrong
    // PIN and the right one, even with verbose logging.
    EXPECT_EQ(text.find("pin-773"), std::string::npos) << text;
    // A card that was given no PIN refuses to sign; one given a wrong PIN
    // says so first.
    if (!c.signs) {
      EXPECT_NE(text.find(c.pin ? "Incorrect Smartcard PIN" : "Failed to sign."), std::string::npos) << text;
    }
  }
}

TEST_F(Certificates, BridgeWithoutDerOrContainer) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_empty"));
  Certificate* empty = Certificate::create();
  empty->incRef();
  VexmoorLog log;
  // Without DER no Windows certificate can be made, and the revocation state is undetermined
  // rather than an error of its own.
  EXPECT_EQ(empty->checkRevokedMs(log), -1);
  EXPECT_NE(logText(log).find("Failed to create MS certificate object."), std::string::npos);
  EXPECT_FALSE(empty->hasPrivateKey(true, log));
  // Where no key can be reached at all, the answer is "not exportable", so true here does not
  // prove that a key exists.
  EXPECT_TRUE(empty->privateKeyNotExportable(log));
  empty->decRef();

  VexmoorLog wrapLog;
  // A fresh wrapper has no context, so there is no DER to build a certificate from.
  EXPECT_EQ(createFromMsCert(MsCertificate::create(), false, wrapLog), nullptr);
  EXPECT_NE(logText(wrapLog).find("Failed to get DER encoded certificate: no cert context found"), std::string::npos);

  const std::string der = file("leaf.der");
  NullLog quiet;
  PCCERT_CONTEXT context = MsCryptoApi::CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()), quiet);
  CertRef fromContext(createFromMsContext(context, true, quiet));
  ASSERT_NE(fromContext.cert, nullptr);
  // The certificate made from a Windows context has the very bytes that the context was created
  // with.
  EXPECT_EQ(derOf(fromContext.cert), der);
}

TEST_F(Certificates, TrustedRootFollowsTheRootFolder) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_trust"));
  NullLog log;
  const std::string leafDer = file("leaf.der");
  // Loads a new certificate for each question, so no answer or context kept by an earlier object
  // can hide a change in the stores.
  const auto trusted = [&] {
    CertRef cert(load(leafDer, nullptr, log));
    VexmoorLog trustLog;
    return cert->isTrustedRootMs(trustLog);
  };
  // The stores are still empty, which shows that the later true is due to the root put there.
  EXPECT_FALSE(trusted());
  stores.put("ROOT", "root.cer", file("root.der"));
  EXPECT_TRUE(trusted());
  // The ROOT stores vouch only while that switch is on.
  setTrustSystemCaRoots(false);
  EXPECT_FALSE(trusted());
  // The switch applies to the whole process, so it is turned on again before the next step and for
  // later tests.
  setTrustSystemCaRoots(true);
  stores.remove("ROOT", "root.cer");
  // The same root in the store for intermediates does not vouch for the leaf; its place decides,
  // not its content.
  stores.put("CA", "root.cer", file("root.der"));
  EXPECT_FALSE(trusted());
}

TEST_F(Certificates, TrustedRootRefusesMd5AndUnallowedImplicitTrust) {
  StoreFolder stores(ks::test::MakeTempDir("bridge_md5"));
  const fs::path& d = *dir_;
  // A root signed with MD5 by itself, otherwise made like the suite's root.
  ASSERT_TRUE(openssl({"req", "-x509", "-md5", "-nodes", "-days", "30", "-subj", "/CN=Md5 Root", "-newkey", "rsa:2048",
                       "-keyout", (d / "md5root.key").string(), "-out", (d / "md5root.pem").string(), "-addext",
                       "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                      d / "log.txt"));
  // Here the leaf's own signature uses SHA-256, so only the root above it involves MD5.
  ASSERT_TRUE(openssl({"x509", "-req", "-days", "30", "-sha256", "-in", (d / "leaf.csr").string(), "-CA",
                       (d / "md5root.pem").string(), "-CAkey", (d / "md5root.key").string(), "-set_serial", "7", "-out",
                       (d / "md5leaf.pem").string()},
                      d / "log.txt"));
  // The reverse case: a sound root, but the link from it to the leaf is signed with MD5.
  ASSERT_TRUE(openssl({"x509", "-req", "-days", "30", "-md5", "-in", (d / "leaf.csr").string(), "-CA",
                       (d / "root.pem").string(), "-CAkey", (d / "root.key").string(), "-set_serial", "8", "-out",
                       (d / "md5link.pem").string()},
                      d / "log.txt"));
  const auto trusted = [&](const std::string& name) {
    NullLog log;
    CertRef cert(load(file(name), nullptr, log));
    VexmoorLog trustLog;
    // A certificate that fails to load counts as untrusted, so the rows expecting false rely on
    // the files made above being valid.
    return cert.cert && cert->isTrustedRootMs(trustLog);
  };
  ASSERT_TRUE(openssl({"x509", "-in", (d / "md5root.pem").string(), "-outform", "DER", "-out",
                       (d / "md5root.der").string()},
                      d / "log.txt"));
  // Both roots are placed in the ROOT store, so a missing root cannot be the reason for a refusal
  // below.
  stores.put("ROOT", "md5root.cer", file("md5root.der"));
  stores.put("ROOT", "root.cer", file("root.der"));
  EXPECT_FALSE(trusted("md5leaf.pem"));
  EXPECT_FALSE(trusted("md5link.pem"));
  // The control: the same store and the same leaf key without MD5 are trusted, so the two refusals
  // above come from the MD5 signatures.
  EXPECT_TRUE(trusted("leaf.der"));

  // A self-signed certificate in no store: trusted only while implicit
  // trust is switched on.
  EXPECT_FALSE(trusted("other.der"));
  setImplicitTrustSelfSigned(true);
  EXPECT_TRUE(trusted("other.der"));
  // Implicit trust is switched off again because the setting outlives this test and would change
  // the answers of others.
  setImplicitTrustSelfSigned(false);
}

}  // namespace
