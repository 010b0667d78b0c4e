// Redirect targets, dot segments and the URL forms put back together.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/http/url_object.h"

namespace {

using Pair = std::pair<const char*, const char*>;

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

std::string resolved(const char* base, const char* location) {
  CharBuilder out("stale");
  EXPECT_TRUE(resolveLocation(base, location, out, nullptr));
  return str(out);
}

constexpr const char* kBase = "http://a/b/c/d;p?q";

// RFC 3986, sections 5.4.1 and 5.4.2.
const Pair kRfcExamples[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    // The strict reading.
    {"http:g", "http:g"},
};

TEST(ResolveLocation, RfcExamples) {
  for (const auto& [location, want] : kRfcExamples) EXPECT_EQ(resolved(kBase, location), want) << location;
}

TEST(ResolveLocation, AgreesWithUrljoin) {
  std::vector<std::string> texts, locations;
  for (const auto& [location, want] : kRfcExamples) {
    // urljoin keeps the old reading of a relative reference with the
    // base's own scheme.
    if (std::string(location) == "http:g") continue;
    locations.push_back(location);
  }
  for (const char* more : {"../../x/./y/../z?a=1#b", "https://other.example/x", "//h2:81/p/q"})
    locations.push_back(more);
  for (const char* base : {kBase, "https://h.example:8443/one/two/three?k=v"})
    for (const std::string& l : locations) texts.push_back(std::string(base) + "\n" + l);
  nlohmann::json expected;
  if (!http_test::runPythonPeer("url_peer.py", "urljoin", texts, expected))
    GTEST_SKIP() << "python3 with urllib is needed as the peer";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t lf = texts[i].find('\n');
    const std::string base = texts[i].substr(0, lf), location = texts[i].substr(lf + 1);
    EXPECT_EQ(resolved(base.c_str(), location.c_str()), expected[i].get<std::string>()) << base << " + " << location;
  }
}

TEST(ResolveLocation, CurrentUrlForms) {
  const struct {
    const char* base;
    const char* location;
    const char* want;
  } cases[] = {
      {"https://h:8443/a/b", "c", "https://h:8443/a/c"},
      {"https://h:443/a/b", "c", "https://h/a/c"},
      {"http://h:443/a/b", "c", "http://h:443/a/c"},
      {"http://[::1]:8080/a/b", "../c", "http://[::1]:8080/c"},
      {"http://u:p@h/a", "b", "http://h/b"},
      {"http://h/a", "  /x  ", "http://h/x"},
      {"http://h", "x", "http://h/x"},
      {"http://h/a?q#f", "#g", "http://h/a?q#g"},
      {"", "/only/location", "/only/location"},
      {"http://h/a", "HTTPS://Elsewhere/Y", "HTTPS://Elsewhere/Y"},
      // An absolute location's path is folded too (urljoin leaves it).
      {"http://h/a", "http://x/a/./../b?c/../d", "http://x/b?c/../d"},
      {"http://h/a", "mailto:a/../b", "mailto:a/../b"},
      {"https://h/a", "//cdn.example/x", "https://cdn.example/x"},
      // Dot segments fold in a reference with a host too (urljoin leaves
      // them).
      {"http://h/a", "//h2:81/p/../q", "http://h2:81/q"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.base, c.location), c.want) << c.base << " + " << c.location;
}

std::string folded(const std::string& text) {
  CharBuilder sb(text.c_str());
  foldDotSegments(sb);
  return str(sb);
}

TEST(FoldDotSegments, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/a/b/../c", "http://h/a/c"},
      {"http://h/../x", "http://h/x"},
      {"http://h/a/./b/./c", "http://h/a/b/c"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/../b?x=/../y#/./z", "http://h/b?x=/../y#/./z"},
      {"http://h", "http://h"},
      {"http://h?a=/../b", "http://h?a=/../b"},
      {"http://h#/./x", "http://h#/./x"},
      {"a/./b/../c", "a/c"},
      {"/..", "/"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(folded(in), want) << in;
}

TEST(FoldDotSegments, ManySegments) {
  std::string deep = "http://h";
  for (int i = 0; i < 120; ++i) deep += "/s" + std::to_string(i);
  std::string ups;
  for (int i = 0; i < 101; ++i) ups += "/..";
  // 101 '..' take 101 of the 120 segments away, not one more.
  std::string want = "http://h";
  for (int i = 0; i < 19; ++i) want += "/s" + std::to_string(i);
  EXPECT_EQ(folded(deep + ups + "/x"), want + "/x");
  // More than there are segments: the root stays.
  EXPECT_EQ(folded("http://h/a" + ups + "/x"), "http://h/x");
  EXPECT_EQ(resolved("http://h/a/b", (ups.substr(1) + "/x").c_str()), "http://h/x");
  // A long walk stays linear.
  std::string huge = "http://h";
  for (int i = 0; i < 20000; ++i) huge += "/s";
  for (int i = 0; i < 20000; ++i) huge += "/..";
  EXPECT_EQ(folded(huge + "/end"), "http://h/end");
}

TEST(JoinUrlPath, Table) {
  const struct {
    const char* base;
    const char* relative;
    const char* want;
  } cases[] = {
      {"/a/b/c.html", "d.html", "/a/b/d.html"},
      {"/", "x", "/x"},
      {"/a/b/", "/c", "/a/b/c"},
      {"/a/b", "//c", "/a/c"},
      {"/a/b", nullptr, "/a/b"},
      {nullptr, "x", "/x"},
  };
  for (const auto& c : cases) {
    CharBuilder out("stale");
    joinUrlPath(c.base, c.relative, out);
    EXPECT_EQ(str(out), c.want) << (c.base ? c.base : "(null)") << " + " << (c.relative ? c.relative : "(null)");
  }
}

TEST(NormalizeUrl, Table) {
  const Pair cases[] = {
      {"HTTP://Example.COM:80/a/./b/../c?q=1#frag", "http://example.com/a/c?q=1"},
      {"https://u:p@h:443/", "https://h/"},
      {"https://h:8443", "https://h:8443/"},
      {"ftp://h/x", "http://h/x"},
      {"http://[::1]:81/a/../b", "http://[::1]:81/b"},
      {"h.example/p?x=/../y", "http://h.example/p?x=/../y"},
  };
  for (const auto& [url, want] : cases) {
    CharBuilder out("stale");
    EXPECT_TRUE(normalizeUrl(url, out));
    EXPECT_EQ(str(out), want) << url;
  }
}

TEST(BuildOAuthBaseUrl, Table) {
  const Pair cases[] = {
      // RFC 5849, section 3.4.1.2.
      {"HTTP://EXAMPLE.COM:80/r%20v/X?id=123", "http://example.com/r%20v/X"},
      {"https://www.example.net:8080/?q=1", "https://www.example.net:8080/"},
      {"https://h:443/p#f", "https://h/p"},
      {"http://[::1]:81/x", "http://[::1]:81/x"},
  };
  for (const auto& [url, want] : cases) {
    CharBuilder out;
    EXPECT_TRUE(buildOAuthBaseUrl(url, out)) << url;
    EXPECT_EQ(str(out), want) << url;
  }
  CharBuilder out;
  EXPECT_FALSE(buildOAuthBaseUrl("ftp://h/x", out));
  EXPECT_FALSE(buildOAuthBaseUrl("h/x", out));
  EXPECT_FALSE(buildOAuthBaseUrl(nullptr, out));
}

}  // namespace
