// The certificate object's properties, one table per openssl-made
// certificate against `openssl x509 -noout` and Python's int().
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/toolkit/certstore/cert_object_helpers.h"
#include "tests/toolkit/certstore/trust_fixtures.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/text/text_codec.h"

using namespace trusttest;
using namespace certobjtest;

namespace {

// Calls one of the text getters through a member pointer, so the tables below can name a property
// and fetch it in one line. A null text is turned into "", since a std::string can't be built from
// null.
std::string text(CertImpl& c, void (CertImpl::*get)(MultiString&)) {
  MultiString out;
  (c.*get)(out);
  return out.getUtf8() ? out.getUtf8() : "";
}

// The value after "key=" on openssl's line that starts with it.
std::string field(const std::string& out, const std::string& key) {
  // The key must stand at the very start of a line, so a key name inside another value isn't
  // picked up. For "serial=80" and the key "serial" the result is "80". Later "=" signs stay in
  // the value, which a subject such as "subject=C=DE" needs. A missing key gives "".
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

// Turns openssl's fingerprint form "AB:CD" into "ABCD", the form of the object's thumbprint.
std::string noColons(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

// The colon-separated hex line under an extension's heading, as base64.
std::string extensionIdBase64(const std::string& out, const std::string& heading) {
  const std::size_t at = out.find(heading);
  // A certificate without the extension gives "", and the matching property is then expected to be
  // empty as well. The v1 certificate takes this path, as version 1 has no extensions.
  if (at == std::string::npos) return "";
  std::istringstream in(out.substr(at));
  std::string line;
  // The first read takes the rest of the heading's own line, the second the line with the value.
  // Both are needed, as the search stopped at the start of the heading.
  std::getline(in, line);
  std::getline(in, line);
  line.erase(std::remove_if(line.begin(), line.end(), [](char ch) { return std::isspace(ch) || ch == ':'; }),
             line.end());
  ByteBuffer raw;
  CharBuilder hex;
  hex.append(line.c_str());
  if (!CharBuilder::decodeHexBytes(hex.getString(), hex.getSize(), raw)) return "";
  CharBuilder b64;
  // openssl prints the identifier in hex while the object returns it in base64, so the bytes are
  // encoded again before they are compared.
  raw.encode("base64", b64);
  return b64.getString() ? b64.getString() : "";
}

// Writes the time as "2036-01-02 03:04:05Z", the layout openssl uses for -dateopt iso_8601. The
// casts make each field match %u whatever its own integer type is. Six 10-digit numbers with 6
// separators and the end mark need 67 bytes, so the buffer of 80 can't be too short.
std::string isoOf(const CalendarTime& t) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02uZ", unsigned(t.year), unsigned(t.month),
                unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
  return buf;
}

// Runs a snippet and returns what it prints without the trailing line ends. A failed run gives "",
// which no serial number equals. The output file is reused by each call, so the text is read
// before the next one starts.
std::string python(const std::string& code) {
  const fs::path out = dir() / "python.txt";
  if (ks::test::runProgram({"python3", "-c", code}, out) != 0) return "";
  std::string s = ks::test::ReadFile(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Like python, but for a shell line that starts in the fixture folder, so scripts can name the
// certificates without a path.
std::string shell(const std::string& script) {
  const fs::path out = dir() / "shell.txt";
  if (ks::test::runProgram({"sh", "-c", "cd '" + dir().string() + "' && " + script}, out) != 0) return "";
  std::string s = ks::test::ReadFile(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The parameter is the base name of a certificate. For "leaf" openssl reads leaf.pem and the
// object reads leaf.der, so both files must exist and hold the same certificate.
class CertProperties : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { REQUIRE_TRUST_FIXTURES(); }
};

TEST_P(CertProperties, MatchOpenssl) {
  const std::string name = GetParam();
  const std::string pem = name + ".pem";
  // One openssl run delivers most of the expected values. The date and name options are chosen to
  // match our formats: ISO dates as isoOf writes them, and short attribute names parted by a comma
  // and a space.
  const std::string peer =
      openssl({"x509", "-in", (dir() / pem).string(), "-noout", "-serial", "-subject", "-issuer", "-dates",
               "-dateopt", "iso_8601", "-nameopt", "sep_comma_plus_space,sname", "-ext",
               "subjectKeyIdentifier,authorityKeyIdentifier,extendedKeyUsage"});
  const std::string sha1 = field(openssl({"x509", "-in", (dir() / pem).string(), "-noout", "-fingerprint", "-sha1"}),
                                 "sha1 Fingerprint");
  const std::string version = openssl({"x509", "-in", (dir() / pem).string(), "-noout", "-text"});
  // Without openssl's output the expected values would be "", and rows for absent extensions could
  // match by accident. The test stops here instead.
  ASSERT_FALSE(peer.empty());
  ASSERT_FALSE(sha1.empty());

  Obj o;
  ASSERT_TRUE(o->LoadFromBinary(bytes(file(name + ".der")))) << logOf(*o.c);

  // Serial as encoded: a leading 00 octet when the top bit is set.
  std::string serial = field(peer, "serial");
  // The digits are made even before the top bit is tested, and the order matters: "8" becomes "08"
  // and stays so, while testing first would give "008". "FF" becomes "00FF" and "7F" stays as it
  // is.
  if (serial.size() % 2) serial = "0" + serial;
  if (!serial.empty() && std::string("89ABCDEF").find(serial[0]) != std::string::npos) serial = "00" + serial;
  // The fingerprint covers the DER of the public key structure, not of the certificate. openssl
  // therefore extracts the key first, converts it to DER and hashes that.
  const std::string spki = shell("openssl x509 -in " + pem +
                                 " -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary"
                                 " | base64");
  ASSERT_FALSE(spki.empty());

  // We label the e-mail attribute "E".
  const auto dnOf = [&](const char* key) {
    std::string dn = field(peer, key);
    const std::size_t at = dn.find("emailAddress=");
    // Replaces the 12 letters of the name and keeps the "=", so "emailAddress=a@b" becomes
    // "E=a@b".
    if (at != std::string::npos) dn.replace(at, 12, "E");
    return dn;
  };
  const std::string subject = dnOf("subject");
  const std::string issuer = dnOf("issuer");
  struct Row {
    const char* property;
    std::string ours;
    std::string expected;
  };
  // Each row is filled by a call on the object and by a value from outside it. The padded serial
  // goes to Python as it is, since leading zeros don't change the number: "0080" gives 128.
  const std::vector<Row> rows = {
      {"SerialNumber", text(*o.c, &CertImpl::SerialNumber), serial},
      {"SerialDecimal", text(*o.c, &CertImpl::SerialDecimal), python("print(int('" + serial + "', 16))")},
      {"Sha1Thumbprint", text(*o.c, &CertImpl::Sha1Thumbprint), noColons(sha1)},
      {"SubjectDN", text(*o.c, &CertImpl::SubjectDN), subject},
      {"IssuerDN", text(*o.c, &CertImpl::IssuerDN), issuer},
      {"SubjectKeyId", text(*o.c, &CertImpl::SubjectKeyId),
       extensionIdBase64(peer, "X509v3 Subject Key Identifier:")},
      {"AuthorityKeyId", text(*o.c, &CertImpl::AuthorityKeyId),
       extensionIdBase64(peer, "X509v3 Authority Key Identifier:")},
      {"ValidFrom", [&] {
         CalendarTime t;
         o->ValidFrom(t);
         return isoOf(t);
       }(), field(peer, "notBefore")},
      {"ValidTo", [&] {
         CalendarTime t;
         o->ValidTo(t);
         return isoOf(t);
       }(), field(peer, "notAfter")},
      {"GetSpkiFingerprint", [&] {
         MultiString out;
         o->GetSpkiFingerprint("sha256", "base64", out);
         return std::string(out.getUtf8());
       }(), spki},
  };
  for (const Row& r : rows) EXPECT_EQ(r.ours, r.expected) << name << " " << r.property;

  const bool v1 = version.find("Version: 1 (0x0)") != std::string::npos;
  // Version 1 is reported as 0 and version 3 as 3, so the result is neither the encoded value
  // throughout nor the usual number throughout. An object without a certificate returns 0 too.
  EXPECT_EQ(o->CertVersion(), v1 ? 0 : 3) << name;
  // The expected value rests on the two names alone: equal subject and issuer count as
  // self-signed, and IsRoot must agree with that.
  EXPECT_EQ(o->SelfSigned(), subject == issuer) << name;
  EXPECT_EQ(o->IsRoot(), o->SelfSigned()) << name;
  // These five follow the names openssl prints for the extended key usages. A certificate without
  // that extension is expected to answer false to each, so a missing list doesn't mean that every
  // use is allowed.
  EXPECT_EQ(o->ForServerAuthentication(), peer.find("TLS Web Server Authentication") != std::string::npos) << name;
  EXPECT_EQ(o->ForClientAuthentication(), peer.find("TLS Web Client Authentication") != std::string::npos) << name;
  EXPECT_EQ(o->ForSecureEmail(), peer.find("E-mail Protection") != std::string::npos) << name;
  EXPECT_EQ(o->ForCodeSigning(), peer.find("Code Signing") != std::string::npos) << name;
  EXPECT_EQ(o->ForTimeStamping(), peer.find("Time Stamping") != std::string::npos) << name;
  // Outside its validity in either direction.
  EXPECT_EQ(o->Expired(), name == "old" || name == "future") << name;
}

// A new name needs a .pem and a .der file in the fixture folder. If its certificate lies outside
// its validity, it must also be added to the Expired check above.
INSTANTIATE_TEST_SUITE_P(Fixtures, CertProperties,
                         ::testing::Values("root", "int", "leaf", "forged", "leaf2", "old", "future", "lone", "v1"));

// Holds the cases whose expected values are written out here instead of being taken from openssl.
class CertPropertyDetails : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TRUST_FIXTURES(); }
};

TEST_F(CertPropertyDetails, LeafNamesUsagesAndAddresses) {
  Obj o;
  ASSERT_TRUE(o->LoadFromBinary(bytes(file("leaf.der"))));
  // Pairs each getter with its text, and a failure prints the row's index. The empty IssuerE row
  // shows that an attribute the name lacks gives an empty text.
  const std::vector<std::pair<void (CertImpl::*)(MultiString&), std::string>> rows = {
      {&CertImpl::SubjectCN, "leaf.example.com"}, {&CertImpl::SubjectC, "DE"},
      {&CertImpl::SubjectS, "Berlin"},           {&CertImpl::SubjectL, "Mitte"},
      {&CertImpl::SubjectO, "Trust Tests"},      {&CertImpl::SubjectOU, "Web"},
      {&CertImpl::SubjectE, "leaf@example.com"}, {&CertImpl::IssuerCN, "Trust Intermediate"},
      {&CertImpl::IssuerOU, "Issuing"},          {&CertImpl::IssuerC, "DE"},
      {&CertImpl::IssuerE, ""},                  {&CertImpl::Rfc822Name, "leaf@example.com"},
      {&CertImpl::OcspUrl, "http://ocsp.example.com/"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(text(*o.c, rows[i].first), rows[i].second) << i;
  // digitalSignature and keyEncipherment.
  EXPECT_EQ(o->IntendedKeyUsage(), 0xA0);
  EXPECT_NE(logOf(*o.c).find("intendedKeyUsage"), std::string::npos);

  const std::string reversed = text(*o.c, &CertImpl::SubjectDnRv);
  // Checks the order alone: in the reversed form the common name must come before the country.
  EXPECT_EQ(reversed.find("leaf.example.com") < reversed.find("DE"), true) << reversed;

  MultiString xml;
  EXPECT_TRUE(o->GetExtensionAsXml("2.5.29.37", xml));
  EXPECT_NE(std::string(xml.getUtf8()).find("1.3.6.1.5.5.7.3.1"), std::string::npos);
  EXPECT_FALSE(o->GetExtensionAsXml("1.2.3.4", xml));
  EXPECT_NE(logOf(*o.c).find("Failed."), std::string::npos);

  MultiString str;
  o->ValidToStr(str);
  // Looks for the year alone, so the rest of the date's format is left open here.
  EXPECT_NE(std::string(str.getUtf8()).find("2036"), std::string::npos) << str.getUtf8();
}

TEST_F(CertPropertyDetails, SerialDecimalOfSmallAndPaddedSerials) {
  // 0x7F is one octet; 0xFF is encoded 00 FF.
  const std::vector<std::pair<std::string, std::string>> rows = {{"lone", "127"}, {"v1", "255"}, {"leaf", "128"}};
  // The top bit must not be read as a sign. Taken as signed octets, 0xFF would come out as -1 and
  // 0x80 as -128, where 255 and 128 are expected.
  for (const auto& [name, decimal] : rows) {
    Obj o;
    ASSERT_TRUE(o->LoadFromBinary(bytes(file(name + ".der"))));
    EXPECT_EQ(text(*o.c, &CertImpl::SerialDecimal), decimal) << name;
  }
}

TEST_F(CertPropertyDetails, HashOfParts) {
  Obj leaf;
  // The leaf is loaded from a PFX so that the object also gets to know the issuer. Loaded from
  // leaf.der alone it can't answer for IssuerPublicKey, as the bare object further down shows.
  ASSERT_TRUE(leaf->LoadPfxData(bytes(file("leaf.pfx")), "trust")) << logOf(*leaf.c);
  Obj inter;
  ASSERT_TRUE(inter->LoadFromBinary(bytes(file("int.der"))));
  const auto hashOf = [](CertImpl& c, const char* part) {
    MultiString out;
    const bool ok = c.HashOf(part, "sha256", "hex", out);
    // A failure becomes a text of its own, so it can be compared like a hash. Two failures would
    // then look equal, which is why a later check rules out "(failed)" for the leaf's key.
    return ok ? std::string(out.getUtf8()) : std::string("(failed)");
  };
  EXPECT_EQ(hashOf(*leaf.c, "IssuerPublicKey"), hashOf(*inter.c, "SubjectPublicKey"));
  // The issuer name in the leaf and the subject name in the intermediate must hash alike, so the
  // hash is taken over the same form of the name in both. The lower-case spelling shows that part
  // names ignore case.
  EXPECT_EQ(hashOf(*leaf.c, "issuerdn"), hashOf(*inter.c, "SubjectDN"));
  EXPECT_EQ(hashOf(*leaf.c, "subjectpublickey"), hashOf(*leaf.c, "SubjectPublicKey"));
  EXPECT_NE(hashOf(*leaf.c, "SubjectPublicKey"), "(failed)");
  // SHA-256 gives 32 bytes, which is 64 hex digits.
  EXPECT_EQ(hashOf(*leaf.c, "SubjectPublicKey").size(), 64u);
  EXPECT_NE(hashOf(*leaf.c, "SubjectDN"), hashOf(*leaf.c, "IssuerDN"));

  // An unsupported part name must fail, without falling back to some other part.
  EXPECT_EQ(hashOf(*leaf.c, "Signature"), "(failed)");
  EXPECT_NE(logOf(*leaf.c).find("Failed."), std::string::npos);
  // The leaf alone does not know its issuer.
  Obj bare;
  ASSERT_TRUE(bare->LoadFromBinary(bytes(file("leaf.der"))));
  EXPECT_EQ(hashOf(*bare.c, "IssuerPublicKey"), "(failed)");
  EXPECT_NE(logOf(*bare.c).find("Failed to get issuer cert."), std::string::npos);
  // A self-signed certificate is its own issuer.
  Obj root;
  ASSERT_TRUE(root->LoadFromBinary(bytes(file("root.der"))));
  EXPECT_EQ(hashOf(*root.c, "IssuerPublicKey"), hashOf(*root.c, "SubjectPublicKey"));
  // An unknown hash fails.
  MultiString out;
  // An unknown hash name is refused by both methods, so a typing error can't quietly produce a
  // digest of another kind.
  EXPECT_FALSE(root->HashOf("SubjectDN", "no-such-hash", "hex", out));
  EXPECT_FALSE(root->GetSpkiFingerprint("no-such-hash", "base64", out));
}

TEST_F(CertPropertyDetails, WithoutACertificate) {
  Obj o;
  using Getter = void (CertImpl::*)(MultiString&);
  const std::vector<std::pair<const char*, Getter>> texts = {
      {"SubjectDN", &CertImpl::SubjectDN},       {"IssuerDnRv", &CertImpl::IssuerDnRv},
      {"SubjectCN", &CertImpl::SubjectCN},       {"IssuerE", &CertImpl::IssuerE},
      {"SerialNumber", &CertImpl::SerialNumber}, {"SerialDecimal", &CertImpl::SerialDecimal},
      {"Sha1Thumbprint", &CertImpl::Sha1Thumbprint}, {"SubjectKeyId", &CertImpl::SubjectKeyId},
      {"AuthorityKeyId", &CertImpl::AuthorityKeyId}, {"Rfc822Name", &CertImpl::Rfc822Name},
      {"OcspUrl", &CertImpl::OcspUrl},
  };
  for (const auto& [name, get] : texts) {
    MultiString out;
    // The old text must be cleared. Without it, a getter that returns early and leaves its output
    // alone would pass as well.
    out.setUtf8("stale");
    (o.c->*get)(out);
    EXPECT_TRUE(out.isEmpty()) << name;
    EXPECT_NE(logOf(*o.c).find("No certificate"), std::string::npos) << name;
  }
  // The two numeric properties are turned into a bool by comparing them with 0, so one loop can
  // check that each answer without a certificate is false or zero.
  const std::vector<std::pair<const char*, std::function<bool()>>> bools = {
      {"Expired", [&] { return o->Expired(); }},
      {"SelfSigned", [&] { return o->SelfSigned(); }},
      {"ForServerAuthentication", [&] { return o->ForServerAuthentication(); }},
      {"HasKeyContainer", [&] { return o->HasKeyContainer(); }},
      {"CertVersion", [&] { return o->CertVersion() != 0; }},
      {"IntendedKeyUsage", [&] { return o->IntendedKeyUsage() != 0; }},
  };
  for (const auto& [name, ask] : bools) {
    EXPECT_FALSE(ask()) << name;
    EXPECT_NE(logOf(*o.c).find("No certificate"), std::string::npos) << name;
  }
  MultiString out;
  EXPECT_FALSE(o->HashOf("SubjectDN", "sha256", "hex", out));
  // HashOf reports the missing certificate in other words than the getters above, so it is checked
  // apart from the two tables.
  EXPECT_NE(logOf(*o.c).find("No cert loaded."), std::string::npos);

  // The current time, not null.
  const std::time_t before = std::time(nullptr);
  DateTimeImpl* dt = o->GetValidToDt();
  ASSERT_NE(dt, nullptr);
  EXPECT_NE(logOf(*o.c).find("No certificate, returning current date/time."), std::string::npos);
  EXPECT_LE(std::llabs(dt->GetAsUnixTime64(false) - static_cast<long long>(before)), 5);
  // The date object comes with a reference for the caller, who has to release it.
  dt->decRef();
}

}  // namespace
