// The XML class's encoded output against iconv and libxml2: random
// documents (fixed seed) with text from each charset's repertoire are
// written in ISO-8859-1, windows-1252 and utf-8 with a byte-order mark;
// the bytes must equal iconv's conversion of the utf-8 text, and xmllint
// must accept every output, the files SaveXml writes included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/utf_helpers.h"

namespace {

namespace fs = std::filesystem;

// Drives random trees through the class's encoded output and checks the bytes against a separate
// converter. Each charset gets a maker limited to characters it can represent, so a failed
// conversion points to an error and not to an unlucky draw. For each document the same settings
// produce utf-8 text, bytes in memory and a saved file; iconv turns the first into the bytes
// expected of the other two. The xmllint runs come last because they take in all the files the
// loops have left behind.
std::string utf8Of(char32_t c) {
  std::uint8_t bytes[4];
  std::uint32_t n = 0;
  EXPECT_TRUE(utf8EncodeCodePoint(c, bytes, &n));
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Characters of one charset: ASCII text with the markup characters, the
// Latin-1 letters and, for windows-1252, its 0x80-0x9F punctuation; for
// utf-8 anything up to U+FFFD outside the surrogates.
std::vector<char32_t> repertoire(const std::string& charset) {
  std::vector<char32_t> set;
  // Control characters are left out, so line ends and tabs play no part in the comparison.
  for (char32_t c = 0x20; c < 0x7F; ++c) set.push_back(c);
  // These codes are added for all three charsets, since ISO-8859-1 and windows-1252 agree on them.
  for (char32_t c = 0xA0; c <= 0xFF; ++c) set.push_back(c);
  if (charset == "windows-1252")
    for (char32_t c : {0x20AC, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
                       0x0152, 0x017D, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
                       0x0161, 0x203A, 0x0153, 0x017E, 0x0178})
      set.push_back(c);
  if (charset == "utf-8")
    for (char32_t c : {0x0416, 0x4E2D, 0x20AC, 0x05D0, 0x0E01, 0xFFFD}) set.push_back(c);
  return set;
}

class Maker {
 public:
  // The character list must not be empty, because text() takes a remainder by its size.
  Maker(unsigned seed, std::vector<char32_t> chars) : m_rng(seed), m_chars(std::move(chars)) {}

  std::string document() { return element(0); }

 private:
  int below(int n) { return static_cast<int>(m_rng() % static_cast<unsigned>(n)); }
  std::string text(int max) {
    std::string s;
    for (int n = below(max + 1); n > 0; --n) {
      char32_t c = m_chars[static_cast<std::size_t>(below(static_cast<int>(m_chars.size())))];
      // Escaping these four makes the result fit both element content and a value in double
      // quotes; the apostrophe can stay raw in either.
      if (c == '&') {
        s += "&amp;";
      } else if (c == '<') {
        s += "&lt;";
      } else if (c == '>') {
        s += "&gt;";
      } else if (c == '"') {
        s += "&quot;";
      } else {
        s += utf8Of(c);
      }
    }
    return s;
  }
  std::string element(int depth) {
    static const char* const tags[] = {"a", "item", "x", "Data", "e-1", "r_2"};
    const std::string tag = tags[below(6)];
    std::string s = "<" + tag;
    // Counting down gives distinct names: a draw of 2 writes k2 and then k1.
    for (int n = below(3); n > 0; --n) s += " k" + std::to_string(n) + "=\"" + text(8) + "\"";
    s += ">";
    // An element gets children or text, not both. At depth 3 it gets text, which ends the
    // recursion.
    if (depth < 3 && below(2) == 0) {
      for (int n = 1 + below(3); n > 0; --n) s += element(depth + 1);
    } else {
      s += text(20);
    }
    return s + "</" + tag + ">";
  }

  std::mt19937 m_rng;
  std::vector<char32_t> m_chars;
};

int run(const std::string& command) { return std::system(command.c_str()); }

// The length comes from the buffer, so the bytes need no terminator.
std::string bytesOf(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

}  // namespace

TEST(XmlEncodedOutput, MatchesIconvAndPassesXmllint) {
  constexpr int kDocuments = 40;
  const fs::path dir = ks::test::MakeTempDir("xml_encoded");
  auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  // SaveXml is given a path on drive C:, and the test reads the file back through the host
  // directory behind that drive.
  const fs::path saved = drive->hostPath / "xmlencoded";
  fs::create_directories(saved);
  struct Charset {
    const char* name;
    const char* iconvName;
    bool bom;
  };
  const Charset charsets[] = {{"iso-8859-1", "ISO-8859-1", false},
                              {"windows-1252", "WINDOWS-1252", false},
                              {"utf-8", "UTF-8", true}};
  // Raised once per charset, so the three makers use seeds 7001, 7002 and 7003.
  unsigned seed = 7001;
  for (const Charset& cs : charsets) {
    Maker maker(seed++, repertoire(cs.name));
    for (int i = 0; i < kDocuments; ++i) {
      const std::string doc = maker.document();
      xmltest::Xml x;
      ASSERT_TRUE(x.load(doc)) << doc;
      ASSERT_TRUE(x->setEncoding(cs.name));
      x->currentNode()->setEmitBom(cs.bom);
      // Odd documents are written compact and even ones in the default layout, so both forms are
      // converted.
      if (i % 2) x->currentNode()->setEmitCompact(true);
      // Taken after the settings are made, since both outputs must describe the same document in
      // the same layout.
      const std::string utf8 = x.xml();
      ByteBuffer bytes;
      ASSERT_TRUE(x->GetXmlBd(bytes));
      const std::string name = std::string(cs.name) + "-" + std::to_string(i);
      ks::test::WriteFile(dir / (name + ".utf8"), utf8);
      // iconv fails on a character the target lacks, so this also checks that the repertoire fits
      // the charset.
      ASSERT_EQ(run("iconv -f UTF-8 -t " + std::string(cs.iconvName) + " '" + (dir / (name + ".utf8")).string() +
                    "' > '" + (dir / (name + ".iconv")).string() + "'"),
                0)
          << doc;
      // The utf-8 text is expected to carry no byte-order mark, so the mark is put in front by
      // hand where one was asked for.
      const std::string expected = (cs.bom ? "\xEF\xBB\xBF" : "") + ks::test::ReadFile(dir / (name + ".iconv"));
      EXPECT_EQ(bytesOf(bytes), expected) << cs.name << " " << doc;
      ks::test::WriteFile(dir / (name + ".xml"), bytesOf(bytes));
      MultiString path(("C:\\xmlencoded\\" + name + ".xml").c_str());
      EXPECT_TRUE(x->SaveXml(path));
      EXPECT_EQ(ks::test::ReadFile(saved / (name + ".xml")), expected) << cs.name;
      // A child's output is a document of its own too.
      if (x->currentNode()->numChildren() > 0) {
        // The wrapper addresses the first child, so the output starts at that element instead of
        // the root.
        xmltest::Xml child(x->wrapNode(x->currentNode()->getChild(0)));
        ByteBuffer part;
        ASSERT_TRUE(child->GetXmlBd(part));
        ks::test::WriteFile(dir / (name + "-child.xml"), bytesOf(part));
      }
    }
  }
  // The pattern skips the .utf8 and .iconv files, which serve only as input and result of the
  // conversion.
  EXPECT_EQ(run("cd '" + dir.string() + "' && xmllint --noout *.xml"), 0);
  EXPECT_EQ(run("cd '" + saved.string() + "' && xmllint --noout *.xml"), 0);
}
