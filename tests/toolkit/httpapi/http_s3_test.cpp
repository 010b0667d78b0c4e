// The S3 requests against peers/s3_server.py, an in-memory S3 that checks
// every version 2 and 4 signature by AWS's published algorithms. The Http
// object reaches "BUCKET.s3.test" through its HTTP proxy setting pointed at
// that server, so no name has to resolve.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/toolkit/httpapi/echo_peer.h"
#include "toolkit/api/string_array_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_array.h"
#include "toolkit/httpapi/http_s3.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"

using namespace httpapi_test;

namespace {

const char* kAccess = "AKIDS3TEST";
const char* kSecret = "s3cret/Key+for=tests";

struct S3Peer {
  explicit S3Peer(const char* name, bool tls = false) {
    if (!std::filesystem::exists("/usr/bin/python3")) return;
    dir = ks::test::MakeTempDir(name);
    const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/peers/s3_server.py";
    std::vector<std::string> argv{"/usr/bin/python3", script.string(), (dir / "port").string(),
                                  (dir / "requests.jsonl").string(), "s3.test", kAccess, kSecret};
    if (tls) {
      const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
      if (ks::test::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                "/CN=s3.test", "-keyout", key, "-out", cert},
                               dir / "openssl.txt") != 0)
        return;
      argv.push_back(cert);
      argv.push_back(key);
    }
    server = std::make_unique<ks::test::PeerProcess>(argv, dir / "output.txt");
    port = ks::test::waitPortFile(dir / "port");
  }
  // The requests the server saw, one JSON object each.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir / "requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  int port = 0;
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> server;
};

S3Peer& peer() {
  static S3Peer p("s3_peer");
  return p;
}

#define NEED_S3()               \
  if (peer().port == 0) GTEST_SKIP() << "/usr/bin/python3 is needed for the S3 peer"

void configure(Http& h, int version, const char* secret = kSecret) {
  Ms proxy("127.0.0.1"), endpoint("s3.test"), access(kAccess), sec(secret);
  h->put_HttpProxyHostname(proxy);
  h->put_HttpProxyPort(peer().port);
  h->put_AwsEndpoint(endpoint);
  h->put_AwsAccessKey(access);
  h->put_AwsSecretKey(sec);
  h->put_AwsSignatureVersion(version);
  h->put_S3UseHttps(false);
}

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string textOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class S3Versions : public ::testing::TestWithParam<int> {};

}  // namespace

// One table for both signature versions: every method, object names with
// blanks, '/', ':', '+' and 'é', and what the server ends up holding.
TEST_P(S3Versions, EveryMethodAgainstTheCheckingServer) {
  NEED_S3();
  WinDir files("s3_" + std::to_string(GetParam()));
  if (files.host.empty()) GTEST_SKIP() << "no drive C";
  Http h;
  configure(h, GetParam());
  const std::string bucket = "Tbl" + std::to_string(GetParam()) + "-" + std::to_string(::getpid());
  std::string lower = bucket;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Ms b(bucket);
  ASSERT_TRUE(h->S3_CreateBucket(b, nullptr)) << logText(*h);
  Ms list;
  ASSERT_TRUE(h->S3_ListBuckets(list, nullptr)) << logText(*h);
  EXPECT_NE(list.str().find("<Name>" + lower + "</Name>"), std::string::npos);

  const std::vector<std::string> names = {"logs/a b.txt", "logs/x+y:z.bin", "logs/caf\xc3\xa9.txt",
                                          "//lead/slash.txt", "other.txt",
                                          "docs//two.txt"};
  for (const auto& n : names) {
    Ms type("text/plain"), obj(n);
    ASSERT_TRUE(h->S3_UploadBytes(bytesOf("body of " + n), type, b, obj, nullptr)) << n << logText(*h);
  }
  // The leading slashes are dropped: the object is "lead/slash.txt".
  ByteBuffer got;
  Ms lead("lead/slash.txt");
  ASSERT_TRUE(h->S3_DownloadBytes(b, lead, got, nullptr)) << logText(*h);
  EXPECT_EQ(textOf(got), "body of //lead/slash.txt");

  // A string in a charset, sent as that charset's bytes.
  Ms text("caf\xc3\xa9"), charset("iso-8859-1"), type("text/plain"), sobj("str/latin1.txt");
  ASSERT_TRUE(h->S3_UploadString(text, charset, type, b, sobj, nullptr)) << logText(*h);
  ASSERT_TRUE(h->S3_DownloadBytes(b, sobj, got, nullptr));
  EXPECT_EQ(textOf(got), "caf\xe9");
  Ms back;
  ASSERT_TRUE(h->S3_DownloadString(b, sobj, charset, back, nullptr)) << logText(*h);
  EXPECT_EQ(back.str(), "caf\xc3\xa9");

  // Files, the empty one included: signed by their MD5 or SHA-256.
  std::ofstream(files.host / "up.bin", std::ios::binary) << std::string(70000, 'q') << "end";
  std::ofstream(files.host / "empty.bin", std::ios::binary).close();
  for (const char* leaf : {"up.bin", "empty.bin"}) {
    Ms path(files.win + leaf), ftype("application/octet-stream"), fobj(std::string("files/") + leaf);
    ASSERT_TRUE(h->S3_UploadFile(path, ftype, b, fobj, nullptr)) << leaf << logText(*h);
    EXPECT_NE(logText(*h).find(GetParam() == 2 ? "fileMd5" : "fileSha256"), std::string::npos);
    Ms dpath(files.win + std::string("down_") + leaf);
    ASSERT_TRUE(h->S3_DownloadFile(b, fobj, dpath, nullptr)) << logText(*h);
    EXPECT_EQ(readFile(files.host / (std::string("down_") + leaf)), readFile(files.host / leaf));
  }

  // The list parameters reach the server and its signature check.
  Ms withParams(bucket + "?prefix=logs/&max-keys=10"), objects;
  ASSERT_TRUE(h->S3_ListBucketObjects(withParams, objects, nullptr)) << logText(*h);
  EXPECT_NE(logText(*h).find("Using params..."), std::string::npos);
  for (const auto& n : {"logs/a b.txt", "logs/x+y:z.bin", "logs/caf\xc3\xa9.txt"})
    EXPECT_NE(objects.str().find(std::string("<Key>") + n + "</Key>"), std::string::npos) << n;
  EXPECT_EQ(objects.str().find("other.txt"), std::string::npos);

  for (const auto& n : names) {
    if (n[0] == '/') continue;
    Ms obj(n);
    ASSERT_TRUE(h->S3_DownloadBytes(b, obj, got, nullptr)) << n << logText(*h);
    EXPECT_EQ(textOf(got), "body of " + n);
    EXPECT_EQ(h->S3_FileExists(b, obj, nullptr), 1) << n;
  }
  Ms missing("no/such key");
  EXPECT_EQ(h->S3_FileExists(b, missing, nullptr), 0);
  EXPECT_FALSE(h->S3_DownloadBytes(b, missing, got, nullptr));
  EXPECT_NE(textOf(got).find("NoSuchKey"), std::string::npos);

  Ms plus("logs/x+y:z.bin");
  EXPECT_TRUE(h->S3_DeleteObject(b, plus, nullptr)) << logText(*h);
  EXPECT_EQ(h->S3_FileExists(b, plus, nullptr), 0);

  CharBuilderArray entries;
  entries.ownsElements = 1;
  entries.appendString("logs/a b.txt");
  entries.appendString("logs/caf\xc3\xa9.txt;VersionId=v3");
  Response multi(h->S3_DeleteMultipleObjects(b, entries, nullptr));
  ASSERT_NE(multi.p, nullptr) << logText(*h);
  EXPECT_NE(multi.body().find("<VersionId>v3</VersionId>"), std::string::npos) << multi.body();
  Ms gone("logs/a b.txt");
  EXPECT_EQ(h->S3_FileExists(b, gone, nullptr), 0);

  // A bucket with objects is not deleted; an emptied one is, with 204.
  EXPECT_FALSE(h->S3_DeleteBucket(b, nullptr));
  for (const char* n : {"lead/slash.txt", "other.txt", "docs//two.txt", "str/latin1.txt", "files/up.bin", "files/empty.bin"}) {
    Ms obj(n);
    EXPECT_TRUE(h->S3_DeleteObject(b, obj, nullptr)) << n;
  }
  EXPECT_TRUE(h->S3_DeleteBucket(b, nullptr)) << logText(*h);
}

TEST_P(S3Versions, WrongSecretIsRefusedBySignature) {
  NEED_S3();
  Http h;
  configure(h, GetParam(), "not-the-secret");
  Ms b("wrongsecret"), out;
  EXPECT_FALSE(h->S3_ListBuckets(out, nullptr));
  EXPECT_NE(out.str().find("SignatureDoesNotMatch"), std::string::npos) << out.str();
  EXPECT_FALSE(h->S3_CreateBucket(b, nullptr));
  // Logged signatures are redacted.
  EXPECT_NE(logText(*h).find("(redacted)"), std::string::npos);
}

// After each S3 method the header block holds nothing it wrote: a plain
// request of the same object to another server carries no signature.
TEST_P(S3Versions, NothingSignedLeaksIntoTheNextRequest) {
  NEED_S3();
  NEED_PEERS();
  Http h;
  configure(h, GetParam());
  Ms mine("X-Mine"), mineValue("kept");
  h->SetRequestHeader(mine, mineValue);
  Ms b("leak" + std::to_string(GetParam())), obj("k.txt"), type("text/plain"), out;
  const std::vector<std::function<void()>> calls = {
      [&] { h->S3_CreateBucket(b, nullptr); },
      [&] { h->S3_UploadBytes(bytesOf("x"), type, b, obj, nullptr); },
      [&] { h->S3_ListBucketObjects(b, out, nullptr); },
      [&] {
        ByteBuffer got;
        h->S3_DownloadBytes(b, obj, got, nullptr);
      },
      [&] { h->S3_FileExists(b, obj, nullptr); },
      [&] {
        CharBuilderArray e;
        e.ownsElements = 1;
        e.appendString("k.txt");
        Response r(h->S3_DeleteMultipleObjects(b, e, nullptr));
      },
      [&] { h->S3_DeleteBucket(b, nullptr); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    h->put_HttpProxyPort(peer().port);
    Ms proxy("127.0.0.1");
    h->put_HttpProxyHostname(proxy);
    calls[i]();
    Ms none("");
    h->put_HttpProxyHostname(none);
    Ms url(second().url("/plain")), answer;
    ASSERT_TRUE(h->QuickGetStr(url, answer, nullptr)) << i;
    const auto j = nlohmann::json::parse(answer.str(), nullptr, false);
    for (const char* name : {"Authorization", "Date", "x-amz-date", "x-amz-content-sha256", "Content-MD5"})
      EXPECT_TRUE(sent(j, name).empty()) << "call " << i << " left " << name;
    EXPECT_EQ(sent(j, "Host"), Values{"127.0.0.1:" + std::to_string(second().port)}) << i;
    EXPECT_EQ(sent(j, "X-Mine"), Values{"kept"}) << i;
  }
}

// A 307 is followed once, re-signed, only within the endpoint's domain.
TEST_P(S3Versions, RedirectsStayInsideTheEndpointDomain) {
  NEED_S3();
  Http h;
  configure(h, GetParam());
  Ms same("redir-same"), foreign("redir-foreign"), obj("moved.txt"), type("text/plain");
  ASSERT_TRUE(h->S3_CreateBucket(same, nullptr));
  ASSERT_TRUE(h->S3_CreateBucket(foreign, nullptr));
  EXPECT_TRUE(h->S3_UploadBytes(bytesOf("moved"), type, same, obj, nullptr)) << logText(*h);
  ByteBuffer got;
  EXPECT_TRUE(h->S3_DownloadBytes(same, obj, got, nullptr));
  EXPECT_EQ(textOf(got), "moved");

  EXPECT_FALSE(h->S3_UploadBytes(bytesOf("secret"), type, foreign, obj, nullptr));
  EXPECT_NE(logText(*h).find("307"), std::string::npos);
  for (const auto& r : peer().requests()) EXPECT_NE(r["host"], "foreign.example") << r.dump();
}

// The sub-resource is signed and sent alike, so the server accepts it.
TEST_P(S3Versions, QueryStringIsSignedAndSent) {
  NEED_S3();
  Http h;
  configure(h, GetParam());
  Ms b("subres" + std::to_string(GetParam())), obj("a b.txt"), type("text/plain"), sub("??acl");
  ASSERT_TRUE(h->S3_CreateBucket(b, nullptr));
  ASSERT_TRUE(h->S3_UploadBytes(bytesOf("acl body"), type, b, obj, nullptr));
  h->put_S3QueryString(sub);
  ByteBuffer got;
  EXPECT_TRUE(h->S3_DownloadBytes(b, obj, got, nullptr)) << logText(*h);
  EXPECT_EQ(peer().requests().back()["target"], "/a%20b.txt?acl");
}

// The entries of a string array, a version entry among them; the array is
// left as it was.
TEST_P(S3Versions, MultiDeleteFromStringArray) {
  NEED_S3();
  Http h;
  configure(h, GetParam());
  Ms b("arr" + std::to_string(GetParam()) + "-" + std::to_string(::getpid()));
  ASSERT_TRUE(h->S3_CreateBucket(b, nullptr)) << logText(*h);
  for (const char* n : {"one.txt", "caf\xc3\xa9 two.txt", "kept.txt"}) {
    Ms type("text/plain"), obj(n);
    ASSERT_TRUE(h->S3_UploadBytes(bytesOf(n), type, b, obj, nullptr)) << n << logText(*h);
  }
  StringArrayImpl* names = StringArrayImpl::create();
  ASSERT_NE(names, nullptr);
  ASSERT_TRUE(names->appendUtf8("one.txt"));
  ASSERT_TRUE(names->appendUtf8("caf\xc3\xa9 two.txt;VersionId=v7"));
  Response r(h->S3_DeleteMultipleObjects(b, *names, nullptr));
  ASSERT_NE(r.p, nullptr) << logText(*h);
  EXPECT_NE(r.body().find("<VersionId>v7</VersionId>"), std::string::npos) << r.body();
  EXPECT_EQ(names->count(), 2);
  names->decRef();
  for (const char* n : {"one.txt", "caf\xc3\xa9 two.txt"}) {
    Ms obj(n);
    EXPECT_EQ(h->S3_FileExists(b, obj, nullptr), 0) << n;
  }
  Ms kept("kept.txt");
  EXPECT_EQ(h->S3_FileExists(b, kept, nullptr), 1);
  EXPECT_TRUE(h->S3_DeleteObject(b, kept, nullptr));
  EXPECT_TRUE(h->S3_DeleteBucket(b, nullptr)) << logText(*h);
}

INSTANTIATE_TEST_SUITE_P(SignatureVersions, S3Versions, ::testing::Values(2, 4));

TEST(S3Requests, FileExistsWithoutAnyServerIsMinusOne) {
  Http h;
  Ms proxy("127.0.0.1"), endpoint("s3.test");
  h->put_HttpProxyHostname(proxy);
  h->put_HttpProxyPort(1);  // nothing listens there
  h->put_AwsEndpoint(endpoint);
  h->put_S3UseHttps(false);
  Ms b("b"), obj("o");
  EXPECT_EQ(h->S3_FileExists(b, obj, nullptr), -1);
}

TEST(S3Requests, FileExistsAsTaskStartsWithTwo) {
  NEED_S3();
  Http h;
  configure(h, 4);
  Ms b("taskbucket"), obj("t.txt"), type("text/plain");
  ASSERT_TRUE(h->S3_CreateBucket(b, nullptr));
  ASSERT_TRUE(h->S3_UploadBytes(bytesOf("t"), type, b, obj, nullptr));
  h->put_BackgroundMode(true);
  EXPECT_EQ(h->S3_FileExists(b, obj, nullptr), 2);
  for (int i = 0; i < 500 && !h->get_TaskFinished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(h->get_TaskFinished());
  EXPECT_EQ(h->get_TaskResultInt(), 1);
}

// ---- The text steps

TEST(S3TextSteps, ListParamsDeleteEntriesAndRedirectTargets) {
  CharBuilder bucket, params, key, version, host;
  EXPECT_TRUE(s3SplitListParams("mybucket?prefix=logs/&max-keys=10", bucket, params));
  EXPECT_STREQ(bucket.getString(), "mybucket");
  EXPECT_STREQ(params.getString(), "?prefix=logs/&max-keys=10");
  EXPECT_FALSE(s3SplitListParams("plain", bucket, params));
  EXPECT_STREQ(bucket.getString(), "plain");
  EXPECT_EQ(params.getSize(), 0u);

  struct Entry {
    const char* in;
    const char* key;
    const char* version;
  };
  for (const Entry& e : {Entry{"a.txt", "a.txt", ""}, Entry{"b.txt;VersionId=3", "b.txt", "3"},
                         Entry{"c; VersionId=\"x y\"", "c", "x y"}, Entry{"d;other=1", "d;other=1", ""}}) {
    s3SplitDeleteEntry(e.in, key, version);
    EXPECT_STREQ(key.getString(), e.key) << e.in;
    EXPECT_STREQ(version.getString(), e.version) << e.in;
  }

  struct Target {
    const char* url;
    bool allowed;
  };
  for (const Target& t : {Target{"http://b.s3-eu-west-1.amazonaws.com/k", true},
                          Target{"https://B.S3.AMAZONAWS.COM/k", true}, Target{"http://evil.example/k", false},
                          Target{"http://amazonaws.com.evil.example/k", false}, Target{"/relative", false},
                          Target{"ftp://b.s3.amazonaws.com/k", false}, Target{"", false}}) {
    EXPECT_EQ(s3RedirectTargetAllowed(t.url, "s3.amazonaws.com", host), t.allowed) << t.url;
    EXPECT_EQ(host.getSize() > 0, t.allowed) << t.url;
  }
}

// ---- Presigned URLs

// AWS's published example of a presigned GET (Signature Version 4).
TEST(S3Presign, PublishedVersion4ExampleExactly) {
  Http h;
  Ms endpoint("s3.amazonaws.com"), access("AKIAIOSFODNN7EXAMPLE"), secret("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  h->put_AwsEndpoint(endpoint);
  h->put_AwsAccessKey(access);
  h->put_AwsSecretKey(secret);
  Ms b("examplebucket"), path("test.txt"), service("s3"), url;
  ASSERT_TRUE(h->s3_GenerateUrlV4(true, b, path, 86400, service, "20130524T000000Z", url, h->getLog()));
  EXPECT_EQ(url.str(),
            "https://examplebucket.s3.amazonaws.com/test.txt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
            "AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request&X-Amz-Date=20130524T000000Z&X-Amz-"
            "Expires=86400&X-Amz-SignedHeaders=host&X-Amz-Signature="
            "aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404");
}

TEST(S3Presign, EdgeCasesOfBothVersions) {
  Http h;
  Ms endpoint("s3.test"), access("AK"), secret("SK");
  h->put_AwsEndpoint(endpoint);
  h->put_AwsAccessKey(access);
  h->put_AwsSecretKey(secret);
  CalendarTime expiry;
  expiry.setFromUnixTime64(false, 2000000000);
  Ms service("s3"), url;
  struct Case {
    const char* bucket;
    const char* path;
    const char* v2Head;
    const char* v4Head;
  };
  for (const Case& c : {Case{"my.bucket", "a b.txt", "https://s3.test/my.bucket/a%20b.txt?AWSAccessKeyId=AK&Expires=2000000000&",
                             "http://s3.test/my.bucket/a%20b.txt?X-Amz-Algorithm="},
                        Case{"MyBucket", "x.txt", "https://mybucket.s3.test/x.txt?",
                             "http://mybucket.s3.test/x.txt?"},
                        Case{"My.Bucket", "k", "https://s3.test/my.bucket/k?", "http://s3.test/My.Bucket/k?"},
                        Case{"b", "/docs//a.txt", "https://b.s3.test//docs//a.txt?", "http://b.s3.test/docs//a.txt?"},
                        Case{"b", "p+q", "https://b.s3.test/p%2Bq?", "http://b.s3.test/p%2Bq?"}}) {
    Ms b(c.bucket), path(c.path);
    ASSERT_TRUE(h->S3_GenerateUrl(b, path, expiry, url));
    EXPECT_EQ(url.str().rfind(c.v2Head, 0), 0u) << url.str();
    ASSERT_TRUE(h->S3_GenerateUrlV4(false, b, path, 60, service, url));
    EXPECT_EQ(url.str().rfind(c.v4Head, 0), 0u) << url.str();
  }
  // A date-time object gives the URL of its UTC moment.
  for (std::int64_t when : {std::int64_t{2000000000}, std::int64_t{1700000123}}) {
    DateTimeImpl* dt = DateTimeImpl::create();
    ASSERT_NE(dt, nullptr);
    ASSERT_TRUE(dt->SetFromUnixTime64(false, when));
    CalendarTime same;
    same.setFromUnixTime64(false, when);
    Ms b("my.bucket"), path("a b.txt"), fromObject, fromTime;
    ASSERT_TRUE(h->S3_GenerateUrl(b, path, *dt, fromObject)) << logText(*h);
    ASSERT_TRUE(h->S3_GenerateUrl(b, path, same, fromTime));
    EXPECT_EQ(fromObject.str(), fromTime.str());
    EXPECT_NE(fromObject.str().find("&Expires=" + std::to_string(when) + "&"), std::string::npos) << fromObject.str();
    dt->decRef();
  }
  Http bare;
  Ms b("b"), path("p");
  EXPECT_FALSE(bare->S3_GenerateUrl(b, path, expiry, url));
  EXPECT_EQ(url.str(), "");
  EXPECT_NE(logText(*bare).find("AwsAccessKey and AwsSecretKey properties must be set."), std::string::npos);
}

namespace {

// Python's http.client fetches the URL from 127.0.0.1:port with the URL's
// host as "Host"; the status it got.
int fetchStatus(const std::string& url, int port, bool tls, const std::filesystem::path& dir) {
  const std::string script =
      "import http.client, ssl, sys\n"
      "from urllib.parse import urlsplit\n"
      "u = urlsplit(sys.argv[1])\n"
      "if sys.argv[3] == '1':\n"
      "    c = http.client.HTTPSConnection('127.0.0.1', int(sys.argv[2]), "
      "context=ssl._create_unverified_context())\n"
      "else:\n"
      "    c = http.client.HTTPConnection('127.0.0.1', int(sys.argv[2]))\n"
      "c.putrequest('GET', u.path + '?' + u.query, skip_host=True)\n"
      "c.putheader('Host', u.hostname)\n"
      "c.endheaders()\n"
      "r = c.getresponse()\n"
      "body = r.read()\n"
      "sys.exit(0 if r.status == 200 and body == b'presigned body' else (3 if r.status == 403 else 4))\n";
  const int rc = ks::test::runProgram({"/usr/bin/python3", "-c", script, url, std::to_string(port), tls ? "1" : "0"},
                                      dir / "fetch.txt");
  return rc == 0 ? 200 : (rc == 3 ? 403 : -rc);
}

}  // namespace

TEST(S3Presign, UrlsOfBothVersionsWorkUntilTheyExpire) {
  NEED_S3();
  Http h;
  configure(h, 4);
  Ms b("presigned"), obj("dir/a b.txt"), type("text/plain"), service("s3"), url;
  ASSERT_TRUE(h->S3_CreateBucket(b, nullptr));
  ASSERT_TRUE(h->S3_UploadBytes(bytesOf("presigned body"), type, b, obj, nullptr));
  ASSERT_TRUE(h->S3_GenerateUrlV4(false, b, obj, 2, service, url));
  EXPECT_EQ(fetchStatus(url.str(), peer().port, false, peer().dir), 200) << url.str();

  // Version 2 is always https: a TLS instance that starts with the object.
  S3Peer tlsPeer("s3_tls_peer", true);
  if (tlsPeer.port == 0) GTEST_SKIP() << "openssl is needed for the test certificate";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  CalendarTime later, earlier;
  later.setFromUnixTime64(false, now + 60);
  earlier.setFromUnixTime64(false, now - 5);
  ASSERT_TRUE(h->S3_GenerateUrl(b, obj, later, url));
  EXPECT_EQ(url.str().rfind("https://presigned.s3.test/dir/a%20b.txt?AWSAccessKeyId=", 0), 0u) << url.str();
  EXPECT_EQ(fetchStatus(url.str(), tlsPeer.port, true, tlsPeer.dir), 200) << url.str();
  ASSERT_TRUE(h->S3_GenerateUrl(b, obj, earlier, url));
  EXPECT_EQ(fetchStatus(url.str(), tlsPeer.port, true, tlsPeer.dir), 403) << url.str();

  // The version 4 URL past its two seconds.
  ASSERT_TRUE(h->S3_GenerateUrlV4(false, b, obj, 2, service, url));
  std::this_thread::sleep_for(std::chrono::milliseconds(3100));
  EXPECT_EQ(fetchStatus(url.str(), peer().port, false, peer().dir), 403) << url.str();
}

namespace {

std::string percentDecoded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string queryValue(const std::string& url, const std::string& name) {
  const std::size_t at = url.find(name + "=");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 1;
  return url.substr(from, url.find('&', from) - from);
}

}  // namespace

// Our presigned URLs against botocore's query signers on the same inputs.
TEST(S3Presign, SignaturesMatchBotocore) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed";
  const auto dir = ks::test::MakeTempDir("s3_botocore");
  if (ks::test::runProgram({"/usr/bin/python3", "-c", "import botocore"}, dir / "probe.txt") != 0)
    GTEST_SKIP() << "python3-botocore is needed";
  Http h;
  Ms endpoint("s3.test"), access("AKIDEXAMPLE"), secret("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"), region("eu-west-2");
  h->put_AwsEndpoint(endpoint);
  h->put_AwsAccessKey(access);
  h->put_AwsSecretKey(secret);
  h->put_AwsRegion(region);
  CalendarTime expiry;
  expiry.setFromUnixTime64(false, 2000000000);
  Ms service("s3");
  std::vector<std::string> ours, lines;
  for (const auto& [bucket, path] : std::vector<std::pair<std::string, std::string>>{
           {"plain", "a.txt"},
           {"plain", "dir/a b.txt"},
           {"plain", "caf\xc3\xa9/x+y:z.bin"},
           {"my.bucket", "docs/a.txt"},
           {"MixedCase", "k~1_-.txt"}}) {
    Ms b(bucket), p(path), url;
    ASSERT_TRUE(h->S3_GenerateUrl(b, p, expiry, url));
    ours.push_back(percentDecoded(queryValue(url.str(), "Signature")));
    // botocore takes the version 2 resource from the URL path, so it is
    // given the path-style form of a virtual-host URL.
    std::string base = url.str().substr(0, url.str().find('?'));
    const std::string vhost = ".s3.test/";
    if (const std::size_t at = base.find(vhost); at != std::string::npos && at > 8)
      base = "https://s3.test/" + base.substr(8, at - 8) + "/" + base.substr(at + vhost.size());
    lines.push_back("2 " + base + " 2000000000");
    ASSERT_TRUE(h->s3_GenerateUrlV4(true, b, p, 3600, service, "20240229T235959Z", url, h->getLog()));
    ours.push_back(queryValue(url.str(), "X-Amz-Signature"));
    lines.push_back("4 " + url.str().substr(0, url.str().find('?')) + " 20240229T235959Z 3600");
  }
  {
    std::ofstream in(dir / "in.txt");
    for (const auto& l : lines) in << l << "\n";
  }
  const auto tool = ks::test::SourceDir() / "tests/toolkit/httpapi/tools/botocore_presign.py";
  const std::string cmd = "/usr/bin/python3 '" + tool.string() +
                          "' AKIDEXAMPLE 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY' eu-west-2 < '" +
                          (dir / "in.txt").string() + "'";
  ASSERT_EQ(ks::test::runProgram({"/bin/sh", "-c", cmd}, dir / "out.txt"), 0) << readFile(dir / "out.txt");
  std::ifstream out(dir / "out.txt");
  for (std::size_t i = 0; i < ours.size(); ++i) {
    std::string theirs;
    ASSERT_TRUE(std::getline(out, theirs)) << i;
    EXPECT_EQ(ours[i], theirs) << lines[i];
  }
}
