#include "toolkit/api/vx_hashtable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/api/hashtable_impl.h"
#include "toolkit/api/vx_string_builder.h"
#include "toolkit/api/vx_string_table.h"

namespace {

// Every key with its value.
std::map<std::string, std::string> entries(VxHashtable& h) {
  std::map<std::string, std::string> out;
  VxStringTable keys;
  keys.put_Utf8(true);
  if (!h.GetKeys(&keys)) return out;
  for (int i = 0; i < keys.get_Count(); ++i) {
    const std::string k = keys.stringAt(i);
    const char* v = h.lookupStr(k.c_str());
    out[k] = v ? v : "(absent)";
  }
  return out;
}

// The table holds exactly these entries: each is looked up, and the XML
// form has no more. (GetKeys stops at the empty key, which a string table
// refuses, so it cannot list a table that holds one.)
void expectEntries(VxHashtable& h, const std::map<std::string, std::string>& expected, const std::string& what) {
  for (const auto& [k, v] : expected) {
    const char* got = h.lookupStr(k.c_str());
    EXPECT_EQ(got ? got : "(absent)", v) << what << " key " << k;
  }
  VxStringBuilder sb;
  sb.put_Utf8(true);
  h.ToXmlSb(&sb);
  const std::string xml = sb.getAsString();
  std::size_t n = 0;
  for (std::size_t at = xml.find("<e>"); at != std::string::npos; at = xml.find("<e>", at + 1)) ++n;
  EXPECT_EQ(n, expected.size()) << what;
}

TEST(VxHashtable, NewTableAndValues) {
  VxHashtable h;
  h.put_Utf8(true);
  EXPECT_FALSE(h.Contains("a"));
  EXPECT_EQ(h.LookupInt("a"), 0);
  VxStringTable keys;
  EXPECT_FALSE(h.GetKeys(&keys));
  h.Clear();
  EXPECT_FALSE(h.Remove("a"));

  ASSERT_TRUE(h.AddInt("n", -42));
  EXPECT_STREQ(h.lookupStr("n"), "-42");
  EXPECT_EQ(h.LookupInt("n"), -42);
  ASSERT_TRUE(h.AddStr("word", "abc"));
  EXPECT_EQ(h.LookupInt("word"), 0);
  ASSERT_TRUE(h.AddStr("7", "seven"));
  EXPECT_TRUE(h.ContainsIntKey(7));
  EXPECT_FALSE(h.ContainsIntKey(8));
  ASSERT_TRUE(h.AddStr("word", "replaced"));
  EXPECT_STREQ(h.lookupStr("word"), "replaced");
  EXPECT_EQ(h.lookupStr("absent"), nullptr);
  EXPECT_TRUE(h.Remove("word"));
  EXPECT_FALSE(h.Contains("word"));
  EXPECT_EQ(entries(h).size(), 2u);

  HashtableImpl* impl = HashtableImpl::create();
  const std::pair<int, int> capacities[] = {{0, 521}, {50, 101}, {-7, 101}, {1000, 1000}, {101, 101}};
  for (const auto& [asked, kept] : capacities) {
    ASSERT_TRUE(impl->putString("k", "v"));
    ASSERT_TRUE(impl->ClearWithNewCapacity(asked));
    EXPECT_EQ(impl->capacity(), kept) << asked;
    CharBuilder out;
    EXPECT_FALSE(impl->getString("k", out)) << asked;
  }
  ASSERT_TRUE(impl->putString("scope", "a b"));
  CharBuilder out("junk");
  ASSERT_TRUE(impl->getString("scope", out));
  EXPECT_STREQ(out.getString(), "a b");
  impl->decRef();
}

TEST(VxHashtable, QueryParams) {
  struct QueryCase {
    const char* query;
    std::map<std::string, std::string> expected;
  };
  const QueryCase cases[] = {
      {"a=1&b=x%20y&c", {{"a", "1"}, {"b", "x y"}, {"c", ""}}},
      {"k=1=2", {{"k", "1=2"}}},
      {"", {}},
      {"a=1&&a=2&", {{"a", "2"}, {"", ""}}},
      {"q=\"x&y\"&r=\\&s", {{"q", "\"x&y\""}, {"r", "\\&s"}}},
      {"p=a+b&%C3%A9=%E2%82%AC", {{"p", "a b"}, {"\xC3\xA9", "\xE2\x82\xAC"}}},
  };
  for (const QueryCase& c : cases) {
    VxHashtable h;
    h.put_Utf8(true);
    ASSERT_TRUE(h.AddQueryParams(c.query)) << c.query;
    expectEntries(h, c.expected, c.query);
  }
}

// Random queries without '+', quotes or backslashes (which Python reads
// otherwise) against urllib.parse.parse_qsl.
TEST(VxHashtable, QueriesAgreeWithPython) {
  const auto dir = ks::test::MakeTempDir("query-peer");
  ks::test::WriteFile(dir / "gen.py", R"PY(
import random, sys, urllib.parse
rnd = random.Random(1066)
alphabet = 'abcXYZ019-._~!$()*,;:@/?'
def part():
    out = ''
    for _ in range(rnd.randrange(0, 6)):
        r = rnd.random()
        if r < 0.6:
            out += rnd.choice(alphabet)
        elif r < 0.75:
            out += '='
        else:
            out += urllib.parse.quote(chr(rnd.choice([rnd.randrange(0x20, 0x7F), rnd.randrange(0xA0, 0x3000),
                                                      rnd.randrange(0x10000, 0x10400)])), safe='')
    return out or 'k'
with open(sys.argv[1], 'w') as out:
    for _ in range(300):
        q = '&'.join(part() for _ in range(rnd.randrange(1, 8)))
        d = dict(urllib.parse.parse_qsl(q, keep_blank_values=True))
        out.write(q.encode().hex() + '\t' + ';'.join(k.encode().hex() + ',' + v.encode().hex()
                                                     for k, v in sorted(d.items())) + '\n')
)PY");
  ASSERT_EQ(ks::test::runProgram({"python3", (dir / "gen.py").string(), (dir / "q.txt").string()}, dir / "o"), 0);
  auto unhex = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
  };
  std::istringstream lines(ks::test::ReadFile(dir / "q.txt"));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::size_t tab = line.find('\t');
    const std::string query = unhex(line.substr(0, tab));
    std::map<std::string, std::string> expected;
    std::istringstream pairs(line.substr(tab + 1));
    for (std::string p; std::getline(pairs, p, ';');) {
      const std::size_t comma = p.find(',');
      expected[unhex(p.substr(0, comma))] = unhex(p.substr(comma + 1));
    }
    VxHashtable h;
    h.put_Utf8(true);
    ASSERT_TRUE(h.AddQueryParams(query.c_str()));
    expectEntries(h, expected, query);
  }
  EXPECT_EQ(count, 300);
}

std::string xpath(const std::filesystem::path& file, const std::string& expr) {
  const auto out = ks::test::MakeTempDir("xpath") / "out";
  if (ks::test::runProgram({"xmllint", "--xpath", expr, file.string()}, out) != 0) return "(xmllint failed)";
  // xmllint ends its answer with a line feed of its own.
  std::string text = ks::test::ReadFile(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(VxHashtable, XmlFormReadByXmllint) {
  const std::vector<std::pair<std::string, std::string>> data = {
      {"plain", "value"},
      {"<tag attr=\"1\">", "a & b < c > d"},
      {"it's", "\"quoted\" 'single'"},
      {"caf\xC3\xA9", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"lines", "one\r\ntwo\tthree"},
      {"empty", ""},
  };
  VxHashtable h;
  h.put_Utf8(true);
  for (const auto& [k, v] : data) ASSERT_TRUE(h.AddStr(k.c_str(), v.c_str()));
  VxStringBuilder sb;
  sb.put_Utf8(true);
  ASSERT_TRUE(h.ToXmlSb(&sb)) << h.lastErrorText();
  const std::string xml = sb.getAsString();
  const auto dir = ks::test::MakeTempDir("hashtable-xml");
  ks::test::WriteFile(dir / "h.xml", xml);
  ASSERT_EQ(ks::test::runProgram({"xmllint", "--noout", (dir / "h.xml").string()}, dir / "lint"), 0) << xml;
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<hashtable>\r\n", 0), 0u);
  std::map<std::string, std::string> peer;
  for (std::size_t i = 1; i <= data.size(); ++i) {
    const std::string n = std::to_string(i);
    peer[xpath(dir / "h.xml", "string(/hashtable/e[" + n + "]/k)")] = xpath(dir / "h.xml", "string(/hashtable/e[" + n + "]/v)");
  }
  const std::map<std::string, std::string> expected(data.begin(), data.end());
  EXPECT_EQ(peer, expected);

  VxHashtable back;
  back.put_Utf8(true);
  ASSERT_TRUE(back.AddFromXmlSb(&sb)) << back.lastErrorText();
  EXPECT_EQ(entries(back), expected);

  // Appended, not replaced: two whole documents.
  ASSERT_TRUE(h.ToXmlSb(&sb));
  const std::string twice = sb.getAsString();
  EXPECT_EQ(twice, xml + xml);

  VxStringBuilder bad;
  bad.Append("<hashtable><e><k>x</k>");
  EXPECT_FALSE(back.AddFromXmlSb(&bad));
  EXPECT_FALSE(back.AddFromXmlSb(nullptr));
}

}  // namespace
