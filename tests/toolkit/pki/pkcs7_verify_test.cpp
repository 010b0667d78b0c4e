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

// The text holds bare line feeds, which openssl would turn into CRLF if it signed without -binary,
// so comparing the opened content byte for byte also shows that no line ending was translated. The
// array ends with a zero that is not content: code that needs its length must use a C string or
// sizeof minus 1, which is 50.
const char kContent[] = "Signed content: \"quoted\", line\nbreaks and a tab\t.\n";

// Gives the tests one CA and four signers issued by it, along with helpers to sign and to verify.
// The trusted roots are set through free functions and so are shared by the whole process: a test
// has to call trustCa or trustOnly before it verifies, and TearDown clears them again.
class Pkcs7Verify : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share these keys and certificates and write their own
  // outputs into the same folder. A new test needs file names of its own. Failures here are
  // EXPECTs: setup carries on, and the tests then fail on the missing files.
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-verify"));
    const fs::path& d = *dir;
    ks::test::WriteFile(d / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                                      "subjectKeyIdentifier=hash\n");
    // The subject key identifier is what the "keyid" case depends on: with -keyid openssl names
    // the signer by that extension instead of by issuer and serial number, and it cannot sign that
    // way with a certificate that lacks it.
    ks::test::WriteFile(d / "leaf.ext", "basicConstraints=CA:FALSE\nsubjectKeyIdentifier=hash\n"
                                        "authorityKeyIdentifier=keyid\n");
    EXPECT_TRUE(run(d, {"req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "ca.key").string(),
                        "-out", (d / "ca.pem").string(), "-days", "30", "-subj", "/O=Verify Test/CN=Verify Root",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"}));
    // trustCa reads this DER copy, while the openssl commands that issue certificates take the PEM
    // one.
    EXPECT_TRUE(run(d, {"x509", "-in", (d / "ca.pem").string(), "-outform", "DER", "-out", (d / "ca.der").string()}));
    // rsa3072 signs with more than 256 bytes, which the DER reader keeps
    // out of the XML form.
    for (const char* kind : {"rsa", "ec", "dsa", "rsa3072"}) {
      const std::string k = kind;
      const fs::path key = d / (k + ".key");
      std::vector<std::string> gen = {"genpkey", "-quiet", "-out", key.string()};
      if (k == "rsa") gen.insert(gen.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
      if (k == "rsa3072") gen.insert(gen.end(), {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:3072"});
      if (k == "ec") gen.insert(gen.end(), {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
      // A DSA key takes two steps: the domain parameters are generated first, then the key is made
      // from them. The argument list is therefore replaced, not extended as for the other kinds.
      if (k == "dsa") {
        EXPECT_TRUE(run(d, {"genpkey", "-quiet", "-genparam", "-algorithm", "DSA", "-pkeyopt",
                            "dsa_paramgen_bits:2048", "-out", (d / "dsa.params").string()}));
        gen = {"genpkey", "-quiet", "-paramfile", (d / "dsa.params").string(), "-out", key.string()};
      }
      EXPECT_TRUE(run(d, gen));
      EXPECT_TRUE(run(d, {"req", "-new", "-key", key.string(), "-out", (d / (k + ".csr")).string(), "-subj",
                          "/O=Verify Test/CN=Signer " + k}));
      // -CAcreateserial creates a serial number file on first use and later runs count on from it,
      // so the signers get different serials. That matters because a SignerInfo made without
      // -keyid names its certificate by issuer and serial, and all four share one issuer.
      EXPECT_TRUE(run(d, {"x509", "-req", "-in", (d / (k + ".csr")).string(), "-CA", (d / "ca.pem").string(),
                          "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-days", "30", "-sha256", "-extfile",
                          (d / "leaf.ext").string(), "-out", (d / (k + ".pem")).string()}));
    }
    ks::test::WriteFile(d / "content.bin", kContent);
  }
  // Frees the path object; the folder with its files is not removed here.
  static void TearDownTestSuite() { delete dir; }
  // The roots outlive the fixture object, so without this a later test could pass on trust that an
  // earlier one had set up.
  void TearDown() override { trustedRootsClear(); }

  // The certificate (DER) becomes the only trusted root.
  static void trustOnly(const std::string& der) {
    // Clearing before the replacement means that a failed replacement leaves no root behind. The
    // ASSERT below returns from this helper and not from the test, which would then go on with no
    // trusted root and report failed verifications too.
    trustedRootsClear();
    ObjectArray roots;
    // The array is made the owner of its elements, which is why the buffer created with new below
    // has no delete of its own.
    roots.ownsElements = 1;
    auto* root = new ByteBuffer();
    *root = bufferOf(der);
    roots.append(root);
    NullLog quiet;
    ASSERT_TRUE(trustedRootsReplaceAll(roots, false, quiet));
  }
  // With false the list simply stays empty, so a chain that is otherwise complete has nothing to
  // end at.
  static void trustCa(bool on) {
    trustedRootsClear();
    if (on) trustOnly(readAll(*dir / "ca.der"));
  }

  // Signs content.bin and returns the DER. openssl leaves the content out unless extra holds
  // "-nodetach", so the caller has to verify in the matching way. The output stays in the suite's
  // folder under the given name, where other programs can read it again.
  static std::string sign(const std::vector<std::string>& signers, const std::vector<std::string>& extra,
                          const std::string& name) {
    std::vector<std::string> args = {"cms",    "-sign", "-binary", "-in", (*dir / "content.bin").string(),
                                     "-outform", "DER", "-out",    (*dir / name).string()};
    // openssl pairs an -inkey with the -signer before it, so the two are added together: {"rsa",
    // "ec"} becomes -signer rsa.pem -inkey rsa.key -signer ec.pem -inkey ec.key. Grouping the
    // certificates first would break the pairing.
    for (const auto& s : signers)
      args.insert(args.end(), {"-signer", (*dir / (s + ".pem")).string(), "-inkey", (*dir / (s + ".key")).string()});
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(run(*dir, args)) << name;
    return readAll(*dir / name);
  }

  // Loads and verifies: attached content when detached is empty.
  static bool verify(const std::string& der, const std::string& detached, TextLog& log, Pkcs7& p7,
                     ByteBuffer* opened = nullptr) {
    // A new store is made for each call, so certificates met in one verification cannot help the
    // next one. The reference taken here is given back at the single exit, and the early failure
    // path runs through it as well. The caller keeps p7 and can still ask it for signers and
    // times.
    SysCerts* certs = SysCerts::create();
    certs->incRef();
    bool ok = load(p7, der, log, certs);
    // Many callers expect verify to return false. Reporting a failed load here keeps such a test
    // from passing merely because the DER could not be read.
    EXPECT_TRUE(ok) << log.lines;
    CmsOptions options;
    if (ok) {
      // The choice rests on the string being empty, so detached content of zero length cannot be
      // tested through this helper.
      if (detached.empty()) {
        ByteBuffer out;
        ok = p7.verifyOpaqueSignature(out, options, *certs, log);
        // Copied whether or not the verification succeeded, so a caller sees just what the call
        // left in its output.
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

  // Set by SetUpTestSuite and read by the static helpers; it is null until the suite has been set
  // up.
  static fs::path* dir;
};

fs::path* Pkcs7Verify::dir = nullptr;

// One run of openssl and how to check it. The flag detached has to agree with extra: it is true
// exactly where "-nodetach" is absent, because the message then carries no content and verify must
// be handed it.
struct SignCase {
  const char* name;
  std::vector<std::string> signers;
  std::vector<std::string> extra;
  bool detached;
};

// Verifies each message twice, first with the CA trusted and then with no root at all. The bytes
// are the same both times, so the second failure can come only from the missing trust.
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
      {"rsa-3072", {"rsa3072"}, {"-md", "sha256", "-nodetach"}, false},
      {"rsa-3072-detached-noattr", {"rsa3072"}, {"-md", "sha384", "-noattr"}, true},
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
    // The count follows the signers whose certificates were found; openssl embeds them by default,
    // so "two-signers" gives 2 and the other cases give 1.
    EXPECT_EQ(p7.numSignerCerts(), static_cast<std::int32_t>(c.signers.size()));
    if (!c.detached) {
      EXPECT_EQ(stringOf(opened), kContent);
    }
    EXPECT_EQ(p7.signedData->certChainsChecked, 1);
    EXPECT_EQ(p7.signedData->certChainsVerified, 1);
    CharBuilder time;
    // openssl puts the signing time among the signed attributes, and -noattr leaves all of those
    // out.
    const bool attrs = std::find(c.extra.begin(), c.extra.end(), "-noattr") == c.extra.end();
    EXPECT_TRUE(p7.signingTimeAt(0, time));
    // signingTimeAt returns true for an existing signer even if it has no time, so the text's
    // length tells the cases apart. A UTCTime such as YYMMDDHHMMSSZ has 13 characters: 12 digits
    // and the Z.
    EXPECT_EQ(time.getSize() == 13, attrs) << time.getString();

    trustCa(false);
    TextLog untrusted;
    Pkcs7 again;
    EXPECT_FALSE(verify(der, detached, untrusted, again)) << untrusted.lines;
    // The message ties the failure to the certificate chain; a broken signature or digest would
    // also return false.
    EXPECT_TRUE(untrusted.has("error: Signing certificate(s) not verified.")) << untrusted.lines;
  }
}

TEST_F(Pkcs7Verify, ChangedContentFailsWithTheDigestMessage) {
  // No "-nodetach" here, so the content is handed over separately and can be altered without
  // touching the signed DER.
  const std::string der = sign({"rsa"}, {"-md", "sha256"}, "changed.p7s");
  trustCa(true);
  std::string changed = kContent;
  // Flips the lowest bit of the fourth letter, turning "Signed" into "Sigoed". The length stays
  // the same, so nothing but the digest can notice.
  changed[3] ^= 1;
  TextLog log;
  Pkcs7 p7;
  // With signed attributes the signature covers the attributes, and the content is bound to it
  // through the message digest attribute. The changed content therefore shows up as a digest
  // mismatch, named by its algorithm.
  EXPECT_FALSE(verify(der, changed, log, p7)) << log.lines;
  EXPECT_TRUE(log.has("error: SHA256 message digest does not match.")) << log.lines;
  EXPECT_TRUE(log.has("error: One more more digests did not match."));

  // Without signed attributes the signature itself is over the content.
  const std::string bare = sign({"ec"}, {"-md", "sha256", "-noattr"}, "changed-noattr.p7s");
  TextLog bareLog;
  Pkcs7 bareP7;
  // Here there is no stored digest to compare with, so the same change has to surface as an
  // invalid signature. The EC signer also takes the check through another key type than the RSA
  // one above.
  EXPECT_FALSE(verify(bare, changed, bareLog, bareP7)) << bareLog.lines;
  EXPECT_TRUE(bareLog.has("error: ECC signature is invalid..")) << bareLog.lines;
}

TEST_F(Pkcs7Verify, ReportKeysOfASigner) {
  const std::string der = sign({"rsa"}, {"-md", "sha256", "-nodetach"}, "report.p7s");
  trustCa(true);
  TextLog log;
  Pkcs7 p7;
  ASSERT_TRUE(verify(der, "", log, p7)) << log.lines;
  // The report is looked up by the log that was passed to the verification, so it has to be
  // fetched with that same log object. It collects over all verifications that share the log.
  JsonObjectImpl* report = pkcs7Report(log);
  ASSERT_NE(report, nullptr);
  NullLog quiet;
  // Paths into the report with their expected text. An OID used as a member name stands in quotes,
  // since its dots would otherwise read as path separators. The digest appears in two spellings:
  // "sha256" in the algorithm list and "SHA256" under the certificate.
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
  // A second verification into the same report continues the list.
  Pkcs7 again;
  // The Pkcs7 object is new but the log is the same, so the digest list grows from one entry to
  // two instead of starting over.
  ASSERT_TRUE(verify(der, "", log, again)) << log.lines;
  CharBuilder second;
  EXPECT_TRUE(report->stringOf("pkcs7.verify.digestAlgorithms[1]", second, quiet));
  EXPECT_TRUE(second.equals("sha256"));
  EXPECT_EQ(report->sizeOfArray("pkcs7.verify.digestAlgorithms", quiet), 2);
}

TEST_F(Pkcs7Verify, TwoSignersWithOnlyTheSecondCertificateKnown) {
  // -nocerts keeps both certificates out of the message, so a signer can be found only through the
  // store passed to the verification.
  const std::string der = sign({"rsa", "ec"}, {"-md", "sha256", "-nodetach", "-nocerts"}, "one-known.p7s");
  trustCa(true);
  TextLog log;
  SysCerts* certs = SysCerts::create();
  certs->incRef();
  NullLog quiet;
  ASSERT_TRUE(run(*dir, {"x509", "-in", (*dir / "ec.pem").string(), "-outform", "DER", "-out",
                         (*dir / "ec.der").string()}));
  // The store gets the EC certificate alone. It must be there before the load and the verification
  // below, which both use this store.
  certs->addCertDer(bufferOf(readAll(*dir / "ec.der")), quiet);
  Pkcs7 p7;
  ASSERT_TRUE(load(p7, der, log, certs));
  CmsOptions options;
  ByteBuffer out;
  // The signer without a certificate is logged as information and does not fail the call: the
  // result rests on the EC signer, whose certificate leads to the trusted CA.
  EXPECT_TRUE(p7.verifyOpaqueSignature(out, options, *certs, log)) << log.lines;
  EXPECT_TRUE(log.has("info: Cannot find the signing certificate.")) << log.lines;
  // The list holds the certificates that were found and is not indexed by signer. The EC signer
  // was second on openssl's command line, yet its certificate is at index 0, and index 1 is past
  // the end: null for the certificate, false for the time.
  ASSERT_EQ(p7.numSignerCerts(), 1);
  MultiString cn;
  EXPECT_TRUE(p7.signerCertAt(0)->getSubjectCN(cn, quiet));
  EXPECT_STREQ(cn.getUtf8(), "Signer ec");
  EXPECT_EQ(p7.signerCertAt(1), nullptr);
  CharBuilder time;
  EXPECT_FALSE(p7.signingTimeAt(1, time));
  certs->decRef();
}

// A source that hands out part of the content and then fails.
class FailingSource : public MemDataSource {
 public:
  // The first call delivers at most 10 bytes of the 50, so the reader has digested something and
  // still expects more when the second call fails.
  bool readSource(void* bytes, std::uint32_t maxBytes, std::uint32_t* numRead, bool* endOfData, IoParams* io,
                  std::uint32_t timeoutMs, LogSink* log) override {
    // The counter is raised after the comparison: the first call sees 0 and passes, and later
    // calls see 1 or more and fail.
    if (m_reads++ > 0) {
      *numRead = 0;
      return false;
    }
    return MemDataSource::readSource(bytes, maxBytes < 10 ? maxBytes : 10, numRead, endOfData, io, timeoutMs, log);
  }

 private:
  int m_reads = 0;
};

TEST_F(Pkcs7Verify, FailedContentReadFailsTheVerification) {
  const std::string der = sign({"rsa"}, {"-md", "sha256"}, "readfail.p7s");
  trustCa(true);
  TextLog log;
  SysCerts* certs = SysCerts::create();
  certs->incRef();
  Pkcs7 p7;
  ASSERT_TRUE(load(p7, der, log, certs));
  CmsOptions options;
  FailingSource source;
  // Subtracting 1 leaves out the array's terminating zero, which openssl did not sign.
  source.setData(kContent, sizeof kContent - 1);
  EXPECT_FALSE(p7.verifyDetachedSignature(source, options, *certs, log));
  EXPECT_TRUE(log.has("error: Failed to read the content to be verified.")) << log.lines;
  // This entry must be absent, because a digest over the first 10 bytes must not be reported as a
  // finished one.
  EXPECT_FALSE(log.has("numBytesDigested"));
  certs->decRef();
}

TEST_F(Pkcs7Verify, SignedAttributesWithoutMessageDigestFail) {
  const std::string der = sign({"rsa"}, {"-md", "sha256", "-nodetach"}, "nodigest.p7s");
  trustCa(true);
  TextLog log;
  SysCerts* certs = SysCerts::create();
  certs->incRef();
  Pkcs7 p7;
  // The message is intact and loads normally; the test then empties the digest in the parsed
  // signer. An empty digest has to count as a failure and must not be taken for "nothing to
  // compare".
  ASSERT_TRUE(load(p7, der, log, certs));
  // As the reader leaves a signer whose attributes lack the digest.
  p7.signedData->signerInfoAt(0)->messageDigest.clear();
  CmsOptions options;
  ByteBuffer out;
  EXPECT_FALSE(p7.verifyOpaqueSignature(out, options, *certs, log));
  EXPECT_TRUE(log.has("error: SignerInfo message digest is empty.")) << log.lines;
  // The summary line is the same as for a digest that differs; the line checked before it tells
  // the two causes apart.
  EXPECT_TRUE(log.has("error: One more more digests did not match."));
  certs->decRef();
}

// The signature tests of NIST's suite: each message is signed with its
// test's end-entity key and carries the path; only the trust anchor is
// trusted.
TEST_F(Pkcs7Verify, PkitsSignatureTests) {
  const struct {
    const char* file;
    bool valid;
  } cases[] = {
      {"SignedValidSignaturesTest1.eml", true},        {"SignedInvalidCASignatureTest2.eml", false},
      {"SignedInvalidEESignatureTest3.eml", false},    {"SignedValidDSASignaturesTest4.eml", true},
      {"SignedInvalidDSASignatureTest6.eml", false},
  };
  // The certificates and the signed messages are sibling folders, so the paths start one level
  // above the folder that x509_support.h supplies.
  const fs::path pkits = x509test::pkitsDir().parent_path();
  trustOnly(readAll(pkits / "certs" / "TrustAnchorRootCertificate.crt"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string eml = readAll(pkits / "smime" / c.file);
    // The 10 added below is the length of the search text boundary=" including its quote. The
    // delimiter in the body is that value with two hyphens in front.
    const std::size_t b = eml.find("boundary=\"");
    ASSERT_NE(b, std::string::npos);
    const std::string boundary = "--" + eml.substr(b + 10, eml.find('"', b + 10) - b - 10);
    // The first part after its delimiter line, up to the line break that
    // belongs to the next delimiter.
    const std::size_t first = eml.find('\n', eml.find(boundary, b + 10 + boundary.size())) + 1;
    const std::size_t second = eml.find(boundary, first);
    std::string content = eml.substr(first, second - first);
    if (content.size() >= 2 && content.compare(content.size() - 2, 2, "\r\n") == 0)
      content.resize(content.size() - 2);
    else if (!content.empty() && content.back() == '\n')
      content.pop_back();
    // The base64 text begins after the blank line that ends the second part's headers and runs up
    // to the next delimiter.
    const std::size_t body = eml.find("\n\n", second) + 2;
    std::string b64 = eml.substr(body, eml.find(boundary, body) - body);
    ByteBuffer p7s;
    ASSERT_TRUE(p7s.appendEncoded(b64.c_str(), "base64"));
    TextLog log;
    Pkcs7 p7;
    EXPECT_EQ(verify(stringOf(p7s), content, log, p7), c.valid) << log.lines;
    if (!c.valid) {
      // The invalid cases must fail on the certificates. A mistake in cutting out the content
      // would give a digest error instead, and this check would expose it.
      EXPECT_TRUE(log.has("error: Signing certificate(s) not verified.")) << log.lines;
    }
  }
}

// A chain of 21 certificates (a root, 19 CAs, a leaf): the walk from the
// leaf stops at the 21st; the 20 from the first CA below the leaf verify.
TEST_F(Pkcs7Verify, ChainOfTwentyVerifiesAndTwentyOneIsTooLong) {
  const fs::path d = *dir / "long";
  fs::create_directories(d);
  // Used for levels 1 to 19. Without the CA constraint an intermediate certificate would not be
  // entitled to sign the next one.
  ks::test::WriteFile(d / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
  SysCerts* certs = SysCerts::create();
  certs->incRef();
  NullLog quiet;
  std::string issuer;
  std::vector<std::string> ders;
  // Round i makes certificate c<i>, signed by the one from the round before: 0 is the self-signed
  // root, 1 to 19 are CAs, and 20 is the leaf.
  for (int i = 0; i < 21; ++i) {
    const std::string n = "c" + std::to_string(i);
    const fs::path key = d / (n + ".key"), pem = d / (n + ".pem");
    ASSERT_TRUE(run(d, {"genpkey", "-quiet", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                        key.string()}));
    const std::string subj = "/O=Long Chain/CN=Level " + std::to_string(i);
    if (i == 0) {
      ASSERT_TRUE(run(d, {"req", "-new", "-x509", "-key", key.string(), "-out", pem.string(), "-days", "30", "-subj",
                          subj, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                          "keyUsage=critical,keyCertSign"}));
    } else {
      ASSERT_TRUE(run(d, {"req", "-new", "-key", key.string(), "-out", (d / (n + ".csr")).string(), "-subj", subj}));
      // The serial is given outright, 101 for level 1 up to 120 for level 20, so no serial file is
      // needed beside each issuer.
      std::vector<std::string> args = {"x509", "-req", "-in", (d / (n + ".csr")).string(), "-CA",
                                       (d / (issuer + ".pem")).string(), "-CAkey", (d / (issuer + ".key")).string(),
                                       "-set_serial", std::to_string(100 + i), "-days", "30", "-out", pem.string()};
      if (i < 20) args.insert(args.end(), {"-extfile", (d / "ca.ext").string()});
      ASSERT_TRUE(run(d, args));
    }
    ASSERT_TRUE(run(d, {"x509", "-in", pem.string(), "-outform", "DER", "-out", (d / (n + ".der")).string()}));
    ders.push_back(readAll(d / (n + ".der")));
    // All 21 certificates go into the store, so the walk can find every issuer, and the long chain
    // fails for its length and not for a gap.
    certs->addCertDer(bufferOf(ders.back()), quiet);
    issuer = n;
  }
  // Being in the store does not make a certificate trusted; only the root at level 0 ends the
  // chain.
  trustOnly(ders[0]);
  auto check = [&](const std::string& der, TextLog& log) {
    X509Cert* cert = X509Cert::create();
    cert->incRef();
    EXPECT_TRUE(cert->loadX509Der(bufferOf(der), quiet));
    const bool ok = verifyCertSignaturesToRoot(*cert, *certs, log);
    cert->decRef();
    return ok;
  };
  TextLog twenty;
  // Certificate 19 down to 0 makes 20 certificates, the longest chain that passes. Starting at
  // certificate 20 adds one more, and the walk gives up although every link is sound.
  EXPECT_TRUE(check(ders[19], twenty)) << twenty.lines;
  TextLog twentyOne;
  EXPECT_FALSE(check(ders[20], twentyOne));
  EXPECT_TRUE(twentyOne.has("error: Too many certs in chain.")) << twentyOne.lines;
  certs->decRef();
}

// Adds an RFC 3161 token over the first signer's signature (or over other
// bytes) as its unsigned attribute, by re-encoding openssl's DER.
const char kAddToken[] = R"PY(
import sys, hashlib, subprocess
def tlv(b, i):
    tag = b[i]; i += 1; n = b[i]; i += 1
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(b[i:i+k], 'big'); i += k
    return tag, i, i + n
def enc(tag, body):
    n = len(body)
    if n < 0x80: return bytes([tag, n]) + body
    l = n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([tag, 0x80 | len(l)]) + l + body
def children(b, s, e):
    out = []
    while s < e:
        t, cs, ce = tlv(b, s); out.append((t, s, ce)); s = ce
    return out
mode, src, dst, cfg, tsakey, tsacert = sys.argv[1:7]
der = open(src, 'rb').read()
_, s, e = tlv(der, 0); ci = children(der, s, e)
_, s, e = tlv(der, ci[1][1]); sd_t, sds, sde = tlv(der, s)
sd = children(der, sds, sde)
_, sis, sie = tlv(der, sd[-1][1])
si_t, ss, se = tlv(der, sis)
si = children(der, ss, se)
sig = [c for c in si if c[0] == 0x04][-1]
_, vs, ve = tlv(der, sig[1])
imprint = hashlib.sha256(der[vs:ve] if mode != 'other' else b'other bytes').hexdigest()
subprocess.run(['openssl', 'ts', '-query', '-digest', imprint, '-sha256', '-cert', '-no_nonce', '-out', dst + '.tsq'], check=True)
subprocess.run(['openssl', 'ts', '-reply', '-config', cfg, '-queryfile', dst + '.tsq', '-inkey', tsakey, '-signer', tsacert,
                '-token_out', '-out', dst + '.tok'], check=True, capture_output=True)
tok = bytearray(open(dst + '.tok', 'rb').read())
if mode == 'badsig': tok[-1] ^= 1
attr = enc(0x30, enc(0x06, bytes.fromhex('060b2a864886f70d010910020e')[2:]) + enc(0x31, bytes(tok)))
newsi = enc(0x30, der[ss:se] + enc(0xa1, attr))
sis_new = enc(0x31, newsi)
sd_body = der[sds:sd[-1][1]] + sis_new
content = enc(0xa0, enc(0x30, sd_body))
open(dst, 'wb').write(enc(0x30, der[ci[0][1]:ci[0][2]] + content))
)PY";

// The token goes into an unsigned attribute, so adding it leaves the signer's own signature valid.
// The script rebuilds the enclosing DER elements around the longer SignerInfo, because their
// lengths change.
TEST_F(Pkcs7Verify, TimestampTokensAreVerifiedAndReported) {
  const fs::path& d = *dir;
  // openssl's time-stamp command insists on this key usage, marked critical, in the certificate it
  // signs tokens with.
  ks::test::WriteFile(d / "tsa.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=critical,timeStamping\n");
  // The policy set here returns in the token and is compared with the report below. The serial
  // file named in the section is created next.
  ks::test::WriteFile(d / "tsa.cnf",
                      "[tsa]\ndefault_tsa = tsa1\n[tsa1]\nserial = " + (d / "tsaserial").string() +
                          "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                          "ess_cert_id_alg = sha256\n");
  ks::test::WriteFile(d / "tsaserial", "01\n");
  ks::test::WriteFile(d / "add_token.py", kAddToken);
  ASSERT_TRUE(run(d, {"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", (d / "tsa.key").string(), "-out",
                      (d / "tsa.csr").string(), "-subj", "/O=Verify Test/CN=Test TSA"}));
  ASSERT_TRUE(run(d, {"x509", "-req", "-in", (d / "tsa.csr").string(), "-CA", (d / "ca.pem").string(), "-CAkey",
                      (d / "ca.key").string(), "-CAcreateserial", "-days", "30", "-sha256", "-extfile",
                      (d / "tsa.ext").string(), "-out", (d / "tsa.pem").string()}));
  sign({"rsa"}, {"-md", "sha256", "-nodetach"}, "ts-base.p7s");
  // In "good" the token covers the hash of the signature. In "other" it is properly signed but
  // covers other bytes, so only the imprint is wrong. In "badsig" the token's last byte is
  // flipped, which lies in its signature and leaves all DER lengths right; imprintOk is not
  // consulted there.
  const struct {
    const char* mode;
    bool signatureOk;
    bool imprintOk;
  } cases[] = {{"good", true, true}, {"other", true, false}, {"badsig", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path out = d / (std::string("ts-") + c.mode + ".p7s");
    ASSERT_EQ(ks::test::runProgram({"python3", (d / "add_token.py").string(), c.mode, (d / "ts-base.p7s").string(),
                                    out.string(), (d / "tsa.cnf").string(), (d / "tsa.key").string(),
                                    (d / "tsa.pem").string()},
                                   d / "python.out"),
              0)
        << readAll(d / "python.out");
    const std::string der = readAll(out);
    // Each token is checked with and without the strict option, with a new log each time so that
    // the reports do not mix.
    for (bool strict : {false, true}) {
      trustCa(true);
      TextLog log;
      SysCerts* certs = SysCerts::create();
      certs->incRef();
      Pkcs7 p7;
      ASSERT_TRUE(load(p7, der, log, certs)) << log.lines;
      CmsOptions options;
      if (strict) options.setExtraOptions("{\"ValidateTimestampTokens\": true}");
      ByteBuffer opened;
      const bool ok = p7.verifyOpaqueSignature(opened, options, *certs, log);
      certs->decRef();
      // Without the option a bad token is reported but does not change the result. With it both
      // token checks must hold: "other" gives true when lax and false when strict.
      EXPECT_EQ(ok, !strict || (c.signatureOk && c.imprintOk)) << log.lines;
      JsonObjectImpl* report = pkcs7Report(log);
      ASSERT_NE(report, nullptr);
      NullLog quiet;
      const std::string base = "pkcs7.verify.signerInfo[0].unauthAttr.\"1.2.840.113549.1.9.16.2.14\".";
      CharBuilder name;
      EXPECT_TRUE(report->stringOf((base + "name").c_str(), name, quiet));
      EXPECT_TRUE(name.equals("timestampToken"));
      EXPECT_EQ(report->boolOf((base + "timestampSignatureVerified").c_str(), quiet), c.signatureOk) << log.lines;
      // The token's details are compared only if its signature verified; for "badsig" the flag
      // above is what the test requires.
      if (c.signatureOk) {
        EXPECT_EQ(report->boolOf((base + "tstInfo.messageImprint.digestMatches").c_str(), quiet), c.imprintOk);
        EXPECT_EQ(log.has("error: imprint hash does not match the hash of the signature."), !c.imprintOk);
        CharBuilder policy;
        EXPECT_TRUE(report->stringOf((base + "tstInfo.tsaPolicyId").c_str(), policy, quiet));
        EXPECT_TRUE(policy.equals("1.2.3.4.1"));
        // The token's own verification reports under the attribute's key.
        CharBuilder nested;
        EXPECT_TRUE(report->stringOf((base + "verify.signerInfo[0].cert.issuerCN").c_str(), nested, quiet));
        EXPECT_TRUE(nested.equals("Verify Root"));
      }
    }
  }
}

}  // namespace
