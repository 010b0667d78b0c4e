#include "toolkit/http/http_request_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/http/request_test_helpers.h"
#include "tests/toolkit/core/recording_log.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/name_value_list.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/xml/xml_impl.h"

namespace {

std::string str(const CharBuilder& c) { return std::string(c.getString(), c.getSize()); }
std::string bytes(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

struct ItemView {
  std::string name, value;
  bool nameOnly;
  bool operator==(const ItemView&) const = default;
};

std::vector<ItemView> items(const HttpRequestModel& m) {
  std::vector<ItemView> out;
  for (int i = 0; i < m.reqData.numItems(); ++i) {
    HttpRequestItem* item = m.reqData.itemAt(i);
    out.push_back({item->name.getUtf8(), bytes(item->data), item->nameOnly});
  }
  return out;
}

TEST(HttpRequestModel, FreshModel) {
  HttpRequestModel m;
  CharBuilder verb, path, version;
  m.getVerb(verb);
  m.getPath(path);
  m.getHttpVersion(version);
  EXPECT_EQ(str(verb), "GET");
  EXPECT_EQ(str(path), "/");
  EXPECT_EQ(str(version), "1.1");
  CharsetSpec ansi;
  ansi.setByCodePage(static_cast<int>(ansiCodePage()));
  EXPECT_EQ(str(m.charset), str(ansi.name));
  EXPECT_FALSE(str(m.charset).empty());
  EXPECT_TRUE(m.mimeHeader.m_options.m_httpHeader);
}

TEST(HttpRequestModel, VerbAndPathSetters) {
  const struct {
    const char* verb;
    const char* expectedVerb;
  } verbs[] = {{" post\r\n", "post"}, {"", "GET"}, {" \t", "GET"}, {nullptr, "GET"}, {"PROPFIND", "PROPFIND"}};
  for (const auto& c : verbs) {
    HttpRequestModel m;
    m.setVerb(c.verb);
    EXPECT_EQ(str(m.verb), c.expectedVerb) << (c.verb ? c.verb : "(null)");
  }
  const struct {
    const char* path;
    const char* expected;
  } paths[] = {{"  ", "/"},
               {"", "/"},
               {"a\\b", "/a\\b"},
               {"\\a\\b\\c", "/a/b/c"},
               {"/x\\y", "/x\\y"},
               {" /q?a=1 ", "/q?a=1"},
               {"rel/path", "/rel/path"}};
  for (const auto& c : paths) {
    HttpRequestModel m;
    m.setPath(c.path);
    EXPECT_EQ(str(m.path), c.expected) << c.path;
  }
}

TEST(HttpRequestModel, HeaderFieldSetters) {
  HttpRequestModel m;
  RecordingLog log;
  m.setHeaderField("Content-Length", "99", false, &log);
  EXPECT_EQ(m.numHeaderFields(), 0);
  EXPECT_FALSE(m.hasHeaderField("Content-Length"));
  m.setHeaderField("HOST", "example.com:8080", false, &log);
  EXPECT_EQ(str(m.m_host), "example.com:8080");
  EXPECT_TRUE(m.hasHeaderField("host"));
  EXPECT_EQ(m.numHeaderFields(), 0);
  m.setHeaderField(" content-type ", "text/plain", false, &log);
  EXPECT_EQ(str(m.contentType), "text/plain");
  EXPECT_EQ(m.numHeaderFields(), 0);
  m.setHeaderField("X-One", "1", false, &log);
  m.setHeaderField("X-Two", "2", false, &log);
  m.setHeaderField("x-one", "uno", false, &log);
  ASSERT_EQ(m.numHeaderFields(), 2);
  CharBuilder name, value;
  m.headerFieldName(0, name);
  m.headerFieldValue(0, value);
  EXPECT_EQ(str(value), "uno");
  EXPECT_FALSE(m.headerFieldName(2, name));
  m.setHeaderField("X-Two", "", false, &log);
  EXPECT_FALSE(m.hasHeaderField("X-Two"));
  m.setHeaderField("X-Empty", "", true, &log);
  EXPECT_TRUE(m.hasHeaderField("X-Empty"));
  m.setHeaderField("X-Null", nullptr, true, &log);
  EXPECT_TRUE(m.hasHeaderField("X-Null"));
  m.setHeaderField(nullptr, "v", true, &log);
  CharBuilder got;
  EXPECT_TRUE(m.getHeaderField("Host", got));
  EXPECT_EQ(str(got), "example.com:8080");
  // Removing touches only the other fields.
  m.removeHeaderField("Host");
  EXPECT_TRUE(m.hasHeaderField("Host"));
  m.removeHeaderField("X-ONE");
  EXPECT_FALSE(m.hasHeaderField("X-One"));
}

TEST(HttpRequestModel, ParamsAndParts) {
  HttpRequestModel m;
  m.addParam(" a b ", "1");
  m.addParam("x\r\ny\t", "");
  m.addParam("a b", "2");
  EXPECT_EQ(items(m), (std::vector<ItemView>{{"ab", "1", false}, {"xy", "", false}, {"ab", "2", false}}));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(m.reqData.itemAt(i)->strUtf8);
  RecordingLog log;
  CharBuilder out;
  EXPECT_TRUE(m.paramValueByName("AB", out, log));
  EXPECT_EQ(str(out), "1");
  m.removeParam(" a b");
  EXPECT_EQ(items(m), (std::vector<ItemView>{{"xy", "", false}, {"ab", "2", false}}));
  EXPECT_TRUE(m.paramName(1, out));
  EXPECT_EQ(str(out), "ab");
  EXPECT_FALSE(m.paramName(5, out));

  ByteBuffer raw;
  raw.append("\x00\x01\x02", 3);
  EXPECT_TRUE(m.addBytesPart("bin", "data.bin", raw, " application/x-thing "));
  HttpRequestItem* part = m.reqData.itemAt(2);
  EXPECT_FALSE(part->strUtf8);
  EXPECT_FALSE(part->stream);
  EXPECT_EQ(str(part->contentType), "application/x-thing");
  EXPECT_EQ(bytes(part->data), std::string("\x00\x01\x02", 3));
  EXPECT_TRUE(m.addStringPart("t", "t.txt", "caf\xc3\xa9", "iso-8859-1", nullptr));
  EXPECT_EQ(bytes(m.reqData.itemAt(3)->data), "caf\xe9");
  EXPECT_TRUE(m.addStringPart("u", "u.txt", "caf\xc3\xa9", "utf-8", nullptr));
  EXPECT_EQ(bytes(m.reqData.itemAt(4)->data), "caf\xc3\xa9");
  RecordingLog fileLog;
  EXPECT_TRUE(m.addFilePart("f", "/no/such/file.txt", nullptr, fileLog));
  EXPECT_EQ(fileLog.lines, "name=f|localFilePath=/no/such/file.txt|");
  EXPECT_TRUE(m.reqData.itemAt(5)->stream);
  EXPECT_FALSE(m.paramValue(5, out, fileLog));

  NameValueList set;
  EXPECT_TRUE(m.copyToParamSet(set, log));
  CharBuilder n, v;
  EXPECT_TRUE(set.getNth(1, n, v));
  EXPECT_EQ(str(n), "ab");
  EXPECT_EQ(str(v), "2");

  m.removeAllParams();
  EXPECT_EQ(m.numParams(), 0);
}

TEST(HttpRequestModel, SubHeaderIndexRules) {
  HttpRequestModel m;
  m.addParam("a", "1");
  const struct {
    int index;
    const char* name;
    bool ok;
    const char* lines;
  } cases[] = {{-1, "X", false, ""},
               {1001, "X", false, ""},
               {0, nullptr, false, ""},
               {1, "X", false, "error:No HTTP request part at the specified index.|"},
               {1000, "X", false, "error:No HTTP request part at the specified index.|"},
               {0, "X-Sub", true, ""}};
  for (const auto& c : cases) {
    RecordingLog log;
    EXPECT_EQ(m.setSubHeaderField(c.index, c.name, "v", false, log), c.ok) << c.index;
    EXPECT_EQ(log.lines, c.lines) << c.index;
  }
  EXPECT_TRUE(m.reqData.itemAt(0)->subHeader.hasField("X-Sub"));
}

TEST(HttpRequestModel, LoadFromUrl) {
  const struct {
    const char* url;
    const char* path;
    std::vector<ItemView> items;
  } cases[] = {
      {"http://h.example/p?x=1&y&=z", "/p", {{"x", "1", false}, {"y", "", true}, {"", "z", false}}},
      {"https://h.example:8443/a%20b/c?n%20m=v%2Bw+x&e=", "/a%20b/c", {{"n m", "v+w x", false}, {"e", "", false}}},
      {"http://h.example/q?a=\"1&2\"&b=3", "/q", {{"a", "\"1&2\"", false}, {"b", "3", false}}},
      {"http://h.example/q?a=1\\&b=2&c", "/q", {{"a", "1\\&b=2", false}, {"c", "", true}}},
      {"http://h.example/q?&&", "/q", {{"", "", true}, {"", "", true}, {"", "", true}}},
      {"http://h.example/q?k=%E2%82%AC&x=a=b", "/q", {{"k", "\xe2\x82\xac", false}, {"x", "a=b", false}}},
      {"http://h.example", "/", {}},
      {"http://h.example/only#frag", "/only", {}},
  };
  for (const auto& c : cases) {
    HttpRequestModel m;
    EXPECT_TRUE(m.loadFromUrl(c.url, true, nullptr));
    EXPECT_EQ(str(m.path), c.path) << c.url;
    EXPECT_EQ(items(m), c.items) << c.url;
  }
  HttpRequestModel kept;
  kept.addParam("old", "1");
  kept.loadFromUrl("http://h/?new=2", false, nullptr);
  EXPECT_EQ(kept.numParams(), 2);
  kept.loadFromUrl("http://h/?new=2", true, nullptr);
  EXPECT_EQ(kept.numParams(), 1);
}

TEST(HttpRequestModel, XmlRoundTrip) {
  HttpRequestModel m;
  m.setVerb("PUT");
  m.setPath("/up/load?x=1");
  m.setHttpVersion("1.0");
  m.setCharset("iso-8859-1");
  m.setSendCharset(true);
  m.setHeaderField("Content-Type", "multipart/form-data", false, nullptr);
  m.setHeaderField("X-Custom", "value with = and \xc3\xa9", false, nullptr);
  m.setHeaderField("Accept", "*/*", false, nullptr);
  ByteBuffer body;
  body.append("\x00\xff body", 7);
  m.setBody(body);
  m.addParam("p", "caf\xc3\xa9");
  ByteBuffer raw;
  raw.append("\x01\x02\x03", 3);
  m.addBytesPart("part", "f.bin", raw, "application/octet-stream");
  RecordingLog partLog;
  m.addFilePart("file", "/tmp/x.txt", "text/plain", partLog);

  XmlImpl* x = XmlImpl::create();
  ASSERT_NE(x, nullptr);
  x->setTag("request");
  RecordingLog log;
  ASSERT_TRUE(m.toXml(*x, log));
  CharBuilder xml;
  ASSERT_TRUE(x->getXml(false, xml, log));
  ImplBase::releaseChecked(x);

  XmlImpl* y = XmlImpl::create();
  ASSERT_TRUE(y->loadXml(xml, true, log)) << str(xml);
  HttpRequestModel back;
  back.addParam("existing", "0");
  ASSERT_TRUE(back.fromXml(*y, log));
  ImplBase::releaseChecked(y);

  EXPECT_EQ(str(back.verb), "PUT");
  EXPECT_EQ(str(back.path), "/up/load?x=1");
  EXPECT_EQ(str(back.httpVersion), "1.0");
  EXPECT_EQ(str(back.charset), "iso-8859-1");
  EXPECT_TRUE(back.sendCharset);
  EXPECT_EQ(str(back.contentType), "multipart/form-data");
  EXPECT_EQ(bytes(back.reqData.altBody), std::string("\x00\xff body", 7));
  ASSERT_EQ(back.numParams(), 4);
  EXPECT_EQ(items(back)[0].name, "existing");
  HttpRequestItem* p = back.reqData.itemAt(1);
  EXPECT_EQ(std::string(p->name.getUtf8()), "p");
  EXPECT_EQ(bytes(p->data), "caf\xc3\xa9");
  EXPECT_TRUE(p->strUtf8);
  HttpRequestItem* part = back.reqData.itemAt(2);
  EXPECT_EQ(std::string(part->filename.getUtf8()), "f.bin");
  EXPECT_EQ(str(part->contentType), "application/octet-stream");
  EXPECT_EQ(bytes(part->data), "\x01\x02\x03");
  EXPECT_FALSE(part->strUtf8);
  HttpRequestItem* file = back.reqData.itemAt(3);
  EXPECT_TRUE(file->stream);
  EXPECT_EQ(std::string(file->filename.getUtf8()), "/tmp/x.txt");
  CharBuilder v;
  EXPECT_TRUE(back.getHeaderField("X-Custom", v));
  EXPECT_EQ(str(v), "value with = and \xc3\xa9");
  EXPECT_EQ(back.numHeaderFields(), 2);
  EXPECT_TRUE(back.mimeHeader.m_options.m_httpHeader);
}

TEST(HttpRequestModel, MimeBodyAndRqdType) {
  const http_test::WinDir dir("rqd");
  ks::test::WriteFile(dir.host / "body.bin", "12345");
  ks::test::WriteFile(dir.host / "empty.bin", "");
  const std::string body = dir.file("body.bin"), empty = dir.file("empty.bin");
  const struct {
    const char* verb;
    bool param;
    bool altBody;
    std::string file;
    const char* contentType;
    bool hasBody;
    int rqdType;
  } cases[] = {
      {"GET", false, false, "", "", false, 0},
      {"GET", true, false, "", "", false, 0},
      {"GET", false, true, "", "", true, 4},
      {"get", true, true, "", "", false, 0},
      {"HEAD", false, true, "", "", true, 4},
      {"DELETE", false, true, "", "", true, 4},
      {"DELETE", false, false, "", "", false, 0},
      {"DELETE", true, false, "", "", false, 0},
      {"POST", true, false, "", "", true, 2},
      {"POST", true, true, "", "", true, 4},
      {"POST", false, false, "", "", false, 0},
      {"POST", false, false, body, "", true, 3},
      {"POST", false, false, empty, "", false, 0},
      {"POST", false, false, "/no/such/file", "", false, 0},
      {"PUT", false, false, "", "multipart/form-data; boundary=x", false, 1},
      {"PUT", false, false, "", "Multipart/Mixed", false, 5},
      {"POST", true, false, "", "MULTIPART/FORM-DATA", true, 1},
  };
  for (const auto& c : cases) {
    HttpRequestModel m;
    m.setVerb(c.verb);
    if (c.param) m.addParam("a", "1");
    if (c.altBody) m.setBodyString("body");
    if (!c.file.empty()) m.reqData.bodyFilePath.setUtf8(c.file.c_str());
    m.contentType.setString(c.contentType);
    RecordingLog log;
    SCOPED_TRACE(std::string(c.verb) + " param " + std::to_string(c.param) + " body " + std::to_string(c.altBody) +
                 " file " + c.file + " type " + c.contentType);
    EXPECT_EQ(m.hasMimeBody(log), c.hasBody) << log.lines;
    EXPECT_EQ(m.getRqdType(false, log), c.rqdType);
    EXPECT_EQ(m.getRqdType(true, log), 0);
  }
}

TEST(HttpRequestModel, MultipartBoundaryChoice) {
  const struct {
    const char* contentType;
    const char* fixed;
    const char* expected;
  } cases[] = {{"multipart/form-data; boundary=abc123", "", "abc123"},
               {"multipart/form-data; boundary=\"quoted, one\"", "fixed", "quoted, one"},
               {"multipart/form-data", "fixed", "fixed"}};
  for (const auto& c : cases) {
    HttpRequestModel m;
    m.contentType.setString(c.contentType);
    m.boundary.setString(c.fixed);
    CharBuilder out;
    m.chooseMultipartBoundary(out);
    EXPECT_EQ(str(out), c.expected) << c.contentType;
  }
  HttpRequestModel fresh;
  fresh.contentType.setString("multipart/form-data");
  CharBuilder a, b;
  fresh.chooseMultipartBoundary(a);
  EXPECT_EQ(a.getSize(), 36u);
}

TEST(HttpRequestModel, LogForm) {
  HttpRequestModel m;
  m.setVerb("POST");
  m.setHeaderField("X-A", "1", false, nullptr);
  m.addParam("short", "value");
  m.addParam("long", std::string(1024, 'v').c_str());
  ByteBuffer raw;
  raw.append("abc", 3);
  m.addBytesPart("bin", "b.dat", raw, nullptr);
  m.addBytesPart("txt", "", raw, "text/plain");
  RecordingLog log;
  m.httpRequest(log);
  EXPECT_NE(log.lines.find("verb=POST|path=/|contentType=|"), std::string::npos) << log.lines;
  EXPECT_NE(log.lines.find("sendCharset=0|mimeHeader=X-A: 1|"), std::string::npos) << log.lines;
  EXPECT_NE(log.lines.find("name=short|value=value|"), std::string::npos) << log.lines;
  EXPECT_NE(log.lines.find("name=long|numValueBytes=1024|"), std::string::npos) << log.lines;
  EXPECT_NE(log.lines.find("name=bin|fileOnDisk=b.dat|numValueBytes=3|"), std::string::npos) << log.lines;
  EXPECT_NE(log.lines.find("name=txt|contentType=text/plain|value=abc|"), std::string::npos) << log.lines;
}

}  // namespace
