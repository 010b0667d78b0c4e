// The text forms of the key container: JWK and the XML key values written
// and read back, the bad inputs each refused with its message (and no
// private number in the log), and the "Key Attributes" lines.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "tests/toolkit/pubkey/text_forms_test_keys.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ecc_key.h"

using namespace pubkey_test;
using Json = nlohmann::json;

namespace {

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return text.getString();
}

std::string text(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// The text a writer gives, which must come in a builder marked secure.
std::string written(bool (AsymKey::*write)(CharBuilder&, LogSink&) const, const AsymKey& key) {
  CharBuilder out;
  NullLog log;
  EXPECT_TRUE((key.*write)(out, log));
  EXPECT_TRUE(out.isSecure());
  return text(out);
}

std::string jwkOf(const AsymKey& key) { return written(&AsymKey::toJwk, key); }

std::string privDer(const AsymKey& key) {
  ByteBuffer der;
  NullLog log;
  EXPECT_TRUE(key.toPrivKeyDer(false, der, log));
  return hexOf(der);
}

// The loader refuses the text with the message, leaves the container
// empty and logs none of the secrets.
void expectRefused(bool (AsymKey::*load)(const char*, std::uint32_t, LogSink&), const std::string& input,
                   const char* message, const std::vector<std::string>& secrets) {
  VexmoorLog log;
  AsymKey key;
  EXPECT_FALSE((key.*load)(input.data(), std::uint32_t(input.size()), log));
  EXPECT_TRUE(key.isEmpty());
  const std::string lines = logText(log);
  EXPECT_NE(lines.find(message), std::string::npos) << lines;
  for (const std::string& secret : secrets) EXPECT_EQ(lines.find(secret), std::string::npos) << lines;
}

// A private and a public key of each kind that has a JWK form.
struct JwkCase {
  const char* name;
  const char* kty;
  std::function<bool(AsymKey&)> make;
};

bool eccKey(AsymKey& key, const char* curve) {
  EccKey fresh;
  NullLog log;
  ByteBuffer der;
  return fresh.generateNewKey_ecc(curve, nullptr, log) && fresh.toSec1Der(der, log) && key.loadAnyDer(der, log);
}

const JwkCase kJwkKeys[] = {
    {"rsa", "RSA", [](AsymKey& k) { return loadHexKey(k, kTextRsaKey); }},
    {"P-256", "EC", [](AsymKey& k) { return eccKey(k, "secp256r1"); }},
    {"P-384", "EC", [](AsymKey& k) { return eccKey(k, "secp384r1"); }},
    {"P-521", "EC", [](AsymKey& k) { return eccKey(k, "secp521r1"); }},
    {"secp256k1", "EC", [](AsymKey& k) { return eccKey(k, "secp256k1"); }},
    {"Ed25519", "OKP", [](AsymKey& k) { return ed25519Key(k, 1); }},
};

TEST(Jwk, PrivateAndPublicFormsRoundTrip) {
  for (const JwkCase& c : kJwkKeys) {
    SCOPED_TRACE(c.name);
    AsymKey key;
    ASSERT_TRUE(c.make(key));
    const std::string jwk = jwkOf(key);
    EXPECT_EQ(jwk.rfind(std::string("{\"kty\":\"") + c.kty + "\",", 0), 0u) << jwk;
    const Json j = Json::parse(jwk);
    if (!key.isRsa()) {
      EXPECT_EQ(j["crv"], c.name);
    }
    VexmoorLog log;
    AsymKey back;
    ASSERT_TRUE(back.loadJwk(jwk.data(), std::uint32_t(jwk.size()), log)) << logText(log);
    ASSERT_TRUE(back.isPrivateKey());
    EXPECT_EQ(privDer(back), privDer(key));

    // The public half: no private member, and it loads as a public key.
    ByteBuffer spki;
    AsymKey pub;
    ASSERT_TRUE(key.toPubKeyDer(false, spki, log) && pub.loadAnyDer(spki, log));
    const std::string pubJwk = jwkOf(pub);
    const Json pj = Json::parse(pubJwk);
    EXPECT_FALSE(pj.contains("d")) << pubJwk;
    for (auto& [name, value] : pj.items()) EXPECT_EQ(value, j[name]) << name;
    AsymKey pubBack;
    ASSERT_TRUE(pubBack.loadJwk(pubJwk.data(), std::uint32_t(pubJwk.size()), log)) << logText(log);
    EXPECT_FALSE(pubBack.isPrivateKey());
    EXPECT_TRUE(pubBack.samePublicKey(key));
  }
}

TEST(Jwk, KeysWithoutAJwkForm) {
  AsymKey dsa, empty;
  ASSERT_TRUE(loadHexKey(dsa, kTextDsaKey));
  for (const auto& [key, message] :
       {std::pair<AsymKey*, const char*>{&dsa, "DSA keys have no JWK form."}, {&empty, "No key."}}) {
    ErrorLog log;
    CharBuilder out("left over");
    EXPECT_FALSE(key->toJwk(out, log));
    EXPECT_TRUE(log.has(message)) << log.errors;
    EXPECT_EQ(out.getSize(), 0u);
  }
}

// An RSA private key without its CRT numbers loads (RFC 7518 makes them
// optional) and writes back without them.
TEST(Jwk, RsaWithoutPrimes) {
  AsymKey key;
  ASSERT_TRUE(loadHexKey(key, kTextRsaKey));
  Json j = Json::parse(jwkOf(key));
  for (const char* name : {"p", "q", "dp", "dq", "qi"}) j.erase(name);
  const std::string reduced = j.dump();
  VexmoorLog log;
  AsymKey back;
  ASSERT_TRUE(back.loadJwk(reduced.data(), std::uint32_t(reduced.size()), log)) << logText(log);
  EXPECT_TRUE(back.isPrivateKey());
  EXPECT_TRUE(back.samePublicKey(key));
  EXPECT_EQ(Json::parse(jwkOf(back)), j);
}

TEST(Jwk, BadInputIsRefusedWithItsMessage) {
  AsymKey rsa, ec, other;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(eccKey(ec, "secp256r1"));
  ASSERT_TRUE(eccKey(other, "secp256r1"));
  const Json r = Json::parse(jwkOf(rsa));
  const Json e = Json::parse(jwkOf(ec));
  const Json o = Json::parse(jwkOf(other));
  AsymKey okp, okp2;
  ASSERT_TRUE(ed25519Key(okp, 1) && ed25519Key(okp2, 2));
  const Json k = Json::parse(jwkOf(okp));
  const Json k2 = Json::parse(jwkOf(okp2));
  auto with = [](Json j, const std::function<void(Json&)>& change) {
    change(j);
    return j.dump();
  };
  // A y that is x moved by one: almost surely off the curve, and checked.
  std::string offCurveY = e["y"];
  offCurveY[5] = offCurveY[5] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string jwk;
    const char* message;
  } cases[] = {
      {"truncated", jwkOf(rsa).substr(0, 40), "Invalid JWK JSON."},
      {"array", "[1,2]", "Invalid JWK JSON."},
      {"no kty", with(r, [](Json& j) { j.erase("kty"); }), "JWK has no kty member."},
      {"kty oct", with(r, [](Json& j) { j["kty"] = "oct"; }), "Unsupported JWK key type."},
      {"kty number", with(r, [](Json& j) { j["kty"] = 7; }), "JWK has no kty member."},
      {"no e", with(r, [](Json& j) { j.erase("e"); }), "JWK member is missing."},
      {"n a number", with(r, [](Json& j) { j["n"] = 12345; }), "JWK member is not a string."},
      {"n standard base64", with(r, [](Json& j) { j["n"] = "ab+/"; }), "JWK member is not a valid base64url number."},
      {"n with a lone last character",
       with(r,
            [](Json& j) {
              std::string n = j["n"];
              while (n.size() % 4 != 1) n += 'A';
              j["n"] = n;
            }),
       "JWK member is not a valid base64url number."},
      {"n empty", with(r, [](Json& j) { j["n"] = ""; }), "JWK member is not a valid base64url number."},
      {"n of 6000 bytes", with(r, [](Json& j) { j["n"] = std::string(8000, 'A'); }),
       "JWK member is not a valid base64url number."},
      {"p without dq", with(r, [](Json& j) { j.erase("dq"); }), "JWK member is missing."},
      {"dp without p and q", with(r, [](Json& j) { j.erase("p"), j.erase("q"); }), "JWK member is missing."},
      {"p and q swapped with dp", with(r, [](Json& j) { std::swap(j["p"], j["dp"]); }),
       "RSA private key numbers do not agree with the modulus."},
      {"multi-prime", with(r, [](Json& j) { j["oth"] = Json::array(); }), "Multi-prime RSA keys are not supported."},
      {"curve P-192", with(e, [](Json& j) { j["crv"] = "P-192"; }), "Unsupported JWK curve."},
      {"no crv", with(e, [](Json& j) { j.erase("crv"); }), "Unsupported JWK curve."},
      {"public point off the curve",
       with(e,
            [&](Json& j) {
              j.erase("d");
              j["y"] = offCurveY;
            }),
       "ECC point is not on the curve."},
      {"private point off the curve", with(e, [&](Json& j) { j["y"] = offCurveY; }), "ECC point is not on the curve."},
      {"d of another key", with(e, [&](Json& j) { j["d"] = o["d"]; }),
       "ECC public key does not match the private key."},
      {"d zero", with(e, [](Json& j) { j["d"] = "AA"; }), "Invalid ECC private key."},
      {"OKP curve X25519", with(k, [](Json& j) { j["crv"] = "X25519"; }), "Unsupported JWK curve."},
      {"OKP d of another key", with(k, [&](Json& j) { j["d"] = k2["d"]; }),
       "Ed25519 public key does not match the private key."},
      {"OKP x of 31 bytes",
       with(k,
            [](Json& j) {
              j.erase("d");
              j["x"] = std::string(j["x"]).substr(0, 42);
            }),
       "An Ed25519 public key is 32 bytes."},
      {"OKP d of 34 bytes", with(k, [](Json& j) { j["d"] = std::string(j["d"]) + "AAA"; }),
       "An Ed25519 private key is 32 bytes."},
      {"x longer than the curve", with(e, [](Json& j) { j["x"] = std::string(j["x"]) + "AAAA"; }),
       "JWK coordinate is longer than the curve."},
  };
  const std::string rsaD = r["d"], ecD = e["d"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(&AsymKey::loadJwk, c.jwk, c.message,
                  {rsaD.substr(0, 16), ecD.substr(0, 16), std::string(k["d"]).substr(0, 16)});
  }
}

std::string xmlOf(const AsymKey& key) { return written(&AsymKey::toPrivKeyXml, key); }

TEST(XmlKeyValue, RsaAndDsaRoundTrip) {
  for (const char* hexKey : {kTextRsaKey, kTextDsaKey}) {
    AsymKey key;
    ASSERT_TRUE(loadHexKey(key, hexKey));
    const std::string xml = xmlOf(key);
    EXPECT_EQ(xml.rfind(key.isRsa() ? "<RSAKeyValue><Modulus>" : "<DSAKeyValue><P>", 0), 0u) << xml;
    VexmoorLog log;
    AsymKey back;
    ASSERT_TRUE(back.loadAnyXml(xml.data(), std::uint32_t(xml.size()), log)) << logText(log);
    EXPECT_EQ(privDer(back), privDer(key));
  }
}

// What other writers put around the numbers: a namespace prefix, the
// element inside a KeyInfo, base64 broken into lines, a public key alone.
TEST(XmlKeyValue, WrappedAndPublicForms) {
  AsymKey key;
  ASSERT_TRUE(loadHexKey(key, kTextRsaKey));
  std::string xml = xmlOf(key);
  const std::size_t modEnd = xml.find("</Modulus>");
  const std::string modulus = xml.substr(22, modEnd - 22);
  const std::size_t expStart = xml.find("<Exponent>") + 10;
  const std::string exponent = xml.substr(expStart, xml.find("</Exponent>") - expStart);
  std::string broken = modulus;
  broken.insert(64, "\r\n    ");
  const std::string texts[] = {
      "<ds:KeyInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:KeyValue><ds:RSAKeyValue><ds:Modulus>" +
          modulus + "</ds:Modulus><ds:Exponent>" + exponent +
          "</ds:Exponent></ds:RSAKeyValue></ds:KeyValue>"
          "</ds:KeyInfo>",
      "<?xml version=\"1.0\"?>\n<RSAKeyValue>\n  <Modulus>\n" + broken + "\n  </Modulus>\n  <Exponent>" + exponent +
          "</Exponent>\n</RSAKeyValue>\n",
  };
  for (const std::string& t : texts) {
    VexmoorLog log;
    AsymKey pub;
    ASSERT_TRUE(pub.loadAnyXml(t.data(), std::uint32_t(t.size()), log)) << logText(log) << t;
    EXPECT_FALSE(pub.isPrivateKey());
    EXPECT_TRUE(pub.samePublicKey(key));
    ErrorLog errors;
    CharBuilder out;
    EXPECT_FALSE(pub.toPrivKeyXml(out, errors));
    EXPECT_TRUE(errors.has("This is a public key, not a private key.")) << errors.errors;
  }
  AsymKey ec;
  ASSERT_TRUE(eccKey(ec, "secp256r1"));
  ErrorLog errors;
  CharBuilder out;
  EXPECT_FALSE(ec.toPrivKeyXml(out, errors));
  EXPECT_TRUE(errors.has("Only RSA and DSA keys have an XML key value form.")) << errors.errors;
}

TEST(XmlKeyValue, BadInputIsRefusedWithItsMessage) {
  AsymKey rsa, dsa;
  ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
  ASSERT_TRUE(loadHexKey(dsa, kTextDsaKey));
  const std::string r = xmlOf(rsa), d = xmlOf(dsa);
  auto without = [](std::string xml, const std::string& tag) {
    const std::size_t at = xml.find("<" + tag + ">");
    const std::size_t end = xml.find("</" + tag + ">");
    return xml.erase(at, end + tag.size() + 3 - at);
  };
  auto replaced = [](std::string xml, const std::string& from, const std::string& to) {
    return xml.replace(xml.find(from), from.size(), to);
  };
  const std::size_t dStart = r.find("<D>") + 3;
  const std::string secretD = r.substr(dStart, 24);
  const struct {
    const char* name;
    std::string xml;
    const char* message;
  } cases[] = {
      {"empty", "", "No RSAKeyValue or DSAKeyValue element."},
      {"other element", "<ECKeyValue><X>AQAB</X></ECKeyValue>", "No RSAKeyValue or DSAKeyValue element."},
      {"no modulus", without(r, "Modulus"), "XML key value is missing."},
      {"dash in modulus", replaced(r, "<Modulus>", "<Modulus>-"), "XML key value is not a valid base64 number."},
      {"empty exponent", without(r, "Exponent").insert(13, "<Exponent></Exponent>"),
       "XML key value is not a valid base64 number."},
      {"P without DQ", without(r, "DQ"), "XML key value is missing."},
      {"DQ without P and Q", without(without(r, "P"), "Q"), "XML key value is missing."},
      {"P of another size", replaced(r, "<P>", "<P>AQAB"), "RSA private key numbers do not agree with the modulus."},
      {"modulus of another size", replaced(r, "<Modulus>", "<Modulus>AQAB"),
       "RSA private key numbers do not agree with the modulus."},
      {"DSA without Q", without(d, "Q"), "XML key value is missing."},
      {"DSA x of another key", replaced(d, "<X>", "<X>AQAB"), "Failed to load XML key."},
      {"truncated", r.substr(0, r.find("<D>") + 10), "RSA private exponent does not agree with the key."},
      {"D of one character", r.substr(0, r.find("<D>") + 4), "XML key value is not a valid base64 number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRefused(&AsymKey::loadAnyXml, c.xml, c.message, {secretD});
  }
}

TEST(KeyAttributes, SectionsReadAndWrittenBack) {
  const struct {
    const char* name;
    const char* text;
    bool ok;
    const char* written;
  } cases[] = {
      {"null", nullptr, true, ""},
      {"as OpenSSL writes it",
       "Key Attributes\n    X509v3 Key Usage: 10 \n    1.2.3.4: AB CD\n-----BEGIN PRIVATE KEY-----\nMII\n", true,
       "Key Attributes\r\n    X509v3 Key Usage: 10\r\n    1.2.3.4: AB CD\r\n"},
      {"any case, CR LF, odd lines", "KEY attributes\r\nno colon here\r\n: no name\r\nurl : http://x:80 \r\n", true,
       "Key Attributes\r\n    url: http://x:80\r\n"},
      {"stops at subject", "Key Attributes\n a: 1\nsubject=/CN=x\n b: 2\n", true, "Key Attributes\r\n    a: 1\r\n"},
      {"stops at issuer", "Key Attributes\n a: 1 issuer=/CN=y\n b: 2\n", true, "Key Attributes\r\n    a: 1\r\n"},
      {"stops at the next bag", "Key Attributes\n a: 1\nBag Attributes\n friendlyName: k2\n", true,
       "Key Attributes\r\n    a: 1\r\n"},
      {"no attributes", "Key Attributes: <No Attributes>\n-----BEGIN PRIVATE KEY-----\n", true, ""},
      {"heading only", "Key Attributes", true, ""},
      {"another heading", "Bag Attributes\n    friendlyName: x\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AsymKey key;
    ASSERT_TRUE(loadHexKey(key, kTextRsaKey));
    ErrorLog log;
    EXPECT_EQ(key.setKeyAttributes(c.text, log), c.ok) << log.errors;
    CharBuilder out("x");
    EXPECT_TRUE(key.writeKeyAttributes(out, log));
    EXPECT_EQ(text(out), std::string("x") + c.written);
  }
}

TEST(KeyAttributes, BelongToTheHeldKey) {
  NullLog log;
  const char* section = "Key Attributes\n    a: 1\n";
  AsymKey empty;
  EXPECT_TRUE(empty.setKeyAttributes(section, log));
  CharBuilder none;
  EXPECT_TRUE(empty.writeKeyAttributes(none, log));
  EXPECT_EQ(none.getSize(), 0u);

  AsymKey key, copy;
  ASSERT_TRUE(loadHexKey(key, kTextDsaKey));
  ASSERT_TRUE(key.setKeyAttributes(section, log));
  ASSERT_TRUE(copy.copyFrom(key, log));
  CharBuilder copied;
  EXPECT_TRUE(copy.writeKeyAttributes(copied, log));
  EXPECT_EQ(text(copied), "Key Attributes\r\n    a: 1\r\n");
  // A new key brings its own (none).
  ASSERT_TRUE(loadHexKey(key, kTextRsaKey));
  CharBuilder after;
  EXPECT_TRUE(key.writeKeyAttributes(after, log));
  EXPECT_EQ(after.getSize(), 0u);
}

}  // namespace
