// OAuth1Params: the RFC 5849 examples exactly, and a differential against
// oauthlib's Client for the four signature methods over a table of URIs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/oauth1_params.h"

namespace {

// Builds the string from pointer and length, so a zero byte inside the text would show up in a
// comparison instead of cutting it short.
std::string str(const CharBuilder& c) { return std::string(c.getString(), c.getSize()); }

std::string logText(VexmoorLog& log) {
  CharBuilder text;
  log.getText(text);
  return str(text);
}

// Fills just the four credentials. Method, nonce, timestamp and version stay with each test
// because they also enter the signature. An empty text stands for a credential that is not in use,
// as with the token in part of the oauthlib cases.
void setCredentials(OAuth1Params& p, const char* ck, const char* cs, const char* t, const char* ts) {
  p.consumerKey.setString(ck);
  p.consumerSecret.setString(cs);
  p.token.setString(t);
  p.tokenSecret.setString(ts);
}

TEST(OAuth1Params, Rfc5849IntroductionExample) {
  OAuth1Params p;
  p.requestMethod.setString("GET");
  p.baseStringUri.setString("http://photos.example.net/photos");
  p.addParam("file", "vacation.jpg");
  p.addParam("size", "original");
  setCredentials(p, "dpx95u4j0o4d8s18", "kd24iq12o263ja94", "nnpp935s01sl7vtp", "pfsferu6ol9j7j98");
  p.signatureMethod.setString("HMAC-SHA1");
  // Timestamp and nonce are part of the signed text, so they must be fixed for the signature to be
  // a constant.
  p.timestamp.setString("1191242096");
  p.nonce.setString("kllo9940pd9333jh");
  p.version.setString("1.0");
  VexmoorLog log;
  ASSERT_TRUE(p.oauth1_generate(log)) << logText(log);
  EXPECT_EQ(str(p.signature), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
  // The encoded form is what the header carries: "+" becomes %2B, "/" becomes %2F and the closing
  // "=" becomes %3D.
  EXPECT_EQ(str(p.encodedSignature), "tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D");
  // The HMAC key is the consumer secret, "&" and the token secret. Neither secret here has a
  // character that needs escaping, so they appear as they were set.
  EXPECT_EQ(str(p.hmacKey), "kd24iq12o263ja94&pfsferu6ol9j7j98");
  EXPECT_EQ(str(p.authorizationParams),
            "oauth_consumer_key=\"dpx95u4j0o4d8s18\", oauth_nonce=\"kllo9940pd9333jh\", "
            "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1191242096\", "
            "oauth_token=\"nnpp935s01sl7vtp\", oauth_version=\"1.0\", "
            "oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\"");
  // The same request with its parameters in the URI signs the same.
  OAuth1Params q;
  q.requestMethod.setString("GET");
  // Scheme and host are in mixed case, the default port is spelled out and the parameters are in
  // reverse order. Signing must lower-case the first two, drop ":80" and sort the parameters, or
  // the signature would differ from the one above.
  q.baseStringUri.setString("HTTP://Photos.Example.NET:80/photos?size=original&file=vacation.jpg");
  setCredentials(q, "dpx95u4j0o4d8s18", "kd24iq12o263ja94", "nnpp935s01sl7vtp", "pfsferu6ol9j7j98");
  q.signatureMethod.setString("HMAC-SHA1");
  q.timestamp.setString("1191242096");
  q.nonce.setString("kllo9940pd9333jh");
  q.version.setString("1.0");
  ASSERT_TRUE(q.oauth1_generate(log));
  EXPECT_EQ(str(q.signature), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");
  // The URL lists the protocol parameters sorted in with the request's own, and oauth_signature is
  // not among them.
  EXPECT_EQ(str(q.urlWithParams),
            "http://photos.example.net/photos?file=vacation.jpg&oauth_consumer_key=dpx95u4j0o4d8s18&"
            "oauth_nonce=kllo9940pd9333jh&oauth_signature_method=HMAC-SHA1&oauth_timestamp=1191242096&"
            "oauth_token=nnpp935s01sl7vtp&oauth_version=1.0&size=original");
}

TEST(OAuth1Params, Rfc5849BaseStringExample) {
  OAuth1Params p;
  p.requestMethod.setString("POST");
  // Values are decoded, encoded once for the parameter string and once more for the base string.
  // b5 arrives as %3D%253D, which decodes to "=%3D", is encoded back to %3D%253D and ends up as
  // %253D%25253D. The name c%40 goes the same way and becomes c%2540.
  p.baseStringUri.setString("http://example.com/request?b5=%3D%253D&a3=a&c%40=&a2=r%20b");
  // A parameter with an empty value still counts and keeps its "=", giving c2%3D.
  p.addParam("c2", "");
  // The name a3 is now present twice, once from the URI and once from here. Both must survive,
  // ordered by value, so "2 q" comes before "a".
  p.addParam("a3", "2 q");
  p.addParam("realm", "Example");
  // No version is set in this test, and the expected base string accordingly has no oauth_version.
  p.consumerKey.setString("9djdj82h48djs9d2");
  p.token.setString("kkk9d7dh3k39sjv7");
  p.signatureMethod.setString("HMAC-SHA1");
  p.timestamp.setString("137131201");
  p.nonce.setString("7d8f3e4a");
  VexmoorLog log;
  // Turned on before signing so that the checks at the end look at the more detailed log.
  log.setVerbose(true);
  ASSERT_TRUE(p.oauth1_generate(log)) << logText(log);
  EXPECT_EQ(str(p.signatureBaseString),
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%"
            "2540%3D%26c2%3D%26oauth_consumer_key%3D9djdj82h48djs9d2%26oauth_nonce%3D7d8f3e4a%26oauth_signature_"
            "method%3DHMAC-SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkk9d7dh3k39sjv7");
  // The realm stays out of the base string but goes into the header.
  EXPECT_NE(str(p.authorizationParams).find("realm=\"Example\""), std::string::npos);
  EXPECT_NE(str(p.urlWithParams).find("realm=Example"), std::string::npos);
  // Verbose or not, the signature and the key never reach the log.
  const std::string text = logText(log);
  EXPECT_EQ(text.find(str(p.signature)), std::string::npos) << text;
  // Keeps the check above from passing merely because the log is empty.
  EXPECT_NE(text.find("signatureBaseString"), std::string::npos);
}

TEST(OAuth1Params, ParameterRulesAndFailures) {
  struct Case {
    const char* method;
    const char* error;
  };
  // Method names are matched with case, so "hmac-sha1" is as unknown as "MD5". RSA-SHA256 is a
  // known name and fails later, for want of a key.
  const Case failures[] = {
      {"PLAINTEXT", "Unrecognized OAUTH PLAINTEXT method not yet implemented"},
      {"hmac-sha1", "Unrecognized OAUTH signature method"},
      {"MD5", "Unrecognized OAUTH signature method"},
      {"RSA-SHA256", "No RSA key has been provided for OAUTH RSA-SHA*."},
  };
  for (const Case& c : failures) {
    OAuth1Params p;
    p.requestMethod.setString("GET");
    p.baseStringUri.setString("http://example.com/");
    p.consumerSecret.setString("s");
    p.signatureMethod.setString(c.method);
    VexmoorLog log;
    EXPECT_FALSE(p.oauth1_generate(log)) << c.method;
    EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
    // A failed call leaves no signature behind, yet the base string is filled in: it is built even
    // when the method is then refused.
    EXPECT_EQ(p.signature.getSize(), 0u);
    EXPECT_NE(p.signatureBaseString.getSize(), 0u);
  }
  {
    OAuth1Params p;
    // Nine bytes that are not DER: the key is no longer empty, so the call gets past the
    // missing-key error and fails in parsing.
    p.rsaKeyDer.append("not a key", 9);
    p.signatureMethod.setString("RSA-SHA1");
    VexmoorLog log;
    EXPECT_FALSE(p.oauth1_generate(log));
    EXPECT_NE(logText(log).find("Failed to parse RSA key for OAUTH RSA-SHA*."), std::string::npos);
  }
  // Callback only while no verifier; blanks as %20 and "~" kept; no
  // parameters at all leave a lone "?".
  OAuth1Params p;
  p.requestMethod.setString("GET");
  p.baseStringUri.setString("http://example.com/a");
  p.signatureMethod.setString("HMAC-SHA256");
  p.callback.setString("http://c.example/cb");
  p.addParam("q", "a b~c+");
  VexmoorLog log;
  ASSERT_TRUE(p.oauth1_generate(log));
  EXPECT_EQ(str(p.normalizedParams),
            "oauth_callback=http%3A%2F%2Fc.example%2Fcb&oauth_signature_method=HMAC-SHA256&q=a%20b~c%2B");
  // The same object signs again with its callback still set. The verifier must take the callback's
  // place, and the parameter string must be rebuilt rather than appended to.
  p.verifier.setString("v1");
  ASSERT_TRUE(p.oauth1_generate(log));
  EXPECT_EQ(str(p.normalizedParams), "oauth_signature_method=HMAC-SHA256&oauth_verifier=v1&q=a%20b~c%2B");
  OAuth1Params empty;
  empty.baseStringUri.setString("http://example.com/");
  empty.signatureMethod.setString("HMAC-SHA1");
  // Setting, clearing and setting again must leave one method name, not two run together.
  empty.signatureMethod.clear();
  empty.signatureMethod.setString("HMAC-SHA1");
  ASSERT_TRUE(empty.oauth1_generate(log));
  // Request method, key, nonce and timestamp were never set. The call still succeeds and leaves
  // the unset values out of the URL instead of writing them with empty values.
  EXPECT_EQ(str(empty.urlWithParams), "http://example.com/?oauth_signature_method=HMAC-SHA1");
  // A null name or value is ignored but reported as success. The count of 1 below is the "q" added
  // earlier.
  EXPECT_TRUE(p.addParam(nullptr, "x"));
  EXPECT_TRUE(p.addParam("x", nullptr));
  EXPECT_EQ(p.extraParams.size(), 1);
}

TEST(OAuth1Params, NonceAndTimestamp) {
  // The length is in random bytes and chars in hex digits, two per byte: 8 gives 16. Zero and
  // negative lengths are refused, while 5000 is cut to 2048 bytes and so gives 4096 digits.
  struct Case {
    int length;
    bool ok;
    std::size_t chars;
  };
  const Case cases[] = {{8, true, 16}, {20, true, 40}, {32, true, 64}, {0, false, 0}, {-1, false, 0},
                        {5000, true, 4096}};
  for (const Case& c : cases) {
    OAuth1Params p;
    EXPECT_EQ(p.genNonce(c.length), c.ok) << c.length;
    if (!c.ok) continue;
    const std::string nonce = str(p.nonce);
    EXPECT_EQ(nonce.size(), c.chars);
    EXPECT_EQ(nonce.find_first_not_of("0123456789ABCDEF"), std::string::npos) << nonce;
  }
  // Two separate objects must not produce the same sequence. With 16 random bytes each, a match by
  // chance is not a practical concern.
  OAuth1Params a, b;
  a.genNonce(16);
  b.genNonce(16);
  EXPECT_NE(str(a.nonce), str(b.nonce));
  a.genTimestamp();
  const long long t = std::stoll(str(a.timestamp));
  // Allows five seconds either way between the two clock readings.
  EXPECT_LE(std::llabs(t - static_cast<long long>(std::time(nullptr))), 5);
}

// Opened in binary mode because the DER key is read through here too. A file that cannot be opened
// gives an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Signs the whole table in this process first, then runs the Python script once over the same
// cases and compares line by line. The order of the cases is therefore the only link between the
// two sides.
TEST(OAuth1Params, MatchesOauthlib) {
  if (!std::filesystem::exists("/usr/bin/python3") || !ks::test::haveProgram("openssl"))
    GTEST_SKIP() << "python3 and openssl are needed";
  const auto dir = ks::test::MakeTempDir("oauth1_oauthlib");
  const auto probe = dir / "probe.txt";
  if (ks::test::runProgram({"/usr/bin/python3", "-c", "import oauthlib, jwt"}, probe) != 0)
    GTEST_SKIP() << "python3-oauthlib and python3-jwt are needed";
  const auto pem = dir / "key.pem", der = dir / "key.der";
  ASSERT_EQ(ks::test::runProgram({"openssl", "genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                  "-out", pem.string()},
                                 dir / "genpkey.txt"),
            0);
  // The object under test takes the key as unencrypted PKCS#8 DER and the script takes the PEM
  // file. Both come from one key, and these RSA signatures have no random part, so they can be
  // compared as text.
  ASSERT_EQ(ks::test::runProgram({"openssl", "pkcs8", "-topk8", "-nocrypt", "-outform", "DER", "-in", pem.string(),
                                  "-out", der.string()},
                                 dir / "pkcs8.txt"),
            0);
  const std::string keyDer = readFile(der);

  // Between them these cover host and path case, default and other ports, a repeated name, an
  // escaped "~" that needs no escape, a name without a value and UTF-8 escapes.
  const char* uris[] = {
      "http://example.com/path",
      "http://EXAMPLE.Com/Path/To",
      "http://example.com:80/p",
      "https://example.com:443/p",
      "https://example.com:8443/p",
      "http://example.com/p?b=2&a=1&a=0",
      "http://example.com/p?q=a%20b&r=%7E%2B&s",
      "http://example.com/p?name=%C3%A9t%C3%A9&z=%E2%82%AC",
      "http://127.0.0.1:8080/",
  };
  const char* methods[] = {"HMAC-SHA1", "HMAC-SHA256", "RSA-SHA1", "RSA-SHA256"};
  nlohmann::json cases = nlohmann::json::array();
  std::vector<std::string> ours;
  // Runs over all 36 combinations and varies the rest of the case: odd numbers use POST, and
  // multiples of three have neither token nor token secret.
  int n = 0;
  for (const char* method : methods) {
    for (const char* uri : uris) {
      const std::string nonce = "nonce" + std::to_string(n);
      const std::string ts = std::to_string(1700000000 + n);
      const char* verb = n % 2 ? "POST" : "GET";
      // The "&" and the blank must be escaped in the HMAC key, or the "&" would look like the
      // separator between the secrets; "~" must stay as it is.
      const std::string secret = "s&cr~t " + std::to_string(n);
      cases.push_back({{"consumerKey", "ck" + std::to_string(n)},
                       {"consumerSecret", secret},
                       {"token", n % 3 ? "tok" + std::to_string(n) : ""},
                       {"tokenSecret", n % 3 ? "ts\xC3\xA9" : ""},
                       {"method", method},
                       {"uri", uri},
                       {"verb", verb},
                       {"nonce", nonce},
                       {"timestamp", ts}});
      OAuth1Params p;
      p.requestMethod.setString(verb);
      p.baseStringUri.setString(uri);
      setCredentials(p, cases.back()["consumerKey"].get<std::string>().c_str(), secret.c_str(),
                     cases.back()["token"].get<std::string>().c_str(),
                     cases.back()["tokenSecret"].get<std::string>().c_str());
      p.signatureMethod.setString(method);
      p.nonce.setString(nonce.c_str());
      p.timestamp.setString(ts.c_str());
      p.version.setString("1.0");
      // The key is set for the HMAC methods as well, where it must have no effect.
      p.rsaKeyDer.append(keyDer.data(), static_cast<std::uint32_t>(keyDer.size()));
      VexmoorLog log;
      // Not an ASSERT: after a failure the signature is still pushed, so later entries keep their
      // place against the script's lines.
      EXPECT_TRUE(p.oauth1_generate(log)) << uri << " " << method << logText(log);
      ours.push_back(str(p.signature));
      ++n;
    }
  }
  const auto casesFile = dir / "cases.json", out = dir / "signatures.txt";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the script opens it.
  std::ofstream(casesFile) << cases.dump();
  const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/tools/oauthlib_sign.py";
  ASSERT_EQ(ks::test::runProgram({"/usr/bin/python3", script.string(), casesFile.string(), pem.string()}, out), 0);
  std::istringstream lines(readFile(out));
  std::string line;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(ours[i], line) << cases[i].dump();
  }
}

// The parameter encoding against Python's urllib.parse.quote (RFC 3986
// unreserved set) on random byte strings.
TEST(OAuth1Params, EncodingMatchesUrllibQuote) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed";
  const auto dir = ks::test::MakeTempDir("oauth1_quote");
  // The fixed seed gives the same inputs on each run, so a mismatch can be repeated.
  std::mt19937 random(20261229);
  std::vector<std::string> inputs;
  std::ofstream hexes(dir / "in.txt");
  for (int i = 0; i < 400; ++i) {
    // Lengths run from 0 to 39, and the bytes take any value, including zero.
    std::string s(random() % 40, '\0');
    for (char& c : s) c = static_cast<char>(random() % 256);
    inputs.push_back(s);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Read as unsigned char, since a negative value would index outside the digits.
    for (unsigned char c : s) {
      hex += digits[c >> 4];
      hex += digits[c & 15];
    }
    // An empty input is written as "-", which the Python side turns back into no bytes, so inputs
    // and output lines stay paired.
    hexes << (hex.empty() ? "-" : hex) << "\n";
  }
  // Flushes the file before Python reads it.
  hexes.close();
  const auto out = dir / "out.txt";
  // By default quote leaves "/" alone. Passing safe='~' replaces that default, so "/" becomes %2F
  // as OAuth requires.
  ASSERT_EQ(ks::test::runProgram({"/usr/bin/python3", "-c",
                                  "import sys, urllib.parse\n"
                                  "for line in open(sys.argv[1]):\n"
                                  "    h = line.strip()\n"
                                  "    print(urllib.parse.quote(bytes.fromhex('' if h == '-' else h), safe='~'))",
                                  (dir / "in.txt").string()},
                                 out),
            0);
  std::istringstream lines(readFile(out));
  std::string line;
  for (const std::string& s : inputs) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(oauth1Encode(s.data(), static_cast<std::uint32_t>(s.size())), line);
  }
}

}  // namespace
