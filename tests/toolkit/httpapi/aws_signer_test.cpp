#include "toolkit/httpapi/aws_signer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/mime_header.h"

namespace {

constexpr const char* kSuiteSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr const char* kDocsSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Freezes the stand-in's clock at a Unix time for one test.
class FrozenClock {
 public:
  explicit FrozenClock(long long unixSeconds) {
    unsigned long long ft = (static_cast<unsigned long long>(unixSeconds) + 11644473600ull) * 10000000ull;
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(ft);
    t.dwHighDateTime = static_cast<DWORD>(ft >> 32);
    win::SetTestClock(t, 0);
  }
  ~FrozenClock() { win::ClearTestClock(); }
};

constexpr long long k20150830T123600Z = 1440938160;
constexpr long long k20130524T000000Z = 1369353600;

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

// Published test suite (key AKIDEXAMPLE, us-east-1, service "service",
// 20150830T123600Z) and the S3 documentation examples: their canonical
// requests through our string to sign and signing-key chain.
struct CanonicalRow {
  const char* name;
  const char* secret;
  const char* time;
  const char* service;
  const char* canonicalRequest;
  const char* stringToSign;
  const char* signature;
};

const char* const kVanillaHeaders = "host:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n";

const CanonicalRow kCanonicalRows[] = {
    {"get-vanilla", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
     "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"post-vanilla", kSuiteSecret, "20150830T123600Z", "service",
     "POST\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87",
     "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
    {"get-vanilla-query-order-key-case", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/\nParam1=value1&Param2=value2\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
     "host;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0",
     "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
    {"get-utf8", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/%E1%88%B4\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "2a0a97d02205e45ce2e994789806b19270cfbbb0921b278ccf58f5249ac42102",
     "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
    {"get-vanilla-utf8-query", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/\n%E1%88%B4=bar\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "eb30c5bed55734080471a834cc727ae56beb50e5f39d1bff6d0d38cb192a7073",
     "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
    {"post-x-www-form-urlencoded", kSuiteSecret, "20150830T123600Z", "service",
     "POST\n/\n\ncontent-type:application/x-www-form-urlencoded\nhost:example.amazonaws.com\n"
     "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
     "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "42a5e5bb34198acb3e84da4f085bb7927f2bc277ca766e6d19c73c2154021281",
     "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
    {"get-vanilla-query-unreserved", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/\n-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
     "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\nhost:example.amazonaws.com\n"
     "x-amz-date:20150830T123600Z\n\nhost;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "c30d4703d9f799439be92736156d47ccfb2d879ddf56f5befa6d1d6aab979177",
     "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
    {"get-space", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/example%20space/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n"
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "63ee75631ed7234ae61b5f736dfc7754cdccfedbff4b5128a915706ee9390d86",
     "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
    {"get-header-value-trim", kSuiteSecret, "20150830T123600Z", "service",
     "GET\n/\n\nhost:example.amazonaws.com\nmy-header1:value1\nmy-header2:\"a b c\"\nx-amz-date:20150830T123600Z\n\n"
     "host;my-header1;my-header2;x-amz-date\ne3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
     "a726db9b0df21c14f559d0a978e563112acb1b9e05476f0a6a1c7d68f28605c7",
     "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
    // S3 GET Object with a Range header (signed there, not by this signer).
    {"s3-get-object", kDocsSecret, "20130524T000000Z", "s3",
     "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\n"
     "x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
     "x-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n"
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n"
     "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972",
     "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
};

TEST(AwsSignerV4, PublishedCanonicalRequestsGiveTheirStringsToSignAndSignatures) {
  for (const CanonicalRow& row : kCanonicalRows) {
    SCOPED_TRACE(row.name);
    AwsSigner signer;
    signer.setSecretKey(row.secret);
    CharBuilder canonical(row.canonicalRequest), sts, sig;
    signer.stringToSignV4(row.time, "us-east-1", row.service, canonical, sts);
    EXPECT_EQ(str(sts), row.stringToSign);
    std::string date(row.time, 8);
    signer.signatureV4(date.c_str(), "us-east-1", row.service, sts, sig);
    EXPECT_EQ(str(sig), row.signature);
  }
}

// Query cases of the suite: the raw query and the query line of its
// canonical request.
TEST(AwsSignerV4, CanonicalQueryTable) {
  struct Row {
    const char* query;
    const char* canonical;
  } rows[] = {
      {"Param1=value1", "Param1=value1"},
      {"Param2=value2&Param1=value1", "Param1=value1&Param2=value2"},
      {"Param1=value2&Param1=Value1", "Param1=Value1&Param1=value2"},
      {"Param1=value2&Param1=value1", "Param1=value1&Param1=value2"},
      {"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz="
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"},
      {"\xE1\x88\xB4=bar", "%E1%88%B4=bar"},
      {"", ""},
      {"b=2&a=1", "a=1&b=2"},
      {"delete=", "delete="},
      // A sub-resource without '=' signs with an empty value, as S3 computes it.
      {"delete", "delete="},
      {"lifecycle", "lifecycle="},
      {"max-keys=10&prefix=logs/", "max-keys=10&prefix=logs%2F"},
      {"a=x y&a=x+y", "a=x%20y&a=x%2By"},
      {"k=a=b", "k=a%3Db"},
      {"a=1&&b=2&", "a=1&b=2"},
      // Encoded first, then sorted: "a%20b" sorts before "a-b" as S3 sorts it.
      {"a-b=1&a b=2", "a%20b=2&a-b=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    CharBuilder out;
    EXPECT_TRUE(canonicalQueryStringV4(row.query, out));
    EXPECT_EQ(str(out), row.canonical);
  }
}

TEST(AwsSignerV4, DecodingQueryVariantDecodesValuesFirst) {
  NullLog log;
  CharBuilder out;
  EXPECT_TRUE(buildAwsCanonicalQueryParams("b=%2Fx&a=x+y&acl", out, log));
  EXPECT_EQ(str(out), "a=x%20y&acl=&b=%2Fx");
}

TEST(AwsSignerV4, UriEncodeTable) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"a b/c", "a%20b%2Fc"},
      {"%2f", "%2F"},
      {"%2F", "%2F"},
      {"x%", "x%"},
      {"x%a", "x%A"},
      {"\xC3\xA9", "%C3%A9"},
      {"AZaz09_-~.", "AZaz09_-~."},
      {"+:=&?", "%2B%3A%3D%26%3F"},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    CharBuilder out;
    EXPECT_TRUE(awsUriEncode(row.in, out));
    EXPECT_EQ(str(out), row.out);
  }
}

TEST(AwsSignerV4, CanonicalUriEncodesEachSegmentAsS3Does) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/", "/"},
      {"", "/"},
      {"/test.txt", "/test.txt"},
      {"/a b/c:d+e", "/a%20b/c%3Ad%2Be"},
      {"/test$file.text", "/test%24file.text"},
      {"/docs//x", "/docs//x"},
      {"/50%", "/50%25"},
      {"/\xC3\xA9", "/%C3%A9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.in);
    CharBuilder out;
    awsCanonicalUri(row.in, out);
    EXPECT_EQ(str(out), row.out);
  }
}

// The S3 documentation examples whose signed headers are the ones this
// signer signs, as whole requests.
TEST(AwsSignerV4, S3DocumentationRequestsSignExactly) {
  struct Row {
    const char* name;
    const char* uri;
    const char* query;
    const char* signature;
  } rows[] = {
      {"get-bucket-lifecycle", "/", "lifecycle", "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
      {"list-objects", "/", "max-keys=2&prefix=J", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
  };
  FrozenClock clock(k20130524T000000Z);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AwsSigner signer;
    signer.accessKey.setString("AKIAIOSFODNN7EXAMPLE");
    signer.setSecretKey(kDocsSecret);
    MimeHeader headers;
    headers.setField("Host", "examplebucket.s3.amazonaws.com", nullptr);
    CharBuilder hash, auth;
    VexmoorLog log;
    ASSERT_TRUE(signer.awsAuthHeaderV4("GET", row.uri, row.query, headers, nullptr, 0, hash, auth, log));
    EXPECT_EQ(str(auth), std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
                                     "aws4_request,SignedHeaders=host;x-amz-content-sha256;x-amz-date,Signature=") +
                             row.signature);
    CharBuilder date, sha;
    EXPECT_TRUE(headers.getFieldValue("x-amz-date", date));
    EXPECT_EQ(str(date), "20130524T000000Z");
    EXPECT_TRUE(headers.getFieldValue("x-amz-content-sha256", sha));
    EXPECT_EQ(str(sha), kEmpty);
    EXPECT_EQ(str(hash), kEmpty);
  }
}

// Whole suite requests sign differently by design: the signer adds
// x-amz-content-sha256, signs only x-amz-*, host, content-type and
// content-md5, and keeps the path as S3 does (no dot-segment removal).
TEST(AwsSignerV4, SuiteRequestsDifferByDesignAndSayWhy) {
  struct Row {
    const char* name;
    const char* verb;
    const char* uri;
    const char* extraName;
    const char* extraValue;
    const char* signedHeaders;
    const char* reason;
  } rows[] = {
      {"get-vanilla", "GET", "/", nullptr, nullptr, "host;x-amz-content-sha256;x-amz-date",
       "x-amz-content-sha256 is added and signed"},
      {"get-header-key-duplicate", "GET", "/", "My-Header1", "value1", "host;x-amz-content-sha256;x-amz-date",
       "my-header1 is not among the signed headers"},
      {"get-relative", "GET", "/example/..", nullptr, nullptr, "host;x-amz-content-sha256;x-amz-date",
       "the path is kept as S3 keeps it"},
  };
  FrozenClock clock(k20150830T123600Z);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AwsSigner signer;
    signer.accessKey.setString("AKIDEXAMPLE");
    signer.setSecretKey(kSuiteSecret);
    signer.serviceName.setString("service");
    MimeHeader headers;
    headers.setField("Host", "example.amazonaws.com", nullptr);
    if (row.extraName) headers.setField(row.extraName, row.extraValue, nullptr);
    CharBuilder hash, auth;
    NullLog log;
    ASSERT_TRUE(signer.awsAuthHeaderV4(row.verb, row.uri, "", headers, nullptr, 0, hash, auth, log));
    EXPECT_NE(str(auth).find(std::string("SignedHeaders=") + row.signedHeaders + ","), std::string::npos)
        << row.reason;
    EXPECT_EQ(str(auth).find("5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"), std::string::npos)
        << row.reason;
  }
}

TEST(AwsSignerV4, PayloadHashOfBodyEmptyAndGiven) {
  FrozenClock clock(k20150830T123600Z);
  struct Row {
    const char* body;
    const char* given;
    const char* expected;
  } rows[] = {
      {nullptr, "", kEmpty},
      {"", "", kEmpty},
      {"Param1=value1", "", "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e"},
      {"ignored", "UNSIGNED-PAYLOAD", "UNSIGNED-PAYLOAD"},
  };
  for (const Row& row : rows) {
    AwsSigner signer;
    MimeHeader headers;
    headers.setField("Host", "h", nullptr);
    CharBuilder hash(row.given), auth;
    NullLog log;
    std::uint32_t n = row.body ? static_cast<std::uint32_t>(std::strlen(row.body)) : 0;
    ASSERT_TRUE(signer.awsAuthHeaderV4("put", "/", "", headers, row.body, n, hash, auth, log));
    EXPECT_EQ(str(hash), row.expected);
    CharBuilder sent;
    headers.getFieldValue("x-amz-content-sha256", sent);
    EXPECT_EQ(str(sent), row.expected);
  }
}

TEST(AwsSignerV4, MissingHeadersAreRefusedWithTheirMessages) {
  AwsSigner signer;
  VexmoorLog log;
  MimeHeader noHost;
  CharBuilder canon("x"), signedList("y");
  EXPECT_FALSE(signer.constructAmzHeadersV4(noHost, canon, signedList, log));
  EXPECT_EQ(canon.getSize() + signedList.getSize(), 0u);
  MimeHeader noSha;
  noSha.setField("Host", "h", nullptr);
  EXPECT_FALSE(signer.constructAmzHeadersV4(noSha, canon, signedList, log));
  CharBuilder text;
  log.getText(text);
  EXPECT_NE(str(text).find("The AWS Signature Version 4 algorithm requires the HOST header to be present."),
            std::string::npos);
  EXPECT_NE(str(text).find("The AWS Signature Version 4 algorithm requires the x-amz-content-sha256 header to be "
                           "present."),
            std::string::npos);

  // Through the whole signature: false, the Authorization out untouched.
  MimeHeader empty;
  CharBuilder hash, auth("previous");
  EXPECT_FALSE(signer.awsAuthHeaderV4("GET", "/", "", empty, nullptr, 0, hash, auth, log));
  EXPECT_EQ(str(auth), "previous");
}

TEST(AwsSignerV4, HeadersSortLowerCasedJoinedAndTrimmed) {
  AwsSigner signer;
  NullLog log;
  MimeHeader headers;
  headers.setField("X-Amz-Meta-B", "  two   words ", nullptr);
  headers.setField("x-amz-meta-a", "1", nullptr);
  headers.setField("Host", "h", nullptr);
  headers.setField("User-Agent", "not signed", nullptr);
  headers.setField("Content-Type", "text/plain", nullptr);
  headers.setField("x-amz-content-sha256", kEmpty, nullptr);
  headers.addField("x-amz-meta-a", "2", false, nullptr);
  for (std::int32_t i = 0; i < headers.numFields(); ++i) headers.fieldAt(i)->m_allowFolding = true;
  CharBuilder canon, signedList;
  ASSERT_TRUE(signer.constructAmzHeadersV4(headers, canon, signedList, log));
  EXPECT_EQ(str(canon), std::string("content-type:text/plain\nhost:h\nx-amz-content-sha256:") + kEmpty +
                            "\nx-amz-meta-a:1,2\nx-amz-meta-b:two words\n");
  EXPECT_EQ(str(signedList), "content-type;host;x-amz-content-sha256;x-amz-meta-a;x-amz-meta-b");
  EXPECT_FALSE(headers.getField("Host")->m_allowFolding);
  EXPECT_TRUE(headers.getField("User-Agent")->m_allowFolding);
}

// Neither the secret, nor a derived key, nor the signature reaches the log,
// verbose or not; the credential scope and signed headers do.
TEST(AwsSignerV4, LogKeepsScopeAndRedactsTheSignature) {
  FrozenClock clock(k20130524T000000Z);
  AwsSigner signer;
  signer.accessKey.setString("AKIAIOSFODNN7EXAMPLE");
  signer.setSecretKey(kDocsSecret);
  MimeHeader headers;
  headers.setField("Host", "examplebucket.s3.amazonaws.com", nullptr);
  VexmoorLog log;
  log.setVerbose(true);
  CharBuilder hash, auth;
  ASSERT_TRUE(signer.awsAuthHeaderV4("GET", "/", "lifecycle", headers, nullptr, 0, hash, auth, log));
  CharBuilder text;
  log.getText(text);
  std::string logged = str(text);
  EXPECT_EQ(logged.find(kDocsSecret), std::string::npos);
  EXPECT_EQ(logged.find("fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"), std::string::npos);
  EXPECT_NE(logged.find("Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,SignedHeaders=host;"
                        "x-amz-content-sha256;x-amz-date,Signature=(redacted)"),
            std::string::npos);
  EXPECT_NE(logged.find("canonicalRequest"), std::string::npos);
}

TEST(AwsSignerV4, VersionPropertyAndDefaults) {
  AwsSigner signer;
  EXPECT_EQ(signer.signatureVersion, 4);
  EXPECT_EQ(str(signer.region), "us-east-1");
  EXPECT_EQ(str(signer.serviceName), "s3");
  EXPECT_TRUE(signer.secretKey.isSecure());
  for (auto [in, out] : {std::pair{2, 2}, {3, 2}, {4, 4}, {9, 4}, {0, 2}, {-5, 2}}) {
    signer.setSignatureVersion(in);
    EXPECT_EQ(signer.signatureVersion, out) << in;
  }
  signer.setSecretKey("abc");
  signer.wipeSecretKey();
  EXPECT_EQ(signer.secretKey.getSize(), 0u);
}

// ---- Version 2: the published REST examples.

TEST(AwsSignerV2, PublishedRestExamples) {
  struct Row {
    const char* name;
    const char* verb;
    const char* headers;  // "name:value\n" lines
    const char* resource;
    const char* contentMd5;
    const char* contentType;
    const char* date;
    const char* signature;
  } rows[] = {
      {"object-get", "GET", "", "/awsexamplebucket1/photos/puppy.jpg", nullptr, nullptr,
       "Tue, 27 Mar 2007 19:36:42 +0000", "qgk2+6Sv9/oM7G3qLEjTH1a1l1g="},
      {"object-put", "PUT", "", "/johnsmith/photos/puppy.jpg", nullptr, "image/jpeg",
       "Tue, 27 Mar 2007 21:15:45 +0000", "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
      {"list", "GET", "", "/johnsmith/", nullptr, nullptr, "Tue, 27 Mar 2007 19:42:41 +0000",
       "htDYFYduRNen8P9ZfE/s9SuKy0U="},
      {"fetch-acl", "GET", "", "/johnsmith/?acl", nullptr, nullptr, "Tue, 27 Mar 2007 19:44:46 +0000",
       "c2WLPFtWHVgbEmeEG93a4cG37dM="},
      // x-amz-date takes the date line; the caller's date is not used.
      {"delete", "DELETE", "x-amz-date:Tue, 27 Mar 2007 21:20:26 +0000\n", "/johnsmith/photos/puppy.jpg", nullptr,
       nullptr, "Tue, 27 Mar 2007 21:20:27 +0000", "lx3byBScXR6KzyMaifNkardMwNk="},
      {"upload", "PUT",
       "X-Amz-Meta-ReviewedBy:joe@johnsmith.net\nX-Amz-Meta-ReviewedBy:jane@johnsmith.net\n"
       "X-Amz-Meta-FileChecksum:0x02661779\nX-Amz-Meta-ChecksumAlgorithm:crc32\nx-amz-acl:public-read\n",
       "/static.johnsmith.net/db-backup.dat.gz", "4gJE4saaMU4BqNR0kLY+lw==", "application/x-download",
       "Tue, 27 Mar 2007 21:06:08 +0000", "ilyl83RwaSoYIEdixDQcA4OnAnc="},
      {"list-all-buckets", "GET", "", "/", nullptr, nullptr, "Wed, 28 Mar 2007 01:29:59 +0000",
       "qGdzdERIC03wnaRNKh6OqZehG9s="},
      {"unicode-keys", "GET", "", "/dictionary/fran%C3%A7ais/pr%c3%a9f%c3%a8re", nullptr, nullptr,
       "Wed, 28 Mar 2007 01:49:49 +0000", "DNEZGsoieTZ92F3bUfSPQcbGmlM="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AwsSigner signer;
    signer.signatureVersion = 2;
    signer.accessKey.setString("AKIAIOSFODNN7EXAMPLE");
    signer.setSecretKey(kDocsSecret);
    MimeHeader headers;
    std::istringstream lines(row.headers);
    for (std::string line; std::getline(lines, line);) {
      std::size_t colon = line.find(':');
      headers.addField(line.substr(0, colon).c_str(), line.substr(colon + 1).c_str(), false, nullptr);
    }
    CharBuilder md5, auth;
    VexmoorLog log;
    EXPECT_TRUE(signer.awsAuthHeaderV2(row.verb, headers, row.resource, nullptr, 0, row.contentMd5, row.contentType,
                                       row.date, md5, auth, log));
    EXPECT_EQ(str(auth), std::string("AWS AKIAIOSFODNN7EXAMPLE:") + row.signature);
    EXPECT_EQ(str(md5), row.contentMd5 ? row.contentMd5 : "");
  }
}

TEST(AwsSignerV2, StringToSignTable) {
  struct Row {
    const char* name;
    const char* resource;
    const char* body;
    const char* amzHeader;
    const char* expected;
  } rows[] = {
      {"blank-in-key", "/mybucket/photos/a b.jpg", nullptr, nullptr, "GET\n\n\nD\n/mybucket/photos/a%20b.jpg"},
      {"query-kept", "/bucket/key?acl", nullptr, nullptr, "GET\n\n\nD\n/bucket/key?acl"},
      {"body-md5", "/b/k", "", nullptr, "GET\n\n\nD\n/b/k"},
      {"body-md5-nonempty", "/b/k", "abc", nullptr, "GET\nkAFQmDzST7DWlj99KOF/cg==\n\nD\n/b/k"},
      {"no-resource", nullptr, nullptr, nullptr, "GET\n\n\nD\n"},
      {"amz-sorted", "/r", nullptr, "X-Amz-Meta-B: y \nx-amz-meta-a:x", "GET\n\n\nD\nx-amz-meta-a:x\nx-amz-meta-b:y\n/r"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AwsSigner signer;
    MimeHeader headers;
    if (row.amzHeader) headers.loadMimeHeaderText(row.amzHeader, nullptr, 65001, CharBuilder(), nullptr);
    NullLog log;
    CharBuilder amz, md5, sts;
    signer.canonicalAmzHeadersV2(headers, amz, log);
    std::uint32_t n = row.body ? static_cast<std::uint32_t>(std::strlen(row.body)) : 0;
    signer.s3_buildStringToSign("GET", headers, row.body, n, nullptr, nullptr, "D", amz.getString(), row.resource,
                                md5, sts, log);
    EXPECT_EQ(str(sts), row.expected);
  }
}

TEST(AwsSignerV2, SignIsBase64HmacSha1) {
  AwsSigner signer;
  signer.setSecretKey("key");
  CharBuilder out("junk");
  signer.signV2(CharBuilder("The quick brown fox jumps over the lazy dog"), out);
  EXPECT_EQ(str(out), "3nybhbi3iqa8ino29wqQcBydtNk=");
}

// ---- Differential against botocore.

std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string bodyBytes(std::size_t n, int seed) {
  std::string b(n, '\0');
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((seed * 7 + i * 131 + (i >> 8)) & 255);
  return b;
}

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t tab = line.find('\t', pos);
    parts.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
    if (tab == std::string::npos) return parts;
    pos = tab + 1;
  }
}

TEST(AwsSignerDifferential, BotocoreOnRandomRequests) {
  if (!ks::test::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  std::filesystem::path dir = ks::test::MakeTempDir("botocore");
  std::filesystem::path out = dir / "cases.txt";
  std::filesystem::path script = ks::test::SourceDir() / "tests/toolkit/httpapi/tools/botocore_sign.py";
  int rc = ks::test::runProgram({"/usr/bin/python3", script.string(), out.string(), "2000", "125"}, dir / "log.txt");
  if (rc != 0) GTEST_SKIP() << "botocore is not installed (./dev installs python3-botocore)";

  FrozenClock clock(k20150830T123600Z);
  std::ifstream in(out);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = splitTabs(line);
    ASSERT_EQ(f.size(), 10u) << line;
    SCOPED_TRACE(line.substr(0, 200));
    const std::string verb = f[0], host = unhex(f[1]), key = unhex(f[2]), query = unhex(f[3]),
                      headerText = unhex(f[4]), resource = unhex(f[7]);
    const std::string body = bodyBytes(std::stoul(f[5]), std::stoi(f[6]));

    AwsSigner signer;
    signer.accessKey.setString("AKIDEXAMPLE");
    signer.setSecretKey(kSuiteSecret);
    NullLog log;

    MimeHeader headers;
    headers.setField("Host", host.c_str(), nullptr);
    std::string contentType;
    std::istringstream lines(headerText);
    for (std::string h; std::getline(lines, h);) {
      std::size_t colon = h.find(':');
      std::string name = h.substr(0, colon), value = h.substr(colon + 1);
      if (name == "Content-Type") contentType = value;
      headers.addField(name.c_str(), value.c_str(), false, nullptr);
    }
    CharBuilder hash, auth;
    ASSERT_TRUE(signer.awsAuthHeaderV4(verb.c_str(), ("/" + key).c_str(), query.c_str(), headers, body.data(),
                                       static_cast<std::uint32_t>(body.size()), hash, auth, log));
    std::string peer = f[8];
    for (std::size_t p; (p = peer.find(", ")) != std::string::npos;) peer.erase(p + 1, 1);
    EXPECT_EQ(str(auth), peer);

    MimeHeader v2headers;
    v2headers.loadMimeHeaderText(headerText.c_str(), nullptr, 65001, CharBuilder(), nullptr);
    v2headers.removeField("Content-Type", true);
    CharBuilder md5, auth2;
    signer.awsAuthHeaderV2(verb.c_str(), v2headers, resource.c_str(), body.data(),
                           static_cast<std::uint32_t>(body.size()), nullptr,
                           contentType.empty() ? nullptr : contentType.c_str(), "Sun, 30 Aug 2015 12:36:00 GMT", md5,
                           auth2, log);
    EXPECT_EQ(str(auth2), f[9]);
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

}  // namespace
