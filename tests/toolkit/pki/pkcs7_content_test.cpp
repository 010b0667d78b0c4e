// Data content and its builders, and every way a load must fail: damaged
// DER and BER, external octets outside the list, the content types that
// are not read, and signers that cannot be read.
#include <gtest/gtest.h>

#include "tests/toolkit/pki/pkcs7_support.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pki/asn1_tree.h"

using namespace pkcs7test;
using x509test::derElement;

namespace {

const std::string kOidDataDer = derElement(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01");

std::string dataInfo(const std::string& inner) { return derElement(0x30, kOidDataDer + derElement(0xa0, inner)); }

std::string encode(Asn1Node* node) {
  AsnHold hold(node);
  ByteBuffer der;
  NullLog quiet;
  EXPECT_TRUE(node && node->encodeDer(der, false, quiet));
  return stringOf(der);
}

TEST(Pkcs7Data, OctetPiecesJoinIntoTheContent) {
  const std::string big(700, 'B');
  const struct {
    const char* name;
    std::string der, content;
  } cases[] = {
      {"one", dataInfo(derElement(0x04, "hello")), "hello"},
      {"two", dataInfo(derElement(0x04, "hel") + derElement(0x04, "lo")), "hello"},
      // Over 256 bytes: set aside as external octets and taken back.
      {"external", dataInfo(derElement(0x04, big) + derElement(0x04, big)), big + big},
      {"empty", dataInfo(derElement(0x04, "")), ""},
  };
  for (const auto& c : cases) {
    Pkcs7 p7;
    TextLog log;
    ASSERT_TRUE(load(p7, c.der, log)) << c.name << log.lines;
    ASSERT_EQ(p7.contentType, 1) << c.name;
    ByteBuffer out;
    out.append("old", 3);
    ASSERT_TRUE(p7.getData(out, log));
    EXPECT_EQ(stringOf(out), c.content) << c.name;
  }
}

TEST(Pkcs7Data, BuilderWritesOneOctetStringOrThousandBytePieces) {
  std::string content;
  for (int i = 0; i < 2500; ++i) content += static_cast<char>(i * 7);
  NullLog quiet;
  for (bool chunked : {false, true}) {
    setPkcs7ConstructedData(chunked);
    const std::string der =
        encode(makeDataContentInfo(reinterpret_cast<const std::uint8_t*>(content.data()), 2500, quiet));
    setPkcs7ConstructedData(false);
    const std::string expected =
        chunked ? dataInfo(derElement(0x04, content.substr(0, 1000)) + derElement(0x04, content.substr(1000, 1000)) +
                           derElement(0x04, content.substr(2000)))
                : dataInfo(derElement(0x04, content));
    EXPECT_EQ(der, expected) << chunked;
    Pkcs7 p7;
    TextLog log;
    ASSERT_TRUE(load(p7, der, log)) << log.lines;
    EXPECT_EQ(stringOf(p7.data->content), content);
  }
  EXPECT_EQ(encode(makeChunkedContent(nullptr, 0)), std::string("\xa0\x00", 2));
}

// A SignedData by openssl with the content, and its XML form.
class Pkcs7Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-faults"));
    signer = new Party(makeParty(*dir, "ec", "Fault Signer"));
    noCn = new Party(makeParty(*dir, "ec", "NoCN"));
    ks::test::WriteFile(*dir / "content.txt", "content");
  }
  static void TearDownTestSuite() {
    delete signer;
    delete noCn;
    delete dir;
  }
  static std::string sign(const std::vector<std::string>& extra, const Party& who) {
    const fs::path out = *dir / "signed.der";
    std::vector<std::string> args = {"cms", "-sign", "-binary", "-nodetach", "-in", (*dir / "content.txt").string(),
                                     "-outform", "DER", "-out", out.string(), "-signer", who.cert.string(),
                                     "-inkey", who.key.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(run(*dir, args));
    return readAll(out);
  }
  static std::string xmlOf(const std::string& der) {
    CharBuilder xml;
    NullLog quiet;
    EXPECT_TRUE(der_to_xml(bufferOf(der), true, true, xml, nullptr, quiet));
    return xml.getString();
  }
  static bool loadXml(Pkcs7& p7, const std::string& xml, ObjectArray* external, TextLog& log) {
    CharBuilder text;
    text.append(xml.c_str());
    bool systemCrypto = false;
    return p7.loadPkcs7Xml_inner(text, external, true, nullptr, systemCrypto, log);
  }
  static fs::path* dir;
  static Party* signer;
  static Party* noCn;
};

fs::path* Pkcs7Faults::dir = nullptr;
Party* Pkcs7Faults::signer = nullptr;
Party* Pkcs7Faults::noCn = nullptr;

TEST_F(Pkcs7Faults, DamagedInputFailsTheLoadAndLeavesNothing) {
  const std::string der = sign({}, *signer);
  const std::string ber = sign({"-stream"}, *signer);
  ASSERT_EQ(static_cast<unsigned char>(ber[1]), 0x80);
  // The messageDigest OCTET STRING made one byte longer than its SET.
  std::string badAttr = der;
  const std::string digestOid = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x09\x04\x31\x22\x04\x20";
  const std::size_t at = badAttr.find(digestOid);
  ASSERT_NE(at, std::string::npos);
  badAttr[at + digestOid.size() - 1] = 0x21;
  std::string noEoc = ber.substr(0, ber.size() - 2);

  const struct {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {
      {"truncated", der.substr(0, der.size() - 10), "Failed to decode DER."},
      {"truncated-in-signer", der.substr(0, der.size() / 2), "Failed to decode DER."},
      {"malformed-attribute-set", badAttr, "Failed to decode DER."},
      {"ber-without-end-of-contents", noEoc, "Failed to decode DER."},
      {"empty", "", "Failed to decode DER."},
      {"digested-data", derElement(0x30, derElement(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x05") +
                                             derElement(0xa0, derElement(0x30, derElement(0x02, "\x01")))),
       "Failed to load PKCS7_DIGESTED_DATA XML"},
      {"signed-and-enveloped", derElement(0x30, derElement(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x04") +
                                                    derElement(0xa0, derElement(0x30, derElement(0x02, "\x01")))),
       "Failed to load PKCS7_SE_DATA XML"},
      {"other-oid", derElement(0x30, derElement(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x07")),
       "UnexpectedOid: 1.2.840.113549.1.7.7"},
      {"not-content-info", derElement(0x02, "\x05"), "Expected PKCS7 to begin with a sequence tag."},
  };
  for (const auto& c : cases) {
    Pkcs7 p7;
    TextLog first;
    ASSERT_TRUE(load(p7, der, first)) << first.lines;
    TextLog log;
    EXPECT_FALSE(load(p7, c.input, log)) << c.name;
    EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.lines;
    EXPECT_TRUE(isEmpty(p7)) << c.name;
  }
  Pkcs7 whole;
  TextLog log;
  EXPECT_TRUE(load(whole, ber, log)) << log.lines.substr(0, 3000);
}

TEST_F(Pkcs7Faults, ExternalIndexOutsideTheListFailsTheLoad) {
  // The content as one external block at index 0.
  const std::string xml = "<sequence><oid>1.2.840.113549.1.7.1</oid><contextSpecific tag=\"0\" constructed=\"1\">"
                          "<octets src=\"ext\">IDX</octets></contextSpecific></sequence>";
  for (const char* index : {"0", "1", "99999", "-1", "x"}) {
    ObjectArray external;
    external.ownsElements = 1;
    ByteBuffer* block = new ByteBuffer();
    block->append("external bytes", 14);
    external.append(block);
    std::string text = xml;
    text.replace(text.find("IDX"), 3, index);
    Pkcs7 p7;
    TextLog log;
    const bool ok = loadXml(p7, text, &external, log);
    if (std::string(index) == "0") {
      EXPECT_TRUE(ok) << log.lines;
      EXPECT_EQ(stringOf(p7.data->content), "external bytes");
      continue;
    }
    EXPECT_FALSE(ok) << index;
    EXPECT_TRUE(log.has("External octets missing")) << index << log.lines;
    EXPECT_TRUE(isEmpty(p7));
  }
}

TEST_F(Pkcs7Faults, UnreadableSignerIsLeftOutAndNameWithoutCnGivesTheDn) {
  const std::string der = sign({"-signer", noCn->cert.string(), "-inkey", noCn->key.string()}, *signer);
  std::string xml = xmlOf(der);
  // Take the signature octets (the last octets of each SignerInfo) out of
  // the first signer.
  const std::size_t signers = xml.rfind("<set>");
  const std::size_t firstEnd = xml.find("</octets></sequence>", signers);
  const std::size_t firstOctets = xml.rfind("<octets>", firstEnd);
  ASSERT_NE(firstEnd, std::string::npos);
  xml.erase(firstOctets, firstEnd + 9 - firstOctets);
  Pkcs7 p7;
  TextLog log;
  ASSERT_TRUE(loadXml(p7, xml, nullptr, log)) << log.lines;
  EXPECT_TRUE(log.has("Failed to get encrypted digest bytes in SignerInfo"));
  ASSERT_EQ(p7.signedData->signerInfos.size(), 1);

  // A signer whose issuer has no common name is named by its DN values.
  const fs::path dirNoCn = *dir / "nocn";
  fs::create_directories(dirNoCn);
  ASSERT_TRUE(run(dirNoCn, {"req", "-new", "-x509", "-key", noCn->key.string(), "-out", (dirNoCn / "c.pem").string(),
                            "-days", "3", "-subj", "/C=BR/O=Org, With Comma/OU=Unit", "-sha256"}));
  Party anonymous = *noCn;
  anonymous.cert = dirNoCn / "c.pem";
  Pkcs7 p7b;
  TextLog logB;
  ASSERT_TRUE(load(p7b, sign({}, anonymous), logB)) << logB.lines;
  const SignerInfo& s = *p7b.signedData->signerInfoAt(0);
  EXPECT_TRUE(const_cast<MultiString&>(s.issuerCN).isEmpty());
  EXPECT_STREQ(const_cast<MultiString&>(s.issuerDN).getUtf8(), "BR, \"Org, With Comma\", Unit");
  EXPECT_TRUE(logB.has("Warning: The IssuerCN is not present in the SignerInfo."));
}

TEST_F(Pkcs7Faults, SignerWithoutContentTypeStillGetsDigestAndTime) {
  // The contentType attribute renamed: the other two are read all the same.
  std::string xml = xmlOf(sign({}, *signer));
  const std::string ct = "<oid>1.2.840.113549.1.9.3</oid>";
  const std::size_t at = xml.find(ct);
  ASSERT_NE(at, std::string::npos);
  xml.replace(at, ct.size(), "<oid>1.2.840.113549.1.9.99</oid>");
  Pkcs7 p7;
  TextLog log;
  ASSERT_TRUE(loadXml(p7, xml, nullptr, log)) << log.lines;
  const SignerInfo& s = *p7.signedData->signerInfoAt(0);
  EXPECT_TRUE(const_cast<MultiString&>(s.contentType).isEmpty());
  EXPECT_EQ(s.messageDigest.getSize(), 32u);
  EXPECT_FALSE(const_cast<MultiString&>(s.signingTime).isEmpty());
}

}  // namespace

namespace {

TEST_F(Pkcs7Faults, StructuredContentGivesTheBytesOfItsOctets) {
  std::string xml = xmlOf(sign({}, *signer));
  const std::string data = "<oid>1.2.840.113549.1.7.1</oid><contextSpecific tag=\"0\" constructed=\"1\">";
  const std::size_t at = xml.find(data);
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + data.size();
  const std::size_t to = xml.find("</contextSpecific>", from);
  xml.replace(from, to - from, "<sequence><oid>1.2.3.4</oid><int>0102</int><octets>QUJD</octets></sequence>");
  Pkcs7 p7;
  TextLog log;
  ASSERT_TRUE(loadXml(p7, xml, nullptr, log)) << log.lines;
  EXPECT_EQ(stringOf(p7.signedData->content), "ABC");
}

}  // namespace
