/*
 * Checks the OAuth 1.0 Authorization header that addOAuth1Header builds, together with the
 * intermediate strings it logs and the values it leaves in the options. A test fills HttpOptions,
 * usually pins timestamp and nonce through OAuth1Fixed, makes the call, and then reads the base
 * string back out of the RecordingLog. The expected results come from fixed examples, from a
 * Python reference run as a separate process, or from openssl verifying the signature. Tests that
 * need such a peer are skipped when it cannot be run.
 */
#include "toolkit/http/oauth1_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"

namespace {

using http_test::text;

// The value of the first data line of that name in a recorded log.
std::string logged(const RecordingLog& log, const std::string& name) {
  // The bar in front ties the match to the start of a log entry, so "token" cannot match inside
  // "oauth_token". For a log of "a=1|b=2|" the name "b" gives "2".
  const std::string key = "|" + name + "=";
  // The extra bar lets the very first entry match as well, since nothing precedes it in the log.
  const std::string lines = "|" + log.lines;
  const std::size_t at = lines.find(key);
  if (at == std::string::npos) return "(missing)";
  const std::size_t from = at + key.size();
  // The value ends at the next bar, so a value that holds a bar itself would come back cut short.
  return lines.substr(from, lines.find('|', from) - from);
}

// Base64 as the header writes it: '+', '/' and '=' escaped.
std::string headerEncoded(const std::string& base64) {
  std::string out;
  // "a+/=" becomes "a%2B%2F%3D". The std::string in the last branch gives the whole conditional
  // that type, so the literals convert to it.
  for (char c : base64) out += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  return out;
}

// Inside the base string the parameter list is escaped once more, so "&" reads %26 and "=" reads
// %3D. Removing the leading %26 along with the pair leaves no stray separator. A string without
// the pair comes back unchanged.
std::string withoutVersion(std::string base) {
  const std::string version = "%26oauth_version%3D1.0";
  const std::size_t at = base.find(version);
  if (at != std::string::npos) base.erase(at, version.size());
  return base;
}

// The reference signature of peers/request_peer.py for the same inputs.
std::string pythonSignature(const std::string& method, const std::string& url,
                            const std::vector<std::pair<std::string, std::string>>& body,
                            const std::vector<std::pair<std::string, std::string>>& oauth, const std::string& consumer,
                            const std::string& token, const std::string& hash, std::string* base = nullptr) {
  // The pairs turn into two-element JSON arrays, which keeps repeated names and their order; a
  // JSON object could hold a name just once.
  nlohmann::json job = {{"method", method},           {"url", url},       {"body", body}, {"oauth", oauth},
                        {"consumer_secret", consumer}, {"token_secret", token}, {"hash", hash}};
  nlohmann::json out;
  // The marker is not valid Base64, so it cannot be mistaken for a signature, and callers compare
  // with it to skip.
  if (!http_test::runRequestPeer("oauth1", {job.dump()}, out)) return "(no peer)";
  // One job was sent, so out[0] is its result: the base string first, then the signature.
  if (base) *base = out[0][0].get<std::string>();
  return out[0][1].get<std::string>();
}

TEST(OAuth1Header, Rfc5849ResourceRequest) {
  HttpOptions o;
  o.oauth1.consumerKey.setString("dpf43f3p2l4k3l03");
  o.oauth1.consumerSecret.setString("kd24iq12o263ja94");
  o.oauth1.token.setString("nnpp935s01sl7vtp");
  o.oauth1.tokenSecret.setString("pfsferu6ol9j7j98");
  // With timestamp and nonce fixed, the same input gives the same signature on each run and can be
  // compared with a known value.
  OAuth1Fixed fixed;
  fixed.timestamp = "137131202";
  fixed.nonce = "chapoH";
  RecordingLog log;
  CharBuilder out;
  const char* url = "http://photos.example.net/photos?file=vacation.jpg&size=original";
  ASSERT_TRUE(addOAuth1Header(o, url, "GET", nullptr, out, log, &fixed)) << log.lines;
  // The example leaves out the optional oauth_version, which is always sent
  // here; the rest is the example's base string.
  EXPECT_EQ(withoutVersion(logged(log, "signatureBaseString")),
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpf43f3p2l4k3l03"
            "%26oauth_nonce%3DchapoH%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D137131202"
            "%26oauth_token%3Dnnpp935s01sl7vtp%26size%3Doriginal");
  // Without the version line the base string signs to the example's
  // signature under the example's key.
  const std::string rfcBase = withoutVersion(logged(log, "signatureBaseString"));
  // The HMAC key is the two secrets joined by "&". These consist of letters and digits, so the
  // escaping that would come first changes nothing.
  const std::string key = "kd24iq12o263ja94&pfsferu6ol9j7j98";
  std::uint8_t mac[20];
  // The header under test signs a base string that includes the version, so the example's
  // signature can be checked only by signing the trimmed string here.
  ASSERT_TRUE(Hmac::sha1(key.data(), key.size(), rfcBase.data(), rfcBase.size(), mac));
  CharBuilder rfcSignature;
  rfcSignature.appendBase64(mac, sizeof mac);
  EXPECT_EQ(text(rfcSignature), "MdpQcU8iPSUjWoN/UDMsK2sui9I=");
  const std::string signature =
      pythonSignature("GET", url, {},
                      {{"oauth_consumer_key", "dpf43f3p2l4k3l03"},
                       {"oauth_token", "nnpp935s01sl7vtp"},
                       {"oauth_signature_method", "HMAC-SHA1"},
                       {"oauth_timestamp", "137131202"},
                       {"oauth_nonce", "chapoH"},
                       {"oauth_version", "1.0"}},
                      "kd24iq12o263ja94", "pfsferu6ol9j7j98", "sha1");
  if (signature == "(no peer)") GTEST_SKIP() << "python3 is needed as the peer";
  // The options hold the signature as plain Base64, while the header carries it escaped, hence
  // headerEncoded below.
  EXPECT_EQ(text(o.oauth1.signature), signature);
  // The fields stand in order of name, and the signature is sorted in among them although it is
  // not part of what was signed.
  EXPECT_EQ(text(out),
            "OAuth oauth_consumer_key=\"dpf43f3p2l4k3l03\", oauth_nonce=\"chapoH\", oauth_signature=\"" +
                headerEncoded(signature) +
                "\", oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"137131202\", "
                "oauth_token=\"nnpp935s01sl7vtp\", oauth_version=\"1.0\"");
  // A resource request carries no callback.
  EXPECT_EQ(o.oauth1.callback.getSize(), 0u);
}

// Parameters from the query, the form body and the OAuth fields have to end up in one sorted list.
// The name a3 comes once from the URL and once from the body to show that duplicates survive.
TEST(OAuth1Header, Rfc5849BaseStringExample) {
  HttpOptions o;
  o.oauth1.realm.setString("Example");
  o.oauth1.consumerKey.setString("9dagj38o78pch4q4");
  o.oauth1.consumerSecret.setString("j49sk3j29djd");
  o.oauth1.token.setString("kkg2d1bg8f75shh5");
  o.oauth1.tokenSecret.setString("dh893hdasih9");
  o.oauth1.signatureMethod.setString("HMAC-SHA1");
  OAuth1Fixed fixed;
  fixed.timestamp = "137131201";
  fixed.nonce = "7d8f3e4a";
  HttpRequestModel body;
  body.setVerb("POST");
  body.contentType.setString("application/x-www-form-urlencoded");
  // The URL serves as a way to load body parameters: c2 without a value and a3 with "2 q", as the
  // plus sign is read as a space. The host in it plays no part in the expected strings.
  body.loadFromUrl("http://example.com/?c2&a3=2+q", true, nullptr);
  RecordingLog log;
  CharBuilder out;
  const char* url = "http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b";
  ASSERT_TRUE(addOAuth1Header(o, url, "POST", &body, out, log, &fixed)) << log.lines;
  // Values are decoded, escaped, and escaped again as part of the base string. For b5, "%3D%253D"
  // decodes to "=%3D", is normalised back to "%3D%253D", and appears here as "%253D%25253D".
  EXPECT_EQ(withoutVersion(logged(log, "signatureBaseString")),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%3D"
            "%26c2%3D%26oauth_consumer_key%3D9dagj38o78pch4q4%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-SHA1"
            "%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5");
  // Sorting works on the escaped text: "c%40" comes before "c2" because "%" sorts below "2". Equal
  // names are ordered by value, so a3=2%20q precedes a3=a.
  EXPECT_EQ(logged(log, "normalizedParams"),
            "a2=r%20b&a3=2%20q&a3=a&b5=%3D%253D&c%40=&c2=&oauth_consumer_key=9dagj38o78pch4q4&oauth_nonce=7d8f3e4a"
            "&oauth_signature_method=HMAC-SHA1&oauth_timestamp=137131201&oauth_token=kkg2d1bg8f75shh5&oauth_version=1.0");
  std::string base;
  const std::string signature = pythonSignature(
      "POST", url, {{"c2", ""}, {"a3", "2 q"}},
      {{"oauth_consumer_key", "9dagj38o78pch4q4"}, {"oauth_token", "kkg2d1bg8f75shh5"},
       {"oauth_signature_method", "HMAC-SHA1"}, {"oauth_timestamp", "137131201"}, {"oauth_nonce", "7d8f3e4a"},
       {"oauth_version", "1.0"}},
      "j49sk3j29djd", "dh893hdasih9", "sha1", &base);
  if (signature == "(no peer)") GTEST_SKIP() << "python3 is needed as the peer";
  // Here the version stays in, because the Python side was given it too.
  EXPECT_EQ(logged(log, "signatureBaseString"), base);
  EXPECT_EQ(text(o.oauth1.signature), signature);
  // The realm comes first, after two spaces, and the expected parameter list above shows that it
  // is not signed.
  EXPECT_EQ(text(out).rfind("OAuth  realm=\"Example\", oauth_consumer_key=\"9dagj38o78pch4q4\", oauth_nonce=", 0), 0u)
      << text(out);
}

// Secrets with reserved characters, repeated query names, ports and
// schemes, both HMAC methods, against the Python reference.
TEST(OAuth1Header, HmacMatchesPython) {
  // The baseUri column covers the port rule: 443 is dropped for https and 80 for http, while 80
  // under https and 8080 under http are kept. Scheme and host are put in lower case, and the
  // escaped path stays as it was. A secret containing "&" must be escaped before the two are
  // joined, or the border between them would be lost.
  const struct {
    const char* url;
    const char* method;
    const char* consumerSecret;
    const char* tokenSecret;
    const char* token;
    const char* baseUri;
  } cases[] = {
      {"https://API.Example.com:443/v1/items?b=2&a=1&a=0", "HMAC-SHA1", "c&s,1", "t%s", "tok", "https://api.example.com/v1/items"},
      {"http://h.example:8080/p%20q?x=%E2%82%AC", "HMAC-SHA256", "", "", "tok", "http://h.example:8080/p%20q"},
      {"HTTPS://h.example:80/", "HMAC-SHA256", "\xc3\xa9", "~-._", "", "https://h.example:80/"},
      {"http://h.example:80/a?z", "HMAC-SHA1", "k", "", "tok", "http://h.example/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    HttpOptions o;
    o.oauth1.consumerKey.setString("key");
    o.oauth1.consumerSecret.setString(c.consumerSecret);
    o.oauth1.tokenSecret.setString(c.tokenSecret);
    o.oauth1.token.setString(c.token);
    o.oauth1.signatureMethod.setString(c.method);
    OAuth1Fixed fixed;
    fixed.timestamp = "1700000000";
    fixed.nonce = "n0nce";
    RecordingLog log;
    CharBuilder out;
    ASSERT_TRUE(addOAuth1Header(o, c.url, "GET", nullptr, out, log, &fixed)) << log.lines;
    EXPECT_EQ(logged(log, "baseStringURI"), c.baseUri);
    std::vector<std::pair<std::string, std::string>> oauth = {
        {"oauth_consumer_key", "key"}, {"oauth_signature_method", c.method}, {"oauth_timestamp", "1700000000"},
        {"oauth_nonce", "n0nce"}, {"oauth_version", "1.0"}};
    // With no token the request counts as one for a temporary credential, so the callback is
    // signed in its place, with "oob" because none was set.
    if (*c.token) oauth.push_back({"oauth_token", c.token});
    else oauth.push_back({"oauth_callback", "oob"});
    std::string base;
    const std::string signature = pythonSignature("GET", c.url, {}, oauth, c.consumerSecret, c.tokenSecret,
                                                  std::string(c.method) == "HMAC-SHA1" ? "sha1" : "sha256", &base);
    if (signature == "(no peer)") GTEST_SKIP() << "python3 is needed as the peer";
    // Checked before the signature, since a difference here points to the parameters or the URI,
    // while a difference in the signature alone points to the key or the hash.
    EXPECT_EQ(logged(log, "signatureBaseString"), base);
    EXPECT_EQ(text(o.oauth1.signature), signature);
  }
}

// The rows show when the callback is sent: it appears where both token and verifier are empty,
// falling back to "oob" if none was given. The last row has a callback but also a verifier, so it
// is left out. An empty consumer key is omitted rather than written as an empty field.
TEST(OAuth1Header, HeaderForms) {
  const struct {
    const char* realm;
    const char* consumerKey;
    const char* token;
    const char* callback;
    const char* verifier;
    // The expected text stops before the signature value, which differs from row to row.
    const char* prefix;
    bool callbackSigned;
  } cases[] = {
      {"", "", "t", "", "v1", "OAuth oauth_nonce=\"N\", oauth_signature=", false},
      {"R,1", "", "t", "", "", "OAuth  realm=\"R,1\", oauth_nonce=\"N\", oauth_signature=", false},
      {"", "ck", "", "", "", "OAuth oauth_callback=\"oob\", oauth_consumer_key=\"ck\", oauth_nonce=", true},
      {"", "", "", "https://cb.example/r?a=b", "", "OAuth oauth_callback=\"https%3A%2F%2Fcb.example%2Fr%3Fa%3Db\", oauth_nonce=", true},
      {"", "ck", "", "https://cb.example/", "v2", "OAuth oauth_consumer_key=\"ck\", oauth_nonce=\"N\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    HttpOptions o;
    o.oauth1.realm.setString(c.realm);
    o.oauth1.consumerKey.setString(c.consumerKey);
    o.oauth1.token.setString(c.token);
    o.oauth1.callback.setString(c.callback);
    o.oauth1.verifier.setString(c.verifier);
    OAuth1Fixed fixed;
    fixed.timestamp = "1";
    fixed.nonce = "N";
    RecordingLog log;
    CharBuilder out;
    ASSERT_TRUE(addOAuth1Header(o, "http://h.example/", "GET", nullptr, out, log, &fixed)) << log.lines;
    EXPECT_EQ(text(out).rfind(c.prefix, 0), 0u) << text(out);
    EXPECT_EQ(text(out).find("oauth_verifier") != std::string::npos, *c.verifier != 0);
    // A callback shown in the header must also be among the signed parameters, and one left out
    // must be missing from both.
    EXPECT_EQ(logged(log, "normalizedParams").find("oauth_callback=") != std::string::npos, c.callbackSigned);
    const std::string tail = ", oauth_version=\"1.0\"";
    EXPECT_EQ(text(out).substr(text(out).size() - tail.size()), tail);
    // No method was set in this test, so this is the default, written back into the options.
    EXPECT_EQ(text(o.oauth1.signatureMethod), "HMAC-SHA1");
  }
}

// Without an OAuth1Fixed argument the call makes its own timestamp and nonce, which can be checked
// for form but not for value.
TEST(OAuth1Header, TimestampNonceAndBodyRule) {
  HttpOptions o;
  o.oauth1.token.setString("t");
  RecordingLog log;
  CharBuilder out;
  HttpRequestModel form;
  form.contentType.setString("application/x-www-form-urlencoded; charset=utf-8");
  form.addParam("bodyparam", "1");
  ASSERT_TRUE(addOAuth1Header(o, "http://h.example/?q=1", "POST", &form, out, log));
  // The bound lies in the year 2020, so a correctly set clock passes it, while a zero or a small
  // counter does not.
  EXPECT_GT(o.oauth1.timestamp.toInt64(), 1600000000);
  // Forty hexadecimal digits stand for twenty bytes.
  EXPECT_EQ(o.oauth1.nonce.getSize(), 40u);
  EXPECT_TRUE(o.oauth1.nonce.isHex());
  EXPECT_TRUE(o.oauth1.nonce.hasNoLowerCase());
  // The charset parameter after the media type is enough to keep the form's parameters out of the
  // signature. The query parameter is still taken, as the next check shows.
  EXPECT_EQ(logged(log, "normalizedParams").find("bodyparam"), std::string::npos);
  EXPECT_NE(log.lines.find("paramName=q|"), std::string::npos);
  const std::string first = text(o.oauth1.nonce);
  // The bare media type, in other letter case, does bring the body parameters in.
  form.contentType.setString("Application/X-WWW-Form-Urlencoded");
  // A separate log is used because logged() returns the first match, which would otherwise be the
  // entry of the earlier call.
  RecordingLog again;
  ASSERT_TRUE(addOAuth1Header(o, "http://h.example/?q=1", "POST", &form, out, again));
  // The second call uses the same options, so a nonce left there by the first must be replaced and
  // not reused.
  EXPECT_NE(text(o.oauth1.nonce), first);
  EXPECT_NE(logged(again, "normalizedParams").find("bodyparam=1"), std::string::npos);
}

TEST(OAuth1Header, Failures) {
  // Method names are matched with their letter case, as the refused "hmac-sha1" shows. The two URL
  // rows fail for a scheme other than http or https and for no scheme at all.
  const struct {
    const char* method;
    const char* url;
    std::string key;
    const char* error;
  } cases[] = {
      {"PLAINTEXT", "http://h/", "", "Unrecognized OAUTH PLAINTEXT method not yet implemented"},
      {"HMAC-MD5", "http://h/", "", "Unrecognized OAUTH signature method"},
      {"hmac-sha1", "http://h/", "", "Unrecognized OAUTH signature method"},
      {"RSA-SHA1", "http://h/", "", "No RSA key has been provided for OAUTH RSA-SHA1."},
      {"RSA-SHA256", "http://h/", "not a key", "Failed to parse RSA key for OAUTH RSA-SHA1."},
      {"HMAC-SHA1", "ftp://h/x", "", "Failed to get base string URI"},
      {"HMAC-SHA1", "h.example/x", "", "Failed to get base string URI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    HttpOptions o;
    o.oauth1.signatureMethod.setString(c.method);
    o.oauth1.rsaKeyDer.append(c.key.data(), static_cast<std::uint32_t>(c.key.size()));
    RecordingLog log;
    // The builder starts with content so that a failed call which cleared it or wrote half a
    // header would be noticed.
    CharBuilder out("kept");
    EXPECT_FALSE(addOAuth1Header(o, c.url, "GET", nullptr, out, log));
    EXPECT_EQ(text(out), "kept");
    // The closing bar makes the comparison cover the message to its end.
    EXPECT_NE(log.lines.find(std::string("error:") + c.error + "|"), std::string::npos) << log.lines;
  }
}

// RSA signatures that openssl verifies, with PKCS#1 and PKCS#8 keys.
TEST(OAuth1Header, RsaSignaturesVerifyWithOpenssl) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is the peer";
  const std::filesystem::path dir = ks::test::MakeTempDir("oauth_rsa");
  const std::string pem = (dir / "key.pem").string();
  ASSERT_EQ(ks::test::runProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                  "-out", pem},
                                 dir / "gen.txt"),
            0);
  ASSERT_EQ(ks::test::runProgram({"openssl", "pkey", "-in", pem, "-pubout", "-out", (dir / "pub.pem").string()},
                                 dir / "pub.txt"),
            0);
  ASSERT_EQ(ks::test::runProgram({"openssl", "pkey", "-in", pem, "-outform", "DER", "-out", (dir / "p8.der").string()},
                                 dir / "p8.txt"),
            0);
  // The -traditional switch makes openssl write the PKCS#1 form; the command before it gives
  // PKCS#8 for the same key, so one public key verifies both.
  ASSERT_EQ(ks::test::runProgram({"openssl", "rsa", "-in", pem, "-traditional", "-outform", "DER", "-out",
                                  (dir / "p1.der").string()},
                                 dir / "p1.txt"),
            0);
  // The last row has a method name that is no exact match, yet it is accepted and its signature
  // has to verify with SHA-256.
  const struct {
    const char* method;
    const char* keyFile;
    const char* digest;
  } cases[] = {{"RSA-SHA256", "p8.der", "-sha256"}, {"RSA-SHA1", "p1.der", "-sha1"}, {"RSA-SHA2-x", "p1.der", "-sha256"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    HttpOptions o;
    o.oauth1.consumerKey.setString("ck");
    o.oauth1.token.setString("tk");
    o.oauth1.signatureMethod.setString(c.method);
    const std::string der = ks::test::ReadFile(dir / c.keyFile);
    ASSERT_FALSE(der.empty());
    o.oauth1.rsaKeyDer.append(der.data(), static_cast<std::uint32_t>(der.size()));
    RecordingLog log;
    CharBuilder out;
    ASSERT_TRUE(addOAuth1Header(o, "https://api.example/r?x=1", "GET", nullptr, out, log)) << log.lines;
    // The signature covers these exact bytes, so the logged base string must be complete and
    // unaltered for openssl to accept it.
    ks::test::WriteFile(dir / "base.txt", logged(log, "signatureBaseString"));
    ByteBuffer sig;
    ASSERT_TRUE(sig.appendEncoded(o.oauth1.signature.getString(), "base64"));
    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
    EXPECT_EQ(sig.getSize(), 256u);
    ks::test::WriteFile(dir / "sig.bin", http_test::bytes(sig));
    EXPECT_EQ(ks::test::runProgram({"openssl", "dgst", c.digest, "-verify", (dir / "pub.pem").string(), "-signature",
                                    (dir / "sig.bin").string(), (dir / "base.txt").string()},
                                   dir / "verify.txt"),
              0);
    EXPECT_EQ(ks::test::ReadFile(dir / "verify.txt"), "Verified OK\n");
  }
}

}  // namespace
