// EnvelopedData from openssl cms -encrypt and password-encrypted data from
// openssl pkcs12 -export, loaded; EncryptedData written here read back.
#include <gtest/gtest.h>

#include <map>

#include "tests/toolkit/pki/pkcs7_support.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/xml/xml_impl.h"
#include "toolkit/core/impl_base.h"

using namespace pkcs7test;

namespace {

// Loads encrypted CMS messages and PKCS#12 safes made by openssl, compares the parsed fields with
// what the command line asked for, and reads back EncryptedData built by
// makePasswordEncryptedData. The suite shares one directory, two RSA parties and a 4000-byte
// content file, from which the expected ciphertext sizes follow. Several tests take the DER or its
// XML form apart, change one piece and load the result, to pin down which shapes are accepted. A
// load that fails must leave the Pkcs7 object empty, and that is checked after each kind of
// refusal.
class Pkcs7Enveloped : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-enveloped"));
    alice = new Party(makeParty(*dir, "rsa", "Alice"));
    bob = new Party(makeParty(*dir, "rsa", "Bob"));
    // 4000 bytes: -stream then writes the ciphertext in pieces.
    std::string content;
    for (int i = 0; i < 4000; ++i) content += static_cast<char>('a' + i % 26);
    ks::test::WriteFile(*dir / "content.bin", content);
  }
  static void TearDownTestSuite() {
    delete alice;
    delete bob;
    delete dir;
  }
  static fs::path* dir;
  static Party* alice;
  static Party* bob;
};

fs::path* Pkcs7Enveloped::dir = nullptr;
Party* Pkcs7Enveloped::alice = nullptr;
Party* Pkcs7Enveloped::bob = nullptr;

TEST_F(Pkcs7Enveloped, OpensslEnvelopesLoadWithTheirRecipients) {
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* cipherOid;
    std::uint32_t ivBytes, blockBytes;
    const char* keyAlgOid;
    // When set, Bob is added after Alice and the message must list two recipients.
    bool bothRecipients;
  } cases[] = {
      {"aes256", {"-aes256"}, "2.16.840.1.101.3.4.1.42", 16, 16, "1.2.840.113549.1.1.1", false},
      {"aes128-stream", {"-aes128", "-stream"}, "2.16.840.1.101.3.4.1.2", 16, 16, "1.2.840.113549.1.1.1", false},
      {"des3", {"-des3"}, "1.2.840.113549.3.7", 8, 8, "1.2.840.113549.1.1.1", false},
      {"oaep", {"-aes256", "-keyopt", "rsa_padding_mode:oaep"}, "2.16.840.1.101.3.4.1.42", 16, 16,
       "1.2.840.113549.1.1.7", false},
      {"two-recipients", {"-aes192"}, "2.16.840.1.101.3.4.1.22", 16, 16, "1.2.840.113549.1.1.1", true},
      {"keyid", {"-aes128", "-keyid"}, "2.16.840.1.101.3.4.1.2", 16, 16, "1.2.840.113549.1.1.1", false},
  };
  const std::uint32_t contentSize = 4000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = *dir / (std::string(c.name) + ".p7m");
    std::vector<std::string> args = {"cms", "-encrypt", "-binary", "-in", (*dir / "content.bin").string(),
                                     "-outform", "DER", "-out", out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // -keyopt applies to the -recip before it.
    auto optAt = std::find(args.begin(), args.end(), "-keyopt");
    // Without a -keyopt the search ends at args.end() and the recipient is simply appended. With
    // one, the recipient lands just before it. The insertion invalidates optAt, so it must not be
    // used again afterwards.
    args.insert(optAt, {"-recip", alice->cert.string()});
    if (c.bothRecipients) args.insert(args.end(), {"-recip", bob->cert.string()});
    ASSERT_TRUE(run(*dir, args));
    Pkcs7 p7;
    TextLog log;
    ASSERT_TRUE(load(p7, readAll(out), log)) << log.lines;
    // The content types are numbered by the last arc of their PKCS#7 OID: 2 is SignedData, 3
    // EnvelopedData, 6 EncryptedData.
    ASSERT_EQ(p7.contentType, 3);
    const Pkcs7_EnvelopedData& env = *p7.envelopedData;
    EXPECT_TRUE(env.contentEncryptionAlgorithm.oid.equals(c.cipherOid)) << env.contentEncryptionAlgorithm.oid.getString();
    EXPECT_EQ(env.contentEncryptionAlgorithm.iv.getSize(), c.ivBytes);
    // Padding always adds at least one byte, so a content that fills its last block gains a whole
    // one: 4000 / 16 + 1 = 251 blocks or 4016 bytes for AES, and 4000 / 8 + 1 = 501 blocks or 4008
    // bytes for triple DES. The streamed case must reach the same 4016 once its pieces are joined.
    EXPECT_EQ(env.encryptedContent.getSize(), (contentSize / c.blockBytes + 1) * c.blockBytes);
    ASSERT_EQ(env.numRecipientInfos(), c.bothRecipients ? 2 : 1);
    const bool keyId = std::string(c.name) == "keyid";
    // With -keyid the recipient is named by its subject key identifier alone. There is no issuer
    // or serial to compare, so this case ends here and skips the checks below.
    if (keyId) {
      const RecipientInfo& r = *env.recipientAt(0);
      EXPECT_STREQ(r.subjectKeyIdentifier.getString(), alice->skiBase64.c_str());
      EXPECT_EQ(r.issuerAndSerial.serialHex.getSize(), 0u);
      // An RSA-encrypted key is as long as the modulus, so 256 bytes corresponds to a 2048-bit
      // key.
      EXPECT_EQ(r.encryptedKey.getSize(), 256u);
      continue;
    }
    // Keyed by serial because the recipients form a SET, whose order need not follow the command
    // line. Comparing maps pairs each serial with its issuer name whatever the order.
    std::map<std::string, std::string> serialToCn;
    for (std::int32_t i = 0; i < env.numRecipientInfos(); ++i) {
      const RecipientInfo& r = *env.recipientAt(i);
      CharBuilder serial, cn, xml;
      r.getSerialHex(serial);
      r.getIssuerCN(cn);
      serialToCn[serial.getString()] = cn.getString();
      EXPECT_TRUE(r.keyEncryptionAlgorithm.oid.equals(c.keyAlgOid));
      EXPECT_EQ(r.encryptedKey.getSize(), 256u);
      EXPECT_TRUE(env.recipientSerial(i, serial));
      EXPECT_TRUE(env.recipientIssuerAndSerialXml(i, xml));
      EXPECT_EQ(std::string(xml.getString()).rfind("<sequence>", 0), 0u) << xml.getString();
      EXPECT_TRUE(r.issuerAndSerial.issuerO.equals("Test Org"));
      EXPECT_TRUE(r.issuerAndSerial.issuerC.equals("BR"));
    }
    std::map<std::string, std::string> expected = {{alice->serialHex, "Alice"}};
    if (c.bothRecipients) expected[bob->serialHex] = "Bob";
    EXPECT_EQ(serialToCn, expected);
    CharBuilder none;
    // The valid indexes end at numRecipientInfos() - 1, so the count itself must be refused.
    EXPECT_FALSE(env.recipientSerial(env.numRecipientInfos(), none));
    ByteBuffer data;
    // getData has no plain content to give for an enveloped message. The byte put in first shows
    // that the buffer is cleared and the ciphertext is not passed off as content.
    data.append("x", 1);
    p7.getData(data, log);
    EXPECT_TRUE(data.isEmpty());
    EXPECT_TRUE(log.has("Pkcs7_EnvelopedData getData."));
  }
}

TEST_F(Pkcs7Enveloped, BareEnvelopedDataLoadsOnlyAsTheTypeNamed) {
  const fs::path out = *dir / "bare.p7m";
  ASSERT_TRUE(run(*dir, {"cms", "-encrypt", "-binary", "-aes128", "-in", (*dir / "content.bin").string(), "-outform",
                         "DER", "-out", out.string(), "-recip", alice->cert.string()}));
  std::uint32_t consumed = 0;
  NullLog quiet;
  const std::string der = readAll(out);
  AsnHold info(DecodeToAsn(reinterpret_cast<const std::uint8_t*>(der.data()), static_cast<std::uint32_t>(der.size()),
                           consumed, quiet));
  ASSERT_TRUE(info);
  ByteBuffer bare;
  // A ContentInfo is a SEQUENCE of an OID and a [0] wrapper. Child 1 is the wrapper and its child
  // 0 the EnvelopedData itself, now without the OID that would tell its type.
  ASSERT_TRUE(info->getChild(1)->getChild(0)->encodeDer(bare, false, quiet));
  Pkcs7 p7;
  TextLog log;
  // The last argument supplies the type that the bare structure no longer states; 3 matches the
  // content type checked below.
  ASSERT_TRUE(load(p7, stringOf(bare), log, nullptr, nullptr, 3)) << log.lines;
  EXPECT_EQ(p7.contentType, 3);
  EXPECT_EQ(p7.envelopedData->numRecipientInfos(), 1);
  TextLog log2;
  // The same p7 still holds the message loaded above. Naming the wrong type must fail and also
  // drop that earlier content, which isEmpty confirms.
  EXPECT_FALSE(load(p7, stringOf(bare), log2, nullptr, nullptr, 0));
  EXPECT_TRUE(log2.has("Failed to load PKCS7_DATA XML"));
  EXPECT_TRUE(isEmpty(p7));
}

// The certificate SafeContents of a PKCS#12 file (the EncryptedData of its
// AuthenticatedSafe), as its own DER.
std::string encryptedSafeOf(const std::string& pfx) {
  // Walks from the PFX to its encrypted safe: child 1 of the root is the outer ContentInfo, whose
  // data is a SEQUENCE of further ContentInfos. The first of these that is EncryptedData is
  // encoded again and returned. Every failure gives an empty string, so callers must check for
  // that before loading.
  NullLog quiet;
  std::uint32_t consumed = 0;
  AsnHold root(DecodeToAsn(reinterpret_cast<const std::uint8_t*>(pfx.data()), static_cast<std::uint32_t>(pfx.size()),
                           consumed, quiet));
  if (!root) return "";
  ByteBuffer authSafeInfo;
  root->getChild(1)->encodeDer(authSafeInfo, false, quiet);
  Pkcs7 outer;
  bool systemCrypto = false;
  if (!outer.loadPkcs7Der(authSafeInfo, nullptr, 0, systemCrypto, nullptr, quiet)) return "";
  ByteBuffer safe;
  outer.getData(safe, quiet);
  AsnHold infos(DecodeToAsn(safe.getData(), safe.getSize(), consumed, quiet));
  // The tree is tested in the loop condition, so data that did not decode falls through to the
  // empty result.
  for (std::int32_t i = 0; infos && i < infos->numChildren(); ++i) {
    CharBuilder oid;
    infos->getChild(i)->getChild(0)->getOidString(oid);
    // Entries of other types, such as a plain Data safe holding the key bag, are passed over.
    if (!oid.equals("1.2.840.113549.1.7.6")) continue;
    ByteBuffer der;
    infos->getChild(i)->encodeDer(der, false, quiet);
    return stringOf(der);
  }
  return "";
}

TEST_F(Pkcs7Enveloped, Pkcs12CertificateSafeDecryptsWithThePassword) {
  const struct Case {
    const char* name;
    std::vector<std::string> extra;
    // The scheme expected in the file. Only the PBES2 value affects the checks; for the other rows
    // it records which scheme is meant.
    const char* pbe;
    const char* password;
  } cases[] = {
      // The PKCS#12 PBEs take the password as a BMPString: any character.
      {"legacy", {"-legacy"}, "1.2.840.113549.1.12.1.6", "s3cret \xc3\xa9"},
      {"3des", {"-certpbe", "PBE-SHA1-3DES"}, "1.2.840.113549.1.12.1.3", "s3cret \xc3\xa9"},
      {"default-pbes2-aes256", {}, "1.2.840.113549.1.5.13", "s3cret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p12 = *dir / (std::string(c.name) + ".p12");
    std::vector<std::string> args = {"pkcs12", "-export", "-in", alice->cert.string(), "-inkey", alice->key.string(),
                                     "-out", p12.string(), "-passout", std::string("pass:") + c.password};
    // The extra options choose the encryption of the certificate safe; with none given, openssl's
    // default applies.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_TRUE(run(*dir, args));
    const std::string encrypted = encryptedSafeOf(readAll(p12));
    ASSERT_FALSE(encrypted.empty());
    Pkcs7 p7;
    TextLog log;
    ASSERT_TRUE(load(p7, encrypted, log, nullptr, c.password)) << log.lines;
    ASSERT_EQ(p7.contentType, 6);
    // The log line is demanded for the PBES2 row only. For the other schemes the first half is
    // already true and the log is not consulted.
    EXPECT_TRUE(std::string(c.pbe) != "1.2.840.113549.1.5.13" || log.has("pkcs8_decrypt_success")) << log.lines;
    // Loading has already decrypted the content with the password, so getData needs none.
    ByteBuffer safe;
    ASSERT_TRUE(p7.getData(safe, log));
    // The SafeContents holds the certificate's DER.
    EXPECT_NE(stringOf(safe).find(alice->certDer), std::string::npos);
  }
}

// A fixed file, so the wrong password's outcome does not rest on a salt.
TEST(Pkcs7EncryptedData, WrongPasswordFailsAndLeavesNoContent) {
  const std::string pfx = ks::test::ReadFile(ks::test::SourceDir() / "tests/toolkit/pki/fixtures/legacy-rc2.p12");
  const std::string encrypted = encryptedSafeOf(pfx);
  ASSERT_FALSE(encrypted.empty());
  // Three ways to be wrong: one letter in the other case, an empty password and none at all. The
  // cast gives the list a single element type; a bare nullptr would keep it from being deduced.
  for (const char* wrong : {"secreT", "", static_cast<const char*>(nullptr)}) {
    Pkcs7 p7;
    TextLog log;
    EXPECT_FALSE(load(p7, encrypted, log, nullptr, wrong)) << (wrong ? wrong : "(null)");
    EXPECT_TRUE(log.has("PKCS12 decryption failed (SHA1 and 40-bit RC2)")) << log.lines;
    EXPECT_TRUE(log.has("Failed to load PKCS7_ENCRYPTED_DATA XML"));
    EXPECT_TRUE(isEmpty(p7));
  }
  Pkcs7 p7;
  TextLog log;
  // The same bytes load with the right password, so the failures above came from the password and
  // not from the file.
  ASSERT_TRUE(load(p7, encrypted, log, nullptr, "secret")) << log.lines;
  Pkcs7_EncryptedData direct;
  // A decryption that fails wipes what the decryptor wrote.
  CharBuilder xml;
  NullLog quiet;
  // EncryptedData::loadXml is driven directly from here on, because Pkcs7 discards its part after
  // a failure and the wiped buffer could not be seen through it.
  ASSERT_TRUE(der_to_xml(bufferOf(encrypted), true, true, xml, nullptr, quiet));
  XmlImpl* doc = XmlImpl::create();
  ASSERT_TRUE(doc->loadXml(xml, false, quiet));
  direct.content.append("stale", 5);
  EXPECT_FALSE(direct.loadXml(*doc, nullptr, "wrong", quiet));
  EXPECT_TRUE(direct.content.isEmpty());
  // The object that has just failed is used again: a refused password must not stop a later
  // correct one, nor may the earlier attempt leave anything behind.
  EXPECT_TRUE(direct.loadXml(*doc, nullptr, "secret", quiet));
  EXPECT_FALSE(direct.content.isEmpty());
  // doc is a raw pointer released by hand, after both loads that read from it.
  ImplBase::releaseChecked(doc);
}

TEST_F(Pkcs7Enveloped, EncryptedDataUnderAnotherCipherCannotBePasswordDecrypted) {
  const fs::path out = *dir / "secretkey.der";
  // This message is encrypted under a raw AES key, so its algorithm is a plain cipher and not a
  // password scheme. It carries no salt or iteration count from which a password could be turned
  // into a key.
  ASSERT_TRUE(run(*dir, {"cms", "-EncryptedData_encrypt", "-aes256", "-secretkey",
                         "000102030405060708090A0B0C0D0E0F000102030405060708090A0B0C0D0E0F", "-in",
                         (*dir / "content.bin").string(), "-outform", "DER", "-out", out.string()}));
  Pkcs7 p7;
  TextLog log;
  EXPECT_FALSE(load(p7, readAll(out), log, nullptr, "secret"));
  EXPECT_TRUE(log.has("Cannot password decrypt using this algorithm")) << log.lines;
  // The log has to name the refused algorithm, so that a reader can tell an unsupported scheme
  // from a wrong password.
  EXPECT_TRUE(log.has("oid: 2.16.840.1.101.3.4.1.42")) << log.lines;
  EXPECT_TRUE(isEmpty(p7));
}

TEST_F(Pkcs7Enveloped, WrittenEncryptedDataParsesInOpensslAndDecryptsHere) {
  const std::string plain = readAll(*dir / "content.bin");
  // The PKCS#12 schemes tried for writing: 40-bit RC2, three-key triple DES and 128-bit RC4. The
  // last is a stream cipher, so the round trip also covers ciphertext without block padding.
  for (const char* oid : {"1.2.840.113549.1.12.1.6", "1.2.840.113549.1.12.1.3", "1.2.840.113549.1.12.1.1"}) {
    SCOPED_TRACE(oid);
    TextLog log;
    // The password contains a euro sign in UTF-8, which takes three bytes there but one 16-bit
    // unit in a BMPString. Writer and reader must convert it alike for the round trip to work.
    AsnHold built(makePasswordEncryptedData("pw \xe2\x82\xac", oid, bufferOf(plain), log));
    ASSERT_TRUE(built) << log.lines;
    ByteBuffer der;
    ASSERT_TRUE(built->encodeDer(der, false, log));
    const fs::path file = *dir / "written.der";
    ks::test::WriteFile(file, stringOf(der));
    // Offset 19 is the EncryptedData SEQUENCE inside [0] (4-byte headers).
    const fs::path parsed = *dir / "asn1parse.txt";
    // The offset adds up from the outer SEQUENCE header (4), the content type OID (2 + 9) and the
    // [0] header (4), together 19. The 4-byte headers depend on contents longer than 255 bytes, so
    // a much shorter plain text would move the offset.
    ASSERT_EQ(ks::test::runProgram({"openssl", "asn1parse", "-inform", "DER", "-in", file.string(), "-strparse", "19"},
                                   parsed),
              0);
    const std::string dump = readAll(parsed);
    EXPECT_NE(dump.find(":pkcs7-data"), std::string::npos) << dump;
    EXPECT_NE(dump.find("prim: OCTET STRING"), std::string::npos) << dump;
    // Salt of 8 bytes, 2000 iterations.
    EXPECT_NE(dump.find("l=   8 prim: OCTET STRING"), std::string::npos) << dump;
    // asn1parse prints integers in hexadecimal: 2000 is 07D0.
    EXPECT_NE(dump.find(":07D0"), std::string::npos) << dump;
    Pkcs7 p7;
    ASSERT_TRUE(load(p7, stringOf(der), log, nullptr, "pw \xe2\x82\xac")) << log.lines;
    ByteBuffer back;
    ASSERT_TRUE(p7.getData(back, log));
    EXPECT_EQ(stringOf(back), plain);
  }
  TextLog log;
  // The encrypted bytes as a constructed [0] of pieces decrypt the same.
  AsnHold built(makePasswordEncryptedData("pw", "1.2.840.113549.1.12.1.3", bufferOf(plain), log));
  ASSERT_TRUE(built);
  // The steps lead through the [0] wrapper and the EncryptedData to its EncryptedContentInfo,
  // whose children are the content type, the algorithm and the encrypted bytes.
  Asn1Node* info = built->getChild(1)->getChild(0)->getChild(1);
  ByteBuffer encrypted;
  // The bytes are copied out before their node is removed. The replacement is appended only after
  // the removal, so it takes over position 2.
  ASSERT_TRUE(info->getChild(2)->getContentBytes(encrypted));
  ASSERT_TRUE(info->removeChild(2));
  // Triple DES turns the 4000 bytes into 4008, so each piece has 2004. That is not a multiple of
  // 8: the cut falls inside a block, and decrypting the pieces separately would not work.
  const std::uint32_t half = encrypted.getSize() / 2;
  info->appendChild(asnWith(Asn1Node::newContextConstructed(0),
                            {Asn1Node::newOctetString(encrypted.getData(), half),
                             Asn1Node::newOctetString(encrypted.getData() + half, encrypted.getSize() - half)}));
  ByteBuffer der;
  ASSERT_TRUE(built->encodeDer(der, false, log));
  Pkcs7 pieces;
  ASSERT_TRUE(load(pieces, stringOf(der), log, nullptr, "pw")) << log.lines;
  EXPECT_EQ(stringOf(pieces.encryptedData->content), plain);
  // PBES2 content can be read, as the PKCS#12 test shows, but not written: the builder returns
  // null and logs the reason.
  EXPECT_EQ(makePasswordEncryptedData("pw", "1.2.840.113549.1.5.13", bufferOf(plain), log), nullptr);
  EXPECT_TRUE(log.has("Cannot password encrypt using this algorithm"));
  EXPECT_TRUE(log.has("Failed to PBE encrypt data for PCKS7 EncryptedData."));
}

}  // namespace

namespace {

// One recipient's XML edited: each edit and what the load then gives.
TEST_F(Pkcs7Enveloped, EditedRecipientsAndOriginatorInfo) {
  const fs::path out = *dir / "edit.p7m";
  ASSERT_TRUE(run(*dir, {"cms", "-encrypt", "-binary", "-aes128", "-in", (*dir / "content.bin").string(), "-outform",
                         "DER", "-out", out.string(), "-recip", alice->cert.string(), "-recip", bob->cert.string()}));
  CharBuilder xmlText;
  NullLog quiet;
  ASSERT_TRUE(der_to_xml(bufferOf(readAll(out)), true, true, xmlText, nullptr, quiet));
  const std::string xml = xmlText.getString();
  const std::string version = "<sequence><int>00</int><set><sequence><int>00</int>";
  // The edits below use the results of find without testing them, so the expected layout is
  // confirmed first. A missing match would make replace or erase throw.
  ASSERT_NE(xml.find(version), std::string::npos) << xml.substr(0, 300);
  const struct {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing. The text is passed by
    // value, so each case starts from the unedited XML.
    std::string (*edit)(std::string);
    bool loads;
    const char* message;
  } cases[] = {
      {"originator-info",
       [](std::string x) {
         // The first match is the EnvelopedData version followed directly by the recipient set.
         // The edit puts an empty originator [0] between them and raises the version to 2, so the
         // loader has to step over the optional element to find the recipients.
         const std::string v = "<sequence><int>00</int><set>";
         return x.replace(x.find(v), v.size(),
                          "<sequence><int>02</int><contextSpecific tag=\"0\" constructed=\"1\"><sequence /></"
                          "contextSpecific><set>");
       },
       true, nullptr},
      {"recipient-without-key",
       [](std::string x) {
         // The first recipient's encryptedKey octets removed.
         const std::size_t start = x.find("<set><sequence><int>00</int>");
         const std::size_t octets = x.find("<octets>", start);
         // The 9 is the length of the closing octets tag, so the element is removed whole and the
         // XML stays well formed.
         const std::size_t end = x.find("</octets>", octets) + 9;
         return x.erase(octets, end - octets);
       },
       false, "Some RecipientInfos are not valid."},
      {"odd-serial",
       [](std::string x) {
         const std::size_t start = x.find("<set><sequence><int>00</int>");
         // The serial follows the end of the issuer name. The two tags matched here are 11 + 5 =
         // 16 characters long, which places the index on the first hex digit.
         const std::size_t serial = x.find("</sequence><int>", start) + 16;
         const std::size_t end = x.find("</int>", serial);
         return x.replace(serial, end - serial, "ABC");
       },
       true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CharBuilder text;
    text.append(c.edit(xml).c_str());
    Pkcs7 p7;
    TextLog log;
    bool systemCrypto = false;
    EXPECT_EQ(p7.loadPkcs7Xml_inner(text, nullptr, true, nullptr, systemCrypto, log), c.loads) << log.lines;
    if (c.message) {
      EXPECT_TRUE(log.has(c.message)) << log.lines;
    }
    if (!c.loads) {
      // One bad recipient rejects the whole message, although the second one is intact.
      EXPECT_TRUE(isEmpty(p7));
      continue;
    }
    EXPECT_EQ(p7.envelopedData->numRecipientInfos(), 2);
    // 4000 / 16 * 16 + 16 gives 4016: editing the recipients leaves the ciphertext at its full
    // padded size.
    EXPECT_EQ(p7.envelopedData->encryptedContent.getSize(), 4000u / 16 * 16 + 16);
    if (std::string(c.name) == "odd-serial") {
      CharBuilder serial;
      ASSERT_TRUE(p7.envelopedData->recipientSerial(0, serial));
      // Three hex digits do not fill whole bytes, so a leading zero is added when the serial is
      // read back.
      EXPECT_STREQ(serial.getString(), "0ABC");
    }
  }
}

}  // namespace
