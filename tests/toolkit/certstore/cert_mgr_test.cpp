// The certificate vault over openssl-made certificates and PFX files: the
// document's shape, imports, save and load, every lookup, the checks on
// decrypted keys and the pass phrase as a setting.
#include "toolkit/certstore/cert_mgr.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/toolkit/certstore/vault_fixtures.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/vault_pass_phrase.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pki/pkcs12.h"

using certstoretest::CertRef;
using certstoretest::vaultFixture;
using certstoretest::fixtureDir;

namespace {

using Vault = certstoretest::VaultRef;
using certstoretest::bufferOf;
using certstoretest::str;

// Reads the vault's document through getXml into a string, so the tests can count tags and cut out
// elements with plain text searches. The log of that call is dropped, which keeps it out of a
// test's own recorded lines.
std::string xmlOf(CertMgr* v) {
  CharBuilder out;
  NullLog log;
  v->getXml(out, log);
  return out.getString();
}

// Counts matches that don't overlap, as each search resumes behind the previous hit. The text
// looked for must not be empty, because the position moves on by its length. With the closing
// bracket included, "<cert>" does not match "<certFiles/>" and "<pfx>" does not match
// "<pfxFiles/>".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

std::string firstElement(const std::string& text, const std::string& tag) {
  std::smatch m;
  const std::regex re("<" + tag + ">([^<]*)</" + tag + ">");
  return std::regex_search(text, m, re) ? m[1].str() : std::string("<none>");
}

// Imports the fixture with the leaf, its chain and its key under the password it was made with.
// When a holder is asked for, the caller owns it and must delete it.
bool importLeafPfx(CertMgr* v, LogSink& log, CertHolder** holder = nullptr) {
  bool systemCrypto = false;
  return v->importPfxData(bufferOf(vaultFixture("leaf.pfx")), "vault-test", holder, systemCrypto, log);
}

std::string keyOf(CertMgr* v, const char* serial, const char* issuerCn) {
  ByteBuffer key;
  NullLog log;
  return v->findPrivateKey(serial, issuerCn, key, log) ? str(key) : std::string("<none>");
}

std::string derOf(CertHolder* holder) {
  if (!holder) return "<none>";
  NullLog log;
  Certificate* cert = holder->getCertificate(log);
  ByteBuffer der;
  if (cert) cert->appendDer(der);
  return str(der);
}

// The DER of a holder the caller hands over.
std::string takeDer(CertHolder* holder) {
  const std::string der = derOf(holder);
  delete holder;
  return der;
}

std::string subjectCn(CertHolder* holder) {
  if (!holder) return "<none>";
  NullLog log;
  MultiString cn;
  Certificate* cert = holder->getCertificate(log);
  if (cert) cert->getSubjectPart("CN", cn, log);
  return cn.getUtf8();
}

// Runs openssl's AES-256-CBC on the base64 text with the vault's key
// (MD5 of the phrase, then MD5 of its base64) and returns the plaintext.
std::string opensslDecrypt(const std::string& base64, const std::string& phrase) {
  const auto dir = ks::test::MakeTempDir("vault-openssl");
  ks::test::WriteFile(dir / "in.b64", base64 + "\n");
  // The phrase is written without a line end, since a newline would be hashed along with it and
  // give another key.
  ks::test::WriteFile(dir / "phrase", phrase);
  // The two 16-byte digests are joined to 32 bytes and printed as 64 hex digits, the length -K
  // needs for AES-256. The option -w0 keeps base64 from wrapping or ending the line, which would
  // change the second digest. The && chain stops at the first step that fails.
  const std::string script = "cd '" + dir.string() +
                             "' && k=$( (openssl dgst -md5 -binary phrase; base64 -w0 phrase | openssl dgst -md5 "
                             "-binary) | od -An -tx1 | tr -d ' \\n') && openssl base64 -d -A -in in.b64 -out in.bin "
                             "&& openssl enc -d -aes-256-cbc -K $k -iv 00000000000000000000000000000000 -in in.bin "
                             "-out out.bin";
  // A failed run returns a marker that can't equal an expected plaintext, so the comparison in the
  // test fails with a readable reason.
  if (ks::test::runProgram({"sh", "-c", script}, dir / "out.txt") != 0) return "<openssl failed>";
  return ks::test::ReadFile(dir / "out.bin");
}

// Restores the process-wide phrase when the test ends.
struct PhraseSetting {
  explicit PhraseSetting(const char* phrase) { setDefaultVaultPassPhrase(phrase); }
  // Null brings back the start phrase, not whichever phrase was set before, so two of these
  // objects should not be nested. As a destructor it also runs when an ASSERT leaves the test
  // early.
  ~PhraseSetting() { setDefaultVaultPassPhrase(nullptr); }
};

}  // namespace

// Pins the exact text of an empty vault: CRLF line ends, four spaces of indent and self-closed
// lists. Any change to the XML writer's layout shows up here first.
TEST(CertMgr, NewVaultDocumentText) {
  Vault v;
  ASSERT_NE(v.v, nullptr);
  EXPECT_EQ(xmlOf(v.v),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<vault>\r\n    <certFiles/>\r\n    <pfxFiles/>\r\n"
            "</vault>\r\n");
  EXPECT_EQ(v->numCerts(), 0);
}

TEST(CertMgr, PfxImportGivesOnePfxWithThreeCertsAndOneKey) {
  REQUIRE_VAULT_FIXTURES();
  Vault v;
  RecordingLog log;
  CertHolder* holder = nullptr;
  ASSERT_TRUE(importLeafPfx(v.v, log, &holder)) << log.lines;
  const std::string xml = xmlOf(v.v);
  EXPECT_EQ(count(xml, "<pfx>"), 1) << xml;
  EXPECT_EQ(count(xml, "<cert>"), 3);
  EXPECT_EQ(count(xml, "<encryptedPrivKey>"), 1);
  EXPECT_EQ(v->numCerts(), 3);
  // The key sits on the leaf, the holder is the leaf with its key.
  const std::size_t key = xml.find("<encryptedPrivKey>");
  // Searching backwards from the key finds the nearest <cert> before it, which is the element the
  // key belongs to. The slice between the two positions holds the fields written ahead of the key,
  // so this check relies on subjectDN standing before encryptedPrivKey.
  const std::size_t certStart = xml.rfind("<cert>", key);
  EXPECT_NE(xml.substr(certStart, key - certStart).find("<subjectDN>Repo Tests, Leaf</subjectDN>"),
            std::string::npos)
      << xml.substr(certStart, key - certStart);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(derOf(holder), vaultFixture("leaf.der"));
  EXPECT_TRUE(holder->getCertificate(log)->hasInMemoryPrivateKey());
  delete holder;
  // Both encrypted items open with openssl under the vault's key.
  EXPECT_EQ(opensslDecrypt(firstElement(xml, "encryptedPassword"), "quidrel"), "vault-test");
  // This line and the next tie three results together: openssl's decryption of the stored item,
  // the vault's own lookup and the SEC1 fixture must be the same bytes. That pins the cipher, the
  // key derivation and the stored key format at once.
  EXPECT_EQ(opensslDecrypt(firstElement(xml, "encryptedPrivKey"), "quidrel"), keyOf(v.v, "1234", "Test Intermediate"));
  EXPECT_EQ(keyOf(v.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));
  EXPECT_NE(xml.find("<email>leaf.user@example.com</email>"), std::string::npos);
}

// An empty password is stored as an empty element, not as the ciphertext of zero bytes, so a
// reader must accept both forms. The private key is sealed as usual.
TEST(CertMgr, EmptyPfxPasswordGivesEmptyEncryptedPassword) {
  REQUIRE_VAULT_FIXTURES();
  Vault v;
  RecordingLog log;
  bool systemCrypto = false;
  ASSERT_TRUE(v->importPfxData(bufferOf(vaultFixture("twin.pfx")), "", nullptr, systemCrypto, log)) << log.lines;
  const std::string xml = xmlOf(v.v);
  EXPECT_NE(xml.find("<encryptedPassword/>"), std::string::npos) << xml;
  EXPECT_EQ(count(xml, "<encryptedPrivKey>"), 1);
}

TEST(CertMgr, SavedVaultLoadsIntoAFreshVault) {
  REQUIRE_VAULT_FIXTURES();
  Vault first;
  RecordingLog log;
  ASSERT_TRUE(importLeafPfx(first.v, log)) << log.lines;
  const std::string path = certstoretest::writeDriveFile("placeholder", "");
  // The helper returns the full path of the file it wrote. Cutting the 11 characters of
  // "placeholder" leaves the folder, and vault.xml is placed there. The number must change
  // together with that name.
  const std::string saved = path.substr(0, path.size() - 11) + "vault.xml";
  ASSERT_TRUE(first->saveXml(saved.c_str(), log)) << log.lines;

  Vault second;
  ASSERT_TRUE(second->loadXmlFile(saved.c_str(), log)) << log.lines;
  ASSERT_EQ(second->numCerts(), 3);
  std::string seen;
  for (int i = 0; i < 3; ++i) {
    // Each certAt call hands over a holder of its own, which is freed at the end of the pass.
    CertHolder* holder = second->certAt(i, log);
    const std::string cn = subjectCn(holder);
    seen += cn + ";";
    // A name that is neither the leaf's nor the intermediate's is compared with the root, so an
    // unexpected certificate fails on its DER instead of slipping through.
    const std::string want = cn == "Leaf" ? "leaf.der" : cn == "Test Intermediate" ? "inter.der" : "root.der";
    EXPECT_EQ(derOf(holder), vaultFixture(want)) << cn;
    EXPECT_EQ(holder && holder->getCertificate(log)->hasInMemoryPrivateKey(), cn == "Leaf") << cn;
    delete holder;
  }
  // The joined names pin the order as well as the set: leaf, intermediate, root. Indexes therefore
  // keep their meaning across a save and a load.
  EXPECT_EQ(seen, "Leaf;Test Intermediate;Test Root;");
  // Valid indexes are 0 to 2 here. One past the end and a negative one both give null.
  EXPECT_EQ(second->certAt(3, log), nullptr);
  EXPECT_EQ(second->certAt(-1, log), nullptr);
  // The second vault can open the key without being told a phrase, because both vaults were made
  // under the same start phrase.
  EXPECT_EQ(keyOf(second.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));
  ByteBuffer der;
  ASSERT_TRUE(second->certDerBySerialIssuer("1234", "Test Intermediate", der, log));
  EXPECT_EQ(str(der), vaultFixture("leaf.der"));
  // The same document also loads from its text.
  Vault third;
  ASSERT_TRUE(third->loadXml(xmlOf(first.v).c_str(), log)) << log.lines;
  EXPECT_EQ(third->numCerts(), 3);
  EXPECT_EQ(keyOf(third.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));
}

TEST(CertMgr, ChangedPassPhraseGivesNoKey) {
  REQUIRE_VAULT_FIXTURES();
  Vault v;
  RecordingLog log;
  ASSERT_TRUE(importLeafPfx(v.v, log)) << log.lines;
  // Changing the phrase leaves the stored items sealed as they were. That is why the lookup below
  // fails, and why the key opens again at the end once the first phrase is back.
  v->setMasterPassword("another phrase", log);
  ByteBuffer key;
  // The buffer starts with four bytes, so a size of 0 afterwards proves that a failed lookup
  // clears it and doesn't just leave it alone.
  key.append("left", 4);
  // A log of its own makes sure that the error text found below comes from this lookup and not
  // from the import.
  RecordingLog lookup;
  EXPECT_FALSE(v->findPrivateKey("1234", "Test Intermediate", key, lookup));
  EXPECT_EQ(key.getSize(), 0u);
  EXPECT_NE(lookup.lines.find("error:Wrong vault master password or corrupt key.|"), std::string::npos)
      << lookup.lines;
  // The certificate comes without the key, and the old phrase opens it.
  CertHolder* holder = v->certBySubjectDN("Repo Tests, Leaf", log);
  ASSERT_NE(holder, nullptr);
  EXPECT_FALSE(holder->getCertificate(log)->hasInMemoryPrivateKey());
  delete holder;
  // A null phrase is passed first to show that it does no lasting harm: the phrase set after it is
  // the one that counts.
  v->setMasterPassword(nullptr, log);
  v->setMasterPassword("quidrel", log);
  EXPECT_EQ(keyOf(v.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));
}

// Covers the check made after decryption. The vault's phrase is right in both halves, so what gets
// refused is the decrypted content: first a real key of another certificate, then bytes that are
// no key.
TEST(CertMgr, KeyNotMatchingItsCertificateIsRefused) {
  REQUIRE_VAULT_FIXTURES();
  NullLog q;
  CertRef leaf("leaf.der");
  ASSERT_NE(leaf.get(), nullptr);
  // A wrong key attached to the leaf, then a key that is no key at all.
  const std::string twinKey = vaultFixture("twin.key");
  CharBuilder pem(twinKey.c_str());
  // Attaching the twin's key succeeds although it doesn't belong to the leaf. The mismatch travels
  // into the vault with the import below and is found when the key is looked up.
  ASSERT_TRUE(leaf.get()->setPrivateKeyPem(pem, q));
  Vault v;
  RecordingLog log;
  ASSERT_TRUE(v->importCertificate(leaf.get(), log)) << log.lines;
  ByteBuffer key;
  RecordingLog lookup;
  // The error is the same one as for a wrong phrase, so a caller can't tell the two causes apart
  // from the log.
  EXPECT_FALSE(v->findPrivateKey("1234", "Test Intermediate", key, lookup));
  EXPECT_EQ(key.getSize(), 0u);
  EXPECT_NE(lookup.lines.find("error:Wrong vault master password or corrupt key.|"), std::string::npos);

  // The same document with the ciphertext of bytes that are no key.
  std::string xml = xmlOf(v.v);
  const std::string sealed = firstElement(xml, "encryptedPrivKey");
  ASSERT_NE(sealed, "<none>");
  CharBuilder junk;
  {
    // A source password's ciphertext has a valid pad around bytes that
    // are no key.
    Vault scratch;
    // "Hello" is 5 bytes and is padded with 11 more to one 16-byte block. The scratch vault seals
    // it under the same phrase as the vault under test, so it decrypts without a padding error and
    // gets as far as the check on the key.
    scratch->importPemFile(vaultFixture("twin.pem").c_str(), "Hello", nullptr, q);
    junk.setString(firstElement(xmlOf(scratch.v), "encryptedPassword").c_str());
  }
  // Swaps the key's base64 text for the junk and leaves the rest of the document as it was, so the
  // certificate is still found by serial and issuer.
  xml.replace(xml.find(sealed), sealed.size(), junk.getString());
  Vault loaded;
  ASSERT_TRUE(loaded->loadXml(xml.c_str(), log));
  RecordingLog second;
  EXPECT_FALSE(loaded->findPrivateKey("1234", "Test Intermediate", key, second));
  EXPECT_NE(second.lines.find("error:Wrong vault master password or corrupt key.|"), std::string::npos);
}

TEST(CertMgr, SecondLoadForgetsTheFirstVault) {
  REQUIRE_VAULT_FIXTURES();
  // The two source vaults differ in size, three certificates against one. After the second load a
  // count of 4 would mean that the lists were merged.
  Vault a, b;
  RecordingLog log;
  ASSERT_TRUE(importLeafPfx(a.v, log)) << log.lines;
  bool systemCrypto = false;
  ASSERT_TRUE(b->importPfxData(bufferOf(vaultFixture("twin.pfx")), "", nullptr, systemCrypto, log)) << log.lines;
  Vault v;
  ASSERT_TRUE(v->loadXml(xmlOf(a.v).c_str(), log));
  EXPECT_EQ(v->numCerts(), 3);
  ASSERT_TRUE(v->loadXml(xmlOf(b.v).c_str(), log));
  EXPECT_EQ(v->numCerts(), 1);
  ByteBuffer der;
  // The lookup tables have to be emptied along with the document. A leftover entry would still
  // find the leaf here.
  EXPECT_FALSE(v->certDerBySubjectDN("Repo Tests, Leaf", der, log));
  // The twin has the leaf's issuer and serial.
  ASSERT_TRUE(v->certDerBySerialIssuer("1234", "Test Intermediate", der, log));
  EXPECT_EQ(str(der), vaultFixture("twin.der"));
  EXPECT_EQ(keyOf(v.v, "0080", "Test Root"), "<none>");
  CertHolder* twin = v->certAt(0, log);
  EXPECT_EQ(subjectCn(twin), "Twin");
  EXPECT_TRUE(twin && twin->getCertificate(log)->hasInMemoryPrivateKey());
  delete twin;
  // A text that does not load (a short name ending in .xml is a file).
  for (const char* bad : {"", "C:\\no-such-folder\\vault.xml"}) EXPECT_FALSE(v->loadXml(bad, log)) << bad;
  // The failed loads leave the vault as it was: the one certificate from the last good load is
  // still there.
  EXPECT_EQ(v->numCerts(), 1);
}

TEST(CertMgr, Lookups) {
  REQUIRE_VAULT_FIXTURES();
  Vault v;
  RecordingLog log;
  ASSERT_TRUE(importLeafPfx(v.v, log)) << log.lines;
  CertRef leaf("leaf.der"), inter("inter.der");
  CharBuilder ski;
  ASSERT_TRUE(leaf.get()->getSubjectKeyId(ski, log));
  MultiString thumb;
  leaf.get()->getSha1ThumbprintHex(thumb, log);
  // Writes the thumbprint the way certificate dialogs show it. A blank follows each pair of
  // digits, when the length is 2, 5, 8 and so on, so 40 digits become 60 characters such as "ab cd
  // ". The lookup below has to ignore blanks and letter case.
  std::string spaced;
  for (char c : std::string(thumb.getUtf8())) {
    spaced += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (spaced.size() % 3 == 2) spaced += ' ';
  }
  const std::string leafDer = vaultFixture("leaf.der"), interDer = vaultFixture("inter.der");
  struct Case {
    const char* name;
    std::string got, want;
  };
  // The lookups below share this buffer, and each result is copied to a string before the next
  // call. The expected values therefore also require that a lookup replaces the old content and
  // doesn't append to it.
  ByteBuffer der;
  auto dn = [&](const char* subject) { return v->certDerBySubjectDN(subject, der, log) ? str(der) : "<none>"; };
  auto bySerial = [&](const char* serial, const char* cn) {
    return v->certDerBySerialIssuer(serial, cn, der, log) ? str(der) : "<none>";
  };
  CharBuilder xml;
  // The lookups run while the table is built, from top to bottom, and the results are compared
  // afterwards. The intermediate's serial 0x80 has its top bit set, so DER stores it as 00 80;
  // "0080" and "80" must both find it. The single digit "1" must find the root in the same way. A
  // serial with another issuer's name finds nothing.
  const Case cases[] = {
      {"by subject DN", dn("Repo Tests, Test Intermediate"), interDer},
      {"unknown subject DN", dn("Repo Tests, Nobody"), "<none>"},
      {"serial with its 00", bySerial("0080", "Test Root"), interDer},
      {"serial without its 00", bySerial("80", "Test Root"), interDer},
      {"serial, wrong issuer", bySerial("0080", "Test Intermediate"), "<none>"},
      {"serial, odd digits", bySerial("1", "Test Root"), vaultFixture("root.der")},
      {"by subject key id", v->certDerBySubjectKeyId(ski.getString(), der, log) ? str(der) : "<none>", leafDer},
      {"e-mail in another case", takeDer(v->findCertByEmailAddress("LEAF.User@Example.COM", log)), leafDer},
      {"unknown e-mail", takeDer(v->findCertByEmailAddress("nobody@example.com", log)), "<none>"},
      {"issuer of the leaf", takeDer(v->findIssuer(*leaf.get(), log)), interDer},
      {"subject part", takeDer(v->findBySubjectPart_iter("CN", "Test Intermediate", log)), interDer},
      {"subject part is case-sensitive", takeDer(v->findBySubjectPart_iter("CN", "test intermediate", log)), "<none>"},
      {"serial iteration", takeDer(v->findBySerial_iter("1234", log)), leafDer},
      {"thumbprint, spaced lower case", takeDer(v->findByThumbprint_iter(("  " + spaced + " ").c_str(), log)), leafDer},
      {"key by subject key id",
       [&] {
         ByteBuffer k;
         return v->findPrivateKeyBySubjectKeyId(ski.getString(), k, log) ? str(k) : "<none>";
       }(),
       vaultFixture("leaf.sec1.der")},
      {"key by subject DN",
       [&] {
         ByteBuffer k;
         return v->findPrivateKeyBySubjectDN("Repo Tests, Leaf", k, log) ? str(k) : "<none>";
       }(),
       vaultFixture("leaf.sec1.der")},
      {"key of the certificate", [&] {
         // The certificate passed in was read from leaf.der and carries no key, so the bytes can't
         // come from it and must come from the vault.
         ByteBuffer k;
         return v->findPrivateKeyX509(*leaf.get(), k, log) ? str(k) : "<none>";
       }(),
       vaultFixture("leaf.sec1.der")},
      {"no key for the intermediate", keyOf(v.v, "0080", "Test Root"), "<none>"},
      {"certificate XML", v->findCertA("80", "Test Root", xml, log) ? firstElement(xml.getString(), "subjectDN") : "",
       "Repo Tests, Test Intermediate"},
  };
  // Comparing inside EXPECT_TRUE prints just the row's name on a failure, where EXPECT_EQ would
  // dump the binary DER.
  for (const Case& c : cases) EXPECT_TRUE(c.got == c.want) << c.name;
  ByteBuffer key;
  // A certificate without a key still counts as success. The caller has to look at the size of the
  // key to learn that there is none.
  EXPECT_TRUE(v->certAndKeyBySubjectDN("Repo Tests, Test Root", der, key, log));
  EXPECT_EQ(str(der), vaultFixture("root.der"));
  EXPECT_EQ(key.getSize(), 0u);
}

TEST(CertMgr, SameCertificateTwiceIsKeptOnce) {
  REQUIRE_VAULT_FIXTURES();
  CertRef leaf("leaf.der");
  Vault v;
  RecordingLog log;
  ASSERT_TRUE(v->importCertificate(leaf.get(), log));
  // A duplicate is reported as success and noted in the log, so importing overlapping chains
  // doesn't fail. The checks below show that the document and the count each keep one entry.
  ASSERT_TRUE(v->importCertificate(leaf.get(), log));
  EXPECT_NE(log.lines.find("certAlreadyCached=Repo Tests, Leaf|"), std::string::npos) << log.lines;
  EXPECT_EQ(count(xmlOf(v.v), "<cert>"), 1);
  EXPECT_EQ(v->numCerts(), 1);
  EXPECT_FALSE(v->importCertificate(nullptr, log));
}

TEST(CertMgr, PemImportAttachesTheKey) {
  REQUIRE_VAULT_FIXTURES();
  Vault v;
  RecordingLog log;
  CertHolder* holder = nullptr;
  // The first argument is the PEM text itself here and a path further down; importPemFile accepts
  // both. The holder that comes back is the leaf with its key, as with a PFX.
  ASSERT_TRUE(v->importPemFile(vaultFixture("bundle.pem").c_str(), "pem pass", &holder, log)) << log.lines;
  EXPECT_EQ(subjectCn(holder), "Leaf");
  EXPECT_TRUE(holder && holder->getCertificate(log)->hasInMemoryPrivateKey());
  delete holder;
  const std::string xml = xmlOf(v.v);
  EXPECT_EQ(count(xml, "<cert>"), 3);
  EXPECT_EQ(count(xml, "<encryptedPrivKey>"), 1);
  // The pass phrase given for a PEM is sealed in the document in the same way as a PFX password.
  EXPECT_EQ(opensslDecrypt(firstElement(xml, "encryptedPassword"), "quidrel"), "pem pass");
  EXPECT_EQ(keyOf(v.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));

  // From a file, named by a path.
  Vault fromFile;
  const std::string path = certstoretest::writeDriveFile("bundle.pem", vaultFixture("bundle.pem"));
  ASSERT_TRUE(fromFile->importPemFile(path.c_str(), "", nullptr, log)) << log.lines;
  EXPECT_EQ(fromFile->numCerts(), 3);
  // A path that can't be read makes the import fail, so it doesn't pass as a PEM text with nothing
  // in it.
  EXPECT_FALSE(fromFile->importPemFile("C:\\no-such-folder\\none.pem", "", nullptr, log));
}

TEST(CertMgr, PrimaryCertificateOfAPfxTakesTheKeyFromTheVault) {
  REQUIRE_VAULT_FIXTURES();
  Vault v;
  RecordingLog log;
  ASSERT_TRUE(importLeafPfx(v.v, log)) << log.lines;
  Pkcs12 keyless;
  bool systemCrypto = false;
  ASSERT_TRUE(keyless.pkcs12FromDb(bufferOf(vaultFixture("nokeys.pfx")), "vault-test", systemCrypto, log)) << log.lines;
  // The PFX must bring no key of its own, otherwise the choice below could be made without the
  // vault.
  ASSERT_EQ(keyless.numPrivateKeys(), 0);
  Certificate* first = keyless.certAt(0, log);
  ASSERT_NE(first, nullptr);
  MultiString cn;
  first->getSubjectPart("CN", cn, log);
  // The leaf must not come first in the PFX. If it did, the calls with and without a vault would
  // give the same certificate and the test would prove nothing.
  ASSERT_STREQ(cn.getUtf8(), "Test Intermediate");
  // Without a vault the first certificate; with it, the one with a key.
  Certificate* alone = keyless.getPrimaryCert(nullptr, log);
  ASSERT_NE(alone, nullptr);
  alone->getSubjectPart("CN", cn, log);
  EXPECT_STREQ(cn.getUtf8(), "Test Intermediate");
  // The vault got the leaf's key from the import at the top, so the leaf is picked although it
  // isn't the first certificate.
  Certificate* primary = keyless.getPrimaryCert(v.v, log);
  ASSERT_NE(primary, nullptr);
  primary->getSubjectPart("CN", cn, log);
  EXPECT_STREQ(cn.getUtf8(), "Leaf");
}

TEST(CertMgr, NoSecretReachesTheLog) {
  REQUIRE_VAULT_FIXTURES();
  // Has to stand before the vault, because a new vault takes the phrase that is set when it is
  // made.
  PhraseSetting setting("ph-7731-secret");
  Vault v;
  RecordingLog log(true);
  log.setVerbose(true);
  CertHolder* holder = nullptr;
  ASSERT_TRUE(importLeafPfx(v.v, log, &holder));
  delete holder;
  ASSERT_TRUE(v->importPemFile(vaultFixture("bundle.pem").c_str(), "pem-5521-secret", nullptr, log));
  ByteBuffer key;
  ASSERT_TRUE(v->findPrivateKey("1234", "Test Intermediate", key, log));
  // The certificate is fetched for the log lines this causes. The holder is freed at once, since
  // the caller owns it.
  delete v->certAt(0, log);
  v->certsWithPrivateKeys(log);
  CharBuilder b64;
  b64.appendBase64(key.getData(), key.getSize());
  // Shows that the log did record the lookup. Without this the searches below could pass on an
  // empty log.
  EXPECT_NE(log.lines.find("serialNum=1234|"), std::string::npos) << log.lines;
  // The key is searched for by its first 24 base64 characters, which stand for 18 bytes. A prefix
  // that short is also found when the key was logged in part or wrapped into longer lines.
  for (const std::string& secret : {std::string("ph-7731-secret"), std::string("vault-test"),
                                   std::string("pem-5521-secret"), std::string(b64.getString()).substr(0, 24)})
    EXPECT_EQ(log.lines.find(secret), std::string::npos) << secret;
}

TEST(CertMgr, PassPhraseSettingPicksTheKeyOfNewVaults) {
  REQUIRE_VAULT_FIXTURES();
  std::string underDefault, underOther;
  {
    // The first document is written with no setting in force, so its items are sealed under the
    // start phrase.
    Vault v;
    NullLog log;
    ASSERT_TRUE(importLeafPfx(v.v, log));
    underDefault = xmlOf(v.v);
  }
  {
    PhraseSetting setting("another phrase");
    Vault v;
    NullLog log;
    CharBuilder phrase;
    v->getMasterPassword(phrase, log);
    EXPECT_STREQ(phrase.getString(), "another phrase");
    ASSERT_TRUE(importLeafPfx(v.v, log));
    underOther = xmlOf(v.v);
    EXPECT_EQ(opensslDecrypt(firstElement(underOther, "encryptedPassword"), "another phrase"), "vault-test");
    // A file written under the start phrase needs that phrase again.
    Vault old;
    // Loading succeeds under the wrong phrase, because the load doesn't need to open the keys. The
    // mismatch shows at the key lookup, and the right phrase set afterwards cures it without a
    // second load.
    ASSERT_TRUE(old->loadXml(underDefault.c_str(), log));
    EXPECT_EQ(keyOf(old.v, "1234", "Test Intermediate"), "<none>");
    old->setMasterPassword("quidrel", log);
    EXPECT_EQ(keyOf(old.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));
  }
  // The setting went out of scope with the block above, so this vault is made under the start
  // phrase again and opens the first document.
  Vault v;
  NullLog log;
  ASSERT_TRUE(v->loadXml(underDefault.c_str(), log));
  EXPECT_EQ(keyOf(v.v, "1234", "Test Intermediate"), vaultFixture("leaf.sec1.der"));
}

// Peeking doesn't create a vault, while the first getCertMgr does and later calls return the same
// one. A count of 1 after two calls shows that getCertMgr adds no reference for its caller, who
// must not release one. Handing the vault to the second holder adds that holder's own reference,
// which gives 2.
TEST(CertMgrHolder, MakesTheVaultOnceAndShares) {
  CertMgrHolder a, b;
  EXPECT_EQ(a.peekCertMgr(), nullptr);
  CertMgr* v = a.getCertMgr();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(a.getCertMgr(), v);
  EXPECT_EQ(v->refCount(), 1);
  b.setCertMgr(v);
  EXPECT_EQ(b.peekCertMgr(), v);
  EXPECT_EQ(v->refCount(), 2);
  b.setCertMgr(v);
  b.setCertMgr(nullptr);
  // The two calls before this are checked together: after setting the same vault again and then
  // null, the count must be 2 as it was before them.
  EXPECT_EQ(v->refCount(), 2);
}
