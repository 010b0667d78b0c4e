// Posts, puts, full requests and downloads of the HTTP object against the
// raw-bytes echo responder on 127.0.0.1 (and ::1): what each method puts
// on the wire, gzip bodies inflated and their Content-MD5 checked by
// Python, the status rules, answers cut short, ranges and resumes, and the
// same request sent at once and from a background task.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/toolkit/httpapi/echo_peer.h"
#include "tests/toolkit/httpapi/task_test_owner.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/httpapi/http_request_impl.h"
#include "toolkit/json/json_object_impl.h"

namespace {

using httpapi_test::EchoPeer;
using httpapi_test::eventually;
using httpapi_test::first;
using httpapi_test::Http;
using httpapi_test::logText;
using httpapi_test::Ms;
using httpapi_test::Response;
using httpapi_test::second;
using httpapi_test::sent;
using httpapi_test::Values;
using httpapi_test::WinDir;

// Copies by pointer and length rather than as a C string, so bytes after a NUL are kept; the range
// pattern used by the downloads starts with one.
std::string bytesOf(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// The length is narrowed to 32 bits, so the input has to stay under 4 GiB.
ByteBuffer bufferOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

// The text is passed as a C string, so it must not hold a NUL; base64 never does. The decoded
// result may hold any byte, which is why it goes back through bytesOf.
std::string base64Decode(const std::string& text) {
  ByteBuffer b;
  b.appendEncoded(text.c_str(), "base64");
  return bytesOf(b);
}

// Gets the expected digest from Python, so a wrong answer in the toolkit's own hashing cannot hide
// itself. The data travels in a file because a command-line argument cannot carry a NUL. Both
// files in dir are written anew on each call, so two threads must not share one dir.
std::string sha256Hex(const std::string& data, const std::filesystem::path& dir) {
  ks::test::WriteFile(dir / "data.bin", data);
  const auto out = dir / "sha.txt";
  ks::test::runProgram({"/usr/bin/python3", "-c",
                        "import hashlib,sys;print(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())",
                        (dir / "data.bin").string()},
                       out);
  // Python's print ends the digest with a newline, which would spoil the string comparison.
  std::string s = ks::test::ReadFile(out);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The last argument turns exceptions off: malformed text gives a discarded value, for which
// is_object() is false. Callers test that before they index into the result.
nlohmann::json parse(const std::string& s) { return nlohmann::json::parse(s, nullptr, false); }

// Checks the header defaults without a network. Ports 80 and 443 are both left out of Host, any
// other port in the table is appended, and a bare IPv6 address gets brackets: "::1" with 8080
// becomes "[::1]:8080".
TEST(HttpRequests, FinalizeRequestHeader) {
  struct Case {
    const char* host;
    int port;
    bool allowGzip;
    bool defaultHost;
    bool ownAcceptEncoding;
    const char* wantHost;
    const char* wantAcceptEncoding;
  };
  const Case cases[] = {
      {"h.example", 80, true, false, false, "h.example", "gzip"},
      {"h.example", 443, true, false, false, "h.example", "gzip"},
      {"h.example", 8080, false, false, false, "h.example:8080", ""},
      {"h.example", 8080, true, true, false, "virtual.example", "gzip"},
      {"::1", 8080, true, false, true, "[::1]:8080", "br"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port));
    Http h;
    h->put_AllowGzip(c.allowGzip);
    // A Host set on the object wins over the host and port passed in, and is used as it stands:
    // port 8080 is not added to "virtual.example".
    if (c.defaultHost) {
      Ms n("Host"), v("virtual.example");
      h->SetRequestHeader(n, v);
    }
    HttpRequestModel request;
    // Earlier fields of the default set's names are written over.
    request.setHeaderField("Accept", "mine", true, nullptr);
    request.setHeaderField("X-Own", "kept", true, nullptr);
    if (c.ownAcceptEncoding) request.setHeaderField("Accept-Encoding", "br", true, nullptr);
    NullLog quiet;
    h->finalizeRequestHeader(request, CharBuilder(c.host), c.port, quiet);
    CharBuilder value;
    EXPECT_TRUE(request.getHeaderField("Host", value));
    EXPECT_STREQ(value.getString(), c.wantHost);
    value.clear();
    // Presence is checked apart from the value, since the row with gzip off expects a field that
    // is there but empty. A value the request already had, "br", is kept.
    EXPECT_TRUE(request.hasHeaderField("Accept-Encoding"));
    request.getHeaderField("Accept-Encoding", value);
    EXPECT_STREQ(value.getString(), c.wantAcceptEncoding);
    value.clear();
    request.getHeaderField("Accept", value);
    EXPECT_STREQ(value.getString(), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    value.clear();
    request.getHeaderField("X-Own", value);
    EXPECT_STREQ(value.getString(), "kept");
  }
}

// One table over the body-sending methods: what arrives at the server.
TEST(HttpRequests, WhatEachMethodSends) {
  NEED_PEERS();
  const auto dir = ks::test::MakeTempDir("http_requests_send");
  // The accented letter takes two bytes here and one in latin1, so the bodies are 306 and 305
  // bytes long. A text method that skipped the charset conversion would therefore give another
  // digest. The run of 300 equal letters gives gzip something to shrink.
  const std::string text = "caf\xc3\xa9 " + std::string(300, 'x');
  const std::string latin1 = "caf\xe9 " + std::string(300, 'x');
  enum Kind { kPostBinary, kPutBinary, kPutText, kPText, kPBinary, kPostXml, kXmlRpc, kXmlRpcPut };
  struct Case {
    const char* name;
    Kind kind;
    bool md5;
    bool gzip;
    const char* verb;
    std::string contentType;
    std::string body;  // as the server sees it after undoing gzip
  };
  // This string is UTF-8 in memory although its declaration names ISO-8859-1. The declared charset
  // decides what is sent, so the two bytes c3 a9 must arrive as the single byte e9. rpcPlain has
  // no declaration and must arrive unchanged.
  const std::string rpcLatin = "<?xml version='1.0' encoding='ISO-8859-1'?><m>caf\xc3\xa9</m>";
  const std::string rpcPlain = "<m>caf\xc3\xa9</m>";
  const Case cases[] = {
      {"PostBinary plain", kPostBinary, false, false, "POST", "application/x-bin", text},
      {"PostBinary md5", kPostBinary, true, false, "POST", "application/x-bin", text},
      {"PutBinary gzip md5", kPutBinary, true, true, "PUT", "application/x-bin", text},
      {"PutText latin1 gzip md5", kPutText, true, true, "PUT", "text/plain", latin1},
      {"PutText latin1", kPutText, false, false, "PUT", "text/plain", latin1},
      {"PText PATCH gzip", kPText, false, true, "PATCH", "text/plain", latin1},
      {"PBinary POST md5", kPBinary, true, false, "POST", "application/x-bin", text},
      {"PostXml", kPostXml, false, false, "POST", "application/xml", latin1},
      {"XmlRpc declared", kXmlRpc, false, false, "POST", "text/xml",
       "<?xml version='1.0' encoding='ISO-8859-1'?><m>caf\xe9</m>"},
      {"XmlRpcPut plain", kXmlRpcPut, false, false, "PUT", "text/xml", rpcPlain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Http h;
    // The case name becomes part of the path, spaces included, so the rows also show that a URL
    // with spaces gets through.
    Ms url(first().url("/echo/") + c.name), type(c.contentType), charset("iso-8859-1"), verb(c.verb), out;
    Ms textIn(text);
    ByteBuffer bytes = bufferOf(text);
    std::string answer;
    bool ok = false;
    // The methods answer in two ways, a bool with the body in out, or a response object that is
    // null on failure. Each branch brings its own to ok and answer, so the checks after the switch
    // serve all rows.
    switch (c.kind) {
      case kPostBinary:
        ok = h->PostBinary(url, bytes, type, c.md5, c.gzip, out, nullptr);
        answer = out.str();
        break;
      case kPutBinary:
        ok = h->PutBinary(url, bytes, type, c.md5, c.gzip, out, nullptr);
        answer = out.str();
        break;
      case kPutText:
        ok = h->PutText(url, textIn, charset, type, c.md5, c.gzip, out, nullptr);
        answer = out.str();
        break;
      case kPText: {
        Response r(h->PText(verb, url, textIn, charset, type, c.md5, c.gzip, nullptr));
        ok = r.p != nullptr;
        if (r.p) answer = r.body();
        break;
      }
      case kPBinary: {
        Response r(h->PBinary(verb, url, bytes, type, c.md5, c.gzip, nullptr));
        ok = r.p != nullptr;
        if (r.p) answer = r.body();
        break;
      }
      case kPostXml: {
        Response r(h->PostXml(url, textIn, charset, nullptr));
        ok = r.p != nullptr;
        if (r.p) answer = r.body();
        break;
      }
      case kXmlRpc:
      case kXmlRpcPut: {
        Ms xml(c.kind == kXmlRpc ? rpcLatin : rpcPlain);
        ok = c.kind == kXmlRpc ? h->XmlRpc(url, xml, out, nullptr) : h->XmlRpcPut(url, xml, out, nullptr);
        answer = out.str();
        break;
      }
    }
    ASSERT_TRUE(ok) << logText(*h);
    const nlohmann::json j = parse(answer);
    ASSERT_TRUE(j.is_object()) << answer;
    EXPECT_EQ(j["verb"], c.verb);
    EXPECT_EQ(sent(j, "Content-Type"), Values{c.contentType});
    EXPECT_EQ(sent(j, "Host"), Values{"127.0.0.1:" + std::to_string(first().port)});
    EXPECT_EQ(sent(j, "Accept-Encoding"), Values{"gzip"});
    // The server's digest is taken after it undid gzip, so the same expected body serves
    // compressed and plain rows.
    EXPECT_EQ(j["sha256"], sha256Hex(c.body, dir));
    EXPECT_EQ(sent(j, "Content-Encoding"), c.gzip ? Values{"gzip"} : Values{});
    // md5_ok has three states: null when there was no digest to check, true when it matched, false
    // when it did not. Testing for null proves that no Content-MD5 was sent unasked.
    if (c.md5) {
      EXPECT_EQ(j["md5_ok"], true);
    } else {
      EXPECT_TRUE(j["md5_ok"].is_null());
    }
    EXPECT_EQ(h->get_LastStatus(), 200);
    Ms lastHeader;
    h->get_LastHeader(lastHeader);
    // The last header is that of the request, not of the answer. rfind with position 0 looks only
    // at the start, so 0 means the text begins with the verb and path.
    EXPECT_EQ(lastHeader.str().rfind(std::string(c.verb) + " /echo/", 0), 0u) << lastHeader.str();
  }
}

// The flag is true for a POST of up to 8192 bytes, in either letter case, and false for a larger
// POST or for a PUT of any size tried here. The rows with 8192 and 8193 bytes pin the limit.
TEST(HttpRequests, ProgressFlagFollowsVerbAndSize) {
  NEED_PEERS();
  struct Case {
    const char* verb;
    std::size_t size;
    bool onDownload;
  };
  Http h;
  // One object serves all rows, and the expected flag alternates between false and true, so a
  // value left over from the request before would be noticed.
  for (const Case& c : {Case{"PUT", 10, false}, Case{"POST", 10, true}, Case{"POST", 8193, false},
                        Case{"post", 8192, true}}) {
    SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(c.size));
    Ms verb(c.verb), url(first().url("/echo")), text(std::string(c.size, 'a')), cs("utf-8"), type("text/plain");
    Response r(h->PText(verb, url, text, cs, type, false, false, nullptr));
    ASSERT_TRUE(r.p);
    EXPECT_EQ(h->options.percentDoneOnDownload, c.onDownload);
  }
}

TEST(HttpRequests, JsonPostHeaders) {
  NEED_PEERS();
  Http h;
  Ms url(first().url("/json")), json("{\"a\":1}");
  {
    Response r(h->PostJson(url, json, nullptr));
    ASSERT_TRUE(r.p) << logText(*h);
    const nlohmann::json j = r.json();
    // The default Accept is written over the one the post set.
    EXPECT_EQ(sent(j, "Accept"), Values{"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"});
    EXPECT_EQ(sent(j, "Content-Encoding"), Values{"identity"});
    EXPECT_EQ(sent(j, "Content-Type"), Values{"application/json"});
    EXPECT_EQ(base64Decode(j["body"]), "{\"a\":1}");
    Ms domain;
    r.p->get_Domain(domain);
    EXPECT_EQ(domain.str(), "127.0.0.1");
    // The size is counted in UTF-8 bytes: {"a":1} is 7 of them.
    EXPECT_NE(logText(*h).find("jsonUtf8Size: 7"), std::string::npos);
  }
  // With Accept gone from the object's own headers nothing writes over what the post sets, so the
  // content type given to PostJson2 goes out as Accept too. Once Content-Encoding is removed,
  // "identity" is no longer sent.
  Ms accept("Accept"), encoding("Content-Encoding"), type("application/vnd.x+json");
  h->RemoveRequestHeader(accept);
  h->RemoveRequestHeader(encoding);
  Response r(h->PostJson2(url, type, json, nullptr));
  ASSERT_TRUE(r.p);
  const nlohmann::json j = r.json();
  EXPECT_EQ(sent(j, "Accept"), Values{"application/vnd.x+json"});
  EXPECT_TRUE(sent(j, "Content-Encoding").empty());
}

// The object is emitted with its own options and posted at once, even in
// background mode.
TEST(HttpRequests, JsonObjectPost) {
  NEED_PEERS();
  struct Case {
    bool compact;
    bool background;
  };
  for (const Case& c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.compact) + "/" + std::to_string(c.background));
    JsonObjectImpl* json = JsonObjectImpl::create();
    ASSERT_TRUE(json);
    Ms text("{\"name\":\"\xC3\xA4\",\"list\":[1,2]}");
    ASSERT_TRUE(json->Load(text));
    json->setEmitCompact(c.compact);
    // The expected body is emitted by the same object after its option is set, so the comparison
    // covers the layout as well as the values.
    Ms expected;
    ASSERT_TRUE(json->Emit(expected));
    Http h;
    h->put_BackgroundMode(c.background);
    Ms url(first().url("/json3")), type("application/vnd.y+json");
    // A response comes back here even in the background row; other methods return null in that
    // mode because they only start a task.
    Response r(h->PostJson3(url, type, *json, nullptr));
    // The caller's reference can go at once: the post is over when the call returns, and the
    // response does not need the JSON object.
    json->decRef();
    ASSERT_TRUE(r.p) << logText(*h);
    const nlohmann::json j = r.json();
    EXPECT_EQ(j["verb"], "POST");
    EXPECT_EQ(base64Decode(j["body"]), expected.str());
    EXPECT_EQ(sent(j, "Content-Type"), Values{"application/vnd.y+json"});
    Ms domain;
    r.p->get_Domain(domain);
    EXPECT_EQ(domain.str(), "127.0.0.1");
    EXPECT_NE(logText(*h).find("PostJson3"), std::string::npos);
    EXPECT_TRUE(h->getLastMethodSuccess());
  }
  // A URL that does not parse gives no response.
  JsonObjectImpl* json = JsonObjectImpl::create();
  ASSERT_TRUE(json);
  Http h;
  Ms bad("http://"), type("application/json");
  EXPECT_EQ(h->PostJson3(bad, type, *json, nullptr), nullptr);
  EXPECT_FALSE(h->getLastMethodSuccess());
  json->decRef();
}

// The request passed in is changed by the call: it becomes a POST, takes its path from the URL,
// and the URL's query is added to its parameters.
TEST(HttpRequests, FormPostChangesTheCallersRequest) {
  NEED_PEERS();
  Http h;
  HttpRequestImpl* request = HttpRequestImpl::create();
  ASSERT_TRUE(request);
  Ms name("user"), value("a b&c"), header("X-Form"), one("1");
  request->AddParam(name, value);
  request->AddHeader(header, one);
  // The spaces around the URL must be trimmed for the request to succeed.
  Ms url(" " + first().url("/form?q=2&flag") + " ");
  Response r(h->PostUrlEncoded(url, *request, nullptr));
  ASSERT_TRUE(r.p) << logText(*h);
  const nlohmann::json j = r.json();
  EXPECT_EQ(j["verb"], "POST");
  // The request's own parameter comes first, then those from the query. A space is written as %20
  // and an ampersand as %26, and "flag", which had no equals sign, is sent without one.
  EXPECT_EQ(base64Decode(j["body"]), "user=a%20b%26c&q=2&flag");
  EXPECT_EQ(sent(j, "Content-Type"), Values{"application/x-www-form-urlencoded"});
  EXPECT_EQ(sent(j, "X-Form"), Values{"1"});
  Ms verb, path;
  request->get_Verb(verb);
  request->get_Path(path);
  EXPECT_EQ(verb.str(), "POST");
  EXPECT_EQ(path.str(), "/form");
  // One parameter was added by hand and two, q and flag, came from the URL.
  EXPECT_EQ(request->get_NumParams(), 3);
  request->decRef();
}

TEST(HttpRequests, GetHeadLeavesOutFiveDefaults) {
  NEED_PEERS();
  Http h;
  Ms name("X-Quick"), value("q");
  h->AddQuickHeader(name, value);
  Ms url(first().url("/head"));
  Response r(h->GetHead(url, nullptr));
  ASSERT_TRUE(r.p) << logText(*h);
  EXPECT_EQ(r.p->get_StatusCode(), 200);
  // The responder answers HEAD with its usual JSON header, which gives the
  // request back through the last header.
  Ms lastHeader;
  h->get_LastHeader(lastHeader);
  const std::string head = lastHeader.str();
  EXPECT_EQ(head.rfind("HEAD /head HTTP/1.1\r\n", 0), 0u) << head;
  // The colon belongs to each search text: without it "Accept" would also be found in
  // Accept-Encoding, which is not among the five.
  for (const char* gone : {"User-Agent:", "Accept:", "Accept-Language:", "Content-Type:", "Content-Length:"})
    EXPECT_EQ(head.find(gone), std::string::npos) << gone << "\n" << head;
  EXPECT_NE(head.find("Connection: keep-alive\r\n"), std::string::npos);
  EXPECT_NE(head.find("X-Quick: q\r\n"), std::string::npos);
}

TEST(HttpRequests, SynchronousRequestDomainRules) {
  NEED_PEERS();
  Http h;
  HttpRequestImpl* request = HttpRequestImpl::create();
  ASSERT_TRUE(request);
  // Only the path and the query matter here. The host "x" is never contacted, since the domain and
  // port are passed with each call. The same request serves all three calls, so the refused first
  // one must leave it usable.
  request->setFromUrlNoLog("http://x/sync?a=1", false);
  {
    // The scheme in capitals shows that the check for a full URL ignores letter case. The call is
    // refused with null and an explanation in the log.
    Ms domain("HTTPS://127.0.0.1");
    EXPECT_EQ(h->SynchronousRequest(domain, first().port, false, *request, nullptr), nullptr);
    EXPECT_NE(logText(*h).find("should contain just the domain, NOT the entire URL."), std::string::npos);
  }
  {
    // A trailing slash is tolerated when connecting, yet the response gives the domain back
    // exactly as it was passed, slash included.
    Ms domain("127.0.0.1/");
    Response r(h->SynchronousRequest(domain, first().port, false, *request, nullptr));
    ASSERT_TRUE(r.p) << logText(*h);
    EXPECT_EQ(r.json()["target"], "/sync?a=1");
    Ms d;
    r.p->get_Domain(d);
    EXPECT_EQ(d.str(), "127.0.0.1/");
    EXPECT_NE(logText(*h).find("totalTime: Elapsed time: "), std::string::npos);
  }
  // When this responder has no port the IPv6 part is left out instead of failing the test.
  EchoPeer six("echo_peer_v6", true);
  if (six.port) {
    // The address is given without brackets, so the colon is the sign by which it is taken for
    // IPv6.
    Ms domain("::1");
    Response r(h->SynchronousRequest(domain, six.port, false, *request, nullptr));
    EXPECT_NE(logText(*h).find("Assuming an ipv6 address because the domain contains a ':' char."), std::string::npos);
    ASSERT_TRUE(r.p) << logText(*h);
    EXPECT_EQ(r.json()["target"], "/sync?a=1");
  }
  request->decRef();
}

// Status rules D (an object for any answer), E (false from 400) and F (an
// object with a failing status, "Failed.").
TEST(HttpRequests, StatusRulesDEF) {
  NEED_PEERS();
  Http h;
  // A port number with no listener behind it, so the connection itself fails: no response object
  // and a status of 0.
  const int closed = ks::test::freeLoopbackPort();
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(closed) + "/x";
  Ms verb("POST"), text("t"), cs("utf-8"), type("text/plain"), out;
  struct Case {
    std::string url;
    bool object;
    int status;
  };
  // The unreachable row has to stay last. On the shared object it shows that the 404 of the row
  // before does not linger as the last status, and the check of the connect failure after the loop
  // depends on it.
  for (const Case& c : {Case{first().url("/status/500"), true, 500}, Case{first().url("/status/404"), true, 404},
                        Case{unreachable, false, 0}}) {
    SCOPED_TRACE(c.url);
    Ms url(c.url);
    {
      Response r(h->PText(verb, url, text, cs, type, false, false, nullptr));
      EXPECT_EQ(r.p != nullptr, c.object);
      if (r.p) {
        EXPECT_EQ(r.p->get_StatusCode(), c.status);
      }
      // The log says "Failed." even when PText returned an object, so a non-null result alone does
      // not mean that the call succeeded.
      EXPECT_NE(logText(*h).find("Failed."), std::string::npos);
      if (c.status) {
        EXPECT_NE(logText(*h).find("responseStatus: " + std::to_string(c.status)), std::string::npos);
      }
    }
    {
      Response r(h->PostXml(url, text, cs, nullptr));
      EXPECT_EQ(r.p != nullptr, c.object);
      if (r.p) {
        EXPECT_EQ(r.p->get_StatusCode(), c.status);
      }
    }
    EXPECT_FALSE(h->PutText(url, text, cs, type, false, false, out, nullptr));
    ByteBuffer bytes = bufferOf("b");
    EXPECT_FALSE(h->PostBinary(url, bytes, type, false, false, out, nullptr));
    // This is the status of the PostBinary just above, the latest call on the object.
    EXPECT_EQ(h->get_LastStatus(), c.status);
    if (c.status) {
      // The error answer can be read.
      Ms kept;
      h->get_LastResponseBody(kept);
      EXPECT_EQ(kept.str(), "page for status " + std::to_string(c.status));
    }
  }
  EXPECT_NE(h->get_ConnectFailReason(), 0);
}

// An answer cut short fails every method; what arrived stays readable.
TEST(HttpRequests, ResponsesCutShortFail) {
  NEED_PEERS();
  for (const char* target : {"/truncate", "/chunkdrop"}) {
    SCOPED_TRACE(target);
    Http h;
    Ms url(first().url(target)), verb("POST"), text("t"), cs("utf-8"), type("text/plain"), out;
    ByteBuffer bytes = bufferOf("b");
    EXPECT_FALSE(h->PostBinary(url, bytes, type, false, false, out, nullptr)) << logText(*h);
    // The status line had arrived before the answer broke off, so the status reads 200 although
    // the call failed. Success cannot be judged by the status alone.
    EXPECT_EQ(h->get_LastStatus(), 200);
    EXPECT_FALSE(h->PutText(url, text, cs, type, false, false, out, nullptr));
    EXPECT_FALSE(h->XmlRpc(url, text, out, nullptr));
    {
      // Unlike an error status, for which PostXml still returns an object, an incomplete body
      // gives null.
      Response r(h->PostXml(url, text, cs, nullptr));
      EXPECT_EQ(r.p, nullptr);
      EXPECT_EQ(h->get_LastStatus(), 200);
    }
    {
      Response r(h->PostJson(url, text, nullptr));
      EXPECT_EQ(r.p, nullptr);
    }
    {
      // A status arrived: the object comes back, and the call failed.
      Response r(h->PText(verb, url, text, cs, type, false, false, nullptr));
      ASSERT_TRUE(r.p);
      EXPECT_EQ(r.p->get_StatusCode(), 200);
      EXPECT_NE(logText(*h).find("Failed."), std::string::npos);
    }
    HttpRequestImpl* request = HttpRequestImpl::create();
    request->setPath(target);
    Ms domain("127.0.0.1");
    {
      Response r(h->SynchronousRequest(domain, first().port, false, *request, nullptr));
      EXPECT_EQ(r.p, nullptr);
    }
    request->decRef();
    ByteBuffer got;
    EXPECT_FALSE(h->QuickGet(url, got, nullptr));
    EXPECT_FALSE(h->DownloadBd(url, got, nullptr));
    Ms hashAlg("sha256"), hex("hex");
    EXPECT_FALSE(h->DownloadHash(url, hashAlg, hex, out, nullptr));
    // No digest of the partial bytes is handed out; the output ends up empty.
    EXPECT_EQ(out.str(), "");
  }
}

// Gives the bytes at offsets from up to n, with n excluded, so n is an end and not a count. The
// modulus 251 is prime and so does not line up with block sizes: bytes 4096 apart differ by 80
// modulo 251, and a block that is lost, repeated or moved changes the data.
std::string rangeBytes(std::size_t from, std::size_t n) {
  std::string s;
  for (std::size_t i = from; i < n; ++i) s += static_cast<char>(i % 251);
  return s;
}

TEST(HttpDownloads, FilesAppendsAndResumes) {
  NEED_PEERS();
  // The folder has two names: win is the prefix for paths passed to the HTTP object, host is the
  // path by which the test reads and writes the same files.
  WinDir dir("downloads");
  ASSERT_FALSE(dir.host.empty());
  Http h;
  const std::string all = rangeBytes(0, 5000);
  Ms url(first().url("/range/5000"));
  Ms file(dir.win + "a.bin");
  ASSERT_TRUE(h->Download(url, file, nullptr)) << logText(*h);
  EXPECT_EQ(ks::test::ReadFile(dir.host / "a.bin"), all);
  EXPECT_NE(logText(*h).find("ContentLength: 5000"), std::string::npos);
  EXPECT_NE(logText(*h).find("currentWorkingDir: "), std::string::npos);
  EXPECT_NE(logText(*h).find("totalElapsedMs: "), std::string::npos);
  ASSERT_TRUE(h->DownloadAppend(url, file, nullptr));
  // Appending does not look at what is already there: the whole body is added again, which makes
  // 10,000 bytes.
  EXPECT_EQ(ks::test::ReadFile(dir.host / "a.bin"), all + all);

  struct Case {
    const char* name;
    std::string existing;  // empty: no file
    bool ok;
    std::string after;
    int status;
  };
  // The length of the local file sets the starting offset. With 1200 bytes present the server
  // sends the other 3800 with status 206. With no file the whole body comes with 200. With all
  // 5000 present nothing is left to send, so the 416 makes the call fail while the file stays as
  // it was.
  const Case cases[] = {
      {"part", all.substr(0, 1200), true, all, 206},
      {"missing", "", true, all, 200},
      {"complete", all, false, all, 416},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.existing.empty()) ks::test::WriteFile(dir.host / c.name, c.existing);
    Ms local(dir.win + c.name);
    EXPECT_EQ(h->ResumeDownload(url, local, nullptr), c.ok) << logText(*h);
    EXPECT_EQ(ks::test::ReadFile(dir.host / c.name), c.after);
    EXPECT_EQ(h->get_LastStatus(), c.status);
    // The offset must return to 0 after a failed resume too. Were it kept, the next unrelated
    // request would carry a Range field and could get only part of its body.
    EXPECT_EQ(h->options.ResumePoint, 0);
    // The next request asks for the whole body.
    Ms echoUrl(first().url("/after-resume")), out;
    ASSERT_TRUE(h->QuickGetStr(echoUrl, out, nullptr));
    EXPECT_TRUE(sent(parse(out.str()), "Range").empty());
  }
  // A path that cannot be appended to: a folder stands where the file
  // would, and stays as it was.
  std::filesystem::create_directories(dir.host / "folder.bin" / "inside");
  Ms folder(dir.win + "folder.bin");
  EXPECT_FALSE(h->ResumeDownload(url, folder, nullptr));
  EXPECT_NE(logText(*h).find("Failed."), std::string::npos) << logText(*h);
  EXPECT_TRUE(std::filesystem::is_directory(dir.host / "folder.bin" / "inside"));
  EXPECT_EQ(h->options.ResumePoint, 0);

  Ms missing(first().url("/status/404"));
  Ms other(dir.win + "b.bin");
  // An error status makes the download fail, while the status itself can still be read afterwards.
  EXPECT_FALSE(h->Download(missing, other, nullptr));
  EXPECT_EQ(h->get_LastStatus(), 404);
}

TEST(HttpDownloads, InMemoryHashAndText) {
  NEED_PEERS();
  const auto dir = ks::test::MakeTempDir("http_downloads_mem");
  Http h;
  const std::string all = rangeBytes(0, 3000);
  Ms url(first().url("/range/3000"));
  struct Hash {
    const char* alg;
    const char* encoding;
    std::string want;
  };
  // The first two rows differ in outer spaces, letter case, separator and encoding name, yet must
  // all mean SHA-256 in hex.
  std::vector<Hash> hashes = {{" SHA-256 ", "hex", ""}, {"sha_256", "HEX", ""}, {"no-such-hash", "hex", ""}};
  {
    // SHA-256 from Python; the unknown name gives SHA-1.
    ks::test::WriteFile(dir / "d.bin", all);
    ks::test::runProgram({"/usr/bin/python3", "-c",
                          "import hashlib,sys;d=open(sys.argv[1],'rb').read();"
                          "print(hashlib.sha256(d).hexdigest().upper());print(hashlib.sha1(d).hexdigest().upper())",
                          (dir / "d.bin").string()},
                         dir / "h.txt");
    const std::string lines = ks::test::ReadFile(dir / "h.txt");
    // Python prints two lines. The SHA-256 takes 64 hex digits at offsets 0 to 63, the newline
    // sits at 64, and the 40 digits of the SHA-1 start at 65.
    hashes[0].want = hashes[1].want = lines.substr(0, 64);
    hashes[2].want = lines.substr(65, 40);
  }
  for (const Hash& c : hashes) {
    SCOPED_TRACE(c.alg);
    Ms alg(c.alg), enc(c.encoding), out;
    ASSERT_TRUE(h->DownloadHash(url, alg, enc, out, nullptr)) << logText(*h);
    std::string got = out.str();
    // Both sides are compared in capitals, so the letter case of the hex output does not matter.
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (char& ch : got) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(got, c.want);
  }
  // The output starts with old text, so the empty string checked below proves that a failed call
  // clears it.
  Ms missing(first().url("/status/404")), alg("sha256"), enc("hex"), out("stale");
  EXPECT_FALSE(h->DownloadHash(missing, alg, enc, out, nullptr));
  EXPECT_EQ(out.str(), "");

  ByteBuffer held;
  ASSERT_TRUE(h->ResumeDownloadBd(url, held, nullptr));
  EXPECT_EQ(bytesOf(held), all);
  // shorten takes the number of bytes to drop, not the length to keep: 3000 less 2900 leaves 100,
  // the resume point that the log shows.
  held.shorten(2900);
  ASSERT_TRUE(h->ResumeDownloadBd(url, held, nullptr)) << logText(*h);
  EXPECT_EQ(bytesOf(held), all);
  EXPECT_NE(logText(*h).find("resumePoint: 100"), std::string::npos);
  EXPECT_EQ(h->options.ResumePoint, 0);
  // Complete already: the 416 leaves the bytes alone.
  EXPECT_FALSE(h->ResumeDownloadBd(url, held, nullptr));
  EXPECT_NE(logText(*h).find("responseStatus: 416"), std::string::npos);
  EXPECT_EQ(bytesOf(held), all);
  Ms echoUrl(first().url("/after")), echoed;
  ASSERT_TRUE(h->QuickGetStr(echoUrl, echoed, nullptr));
  EXPECT_TRUE(sent(parse(echoed.str()), "Range").empty());

  ByteBuffer bd = bufferOf("old");
  ASSERT_TRUE(h->DownloadBd(url, bd, nullptr));
  // The buffer is replaced, not appended to: "old" is gone. DownloadSb below does the opposite and
  // adds to the text it is given.
  EXPECT_EQ(bytesOf(bd), all);

  Ms xmlUrl(first().url("/type/xml-latin1")), cs("windows-1252"), sb("before:");
  // The text is converted to UTF-8 as it is added, so the accented letter ends up as two bytes.
  ASSERT_TRUE(h->DownloadSb(xmlUrl, cs, sb, nullptr)) << logText(*h);
  EXPECT_EQ(sb.str(), "before:<a>caf\xc3\xa9</a>");
  Ms bogus("no-such-charset");
  // The conversion fails before anything is added, so the text from the call before must remain
  // unchanged.
  EXPECT_FALSE(h->DownloadSb(xmlUrl, bogus, sb, nullptr));
  EXPECT_NE(logText(*h).find("Failed to convert downloaded file from specified charset."), std::string::npos)
      << logText(*h);
  EXPECT_EQ(sb.str(), "before:<a>caf\xc3\xa9</a>");
}

// The charset name is returned as written, in its own letter case. Either kind of quote, or none,
// is accepted, as is white space around the equals sign: in the third row the newline and tab are
// skipped and the name ends at the question mark. A missing or empty name gives utf-8.
TEST(HttpRequests, XmlDeclarationCharset) {
  struct Case {
    const char* xml;
    const char* charset;
  };
  const Case cases[] = {
      {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "ISO-8859-1"},
      {"<?xml version=\"1.0\" ENCODING = \"windows-1252\"?>", "windows-1252"},
      {"<?xml version=\"1.0\" encoding=\n\tutf-16?>", "utf-16"},
      {"<a>no declaration</a>", "utf-8"},
      {"encoding=''", "utf-8"},
      {"encoding", "utf-8"},
      {"", "utf-8"},
  };
  for (const Case& c : cases) {
    CharBuilder out;
    HttpImpl::xmlDeclCharset(c.xml, out);
    EXPECT_STREQ(out.getString(), c.charset) << c.xml;
  }
}

// Waits for both flags, so that the caller does not read the result or start another call on the
// same object while the task still counts as running.
bool waitTask(HttpImpl& h) {
  return eventually([&] { return h.get_TaskFinished() && !h.get_TaskRunning(); });
}

// The raw request of the echoed answer a response object holds.
std::string rawOf(HttpResponseImpl* r) {
  // A missing or unreadable answer becomes a marker text instead of a crash, so a failure shows up
  // in the comparison of the strings.
  if (!r) return "(no response)";
  Response held(r);
  const nlohmann::json j = held.json();
  return j.is_object() ? base64Decode(j["raw"]) : "(not JSON)";
}

// The task's copy of a request carries everything: the same bytes arrive.
TEST(HttpRequests, BackgroundAndImmediateSendTheSameBytes) {
  NEED_PEERS();
  WinDir dir("same_bytes");
  ASSERT_FALSE(dir.host.empty());
  ks::test::WriteFile(dir.host / "stream.bin", "streamed from a file");
  // The boundary is fixed because the two sends are compared byte by byte and must not differ in a
  // generated one. The sub-header is addressed by part index, so part 0 has to be added before it.
  auto multipart = [&](HttpRequestImpl& r) {
    r.UseUpload();
    Ms path("/upload"), boundary("FIXEDBOUNDARY1"), host("Host"), hostValue("virtual.example"), part("p"),
        file("f.txt"), text("part text"), cs("utf-8"), sub("X-Part"), subValue("s");
    r.put_Path(path);
    r.put_Boundary(boundary);
    r.AddHeader(host, hostValue);
    r.AddStringForUpload(part, file, text, cs);
    r.AddSubHeader(0, sub, subValue);
  };
  // The request names the file by its path, so the file has to stay in place and unchanged until
  // both sends are over.
  auto streamed = [&](HttpRequestImpl& r) {
    r.UsePut();
    Ms path("/stream"), stream(dir.win + "stream.bin"), type("application/octet-stream");
    r.put_Path(path);
    r.put_ContentType(type);
    r.StreamBodyFromFile(stream);
  };
  // The query mixes a plain pair, a name without an equals sign and an escaped value, forms that
  // could easily change when the request is copied.
  auto form = [&](HttpRequestImpl& r) {
    r.UsePostUrlEncoded();
    r.setFromUrlNoLog("http://x/form?a=1&flag&b=%41", false);
  };
  struct Case {
    const char* name;
    std::function<void(HttpRequestImpl&)> build;
  };
  const Case cases[] = {{"multipart", multipart}, {"streamed", streamed}, {"form", form}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestImpl* request = HttpRequestImpl::create();
    c.build(*request);
    Http h;
    Ms domain("127.0.0.1");
    // The immediate send comes first and uses the same request object as the background one, so it
    // must not alter the request.
    const std::string now = rawOf(h->SynchronousRequest(domain, first().port, false, *request, nullptr));
    h->put_BackgroundMode(true);
    // In background mode null is the normal return: the response is fetched later with
    // takeBgResultObject.
    EXPECT_EQ(h->SynchronousRequest(domain, first().port, false, *request, nullptr), nullptr);
    ASSERT_TRUE(waitTask(*h));
    EXPECT_TRUE(h->get_TaskSuccess());
    const std::string later = rawOf(dynamic_cast<HttpResponseImpl*>(h->takeBgResultObject()));
    EXPECT_EQ(later, now);
    // Two failed sends would both give the same marker text and compare equal. Looking for real
    // request content rules that out.
    EXPECT_NE(now.find(c.name == std::string("streamed") ? "streamed from a file" : "HTTP/1.1"), std::string::npos)
        << now;
    request->decRef();
  }
}

TEST(HttpRequests, EachTaskCapableMethodInBackground) {
  NEED_PEERS();
  WinDir dir("bg_methods");
  ASSERT_FALSE(dir.host.empty());
  // One object runs all the tasks, so each helper below waits for its task to end before the next
  // method is called.
  Http h;
  h->put_BackgroundMode(true);
  Ms url(first().url("/bg")), text("t"), cs("utf-8"), type("text/plain"), verb("POST"), out;
  ByteBuffer bytes = bufferOf("b");
  // The method has already been called when this helper starts, since its return value is the
  // argument. It must be null; the real response comes from the task and is released here after
  // its status is checked.
  auto objectTask = [&](const char* method, HttpResponseImpl* immediate) {
    SCOPED_TRACE(method);
    EXPECT_EQ(immediate, nullptr);
    EXPECT_TRUE(waitTask(*h));
    EXPECT_TRUE(h->get_TaskSuccess());
    ImplBase* o = h->takeBgResultObject();
    ASSERT_NE(o, nullptr);
    auto* r = dynamic_cast<HttpResponseImpl*>(o);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_StatusCode(), 200);
    o->decRef();
  };
  // The bool returned in background mode only tells that the task was started; success and the
  // text come from the task itself. wantVerb is null for downloads, whose result is not an echo to
  // parse.
  auto boolTask = [&](const char* method, bool started, const char* wantVerb) {
    SCOPED_TRACE(method);
    EXPECT_TRUE(started);
    EXPECT_TRUE(waitTask(*h));
    // The text after << is built only when the check fails, so the task log is not fetched for
    // passing methods.
    EXPECT_TRUE(h->get_TaskSuccess()) << [&] {
      Ms l;
      h->get_TaskLogText(l);
      return l.str();
    }();
    Ms result;
    h->get_TaskResultText(result);
    if (wantVerb) {
      const nlohmann::json j = parse(result.str());
      ASSERT_TRUE(j.is_object()) << result.str();
      EXPECT_EQ(j["verb"], wantVerb) << result.str();
    }
  };
  objectTask("PostXml", h->PostXml(url, text, cs, nullptr));
  HttpRequestImpl* request = HttpRequestImpl::create();
  objectTask("PostUrlEncoded", h->PostUrlEncoded(url, *request, nullptr));
  // Releasing the request here is in order because objectTask has already waited for the task to
  // finish.
  request->decRef();
  objectTask("PostJson", h->PostJson(url, text, nullptr));
  objectTask("PText", h->PText(verb, url, text, cs, type, false, false, nullptr));
  objectTask("PBinary", h->PBinary(verb, url, bytes, type, false, false, nullptr));
  objectTask("GetHead", h->GetHead(url, nullptr));
  boolTask("PostBinary", h->PostBinary(url, bytes, type, false, false, out, nullptr), "POST");
  boolTask("PutBinary", h->PutBinary(url, bytes, type, true, true, out, nullptr), "PUT");
  boolTask("PutText", h->PutText(url, text, cs, type, false, false, out, nullptr), "PUT");
  boolTask("XmlRpc", h->XmlRpc(url, text, out, nullptr), "POST");
  boolTask("XmlRpcPut", h->XmlRpcPut(url, text, out, nullptr), "PUT");
  Ms rangeUrl(first().url("/range/700")), file(dir.win + "bg.bin");
  boolTask("Download", h->Download(rangeUrl, file, nullptr), nullptr);
  boolTask("DownloadAppend", h->DownloadAppend(rangeUrl, file, nullptr), nullptr);
  // The second copy comes from DownloadAppend, so the two tasks must run in this order for the
  // file to hold 1400 bytes.
  EXPECT_EQ(ks::test::ReadFile(dir.host / "bg.bin"), rangeBytes(0, 700) + rangeBytes(0, 700));
  Ms part(dir.win + "part.bin");
  // The first 300 bytes must be on disk before the call, as the resume offset depends on them; the
  // task then fetches the other 400.
  ks::test::WriteFile(dir.host / "part.bin", rangeBytes(0, 300));
  boolTask("ResumeDownload", h->ResumeDownload(rangeUrl, part, nullptr), nullptr);
  EXPECT_EQ(ks::test::ReadFile(dir.host / "part.bin"), rangeBytes(0, 700));
  Ms alg("md5"), enc("base64");
  boolTask("DownloadHash", h->DownloadHash(rangeUrl, alg, enc, out, nullptr), nullptr);
  Ms digest;
  h->get_TaskResultText(digest);
  // An MD5 digest has 16 bytes, which base64 writes as six groups of four characters, padding
  // included.
  EXPECT_EQ(digest.str().size(), 24u);
}

}  // namespace

namespace {

// The first two fields of statm are the total and the resident size, both in pages. With pages of
// 4096 bytes, 1000 resident pages give 4000 KiB. If the file cannot be read the result is 0.
long residentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Hashes within the process, as starting Python for each of 32,000 posts would take far too long.
// The check is still independent, because the digest it is compared with comes from the server.
// Lower case matches the server's hex.
std::string sha256Of(const ByteBuffer& body) {
  ByteBuffer digest;
  Hasher::hashBytes(body.getData(), body.getSize(), HashId::kSha256, digest);
  CharBuilder hex;
  digest.encode("hex", hex);
  std::string s = hex.getString();
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// 32 objects on 32 threads, 1,000 posts each of 1 to 64 KiB: every digest
// matches, and memory stays flat once the pools are warm.
TEST(HttpRequestsLoad, ManyObjectsManyPosts) {
  NEED_PEERS();
  constexpr int kThreads = 32;
  constexpr int kPosts = 1000;
  constexpr int kWarm = 50;
  std::atomic<int> mismatches{0}, failures{0}, warmed{0};
  std::atomic<long> warmRss{0};
  std::vector<std::thread> threads;
  const std::string url = first().url("/digest");
  std::mutex firstFailureLock;
  std::string firstFailure;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop changes it while threads start.
    // Everything else is shared by reference, which holds because all threads are joined before
    // these locals go.
    threads.emplace_back([&, t] {
      Http h;
      // A fixed seed for each thread makes the bodies the same on every run, yet different between
      // threads, so an answer delivered to the wrong thread would show as a mismatch.
      std::mt19937 rng(1234u + static_cast<unsigned>(t));
      Ms u(url), type("application/octet-stream"), out;
      ByteBuffer body;
      for (int i = 0; i < kPosts; ++i) {
        if (i == kWarm) {
          // The first thread at this point reads the baseline.
          if (warmed.fetch_add(1) == 0) warmRss = residentKiB();
        }
        // The remainder runs from 0 to 64512, so n lies between 1024 and 65536 with both ends
        // possible.
        const std::uint32_t n = 1024 + rng() % (63 * 1024 + 1);
        body.clear();
        for (std::uint32_t k = 0; k < n; ++k) body.appendByte(static_cast<std::uint8_t>(rng()));
        if (!h->PostBinary(u, body, type, false, false, out, nullptr)) {
          // fetch_add returns the old count, so only the first failing thread sees 0 and stores
          // its log; later failures are just counted.
          if (failures.fetch_add(1) == 0) {
            std::lock_guard<std::mutex> hold(firstFailureLock);
            firstFailure = logText(*h);
          }
          continue;
        }
        const nlohmann::json j = parse(out.str());
        // The object test must come first: indexing a constant JSON value that is not an object
        // throws, and an exception leaving a thread would end the whole program.
        if (!j.is_object() || j["sha256"] != sha256Of(body) || j["size"] != n) ++mismatches;
      }
    });
  }
  // All threads must be done before the counters and firstFailure are read, as the main thread
  // reads the text without taking the lock.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0) << firstFailure;
  EXPECT_EQ(mismatches.load(), 0);
  // A leak of about a body per post would add some 1 GiB over the run; the
  // address sanitizer keeps up to 256 MiB of freed blocks in quarantine.
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKiB = 320L * 1024;
#else
  constexpr long kBoundKiB = 64L * 1024;
#endif
  // The baseline dates from when the first thread was warm, so the difference also holds the
  // warm-up of slower threads, and the bound has to leave room for that. It can be negative, which
  // the signed type allows and the check accepts.
  const long grown = residentKiB() - warmRss.load();
  EXPECT_LT(grown, kBoundKiB) << grown << " KiB";
}

}  // namespace
