// SignedData made by openssl cms -sign in every shape it writes, loaded
// and compared with the signer's certificate and the content signed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/toolkit/pki/pkcs7_support.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pki/cert_stores.h"

using namespace pkcs7test;

namespace {

// Signs one text file with openssl under many option sets, loads each result and compares the
// signer records, embedded certificates and signed attributes with the parties that signed. The
// RSA, EC and DSA parties are created once and looked up by kind, which is also the name the sign
// helper takes. Further tests feed the same kind of message to getSignedAttributes and parse its
// JSON with Python, or swap a digest OID in the XML to reach the GOST path. Expected values come
// from the files and certificates on disk, not from the loader under test.
class Pkcs7SignedData : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new fs::path(ks::test::MakeTempDir("pkcs7-signed"));
    parties = new std::map<std::string, Party>();
    for (const char* kind : {"rsa", "ec", "dsa"}) (*parties)[kind] = makeParty(*dir, kind, std::string("Signer ") + kind);
    ks::test::WriteFile(*dir / "content.txt", "The quick brown fox \"jumps\" over the lazy dog.\n");
  }
  static void TearDownTestSuite() {
    delete parties;
    delete dir;
  }

  // openssl cms -sign with the signers and extra arguments; the DER.
  static std::string sign(const std::vector<std::string>& signers, const std::vector<std::string>& extra,
                          const std::string& name) {
    std::vector<std::string> args = {"cms", "-sign", "-binary", "-in", (*dir / "content.txt").string(), "-outform",
                                     "DER", "-out", (*dir / name).string(), "-md", "sha256"};
    for (const auto& s : signers) {
      const Party& p = parties->at(s);
      // Each -signer is followed at once by its own -inkey, which keeps certificate and key paired
      // when there are several signers.
      args.insert(args.end(), {"-signer", p.cert.string(), "-inkey", p.key.string()});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(run(*dir, args)) << name;
    return readAll(*dir / name);
  }

  static fs::path* dir;
  static std::map<std::string, Party>* parties;
};

fs::path* Pkcs7SignedData::dir = nullptr;
std::map<std::string, Party>* Pkcs7SignedData::parties = nullptr;

std::string sha256(const std::string& data) {
  ByteBuffer digest;
  Hasher::hashBytes(reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()), 7,
                    digest);
  return stringOf(digest);
}

// getUtf8 is not a const method, while the signer records are reached through const references;
// the cast bridges the two.
std::string text(const MultiString& s) { return const_cast<MultiString&>(s).getUtf8(); }

TEST_F(Pkcs7SignedData, OpensslShapesLoadWithTheirSignerRecords) {
  const struct Case {
    const char* name;
    std::vector<std::string> signers;
    std::vector<std::string> extra;
    // attached: the content travels inside the message. attrs: the signer has signed attributes.
    // keyId: the signer is named by key identifier instead of issuer and serial.
    bool attached, attrs, keyId;
    const char* sigAlg;  // per signer kind
  } cases[] = {
      {"attached-rsa", {"rsa"}, {"-nodetach"}, true, true, false, "1.2.840.113549.1.1.1"},
      {"detached-rsa", {"rsa"}, {}, false, true, false, "1.2.840.113549.1.1.1"},
      {"stream-ber-rsa", {"rsa"}, {"-nodetach", "-stream"}, true, true, false, "1.2.840.113549.1.1.1"},
      {"noattr-ec", {"ec"}, {"-nodetach", "-noattr"}, true, false, false, "1.2.840.10045.4.3.2"},
      {"cades-rsa", {"rsa"}, {"-nodetach", "-cades"}, true, true, false, "1.2.840.113549.1.1.1"},
      {"pss-rsa", {"rsa"}, {"-nodetach", "-keyopt", "rsa_padding_mode:pss"}, true, true, false,
       "1.2.840.113549.1.1.10"},
      {"dsa", {"dsa"}, {"-nodetach"}, true, true, false, "2.16.840.1.101.3.4.3.2"},
      {"keyid-ec", {"ec"}, {"-nodetach", "-keyid"}, true, true, true, "1.2.840.10045.4.3.2"},
      {"two-signers", {"rsa", "ec"}, {"-nodetach"}, true, true, false, nullptr},
      {"no-certificates", {"rsa"}, {"-nodetach", "-nocerts"}, true, true, false, "1.2.840.113549.1.1.1"},
  };
  const std::string content = readAll(*dir / "content.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string der = sign(c.signers, c.extra, std::string(c.name) + ".p7s");
    ASSERT_FALSE(der.empty());
    if (c.name == std::string("stream-ber-rsa")) {
      // In BER a length byte of 0x80 means indefinite length. Without this check the case could
      // pass on ordinary DER and prove nothing about streamed input.
      ASSERT_EQ(static_cast<unsigned char>(der[1]), 0x80);
    }
    Pkcs7 p7;
    TextLog log;
    // A new store for each message, so the certificate count below cannot include those of an
    // earlier case. The reference taken here is given back at the end of the loop body.
    SysCerts* certs = SysCerts::create();
    certs->incRef();
    ASSERT_TRUE(load(p7, der, log, certs)) << log.lines;
    ASSERT_EQ(p7.contentType, 2);
    ASSERT_NE(p7.signedData, nullptr);
    const Pkcs7_SignedData& sd = *p7.signedData;
    // For a detached signature the loader must leave the content empty.
    EXPECT_EQ(stringOf(sd.content), c.attached ? content : "");
    ASSERT_EQ(sd.signerInfos.size(), static_cast<std::int32_t>(c.signers.size()));
    // Both signers of the two-signer case use SHA-256, and the set lists a digest algorithm once,
    // so one entry is right there too.
    ASSERT_EQ(sd.digestAlgorithms.size(), 1);
    EXPECT_TRUE(static_cast<AlgorithmIdentifier*>(sd.digestAlgorithms.at(0))->oid.equals("2.16.840.1.101.3.4.2.1"));
    // The two lists run in parallel: entry i of signedAttrsDer belongs to signer i, and the loop
    // below relies on that.
    ASSERT_EQ(p7.signedAttrsDer.size(), sd.signerInfos.size());
    const bool noCerts = std::find(c.extra.begin(), c.extra.end(), "-nocerts") != c.extra.end();
    ASSERT_EQ(certs->numCerts(), noCerts ? 0 : static_cast<std::int32_t>(c.signers.size()));
    std::set<std::string> embedded, expected;
    for (std::int32_t i = 0; i < certs->numCerts(); ++i) {
      ByteBuffer cert;
      ASSERT_TRUE(certs->certDerAt(i, cert));
      embedded.insert(stringOf(cert));
      // Every signer's certificate is expected, one for each index. Collecting both sides in sets
      // keeps the comparison free of the order in which they are stored.
      expected.insert(parties->at(c.signers[i]).certDer);
    }
    if (noCerts) {
      EXPECT_TRUE(log.has("numCerts: 1")) << log.lines;
    }
    EXPECT_EQ(embedded, expected);
    // openssl writes the signers as a sorted SET: match them by identifier.
    auto partyOf = [&](const SignerInfo& s) -> const Party& {
      for (const auto& name : c.signers) {
        const Party& p = parties->at(name);
        // A record carries one of the two identifiers and the other is empty, so matching either
        // is enough for both kinds of message.
        if (text(s.serialNumber) == p.serialHex || text(s.subjectKeyIdentifier) == p.skiBase64) return p;
      }
      ADD_FAILURE() << "no signer " << text(s.serialNumber) << text(s.subjectKeyIdentifier);
      // The lambda has to return a reference to something; the failure is already recorded, so the
      // first signer stands in.
      return parties->at(c.signers[0]);
    };
    for (std::int32_t i = 0; i < sd.signerInfos.size(); ++i) {
      const SignerInfo& s = *sd.signerInfoAt(i);
      const Party& party = partyOf(s);
      if (c.keyId) {
        EXPECT_EQ(text(s.subjectKeyIdentifier), party.skiBase64);
        EXPECT_TRUE(const_cast<MultiString&>(s.serialNumber).isEmpty());
      } else {
        EXPECT_EQ(text(s.serialNumber), party.serialHex);
        EXPECT_EQ(text(s.issuerCN), "Signer " + party.name);
        EXPECT_TRUE(const_cast<MultiString&>(s.subjectKeyIdentifier).isEmpty());
      }
      EXPECT_EQ(text(s.digestAlgOid), "2.16.840.1.101.3.4.2.1");
      // Null for the two-signer case, where the RSA and EC records have different algorithms and
      // may come in either order.
      if (c.sigAlg) {
        EXPECT_EQ(text(s.signatureAlgOid), c.sigAlg);
      }
      EXPECT_FALSE(s.signature.isEmpty());
      EXPECT_EQ(s.hasSignedAttributes, c.attrs);
      if (c.attrs) {
        // Compared with the hash of the file and not of sd.content, so it also holds for the
        // detached case, where sd.content is empty.
        EXPECT_EQ(stringOf(s.messageDigest), sha256(content));
        EXPECT_EQ(text(s.contentType), "1.2.840.113549.1.7.1");
        // A UTCTime has two digits each for year, month, day, hour, minute and second, then a Z: 6
        // * 2 + 1 = 13.
        EXPECT_EQ(text(s.signingTime).size(), 13u) << text(s.signingTime);
        const ByteBuffer* attrs = static_cast<ByteBuffer*>(p7.signedAttrsDer.at(i));
        ASSERT_GT(attrs->getSize(), 2u);
        // 0x31 is the SET tag. In the message the attributes stand under an implicit [0], but the
        // signature is computed over their encoding as a SET, so the stored copy must begin with
        // that tag.
        EXPECT_EQ(attrs->getData()[0], 0x31);
      } else {
        EXPECT_TRUE(s.messageDigest.isEmpty());
        // A signer without attributes still has an entry, an empty one, which keeps the indexes of
        // both lists aligned.
        EXPECT_TRUE(static_cast<ByteBuffer*>(p7.signedAttrsDer.at(i))->isEmpty());
      }
      if (c.sigAlg && std::string(c.sigAlg) == "1.2.840.113549.1.1.10") {
        EXPECT_EQ(text(s.pssHashAlgOid), "2.16.840.1.101.3.4.2.1");
        EXPECT_EQ(text(s.pssMgfAlgOid), "1.2.840.113549.1.1.8");
        EXPECT_EQ(text(s.pssMgfHashAlgOid), "2.16.840.1.101.3.4.2.1");
        // openssl's default: the largest salt a 2048-bit key leaves room for.
        EXPECT_EQ(s.pssSaltLen, 256 - 32 - 2);
      }
    }
    certs->decRef();
  }
}

TEST_F(Pkcs7SignedData, SignedAttributesListingParsesAsJsonWithNames) {
  const std::string der = sign({"rsa"}, {"-nodetach", "-cades"}, "cades-json.p7s");
  CharBuilder json;
  TextLog log;
  ASSERT_TRUE(getSignedAttributes(bufferOf(der), 0, json, log)) << log.lines;
  ks::test::WriteFile(*dir / "attrs.json", json.getString());
  const fs::path out = *dir / "attrs.txt";
  // Python's parser judges the JSON independently of this toolkit; malformed output makes the
  // script exit with an error and the comparison with 0 fail.
  ASSERT_EQ(ks::test::runProgram({"python3", "-c",
                                  "import json,sys\n"
                                  "d=json.load(open(sys.argv[1]))\n"
                                  "for a in d['signedAttributes']: print(a['oid'], a.get('name',''))\n",
                                  (*dir / "attrs.json").string()},
                                 out),
            0)
      << json.getString();
  const std::string listed = readAll(out);
  for (const char* line : {"1.2.840.113549.1.9.3 Content Type\n", "1.2.840.113549.1.9.5 Signing Time\n",
                           "1.2.840.113549.1.9.4 Message Digest\n",
                           "1.2.840.113549.1.9.16.2.47 Signing Certificate V2\n"})
    EXPECT_NE(listed.find(line), std::string::npos) << line << listed;
  EXPECT_NE(std::string(json.getString()).find("\r\n"), std::string::npos);

  CharBuilder none;
  TextLog log2;
  // The message has a single signer, so 0 is the only valid index; both 1 and -1 must be refused.
  EXPECT_FALSE(getSignedAttributes(bufferOf(der), 1, none, log2));
  EXPECT_TRUE(log2.has("signerIndex out of range"));
  EXPECT_FALSE(getSignedAttributes(bufferOf(der), -1, none, log2));

  const std::string bare = sign({"ec"}, {"-nodetach", "-noattr"}, "noattr-json.p7s");
  CharBuilder empty;
  ASSERT_TRUE(getSignedAttributes(bufferOf(bare), 0, empty, log2));
  // A signer without signed attributes is no error: the call succeeds and gives an empty object.
  EXPECT_STREQ(empty.getString(), "{}");
}

TEST_F(Pkcs7SignedData, GostDigestFailsWithTheSystemCryptoFlag) {
  const std::string der = sign({"rsa"}, {"-nodetach"}, "gost.p7s");
  CharBuilder xml;
  NullLog quiet;
  ASSERT_TRUE(der_to_xml(bufferOf(der), true, true, xml, nullptr, quiet));
  std::string text = xml.getString();
  const std::string sha256Oid = "<oid>2.16.840.1.101.3.4.2.1</oid>";
  // The first match is the entry in the message's digestAlgorithms, which come before the signer
  // records. Editing the XML instead of the DER means that no length fields need adjusting for the
  // shorter OID.
  const std::size_t at = text.find(sha256Oid);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, sha256Oid.size(), "<oid>1.2.643.2.2.9</oid>");
  CharBuilder changed;
  changed.append(text.c_str());
  Pkcs7 p7;
  TextLog log;
  // Starts as false, so a true value afterwards can only come from the load. The flag tells the
  // caller that this failure is about an algorithm left to the system's crypto and not about a
  // malformed message.
  bool systemCrypto = false;
  EXPECT_FALSE(p7.loadPkcs7Xml_inner(changed, nullptr, true, nullptr, systemCrypto, log));
  EXPECT_TRUE(systemCrypto);
  EXPECT_TRUE(log.has("Reverting to MS Crypto API for GOST..."));
  EXPECT_TRUE(isEmpty(p7));
}

}  // namespace
