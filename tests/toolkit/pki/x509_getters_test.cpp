// The getters against Python's `cryptography` and `openssl x509` over
// certificates made at test time and over every PKITS certificate.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/cert_stores.h"

using namespace x509test;

namespace {

using Fields = std::map<std::string, std::string>;

// The result is keyed by the file's path as text, so look-ups have to use file.string() on the
// same paths that were passed in.
std::map<std::string, Fields> peerFields(const std::vector<fs::path>& files, const fs::path& out) {
  return peerScriptFields("x509_fields.py", files, out);
}

// Gives 14 digits, zero-padded, as in 20270105100000 for 5 January 2027, 10:00:00. The casts give
// %u the unsigned int it expects in a variable argument list.
std::string dateText(const CalendarTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02u", unsigned(t.year), unsigned(t.month), unsigned(t.day),
                unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
  return buf;
}

// Upper case, high half of the byte first: 0xAB gives 10 and 11, so "AB". The peer's hex values
// are compared as text, so the letter case matters.
std::string hexOf(const ByteBuffer& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint32_t i = 0; i < b.getSize(); ++i) {
    out += digits[b.byteAt(i) >> 4];
    out += digits[b.byteAt(i) & 15];
  }
  return out;
}

// Our values under the peer script's field names.
Fields ourFields(X509Cert& cert) {
  NullLog log;
  Fields f;
  // One string object serves nearly all the getters. Apart from the few explicit clears, it is
  // passed on with the previous value in it, so the comparison also shows that those getters
  // replace the content and do not append to it.
  MultiString s;
  cert.getVersion(s, log);
  f["version"] = s.getUtf8();
  s.clear();
  cert.getSerialNumber(s, log);
  f["serial"] = s.getUtf8();
  cert.getSignatureAlgOid(s, log);
  f["sigalg"] = s.getUtf8();
  ByteBuffer b;
  cert.getSignatureValue(b, log);
  f["signature"] = hexOf(b);
  // The first flag picks the subject (true) or the issuer (false), the second adds the attribute
  // labels: "C=US, O=Example, CN=host" with them, "US, Example, host" without.
  cert.dn_getDN(true, false, s, log, 0);
  f["subject"] = s.getUtf8();
  cert.dn_getDN(true, true, s, log, 0);
  f["subjectLabels"] = s.getUtf8();
  cert.dn_getDN(false, false, s, log, 0);
  f["issuer"] = s.getUtf8();
  cert.dn_getDN(false, true, s, log, 0);
  f["issuerLabels"] = s.getUtf8();
  cert.getSubjectCN(s, log);
  f["subjectCN"] = s.getUtf8();
  cert.getSubjectO(s, log);
  f["subjectO"] = s.getUtf8();
  cert.getSubjectC(s, log);
  f["subjectC"] = s.getUtf8();
  cert.getSubjectE(s, log);
  f["subjectE"] = s.getUtf8();
  cert.getIssuerCN(s, log);
  f["issuerCN"] = s.getUtf8();
  CalendarTime t;
  // A date that cannot be read becomes an empty string, so t is not used after a failed call.
  f["notBefore"] = cert.getValidityTime(true, t, log) ? dateText(t) : "";
  f["notAfter"] = cert.getValidityTime(false, t, log) ? dateText(t) : "";
  CharBuilder c;
  cert.getSubjectKeyIdentifier(c, log);
  // getString may give null when there is no identifier, and a std::string must not be assigned
  // from null.
  f["ski"] = c.getString() ? c.getString() : "";
  cert.getAuthorityKeyIdentifier(c, log);
  f["aki"] = c.getString() ? c.getString() : "";
  // On failure s could still hold the issuer's common name from the call above, which would then
  // pass for the alternative name.
  if (!cert.getRfc822Name(s, log)) s.clear();
  f["san"] = s.getUtf8();
  f["ekuPresent"] = cert.getExtensionValue("2.5.29.37", b, log) ? "1" : "0";
  cert.x509_getPublicKey(b, log);
  f["publicKey"] = hexOf(b);
  s.clear();
  cert.getSha1ThumbprintHex(s);
  f["sha1"] = s.getUtf8();
  return f;
}

void expectSameFields(const std::string& name, X509Cert& cert, const Fields& peer) {
  const Fields ours = ourFields(cert);
  // The peer's fields drive the loop: a field that we lack is an error, while an extra one of ours
  // goes unnoticed. A new field therefore has to be added to the script to be tested.
  for (const auto& [key, value] : peer) {
    auto it = ours.find(key);
    ASSERT_NE(it, ours.end()) << key;
    EXPECT_EQ(it->second, value) << name << " " << key;
  }
}

// ---- openssl-made certificates

class OpensslMade : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning before dir_ is set makes SetUp skip each test of the suite.
    if (!ks::test::haveProgram("openssl") || !ks::test::haveProgram("python3")) return;
    dir_ = new fs::path(ks::test::MakeTempDir("x509_getters"));
    const fs::path& d = *dir_;
    const fs::path log = d / "log.txt";
    // string_mask decides which ASN.1 string type openssl picks for a name. Under "default" the
    // Greek letter and the snowman end up in a BMPString, under "utf8only" text becomes
    // UTF8String, so both decoders are exercised.
    ks::test::WriteFile(d / "bmp.cnf", "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n");
    ks::test::WriteFile(d / "utf8.cnf", "[req]\ndistinguished_name=dn\nstring_mask=utf8only\n[dn]\n");
    // A DSA key needs domain parameters first; the "dsa" entry below names this file in its
    // -newkey argument.
    ASSERT_TRUE(openssl({"genpkey", "-genparam", "-quiet", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                         "-pkeyopt", "dsa_paramgen_q_bits:256", "-out", (d / "dsa.param").string()},
                        log));
    struct Made {
      std::string name;
      std::vector<std::string> args;
    };
    const std::string exts =
        "subjectAltName=DNS:a.example,DNS:b.example,IP:127.0.0.1";
    // Each entry varies one thing: the digest, the key type, the name's characters or the
    // extensions. Serial 0x80FFEE has its top bit set, so DER stores it as 00 80 FF EE to keep it
    // positive. In the quoted name, four backslashes in the source are two for openssl, which
    // reads them as one escaped backslash.
    const std::vector<Made> made = {
        {"rsa-sha1", {"-newkey", "rsa:2048", "-sha1", "-subj", "/C=US/O=Example/CN=host"}},
        {"rsa-sha224", {"-newkey", "rsa:2048", "-sha224", "-subj", "/CN=a, b/O=Quote \" and \\\\ back"}},
        {"rsa-sha256",
         {"-newkey", "rsa:2048", "-sha256", "-subj", "/C=DE/ST=Bayern/L=München/O=Exämple/OU=Unit/CN=full/emailAddress=a@b.example",
          "-addext", exts, "-addext", "extendedKeyUsage=serverAuth,clientAuth", "-addext",
          "authorityInfoAccess=OCSP;URI:http://ocsp.example/,caIssuers;URI:http://ca.example/ca.cer"}},
        {"rsa-sha384", {"-newkey", "rsa:2048", "-sha384", "-subj", "/CN=mail", "-addext",
                        "subjectAltName=DNS:first.example,email:someone@example.org"}},
        {"rsa-sha512", {"-newkey", "rsa:2048", "-sha512", "-subj", "/CN=big serial", "-set_serial", "0x80FFEE"}},
        {"pss", {"-newkey", "rsa-pss", "-pkeyopt", "rsa_keygen_bits:2048", "-sha256", "-subj", "/CN=pss"}},
        {"p256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-sha256", "-subj", "/CN=p256"}},
        {"p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-sha384", "-subj", "/CN=p384"}},
        {"dsa", {"-newkey", "dsa:" + (d / "dsa.param").string(), "-sha256", "-subj", "/CN=dsa"}},
        {"bmp", {"-newkey", "rsa:2048", "-config", (d / "bmp.cnf").string(), "-utf8", "-subj", "/CN=Ωmega ☃/O=Plain"}},
        {"utf8", {"-newkey", "rsa:2048", "-config", (d / "utf8.cnf").string(), "-utf8", "-subj", "/CN=Ünïcødé/C=US"}},
    };
    files_ = new std::vector<fs::path>();
    for (const Made& m : made) {
      // The options common to all come first, then the entry's own, then the output. The .der path
      // is also what goes into files_, and later serves as the key into the peer's results.
      std::vector<std::string> args = {"req", "-x509", "-nodes", "-days", "30", "-keyout", (d / (m.name + ".key")).string()};
      args.insert(args.end(), m.args.begin(), m.args.end());
      args.insert(args.end(), {"-outform", "DER", "-out", (d / (m.name + ".der")).string()});
      ASSERT_TRUE(openssl(args, log)) << m.name;
      files_->push_back(d / (m.name + ".der"));
    }
    // Version 1: signed from a request without extensions.
    ASSERT_TRUE(openssl({"req", "-new", "-nodes", "-newkey", "rsa:2048", "-subj", "/CN=v1", "-keyout",
                         (d / "v1.key").string(), "-out", (d / "v1.csr").string()},
                        log));
    // Signed with its own key, so this one is self-signed like the others.
    ASSERT_TRUE(openssl({"x509", "-req", "-in", (d / "v1.csr").string(), "-key", (d / "v1.key").string(), "-days",
                         "30", "-outform", "DER", "-out", (d / "v1.der").string()},
                        log));
    files_->push_back(d / "v1.der");
  }
  static void TearDownTestSuite() {
    // Deleting null is harmless, so this also works when the set-up returned early.
    delete dir_;
    delete files_;
    dir_ = nullptr;
    files_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "openssl or python3 is missing";
  }
  static fs::path* dir_;
  static std::vector<fs::path>* files_;
};

fs::path* OpensslMade::dir_ = nullptr;
std::vector<fs::path>* OpensslMade::files_ = nullptr;

TEST_F(OpensslMade, GettersEqualCryptography) {
  const auto peer = peerFields(*files_, *dir_ / "fields.txt");
  // Equal sizes are required so that a certificate the script dropped is noticed before the field
  // comparison starts.
  ASSERT_EQ(peer.size(), files_->size());
  for (const fs::path& file : *files_) {
    Cert cert(ks::test::ReadFile(file));
    auto it = peer.find(file.string());
    ASSERT_NE(it, peer.end()) << file;
    expectSameFields(file.filename().string(), *cert, it->second);
  }
}

TEST_F(OpensslMade, SerialDatesAndNamesEqualOpenssl) {
  for (const fs::path& file : *files_) {
    const fs::path out = *dir_ / "x509.txt";
    ASSERT_TRUE(openssl({"x509", "-inform", "DER", "-in", file.string(), "-noout", "-serial", "-startdate", "-enddate",
                         "-subject", "-nameopt", "RFC2253"},
                        out));
    std::map<std::string, std::string> got;
    std::istringstream in(ks::test::ReadFile(out));
    std::string line;
    while (std::getline(in, line)) {
      // Splits at the first "=" because the subject holds more of them:
      // "subject=CN=host,O=Example" gives the key "subject" and the value "CN=host,O=Example".
      const std::size_t eq = line.find('=');
      if (eq != std::string::npos) got[line.substr(0, eq)] = line.substr(eq + 1);
    }
    Cert cert(ks::test::ReadFile(file));
    NullLog log;
    MultiString serial;
    cert->getSerialNumber(serial, log);
    // Our text keeps the leading zero byte, as in "0080FFEE" against openssl's "80FFEE". The
    // length test below leaves a serial that is just "00" as it is.
    std::string ours = serial.getUtf8();
    // openssl drops the sign byte of a positive serial.
    if (ours.size() > 2 && ours.rfind("00", 0) == 0) ours = ours.substr(2);
    EXPECT_EQ(ours, got["serial"]) << file;
    // "Jan  5 10:00:00 2027 GMT" -> fields.
    for (bool before : {true, false}) {
      CalendarTime t;
      ASSERT_TRUE(cert->getValidityTime(before, t, log));
      static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      char buf[64];
      // Months count from 1, hence the -1 for the table. "%2u" pads the day with a blank, not a
      // zero, to match openssl's "Jan  5".
      std::snprintf(buf, sizeof buf, "%s %2u %02u:%02u:%02u %u GMT", months[t.month - 1], unsigned(t.day),
                    unsigned(t.hour), unsigned(t.minute), unsigned(t.second), unsigned(t.year));
      EXPECT_EQ(buf, got[before ? "notBefore" : "notAfter"]) << file;
    }
    // RFC 2253 lists the RDNs last to first; for names without characters
    // it escapes, our reverse labelled text with "," between is the same.
    const std::string rfc = got["subject"];
    // The backslash in this set also rules out names with non-ASCII letters, because the RFC2253
    // option prints such bytes as escapes like \C3.
    if (rfc.find_first_of("\\+\"<>;#") == std::string::npos && rfc.find("emailAddress") == std::string::npos) {
      MultiString dn;
      cert->dn_getDN_reverse(true, true, dn, log, 0);
      std::string joined = dn.getUtf8();
      // Each replacement removes one blank, so the search runs out of matches and the loop ends:
      // "CN=host, O=Example" becomes "CN=host,O=Example".
      for (std::size_t at; (at = joined.find(", ")) != std::string::npos;) joined.replace(at, 2, ",");
      EXPECT_EQ(joined, rfc) << file;
    }
  }
}

TEST_F(OpensslMade, PublicKeyFormsAndCache) {
  NullLog log;
  Cert rsa(ks::test::ReadFile(*dir_ / "rsa-sha256.der"));
  ByteBuffer first, second;
  ASSERT_TRUE(rsa->x509_getPublicKey(first, log));
  // 0x30 is the SEQUENCE tag that opens the key's DER. The second call must return the same bytes
  // as the first, whatever the object has kept in between.
  EXPECT_EQ(first.byteAt(0), 0x30);
  ASSERT_TRUE(rsa->x509_getPublicKey(second, log));
  EXPECT_EQ(stringOf(first), stringOf(second));
  CharBuilder id;
  EXPECT_TRUE(rsa->x509GetKeyModulus(id, log));
  // A 2048-bit modulus is 256 bytes, which is 344 characters in base64 and 512 in hex, so a result
  // over 300 cannot be the raw or a shortened value.
  EXPECT_GT(id.getSize(), 300u);
  Cert ec(ks::test::ReadFile(*dir_ / "p256.der"));
  ByteBuffer spki;
  ASSERT_TRUE(ec->x509_getPublicKey(spki, log));
  MultiString oid;
  ec->getPublicKeyAlgOid(oid, log);
  EXPECT_STREQ(oid.getUtf8(), "1.2.840.10045.2.1");
  // The sum is 2 bytes of outer header, 21 for the algorithm identifier with its two OIDs, and 68
  // for the BIT STRING: 3 of tag, length and unused-bit count, then the 65-byte uncompressed
  // point.
  EXPECT_EQ(spki.getSize(), 91u) << "a P-256 SubjectPublicKeyInfo";
  CharBuilder xml;
  EXPECT_TRUE(ec->getSpkiXml(xml, log));
  // This OID is the P-256 curve, carried as the parameter of the key algorithm.
  EXPECT_NE(std::string(xml.getString()).find("<oid>1.2.840.10045.3.1.7</oid>"), std::string::npos);
}

TEST_F(OpensslMade, NamesInReverseAndSelfSigned) {
  NullLog log;
  Cert cert(ks::test::ReadFile(*dir_ / "rsa-sha1.der"));
  MultiString dn;
  cert->dn_getDN(true, true, dn, log, 0);
  EXPECT_STREQ(dn.getUtf8(), "C=US, O=Example, CN=host");
  cert->dn_getDN_reverse(true, true, dn, log, 0);
  EXPECT_STREQ(dn.getUtf8(), "CN=host, O=Example, C=US");
  cert->dn_getDN(true, false, dn, log, 0);
  EXPECT_STREQ(dn.getUtf8(), "US, Example, host");
  EXPECT_TRUE(cert->isSelfSigned(log));
  // A self-signed certificate counts as its own issuer.
  EXPECT_TRUE(cert->isIssuedBy(*cert, log));
  // A null serial is no wildcard: the issuer name fits, yet the result must be false. With the
  // real serial the same name matches.
  EXPECT_TRUE(cert->matchesIssuerAndSerial("host", nullptr, log) == false);
  MultiString serial;
  cert->getSerialNumber(serial, log);
  EXPECT_TRUE(cert->matchesIssuerAndSerial("host", serial.getUtf8(), log));
  Asn1Node* name = cert->getDnAsn(true, log);
  ASSERT_NE(name, nullptr);
  // One child for each part of the name: country, organisation and common name.
  EXPECT_EQ(name->numChildren(), 3);
  // The caller holds a reference to the returned node and has to give it back.
  name->decRef();
}

// ---- PKITS

TEST(PkitsGetters, EveryCertificateEqualsCryptography) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is missing";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(pkitsDir())) files.push_back(e.path());
  // Directory iteration has no fixed order; sorting makes the script's input and the order of
  // failures repeatable.
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 400u);
  const fs::path out = ks::test::MakeTempDir("pkits_fields") / "fields.txt";
  const auto peer = peerFields(files, out);
  for (const fs::path& file : files) {
    auto it = peer.find(file.string());
    if (it == peer.end()) continue;  // a certificate the peer cannot parse
    Cert cert(ks::test::ReadFile(file));
    expectSameFields(file.filename().string(), *cert, it->second);
  }
  // Files the peer lacks are skipped in the loop, so without this floor a script that returned
  // hardly anything would let the test pass.
  EXPECT_GT(peer.size(), 400u);
}

// ---- Loading

// Counts the error lines it is given.
class ErrorCount : public NullLog {
 public:
  // Keeps a count as well as the last text, so a test can require exactly one message and check
  // its wording. Null text is stored as an empty string.
  bool logError(const char* text) override {
    ++errors;
    last = text ? text : "";
    return true;
  }
  int errors = 0;
  std::string last;
};

TEST(X509Loading, OnlyACertificateOrABundleLoads) {
  const std::string good = ks::test::ReadFile(pkitsDir() / "GoodCACert.crt");
  const std::string ee = ks::test::ReadFile(pkitsDir() / "ValidCertificatePathTest1EE.crt");
  NullLog log;
  {
    Cert cert;
    // The unaltered certificate has to load first, or the refusals below would prove nothing.
    EXPECT_TRUE(cert.load(good));
    MultiString cn;
    cert->getSubjectCN(cn, log);
    EXPECT_STREQ(cn.getUtf8(), "Good CA");
  }
  const auto [tbs, alg] = tbsAndAlg(good);
  // The signature BIT STRING follows the TBS and the algorithm.
  const std::string sigElement = good.substr(good.find(tbs) + tbs.size() + alg.size());
  // Replaces just the tag byte, 0x30 by 0x31, and leaves length and content as they were.
  const std::string outerSet = "\x31" + good.substr(1);
  // Where a case is rebuilt with derElement, the outer length fits its new content, so the refusal
  // must come from the wrong structure and not from a bad length. Strings with zero bytes are
  // given an explicit size, since a plain literal would end at the first zero.
  const struct {
    const char* name;
    std::string der;
  } refused[] = {
      {"outer SET", outerSet},
      {"bytes after the certificate", good + "trailing bytes"},
      {"one byte after it", good + std::string(1, '\0')},
      {"empty SEQUENCE", std::string("\x30\x00", 2)},
      {"no signature", derElement(0x30, tbs + alg)},
      {"a fourth element", derElement(0x30, tbs + alg + sigElement + std::string("\x05\x00", 2))},
      {"signature as an OCTET STRING", derElement(0x30, tbs + alg + "\x04" + sigElement.substr(1))},
      {"TBS as a SET", derElement(0x30, "\x31" + tbs.substr(1) + alg + sigElement)},
      {"not DER at all", "not DER at all"},
  };
  for (const auto& r : refused) {
    ErrorCount errors;
    Cert cert;
    EXPECT_FALSE(cert->loadX509Der(bufferOf(r.der), errors)) << r.name;
    // One message for each refusal, whichever check failed: a second line from a deeper parser
    // would break this.
    EXPECT_EQ(errors.errors, 1) << r.name;
    EXPECT_EQ(errors.last, "The DER is not a certificate.") << r.name;
  }
  // A degenerate SignedData bundle of two certificates (p7b).
  const std::string certs = derElement(0xA0, good + ee);
  // In order: version 1, an empty set of digest algorithms, a content info with just the "data"
  // OID, the certificates under tag [0], and an empty set of signers. The OID strings are 11 bytes
  // long: tag, length and 9 bytes of value.
  const std::string signedData =
      derElement(0x30, std::string("\x02\x01\x01", 3) + std::string("\x31\x00", 2) +
                           derElement(0x30, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01", 11)) + certs +
                           std::string("\x31\x00", 2));
  // The outer ContentInfo names the signedData type and wraps the structure in an explicit [0].
  const std::string p7b = derElement(
      0x30, std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02", 11) + derElement(0xA0, signedData));
  SysCerts* set = SysCerts::create();
  // The set and the certificate each get a reference here, matched by the decRef calls at the end.
  set->incRef();
  X509Cert* cert = X509Cert::create();
  cert->incRef();
  EXPECT_TRUE(cert->loadX509DerAlt(reinterpret_cast<const std::uint8_t*>(p7b.data()),
                                   static_cast<std::uint32_t>(p7b.size()), set, log));
  // The set receives both certificates in bundle order, and the certificate object itself takes on
  // the first, which the comparison with good confirms.
  EXPECT_EQ(set->numCerts(), 2);
  ByteBuffer der;
  cert->appendDer(der);
  EXPECT_EQ(stringOf(der), good);
  MultiString cn;
  cert->getSubjectCN(cn, log);
  EXPECT_STREQ(cn.getUtf8(), "Good CA");
  ByteBuffer second;
  // Positions count from 0, so 1 is the end-entity certificate.
  set->certDerAt(1, second);
  EXPECT_EQ(stringOf(second), ee);
  cert->decRef();
  set->decRef();
}

}  // namespace
