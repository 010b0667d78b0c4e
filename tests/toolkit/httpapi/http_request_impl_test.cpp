// The HttpRequest class: field rules, renderings, the XML forms, cookies
// from a jar file and the MWS signature against Python's hmac.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_request_impl.h"

namespace {

// Adapts MultiString to std::string, UTF-8 both ways; a default one is empty and serves as an
// output argument. The text goes in as a bare C string, so it ends at the first zero byte, which
// is why bodies holding zeros are built in a ByteBuffer instead.
struct Ms : MultiString {
  explicit Ms(const std::string& s = "") { setUtf8(s.c_str()); }
  std::string str() { return getUtf8(); }
};

// Owns the one reference that create() hands out and drops it when the test scope ends. Don't copy
// one: both copies would call decRef on the same object. Tests use -> for calls and *r.p where a
// helper wants a reference.
struct Request {
  Request() : p(HttpRequestImpl::create()) {}
  ~Request() {
    if (p) p->decRef();
  }
  HttpRequestImpl* operator->() const { return p; }
  HttpRequestImpl* p;
};

std::string logText(HttpRequestImpl& r) {
  CharBuilder text;
  r.getLog().getText(text);
  return text.getString();
}

// Renders the whole request as text. A failed rendering is recorded with the request's log but
// doesn't stop the test, so the caller still gets whatever was written to out.
std::string requestText(HttpRequestImpl& r) {
  Ms out;
  EXPECT_TRUE(r.GenerateRequestText(out)) << logText(r);
  return out.str();
}

std::string verbOf(HttpRequestImpl& r) {
  Ms v;
  r.get_Verb(v);
  return v.str();
}

std::string pathOf(HttpRequestImpl& r) {
  Ms v;
  r.get_Path(v);
  return v.str();
}

std::string contentTypeOf(HttpRequestImpl& r) {
  Ms v;
  r.get_ContentType(v);
  return v.str();
}

// Reads the parameters back by index, so order and duplicates stay visible to a comparison. Upload
// parts count as parameters too, with their data as the value.
std::vector<std::pair<std::string, std::string>> params(HttpRequestImpl& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < r.get_NumParams(); ++i) {
    Ms name, value;
    r.GetParamName(i, name);
    r.GetParamValue(i, value);
    out.emplace_back(name.str(), value.str());
  }
  return out;
}

// A fresh folder on the stand-in's drive C: the host path to check files
// by, and the Windows path the toolkit takes.
struct WinDir {
  // The process id in the folder name keeps test processes running side by side apart, and
  // remove_all clears what an earlier process with the same id may have left. With no drive C
  // mapped, host stays empty, and the tests assert on that before they use the folder.
  explicit WinDir(const std::string& name) {
    const auto drive = win::FindDrive('C');
    if (!drive) return;
    const std::string leaf = "httpapi_" + name + "_" + std::to_string(::getpid());
    host = drive->hostPath / leaf;
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
    // Ends in a backslash so that a test can append a bare file name: for "xml" and process 77
    // this is C:\httpapi_xml_77\, and adding body.bin gives a full path.
    win = "C:\\" + leaf + "\\";
  }
  ~WinDir() {
    // host is empty when the constructor found no drive, and then there is nothing to remove.
    if (!host.empty()) std::filesystem::remove_all(host);
  }
  std::filesystem::path host;
  std::string win;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(HttpRequestImpl, ANewRequestRendersAGetOfTheRoot) {
  Request r;
  const std::string text = requestText(*r.p);
  // rfind with position 0 can match only at the very start, so this is a prefix test. DOMAIN is
  // what the rendering puts in the Host field while no host is set.
  EXPECT_EQ(text.rfind("GET / HTTP/1.1\r\nHost: DOMAIN\r\n", 0), 0u) << text;
  // The text ends with the blank line that closes the header, so no body follows.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

// A verb is trimmed but keeps its case, and a blank one becomes GET. A path is trimmed and given a
// leading slash. Backslashes turn into slashes only when the path starts with one: \a\b becomes
// /a/b, while a\b becomes /a\b.
TEST(HttpRequestImpl, VerbAndPathRules) {
  struct Case {
    const char* verb;
    const char* wantVerb;
    const char* path;
    const char* wantPath;
  };
  const Case cases[] = {
      {"   ", "GET", "a\\b", "/a\\b"},
      {"post ", "post", "\\a\\b", "/a/b"},
      {"", "GET", "", "/"},
      {" PUT\t", "PUT", "  /x/y ", "/x/y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.verb + "] [" + c.path + "]");
    Request r;
    Ms verb(c.verb), path(c.path);
    r->put_Verb(verb);
    r->put_Path(path);
    EXPECT_EQ(verbOf(*r.p), c.wantVerb);
    EXPECT_EQ(pathOf(*r.p), c.wantPath);
    // The log shows the path as it was passed in, before trimming or added slashes, so "  /x/y "
    // appears in the brackets with its blanks.
    EXPECT_NE(logText(*r.p).find(std::string("path: [") + c.path + "]"), std::string::npos) << logText(*r.p);
  }
}

TEST(HttpRequestImpl, ContentTypeReadsUpToTheSemicolonAndAnEmptyOneRemovesIt) {
  Request r;
  Ms ct("  text/plain; charset=utf-8 ");
  r->put_ContentType(ct);
  // The getter stops at the semicolon, but the charset isn't lost: the rendering below still sends
  // the full value, without the outer blanks.
  EXPECT_EQ(contentTypeOf(*r.p), "text/plain");
  EXPECT_TRUE(r->model().contentTypeExplicit);
  // Sent even without a body, because it was set explicitly.
  EXPECT_NE(requestText(*r.p).find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
  Ms empty;
  r->put_ContentType(empty);
  EXPECT_EQ(contentTypeOf(*r.p), "");
  EXPECT_FALSE(r->model().contentTypeExplicit);
  EXPECT_EQ(requestText(*r.p).find("Content-Type"), std::string::npos);
}

TEST(HttpRequestImpl, PresetsSetVerbAndContentType) {
  struct Case {
    // A pointer to member lets one loop run each preset that takes no argument; UseXmlHttp takes a
    // body and is checked on its own after the loop.
    void (HttpRequestImpl::*preset)();
    const char* verb;
    const char* contentType;
  };
  const Case cases[] = {
      {&HttpRequestImpl::UsePostUrlEncoded, "POST", "application/x-www-form-urlencoded"},
      {&HttpRequestImpl::UsePostMultipartForm, "POST", "multipart/form-data"},
      {&HttpRequestImpl::UseUpload, "POST", "multipart/form-data"},
      {&HttpRequestImpl::UseUploadPut, "PUT", "multipart/form-data"},
      {&HttpRequestImpl::UseGet, "GET", ""},
      {&HttpRequestImpl::UseHead, "HEAD", ""},
      {&HttpRequestImpl::UseDelete, "DELETE", ""},
      // Unchanged: the one set by the preset before it.
      {&HttpRequestImpl::UsePut, "PUT", "application/x-www-form-urlencoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb + std::string(" ") + c.contentType);
    Request r;
    // Starting from a content type that is already set gives the table its meaning: an empty
    // result for GET, HEAD and DELETE shows that the preset removed it, and the PUT row shows that
    // UsePut left it alone.
    r->UsePostUrlEncoded();
    (r.p->*c.preset)();
    EXPECT_EQ(verbOf(*r.p), c.verb);
    EXPECT_EQ(contentTypeOf(*r.p), c.contentType);
  }
  Request x;
  Ms xml("<a>1</a>");
  x->UseXmlHttp(&xml);
  EXPECT_EQ(verbOf(*x.p), "POST");
  EXPECT_EQ(contentTypeOf(*x.p), "text/xml");
  const std::string text = requestText(*x.p);
  EXPECT_EQ(text.substr(text.size() - 8), "<a>1</a>") << text;
  // A null body is accepted and empties the one set before.
  x->UseXmlHttp(nullptr);
  EXPECT_EQ(x->model().reqData.altBody.getSize(), 0u);
}

TEST(HttpRequestImpl, ParamNamesAreCleanedAndDuplicatesKept) {
  Request r;
  Ms name(" a b\t"), value("secret-value");
  r->AddParam(name, value);
  Ms again("ab"), second("2");
  r->AddParam(again, second);
  // Blanks and tabs go from inside the name as well as from its ends, so " a b\t" is stored as
  // "ab". The second "ab" is added beside the first and doesn't replace it.
  EXPECT_EQ(params(*r.p), (Pairs{{"ab", "secret-value"}, {"ab", "2"}}));
  // The value's length is logged, never the value itself.
  EXPECT_EQ(logText(*r.p).find("secret-value"), std::string::npos) << logText(*r.p);
  r->AddParam(name, value);
  // "secret-value" has 12 characters.
  EXPECT_NE(logText(*r.p).find("valueLen: 12"), std::string::npos) << logText(*r.p);
  Ms remove(" a\tb ");
  // Removes only the first match, after cleaning the name the same way. Before the call the values
  // under "ab" are secret-value, 2, secret-value; afterwards 2 and secret-value remain, in that
  // order.
  r->RemoveParam(remove);
  EXPECT_EQ(params(*r.p), (Pairs{{"ab", "2"}, {"ab", "secret-value"}}));
  Ms n("n");
  r->AddIntParam(n, -42);
  Ms got;
  // The lookup ignores case: "N" finds the parameter added as "n".
  Ms lookup("N");
  EXPECT_TRUE(r->GetParam(lookup, got));
  EXPECT_EQ(got.str(), "-42");
  Ms encoded;
  r->GetUrlEncodedParams(encoded);
  EXPECT_EQ(encoded.str(), "ab=2&ab=secret-value&n=-42");
}

TEST(HttpRequestImpl, SetFromUrlSplitsTheQueryIntoParameters) {
  Request r;
  Ms first("first"), one("1");
  r->AddParam(first, one);
  // With false as the second argument the parameters already there stay, and those from the query
  // are added after them. Values are decoded on the way in, so %41 is stored as A.
  r->setFromUrlNoLog("http://example.com:8080/p?x=1&y&z=%41", false);
  EXPECT_EQ(pathOf(*r.p), "/p");
  EXPECT_EQ(params(*r.p), (Pairs{{"first", "1"}, {"x", "1"}, {"y", ""}, {"z", "A"}}));
  // Item 2 is y, which had no equals sign in the URL. The flag keeps that apart from an empty
  // value, and so the encoded form below has a bare y where an unflagged one could show "y=".
  EXPECT_TRUE(r->model().reqData.itemAt(2)->nameOnly);
  EXPECT_FALSE(r->model().reqData.itemAt(1)->nameOnly);
  Ms encoded;
  r->GetUrlEncodedParams(encoded);
  EXPECT_EQ(encoded.str(), "first=1&x=1&y&z=A");

  Ms url("http://h/q?only=1");
  // With true, the four parameters from before are dropped first, so only the new query is left.
  r->SetFromUrl(url, true);
  EXPECT_EQ(params(*r.p), (Pairs{{"only", "1"}}));
  Ms source;
  r->getSourceUrl(source);
  EXPECT_EQ(source.str(), "http://h/q?only=1");
}

TEST(HttpRequestImpl, StreamChunkCountsUpToFourGigabytes) {
  struct Case {
    const char* count;
    bool ok;
  };
  // The limit is 2^32 - 1: 4294967295 is accepted and 4294967296, one more, is refused with the
  // message checked below.
  for (const Case& c : {Case{"4294967296", false}, Case{"4294967295", true}, Case{"10", true}}) {
    SCOPED_TRACE(c.count);
    Request r;
    Ms path("/nonexistent/file"), offset("5"), count(c.count);
    // The path names no real file, yet the permitted counts succeed, so this call must not depend
    // on the file being there. Offset and count are passed as decimal text.
    EXPECT_EQ(r->StreamChunkFromFile(path, offset, count), c.ok);
    EXPECT_EQ(logText(*r.p).find("Max number of bytes is 4GB.") != std::string::npos, !c.ok);
    // The source stays set either way.
    EXPECT_EQ(std::string(r->model().reqData.bodyFilePath.getUtf8()), "/nonexistent/file");
    EXPECT_EQ(r->model().reqData.fileOffset, 5);
  }
}

TEST(HttpRequestImpl, ZeroBytesAreBlanksOnlyInTheRequestText) {
  WinDir dir("nul");
  ASSERT_FALSE(dir.host.empty());
  Request r;
  r->UsePut();
  ByteBuffer body;
  // The length is given because the literal holds zero bytes; measured as a C string it would end
  // after the "a".
  body.append("a\0b\0c", 5);
  ASSERT_TRUE(r->LoadBodyFromBytes(body));
  const std::string text = requestText(*r.p);
  EXPECT_EQ(text.substr(text.size() - 5), "a b c");
  Ms file(dir.win + "req.txt");
  ASSERT_TRUE(r->GenerateRequestFile(file)) << logText(*r.p);
  const std::string written = ks::test::ReadFile(dir.host / "req.txt");
  EXPECT_EQ(written.substr(written.size() - 5), std::string("a\0b\0c", 5));
  // Each zero byte becomes exactly one blank, so both renderings have the same length and
  // everything ahead of the five body bytes must match.
  EXPECT_EQ(written.substr(0, written.size() - 5), text.substr(0, text.size() - 5));
  EXPECT_NE(written.find("Content-Length: 5\r\n"), std::string::npos);
  // A missing stream file fails both renderings.
  Ms missing(dir.win + "none.bin");
  r->StreamBodyFromFile(missing);
  // Empties the in-memory body, which leaves the missing stream file as the only body source for
  // the next rendering.
  r->model().reqData.altBody.clear();
  Ms out;
  EXPECT_FALSE(r->GenerateRequestText(out)) << out.str();
}

TEST(HttpRequestImpl, HeaderFieldsKeepHostAndContentTypeApart) {
  Request r;
  Ms host("Host"), hostValue("example.org"), ct("content-type"), ctValue("application/json"), len("Content-Length"),
      lenValue("99"), x("X-A"), xValue("1"), empty("X-Empty"), none("");
  r->AddHeader(host, hostValue);
  r->AddHeader(ct, ctValue);
  r->AddHeader(len, lenValue);
  r->AddHeader(x, xValue);
  r->AddHeader(empty, none);
  // The two counted fields are X-A and X-Empty. Host and Content-Type are held outside the header
  // list, though they can still be looked up by name, and Content-Length isn't kept.
  EXPECT_EQ(r->get_NumHeaderFields(), 2);
  EXPECT_TRUE(r->HasHeaderField("HOST"));
  EXPECT_TRUE(r->HasHeaderField("X-Empty"));
  EXPECT_FALSE(r->HasHeaderField("Content-Length"));
  Ms got;
  EXPECT_TRUE(r->GetHeaderField(ct, got));
  EXPECT_EQ(got.str(), "application/json");
  // A field with an empty value exists for HasHeaderField, but GetHeaderField returns false for
  // it, so false there doesn't prove that the field is absent.
  EXPECT_FALSE(r->GetHeaderField(empty, got));
  const std::string text = requestText(*r.p);
  EXPECT_NE(text.find("Host: example.org\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Host: DOMAIN"), std::string::npos);
  // The caller's Content-Length of 99 must not reach the output.
  EXPECT_EQ(text.find("99"), std::string::npos);
  r->RemoveHeader(host);
  r->RemoveHeader(ct);
  EXPECT_FALSE(r->HasHeaderField("Host"));
  EXPECT_FALSE(r->HasHeaderField("Content-Type"));
  EXPECT_NE(requestText(*r.p).find("Host: DOMAIN\r\n"), std::string::npos);
}

TEST(HttpRequestImpl, CrOrLfInAHeaderIsRefused) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Covers a line break in the middle of a value, one in a name, and a lone CR at the end of a
  // value. Any of them could end the header line early and let the rest pass as a field of its
  // own.
  for (const Case& c : {Case{"X-A", "v\r\nX-Injected: 1"}, Case{"X-A\nX-B", "v"}, Case{"X-A", "v\r"}}) {
    SCOPED_TRACE(c.value);
    Request r;
    Ms name(c.name), value(c.value);
    r->AddHeader(name, value);
    EXPECT_EQ(r->get_NumHeaderFields(), 0);
    EXPECT_NE(logText(*r.p).find("CR or LF"), std::string::npos);
    // The variant that doesn't log must apply the same refusal, since it is another way into the
    // header list.
    EXPECT_FALSE(r->addHeaderNoLog(c.name, c.value));
    Ms part("p"), file("f.txt"), data("d"), cs("utf-8");
    // AddSubHeader also fails when there is no item at the index, so a real part is needed for the
    // next refusal to be about the line break.
    ASSERT_TRUE(r->AddStringForUpload(part, file, data, cs));
    EXPECT_FALSE(r->AddSubHeader(0, name, value));
    EXPECT_EQ(r->model().reqData.itemAt(0)->subHeader.numFields(), 0);
    EXPECT_EQ(requestText(*r.p).find("Injected"), std::string::npos);
  }
}

TEST(HttpRequestImpl, SubHeadersNeedAnItem) {
  Request r;
  Ms name("X-Part"), value("1");
  EXPECT_FALSE(r->AddSubHeader(0, name, value));
  EXPECT_NE(logText(*r.p).find("No HTTP request part at the specified index."), std::string::npos);
  // An index beyond the items and a negative one are both refused, as index 0 is while the request
  // has no items.
  EXPECT_FALSE(r->AddSubHeader(1001, name, value));
  EXPECT_FALSE(r->AddSubHeader(-1, name, value));
  ByteBuffer bytes;
  bytes.append("xyz", 3);
  Ms part("file"), fileName("a.bin"), type(" application/octet-stream ");
  ASSERT_TRUE(r->AddBytesForUpload2(part, fileName, bytes, type));
  EXPECT_TRUE(r->AddSubHeader(0, name, value));
  // Switches the request to multipart/form-data, where each part is written with its own header;
  // the checks below look for the part's fields there. The part's content type comes out without
  // the blanks it was given.
  r->UseUpload();
  const std::string text = requestText(*r.p);
  EXPECT_NE(text.find("X-Part: 1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Content-Type: application/octet-stream\r\n"), std::string::npos) << text;
}

TEST(HttpRequestImpl, BrowserHeadersReplaceTheirNames) {
  Request r;
  Ms ua("user-agent"), old("old");
  r->AddHeader(ua, old);
  r->SetBrowserHeaders();
  // The user-agent field added above is overwritten although its case differs; had it been kept
  // beside the new one, there would be seven fields.
  EXPECT_EQ(r->get_NumHeaderFields(), 6);
  const std::string text = requestText(*r.p);
  EXPECT_EQ(text.find("old"), std::string::npos);
  EXPECT_NE(text.find("Upgrade-Insecure-Requests: 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("Firefox/68.0\r\n"), std::string::npos);
}

// What the public XML form keeps and what only the task form carries.
TEST(HttpRequestImpl, XmlFormsKeepTheirFields) {
  WinDir dir("xml");
  ASSERT_FALSE(dir.host.empty());
  ks::test::WriteFile(dir.host / "body.bin", "streamed body bytes");
  Request r;
  // The bare "flag" becomes item 0, a name without a value. The upload part added later is
  // therefore item 1, the index that AddSubHeader and the checks use.
  r->setFromUrlNoLog("http://h/?flag", false);
  Ms verb("PATCH"), path("/a/b"), version("1.0"), charset("utf-8"), ct("multipart/form-data"), host("Host"),
      hostValue("h.example"), x("X-One"), xValue("1"), boundary("BOUNDARY42");
  r->put_Verb(verb);
  r->put_Path(path);
  r->put_HttpVersion(version);
  r->put_Charset(charset);
  r->put_SendCharset(true);
  r->put_ContentType(ct);
  r->AddHeader(host, hostValue);
  r->AddHeader(x, xValue);
  r->put_Boundary(boundary);
  ByteBuffer body;
  // Seven bytes: 0x00, 0xff, a blank and "body". The zero and the byte that isn't valid UTF-8 show
  // that the XML carries the body as binary.
  body.append("\x00\xff body", 7);
  r->LoadBodyFromBytes(body);
  Ms part("p"), file("f.txt"), text("t\xc3\xa9"), cs("utf-8");
  r->AddStringForUpload(part, file, text, cs);
  Ms sub("X-Sub"), subValue("s");
  ASSERT_TRUE(r->AddSubHeader(1, sub, subValue));
  Ms stream(dir.win + "body.bin");
  r->StreamBodyFromFile(stream);

  // Marks the fields in which the two XML forms differ. Everything else that check looks at must
  // survive in both, so a new field belongs here only if one form drops it.
  struct Kept {
    bool host, boundary, stream, subHeader, nameOnly, explicitType;
  };
  auto check = [&](HttpRequestImpl& back, const Kept& k) {
    EXPECT_EQ(verbOf(back), "PATCH");
    EXPECT_EQ(pathOf(back), "/a/b");
    Ms v;
    back.get_HttpVersion(v);
    EXPECT_EQ(v.str(), "1.0");
    back.get_Charset(v);
    EXPECT_EQ(v.str(), "utf-8");
    EXPECT_TRUE(back.get_SendCharset());
    EXPECT_EQ(contentTypeOf(back), "multipart/form-data");
    EXPECT_TRUE(back.HasHeaderField("X-One"));
    EXPECT_EQ(back.model().reqData.altBody.getSize(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.model().reqData.altBody.getData()), 7),
              std::string("\x00\xff body", 7));
    // ASSERT leaves just this lambda, not the test. It has to come before the itemAt calls below,
    // which need both items to exist.
    ASSERT_EQ(params(back), (Pairs{{"flag", ""}, {"p", "t\xc3\xa9"}}));
    EXPECT_EQ(back.HasHeaderField("Host"), k.host);
    EXPECT_EQ(back.model().boundary.equals("BOUNDARY42"), k.boundary);
    EXPECT_EQ(!back.model().reqData.bodyFilePath.isEmpty(), k.stream);
    EXPECT_EQ(back.model().reqData.itemAt(1)->subHeader.numFields(), k.subHeader ? 1 : 0);
    EXPECT_EQ(back.model().reqData.itemAt(0)->nameOnly, k.nameOnly);
    EXPECT_EQ(back.model().contentTypeExplicit, k.explicitType);
  };

  Ms xml;
  ASSERT_TRUE(r->ToXml(xml));
  EXPECT_EQ(xml.str().find("streamPath"), std::string::npos);
  {
    SCOPED_TRACE("public form");
    Request back;
    ASSERT_TRUE(back->loadFromXml(xml.getUtf8()));
    check(*back.p, Kept{false, false, false, false, false, false});
  }
  CharBuilder task;
  NullLog quiet;
  ASSERT_TRUE(r->toTaskXml(task, quiet));
  {
    SCOPED_TRACE("task form");
    Request back;
    ASSERT_TRUE(back->loadFromXml(task.getString()));
    check(*back.p, Kept{true, true, true, true, true, true});
    // Rebuilt whole, it renders the same bytes.
    EXPECT_EQ(requestText(*back.p), requestText(*r.p));
  }
  {
    SCOPED_TRACE("not XML");
    Request back;
    // Input that can't be parsed, and null as well, still returns true, and the request remains a
    // plain GET. A true result therefore doesn't show that anything was loaded.
    EXPECT_TRUE(back->loadFromXml("not xml at all <"));
    EXPECT_EQ(verbOf(*back.p), "GET");
    EXPECT_TRUE(back->loadFromXml(nullptr));
  }
}

TEST(HttpRequestImpl, CookiesComeFromTheJarOfTheBaseDomain) {
  WinDir dir("cookies");
  ASSERT_FALSE(dir.host.empty());
  ks::test::WriteFile(dir.host / "example_com.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?><cookies>"
                      "<cookie key=\".example.com,/,sid\" v=\"0\"><sid>abc</sid></cookie>"
                      "<cookie key=\".example.com,/,pref\" v=\"0\"><pref>dark</pref></cookie>"
                      "<cookie key=\".example.com,/other,deep\" v=\"0\"><deep>no</deep></cookie>"
                      "</cookies>");
  struct Case {
    const char* domain;
    const char* path;
    bool ok;
    const char* cookie;
  };
  const Case cases[] = {
      {"WWW.Example.COM", "/", true, "sid=abc; pref=dark"},
      {"Example.com", "/x", true, "sid=abc; pref=dark"},
      {"example.com", "/other/y", true, "sid=abc; pref=dark; deep=no"},
      {"unknown.org", "/", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    Request r;
    Ms cookieDir(dir.win), domain(c.domain), path(c.path);
    EXPECT_EQ(r->AddCookies(cookieDir, domain, path), c.ok) << logText(*r.p);
    Ms name("Cookie"), value;
    EXPECT_EQ(r->GetHeaderField(name, value), c.cookie != nullptr);
    if (c.cookie) {
      EXPECT_EQ(value.str(), c.cookie);
    }
  }
}

// Runs Python with -c; args holds the script first and then its arguments. On failure the captured
// output comes back as the result, so the caller's comparison fails and shows the reason. Trailing
// line breaks are cut because print adds one.
std::string python(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  const auto out = dir / "py.txt";
  std::vector<std::string> argv{"/usr/bin/python3", "-c"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (ks::test::runProgram(argv, out) != 0) return "(python failed) " + ks::test::ReadFile(out);
  std::string s = ks::test::ReadFile(out);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The published MWS steps, written independently in Python.
constexpr const char* kMwsPython = R"(
import base64, hashlib, hmac, sys, urllib.parse
verb, host, path, key = sys.argv[1:5]
pairs = [a.split('=', 1) for a in sys.argv[5:]]
pairs = sorted(pairs, key=lambda p: p[0].encode())
q = '&'.join(urllib.parse.quote(n, safe='-_.~') + '=' + urllib.parse.quote(v, safe='-_.~') for n, v in pairs)
s = '\n'.join([verb, host, path, q])
print(base64.b64encode(hmac.new(key.encode(), s.encode(), hashlib.sha256).digest()).decode())
)";

TEST(HttpRequestImpl, MwsSignatureMatchesPythonHmac) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is needed";
  const auto dir = ks::test::MakeTempDir("http_request_mws");
  Request r;
  r->UsePostUrlEncoded();
  Ms path("/Orders/2013-09-01");
  r->put_Path(path);
  // The names are out of byte order, one value is empty and another holds a blank, a plus, a slash
  // and a non-ASCII letter, so sorting and percent-encoding both affect the signature. The stale
  // Signature and Timestamp must be replaced.
  const Pairs given = {{"AWSAccessKeyId", "AKIDEXAMPLE"}, {"Action", "ListOrders"}, {"SellerId", "A1 B+C/é"},
                       {"SignatureMethod", "HmacSHA256"}, {"SignatureVersion", "2"}, {"Zeta", ""},
                       {"Signature", "stale"}, {"Timestamp", "stale"}};
  for (const auto& [n, v] : given) {
    Ms name(n), value(v);
    r->AddParam(name, value);
  }
  Ms domain("mws.amazonservices.com"), key("sEcReT/kEy+1");
  // The second round signs a request that already carries the results of the first, so a call that
  // appended its fields would give counts of two below.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(r->AddMwsSignature(domain, key)) << logText(*r.p);
    const std::string log = logText(*r.p);
    int timestamps = 0, signatures = 0;
    std::string stamp, signature;
    // The order matches what the script reads: verb, host, path and key come first, then one
    // name=value argument for each parameter.
    std::vector<std::string> args{kMwsPython, "POST", "mws.amazonservices.com", "/Orders/2013-09-01", "sEcReT/kEy+1"};
    for (const auto& [n, v] : params(*r.p)) {
      if (n == "Timestamp") ++timestamps, stamp = v;
      // The signature can't be part of the text it signs, so it is kept for the comparison and
      // left out of the script's arguments.
      if (n == "Signature") {
        ++signatures;
        signature = v;
        continue;
      }
      // Values are passed unencoded because the script does its own encoding. It splits at the
      // first equals sign only, so "Zeta=" gives an empty value.
      args.push_back(n + "=" + v);
    }
    EXPECT_EQ(timestamps, 1);
    EXPECT_EQ(signatures, 1);
    EXPECT_EQ(stamp.size(), 20u);
    // An HMAC-SHA256 digest has 32 bytes, and Base64 writes 4 characters for every 3 bytes or part
    // of them: 11 groups, 44 characters.
    EXPECT_EQ(signature.size(), 44u);
    EXPECT_EQ(signature, python(args, dir));
    // The log may name the timestamp, but neither the signature nor the key may show up in it.
    EXPECT_NE(log.find("timestamp: " + stamp), std::string::npos) << log;
    EXPECT_EQ(log.find(signature), std::string::npos) << log;
    EXPECT_EQ(log.find("sEcReT"), std::string::npos) << log;
  }
}

TEST(HttpRequestImpl, BodyLoadersAndUploads) {
  WinDir dir("bodies");
  ASSERT_FALSE(dir.host.empty());
  ks::test::WriteFile(dir.host / "in.txt", "file body");
  Request r;
  r->UsePut();
  Ms file(dir.win + "in.txt");
  ASSERT_TRUE(r->LoadBodyFromFile(file));
  EXPECT_EQ(requestText(*r.p).substr(requestText(*r.p).size() - 9), "file body");
  Ms missing(dir.win + "missing.txt");
  EXPECT_FALSE(r->LoadBodyFromFile(missing));
  // The body is left as it was.
  EXPECT_EQ(r->model().reqData.altBody.getSize(), 9u);
  Ms text("caf\xc3\xa9"), latin1("iso-8859-1");
  // The body is stored in the charset named, not in UTF-8: the two bytes c3 a9 become the single
  // byte e9.
  ASSERT_TRUE(r->LoadBodyFromString(text, latin1));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->model().reqData.altBody.getData()),
                        r->model().reqData.altBody.getSize()),
            "caf\xe9");

  Ms name("up"), fileName("a.txt");
  ASSERT_TRUE(r->AddFileForUpload(name, file));
  Ms type(" text/plain ");
  // The same name is used again, and the count of two below shows that uploads, like plain
  // parameters, keep duplicates.
  ASSERT_TRUE(r->AddFileForUpload2(name, file, type));
  EXPECT_EQ(r->get_NumParams(), 2);
  Ms value;
  // For a file upload the value read back is the file's content, not its path.
  EXPECT_TRUE(r->GetParamValue(1, value));
  EXPECT_EQ(value.str(), "file body");
  EXPECT_TRUE(r->model().reqData.itemAt(1)->contentType.equals("text/plain"));
  r->RemoveAllParams();
  EXPECT_EQ(r->get_NumParams(), 0);
}

}  // namespace
