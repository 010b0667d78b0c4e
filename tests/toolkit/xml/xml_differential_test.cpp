// Differential test against libxml2: 1,000 random well-formed documents are
// read and written back, and the canonical form (xmllint --c14n) of what we
// wrote must equal that of the input; every document we write, compact or
// indented, must be accepted by xmllint --noout.
//
// The documents stay within what the tree holds: elements either have
// children or text (no mixed content, no blanks between elements), no
// comments, and instructions only before the root element.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"

namespace {

namespace fs = std::filesystem;

// Builds random documents from one seeded generator, passes each through our parser and writer,
// and leaves the verdict to xmllint. The maker settles the prolog first and then grows the tree by
// recursion from the root, so the entity and the prefix p are declared before any text or name
// refers to them. The test works in phases, each reading the files the one before it left on disk:
// write everything, check well-formedness, canonicalise, compare. A failure in an early phase
// therefore ends the test where the later ones would have nothing sound to read.
class DocumentMaker {
 public:
  explicit DocumentMaker(unsigned seed) : m_rng(seed) {}

  std::string make() {
    std::string doc;
    // One maker produces all the documents, so the flag has to be cleared here: left over from an
    // earlier DOCTYPE, it would let &ent; into a document that does not declare it.
    m_entity = false;
    if (chance(70)) {
      const char q = chance(50) ? '"' : '\'';
      doc += std::string("<?xml version=") + q + "1.0" + q;
      // XML fixes the order version, encoding, standalone, so the optional parts may be left out
      // but not swapped.
      if (chance(60)) doc += std::string(" encoding=") + q + (chance(50) ? "UTF-8" : "utf-8") + q;
      if (chance(30)) doc += std::string(" standalone=") + q + (chance(50) ? "yes" : "no") + q;
      doc += chance(50) ? "?>\n" : "?>";
    }
    if (chance(20)) doc += "<?xml-stylesheet type=\"text/xsl\" href=\"style.xsl\"?>\n";
    if (chance(30)) {
      m_entity = chance(60);
      // Declaring root alone is enough, since xmllint --noout checks well-formedness and does not
      // validate against the DTD.
      doc += "<!DOCTYPE root [\n  <!ELEMENT root ANY>\n";
      if (m_entity) doc += "  <!ENTITY ent \"entity text\">\n";
      doc += "]>\n";
    }
    if (chance(20)) doc += "<?app-data one two?>\n";
    doc += element(0, true);
    if (chance(50)) doc += "\n";
    return doc;
  }

 private:
  bool chance(unsigned percent) { return m_rng() % 100 < percent; }
  // Gives 0 to n - 1; n must not be 0.
  unsigned below(unsigned n) { return m_rng() % n; }

  // No base name starts with a digit, so a number added at the end keeps it legal, as in item42.
  // An attribute takes the prefix in 15 percent of cases, an element in about half as many,
  // because the second draw is made for elements only.
  std::string name(bool element) {
    static const char* const first[] = {"a", "b", "item", "Name", "x_1", "data.set", "r\xC3\xA9sum\xC3\xA9", "_u",
                                        "longer-element-name-here", "\xE6\x97\xA5\xE6\x9C\xAC"};
    std::string n = first[below(sizeof first / sizeof *first)];
    if (chance(30)) n += std::to_string(below(100));
    if (chance(15)) n = (element && chance(50) ? "" : "p:") + n;
    return n;
  }

  // One character of text or of an attribute value, as written in the
  // document. quote is the attribute's quote, or 0 for element text.
  std::string piece(char quote) {
    static const char* const plain[] = {"a", "Z", "0", " ", "-", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                        "?", "!", "=", "/", "#", ";", ":", "]"};
    // Cases 0 to 6 are the special forms and 8 to 13 go to the plain list. Case 7 joins them where
    // the entity cannot be used, so 6 or 7 draws in 14 are plain.
    switch (below(14)) {
      case 0: return "&amp;";
      case 1: return "&lt;";
      case 2: return chance(50) ? "&gt;" : ">";
      case 3: return quote == '"' ? "&quot;" : "\"";
      case 4: return quote == '\'' ? "&apos;" : "'";
      case 5: {
        // References escape the normalisation done on reading: &#13; stays a carriage return, and
        // &#10; in an attribute stays a line feed, so the writer must keep them apart from
        // ordinary blanks.
        static const char* const refs[] = {"&#233;", "&#x20AC;", "&#10;", "&#9;", "&#13;", "&#x1F600;", "&#60;",
                                           "&#38;", "&#x3E;"};
        return refs[below(sizeof refs / sizeof *refs)];
      }
      case 6: {
        // Raw line ends are normalised on reading: \r\n and a lone \r both become one line feed,
        // and in an attribute value that becomes a space.
        static const char* const blanks[] = {"\t", "\n", "\r\n", "\r"};
        return blanks[below(4)];
      }
      case 7:
        if (!quote && m_entity) return "&ent;";
        [[fallthrough]];
      default: return plain[below(sizeof plain / sizeof *plain)];
    }
  }

  std::string text(char quote, unsigned maxLength) {
    std::string s;
    const unsigned n = below(maxLength + 1);
    for (unsigned i = 0; i < n; ++i) {
      // The pieces "]", "]" and a raw ">" drawn in a row come out as "]]&gt;", because the check
      // looks at the last two bytes already written.
      std::string p = piece(quote);
      // "]]>" may not stand in text.
      if (p == ">" && s.size() >= 2 && s.compare(s.size() - 2, 2, "]]") == 0) p = "&gt;";
      s += p;
    }
    return s;
  }

  // Puts one to three sections side by side, which a reader must join into a single content.
  // Markup characters stand raw here, and "&amp;" means five literal characters.
  std::string cdata() {
    std::string s;
    const unsigned sections = 1 + below(3);
    for (unsigned k = 0; k < sections; ++k) {
      s += "<![CDATA[";
      const unsigned n = below(12);
      for (unsigned i = 0; i < n; ++i) {
        static const char* const chars[] = {"<", "&", "x", " ", "]", ">", "\n", "\xC3\xA9", "&amp;", "\""};
        std::string c = chars[below(sizeof chars / sizeof *chars)];
        // An early "]]>" would close the section, so "]", "]", ">" becomes "]]x".
        if (c == ">" && s.size() >= 2 && s.compare(s.size() - 2, 2, "]]") == 0) c = "x";
        s += c;
      }
      // A section may end in "]]" so that the next one begins with ">":
      // joined, the content holds "]]>".
      if (k + 1 < sections && chance(30)) s += "]]]]><![CDATA[>";
      s += "]]>";
    }
    return s;
  }

  // Returns one element with its whole subtree. The root has at least one child; below it the
  // chance of children falls from 70 to 35 percent at depth 2 and to none at depth 5, which bounds
  // the recursion.
  std::string element(unsigned depth, bool root) {
    const std::string tag = root ? "root" : name(true);
    std::string s = "<" + tag;
    if (root) {
      s += " xmlns:p=\"urn:example:p\"";
      if (chance(30)) s += " xmlns=\"urn:example:default\"";
    }
    // A repeated attribute name is not well-formed. A duplicate is dropped rather than drawn
    // again, so an element may have fewer attributes than were drawn.
    std::vector<std::string> used;
    const unsigned attributes = below(4);
    for (unsigned i = 0; i < attributes; ++i) {
      std::string n = name(false);
      bool taken = false;
      for (const std::string& u : used) taken = taken || u == n;
      if (taken) continue;
      used.push_back(n);
      const char q = chance(50) ? '"' : '\'';
      s += std::string(chance(20) ? "\n  " : " ") + n + (chance(20) ? " = " : "=") + q + text(q, 8) + q;
    }
    if (chance(10)) s += " ";
    // 0: children; 1: text; 2: CDATA; 3: empty.
    const bool parent = root || (depth < 5 && chance(depth < 2 ? 70 : 35));
    const unsigned kind = parent ? 0 : 1 + below(3);
    // Both spellings of an empty element have the same canonical form, a start tag followed by an
    // end tag.
    if (kind == 3) return s + (chance(50) ? "/>" : "></" + tag + ">");
    s += ">";
    if (kind == 0) {
      const unsigned children = 1 + below(4);
      for (unsigned i = 0; i < children; ++i) s += element(depth + 1, false);
    } else if (kind == 1) {
      s += text(0, 12);
    } else {
      s += cdata();
    }
    return s + "</" + tag + (chance(10) ? " >" : ">");
  }

  std::mt19937 m_rng;
  // Set by make() once the DOCTYPE declares the entity, read by piece() while the tree is built.
  bool m_entity = false;
};

int run(const std::string& command) { return std::system(command.c_str()); }

TEST(XmlDifferential, CanonicalFormsMatchLibxml2) {
  constexpr int kDocuments = 1000;
  const fs::path dir = ks::test::MakeTempDir("xml_differential");
  // The indented files in pretty have no canonical counterpart: the added blanks would count as
  // text and could not match the input.
  for (const char* sub : {"in", "out", "pretty", "c_in", "c_out"}) fs::create_directories(dir / sub);

  DocumentMaker maker(20240611);
  std::vector<std::string> inputs;
  for (int i = 0; i < kDocuments; ++i) {
    inputs.push_back(maker.make());
    const std::string file = std::to_string(i) + ".xml";
    ks::test::WriteFile(dir / "in" / file, inputs.back());
    xmltest::Tree tree(xmltest::parse(inputs.back()));
    ASSERT_TRUE(tree) << inputs.back();
    ks::test::WriteFile(dir / "out" / file, xmltest::emit(tree.get(), true));
    ks::test::WriteFile(dir / "pretty" / file, xmltest::emit(tree.get(), false));
  }

  // With && a failed cd stops the command, so nothing runs in the wrong directory.
  const std::string at = "cd '" + dir.string() + "' && ";
  // This one is fatal because an ill-formed input would make the later comparison meaningless,
  // while a refused output below still lets the comparison run and show the difference.
  ASSERT_EQ(run(at + "xmllint --noout in/*.xml"), 0) << "the generator wrote a document libxml2 refuses";
  EXPECT_EQ(run(at + "xmllint --noout out/*.xml pretty/*.xml"), 0);
  // Runs one shell per file name, four at a time. The pipeline's status is that of xargs, which is
  // not zero if any of the shells fails.
  ASSERT_EQ(run(at + "ls in | xargs -P 4 -I{} sh -c "
                     "'xmllint --c14n in/{} > c_in/{} && xmllint --c14n out/{} > c_out/{}'"),
            0);

  int mismatches = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const std::string file = std::to_string(i) + ".xml";
    const std::string expected = ks::test::ReadFile(dir / "c_in" / file);
    const std::string actual = ks::test::ReadFile(dir / "c_out" / file);
    // Without this check two empty files would compare equal and hide a canonicalisation that
    // produced nothing.
    ASSERT_FALSE(expected.empty()) << file;
    if (expected == actual) continue;
    // Only the first three mismatches are printed in full; the rest are counted for the final
    // check.
    if (++mismatches <= 3)
      ADD_FAILURE() << file << "\ninput:\n" << inputs[i] << "\nwritten:\n"
                    << ks::test::ReadFile(dir / "out" / file) << "\nexpected c14n:\n"
                    << expected << "\nactual c14n:\n"
                    << actual;
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
