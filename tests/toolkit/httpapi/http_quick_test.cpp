// The HTTP object's quick requests, default request headers and URL
// variables against a raw-bytes echo responder on 127.0.0.1 (the request
// head comes back as JSON), and the server-certificate fetch against
// openssl s_server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/httpapi/echo_peer.h"
#include "tests/toolkit/httpapi/task_test_owner.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_response_impl.h"

namespace {

using httpapi_test::eventually;

using httpapi_test::first;
using httpapi_test::Http;
using httpapi_test::logText;
using httpapi_test::Ms;
using httpapi_test::Response;
using httpapi_test::second;
using httpapi_test::sent;
using httpapi_test::Values;

// The echoed request of a QuickGetStr.
nlohmann::json echo(HttpImpl& h, const std::string& url) {
  Ms u(url), out;
  EXPECT_TRUE(h.QuickGetStr(u, out, nullptr)) << logText(h);
  return nlohmann::json::parse(out.str(), nullptr, false);
}

void setHeader(HttpImpl& h, const std::string& name, const std::string& value) {
  Ms n(name), v(value);
  h.SetRequestHeader(n, v);
}

TEST(HttpHeaders, DefaultSetAndExplicitHeaders) {
  NEED_PEERS();
  Http h;
  const std::string url = first().url("/echo");
  nlohmann::json j = echo(*h, url);
  EXPECT_EQ(sent(j, "Accept"), Values{"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"});
  EXPECT_EQ(sent(j, "Connection"), Values{"keep-alive"});
  EXPECT_EQ(sent(j, "Accept-Language"), Values{"en-US,en;q=0.5"});
  EXPECT_EQ(sent(j, "User-Agent").size(), 1u);
  EXPECT_EQ(sent(j, "Host"), Values{"127.0.0.1:" + std::to_string(first().port)});

  setHeader(*h, "X-One", "1");
  setHeader(*h, "x-one", "2");
  setHeader(*h, "Accept", "text/plain");
  j = echo(*h, url);
  EXPECT_EQ(sent(j, "X-One"), Values{"2"});
  EXPECT_EQ(sent(j, "Accept"), Values{"text/plain"});

  // An empty value removes the header, yet is recorded.
  setHeader(*h, "X-One", "  ");
  j = echo(*h, url);
  EXPECT_TRUE(sent(j, "X-One").empty());
  EXPECT_EQ(h->explicitHeaders.size(), 3);

  // Our Host replaces the engine's until ClearHeaders.
  setHeader(*h, "Host", "virtual.example");
  EXPECT_FALSE(h->get_AddHostHeader());
  j = echo(*h, url);
  EXPECT_EQ(sent(j, "Host"), Values{"virtual.example"});

  h->ClearHeaders();
  EXPECT_TRUE(h->get_AddHostHeader());
  EXPECT_EQ(h->explicitHeaders.size(), 0);
  j = echo(*h, url);
  EXPECT_EQ(sent(j, "Host"), Values{"127.0.0.1:" + std::to_string(first().port)});
  // Set through SetRequestHeader, so cleared; the others stay.
  EXPECT_TRUE(sent(j, "Accept").empty());
  EXPECT_EQ(sent(j, "Connection"), Values{"keep-alive"});
  EXPECT_EQ(sent(j, "Accept-Language"), Values{"en-US,en;q=0.5"});
  EXPECT_EQ(sent(j, "User-Agent").size(), 1u);

  // The properties stay out of the explicit list.
  Ms referer("http://from.example/");
  h->put_Referer(referer);
  h->ClearHeaders();
  j = echo(*h, url);
  EXPECT_EQ(sent(j, "Referer"), Values{"http://from.example/"});
  Ms name("referer"), got;
  EXPECT_TRUE(h->HasRequestHeader(name));
  EXPECT_TRUE(h->GetRequestHeader(name, got));
  EXPECT_EQ(got.str(), "http://from.example/");
  h->RemoveRequestHeader(name);
  EXPECT_FALSE(h->GetRequestHeader(name, got));
  EXPECT_EQ(got.str(), "");
}

TEST(HttpHeaders, AllowEmptyHeadersKeepsAnEmptyValue) {
  NEED_PEERS();
  Http h;
  Ms options("AllowEmptyHeaders");
  h->setOptions(options);
  setHeader(*h, "X-Empty", "");
  Ms name("X-Empty");
  EXPECT_TRUE(h->HasRequestHeader(name));
  const nlohmann::json j = echo(*h, first().url("/echo"));
  EXPECT_EQ(sent(j, "X-Empty"), Values{""}) << j.dump();
}

TEST(HttpHeaders, CrOrLfIsRefusedAndNeverSent) {
  NEED_PEERS();
  Http h;
  setHeader(*h, "X-Bad", "v\r\nX-Injected: 1");
  EXPECT_NE(logText(*h).find("CR or LF"), std::string::npos);
  setHeader(*h, "X-Bad\nX-Injected", "v");
  Ms name("X-Quick"), value("a\rb");
  EXPECT_FALSE(h->AddQuickHeader(name, value));
  Ms fine("ok");
  EXPECT_TRUE(h->AddQuickHeader(name, fine));
  const nlohmann::json j = echo(*h, first().url("/echo"));
  EXPECT_TRUE(sent(j, "X-Injected").empty()) << j.dump();
  EXPECT_TRUE(sent(j, "X-Bad").empty());
  EXPECT_EQ(sent(j, "X-Quick"), Values{"ok"});
  EXPECT_TRUE(h->RemoveQuickHeader(name));
  EXPECT_TRUE(sent(echo(*h, first().url("/echo")), "X-Quick").empty());
  EXPECT_EQ(h->explicitHeaders.size(), 0);
}

TEST(HttpHeaders, ContentEncodingRemovalAndFlags) {
  Http h;
  EXPECT_FALSE(h->noContentEncoding());
  Ms ce("Content-Encoding"), ct("Content-Type"), json("application/json"), empty;
  h->RemoveRequestHeader(ce);
  EXPECT_TRUE(h->noContentEncoding());
  h->SetRequestHeader(ct, json);
  EXPECT_TRUE(h->options.contentTypeHeaderSet);
  h->SetRequestHeader(ct, empty);
  EXPECT_FALSE(h->options.contentTypeHeaderSet);
  h->SetRequestHeader(ct, json);
  h->ClearHeaders();
  EXPECT_FALSE(h->options.contentTypeHeaderSet);
  h->put_AwsSignatureVersion(3);
  EXPECT_EQ(h->get_AwsSignatureVersion(), 2);
  h->put_AwsSignatureVersion(5);
  EXPECT_EQ(h->get_AwsSignatureVersion(), 4);
  Ms q("??a=b"), out;
  h->put_S3QueryString(q);
  h->get_S3QueryString(out);
  EXPECT_EQ(out.str(), "a=b");
  Ms rct(" text/xml ; charset=x");
  h->put_RequiredContentType(rct);
  h->get_RequiredContentType(out);
  EXPECT_EQ(out.str(), "text/xml");
}

TEST(HttpUrlVars, SubstitutionRules) {
  NEED_PEERS();
  Http h;
  Ms a("a"), av("x y"), host("host"), hv("h/1"), b2("c"), cv("{$a}");
  ASSERT_TRUE(h->SetUrlVar(a, av));
  ASSERT_TRUE(h->SetUrlVar(host, hv));
  ASSERT_TRUE(h->SetUrlVar(b2, cv));
  struct Case {
    const char* path;
    const char* target;
  };
  const Case cases[] = {
      {"/{$a}/{$b}", "/x%20y/"},         // a blank encoded, a missing variable removed
      {"/v/{$x.host}", "/v/h%2F1"},      // the "x." prefix skipped
      {"/c/{$c}", "/c/%7B%24a%7D"},      // values are not scanned again
      {"/p{q}/{$a", "/p%7Bq%7D/%7B$a"},  // an unclosed placeholder stays (the start line encodes braces)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const nlohmann::json j = echo(*h, first().url(c.path));
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["target"], c.target);
  }
  h->ClearUrlVars();
  EXPECT_EQ(echo(*h, first().url("/{$a}/z"))["target"], "//z");
}

TEST(HttpLastResponse, LastModifiedDateAndTheView) {
  NEED_PEERS();
  Http h;
  struct Case {
    const char* value;
    const char* date;
  };
  const Case cases[] = {
      {"Tue, 5 Mar 2019 10:00:00 GMT", "2019-03-05"},
      {"Wed, 21 Oct 2015 07:28:00 GMT", "2015-10-21"},
      {"wed, 21 oct 2015 07:28:00 GMT", "2015-10-21"},
      {"2019-03-05T10:00:00Z", ""},
      {"Tue, 5 Mrz 2019 10:00:00 GMT", ""},
      {"Tue, 5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Ms encoded(c.value), query;
    h->UrlEncode(encoded, query);
    Ms url(first().url("/lastmod?v=" + query.str())), out;
    ASSERT_TRUE(h->QuickGetStr(url, out, nullptr)) << logText(*h);
    Ms date;
    h->get_LastModifiedDate(date);
    EXPECT_EQ(date.str(), c.date);
  }
  EXPECT_EQ(h->get_LastStatus(), 200);
  Ms text, header, type;
  h->get_LastStatusText(text);
  EXPECT_EQ(text.str(), "X");
  h->get_LastResponseHeader(header);
  EXPECT_NE(header.str().find("Last-Modified: Tue, 5"), std::string::npos) << header.str();
  EXPECT_TRUE(h->get_LastContentType(type));
  EXPECT_EQ(type.str(), "text/plain");
  Ms lastHeader;
  h->get_LastHeader(lastHeader);
  EXPECT_EQ(lastHeader.str().rfind("GET /lastmod?v=", 0), 0u) << lastHeader.str();
}

// Status rules A (false above 399, "responseStatus"), B (the text methods'
// error line) and C (an object for every status).
TEST(HttpQuick, StatusRules) {
  NEED_PEERS();
  enum Kind { kGet, kGetBd, kGetStr, kPutStr, kDeleteStr, kGetSb, kGetObj, kRequest };
  struct Case {
    Kind kind;
    int status;
    bool ok;
    const char* logged;
  };
  const Case cases[] = {
      {kGet, 404, false, "responseStatus: 404"},
      {kGet, 200, true, nullptr},
      {kGet, 399, true, nullptr},
      {kGetBd, 500, false, "responseStatus: 500"},
      {kGetBd, 204, true, nullptr},
      {kGetStr, 404, false, "Returning failed status because of HTTP response code."},
      {kPutStr, 401, false, "Returning failed status because of HTTP response code."},
      {kDeleteStr, 410, false, "Returning failed status because of HTTP response code."},
      {kGetSb, 404, false, "Returning failed status because of HTTP response code."},
      {kGetStr, 302, true, nullptr},
      {kGetObj, 404, true, nullptr},
      {kRequest, 500, true, nullptr},
  };
  Http h;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.status));
    Ms url(first().url("/status/" + std::to_string(c.status)));
    bool ok = false;
    std::string body;
    if (c.kind == kGet || c.kind == kGetBd) {
      ByteBuffer out;
      ok = c.kind == kGet ? h->QuickGet(url, out, nullptr) : h->QuickGetBd(url, out, nullptr);
      body.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
    } else if (c.kind == kGetObj || c.kind == kRequest) {
      Ms verb("GET");
      Response r(c.kind == kGetObj ? h->QuickGetObj(url, nullptr) : h->QuickRequest(verb, url, nullptr));
      ok = r.p != nullptr;
      ASSERT_TRUE(r.p) << logText(*h);
      EXPECT_EQ(r.p->get_StatusCode(), c.status);
      Ms domain;
      r.p->get_Domain(domain);
      EXPECT_EQ(domain.str(), "127.0.0.1");
      Ms b;
      r.p->get_BodyStr(b);
      body = b.str();
    } else {
      Ms out;
      if (c.kind == kGetStr) ok = h->QuickGetStr(url, out, nullptr);
      if (c.kind == kPutStr) ok = h->QuickPutStr(url, out, nullptr);
      if (c.kind == kDeleteStr) ok = h->QuickDeleteStr(url, out, nullptr);
      if (c.kind == kGetSb) ok = h->QuickGetSb(url, out, nullptr);
      body = out.str();
    }
    EXPECT_EQ(ok, c.ok) << logText(*h);
    EXPECT_EQ(h->get_LastStatus(), c.status);
    EXPECT_EQ(body, c.status == 204 ? std::string() : "page for status " + std::to_string(c.status));
    const std::string log = logText(*h);
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_NE(log.find(c.ok ? "Success." : "Failed."), std::string::npos) << log;
  }
  // Every request went over one kept-alive connection.
  EXPECT_EQ(h->pool.numConnections(), 1);
}

TEST(HttpQuick, VerbsOfTheTextMethods) {
  NEED_PEERS();
  Http h;
  Ms url(first().url("/echo")), out;
  ASSERT_TRUE(h->QuickPutStr(url, out, nullptr));
  EXPECT_EQ(nlohmann::json::parse(out.str())["verb"], "PUT");
  EXPECT_FALSE(h->options.percentDoneOnDownload);
  ASSERT_TRUE(h->QuickDeleteStr(url, out, nullptr));
  EXPECT_EQ(nlohmann::json::parse(out.str())["verb"], "DELETE");
  EXPECT_TRUE(h->options.percentDoneOnDownload);
  Ms verb(" PATCH ");
  Response r(h->QuickRequest(verb, url, nullptr));
  ASSERT_TRUE(r.p);
  Ms b;
  r.p->get_BodyStr(b);
  EXPECT_EQ(nlohmann::json::parse(b.str())["verb"], "PATCH");
  // A URL that does not parse or answer: no object, a cleared result.
  Ms bad("http://");
  EXPECT_EQ(h->QuickGetObj(bad, nullptr), nullptr);
  EXPECT_EQ(h->get_LastStatus(), 0);
}

TEST(HttpQuick, LastBodyTextRule) {
  NEED_PEERS();
  struct Case {
    const char* target;
    bool keepLarge;
    std::string kept;
  };
  const std::string big(65537, 'x');
  const Case cases[] = {
      {"/type/png", false, ""},
      {"/type/xml-latin1", false, "<a>caf\xc3\xa9</a>"},
      {"/type/json", false, "{\"a\":\"\xc3\xa9\"}"},
      {"/type/text-utf8", false, "na\xc3\xafve"},
      {"/type/octet", false, ""},
      {"/status/404", false, "page for status 404"},
      {"/big/65536", false, std::string()},
      {"/big/65537", false, ""},
      {"/big/65537", true, std::string()},
  };
  Http h;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.keepLarge ? " keep" : ""));
    h->put_KeepLargeResponseBody(c.keepLarge);
    Ms url(first().url(c.target));
    ByteBuffer out;
    h->QuickGet(url, out, nullptr);
    Ms kept;
    h->get_LastResponseBody(kept);
    std::string want = c.kept;
    if (std::string(c.target).rfind("/big/", 0) == 0 && (c.keepLarge || out.getSize() <= 65536))
      want.assign(reinterpret_cast<const char*>(out.getData()), out.getSize());
    EXPECT_EQ(kept.str(), want);
  }
}

TEST(HttpQuick, RenderGetUsesNoPooledConnection) {
  NEED_PEERS();
  Http h;
  Ms a("a"), av("v w");
  h->SetUrlVar(a, av);
  Ms url("  " + first().url("/r/{$a}?q=1") + "\r\n"), out;
  ASSERT_TRUE(h->RenderGet(url, out)) << logText(*h);
  EXPECT_EQ(out.str().rfind("GET /r/v%20w?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(first().port) + "\r\n", 0),
            0u)
      << out.str();
  EXPECT_EQ(out.str().substr(out.str().size() - 4), "\r\n\r\n");
  EXPECT_EQ(h->pool.numConnections(), 0);
  EXPECT_FALSE(h->options.renderOnly);
  Ms bad("http://");
  EXPECT_FALSE(h->RenderGet(bad, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(logText(*h).find("Failed."), std::string::npos) << logText(*h);
  EXPECT_FALSE(h->options.renderOnly);
}

TEST(HttpQuick, SmallUtilities) {
  Http h;
  struct Encode {
    const char* in;
    const char* encoded;
    const char* decoded;
  };
  for (const Encode& e : {Encode{"a b", "a%20b", "a b"}, Encode{"a+b", "a%2Bb", "a b"},
                          Encode{"\xc3\xa9-._~,", "%C3%A9-._~,", "\xc3\xa9-._~,"}, Encode{"%41%4", "%2541%254", "A"}}) {
    SCOPED_TRACE(e.in);
    Ms in(e.in), out;
    EXPECT_TRUE(h->UrlEncode(in, out));
    EXPECT_EQ(out.str(), e.encoded);
    EXPECT_TRUE(h->UrlDecode(in, out));
    EXPECT_EQ(out.str(), e.decoded);
  }
  struct Url {
    const char* url;
    const char* domain;
    const char* path;
  };
  for (const Url& u : {Url{"http://Example.COM?x=1", "example.com", "/"},
                       Url{" https://h.example:8443/p/q?x=1#frag ", "h.example", "/p/q"},
                       Url{"http://[::1]:80/v6", "::1", "/v6"}}) {
    SCOPED_TRACE(u.url);
    Ms url(u.url), domain, path;
    EXPECT_TRUE(h->GetDomain(url, domain));
    EXPECT_EQ(domain.str(), u.domain);
    EXPECT_TRUE(h->GetUrlPath(url, path));
    EXPECT_EQ(path.str(), u.path);
  }
  struct Meta {
    const char* html;
    bool found;
    const char* url;
  };
  const Meta metas[] = {
      {"<html><META HTTP-EQUIV=\"Refresh\" CONTENT=\"5; URL=http://a.example/x\"></html>", true,
       "http://a.example/x"},
      {"<meta http-equiv='refresh' content='0;url=/next page'>", true, "/next"},
      {"<meta http-equiv=\"refresh\" content=\"\"><meta http-equiv=\"refresh\" content=\"1;URL=/b;x\">", true, "/b"},
      {"<meta http-equiv=\"refresh\" content=\"30\">", false, ""},
      {"<meta name=\"description\" content=\"URL=/no\">", false, ""},
      {"no tags at all", false, ""},
  };
  for (const Meta& m : metas) {
    SCOPED_TRACE(m.html);
    Ms html(m.html), url;
    EXPECT_EQ(h->ExtractMetaRefreshUrl(html, url), m.found) << logText(*h);
    EXPECT_EQ(url.str(), m.url);
    EXPECT_NE(logText(*h).find(m.found ? "Success." : "Failed."), std::string::npos);
  }
}

// A 302 to another port takes none of the credentials along.
TEST(HttpQuick, RedirectToAnotherOriginDropsCredentials) {
  NEED_PEERS();
  Http h;
  Ms login("alice"), password("s3cret"), token("tok-123");
  h->put_Login(login);
  h->put_Password(password);
  h->put_AuthToken(token);
  Ms to(second().url("/landed")), encoded;
  h->UrlEncode(to, encoded);
  Ms url(first().url("/redirect?to=" + encoded.str()));
  ByteBuffer out;
  ASSERT_TRUE(h->QuickGet(url, out, nullptr)) << logText(*h);
  const nlohmann::json j =
      nlohmann::json::parse(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["target"], "/landed");
  EXPECT_TRUE(sent(j, "Authorization").empty()) << j.dump();
  EXPECT_EQ(j.dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(j.dump().find("tok-123"), std::string::npos);
  // The same origin gets the token.
  const nlohmann::json direct = echo(*h, first().url("/direct"));
  EXPECT_EQ(sent(direct, "Authorization"), Values{"Bearer tok-123"});
  Ms still;
  h->get_AuthToken(still);
  EXPECT_EQ(still.str(), "tok-123");

  // Basic credentials the same way.
  Http b;
  b->put_Login(login);
  b->put_Password(password);
  b->put_AuthBasic(true);
  EXPECT_EQ(sent(echo(*b, first().url("/direct")), "Authorization"), Values{"Basic YWxpY2U6czNjcmV0"});
  out.clear();
  ASSERT_TRUE(b->QuickGet(url, out, nullptr)) << logText(*b);
  const nlohmann::json k =
      nlohmann::json::parse(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), nullptr, false);
  ASSERT_TRUE(k.is_object());
  EXPECT_EQ(k["target"], "/landed");
  EXPECT_TRUE(sent(k, "Authorization").empty()) << k.dump();
}

bool waitTask(HttpImpl& h) {
  return eventually([&] { return h.get_TaskFinished() && !h.get_TaskRunning(); });
}

TEST(HttpQuick, EachTaskCapableMethodInBackground) {
  NEED_PEERS();
  Http h;
  h->put_BackgroundMode(true);
  Ms url(" " + first().url("/bg") + " "), out;
  struct Case {
    const char* method;
    const char* verb;
  };
  for (const Case& c : {Case{"QuickGetStr", "GET"}, Case{"QuickPutStr", "PUT"}, Case{"QuickDeleteStr", "DELETE"}}) {
    SCOPED_TRACE(c.method);
    const std::string m = c.method;
    const bool started = m == "QuickGetStr"   ? h->QuickGetStr(url, out, nullptr)
                         : m == "QuickPutStr" ? h->QuickPutStr(url, out, nullptr)
                                              : h->QuickDeleteStr(url, out, nullptr);
    ASSERT_TRUE(started) << logText(*h);
    ASSERT_TRUE(waitTask(*h));
    EXPECT_TRUE(h->get_TaskSuccess());
    Ms result;
    h->get_TaskResultText(result);
    const nlohmann::json j = nlohmann::json::parse(result.str(), nullptr, false);
    ASSERT_TRUE(j.is_object()) << result.str();
    EXPECT_EQ(j["verb"], c.verb);
    EXPECT_EQ(j["target"], "/bg");
    Ms taskLog;
    h->get_TaskLogText(taskLog);
    EXPECT_NE(taskLog.str().find(c.method), std::string::npos);
  }
  ByteBuffer bytes;
  ASSERT_TRUE(h->QuickGet(url, bytes, nullptr));
  ASSERT_TRUE(waitTask(*h));
  EXPECT_TRUE(h->get_TaskSuccess());
  h->get_TaskResultBytes(bytes);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()).find("\"/bg\""),
            std::string::npos);

  Ms missing(first().url("/status/404"));
  EXPECT_EQ(h->QuickGetObj(missing, nullptr), nullptr);
  ASSERT_TRUE(waitTask(*h));
  EXPECT_TRUE(h->get_TaskSuccess());
  ImplBase* object = h->takeBgResultObject();
  ASSERT_NE(object, nullptr);
  auto* response = dynamic_cast<HttpResponseImpl*>(object);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->get_StatusCode(), 404);
  Ms domain;
  response->get_Domain(domain);
  EXPECT_EQ(domain.str(), "127.0.0.1");
  object->decRef();
  EXPECT_EQ(h->get_LastStatus(), 404);
}

TEST(HttpQuick, CloseAllConnectionsIsRefusedWhileATaskRuns) {
  NEED_PEERS();
  Http h;
  Ms warm(first().url("/warm")), out;
  ASSERT_TRUE(h->QuickGetStr(warm, out, nullptr));
  EXPECT_EQ(h->pool.numConnections(), 1);
  h->put_BackgroundMode(true);
  Ms slow(second().url("/slow/1500"));
  ASSERT_TRUE(h->QuickGetStr(slow, out, nullptr));
  ASSERT_TRUE(eventually([&] { return h->get_TaskRunning(); }));
  EXPECT_FALSE(h->CloseAllConnections(nullptr));
  EXPECT_NE(logText(*h).find("Cannot close connections while a background task is running."), std::string::npos);
  ASSERT_TRUE(waitTask(*h));
  EXPECT_TRUE(h->get_TaskSuccess());
  EXPECT_EQ(h->pool.numConnections(), 2);
  EXPECT_TRUE(h->CloseAllConnections(nullptr));
  EXPECT_EQ(h->pool.numConnections(), 0);
}

TEST(HttpQuick, UncalledStepsRenderAndDecode) {
  Http h;
  CharBuilder text;
  NullLog quiet;
  Ms url("http://bob:pw@h.example:8080/a?b=1");
  ASSERT_TRUE(h->renderQuickGetRequest(url, text, quiet));
  EXPECT_EQ(std::string(text.getString()).rfind("GET /a?b=1 HTTP/1.1\r\nHost: h.example:8080\r\n", 0), 0u)
      << text.getString();
  // The URL's credentials served that rendering only.
  Ms login;
  h->get_Login(login);
  EXPECT_EQ(login.str(), "");

  ByteBuffer body;
  body.append("a\0b", 3);
  struct Case {
    const char* contentType;
    std::string text;
    const char* logged;
  };
  const Case cases[] = {
      {"text/plain; charset=utf-8", "a b", "responseCharset: utf-8"},
      {"application/octet-stream", "a b", "GET response was binary (not text)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contentType);
    h->lastResult.clear();
    h->lastResult.responseHeader.loadResponseHeader(
        (std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + c.contentType + "\r\n\r\n").c_str(), quiet);
    VexmoorLog log;
    CharBuilder out;
    EXPECT_TRUE(h->quickGetBodyText(body, out, log));
    EXPECT_EQ(std::string(out.getString(), out.getSize()), c.text);
    CharBuilder logged;
    log.getText(logged);
    EXPECT_NE(std::string(logged.getString()).find(c.logged), std::string::npos) << logged.getString();
  }
  h->lastResult.clear();
  h->lastResult.responseHeader.loadResponseHeader("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n",
                                                 quiet);
  ByteBuffer latin;
  latin.append("caf\xe9", 4);
  CharBuilder out;
  EXPECT_TRUE(h->quickGetBodyText(latin, out, quiet));
  EXPECT_EQ(std::string(out.getString()), "caf\xc3\xa9");
}

// openssl s_server with a certificate made for the test: refused while
// nothing trusts it (verification is on by default), fetched once the
// object trusts it.
TEST(HttpServerCert, GetServerSslCertFromATlsServer) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is needed";
  const auto dir = ks::test::MakeTempDir("server_cert");
  ASSERT_EQ(ks::test::runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                                  "/CN=cert-test.example", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                                  "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string()},
                                 dir / "req.txt"),
            0)
      << ks::test::ReadFile(dir / "req.txt");
  ASSERT_EQ(ks::test::runProgram({"openssl", "x509", "-in", (dir / "cert.pem").string(), "-outform", "DER", "-out",
                                  (dir / "cert.der").string()},
                                 dir / "der.txt"),
            0);
  const int port = ks::test::freeLoopbackPort();
  ks::test::PeerProcess server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                (dir / "cert.pem").string(), "-key", (dir / "key.pem").string(), "-www"},
                               dir / "server.txt", true);
  ASSERT_TRUE(server.started() && ks::test::waitAccepting(port));
  Http h;
  Ms host("127.0.0.1");
  EXPECT_EQ(h->GetServerSslCert(host, port, nullptr), nullptr);
  EXPECT_NE(logText(*h).find("SSL server certificate verification failed."), std::string::npos) << logText(*h);
  EXPECT_NE(h->get_ConnectFailReason(), 0);

  const std::string der = ks::test::ReadFile(dir / "cert.der");
  ByteBuffer derBytes;
  derBytes.append(der.data(), static_cast<std::uint32_t>(der.size()));
  NullLog quiet;
  ASSERT_TRUE(h->getSysCerts()->addCertDer(derBytes, quiet));
  CertImpl* cert = h->GetServerSslCert(host, port, nullptr);
  ASSERT_NE(cert, nullptr) << logText(*h);
  CharBuilder pem;
  EXPECT_TRUE(cert->ExportCertPEM(pem));
  cert->decRef();
  std::string want = ks::test::ReadFile(dir / "cert.pem");
  auto strip = [](std::string s) {
    std::string o;
    for (char c : s)
      if (c != '\r' && c != '\n') o += c;
    return o;
  };
  EXPECT_EQ(strip(pem.getString()), strip(want));
  EXPECT_NE(logText(*h).find("Success."), std::string::npos);
  EXPECT_EQ(h->get_ConnectFailReason(), 0);

  // Nobody listening: no object, the connect failure kept.
  const int closed = ks::test::freeLoopbackPort();
  EXPECT_EQ(h->GetServerSslCert(host, closed, nullptr), nullptr);
  EXPECT_NE(h->get_ConnectFailReason(), 0);
  EXPECT_NE(logText(*h).find("Failed."), std::string::npos);
}

}  // namespace
