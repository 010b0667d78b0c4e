/*
 * Hands text, byte buffers and files to the parser's entry points and checks what comes back,
 * mostly by comparing describe(), a one-line picture of the tree, with a literal. A node leads to
 * its tree's XmlTreeInfo, where the declaration, style sheets, DOCTYPE and processing instructions
 * are kept apart from the elements, so the prolog tests read them there. Later tests turn to size
 * and depth, where a repeated scan or a recursive walk would show, and then to the encodings a
 * file may arrive in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/xml/xml_parser.h"

using xmltest::describe;
using xmltest::parse;
using xmltest::str;
using xmltest::Tree;

namespace {

// One input with the describe() text its tree must give; "empty" stands for a tree without an
// element, which is still a tree and not null.
struct ParseCase {
  const char* input;
  bool autoTrim;
  const char* tree;
};

// The expected strings read tag, [attributes], {content}, (children), and a ! just inside the
// brace marks content held as CDATA. Malformed input is expected to give a tree as well, so a
// change that starts rejecting it fails the null check in the loop.
TEST(XmlParser, BuildsTheLenientTree) {
  // Separate text runs join with one space: "x" and "y" around <b/> give "x y", and so does "x"
  // followed by " y". An unquoted attribute value runs on to the next quote: in x=y z='q' the
  // value of x is "y z=", and q is left over as a name without a value.
  const ParseCase cases[] = {
      // Mixed content folds into the one content text.
      {"<a>x<b/>y</a>", false, "a{x y}(b)"},
      {"<a>x<b/>y</a>", true, "a{x y}(b)"},
      {"<a>x<b/> y</a>", false, "a{x y}(b)"},
      {"<a>x<!-- c -->y</a>", false, "a{x y}"},
      // Whitespace.
      {"<a>  x  </a>", false, "a{  x  }"},
      {"<a>  x  </a>", true, "a{x}"},
      {"<a>\r\n  <b/>\r\n</a>", false, "a(b)"},
      {"<a>  </a>", false, "a{  }"},
      {"<a>  </a>", true, "a"},
      {"<a> x <b/> y </a>", false, "a{x  y}(b)"},
      // CDATA sections; consecutive ones join, text between them is skipped.
      {"<a><![CDATA[<x>]]></a>", false, "a{!<x>}"},
      {"<a><![CDATA[1]]>junk<![CDATA[2]]></a>", false, "a{!12}"},
      {"<a><![CDATA[open", false, "a{!open}"},
      // Text joining a CDATA content keeps its meaning.
      {"<a>x&amp;<![CDATA[<y>]]></a>", false, "a{!x&<y>}"},
      {"<a><![CDATA[x]]><b/>y&lt;</a>", false, "a{!x y<}(b)"},
      // References in content stay as written.
      {"<a>&lt;&#233;&e;</a>", false, "a{&lt;&#233;&e;}"},
      // Attributes: quoting, the unquoted form running to the next quote,
      // decoding, the name filter and "A" prefix.
      {"<a v='1&amp;2' w='&#xA;' x=y z='q'>", false, "a[v=1&2,w=\n,x=y z=,q=]"},
      {"<a 1b='x'>", false, "a[A1b=x]"},
      {"<a b=\"&quot;&apos;&lt;&gt;&#9;&#x41;&#65;&#0;&x;\">", false, "a[b=\"'<>\tAA&#0;&x;]"},
      {"<a b='x\ty\r\nz\rw\nv'/>", false, "a[b=x y z w v]"},
      {"<a b='1' b='2' c/>", false, "a[b=1,b=2,c=]"},
      {"<a\tb = \"1\"\n/>", false, "a[b=1]"},
      {"<a / b='1'><c/></a>", false, "a[b=1]"},
      // Names.
      {"<x y>z</x y>", false, "x[y=]{z}"},
      {"<a<b></a<b>", false, "ab"},
      {"<p:r xmlns:p='urn:x'/>", false, "p:r[xmlns:p=urn:x]"},
      // End tags close the current element whatever their name.
      {"<root><a></b></root>", false, "root(a)"},
      {"<r><a></r>text", false, "r{text}(a)"},
      {"<r><a></a<b/></r>", false, "r(a b)"},
      {"<r/><s/>", false, "r"},
      {"<r></r>tail<s/>", false, "r"},
      {"<r>x</r", false, "r{x}"},
      // Comments and unknown markup.
      {"<r><!-- c --></r>", false, "r"},
      {"<r><!-- c", false, "r"},
      {"<r><!ELEMENT x><a/></r>", false, "r(a)"},
      {"junk<!-- c --> more <r/>", false, "r"},
      // No element, open elements.
      {"no markup", false, "empty"},
      {"<a>", false, "a"},
      {"<a><b>text", false, "a(b{text})"},
      {"<a", false, "empty"},
  };
  // autoTrim goes into the failure message because some inputs appear twice and differ in nothing
  // else.
  for (const ParseCase& c : cases) {
    Tree tree(parse(c.input, c.autoTrim));
    ASSERT_TRUE(tree) << c.input;
    EXPECT_EQ(describe(tree.get()), c.tree) << c.input << " autoTrim=" << c.autoTrim;
    // Parsing must not leave a handle behind: the per-node counts have to add up, and the whole
    // tree starts at zero.
    EXPECT_TRUE(tree->handleCountsConsistent());
    EXPECT_EQ(tree->treeHandleCount(), 0);
  }
}

TEST(XmlParser, TextEndsAtItsFirstNul) {
  // The explicit length of 13 keeps the bytes after the NUL in the std::string; built from the
  // bare literal it would stop at "<a>x" and the cut would not be tested. With it, the parser
  // itself has to ignore <b/>.
  Tree cut(parse(std::string("<a>x\0<b/></a>", 13)));
  EXPECT_EQ(describe(cut.get()), "a{x}");
  // Text of no length gives null, unlike "no markup", which gives an empty tree. A NUL as the
  // first byte counts as no text, whatever follows it.
  EXPECT_EQ(parse(""), nullptr);
  EXPECT_EQ(parse(std::string("\0<a/>", 5)), nullptr);
  EXPECT_EQ(parseXmlDoc(nullptr, 5, nullptr, false, false, false), nullptr);
}

// Content is stored as written and decoded on reading, and then without numeric references: &#233;
// stays as it is here, while the table above has &#65; in an attribute value become A.
TEST(XmlParser, ContentReadsDecodedOnlyForTheFiveEntities) {
  Tree tree(parse("<a>&lt;&#233;&amp;&quot;&apos;&gt;&foo;</a>"));
  CharBuilder out;
  ASSERT_TRUE(tree->appendContentDecoded(out));
  EXPECT_EQ(str(out), "<&#233;&\"'>&foo;");
}

// The instruction after the root element, <?after x?>, must not turn up in processingInstructions,
// which ends with the one from before it. The kept DOCTYPE and instruction each gain a line feed.
TEST(XmlParser, KeepsTheProlog) {
  Tree tree(parse("<?xml version='1.0' encoding='utf-8'?><?xml-stylesheet href='a.xsl'?>"
                  "<!DOCTYPE r [<!ENTITY e 'x'>]><?pi data?><r/><?after x?>"));
  ASSERT_TRUE(tree);
  XmlTreeInfo* info = tree->treeInfo();
  EXPECT_EQ(describe(tree.get()), "r");
  CharBuilder v;
  ASSERT_EQ(info->declaration.count(), 2);
  // v is used again without being cleared. It reads just "utf-8" after the second call, so
  // getValue replaces the text and does not append to it.
  EXPECT_TRUE(info->declaration.getValue("version", v));
  EXPECT_EQ(str(v), "1.0");
  EXPECT_TRUE(info->declaration.getValue("encoding", v));
  EXPECT_EQ(str(v), "utf-8");
  ASSERT_EQ(info->styleSheets.size(), 1);
  EXPECT_STREQ(info->styleSheets.stringAt(0), "<?xml-stylesheet href='a.xsl'?>");
  EXPECT_EQ(str(info->doctype), "<!DOCTYPE r [<!ENTITY e 'x'>]>\n");
  EXPECT_EQ(str(info->processingInstructions), "<?pi data?>\n");
}

// The declaration inside <r> adds to the one from the prolog instead of replacing it, hence two
// pairs: version and standalone. The keywords match in either case, but the text is kept as
// written, and none of this markup becomes a child of r.
TEST(XmlParser, ReadsDeclarationsAndInstructionsWhereverTheyStand) {
  Tree tree(parse("<?XML version=\"1.0\"?><r><?xml standalone='yes'?><?PI x?><!doctype q><a/></r>"));
  XmlTreeInfo* info = tree->treeInfo();
  EXPECT_EQ(describe(tree.get()), "r(a)");
  EXPECT_EQ(info->declaration.count(), 2);
  EXPECT_TRUE(info->declaration.hasWithValue("standalone", "yes"));
  EXPECT_EQ(str(info->processingInstructions), "<?PI x?>\n");
  EXPECT_EQ(str(info->doctype), "<!doctype q>\n");
}

// The rows start after "<?xml", where the cursor stands when the pairs are read. An unquoted last
// value swallows the closing mark: b=2?> gives the value "2?>". Numeric references stay undecoded
// here, as in content.
TEST(XmlParser, DeclarationPseudoAttributes) {
  struct Case {
    const char* text;
    const char* pairs;
  } cases[] = {
      {" version=\"1.0\" encoding='UTF-8' ?>", "version=1.0;encoding=UTF-8;"},
      {"version = '1.0'?>", "version=1.0;"},
      {"a=\"&lt;&amp;&#65;\"?>", "a=<&&#65;;"},
      {"\"v\"=1 b=2?>", "v=1;b=2?>;"},
      {"?>", ""},
      {"a='x", "a=x;"},
  };
  for (const Case& c : cases) {
    XmlCursor cursor{c.text, c.text + std::strlen(c.text)};
    XmlAttrList* list = parseXmlDeclAttrs(cursor, nullptr, nullptr);
    std::string pairs;
    CharBuilder n, v;
    // The null check lets a missing list and an empty one both give "", which is what the row with
    // a bare "?>" expects.
    for (int i = 0; list && i < list->count(); ++i) {
      list->getNameValue(i, n, v);
      pairs += str(n) + "=" + str(v) + ";";
    }
    EXPECT_EQ(pairs, c.pairs) << c.text;
    // The cursor must end up past the closing mark, or at the end of the text when the mark or a
    // quote is missing, since parsing goes on from there.
    EXPECT_EQ(cursor.pos, cursor.end) << c.text;
    // The caller owns the list; deleting a null one does nothing.
    delete list;
  }
}

TEST(XmlParser, AttributeOptions) {
  // With the last two flags on, B, b and B fold into a single lower-case b that holds the last
  // value, 3, while the tag keeps its capital. With both off, all three stay in order. The length,
  // 22, is that of the whole literal.
  Tree trimmed(parseXmlDoc("<A B='1' b='2' B='3'/>", 22, nullptr, false, true, true));
  EXPECT_EQ(describe(trimmed.get()), "A[b=3]");
  Tree plain(parseXmlDoc("<A B='1' b='2' B='3'/>", 22, nullptr, false, false, false));
  EXPECT_EQ(describe(plain.get()), "A[B=1,b=2,B=3]");
}

// An external entity and an exponential one are declarations like any
// other: kept as DOCTYPE text, their references left as written.
TEST(XmlParser, EntitiesAreNeverExpanded) {
  const std::string xxe =
      "<?xml version=\"1.0\"?><!DOCTYPE foo [<!ELEMENT foo ANY><!ENTITY xxe SYSTEM \"file:///etc/passwd\">"
      "<!ENTITY % ext SYSTEM \"http://127.0.0.1:1/x.dtd\"> %ext;]><foo a=\"&xxe;\">&xxe;</foo>";
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each level names the one below ten times, so lol9 stands for ten to the ninth copies of "lol",
  // about 3 GB if it were expanded. Level 1 is a special case because the base entity has no
  // number.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  struct Case {
    const std::string* text;
    const char* content;
  } cases[] = {{&xxe, "&xxe;"}, {&laughs, "&lol9;"}};
  for (const Case& c : cases) {
    Tree tree(parse(*c.text));
    ASSERT_TRUE(tree);
    EXPECT_STREQ(tree->contentPtr(), c.content);
    CharBuilder decoded;
    tree->appendContentDecoded(decoded);
    // Decoding must not touch these references either, as they are not among the five built-in
    // entities.
    EXPECT_EQ(str(decoded), c.content);
    EXPECT_EQ(tree->numChildren(), 0);
    const std::string out = xmltest::emit(tree.get(), false);
    // The writer may add a little, such as line breaks, but 64 bytes over the input leaves no room
    // for expanding lol9.
    EXPECT_LT(out.size(), c.text->size() + 64);
    EXPECT_NE(out.find(c.content), std::string::npos);
  }
}

// Many unterminated instructions: each is dropped, and the one failed search
// for "?>" is not repeated from every later position.
TEST(XmlParser, UnterminatedMarkupStaysLinear) {
  // This makes 800,000 bytes of openings with no "?>" after them. Nothing here measures time: a
  // search repeated from each opening would read tens of billions of bytes and show up as a test
  // that hardly ends.
  std::string text = "<r>";
  for (int i = 0; i < 200000; ++i) text += "<?a ";
  Tree tree(parse(text));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->numChildren(), 0);
  EXPECT_EQ(tree->treeInfo()->processingInstructions.getSize(), 0u);

  // Each DOCTYPE opens a second "<" and nothing closes either, so no end is found and no text is
  // kept.
  std::string doctypes = "<r>";
  for (int i = 0; i < 200000; ++i) doctypes += "<!DOCTYPE <";
  Tree unbalanced(parse(doctypes));
  ASSERT_TRUE(unbalanced);
  EXPECT_EQ(unbalanced->treeInfo()->doctype.getSize(), 0u);
}

// At this depth, one stack frame per level in parsing, writing or freeing would be likely to
// overflow the stack. The input has the line break after the declaration and no indentation, so
// the written form can be compared with it byte for byte.
TEST(XmlParser, MillionNestedElementsParseWriteAndFree) {
  constexpr int kDepth = 1000000;
  std::string text = "<?xml version=\"1.0\"?>\r\n";
  for (int i = 0; i < kDepth; ++i) text += "<a>";
  text += "x";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  Tree tree(parse(text));
  ASSERT_TRUE(tree);
  int depth = 1;
  XmlTreeNode* n = tree.get();
  while (n->numChildren() == 1) {
    n = n->firstChild();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_STREQ(n->contentPtr(), "x");
  EXPECT_EQ(n->root(), tree.get());
  EXPECT_EQ(xmltest::emit(tree.get(), true), text);

  // A handle deep down survives the removal of the whole chain above it.
  ASSERT_TRUE(n->addHandleRef());
  // This drops all 999,999 elements below the root, yet n stays usable because of its handle. It
  // now belongs to another tree, which carries the one handle, while the old tree counts none.
  EXPECT_TRUE(tree->removeChildAt(0));
  EXPECT_EQ(n->root()->sumHandleCounts(), 1);
  EXPECT_EQ(tree->treeHandleCount(), 0);
  // The tree info is fetched while the handle still holds n. Releasing the handle does not free
  // that tree here, so the test deletes it.
  XmlTreeInfo* rest = n->treeInfo();
  n->releaseHandleRef();
  delete rest;
}

TEST(XmlParser, TextBytesAndFiles) {
  CharBuilder sb("<a>t</a>");
  Tree fromText(parseXmlText(sb, nullptr, false, false, false));
  EXPECT_EQ(describe(fromText.get()), "a{t}");
  ByteBuffer bytes;
  // Four bytes leave out the literal's NUL, so the buffer's size alone marks the end.
  bytes.append(reinterpret_cast<const std::uint8_t*>("<b/>"), 4);
  Tree fromBytes(parseXmlBytes(bytes, nullptr, false, false, false));
  EXPECT_EQ(describe(fromBytes.get()), "b");

  auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  // Files are written through the host directory that backs drive C and read back by their Windows
  // paths.
  const auto dir = drive->hostPath / "xmlparse";
  // UTF-16 with a byte-order mark is read as utf-8.
  std::string utf16 = "\xFF\xFE";
  // A zero after each byte makes little-endian UTF-16 units: E9 00 is U+00E9, which must come back
  // as the UTF-8 bytes C3 A9.
  for (char c : std::string("<r>\xE9</r>")) {
    utf16 += c == '\xE9' ? '\xE9' : c;
    utf16 += '\0';
  }
  ks::test::WriteFile(dir / "u16.xml", utf16);
  ks::test::WriteFile(dir / "empty.xml", "");
  Tree fromFile(parseXmlFile("C:\\xmlparse\\u16.xml", nullptr, false, false, false));
  ASSERT_TRUE(fromFile);
  EXPECT_STREQ(fromFile->contentPtr(), "\xC3\xA9");
  // A declared charset is converted through the character-set layer.
  const struct {
    const char* name;
    std::string bytes;
    const char* utf8;
  } declared[] = {
      {"cp1252.xml", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x80\xE9</r>", "\xE2\x82\xAC\xC3\xA9"},
      {"sjis.xml", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r>\x93\xFA\x96\x7B</r>",
       "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& c : declared) {
    ks::test::WriteFile(dir / c.name, c.bytes);
    Tree tree(parseXmlFile((std::string("C:\\xmlparse\\") + c.name).c_str(), nullptr, false, false, false));
    ASSERT_TRUE(tree) << c.name;
    EXPECT_STREQ(tree->contentPtr(), c.utf8) << c.name;
  }
  // An empty file and a missing one both give null, so the result alone does not tell them apart.
  EXPECT_EQ(parseXmlFile("C:\\xmlparse\\empty.xml", nullptr, false, false, false), nullptr);
  EXPECT_EQ(parseXmlFile("C:\\xmlparse\\missing.xml", nullptr, false, false, false), nullptr);
}

// One document in UTF-8, UTF-16 and UTF-32 of both byte orders, each with
// and without a byte-order mark: every form gives the same tree, found by
// the zero bytes of its first four when it has no mark; and libxml2 reads
// each file as the same document.
TEST(XmlParser, EveryUnicodeFormParsesAlike) {
  const std::u32string text = U"<r a=\"\u00e9\">caf\u00e9 \u65e5\U0001F600</r>";
  // Writes each code point as units of width bytes. Only UTF-16 needs surrogates: U+1F600 less
  // 0x10000 is 0xF600, which splits into D83D and DE00.
  auto encode = [&](std::u32string t, int width, bool big) {
    std::string out;
    for (char32_t c : t) {
      std::vector<std::uint32_t> units;
      if (width == 2 && c > 0xFFFF) {
        units = {0xD800 + ((c - 0x10000) >> 10), 0xDC00 + ((c - 0x10000) & 0x3FF)};
      } else {
        units = {static_cast<std::uint32_t>(c)};
      }
      // Big-endian order takes the highest byte first: for 0x00E9 at width 2 the shifts are 8 and
      // then 0, giving 00 E9; little-endian order gives E9 00.
      for (std::uint32_t u : units)
        for (int k = 0; k < width; ++k) out += static_cast<char>(u >> (8 * (big ? width - 1 - k : k)));
    }
    return out;
  };
  const std::string utf8 = "<r a=\"\xc3\xa9\">caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80</r>";
  const struct {
    const char* name;
    const char* declared;
    int width;  // 1 for UTF-8
    bool big;
  } forms[] = {{"utf8", "UTF-8", 1, false},     {"utf16le", "UTF-16LE", 2, false}, {"utf16be", "UTF-16BE", 2, true},
               {"utf32le", "UTF-32LE", 4, false}, {"utf32be", "UTF-32BE", 4, true}};
  auto drive = win::FindDrive('C');
  ASSERT_TRUE(drive.has_value());
  const auto dir = drive->hostPath / "xmlforms";
  const std::string expected = "r[a=\xc3\xa9]{caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80}";
  for (const auto& f : forms) {
    for (bool mark : {false, true}) {
      const std::u32string declaration = U"<?xml version=\"1.0\" encoding=\"" +
                                         std::u32string(f.declared, f.declared + std::strlen(f.declared)) +
                                         U"\"?>";
      const std::u32string whole = (mark ? U"\uFEFF" : U"") + declaration + text;
      std::string bytes;
      if (f.width == 1) {
        bytes = (mark ? "\xEF\xBB\xBF" : "") + std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + utf8;
      } else {
        bytes = encode(whole, f.width, f.big);
      }
      const std::string file = std::string(f.name) + (mark ? "_bom" : "") + ".xml";
      ks::test::WriteFile(dir / file, bytes);
      Tree tree(parseXmlFile(("C:\\xmlforms\\" + file).c_str(), nullptr, false, false, false));
      ASSERT_TRUE(tree) << file;
      EXPECT_EQ(describe(tree.get()), expected) << file;
      // libxml2 reads the file as the same document (its own form of the
      // UTF-8 one); its UTF-32 support depends on iconv, so only UTF-8 and
      // UTF-16 are asked.
      if (f.width <= 2 && ks::test::haveProgram("xmllint")) {
        // Without xmllint this part is skipped and the form still passes on its tree alone. Its
        // output is asked for in UTF-8 so that one literal serves all forms, and it is searched,
        // not compared, because a declaration precedes the element.
        const auto out = ks::test::TestRoot() / "xmllint_forms.txt";
        ASSERT_EQ(ks::test::runProgram({"xmllint", "--encode", "UTF-8", (dir / file).string()}, out), 0) << file;
        const std::string theirs = ks::test::ReadFile(out);
        EXPECT_NE(theirs.find(utf8), std::string::npos) << file << ": " << theirs;
      }
    }
  }
}

}  // namespace
