// The Windows certificate context over the stand-in crypt32 (with the
// certificate hook of toolkit/certstore linked in).
#include "toolkit/wincrypt/ms_certificate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/crypt32/win_crypt32_chain.h"
#include "toolkit/wincrypt/ms_cert_store.h"
#include "toolkit/wincrypt/ms_crypto_api.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/certstore/crypt32_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/io/file_time.h"

namespace {

// Feeds fixture certificates in DER form through the certificate object and compares what it
// answers about names, serials, keys, validity, revocation and trust with known values. Most tests
// get their object from load(), which owns the result and holds null when the bytes are refused,
// so callers assert on it before use. The trust questions are asked twice: once without the
// fixture roots installed, and once over SystemStores, which points process-wide store settings at
// a temporary folder while it lives. That object therefore has to exist before a chain is built
// and must outlast the questions.
std::unique_ptr<MsCertificate> load(const std::string& name, const KeyContainerInfo* info = nullptr) {
  const std::vector<BYTE> der = crypt32test::der(name);
  NullLog log;
  return std::unique_ptr<MsCertificate>(msCert_createFromDer(der.data(), std::uint32_t(der.size()), info, log));
}

// One helper serves every getter of this shape by taking a pointer to the member function. The
// getters return void, so a missing value shows up as empty text, as for the root's email below.
// The result becomes a std::string before out is destroyed, so nothing points into a dead buffer.
std::string text(void (MsCertificate::*get)(MultiString&), MsCertificate& cert) {
  MultiString out;
  (cert.*get)(out);
  return out.getUtf8();
}

TEST(MsCertificate, NamesReadStAndOnlyTheFirstStateAfterAComma) {
  REQUIRE_CRYPT32_FIXTURES();
  // The "states" row fixes which state attributes read ST. The one at the very start has no comma
  // before it and stays S, the next one becomes ST, and the third stays S again.
  struct Case {
    const char* cert;
    const char* subject;
    const char* issuer;
  } const cases[] = {
      {"root", "C=DE, ST=Bavaria, O=Chain Tests, CN=Chain Root", "C=DE, ST=Bavaria, O=Chain Tests, CN=Chain Root"},
      {"states", "S=First, C=DE, ST=Second, S=Third, CN=States", "S=First, C=DE, ST=Second, S=Third, CN=States"},
      {"leaf", R"(C=DE, O="Chain Tests, Inc.", SERIALNUMBER=42 + CN=Leaf)", "C=DE, O=Chain Tests, CN=Chain Intermediate"},
  };
  for (const Case& c : cases) {
    auto cert = load(c.cert);
    ASSERT_TRUE(cert) << c.cert;
    NullLog log;
    // The subject is read in two ways, through getSubjectDN and through readSubjectDN into fresh,
    // and both must give the same text, ST spelling included.
    MultiString issuer, fresh;
    EXPECT_EQ(text(&MsCertificate::getSubjectDN, *cert), c.subject);
    ASSERT_TRUE(cert->getIssuerDN(issuer, log));
    EXPECT_EQ(std::string(issuer.getUtf8()), c.issuer);
    ASSERT_TRUE(cert->readSubjectDN(fresh, log));
    EXPECT_EQ(std::string(fresh.getUtf8()), c.subject);
    // The expected answer is derived from the row: root and states have equal subject and issuer
    // and must be self-issued, leaf must not. The std::string on the left makes this a comparison
    // of characters, not of two pointers.
    EXPECT_EQ(cert->isSelfIssued(), std::string(c.subject) == c.issuer) << c.cert;
  }
}

TEST(MsCertificate, SerialTextAndItsComparison) {
  REQUIRE_CRYPT32_FIXTURES();
  auto leaf = load("leaf");
  auto states = load("states");
  ASSERT_TRUE(leaf && states);
  EXPECT_EQ(text(&MsCertificate::getSerialHex, *leaf), "0080ff");
  EXPECT_EQ(text(&MsCertificate::getSerialHex, *states), "0102");
  // Letter case is ignored, and leading zeros of the certificate's serial may be left out of the
  // wanted text: "0080ff" matches "80FF". The reverse fails, so "80ff" does not match "0080ff".
  // Being a suffix is not enough either: "80ff" ends "0180ff" and "0ff" ends "0080ff", yet neither
  // matches. An empty wanted text and a null serial match nothing.
  struct Case {
    const char* serial;
    const char* wanted;
    bool match;
  } const cases[] = {
      {"0080ff", "0080FF", true}, {"0080ff", "80ff", true},  {"0080ff", "80FF", true},
      {"0180ff", "80ff", false},  {"80ff", "0080ff", false}, {"0080ff", "0ff", false},
      {"0080ff", "", false},      {nullptr, "80ff", false},
  };
  // The failure message swaps a null serial for the word null, because a null char pointer must
  // not be streamed.
  for (const Case& c : cases)
    EXPECT_EQ(serialHexMatches(c.serial, c.wanted), c.match) << (c.serial ? c.serial : "null") << " " << c.wanted;
}

TEST(MsCertificate, EmailKeepsTheLastNameWhileTheFirstIsFoundToo) {
  REQUIRE_CRYPT32_FIXTURES();
  auto leaf = load("leaf");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(text(&MsCertificate::getEmailAddress, *leaf), "second@example.com");
  MultiString first;
  // The leaf carries two addresses. The member function reports the second and this free function
  // the first, so callers of the two can see different addresses for one certificate.
  EXPECT_TRUE(getFirstRfc822Name(leaf->getCertContext(), first));
  EXPECT_EQ(std::string(first.getUtf8()), "first@example.com");
  auto root = load("root");
  // A certificate without an address gives false here and empty text from the member function.
  // first still holds the leaf's address from before, and the test claims nothing about its
  // content after a failure.
  EXPECT_FALSE(getFirstRfc822Name(root->getCertContext(), first));
  EXPECT_EQ(text(&MsCertificate::getEmailAddress, *root), "");
}

TEST(MsCertificate, ThumbprintKeyIdsUsagesAndValidity) {
  REQUIRE_CRYPT32_FIXTURES();
  auto leaf = load("leaf"), inter = load("inter"), expired = load("expired");
  ASSERT_TRUE(leaf && inter && expired);
  MultiString hex;
  ASSERT_TRUE(leaf->getSha1ThumbprintHex(hex));
  const std::string openssl = ks::test::ReadFile(crypt32test::fixtureDir() / "leaf.sha1");
  // The fixture holds a label, an equals sign and the digest. A SHA-1 digest is 20 bytes, so 40
  // hex digits are cut out and a trailing newline stays behind. The comparison is case-sensitive,
  // so the letter case of the thumbprint text is fixed here too.
  EXPECT_EQ(openssl.substr(openssl.find('=') + 1, 40), hex.getUtf8());

  ByteBuffer leafSki, leafAki, interSki, interAki;
  getKeyIdentifiers(leaf->getCertContext(), leafSki, leafAki);
  getKeyIdentifiers(inter->getCertContext(), interSki, interAki);
  EXPECT_EQ(leafSki.getSize(), 20u);
  // An authority key identifier names the key of the issuer, so the leaf's must equal the subject
  // key identifier of the intermediate. The next check makes sure that the two subject identifiers
  // differ, without which this match would prove little.
  EXPECT_TRUE(leafAki.equals(interSki));
  EXPECT_FALSE(leafSki.equals(interSki));

  // Both flags start as true so that the false answers for the intermediate show the function
  // writing its outputs. The leaf call then starts from false and has to turn both back to true.
  bool hasEku = true, allowsEmail = true;
  getEmailProtectionUsage(inter->getCertContext(), hasEku, allowsEmail);
  EXPECT_FALSE(hasEku);
  EXPECT_FALSE(allowsEmail);
  getEmailProtectionUsage(leaf->getCertContext(), hasEku, allowsEmail);
  EXPECT_TRUE(hasEku);
  EXPECT_TRUE(allowsEmail);

  EXPECT_EQ(leaf->getIntendedKeyUsage(), 0xA0);
  EXPECT_EQ(inter->getIntendedKeyUsage(), 0x06);  // keyCertSign, cRLSign
  // The version is the encoded number, which X.509 counts from zero, so 2 means a v3 certificate.
  EXPECT_EQ(leaf->getVersion(), 2u);
  EXPECT_STREQ(leaf->getSignatureAlgorithm()->pszObjId, "1.2.840.10045.4.3.2");

  EXPECT_FALSE(isOutsideValidity(leaf->getCertContext()));
  EXPECT_TRUE(isOutsideValidity(expired->getCertContext()));
  // Without a context the answer is "outside", so a caller that lost its certificate does not take
  // it for a valid one.
  EXPECT_TRUE(isOutsideValidity(nullptr));
  FileTime64 notBefore, notAfter;
  expired->getNotBefore(notBefore);
  expired->getNotAfter(notAfter);
  // The two values are 31622400 seconds apart, which is 366 days of 86400 seconds, as 2020 was a
  // leap year.
  EXPECT_EQ(notBefore.getUnixTime32(), 1577836800u);  // 2020-01-01
  EXPECT_EQ(notAfter.getUnixTime32(), 1609459200u);   // 2021-01-01
}

TEST(MsCertificate, RevocationIsUnknownAndNeverReadAsNotRevoked) {
  REQUIRE_CRYPT32_FIXTURES();
  auto leaf = load("leaf");
  ASSERT_TRUE(leaf);
  RecordingLog log;
  // The check has three outcomes, and -1 is the one for "could not be found out". The log must
  // carry both the Windows error and the time taken.
  EXPECT_EQ(leaf->msCertCheckRevoked(log), -1);
  EXPECT_FALSE(leaf->revocationKnown());
  EXPECT_NE(log.lines.find("WindowsErrorCode=0x80092012|"), std::string::npos) << log.lines;
  EXPECT_NE(log.lines.find("CertVerifyRevocationMs="), std::string::npos) << log.lines;
  // False from isRevoked also covers the unknown case. A caller that needs a real "not revoked"
  // has to ask revocationKnown as well, and that stays false after both calls.
  EXPECT_FALSE(leaf->isRevoked(log));
  EXPECT_FALSE(leaf->revocationKnown());
}

TEST(MsCertificate, CreationFailuresAndEmptyObjects) {
  RecordingLog log;
  const BYTE junk[] = {0x04, 0x01, 0x00};
  EXPECT_EQ(msCert_createFromDer(junk, sizeof junk, nullptr, log), nullptr);
  EXPECT_NE(log.lines.find("error:Microsoft CertCreateCertificateContext function failed.|"), std::string::npos)
      << log.lines;
  // create() gives an object without a context. The calls below show that each of these getters
  // copes with that, answering false, null or 0.
  std::unique_ptr<MsCertificate> empty(MsCertificate::create());
  ASSERT_TRUE(empty);
  ByteBuffer der;
  // Clearing the recorded lines lets the equality check below cover this one call and not the
  // earlier creation failure.
  log.lines.clear();
  EXPECT_FALSE(empty->getEncodedDer(der, log));
  EXPECT_EQ(log.lines, "error:Failed to get DER encoded certificate: no cert context found|");
  EXPECT_FALSE(empty->getPublicKeyBits(der));
  EXPECT_EQ(empty->getCertInfo(), nullptr);
  EXPECT_EQ(empty->getIntendedKeyUsage(), 0);
}

TEST(MsCertificate, KeyContainerDescriptionTravelsWithTheCertificate) {
  REQUIRE_CRYPT32_FIXTURES();
  KeyContainerInfo info;
  info.providerName.setString("Provider");
  info.containerName.setString("container-1");
  // The provider type and keyExchange = false differ from what clear() leaves behind (0 and true).
  // Finding them on the certificate shows that the values were carried over and are not defaults.
  info.providerType = 24;
  info.machineKeyset = true;
  info.keyExchange = false;
  auto linked = load("leaf", &info), plain = load("leaf");
  ASSERT_TRUE(linked && plain);
  // A certificate loaded without a description answers null, not an empty description, so callers
  // must test the pointer.
  EXPECT_EQ(plain->getKeyContainerInfo(), nullptr);
  const KeyContainerInfo* got = linked->getKeyContainerInfo();
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->containerName.getString(), "container-1");
  EXPECT_EQ(got->providerType, 24u);
  EXPECT_TRUE(got->machineKeyset);
  EXPECT_FALSE(got->keyExchange);
  // clear() runs on a separate copy. It resets keyExchange to true, not to false, and empties the
  // names.
  KeyContainerInfo copy;
  copy.copyFrom(*got);
  copy.clear();
  EXPECT_EQ(copy.providerType, 0u);
  EXPECT_TRUE(copy.keyExchange);
  EXPECT_EQ(copy.containerName.getSize(), 0u);
}

TEST(MsCertificate, ReverseByteOrder) {
  // The rows cover the empty buffer and both even and odd lengths; with an odd length the middle
  // byte stays in place.
  struct Case {
    std::vector<std::uint8_t> in, out;
  } const cases[] = {{{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}}, {{1, 2, 3, 4}, {4, 3, 2, 1}}};
  for (const Case& c : cases) {
    ByteBuffer b;
    // An empty vector may have a null data pointer, so nothing is appended and the reversal runs
    // on a buffer that was never filled.
    if (!c.in.empty()) b.append(c.in.data(), std::uint32_t(c.in.size()));
    reverseByteOrder(b);
    EXPECT_EQ(std::vector<std::uint8_t>(b.getData(), b.getData() + b.getSize()), c.out);
  }
}

}  // namespace

namespace {

// Without these roots in any ROOT store the chains end untrusted or
// partial; the signature and time answers still hold.
TEST(MsCertificate, TrustAnswersComeFromTheChainEngine) {
  REQUIRE_CRYPT32_FIXTURES();
  // line is one status text that the log must contain, not the whole status of the chain. The
  // signature answer is true in each row, even for the partial chain, so it must not be read as
  // trust.
  struct Case {
    const char* cert;
    bool signatureVerified, trustedRoot, expired;
    const char* line;
  } const cases[] = {
      {"leaf", true, false, false, "info:CERT_TRUST_IS_PARTIAL_CHAIN|"},
      {"root", true, false, false, "info:CERT_TRUST_IS_UNTRUSTED_ROOT|"},
      {"expired", true, false, true, "info:CERT_TRUST_IS_NOT_TIME_VALID|"},
      {"forged", true, false, false, "info:CERT_TRUST_IS_SELF_SIGNED|"},
  };
  for (const Case& c : cases) {
    auto cert = load(c.cert);
    ASSERT_TRUE(cert) << c.cert;
    // One log serves all three questions, so a single "chain built" line in it shows that the
    // second and third did not build again.
    RecordingLog log(true);
    log.setVerbose(true);
    EXPECT_EQ(cert->msCert_isSignatureVerified(log), c.signatureVerified) << c.cert;
    EXPECT_EQ(cert->msCert_isTrustedRoot(log), c.trustedRoot) << c.cert;
    EXPECT_EQ(cert->msCert_isExpired2(log), c.expired) << c.cert;
    EXPECT_NE(log.lines.find(c.line), std::string::npos) << c.cert << ": " << log.lines;
    // Built once: the later questions reuse the answers.
    std::size_t builds = 0;
    // Each search starts one character after the last hit, so the loop moves on and stops when
    // find answers npos.
    for (auto at = log.lines.find("info:CryptoAPI certificate chain built.|"); at != std::string::npos;
         at = log.lines.find("info:CryptoAPI certificate chain built.|", at + 1))
      ++builds;
    EXPECT_EQ(builds, 1u) << c.cert;
  }
}

}  // namespace

namespace {

// The store searches read certificates through the context functions.
TEST(MsCertificate, StoreSearchesReadThroughTheContextFunctions) {
  REQUIRE_CRYPT32_FIXTURES();
  NullLog log;
  std::unique_ptr<MsCertStore> store(createMemoryStore(log));
  ASSERT_TRUE(store);
  for (const char* name : {"root", "inter", "leaf"}) {
    // cert is destroyed at the end of each round, so the store has to keep the certificate alive
    // by itself.
    auto cert = load(name);
    ASSERT_TRUE(cert && store->csAddCertificate(cert.get(), log)) << name;
  }
  // A search hands its hit to the caller, so the lambda takes ownership and frees it. No hit gives
  // empty text, which is what the failing search below expects.
  const auto subject = [](MsCertificate* hit) {
    const std::unique_ptr<MsCertificate> owned(hit);
    MultiString text;
    NullLog quiet;
    if (hit) getSubjectDnText(hit->getCertContext(), quiet, text);
    return std::string(text.getUtf8());
  };
  const std::string leaf = R"(C=DE, O="Chain Tests, Inc.", SERIALNUMBER=42 + CN=Leaf)";
  MultiString thumb;
  load("leaf")->getSha1ThumbprintHex(thumb);
  std::string spaced;
  // Writes the 40 digits as 20 pairs with a space after each, the last included, to show that the
  // thumbprint search accepts spaced input.
  for (std::size_t i = 0; i < 40; i += 2) spaced += std::string(thumb.getUtf8() + i, 2) + " ";
  // The serial is given without its leading zeros here. The search by full name below also takes
  // other letter case and outer spaces.
  EXPECT_EQ(subject(store->findCertBySerialAndIssuerCN("80ff", "Chain Intermediate", log)), leaf);
  EXPECT_EQ(subject(store->findCertBySerialAndIssuerDN("0080FF", " c=de, o=chain tests, cn=chain intermediate ", log)),
            leaf);
  EXPECT_EQ(subject(store->findCertByCommonName("Leaf", log)), leaf);
  EXPECT_EQ(subject(store->findCertBySha1Thumbprint(spaced.c_str(), log)), leaf);
  // The email search looks at the first address of a certificate. The second one finds nothing,
  // although getEmailAddress reports that one for the leaf.
  EXPECT_EQ(subject(store->findCertByEmail("first@example.com", log)), leaf);
  EXPECT_EQ(subject(store->findCertByEmail("second@example.com", log)), "");
  // The leaf's organization is "Chain Tests, Inc.", which begins with the wanted text but must not
  // be the hit.
  EXPECT_EQ(subject(store->findCertByOrganization("Chain Tests", log)), "C=DE, ST=Bavaria, O=Chain Tests, CN=Chain Root");
}

}  // namespace

namespace {

// System stores of a fresh folder: ROOT seeded from a bundle of the roots
// named, the current user's CA holding the intermediates named.
class SystemStores {
 public:
  SystemStores(const std::vector<std::string>& roots, const std::vector<std::string>& intermediates) {
    const auto dir = ks::test::MakeTempDir("ms-cert-chain");
    std::string bundle;
    for (const std::string& r : roots) bundle += ks::test::ReadFile(crypt32test::fixtureDir() / (r + ".pem"));
    ks::test::WriteFile(dir / "bundle.pem", bundle);
    // Both settings have to be in place before the CA store is opened below, or the intermediates
    // would go to a store outside this folder.
    win::SetCertStoreFolder(dir / "certstores");
    win::SetRootBundlePath(dir / "bundle.pem");
    NullLog log;
    std::unique_ptr<MsCertStore> ca(openCertStore(false, u"CA", false, log));
    // Fatal assertions cannot be used in a constructor, so a failure is only recorded and the code
    // runs on. That is why the loop tests ca and cert again before using them.
    EXPECT_TRUE(ca);
    for (const std::string& name : intermediates) {
      auto cert = load(name);
      EXPECT_TRUE(ca && cert && ca->csAddCertificate(cert.get(), log)) << name;
    }
  }
  // The settings belong to the process, not to this object, so they are emptied again for the
  // tests that follow. Two objects alive at once would disturb each other, which is also why
  // copying is ruled out.
  ~SystemStores() {
    win::SetCertStoreFolder({});
    win::SetRootBundlePath({});
  }
  SystemStores(const SystemStores&) = delete;
  SystemStores& operator=(const SystemStores&) = delete;
};

TEST(MsCertificate, ChainsOverTheSystemStoresOneTable) {
  REQUIRE_CRYPT32_FIXTURES();
  // The three answers are independent. The partial chain and the CA:FALSE issuer have good
  // signatures but no trusted root, while the forged root shares the real one's name and fails on
  // the signature too. A trusted root says nothing about expiry.
  struct Case {
    const char* name;
    const char* cert;
    std::vector<std::string> roots, intermediates;
    bool signatureVerified, trustedRoot, expired;
  } const cases[] = {
      {"trusted", "leaf", {"root"}, {"inter"}, true, true, false},
      {"forged root with the root's name", "leaf", {"forged"}, {"inter"}, false, false, false},
      // Expiry alone leaves the root trusted: it is answered as expired.
      {"expired", "expired", {"root"}, {"inter"}, true, true, true},
      {"partial", "leaf", {"root"}, {}, true, false, false},
      {"MD5-signed intermediate", "md5leaf", {"root"}, {"md5inter"}, false, false, false},
      {"issuer with CA:FALSE", "underleaf", {"root"}, {"inter", "leaf"}, true, false, false},
      {"the root itself", "root", {"root"}, {}, true, true, false},
  };
  for (const Case& c : cases) {
    // Each row gets its own stores, built before the certificate is asked anything and removed at
    // the end of the round. The certificate is loaded anew as well, since it keeps the chain
    // answers it has once worked out.
    SystemStores stores(c.roots, c.intermediates);
    auto cert = load(c.cert);
    ASSERT_TRUE(cert) << c.name;
    NullLog log;
    EXPECT_EQ(cert->msCert_isSignatureVerified(log), c.signatureVerified) << c.name;
    EXPECT_EQ(cert->msCert_isTrustedRoot(log), c.trustedRoot) << c.name;
    EXPECT_EQ(cert->msCert_isExpired2(log), c.expired) << c.name;
  }
}

TEST(MsCertificate, BundleCertificateIsFoundInRootByThumbprint) {
  REQUIRE_CRYPT32_FIXTURES();
  // The two roots share a name, so the thumbprint has to tell them apart. Listing the forged one
  // first means that simply taking the first certificate would fail.
  SystemStores stores({"forged", "root"}, {});
  NullLog log;
  std::unique_ptr<MsCertStore> root(openCertStore(true, u"ROOT", true, log));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->countCertificates(), 2);
  const std::string openssl = ks::test::ReadFile(crypt32test::fixtureDir() / "root.sha1");
  const std::string thumb = openssl.substr(openssl.find('=') + 1, 40);
  const std::unique_ptr<MsCertificate> found(root->findCertBySha1Thumbprint(thumb.c_str(), log));
  ASSERT_NE(found, nullptr);
  const std::vector<BYTE> der = crypt32test::der("root");
  PCCERT_CONTEXT context = found->getCertContext();
  // Compares the whole encoding, which the forged root cannot satisfy.
  EXPECT_EQ(std::vector<BYTE>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), der);
}

}  // namespace

namespace {

// The object holds one reference whatever the calls; a leak or a double
// release shows under the sanitizers.
TEST(MsCertificate, InitializeCertHoldsOneReference) {
  REQUIRE_CRYPT32_FIXTURES();
  const std::vector<BYTE> der = crypt32test::der("leaf");
  NullLog log;
  // Two contexts are made from the same bytes, so the test can tell by pointer which one the
  // object holds.
  PCCERT_CONTEXT mine = MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()), log);
  PCCERT_CONTEXT other = MsCryptoApi::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()), log);
  ASSERT_TRUE(mine && other);
  std::unique_ptr<MsCertificate> cert(MsCertificate::create());
  // With true the caller keeps its own reference and the object takes another. The second call
  // passes a context the object already holds and must not add to the count.
  EXPECT_TRUE(cert->initializeCert(mine, true, log));
  EXPECT_TRUE(cert->initializeCert(mine, true, log));
  // Handing the same context over gives the object the caller's reference.
  EXPECT_TRUE(cert->initializeCert(mine, false, log));
  // Taking over other makes the object drop mine, whose last reference it held by now. The test
  // frees neither context itself: both were handed over with false, and reset() gives up the last
  // one.
  EXPECT_TRUE(cert->initializeCert(other, false, log));
  EXPECT_EQ(cert->getCertContext(), other);
  cert.reset();
}

}  // namespace
