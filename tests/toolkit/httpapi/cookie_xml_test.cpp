// Cookie jars as XML: the in-memory store and a folder of jar files, the
// jar names, and domains whose names would lead out of the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/toolkit/httpapi/echo_peer.h"

namespace {

using httpapi_test::Ms;
using httpapi_test::WinDir;

struct Http {
  Http() : h(HttpImpl::create()) {}
  ~Http() { h->decRef(); }
  std::string log() {
    Ms text;
    h->getLastErrorText(text);
    return text.str();
  }
  bool set(const std::string& domain, const std::string& xml) {
    Ms d(domain), x(xml);
    return h->SetCookieXml(d, x);
  }
  bool get(const std::string& domain, std::string& out) {
    Ms d(domain), x("left over");
    const bool ok = h->GetCookieXml(d, x);
    out = x.str();
    return ok;
  }
  void dir(const std::string& d) {
    Ms m(d);
    h->put_CookieDir(m);
  }
  HttpImpl* h;
};

const char kJar[] = "<cookies><cookie key=\"example.com,/,sid\" v=\"0\"><sid>abc</sid></cookie></cookies>";

TEST(CookieXml, InMemoryStores) {
  for (const char* dir : {"", "memory", "Memory", "MEMORY"}) {
    Http a;
    a.dir(dir);
    std::string out;
    EXPECT_FALSE(a.get("example.com", out)) << dir;
    EXPECT_EQ(out, "");
    EXPECT_EQ(a.log().find("Failed to get cookie filename."), std::string::npos);
    ASSERT_TRUE(a.set("www.example.com", kJar)) << dir << a.log();
    EXPECT_NE(a.log().find("example_com.xml"), std::string::npos) << a.log();
    // Logged as a length: the jar holds session cookies.
    EXPECT_EQ(a.log().find("abc"), std::string::npos) << a.log();
    ASSERT_TRUE(a.get("api.example.com", out)) << dir;
    EXPECT_EQ(out, kJar);
    ASSERT_TRUE(a.set(".example.com", "<cookies/>"));
    ASSERT_TRUE(a.get("example.com", out));
    EXPECT_EQ(out, "<cookies/>");
    a.h->ClearInMemoryCookies();
    EXPECT_FALSE(a.get("example.com", out));
  }
}

TEST(CookieXml, FolderRoundTripOwnerOnly) {
  WinDir dir("cookie_xml");
  if (dir.host.empty()) GTEST_SKIP() << "no drive C";
  Http a;
  a.dir(dir.win);
  ASSERT_TRUE(a.set("https://shop.example.co.uk:8443", kJar)) << a.log();
  const auto file = dir.host / "example_co_uk.xml";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Http b;
  b.dir(dir.win);
  std::string out;
  ASSERT_TRUE(b.get("example.co.uk", out)) << b.log();
  EXPECT_EQ(out, kJar);
  // Replacing keeps one file.
  ASSERT_TRUE(a.set("example.co.uk", "<cookies/>"));
  ASSERT_TRUE(b.get("www.example.co.uk", out));
  EXPECT_EQ(out, "<cookies/>");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.host), {}), 1);
  EXPECT_FALSE(b.get("other.example", out));
  EXPECT_EQ(out, "");
}

TEST(CookieXml, RefusedNames) {
  WinDir dir("cookie_xml_bad");
  if (dir.host.empty()) GTEST_SKIP() << "no drive C";
  const char* domains[] = {"a/../../x", "..\\..\\x", "x\\y.com", "a\x01.com", "", "   ", "http://"};
  for (const char* directory : {"memory", dir.win.c_str()}) {
    for (const char* domain : domains) {
      Http a;
      a.dir(directory);
      EXPECT_FALSE(a.set(domain, kJar)) << domain;
      EXPECT_NE(a.log().find("Failed to get cookie filename."), std::string::npos) << domain << a.log();
      std::string out;
      EXPECT_FALSE(a.get(domain, out)) << domain;
      EXPECT_NE(a.log().find("Failed to get cookie filename."), std::string::npos) << domain;
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.host), {}), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.host.parent_path() / "x.xml"));
  // A folder that does not exist: the write fails.
  Http a;
  a.dir(dir.win + "missing\\");
  EXPECT_FALSE(a.set("example.com", kJar));
  EXPECT_NE(a.log().find("Failed."), std::string::npos);
}

}  // namespace
