// The public certificate class over openssl-made certificates: every load
// form of byte and binary data, the binary-data exports, the text forms of
// the properties, the PEM key, new objects it hands out, and what an empty
// object answers.
#include "toolkit/api/vx_cert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/trust_fixtures.h"
#include "toolkit/api/bin_data_impl.h"
#include "toolkit/api/vx_bin_data.h"
#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_cert_chain.h"
#include "toolkit/api/vx_date_time.h"
#include "toolkit/api/vx_string.h"

using namespace trusttest;

namespace {

// The length is passed explicitly because DER holds zero bytes, at which a plain C-string copy
// would stop. The size is tested first, so the data pointer of an empty object is not read.
std::string bytesOf(VxByteData& b) {
  return b.get_Size() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.get_Size()) : std::string();
}

// Reads the bytes through the implementation object. If it is missing or of another class, the
// cast gives null and the result is an empty string.
std::string bytesOf(VxBinData& b) {
  auto* impl = dynamic_cast<BinDataImpl*>(b.getImplIfValid());
  return impl ? str(impl->bytes()) : std::string();
}

// A failed export gives an empty string, so comparing the result with a non-empty DER file also
// catches the failure.
std::string derOf(VxCert& c) {
  VxByteData der;
  return c.ExportCertDer(&der) ? bytesOf(der) : std::string();
}

// Lets text with CR LF line ends compare equal to openssl's LF files. std::remove only moves the
// kept characters forward; erase then cuts the leftover tail.
std::string withoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Turns openssl's "...Fingerprint=AB:CD:..." line into "ABCD...", 40 hex digits for SHA-1. Without
// an '=', npos + 1 wraps to 0 and the whole line stays, so the comparison in the test fails
// instead of throwing.
std::string peerSha1(const std::string& pem) {
  std::string line = openssl({"x509", "-in", (dir() / pem).string(), "-noout", "-fingerprint", "-sha1"});
  line = line.substr(line.find('=') + 1);
  line.erase(std::remove_if(line.begin(), line.end(), [](char ch) { return ch == ':' || ch == '\n'; }), line.end());
  return line;
}

class VxCertTest : public ::testing::Test {
 protected:
  // gtest skips the test body when SetUp skips or fails fatally, so one check here covers each
  // test of the class.
  void SetUp() override { REQUIRE_TRUST_FIXTURES(); }
};

// The DER, PFX and PEM files hold the same leaf, so each row must end with the same DER bytes and
// thumbprint. Each row gets a fresh object, so none can pass on a certificate loaded by the row
// before.
TEST_F(VxCertTest, EveryByteFormLoadsOpensslsCertificate) {
  const std::string der = file("leaf.der");
  const std::string pfx = file("leaf.pfx");
  struct Row {
    const char* form;
    std::function<bool(VxCert&)> load;
  };
  const std::vector<Row> rows = {
      {"LoadFromBinary", [&](VxCert& c) {
         VxByteData b;
         b.Append(der.data(), static_cast<int>(der.size()));
         return c.LoadFromBinary(&b);
       }},
      {"LoadFromBinary2", [&](VxCert& c) { return c.LoadFromBinary2(der.data(), static_cast<std::uint32_t>(der.size())); }},
      {"LoadFromBd", [&](VxCert& c) {
         VxBinData b;
         b.AppendBinary(der.data(), static_cast<std::int32_t>(der.size()));
         return c.LoadFromBd(&b);
       }},
      {"LoadPfxData", [&](VxCert& c) {
         VxByteData b;
         b.Append(pfx.data(), static_cast<int>(pfx.size()));
         return c.LoadPfxData(&b, "trust");
       }},
      {"LoadPfxData2", [&](VxCert& c) { return c.LoadPfxData2(pfx.data(), static_cast<std::uint32_t>(pfx.size()), "trust"); }},
      {"LoadPfxBd", [&](VxCert& c) {
         VxBinData b;
         b.AppendBinary(pfx.data(), static_cast<std::int32_t>(pfx.size()));
         return c.LoadPfxBd(&b, "trust");
       }},
      {"LoadPem", [&](VxCert& c) { return c.LoadPem(file("leaf.pem").c_str()); }},
  };
  const std::string sha1 = peerSha1("leaf.pem");
  for (const Row& r : rows) {
    // The rows share the same assertions, so the trace is what names the failing load form.
    SCOPED_TRACE(r.form);
    VxCert c;
    // A failed load ends the whole test here, because the checks below would only describe an
    // empty object.
    ASSERT_TRUE(r.load(c)) << c.lastErrorText();
    EXPECT_TRUE(c.get_LastMethodSuccess());
    // Comparing inside EXPECT_TRUE keeps the raw DER bytes out of the failure message.
    EXPECT_TRUE(derOf(c) == der);
    EXPECT_STREQ(c.sha1Thumbprint(), sha1.c_str());
  }

  // Bad bytes fail and keep what was loaded.
  VxCert c;
  // The good load comes first so that the last line of the test can show that the failures left it
  // in place.
  ASSERT_TRUE(c.LoadFromBinary2(der.data(), static_cast<std::uint32_t>(der.size())));
  // One byte short: the outer DER length now promises one byte more than the buffer has.
  EXPECT_FALSE(c.LoadFromBinary2(der.data(), static_cast<std::uint32_t>(der.size() - 1)));
  EXPECT_FALSE(c.get_LastMethodSuccess());
  // A certificate is a SEQUENCE: with its outer tag a SET it is none.
  std::string outerSet = der;
  // Only the tag changes, from 0x30 to 0x31. Length and content stay well formed, so the refusal
  // has to come from the tag itself. The change is made in a copy because der is still needed for
  // the final comparison.
  outerSet[0] = '\x31';
  EXPECT_FALSE(c.LoadFromBinary2(outerSet.data(), static_cast<std::uint32_t>(outerSet.size())));
  EXPECT_NE(std::string(c.lastErrorText()).find("The DER is not a certificate."), std::string::npos)
      << c.lastErrorText();
  VxBinData empty;
  EXPECT_FALSE(c.LoadFromBd(&empty));
  EXPECT_FALSE(c.LoadPfxBd(&empty, "trust"));
  // The same PFX bytes loaded above with the right password, so here the password alone causes the
  // failure.
  EXPECT_FALSE(c.LoadPfxData2(pfx.data(), static_cast<std::uint32_t>(pfx.size()), "wrong"));
  EXPECT_FALSE(c.LoadFromBd(nullptr));
  // Six failed loads later, the object still exports the first certificate.
  EXPECT_TRUE(derOf(c) == der);
}

TEST_F(VxCertTest, BinaryDataExports) {
  VxCert c;
  // The pointer and the size come from two separate file() calls. A temporary string lives until
  // the end of the full expression, so the pointer stays valid during the load.
  ASSERT_TRUE(c.LoadPfxData2(file("leaf.pfx").data(), static_cast<std::uint32_t>(file("leaf.pfx").size()), "trust"));
  const std::string der = file("leaf.der");
  // The binary-data form appends; the byte-data form replaces.
  VxBinData bd;
  // Two exports into the same object are needed to tell appending from replacing; after one, both
  // would hold just der.
  ASSERT_TRUE(c.ExportCertDerBd(&bd));
  ASSERT_TRUE(c.ExportCertDerBd(&bd));
  EXPECT_TRUE(bytesOf(bd) == der + der);
  VxByteData bytes;
  ASSERT_TRUE(c.ExportCertDer(&bytes));
  ASSERT_TRUE(c.ExportCertDer(&bytes));
  EXPECT_TRUE(bytesOf(bytes) == der);

  // The PFX replaces what the object held and opens with openssl.
  VxBinData pfx;
  // Had the export appended, these three bytes would stand in front of the PFX and openssl could
  // not parse the file.
  pfx.AppendBinary("old", 3);
  ASSERT_TRUE(c.ExportToPfxBd("bd pw", true, &pfx)) << c.lastErrorText();
  ks::test::WriteFile(dir() / "vx-export.pfx", bytesOf(pfx));
  const std::string info = openssl({"pkcs12", "-in", (dir() / "vx-export.pfx").string(), "-info", "-passin",
                                    "pass:bd pw", "-nodes"});
  EXPECT_NE(info.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(info.find("CN = Trust Intermediate"), std::string::npos) << info;

  // The PEM text and the key as openssl writes them.
  EXPECT_EQ(withoutCr(c.exportCertPEM()), file("leaf.pem"));
  // The -traditional switch selects the algorithm's own key format instead of PKCS#8, and
  // getPrivateKeyPem must match that text exactly.
  const std::string key = openssl({"pkey", "-in", (dir() / "leaf.key").string(), "-traditional"});
  ASSERT_FALSE(key.empty());
  const char* ours = c.getPrivateKeyPem();
  // Must stop on null, because withoutCr would build a std::string from it, which is undefined.
  ASSERT_NE(ours, nullptr) << c.lastErrorText();
  EXPECT_EQ(withoutCr(ours), key);

  // A certificate loaded without its key takes it from PEM text.
  VxCert bare;
  // DER carries the certificate alone. The object therefore starts without a key, and the later
  // true from HasPrivateKey can only be due to SetPrivateKeyPem.
  ASSERT_TRUE(bare.LoadFromBinary2(der.data(), static_cast<std::uint32_t>(der.size())));
  EXPECT_FALSE(bare.HasPrivateKey());
  EXPECT_FALSE(bare.SetPrivateKeyPem(""));
  EXPECT_TRUE(bare.SetPrivateKeyPem(key.c_str())) << bare.lastErrorText();
  EXPECT_TRUE(bare.HasPrivateKey());
  // A null result becomes an empty string, so it fails the two checks below instead of crashing.
  const std::string xml = bare.exportCertXml() ? bare.exportCertXml() : "";
  // rfind with position 0 can match only at the start, so this is a starts-with test.
  EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml.substr(0, 80);
  EXPECT_NE(xml.find("\n<sequence>"), std::string::npos) << xml.substr(0, 80);
}

TEST_F(VxCertTest, TextFormsAndNewObjects) {
  VxCert c;
  ASSERT_TRUE(c.LoadPfxData2(file("leaf.pfx").data(), static_cast<std::uint32_t>(file("leaf.pfx").size()), "trust"));
  EXPECT_STREQ(c.subjectCN(), "leaf.example.com");
  EXPECT_STREQ(c.issuerCN(), "Trust Intermediate");
  // The serial is 0x80, which is 128. As a DER integer it needs a leading zero byte, since the top
  // bit of 0x80 would make it negative, and the hex form shows that byte.
  EXPECT_STREQ(c.serialNumber(), "0080");
  EXPECT_STREQ(c.serialDecimal(), "128");
  EXPECT_STREQ(c.rfc822Name(), "leaf@example.com");
  EXPECT_TRUE(c.get_ForServerAuthentication());
  EXPECT_FALSE(c.get_ForCodeSigning());
  EXPECT_FALSE(c.get_SelfSigned());
  EXPECT_FALSE(c.get_Expired());
  EXPECT_EQ(c.get_CertVersion(), 3);
  EXPECT_EQ(c.get_IntendedKeyUsage(), 0xA0);
  const char* fingerprint = c.getSpkiFingerprint("sha256", "base64");
  ASSERT_NE(fingerprint, nullptr);
  // SHA-256 gives 32 bytes. Base64 writes 4 characters for each started group of 3 bytes: 11
  // groups, 44 characters.
  EXPECT_EQ(std::string(fingerprint).size(), 44u);
  // An unknown part name gives null and clears the success flag, which is read at once, before
  // another call can change it.
  EXPECT_EQ(c.hashOf("Nothing", "sha256", "hex"), nullptr);
  EXPECT_FALSE(c.get_LastMethodSuccess());

  // The end of the validity as openssl prints it, through the date object.
  std::string notAfter =
      openssl({"x509", "-in", (dir() / "leaf.pem").string(), "-noout", "-enddate", "-dateopt", "iso_8601"});
  notAfter = notAfter.substr(notAfter.find('=') + 1);
  std::tm tm = {};
  // The scan stops after six numbers, so whatever follows the seconds is ignored.
  ASSERT_EQ(std::sscanf(notAfter.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec),
            6);
  // std::tm counts years from 1900 and months from 0, so 2030-01 becomes 130 and 0. timegm then
  // reads the fields as UTC, whatever the host's zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::unique_ptr<VxDateTime> to(c.GetValidToDt());
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->GetAsUnixTime64(false), static_cast<std::int64_t>(timegm(&tm)));
  SYSTEMTIME st = {};
  c.get_ValidTo(st);
  EXPECT_EQ(st.wYear, tm.tm_year + 1900);

  // The issuer, found in the PFX's certificates, and its root.
  std::unique_ptr<VxCert> issuer(c.FindIssuer());
  ASSERT_NE(issuer, nullptr) << c.lastErrorText();
  EXPECT_TRUE(c.get_LastMethodSuccess());
  EXPECT_TRUE(derOf(*issuer) == file("int.der"));
  // The walk goes leaf, intermediate, root, and then root again, because a root is its own issuer.
  // A loop up the chain must therefore stop on get_IsRoot and not wait for null.
  std::unique_ptr<VxCert> root(issuer->FindIssuer());
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->get_IsRoot());
  std::unique_ptr<VxCert> self(root->FindIssuer());
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(derOf(*self) == file("root.der"));

  // The chain, as a public chain object.
  std::unique_ptr<VxCertChain> chain(c.GetCertChain());
  ASSERT_NE(chain, nullptr) << c.lastErrorText();
  // Stops unless there are three certificates, since index 2 is read next and must be the root.
  ASSERT_EQ(chain->get_NumCerts(), 3);
  VxByteData last;
  ASSERT_TRUE(chain->GetCertBinary(2, last));
  EXPECT_TRUE(bytesOf(last) == file("root.der"));

  // Members whose public classes are not built yet say so and fail.
  EXPECT_EQ(c.ExportPrivateKey(), nullptr);
  EXPECT_FALSE(c.get_LastMethodSuccess());
  EXPECT_NE(std::string(c.lastErrorText()).find("not available in this build."), std::string::npos);
  EXPECT_FALSE(c.UseCertVault(nullptr));
  // The failed calls above leave the loaded key in place.
  EXPECT_TRUE(c.HasPrivateKey());
}

TEST_F(VxCertTest, AnEmptyObject) {
  VxCert c;
  // An empty object answers this property with an empty string, while exportCertPEM below answers
  // null. Callers have to handle both.
  EXPECT_EQ(c.subjectDN(), std::string());
  EXPECT_EQ(c.exportCertPEM(), nullptr);
  EXPECT_NE(std::string(c.lastErrorText()).find("No certificate"), std::string::npos);
  VxBinData bd;
  EXPECT_FALSE(c.ExportCertDerBd(&bd));
  EXPECT_EQ(bd.get_NumBytes(), 0);
  EXPECT_FALSE(c.ExportCertDer(nullptr));
  EXPECT_EQ(c.FindIssuer(), nullptr);
  EXPECT_FALSE(c.VerifySignature());
  EXPECT_FALSE(c.TrustedRoot());
  // These two return a number, and -1 is their answer when there is no certificate to check.
  EXPECT_EQ(c.CheckRevoked(), -1);
  EXPECT_EQ(c.CheckSmartCardPin(), -1);
  EXPECT_NE(std::string(c.lastErrorText()).find("No certificate has yet been loaded."), std::string::npos);
  // The current time, not null.
  std::unique_ptr<VxDateTime> from(c.GetValidFromDt());
  ASSERT_NE(from, nullptr);
  // Five seconds of slack cover the time that passes between the two clock reads.
  EXPECT_LE(std::llabs(from->GetAsUnixTime64(false) - static_cast<long long>(std::time(nullptr))), 5);

  // Settings are kept even though no certificate is loaded.
  c.put_SmartCardPin("4321");
  EXPECT_STREQ(c.smartCardPin(), "4321");
  c.put_AvoidWindowsPkAccess(true);
  EXPECT_TRUE(c.get_AvoidWindowsPkAccess());
}

}  // namespace
