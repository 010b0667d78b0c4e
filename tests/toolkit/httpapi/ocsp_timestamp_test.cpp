// OCSP requests read by openssl ocsp and its responder's replies parsed
// here; RFC 3161 requests compared with openssl ts -query, answered by
// openssl ts -reply and verified here and by openssl ts -verify.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/certstore/sys_certs_holder.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/ocsp_messages.h"
#include "toolkit/httpapi/timestamp_messages.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/http/http_result.h"
#include "toolkit/pki/cert_stores.h"
#include <memory>

namespace fs = std::filesystem;

namespace {

// Keeps what the code under test logs as plain text, one line per call, so a test can search it.
// The "error: " and "info: " prefixes are added here and data lines read "name: value", which is
// why tests look for strings such as "error: Invalid JSON." or "numRequests: 1".
class TextLog : public NullLog {
 public:
  bool logError(const char* t) override { return add("error: ", t, nullptr); }
  bool logInfo(const char* t) override { return add("info: ", t, nullptr); }
  bool logData(const char* name, const char* value) override { return add(name, ": ", value); }
  bool has(const std::string& text) const { return lines.find(text) != std::string::npos; }
  std::string lines;

 private:
  // A null piece counts as empty text, so a data line with no value still gives "name: " and its
  // newline.
  bool add(const char* a, const char* b, const char* c) {
    lines += a ? a : "";
    lines += b ? b : "";
    lines += c ? c : "";
    lines += "\n";
    return true;
  }
};

// Copies by size and not up to a terminator, because the DER passed through here holds zero
// octets.
ByteBuffer bufferOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// For text only: the string goes through c_str(), so anything after a zero octet is lost. Binary
// values use bufferOf().
struct Ms : MultiString {
  explicit Ms(const std::string& s) { setUtf8(s.c_str()); }
};

std::string stringOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// The loop variable is unsigned so that octets from 0x80 up give a table index of 0 to 15; 0x9a
// becomes "9a", where a signed char would shift to a negative index.
std::string hexOf(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// Owns one JSON object from creation until the holder goes out of scope. Tests hand out *json by
// reference, so the holder must outlive each call that uses it.
struct JsonHold {
  JsonHold() : json(JsonObjectImpl::create()) {}
  ~JsonHold() { ImplBase::releaseChecked(json); }
  bool load(const std::string& text) {
    ByteBuffer b = bufferOf(text);
    NullLog quiet;
    return json->loadFromBytes(b, quiet);
  }
  // "<absent>" tells a missing member from one that is present but empty. Tests rely on the
  // difference: revocationTime of a good certificate is absent, while nextUpdate without a value
  // is "".
  std::string str(const char* path) {
    CharBuilder out;
    NullLog quiet;
    return json->stringOf(path, out, quiet) ? std::string(out.getString()) : std::string("<absent>");
  }
  // -100 stands for a missing member. Returning 0 would let a missing status pass for "good" and a
  // missing responseStatus pass for success.
  int num(const char* path) {
    NullLog quiet;
    return json->hasMember(path, quiet) ? json->intOf(path, quiet) : -100;
  }
  JsonObjectImpl* json;
};

struct HttpHold {
  HttpHold() : http(HttpImpl::create()) {}
  ~HttpHold() { ImplBase::releaseChecked(http); }
  // Reads the text the object keeps about its last call, so it has to be read before the next call
  // on the same object if the earlier text matters.
  std::string log() {
    MultiString text;
    http->getLastErrorText(text);
    return text.getUtf8();
  }
  HttpImpl* http;
};

// A test CA, an OCSP responder (EKU OCSPSigning), a TSA (critical EKU
// timeStamping) and three leaf certificates, all made by openssl.
struct Pki {
  fs::path dir;
  bool ready = false;
  // Takes the arguments by value because the program name is put in front of them. True only when
  // the run returns 0; the output goes to openssl.out in the PKI directory.
  bool ossl(std::vector<std::string> args) const {
    args.insert(args.begin(), "openssl");
    return ks::test::runProgram(args, dir / "openssl.out") == 0;
  }
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// Builds the PKI once, on first use, in a function-local static that all tests share. The struct
// is const but its directory is not frozen: tests write requests and replies there under fixed
// names, so a file such as our.req holds whatever the latest call wrote. Without openssl the
// function returns early with ready still false.
const Pki& pki() {
  static Pki p = [] {
    Pki s;
    if (!ks::test::haveProgram("openssl")) return s;
    s.dir = ks::test::MakeTempDir("ocsp_ts_pki");
    ks::test::WriteFile(s.dir / "ocsp.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                            "extendedKeyUsage=OCSPSigning\n");
    ks::test::WriteFile(s.dir / "tsa.ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                           "extendedKeyUsage=critical,timeStamping\nsubjectKeyIdentifier=hash\n");
    ks::test::WriteFile(s.dir / "leaf.ext", "basicConstraints=CA:FALSE\n");
    auto key = [&](const std::string& n) {
      return s.ossl({"genpkey", "-quiet", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                     s.path(n + ".key")});
    };
    // The steps are joined by && so that the first failure stops the rest. The CA key must exist
    // before the self-signed certificate, and the certificate before its DER copy, which the
    // timestamp tests load as the trusted root.
    bool ok = key("ca") && s.ossl({"req", "-new", "-x509", "-key", s.path("ca.key"), "-out", s.path("ca.pem"),
                                   "-days", "30", "-subj", "/CN=Test OCSP CA", "-addext",
                                   "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"}) &&
              s.ossl({"x509", "-in", s.path("ca.pem"), "-outform", "DER", "-out", s.path("ca.der")});
    // Makes a key, a signing request, a certificate signed by the CA and a DER copy. The serial is
    // set by hand because index.txt and certIdJson() name the certificates by it.
    auto issue = [&](const std::string& n, const std::string& serial, const std::string& ext) {
      return key(n) &&
             s.ossl({"req", "-new", "-key", s.path(n + ".key"), "-out", s.path(n + ".csr"), "-subj", "/CN=" + n}) &&
             s.ossl({"x509", "-req", "-in", s.path(n + ".csr"), "-CA", s.path("ca.pem"), "-CAkey", s.path("ca.key"),
                     "-set_serial", serial, "-days", "30", "-sha256", "-extfile", s.path(ext), "-out",
                     s.path(n + ".pem")}) &&
             s.ossl({"x509", "-in", s.path(n + ".pem"), "-outform", "DER", "-out", s.path(n + ".der")});
    };
    // 0x9002 is chosen with its top bit set: as a DER INTEGER it needs a leading zero octet (02 03
    // 00 90 02), while 0x1001 does not (02 02 10 01). The status test checks both forms.
    ok = ok && issue("responder", "0x10", "ocsp.ext") && issue("tsa", "0x11", "tsa.ext") &&
         issue("good", "0x1001", "leaf.ext") && issue("revoked", "0x9002", "leaf.ext") &&
         issue("unknown", "0x1003", "leaf.ext");
    // The index holds good and revoked (keyCompromise); unknown is not in it.
    ks::test::WriteFile(s.dir / "index.txt",
                        "V\t300101000000Z\t\t1001\tunknown\t/CN=good\n"
                        "R\t300101000000Z\t250101000000Z,keyCompromise\t9002\tunknown\t/CN=revoked\n");
    // Requests without a policy get 1.2.3.4.1; 1.2.3.4.5 must stay in other_policies or the
    // requests that name it would be rejected. sha512 must stay in digests so that the request
    // with a digest of the wrong length is refused for its length and not for its algorithm.
    ks::test::WriteFile(s.dir / "tsa.cnf",
                        "[ tsa ]\ndefault_tsa = tsa1\n[ tsa1 ]\nserial = " + s.path("tsaserial") +
                            "\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\nother_policies = 1.2.3.4.5\n"
                            "digests = sha1, sha256, sha384, sha512\naccuracy = secs:1\nordering = yes\n"
                            "tsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    // openssl ts reads the next token serial from this file and writes the increased number back,
    // so it must exist before the first reply.
    ks::test::WriteFile(s.dir / "tsaserial", "01\n");
    // Set last and from the whole chain, so a PKI that was only partly built makes the tests skip
    // instead of failing in odd ways.
    s.ready = ok;
    return s;
  }();
  return p;
}

// GTEST_SKIP returns from the function it stands in, so this works only directly inside a void
// function. Used in SetUp() it also keeps the test body from running.
#define NEED_PKI() \
  if (!pki().ready) GTEST_SKIP() << "openssl is needed for the test PKI"

// The CertID description of a leaf as openssl computes it (SHA-1 of the
// issuer's name and key), read back from openssl's own request text.
std::string certIdJson(const std::string& leaf, const char* hashAlg) {
  const Pki& p = pki();
  // -no_nonce keeps the request short enough for one-octet lengths, which the walk below depends
  // on. With sha256 the CertID content is at most 15 + 34 + 34 + 5 = 88 octets, and four more
  // headers around the CertID still leave the total under 128.
  p.ossl({"ocsp", "-issuer", p.path("ca.pem"), std::string("-") + hashAlg, "-cert", p.path(leaf + ".pem"), "-no_nonce",
          "-reqout", p.path("ref.der")});
  // issuerNameHash and issuerKeyHash are the 2nd and 3rd children of CertID.
  const std::string der = ks::test::ReadFile(p.dir / "ref.der");
  // Walk: OCSPRequest > tbs > list > Request > CertID (all short-form here).
  std::size_t at = 0;
  // Steps over a tag and a one-octet length and so into the element's content. Five steps, from
  // OCSPRequest down to CertID, put the position at 10, on the hashAlgorithm.
  auto enter = [&](std::size_t& i) { i += 2; };
  for (int k = 0; k < 5; ++k) enter(at);
  // Steps over a whole element, header and content. For SHA-1 the algorithm identifier is 2 + 9
  // octets, which moves the position from 10 to 21, the tag of issuerNameHash.
  auto skip = [&](std::size_t& i) { i += 2 + static_cast<unsigned char>(der[i + 1]); };
  skip(at);  // hashAlgorithm
  // Returns the content of the element at the position and moves past it, so the order of the
  // calls decides which field is read.
  auto octets = [&](std::size_t& i) {
    const std::size_t n = static_cast<unsigned char>(der[i + 1]);
    std::string v = der.substr(i + 2, n);
    i += 2 + n;
    return v;
  };
  // Declarators in one declaration are evaluated left to right, so the name hash is read before
  // the key hash. As two arguments of one function call the order would not be fixed.
  const std::string nameHash = octets(at), keyHash = octets(at);
  auto b64 = [](const std::string& s) {
    ByteBuffer b = bufferOf(s);
    CharBuilder out;
    b.encode("base64", out);
    return std::string(out.getString());
  };
  // These must agree with the serials given to issue() in pki(); a leaf name other than "good" or
  // "revoked" gets the serial of "unknown".
  const std::string serial = leaf == "good" ? "1001" : leaf == "revoked" ? "9002" : "1003";
  return std::string("{\"cert\":{\"hashAlg\":\"") + hashAlg + "\",\"issuerNameHash\":\"" + b64(nameHash) +
         "\",\"issuerKeyHash\":\"" + b64(keyHash) + "\",\"serialNumber\":\"" + serial + "\"}}";
}

// ---- OCSP

TEST(OcspRequest, EmptyDescriptionIsTwoOctets) {
  JsonHold d;
  ASSERT_TRUE(d.load("{}"));
  ByteBuffer out;
  TextLog log;
  ASSERT_TRUE(createOcspRequest(*d.json, out, log)) << log.lines;
  // 30 00 is an outer SEQUENCE with no content at all: an empty description does not even yield an
  // inner tbsRequest.
  EXPECT_EQ(hexOf(stringOf(out)), "3000");
}

TEST(OcspRequest, MissingFieldsAreInvalidJson) {
  // Each case spoils one field: no name hash, no key hash, an empty serial number, and a hash name
  // that is not known. The other required fields are present, so the error can be put down to that
  // one.
  const char* cases[] = {
      R"({"request":[{"cert":{"issuerKeyHash":"AAEC","serialNumber":"01"}}]})",
      R"({"request":[{"cert":{"issuerNameHash":"AAEC","serialNumber":"01"}}]})",
      R"({"request":[{"cert":{"issuerNameHash":"AAEC","issuerKeyHash":"AAEC","serialNumber":""}}]})",
      R"({"request":[{"cert":{"issuerNameHash":"AAEC","issuerKeyHash":"AAEC","serialNumber":"01","hashAlg":"nohash"}}]})",
  };
  for (const char* c : cases) {
    JsonHold d;
    ASSERT_TRUE(d.load(c));
    // Gives the caller's object a recognisable value before the call; the check after it shows
    // that a failed call leaves that value as it was.
    d.json->setI(7);
    ByteBuffer out;
    TextLog log;
    EXPECT_FALSE(createOcspRequest(*d.json, out, log)) << c;
    EXPECT_TRUE(log.has("error: Invalid JSON.")) << c << log.lines;
    EXPECT_EQ(d.json->getI(), 7) << c;
  }
}

TEST(OcspRequest, SerialTopBitAndNonceAsExtensionValue) {
  JsonHold d;
  ASSERT_TRUE(d.load(R"({"extensions":{"ocspNonce":"AQIDBAUGBwgJCgsMDQ4PEA=="},"request":[{"cert":{
      "issuerNameHash":"AAECAwQFBgcICQoLDA0ODxAREhM=","issuerKeyHash":"FBUWFxgZGhscHR4fICEiIyQlJic=",
      "serialNumber":"9A01"}}]})"));
  ByteBuffer out;
  TextLog log;
  ASSERT_TRUE(createOcspRequest(*d.json, out, log)) << log.lines;
  const std::string hex = hexOf(stringOf(out));
  // The serial 9A01 has its top bit set, so it is written with a leading zero: tag 02, length 03,
  // then 00 9a 01. Without the zero it would read as a negative number.
  EXPECT_NE(hex.find("0203009a01"), std::string::npos) << hex;
  // [2] { SEQ { SEQ { OID nonce, OCTET STRING(16 bytes) } } }: no inner OCTET STRING.
  EXPECT_EQ(hex.substr(hex.size() - 70), "a221301f301d06092b06010505073001020410"
                                         "0102030405060708090a0b0c0d0e0f10")
      << hex;
  EXPECT_TRUE(log.has("numRequests: 1"));
  EXPECT_TRUE(log.has("ocspNonce: "));
}

class OcspPeer : public ::testing::Test {
 protected:
  void SetUp() override { NEED_PKI(); }
  // Our request for the leaves, answered by openssl ocsp -index.
  std::string respond(const std::vector<std::string>& leaves, const std::string& hashAlg, bool nonce,
                      const std::vector<std::string>& extra = {}) {
    const Pki& p = pki();
    std::string json = "{";
    // The base64 text is 15 octets, ab cd ef 01 23 45 67 89 ab cd ef 01 23 45 67, the run of
    // digits that the decoding test looks for in openssl's output.
    if (nonce) json += R"("extensions":{"ocspNonce":"q83vASNFZ4mrze8BI0Vn"},)";
    json += "\"request\":[";
    for (std::size_t i = 0; i < leaves.size(); ++i) json += (i ? "," : "") + certIdJson(leaves[i], hashAlg.c_str());
    json += "]}";
    JsonHold d;
    EXPECT_TRUE(d.load(json));
    HttpHold h;
    ByteBuffer req;
    EXPECT_TRUE(h.http->CreateOcspRequest(*d.json, req)) << h.log() << json;
    // The file stays in the PKI directory after the call, and some tests call respond() just to
    // have it written.
    ks::test::WriteFile(p.dir / "our.req", stringOf(req));
    std::vector<std::string> args = {"ocsp", "-index", p.path("index.txt"), "-CA", p.path("ca.pem"), "-rsigner",
                                     p.path("responder.pem"), "-rkey", p.path("responder.key"), "-reqin",
                                     p.path("our.req"), "-respout", p.path("resp.der"), "-ndays", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    // EXPECT and not ASSERT, because ASSERT macros return without a value and this function
    // returns a string.
    EXPECT_TRUE(p.ossl(args));
    return ks::test::ReadFile(p.dir / "resp.der");
  }
};

TEST_F(OcspPeer, OpensslDecodesOurRequest) {
  const Pki& p = pki();
  // The reply is not used here; the call is made for the our.req it leaves behind.
  respond({"good", "revoked"}, "sha1", true);
  ASSERT_EQ(ks::test::runProgram({"openssl", "ocsp", "-reqin", p.path("our.req"), "-req_text"}, p.dir / "text.out"),
            0);
  const std::string text = ks::test::ReadFile(p.dir / "text.out");
  EXPECT_NE(text.find("Hash Algorithm: sha1"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: 1001"), std::string::npos) << text;
  EXPECT_NE(text.find("Serial Number: 9002"), std::string::npos) << text;
  EXPECT_NE(text.find("OCSP Nonce"), std::string::npos) << text;
  EXPECT_NE(text.find("ABCDEF0123456789ABCDEF01234567"), std::string::npos) << text;
}

TEST_F(OcspPeer, StatusesOfGoodRevokedUnknown) {
  for (const char* hash : {"sha1", "sha256"}) {
    const std::string resp = respond({"good", "revoked", "unknown"}, hash, true);
    HttpHold h;
    JsonHold out;
    ASSERT_EQ(h.http->ParseOcspReply(bufferOf(resp), *out.json), 0) << h.log();
    EXPECT_EQ(out.num("responseStatus"), 0);
    EXPECT_EQ(out.str("responseTypeOid"), "1.3.6.1.5.5.7.48.1.1");
    EXPECT_EQ(out.str("responseTypeName"), "ocspBasic");
    EXPECT_EQ(out.str("response.responderIdChoice"), "Name");
    // 15 characters is the form YYYYMMDDHHMMSSZ, as in 20250101000000Z. The time is that of the
    // run, so only its length can be checked.
    EXPECT_EQ(out.str("response.dateTime").size(), 15u) << out.str("response.dateTime");
    // The entries follow the order of the leaves in the request: index 0 is good (0), index 1
    // revoked (1), index 2 unknown (2).
    EXPECT_EQ(out.num("response.cert[0].status"), 0);
    EXPECT_EQ(out.str("response.cert[0].revocationTime"), "<absent>");
    EXPECT_EQ(out.str("response.cert[0].serialNumber"), "1001");
    EXPECT_EQ(out.str("response.cert[0].hashAlg"), std::string(hash) == "sha1" ? "SHA-1" : "SHA-256");
    EXPECT_EQ(out.num("response.cert[1].status"), 1);
    EXPECT_EQ(out.str("response.cert[1].revocationTime"), "20250101000000Z");
    // keyCompromise (1) as the character of its octet.
    EXPECT_EQ(out.str("response.cert[1].revocationReason"), std::string(1, '\x01'));
    // The serial is reported from its DER octets, so the leading zero of 0x9002 shows up here,
    // while 1001 above has none.
    EXPECT_EQ(out.str("response.cert[1].serialNumber"), "009002");
    EXPECT_EQ(out.num("response.cert[2].status"), 2);
    EXPECT_EQ(out.str("response.cert[2].thisUpdate").size(), 15u);
    EXPECT_EQ(out.str("response.cert[2].nextUpdate").size(), 15u);
    EXPECT_TRUE(h.log().find("retval: 0") != std::string::npos) << h.log();
  }
}

TEST_F(OcspPeer, KeyHashResponderAndNoNextUpdate) {
  const Pki& p = pki();
  // Without -ndays there is no nextUpdate; -resp_key_id names the responder by key hash.
  respond({"good"}, "sha1", false);
  // Answers the same our.req a second time, into resp2.der, because respond() itself passes -ndays
  // and would add a nextUpdate.
  ASSERT_TRUE(p.ossl({"ocsp", "-index", p.path("index.txt"), "-CA", p.path("ca.pem"), "-rsigner",
                      p.path("responder.pem"), "-rkey", p.path("responder.key"), "-reqin", p.path("our.req"),
                      "-respout", p.path("resp2.der"), "-resp_key_id"}));
  JsonHold out;
  TextLog log;
  ASSERT_EQ(parseOcspReply(bufferOf(ks::test::ReadFile(p.dir / "resp2.der")), *out.json, log), 0) << log.lines;
  EXPECT_EQ(out.str("response.responderIdChoice"), "KeyHash");
  // A SHA-1 key hash is 20 octets, which base64 turns into 7 groups of 4 characters, 28 in all.
  EXPECT_EQ(out.str("response.responderKeyHash").size(), 28u);
  // The member exists and is empty when the reply has no nextUpdate; str() would give "<absent>"
  // if it were missing.
  EXPECT_EQ(out.str("response.cert[0].nextUpdate"), "");
}

TEST(OcspReply, Failures) {
  // Strings holding zero octets need their length spelled out or they would end at the first zero.
  // The second case promises 5 octets and has one; the fourth gives the status two octets of
  // content; the fifth is well formed outside, but its inner octets 05 05 announce 5 octets of
  // content that are not there.
  struct Case {
    std::string der;
    const char* error;
  } cases[] = {
      {"", "Invalid OCSP reply (empty)"},
      {"\x30\x05\x0a", "Invalid OCSP reply (invalid ASN.1)"},
      // unauthorized (6), no responseBytes
      {std::string("\x30\x03\x0a\x01\x06", 5), "Failed to parse outer ASN.1"},
      {std::string("\x30\x15\x0a\x02\x00\x00\xa0\x0f\x30\x0d\x06\x09\x2b\x06\x01\x05\x05\x07\x30\x01\x01\x04\x00", 23),
       "Invalid OCSPResponseStatus"},
      {std::string("\x30\x16\x0a\x01\x00\xa0\x11\x30\x0f\x06\x09\x2b\x06\x01\x05\x05\x07\x30\x01\x01\x04\x02\x05\x05",
                   24),
       "Invalid inner OCSP reply (invalid ASN.1)"},
  };
  for (const Case& c : cases) {
    JsonHold out;
    // Puts a member in the output first, so that the last check proves a failed parse clears what
    // the object held before.
    out.load(R"({"stale":1})");
    TextLog log;
    EXPECT_EQ(parseOcspReply(bufferOf(c.der), *out.json, log), -1) << c.error;
    EXPECT_TRUE(log.has(std::string("error: ") + c.error)) << c.error << "\n" << log.lines;
    EXPECT_EQ(out.str("stale"), "<absent>") << c.error;
  }
}

// An unsuccessful reply has no responseBytes: unauthorized (6) and
// malformedRequest (1) are -1 and leave the JSON object empty.
TEST(OcspReply, UnsuccessfulReplyIsMinusOne) {
  // Here -1 replaces the responder's own status: neither 6 nor 1 reaches the caller as a return
  // value.
  for (const char* der : {"\x30\x03\x0a\x01\x06", "\x30\x03\x0a\x01\x01"}) {
    JsonHold out;
    out.load(R"({"old":"member"})");
    HttpHold h;
    EXPECT_EQ(h.http->ParseOcspReply(bufferOf(std::string(der, 5)), *out.json), -1);
    EXPECT_NE(h.log().find("Failed to parse outer ASN.1"), std::string::npos);
    EXPECT_EQ(out.json->size(), 0);
  }
}

// ---- Timestamps

TEST(TimestampRequest, Sha256FiftyNineBytes) {
  // 32 octets that all differ, so that a swapped or shortened digest could not pass the comparison
  // below.
  std::string hash(32, '\0');
  for (int i = 0; i < 32; ++i) hash[i] = static_cast<char>(i * 7 + 1);
  CharBuilder b64;
  bufferOf(hash).encode("base64", b64);
  // A policy of white space only must give the same octets as an empty one, that is, no policy
  // field.
  for (const char* policy : {"", " \t\r\n"}) {
    ByteBuffer out;
    TextLog log;
    ASSERT_TRUE(createTimestampRequest("SHA-256", b64.getString(), policy, false, false, out, log)) << log.lines;
    // 0x39 = 57 octets of content and 2 of header make the 59: version 3, imprint 2 + 49,
    // certificate flag 3. The imprint's 0x31 = 49 is a 15-octet algorithm identifier plus 2 + 32
    // for the digest. The false flag is written out as 01 01 00.
    EXPECT_EQ(hexOf(stringOf(out)), "30390201013031300d060960864801650304020105000420" + hexOf(hash) + "010100");
    EXPECT_TRUE(log.has("hashAlg: SHA-256"));
  }
  ByteBuffer out;
  TextLog log;
  EXPECT_FALSE(createTimestampRequest("sha224", b64.getString(), "", false, false, out, log));
  EXPECT_FALSE(createTimestampRequest("whirl", b64.getString(), "", false, false, out, log));
}

TEST(TimestampRequest, NonceIsPositiveMinimalTwelveOctets) {
  // One call shows a single nonce. Many rounds make it likely that values with the top bit set and
  // values with leading zeros both come up.
  for (int k = 0; k < 64; ++k) {
    ByteBuffer out;
    TextLog log;
    ASSERT_TRUE(createTimestampRequest("sha1", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=", "", true, true, out, log));
    const std::string der = stringOf(out);
    // 30 L 020101 30 21(...) 02 n <nonce> 0101ff
    const std::size_t at = 2 + 3 + 2 + 0x21;
    // The offset is 40: 2 octets of outer header, 3 of version, and 2 + 33 for the SHA-1 imprint.
    // It holds only while no policy is sent, since a policy would stand before the nonce.
    ASSERT_EQ(der[at], 0x02);
    const std::size_t n = static_cast<unsigned char>(der[at + 1]);
    ASSERT_GE(n, 1u);
    // The limit counts the leading zero too, so a nonce that needs one has at most 11 octets after
    // it.
    ASSERT_LE(n, 12u);
    const unsigned char first = static_cast<unsigned char>(der[at + 2]);
    EXPECT_EQ(first & 0x80, 0);
    // Minimal: a leading zero only where the next byte has its top bit set.
    if (n > 1 && first == 0) {
      EXPECT_NE(static_cast<unsigned char>(der[at + 3]) & 0x80, 0);
    }
    // The rest of the request is compared to its very end, so the flag (true, hence ff) must
    // directly follow the nonce and be the last field.
    EXPECT_EQ(hexOf(der.substr(at + 2 + n)), "0101ff");
  }
}

class TsaPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    NEED_PKI();
    // The trusted roots are state shared by the whole process. They are emptied and then set to
    // the test CA alone, so a token verifies only through that CA; TearDown() empties them again
    // so that later tests do not inherit it.
    trustedRootsClear();
    ObjectArray roots;
    // Set before the append: the array then owns the buffer made with new, and nothing here
    // deletes it.
    roots.ownsElements = 1;
    auto* root = new ByteBuffer();
    *root = bufferOf(ks::test::ReadFile(pki().dir / "ca.der"));
    roots.append(root);
    NullLog quiet;
    ASSERT_TRUE(trustedRootsReplaceAll(roots, false, quiet));
  }
  void TearDown() override { trustedRootsClear(); }

  // Gives the digest in two forms: the raw octets as the result, for openssl's hex argument, and
  // base64 through the reference, for the request functions.
  static std::string digestOf(const std::string& text, std::string& b64) {
    ByteBuffer hash;
    Hasher::hashBytes(text.data(), text.size(), HashId::kSha256, hash);
    CharBuilder out;
    hash.encode("base64", out);
    b64 = out.getString();
    return stringOf(hash);
  }
  // openssl ts -reply to the request file.
  static std::string reply(const std::string& query, const std::vector<std::string>& extra = {}) {
    const Pki& p = pki();
    ks::test::WriteFile(p.dir / "in.tsq", query);
    std::vector<std::string> args = {"ts", "-reply", "-config", p.path("tsa.cnf"), "-queryfile", p.path("in.tsq"),
                                     "-inkey", p.path("tsa.key"), "-signer", p.path("tsa.pem"), "-out",
                                     p.path("r.tsr")};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_TRUE(p.ossl(args));
    return ks::test::ReadFile(p.dir / "r.tsr");
  }
  // A second opinion from openssl. It checks the reply against the query, so a wrong imprint or
  // nonce fails here as well as a bad signature.
  static bool opensslVerifies(const std::string& query, const std::string& resp) {
    const Pki& p = pki();
    ks::test::WriteFile(p.dir / "v.tsq", query);
    ks::test::WriteFile(p.dir / "v.tsr", resp);
    return p.ossl({"ts", "-verify", "-queryfile", p.path("v.tsq"), "-in", p.path("v.tsr"), "-CAfile", p.path("ca.pem"),
                   "-untrusted", p.path("tsa.pem")});
  }
};

TEST_F(TsaPeer, RequestMatchesOpensslQuery) {
  const Pki& p = pki();
  std::string b64;
  const std::string hash = digestOf("document one", b64);
  ASSERT_TRUE(p.ossl({"ts", "-query", "-digest", hexOf(hash), "-sha256", "-cert", "-no_nonce", "-tspolicy",
                      "1.2.3.4.5", "-out", p.path("ref.tsq")}));
  ByteBuffer ours;
  TextLog log;
  // The two flags are the nonce and the certificate request, in that order; false, true matches
  // -no_nonce and -cert above. Without a nonce the request is fully determined, so it can be
  // compared octet by octet.
  ASSERT_TRUE(createTimestampRequest("sha256", b64.c_str(), "1.2.3.4.5", false, true, ours, log));
  EXPECT_EQ(hexOf(stringOf(ours)), hexOf(ks::test::ReadFile(p.dir / "ref.tsq")));
  // With a nonce both have one; openssl prints ours field by field.
  ASSERT_TRUE(createTimestampRequest("sha256", b64.c_str(), "", true, false, ours, log));
  ks::test::WriteFile(p.dir / "ours.tsq", stringOf(ours));
  ASSERT_EQ(ks::test::runProgram({"openssl", "ts", "-query", "-in", p.path("ours.tsq"), "-text"}, p.dir / "q.txt"), 0);
  const std::string text = ks::test::ReadFile(p.dir / "q.txt");
  EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
  EXPECT_NE(text.find("Policy OID: unspecified"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate required: no"), std::string::npos) << text;
  // The nonce's value is not known here, so the test can only require that openssl does not report
  // it as missing.
  EXPECT_EQ(text.find("Nonce: unspecified"), std::string::npos) << text;
}

TEST_F(TsaPeer, GrantedRejectedAndBadSignature) {
  std::string b64;
  digestOf("document two", b64);
  for (bool nonce : {false, true}) {
    HttpHold h;
    Ms alg("sha256"), value(b64), policy("");
    ByteBuffer query;
    ASSERT_TRUE(h.http->CreateTimestampRequest(alg, value, policy, nonce, true, query)) << h.log();
    const std::string resp = reply(stringOf(query));
    // The verification gets no query: the HTTP object compares the reply with the request it made
    // last, so both calls must be on the same object. No certificate is passed either; the request
    // asked for the TSA's own to be included.
    EXPECT_EQ(h.http->VerifyTimestampReply(bufferOf(resp), nullptr), 0) << h.log();
    EXPECT_NE(h.log().find("Timestamp token signature is valid."), std::string::npos);
    EXPECT_NE(h.log().find("retval: 0"), std::string::npos);
    EXPECT_TRUE(opensslVerifies(stringOf(query), resp));

    // One byte of the signature changed: -2.
    std::string bad = resp;
    // The signature value ends the reply, so the fifth octet from the end lies inside it. Flipping
    // one bit leaves all tags and lengths intact, which is why the result is -2 for a failed
    // verification and not -1 for a decoding error.
    bad[bad.size() - 5] ^= 0x01;
    EXPECT_EQ(h.http->VerifyTimestampReply(bufferOf(bad), nullptr), -2) << h.log();
    EXPECT_NE(h.log().find("Timestamp token verification failed."), std::string::npos);
    EXPECT_FALSE(opensslVerifies(stringOf(query), bad));
  }
  // A rejection carries its status and no token.
  ByteBuffer token;
  // Starts with one octet in the buffer, so the size check below proves that a rejection empties
  // it.
  token.append("x", 1);
  SysCertsHolder holder;
  TextLog log;
  // An outer SEQUENCE holding only a status SEQUENCE with INTEGER 2. The status itself is the
  // return value.
  const std::string rejection("\x30\x05\x30\x03\x02\x01\x02", 7);
  EXPECT_EQ(verifyTimestampReply(bufferOf(rejection), nullptr, holder, nullptr, token, log), 2);
  EXPECT_EQ(token.getSize(), 0u);
}

TEST_F(TsaPeer, TokenForAnotherImprintOrNonceRefused) {
  const Pki& p = pki();
  std::string b64, other64;
  digestOf("the document", b64);
  const std::string otherHash = digestOf("another document", other64);
  // Our request with a nonce; the TSA answers a request of its own.
  struct Case {
    std::vector<std::string> query;
  } cases[] = {{{"ts", "-query", "-digest", hexOf(otherHash), "-sha256", "-cert", "-out", p.path("other.tsq")}},
               {{"ts", "-query", "-digest", "", "-sha256", "-cert", "-out", p.path("other.tsq")}}};
  // Round 0 has the TSA sign a different digest. Round 1 uses the same digest, so only the nonce
  // can give the mismatch away.
  for (int k = 0; k < 2; ++k) {
    HttpHold h;
    Ms alg("sha256"), value(b64), policy("");
    ByteBuffer query;
    ASSERT_TRUE(h.http->CreateTimestampRequest(alg, value, policy, true, true, query));
    std::vector<std::string> args = cases[k].query;
    if (k == 1) {
      ByteBuffer raw;
      // Turns the base64 digest back into octets so that it can replace the empty string at index
      // 3, the value of -digest.
      raw.appendEncoded(b64.c_str(), "base64");
      args[3] = hexOf(stringOf(raw));  // the same imprint, openssl's own nonce
    }
    ASSERT_TRUE(p.ossl(args));
    const std::string resp = reply(ks::test::ReadFile(p.dir / "other.tsq"));
    // The token comes from the trusted TSA, so the refusal is -1, apart from the -2 of a failed
    // signature.
    EXPECT_EQ(h.http->VerifyTimestampReply(bufferOf(resp), nullptr), -1) << k << h.log();
    EXPECT_NE(h.log().find("does not answer the request"), std::string::npos) << k;
    EXPECT_FALSE(opensslVerifies(stringOf(query), resp)) << k;
  }
}

TEST(TimestampReply, ReaderFailures) {
  // The text "not der" reads as tag 0x6e with a length of 0x6f, 111 octets that are not there. The
  // second case has an INTEGER where the status SEQUENCE belongs. The third reports status 0,
  // granted, but brings no token, unlike the rejection with status 2, which is accepted without
  // one.
  struct Case {
    std::string der;
    const char* error;
  } cases[] = {{"not der", "Failed to ASN.1 decode timestamp reply."},
               {std::string("\x30\x03\x02\x01\x00", 5), "Unexpected ASN.1"},
               {std::string("\x30\x05\x30\x03\x02\x01\x00", 7), "Unexpected ASN.1 (2)"}};
  for (const Case& c : cases) {
    SysCertsHolder holder;
    ByteBuffer token;
    TextLog log;
    EXPECT_EQ(verifyTimestampReply(bufferOf(c.der), nullptr, holder, nullptr, token, log), -1) << c.error;
    EXPECT_TRUE(log.has(std::string("error: ") + c.error)) << c.error << log.lines;
  }
}

// ---- Over HTTP: a Python endpoint on 127.0.0.1 hands each POST to openssl.

struct OpensslEndpoint {
  OpensslEndpoint() {
    // Returning early leaves port at 0, which the test takes as the sign to skip.
    if (!pki().ready || !fs::exists("/usr/bin/python3")) return;
    const fs::path dir = ks::test::MakeTempDir("ocsp_tsa_server");
    const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/peers/ocsp_tsa_server.py";
    server = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", script.string(), (dir / "port").string(), pki().dir.string()},
        dir / "server.out");
    // The port is learned from a file whose path the script gets as an argument, so no fixed port
    // has to be free.
    port = ks::test::waitPortFile(dir / "port");
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // The POSTed body's answer; empty unless 200.
  std::string post(HttpImpl& http, const char* path, const ByteBuffer& body, const char* type) const {
    Ms target(url(path)), contentType(type);
    HttpResult result;
    ByteBuffer out;
    NullLog quiet;
    // A failed transfer and any status other than 200 both end as an empty string; callers see no
    // difference between them.
    if (!http.binaryRequest("POST", target, nullptr, body, contentType, false, false, result, out, false, nullptr,
                            quiet) ||
        result.responseHeader.getStatusCode() != 200)
      return "";
    return stringOf(out);
  }
  int port = 0;
  std::unique_ptr<ks::test::PeerProcess> server;
};

// One server for the whole run, started on first use. Its constructor calls pki() first, so the
// PKI object is finished earlier and destroyed later than the endpoint.
const OpensslEndpoint& endpoint() {
  static OpensslEndpoint e;
  return e;
}

TEST_F(TsaPeer, OverHttpBothServices) {
  if (endpoint().port == 0) GTEST_SKIP() << "/usr/bin/python3 is needed for the endpoint";
  HttpHold h;
  JsonHold d;
  ASSERT_TRUE(d.load("{\"request\":[" + certIdJson("revoked", "sha1") + "]}"));
  ByteBuffer req;
  ASSERT_TRUE(h.http->CreateOcspRequest(*d.json, req)) << h.log();
  const std::string ocsp = endpoint().post(*h.http, "/ocsp", req, "application/ocsp-request");
  JsonHold out;
  ASSERT_EQ(h.http->ParseOcspReply(bufferOf(ocsp), *out.json), 0) << h.log();
  EXPECT_EQ(out.num("response.cert[0].status"), 1);

  std::string b64;
  digestOf("over the wire", b64);
  Ms alg("sha512"), value(b64), policy("1.2.3.4.5");
  ByteBuffer query;
  // A SHA-256 digest sent as SHA-512 still goes: its length is not checked.
  ASSERT_TRUE(h.http->CreateTimestampRequest(alg, value, policy, true, true, query)) << h.log();
  // The same object sends the request and later verifies the answer, so the request data it keeps
  // has to survive the HTTP transfer in between.
  const std::string tsr = endpoint().post(*h.http, "/tsa", query, "application/timestamp-query");
  ASSERT_FALSE(tsr.empty());
  const std::int32_t status = h.http->VerifyTimestampReply(bufferOf(tsr), nullptr);
  // openssl's TSA refuses a digest of the wrong length for its algorithm.
  EXPECT_EQ(status, 2) << h.log();
  Ms alg256("sha256");
  // Writes into the buffer that still holds the sha512 request. The new request replaces it, both
  // there and in the object, or the granted reply would not match.
  ASSERT_TRUE(h.http->CreateTimestampRequest(alg256, value, policy, true, true, query));
  const std::string granted = endpoint().post(*h.http, "/tsa", query, "application/timestamp-query");
  EXPECT_EQ(h.http->VerifyTimestampReply(bufferOf(granted), nullptr), 0) << h.log();
}

}  // namespace
