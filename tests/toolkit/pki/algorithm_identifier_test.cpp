/*
 * Checks that an algorithm identifier survives the trip between its object, its DER and the XML it
 * is loaded from. One half sets fields directly and compares the DER written with hand-built
 * bytes. The other half, on a fixture, cuts identifiers out of structures made by the openssl
 * program, loads them and compares what is written back. Both halves load through one helper,
 * which turns DER into XML text and lets the identifier read that. The openssl half is skipped
 * where the program is missing, and its tests share one temporary folder.
 */
#include "toolkit/pki/algorithm_identifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/toolkit/pki/pkcs_support.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/xml/xml_impl.h"

namespace {

using namespace pkcstest;

// The DER of a tree, whose reference is dropped; empty for null.
std::string derOf(Asn1Node* node) {
  // A null tree is how toAsnWithParams reports a refusal, so callers see an empty string and fail
  // an assertion instead of crashing.
  if (!node) return {};
  ByteBuffer out;
  NullLog log;
  node->encodeDer(out, false, log);
  // The bytes are already in out here, so nothing below reads the tree, and callers must not use
  // node again.
  node->decRef();
  return stringOf(out);
}

// The identifier has no direct DER reader in these tests: the DER becomes XML text, the text
// becomes a tree, and alg reads its fields from the tree. A false result can come from any of the
// three steps, so tests that care look at the log.
bool loadFromDer(const std::string& der, AlgorithmIdentifier& alg, LogSink& log) {
  CharBuilder text;
  if (!der_to_xml(bufferOf(der), false, true, text, nullptr, log)) return false;
  XmlImpl* xml = XmlImpl::create();
  // The result is kept in a variable so that the tree is released on success and on failure alike.
  // The && keeps alg from reading a tree that did not parse.
  const bool ok = xml->loadXml(text, false, log) && alg.loadXml(*xml, log);
  ImplBase::releaseChecked(xml);
  return ok;
}

TEST(AlgorithmIdentifierTest, SetCipherChoosesOidKeyLengthAndFreshIv) {
  struct Case {
    int cipherId;
    int requested;
    const char* oid;
    // What keyLengthInBits must hold afterwards, which can differ from the requested length.
    int stored;
    unsigned ivBytes;
  };
  // AES lengths round up to the next supported size: 128 stays 128, 129 becomes 192 and 193
  // becomes 256, while 0 falls to 128. Id 7 covers two ciphers: 40 bits selects the DES OID and
  // stores 40, whereas 56 and 168 both select the triple-DES OID and store 192. The last row is a
  // stream cipher, hence its IV of 0 bytes.
  const Case cases[] = {
      {2, 0, "2.16.840.1.101.3.4.1.2", 128, 16},    {2, 128, "2.16.840.1.101.3.4.1.2", 128, 16},
      {2, 129, "2.16.840.1.101.3.4.1.22", 192, 16}, {2, 192, "2.16.840.1.101.3.4.1.22", 192, 16},
      {2, 193, "2.16.840.1.101.3.4.1.42", 256, 16}, {7, 40, "1.3.14.3.2.7", 40, 8},
      {7, 56, "1.2.840.113549.3.7", 192, 8},        {7, 168, "1.2.840.113549.3.7", 192, 8},
      {8, 40, "1.2.840.113549.3.2", 40, 8},         {8, 1024, "1.2.840.113549.3.2", 1024, 8},
      {9, 128, "1.2.840.113549.3.4", 128, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cipherId) + "/" + std::to_string(c.requested));
    AlgorithmIdentifier alg;
    // Gives the object a salt and 7 iterations first, so the checks below show that setCipher
    // clears leftovers of a password-based scheme.
    alg.setPbe("1.2.840.113549.1.12.1.3", reinterpret_cast<const std::uint8_t*>("salt"), 4, 7);
    NullLog log;
    ASSERT_TRUE(alg.setCipher(c.cipherId, c.requested, log));
    EXPECT_STREQ(alg.oid.getString(), c.oid);
    EXPECT_EQ(alg.keyLengthInBits, c.stored);
    EXPECT_EQ(alg.iv.getSize(), c.ivBytes);
    EXPECT_TRUE(alg.salt.isEmpty());
    EXPECT_EQ(alg.numIterations, 0);
  }
  // Two draws give two IVs.
  AlgorithmIdentifier a, b;
  NullLog log;
  // Both calls ask for the same cipher and length, so the IV is the only thing that may differ
  // between a and b.
  ASSERT_TRUE(a.setCipher(2, 256, log) && b.setCipher(2, 256, log));
  EXPECT_FALSE(a.iv.equals(b.iv));
}

TEST(AlgorithmIdentifierTest, SetCipherRefusesOtherCiphersAndKeepsTheObject) {
  AlgorithmIdentifier alg;
  VexmoorLog log;
  // A successful call first gives the object an OID and an IV that the refused call could damage.
  ASSERT_TRUE(alg.setCipher(2, 128, log));
  const std::string ivBefore = stringOf(alg.iv);
  // Id 6 has no OID here. The refusal has to come before any field is changed, as the next two
  // checks show.
  EXPECT_FALSE(alg.setCipher(6, 128, log));
  EXPECT_STREQ(alg.oid.getString(), "2.16.840.1.101.3.4.1.2");
  EXPECT_EQ(stringOf(alg.iv), ivBefore);
  const std::string text = logText(log);
  EXPECT_NE(text.find("Unsupported encryption algorithm for PKCS7."), std::string::npos) << text;
  EXPECT_NE(text.find("encryptionAlgId: 6"), std::string::npos) << text;
}

TEST(AlgorithmIdentifierTest, ToAsnWritesHashIdentifiers) {
  AlgorithmIdentifier alg;
  NullLog log;
  // The flag asks for NULL parameters. With no hash set, the SHA-1 OID is written: a SEQUENCE of 9
  // bytes, which are 7 for the OID element (2 + 5) and 2 for the NULL.
  EXPECT_EQ(hexOf(derOf(alg.toAsn(log, true))), "300906052b0e03021a0500");
  EXPECT_STREQ(alg.oid.getString(), "1.3.14.3.2.26");
  alg.setHashAlg(HashId::kSha256);
  // Without the NULL the SEQUENCE holds only the OID element: 2 + 9 = 11 bytes, or 0x0b.
  EXPECT_EQ(hexOf(derOf(alg.toAsn(log, false))), "300b0609608648016503040201");
  // A hash without an identifier leaves the OID empty; the SHA-256 OID set before must not linger.
  alg.setHashAlg(HashId::kHaval);
  EXPECT_EQ(alg.oid.getSize(), 0u);
}

// The PSS tree carries no NULL after its hash OIDs.
TEST(AlgorithmIdentifierTest, PssParametersWithoutNulls) {
  NullLog log;
  // The expected bytes are built from the inside out, and each length can be checked by hand. The
  // hash OID element has 11 bytes, so hashAlg has 13. The mask function holds its own 11-byte OID
  // plus those 13, giving 24 or 0x18. The parameters hold 15 + 28 + 5 = 48 or 0x30 bytes, and the
  // whole holds 11 + 50 = 61 or 0x3d.
  const std::string sha256 = "0609608648016503040201";
  const std::string hashAlg = "300b" + sha256;
  const std::string mgf = "3018" "06092a864886f70d010108" + hashAlg;
  const std::string params = "3030" "a00d" + hashAlg + "a11a" + mgf + "a203020120";
  // The salt length 32 appears as the integer 0x20 under the a2 tag.
  EXPECT_EQ(hexOf(derOf(AlgorithmIdentifier::pssToAsn("2.16.840.1.101.3.4.2.1", 32, log))),
            "303d" "06092a864886f70d01010a" + params);
}

TEST(AlgorithmIdentifierTest, Rc2VersionsFollowTheEffectiveKeyLength) {
  // Requested bits, version written, bits read back (0: the load fails).
  const int rows[][3] = {{40, 160, 40},  {56, 52, 56},    {64, 120, 64},      {128, 58, 128},
                         {255, 58, 128}, {256, 256, 0}, {1024, 1024, 0}};
  // Not each row is a round trip. 255 bits is written with version 58 and so reads back as 128,
  // while 256 and above are written as the number itself, which the reader refuses.
  for (const auto& [bits, version, readBits] : rows) {
    SCOPED_TRACE(bits);
    AlgorithmIdentifier alg;
    NullLog log;
    ASSERT_TRUE(alg.setCipher(8, bits, log));
    const std::string der = derOf(alg.toAsnWithParams(log));
    ASSERT_FALSE(der.empty());
    // Child 1 of the identifier is the parameter SEQUENCE, and its child 0 is the version; child 1
    // beside it is the IV.
    const std::string versionDer = derAt(der, {1, 0});
    ByteBuffer expected;
    int32ToDerBytes(version, expected);
    // Dropping two bytes leaves the integer's content, which works because these versions are
    // short enough for a single length byte. Version 160 takes two content bytes, 00 a0, since a0
    // alone would be a negative number in DER.
    EXPECT_EQ(hexOf(versionDer.substr(2)), hexOf(expected));
    // The versions of the table read back; any other fails the load.
    AlgorithmIdentifier back;
    VexmoorLog readLog;
    EXPECT_EQ(loadFromDer(der, back, readLog), readBits != 0);
    EXPECT_EQ(back.keyLengthInBits, readBits);
    // This holds for the refused rows too: a failed load can leave the IV filled in while the key
    // length stays 0, so callers must go by the return value.
    EXPECT_TRUE(back.iv.equals(alg.iv));
  }
}

TEST(AlgorithmIdentifierTest, Rc2WithoutEightByteIvGetsAFreshOne) {
  AlgorithmIdentifier alg;
  NullLog log;
  ASSERT_TRUE(alg.setCipher(8, 128, log));
  // RC2 parameters need an 8-byte IV, and with none present the writer has to supply one.
  alg.iv.clear();
  const std::string der = derOf(alg.toAsnWithParams(log));
  // Writing changes the object: the new IV is stored in alg as well as in the DER. Whoever
  // encrypts must therefore take the IV after this call, or the data and the identifier would
  // disagree.
  ASSERT_EQ(alg.iv.getSize(), 8u);
  EXPECT_EQ(derAt(der, {1, 1}), derElement(0x04, stringOf(alg.iv)));
}

TEST(AlgorithmIdentifierTest, UnknownOidsAreRefused) {
  AlgorithmIdentifier alg;
  alg.oid.setString("1.2.3.4");
  VexmoorLog log;
  EXPECT_EQ(alg.toAsnWithParams(log), nullptr);
  SymCipherSettings settings;
  // A null JSON object is accepted when no record of the algorithm is wanted.
  EXPECT_EQ(alg.getByAlgorithmIdentifier(settings, nullptr, log), nullptr);
  // Both refusals went to the same log, so one text is searched for the messages of the writer and
  // of the cipher lookup.
  const std::string text = logText(log);
  EXPECT_NE(text.find("Unrecognized encryption algorithm OID"), std::string::npos) << text;
  EXPECT_NE(text.find("Unrecognized OID for symmetric encryption algorithm."), std::string::npos) << text;
  EXPECT_NE(text.find("oid: 1.2.3.4"), std::string::npos) << text;
}

TEST(AlgorithmIdentifierTest, LoadXmlRefusesWhatIsNoAlgorithmIdentifier) {
  struct Case {
    const char* derHex;
    const char* message;
  };
  // The first two rows are a NULL and an empty SEQUENCE, which have no first child to read. The
  // third has a child, but it is the INTEGER 5 where an OID belongs, and it gets the second
  // message.
  const Case cases[] = {
      {"0500", "Invalid XML for AlgorithmIdentifier"},
      {"3000", "Invalid XML for AlgorithmIdentifier"},
      {"3003020105", "Invalid XML(2) for AlgorithmIdentifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.derHex);
    AlgorithmIdentifier alg;
    VexmoorLog log;
    EXPECT_FALSE(loadFromDer(fromHex(c.derHex), alg, log));
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << logText(log);
  }
  // A signature algorithm with NULL parameters sets only the OID.
  AlgorithmIdentifier alg;
  NullLog log;
  ASSERT_TRUE(loadFromDer(fromHex("300d06092a864886f70d01010b0500"), alg, log));
  EXPECT_STREQ(alg.oid.getString(), "1.2.840.113549.1.1.11");
  EXPECT_TRUE(alg.iv.isEmpty() && alg.salt.isEmpty());
  EXPECT_EQ(alg.keyLengthInBits, 0);
}

// The key length comes from the OID where that fixes it, and from the identifier where it does
// not. With 64 set in each row, RC2 and ARC4 report 64, while AES reports 128, 192 or 256 and
// triple DES reports 168, unlike the 192 that setCipher stores.
TEST(AlgorithmIdentifierTest, GetByAlgorithmIdentifierFillsTheSettings) {
  struct Case {
    const char* oid;
    int cipherId;
    int keyLength;
    bool withIv;
    const char* name;
  };
  const Case cases[] = {
      {"1.2.840.113549.3.2", 8, 64, true, "rc2"},       {"2.16.840.1.101.3.4.1.2", 2, 128, true, "aes"},
      {"2.16.840.1.101.3.4.1.22", 2, 192, true, "aes"}, {"2.16.840.1.101.3.4.1.42", 2, 256, true, "aes"},
      {"1.2.840.113549.3.7", 7, 168, true, "3des"},     {"1.3.14.3.2.7", 7, 40, true, "des"},
      {"1.2.840.113549.3.4", 9, 64, false, "arc4"},
  };
  JsonObjectImpl* json = JsonObjectImpl::create();
  ASSERT_NE(json, nullptr);
  NullLog log;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.oid);
    AlgorithmIdentifier alg;
    alg.oid.setString(c.oid);
    alg.keyLengthInBits = 64;
    // Only the first 8 of the 16 characters are appended, and the AES rows expect those 8 back
    // unchanged.
    alg.iv.append("12345678abcdefgh", 8);
    SymCipherSettings settings;
    // A marker IV is planted so that the test notices when the call leaves the old one in place.
    // For ARC4 the effective IV must end up empty.
    settings.setIvBytes("zzzzzzzz", 8);
    // The caller owns the returned cipher.
    std::unique_ptr<SymCipher> cipher(alg.getByAlgorithmIdentifier(settings, json, log));
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(cipher->algorithmId, c.cipherId);
    EXPECT_EQ(settings.mode, CipherMode::kCbc);
    EXPECT_EQ(settings.keyLength, c.keyLength);
    EXPECT_EQ(stringOf(settings.iv).substr(0, settings.ivLength), c.withIv ? "12345678" : "");
    if (c.cipherId == 8) {
      EXPECT_EQ(settings.rc2EffectiveBits, 64);
    }
    // Each call adds one entry to the pkcs7.decrypt array, so the index in the path moves on with
    // the loop.
    const std::string at = "pkcs7.decrypt[" + std::to_string(index++) + "].alg.";
    CharBuilder name;
    ASSERT_TRUE(json->stringOf((at + "name").c_str(), name, log));
    EXPECT_STREQ(name.getString(), c.name);
    EXPECT_EQ(json->intOf((at + "keySize").c_str(), log), c.keyLength);
  }
  // The array length equals the number of calls, so no call added a second entry.
  EXPECT_EQ(json->sizeOfArray("pkcs7.decrypt", log), index);
  ImplBase::releaseChecked(json);
}

TEST(AlgorithmIdentifierTest, LogParamsNamesTheHashes) {
  AlgorithmIdentifier alg;
  alg.oid.setString("1.2.840.113549.1.1.7");
  alg.rsaPaddingHashAlg = HashId::kSha256;
  alg.mgfHashAlg = HashId::kSha384;
  alg.iv.append("\x01\x02", 2);
  VexmoorLog log;
  alg.logParams(log);
  const std::string text = logText(log);
  EXPECT_NE(text.find("rsaPaddingHashAlg: SHA-256"), std::string::npos) << text;
  EXPECT_NE(text.find("mgfHashAlg: SHA-384"), std::string::npos) << text;
  EXPECT_NE(text.find("iv: 0102"), std::string::npos) << text;
  // No iteration count was set, and its name must then be missing from the log.
  EXPECT_EQ(text.find("numIterations"), std::string::npos) << text;
}

// Structures openssl made: each AlgorithmIdentifier reads back and is
// written again byte for byte.
class AlgorithmIdentifierPeerTest : public ::testing::Test {
 protected:
  // Runs once for the suite. Without openssl it returns with dir still null, and SetUp then skips
  // each test before dir is used.
  static void SetUpTestSuite() {
    if (!haveOpenssl()) return;
    dir = new fs::path(ks::test::MakeTempDir("algid_peer"));
    const fs::path out = *dir / "stdout";
    const std::string key = (*dir / "k.pem").string();
    ok = openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key}, out);
    const std::string rsa = (*dir / "r.pem").string();
    const std::string crt = (*dir / "r.crt").string();
    // The && chain stops running openssl after the first failure, since later commands read files
    // that earlier ones make.
    ok = ok && openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", rsa, "-subj", "/CN=t", "-out",
                        crt},
                       out);
    ks::test::WriteFile(*dir / "m.txt", "message");
    // The OAEP hash and the mask hash differ on purpose of the check: if the reader swapped them,
    // equal hashes would hide it.
    ok = ok && openssl({"cms", "-encrypt", "-in", (*dir / "m.txt").string(), "-recip", crt, "-keyopt",
                        "rsa_padding_mode:oaep", "-keyopt", "rsa_oaep_md:sha256", "-keyopt", "rsa_mgf1_md:sha384",
                        "-outform", "DER", "-out", (*dir / "oaep.der").string()},
                       out);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  void SetUp() override {
    if (!haveOpenssl()) GTEST_SKIP() << "openssl is missing";
    ASSERT_TRUE(ok);
  }
  // An encrypted PKCS#8 file of openssl's with the given options.
  static std::string pkcs8(const std::vector<std::string>& options) {
    // Each call overwrites p8.der, so the bytes are returned at once instead of the path.
    std::vector<std::string> args = {"pkcs8", "-topk8", "-in", (*dir / "k.pem").string(), "-passout", "pass:pw",
                                     "-outform", "DER", "-out", (*dir / "p8.der").string()};
    args.insert(args.end(), options.begin(), options.end());
    // An empty result stands for an openssl failure, and callers assert on it before taking the
    // DER apart.
    if (!openssl(args, *dir / "stdout")) return {};
    return ks::test::ReadFile(*dir / "p8.der");
  }
  static fs::path* dir;
  static bool ok;
};

fs::path* AlgorithmIdentifierPeerTest::dir = nullptr;
bool AlgorithmIdentifierPeerTest::ok = false;

TEST_F(AlgorithmIdentifierPeerTest, CipherIdentifiersRoundTrip) {
  struct Case {
    std::vector<std::string> options;
    const char* oid;
    int keyLength;
  };
  // Naming one provider turns off openssl's automatic loading of the default one, so both are
  // listed. The key derivation still needs algorithms of the default provider.
  const std::vector<std::string> legacy = {"-provider", "legacy", "-provider", "default"};
  auto withLegacy = [&](std::vector<std::string> v) {
    v.insert(v.end(), legacy.begin(), legacy.end());
    return v;
  };
  const Case cases[] = {
      {{"-v2", "aes-128-cbc"}, "2.16.840.1.101.3.4.1.2", 0},
      {{"-v2", "aes-192-cbc"}, "2.16.840.1.101.3.4.1.22", 0},
      {{"-v2", "aes-256-cbc"}, "2.16.840.1.101.3.4.1.42", 0},
      {{"-v2", "des3"}, "1.2.840.113549.3.7", 0},
      {withLegacy({"-v2", "des-cbc"}), "1.3.14.3.2.7", 0},
      {withLegacy({"-v2", "rc2-cbc"}), "1.2.840.113549.3.2", 128},
      {withLegacy({"-v2", "rc2-64-cbc"}), "1.2.840.113549.3.2", 64},
      {withLegacy({"-v2", "rc2-40-cbc"}), "1.2.840.113549.3.2", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const std::string file = pkcs8(c.options);
    ASSERT_FALSE(file.empty());
    // The path leads through the file's algorithm identifier (0), its PBES2 parameters (1) and the
    // encryption scheme (1), which follows the key derivation.
    const std::string scheme = derAt(file, {0, 1, 1});
    AlgorithmIdentifier alg;
    VexmoorLog log;
    ASSERT_TRUE(loadFromDer(scheme, alg, log)) << logText(log);
    EXPECT_STREQ(alg.oid.getString(), c.oid);
    // RC2 wraps its IV in a SEQUENCE after the version, so the IV is at {1, 1}. The other ciphers
    // have the bare OCTET STRING as their parameters, at {1}. A key length of 0 in the table marks
    // those.
    if (c.keyLength) {
      EXPECT_EQ(alg.keyLengthInBits, c.keyLength);
      EXPECT_EQ(derElement(0x04, stringOf(alg.iv)), derAt(scheme, {1, 1}));
    } else {
      EXPECT_EQ(derElement(0x04, stringOf(alg.iv)), derAt(scheme, {1}));
    }
    EXPECT_EQ(hexOf(derOf(alg.toAsnWithParams(log))), hexOf(scheme));
  }
}

TEST_F(AlgorithmIdentifierPeerTest, Pkcs12PbeParametersRoundTrip) {
  const std::string file = pkcs8({"-v1", "PBE-SHA1-3DES", "-iter", "3000"});
  ASSERT_FALSE(file.empty());
  // In this older scheme the file's first child is itself the identifier to test, with the salt at
  // {1, 0} and the iteration count after it.
  const std::string pbe = derAt(file, {0});
  AlgorithmIdentifier alg;
  VexmoorLog log;
  ASSERT_TRUE(loadFromDer(pbe, alg, log)) << logText(log);
  EXPECT_STREQ(alg.oid.getString(), "1.2.840.113549.1.12.1.3");
  // 3000 is 0x0bb8, so the count needs two content bytes and a reader that took just one would
  // fail here.
  EXPECT_EQ(alg.numIterations, 3000);
  EXPECT_EQ(derElement(0x04, stringOf(alg.salt)), derAt(pbe, {1, 0}));
  EXPECT_EQ(hexOf(derOf(alg.toAsnWithParams(log))), hexOf(pbe));
}

TEST_F(AlgorithmIdentifierPeerTest, OaepParametersRoundTrip) {
  const std::string cms = ks::test::ReadFile(*dir / "oaep.der");
  // ContentInfo, EnvelopedData, recipientInfos, the first, its algorithm.
  const std::string oaep = derAt(cms, {1, 0, 1, 0, 2});
  AlgorithmIdentifier alg;
  VexmoorLog log;
  ASSERT_TRUE(loadFromDer(oaep, alg, log)) << logText(log);
  EXPECT_STREQ(alg.oid.getString(), "1.2.840.113549.1.1.7");
  EXPECT_EQ(alg.rsaPaddingHashAlg, HashId::kSha256);
  EXPECT_EQ(alg.mgfHashAlg, HashId::kSha384);
  // openssl leaves the hash parameters out; ours carry a NULL after each
  // hash OID, which the same readers take.
  const std::string null = fromHex("0500");
  // The OID is lifted from openssl's own bytes and wrapped again with the NULL, so the expectation
  // differs from the input in those NULLs and the lengths around them.
  const std::string hash = derElement(0x30, derAt(oaep, {1, 0, 0, 0}) + null);
  // The mask hash lies one level deeper: [1], the mask function, its parameters, then the OID.
  const std::string mgfHash = derElement(0x30, derAt(oaep, {1, 1, 0, 1, 0}) + null);
  const std::string params =
      derElement(0xa0, hash) + derElement(0xa1, derElement(0x30, derAt(oaep, {1, 1, 0, 0}) + mgfHash));
  const std::string ours = derOf(alg.toAsnWithParams(log));
  EXPECT_EQ(hexOf(ours), hexOf(derElement(0x30, derAt(oaep, {0}) + derElement(0x30, params))));
  AlgorithmIdentifier back;
  ASSERT_TRUE(loadFromDer(ours, back, log));
  EXPECT_EQ(back.rsaPaddingHashAlg, HashId::kSha256);
  EXPECT_EQ(back.mgfHashAlg, HashId::kSha384);
}

TEST_F(AlgorithmIdentifierPeerTest, PssParametersReadBack) {
  const std::string crt = (*dir / "pss.der").string();
  // Reuses the suite's 1024-bit RSA key, which bounds the salt. PSS needs hash + salt + 2 bytes:
  // 64 + 20 + 2 = 86 fits in 128, but a salt as long as the SHA-512 digest would need 130.
  ASSERT_TRUE(openssl({"req", "-new", "-x509", "-key", (*dir / "r.pem").string(), "-subj", "/CN=p", "-sigopt",
                       "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:20", "-sha512", "-outform", "DER", "-out",
                       crt},
                      *dir / "stdout"));
  // Child 1 of a certificate is its signature algorithm, after the signed body.
  const std::string alg = derAt(ks::test::ReadFile(crt), {1});
  AlgorithmIdentifier pss;
  VexmoorLog log;
  ASSERT_TRUE(loadFromDer(alg, pss, log)) << logText(log);
  EXPECT_STREQ(pss.oid.getString(), "1.2.840.113549.1.1.10");
  EXPECT_EQ(pss.rsaPaddingHashAlg, HashId::kSha512);
  EXPECT_EQ(pss.mgfHashAlg, HashId::kSha512);
}

}  // namespace
