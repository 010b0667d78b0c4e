#include "toolkit/http/raw_header_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"

namespace {

std::string str(const CharBuilder& sb) { return std::string(sb.getString(), sb.getSize()); }

const char* const kHeader =
    "Content-Type: text/plain;\r\n charset=utf-8\r\n"
    "Set-Cookie: a=1\r\n"
    "X-Note:tight\r\n"
    "set-cookie: b=2\r\n"
    "\r\n"
    "Set-Cookie: c=3\r\n";

TEST(RawHeaderField, FindsValuesCountsAndLines) {
  struct Case {
    const char* what;
    int index;  // -1: getRawHeaderField, -2: first line, -3: last line
    const char* name;
    bool found;
    const char* value;
  };
  const Case cases[] = {
      {"first line, folded", -1, "content-type", true, "text/plain;\r\n charset=utf-8\r\n"},
      {"no blank after colon", -1, "X-NOTE", true, "tight\r\n"},
      {"body searched too", -1, "Absent", false, ""},
      {"nth 0", 0, "Set-Cookie", true, "a=1\r\n"},
      {"nth 1 other case", 1, "Set-Cookie", true, "b=2\r\n"},
      {"nth past header", 2, "Set-Cookie", false, ""},
      {"nth of start field", 0, "Content-Type", true, "text/plain;\r\n charset=utf-8\r\n"},
      {"first line", -2, "SET-COOKIE", true, "Set-Cookie: a=1\r\n"},
      {"last line before blank", -3, "Set-Cookie", true, "set-cookie: b=2\r\n"},
      {"line without blank", -2, "x-note", true, "X-Note:tight\r\n"},
      {"prefix of a name is no match", -1, "Type", false, ""},
  };
  for (const Case& c : cases) {
    CharBuilder out;
    bool found = c.index == -1   ? getRawHeaderField(kHeader, c.name, out)
                 : c.index == -2 ? getRawHeaderLine(true, kHeader, c.name, out)
                 : c.index == -3 ? getRawHeaderLine(false, kHeader, c.name, out)
                                 : getNthRawHeaderField(c.index, kHeader, c.name, out);
    EXPECT_EQ(found, c.found) << c.what;
    EXPECT_EQ(str(out), c.value) << c.what;
  }
  EXPECT_EQ(countRawHeaderFields(kHeader, "set-cookie"), 2);
  EXPECT_EQ(countRawHeaderFields(kHeader, "Content-Type"), 1);
  EXPECT_EQ(countRawHeaderFields("A: 1\n\nA: 2\n", "a"), 1);
  EXPECT_EQ(countRawHeaderFields(nullptr, "a"), 0);
  CharBuilder out;
  EXPECT_FALSE(getRawHeaderField(nullptr, "a", out));
  EXPECT_FALSE(getRawHeaderField("a: 1", nullptr, out));
  // A value that runs to the end of the text.
  EXPECT_TRUE(getRawHeaderField("Host: h", "host", out));
  EXPECT_EQ(str(out), "h");
  // Without a blank line only the first line can be a whole-line match.
  out.clear();
  EXPECT_FALSE(getRawHeaderLine(true, "A: 1\r\nB: 2\r\n", "B", out));
  EXPECT_TRUE(getRawHeaderLine(true, "A: 1\r\nB: 2\r\n", "a", out));
  EXPECT_EQ(str(out), "A: 1\r\n");
}

TEST(RawHeaderField, ListsNames) {
  struct Case {
    const char* text;
    bool result;
    const char* names;
  };
  const Case cases[] = {
      {"Host: h\r\nAccept: */*\r\nConnection: close\r\n\r\nbody: x\r\n", true, "Host:Accept:Connection"},
      {"A: 1\r\n 2\r\n\tthree\r\nB: x\r\n\r\n", true, "A:B"},
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", true, ""},
      {"A: 1\r\nB: 2\r\n", false, ""},
      {"A: 1\nB: 2\r\n\r\n", true, "A"},
  };
  for (const Case& c : cases) {
    CharBuilder out("stale");
    EXPECT_EQ(listRawFieldNames(c.text, out), c.result) << c.text;
    EXPECT_EQ(str(out), c.names) << c.text;
  }
}

TEST(RawHeaderField, ReadsAttributes) {
  struct Case {
    const char* value;
    const char* name;
    bool found;
    const char* out;
  };
  const Case cases[] = {
      {"multipart/mixed; boundary=\"a b;c\"; charset=utf-8", "boundary", true, "a b;c"},
      {"multipart/mixed; boundary=\"a b;c\"; charset=utf-8  ", "CHARSET", true, "utf-8  "},
      {"text/plain; charset=\r\n iso-8859-1 ; x=y", "charset", true, "iso-8859-1 "},
      {"text/plain; charset = iso-8859-1", "charset", false, ""},
      {"text/plain; name=\"a=b\"; charset=x", "charset", true, "x"},
      {"text/plain; xcharset=1", "charset", false, ""},
      {"text/plain; a=1", "b", false, ""},
      {"a=\"unterminated", "a", true, "unterminated"},
      {"", "a", false, ""},
  };
  for (const Case& c : cases) {
    CharBuilder out;
    EXPECT_EQ(getHeaderAttribute(c.value, c.name, out), c.found) << c.value;
    EXPECT_EQ(str(out), c.out) << c.value;
  }
  CharBuilder out;
  EXPECT_FALSE(getHeaderAttribute(nullptr, "a", out));
}

TEST(RawHeaderField, SplitsAndUnfolds) {
  CharBuilderArray lines;
  splitRawHeaderLines("A: 1\r\n 2\r\nB: x\nC: y\r\n\r\nD: body\r\n", lines);
  ASSERT_EQ(lines.size(), 3);
  EXPECT_STREQ(lines.stringAt(0), "A: 1\r\n 2\r\n");
  EXPECT_STREQ(lines.stringAt(1), "B: x\n");
  EXPECT_STREQ(lines.stringAt(2), "C: y\r\n");
  lines.deleteAllStrings();
  CharBuilderArray unterminated;
  splitRawHeaderLines("A: 1\r\nB: no end", unterminated);
  ASSERT_EQ(unterminated.size(), 1);
  unterminated.deleteAllStrings();

  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Subject: a\r\n\tb", "Subject: a\tb"},
      {"Subject: a\n b\r\n", "Subject: a b\r\n"},
      {"a\r\n\r\n b", "a\r\n b"},
      {" lead", " lead"},
      {"no folds\r\n", "no folds\r\n"},
  };
  for (const Case& c : cases) {
    CharBuilder text(c.in);
    unfoldHeaderText(text);
    EXPECT_EQ(str(text), c.out) << c.in;
  }
  CharBuilder text(" a \t\r\nb ");
  removeAllWhitespace(text);
  EXPECT_EQ(str(text), "ab");
}

// RFC 6376 section 3.4.5 and the cases around it.
TEST(DkimRelaxed, CanonicalForms) {
  CharBuilder header;
  EXPECT_TRUE(canonicalizeHeaderRelaxed("A: X\r\nB : Y\t\r\n\tZ  \r\n\r\n", header));
  EXPECT_EQ(str(header), "a:X\r\nb:Y Z\r\n");
  CharBuilder body;
  EXPECT_TRUE(canonicalizeBodyRelaxed(" C \r\nD \t E\r\n\r\n\r\n", body));
  EXPECT_EQ(str(body), " C\r\nD E\r\n");

  struct Case {
    const char* in;
    const char* out;
  };
  const Case lines[] = {
      {"Subject :  Hello  World  \r\n", "subject:Hello World\r\n"},
      {"X-\xC4Name: v\r\n", "x-\xE4name:v\r\n"},
      {"To: a\r\n  b,\r\n\tc\r\n", "to:a b, c\r\n"},
      {"NoColon  Here \r\n", "NoColon Here\r\n"},
      {":lead  \r\n", ":lead\r\n"},
  };
  for (const Case& c : lines) {
    CharBuilder line(c.in);
    EXPECT_TRUE(canonicalizeHeaderLineRelaxed(line));
    EXPECT_EQ(str(line), c.out) << c.in;
  }
  const Case bodies[] = {
      {"a\r\n\r\n\r\n\r\n", "a\r\n"},
      {"a\r\n   \r\nb\r\n", "a\r\n\r\nb\r\n"},
      {"x  y\t\tz \r\n", "x y z\r\n"},
      {"", ""},
      {"\r\n\r\n", ""},
      {" \t \r\n", ""},
      {"last  line \t", "last line \r\n"},
      {"bare\nlf  \n", "bare\nlf\n"},
  };
  for (const Case& c : bodies) {
    CharBuilder out;
    EXPECT_TRUE(canonicalizeBodyRelaxed(c.in, out));
    EXPECT_EQ(str(out), c.out) << c.in;
  }
  CharBuilder out;
  EXPECT_FALSE(canonicalizeBodyRelaxed(nullptr, out));
}

// Random header blocks and bodies against Python's dkim package.
TEST(DkimRelaxed, MatchesPythonDkim) {
  if (ks::test::runProgram({"/usr/bin/python3", "-c", "import dkim"}, ks::test::MakeTempDir("dkim_probe") / "o") != 0)
    GTEST_SKIP() << "python3-dkim missing";
  std::mt19937 rng(6376);
  auto pick = [&](const char* set) { return set[rng() % std::strlen(set)]; };
  auto words = [&](int max) {
    std::string s;
    int n = int(rng() % unsigned(max));
    for (int i = 0; i < n; ++i) s += pick("ab  \t\tZ;:=");
    return s;
  };
  std::vector<std::pair<std::string, std::string>> cases;
  for (int i = 0; i < 300; ++i) {
    std::string header;
    int fields = 1 + int(rng() % 4);
    for (int f = 0; f < fields; ++f) {
      header += std::string(1, pick("AbCx")) + std::string(rng() % 3, 'y') + ":" + words(8) + "\r\n";
      if (rng() % 3 == 0) header += std::string(1, pick(" \t")) + words(6) + "\r\n";
    }
    std::string body;
    int bodyLines = int(rng() % 6);
    for (int l = 0; l < bodyLines; ++l) body += words(10) + "\r\n";
    if (rng() % 3 == 0) body += words(6);
    cases.emplace_back(header, body);
  }
  const auto dir = ks::test::MakeTempDir("dkim_peer");
  nlohmann::json in = nlohmann::json::array();
  for (const auto& [h, b] : cases) in.push_back({h, b});
  ks::test::WriteFile(dir / "in.json", in.dump());
  const auto script = ks::test::SourceDir() / "tests/toolkit/http/peers/dkim_peer.py";
  ASSERT_EQ(ks::test::runProgram({"/usr/bin/python3", script.string(), (dir / "in.json").string(),
                                  (dir / "out.json").string()},
                                 dir / "log.txt"),
            0);
  nlohmann::json results = nlohmann::json::parse(ks::test::ReadFile(dir / "out.json"));
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CharBuilder header, body;
    canonicalizeHeaderRelaxed(cases[i].first.c_str(), header);
    canonicalizeBodyRelaxed(cases[i].second.c_str(), body);
    EXPECT_EQ(str(header), results[i][0].get<std::string>()) << nlohmann::json(cases[i].first).dump();
    EXPECT_EQ(str(body), results[i][1].get<std::string>()) << nlohmann::json(cases[i].second).dump();
  }
}

TEST(RawHeaderBody, AppendsBodyAfterHeader) {
  struct Case {
    std::string bytes;
    bool result;
    std::string body;
  };
  const Case cases[] = {
      {"Proc-Type: 4\r\n\r\nMIIB\r\n", true, "MIIB\r\n"},
      {"A: 1\r\n\r\nx", true, "x"},
      {"A: 1\r\n\r\n", false, ""},
      {std::string("A\0: 1\r\n\r\nbody", 14), false, ""},
      {"no header end at all", false, ""},
      {"abcd", false, ""},
  };
  for (const Case& c : cases) {
    ByteBuffer out;
    EXPECT_EQ(appendBodyAfterHeader(reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                    std::uint32_t(c.bytes.size()), out),
              c.result)
        << c.bytes;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()), out.getSize()), c.body) << c.bytes;
  }
  ByteBuffer out;
  EXPECT_FALSE(appendBodyAfterHeader(nullptr, 10, out));
}

TEST(RawHeaderUuid, VersionFourForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    CharBuilder out;
    ASSERT_TRUE(randomUuidText(out));
    const std::string u = str(out);
    ASSERT_EQ(u.size(), 36u);
    for (std::size_t k = 0; k < u.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(u[k], '-') << u;
      else
        EXPECT_TRUE((u[k] >= '0' && u[k] <= '9') || (u[k] >= 'a' && u[k] <= 'f')) << u;
    }
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
