// The path language: one row per step kind and return command, the
// creation mode, the verbose-only step messages, tag paths, and the paths
// the certificate, PKCS and OCSP code walk over the XML form of DER.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/xml/xml_test_support.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/log_tree.h"

using xmltest::describe;
using xmltest::Xml;

namespace {

// Counted from 0, the root's children are a, item, b, item, item, ds:Signature, g, oid and c. The
// numbers in the rows rest on this order: child 3 is the second item, "i1", while item[2] is the
// third, "i2". Adding a child in front would shift them.
constexpr const char* kDoc =
    "<root>"
    "<a k=\"v\">A0</a><item>i0</item><b/><item>i1</item><item n=\"x\">i2</item>"
    "<ds:Signature>sig</ds:Signature>"
    "<g><e k=\"value\">deep</e><x>x0</x><x>x1</x><x>x2</x><x>x3</x></g>"
    "<oid>1.2.3</oid><c>a&amp;b</c>"
    "</root>";

// A certificate in the XML form of its DER.
constexpr const char* kCert =
    "<sequence>"
    "<sequence>"
    "<contextSpecific tag=\"0\" constructed=\"1\"><int>02</int></contextSpecific>"
    "<int>0A1B</int>"
    "<sequence><oid>1.2.840.113549.1.1.11</oid><null/></sequence>"
    "<sequence><set><sequence><oid>2.5.4.6</oid><printable>US</printable></sequence></set>"
    "<set><sequence><oid>2.5.4.3</oid><utf8>Test CA</utf8></sequence></set></sequence>"
    "<sequence><utctime>260101000000Z</utctime><utctime>270101000000Z</utctime></sequence>"
    "<sequence><set><sequence><oid>2.5.4.3</oid><printable>Leaf</printable></sequence></set></sequence>"
    "<sequence><sequence><oid>1.2.840.10045.2.1</oid></sequence><bits>BAAB</bits></sequence>"
    "<contextSpecific tag=\"3\" constructed=\"1\"><sequence>"
    "<sequence><oid>2.5.29.19</oid><octets>MAA=</octets></sequence>"
    "<sequence><oid>2.5.29.15</oid><bool>1</bool><octets>AwIFoA==</octets></sequence>"
    "</sequence></contextSpecific>"
    "</sequence>"
    "<sequence><oid>1.2.840.113549.1.1.11</oid></sequence>"
    "<bits>U0lH</bits>"
    "</sequence>";

// A PKCS#7 SignedData with one signer and its signed attributes.
constexpr const char* kSignedData =
    "<sequence><oid>1.2.840.113549.1.7.2</oid>"
    "<contextSpecific tag=\"0\" constructed=\"1\"><sequence>"
    "<int>01</int><set><sequence><oid>2.16.840.1.101.3.4.2.1</oid></sequence></set>"
    "<sequence><oid>1.2.840.113549.1.7.1</oid>"
    "<contextSpecific tag=\"0\" constructed=\"1\"><octets>aGVsbG8=</octets></contextSpecific></sequence>"
    "<contextSpecific tag=\"0\" constructed=\"1\"><sequence><sequence><int>05</int></sequence></sequence>"
    "</contextSpecific>"
    "<set><sequence><int>01</int>"
    "<sequence><sequence><set><sequence><oid>2.5.4.3</oid><printable>Issuer</printable></sequence></set>"
    "</sequence><int>05</int></sequence>"
    "<sequence><oid>2.16.840.1.101.3.4.2.1</oid></sequence>"
    "<contextSpecific tag=\"0\" constructed=\"1\">"
    "<sequence><oid>1.2.840.113549.1.9.3</oid><set><oid>1.2.840.113549.1.7.1</oid></set></sequence>"
    "<sequence><oid>1.2.840.113549.1.9.5</oid><set><utctime>260102030405Z</utctime></set></sequence>"
    "<sequence><oid>1.2.840.113549.1.9.4</oid><set><octets>ZGlnZXN0</octets></set></sequence>"
    "</contextSpecific>"
    "<sequence><oid>1.2.840.113549.1.1.1</oid><null/></sequence>"
    "<octets>c2lnbmF0dXJl</octets>"
    "</sequence></set>"
    "</sequence></contextSpecific></sequence>";

// want is "true:" or "false:" followed by the text returned. i, j and k are the values that [i],
// [j] and [k] in the path stand for, zero unless a row sets them.
struct Row {
  const char* path;
  const char* want;
  int i = 0, j = 0, k = 0;
};

// Each row loads a fresh object, so a path that moves the current node cannot change where the
// next row starts. A failed load returns from this helper alone: the remaining rows are skipped
// but the calling test goes on.
void runRows(const char* doc, const Row* rows, std::size_t n) {
  for (std::size_t r = 0; r < n; ++r) {
    const Row& row = rows[r];
    Xml x;
    ASSERT_TRUE(x.load(doc));
    x->setI(row.i);
    x->setJ(row.j);
    x->setK(row.k);
    EXPECT_EQ(x.path(row.path), row.want) << row.path;
  }
}

}  // namespace

// A path is a chain of steps split by "|", and its last part is the return command: "*" gives the
// content with entities decoded, "(k)" the value of attribute k, and nothing at all just success.
// Text after the star is ignored and the closing parenthesis may be missing. An empty step stays
// where it is, so "a||*" equals "a|*". Tags and attribute names must match in case.
TEST(XmlPath, StepKindsAndReturnCommands) {
  // An index counts from 0 among children with the given tag, or among all children when no tag is
  // given. It is read leniently: [1x] is 1, and [ ] and [-] are 0, but [], [x] and [*] fail, as do
  // negative and huge numbers. With i at 4, x[I] fails because g has four x children, numbered 0
  // to 3.
  const Row rows[] = {
      // Return commands.
      {"", "true:"},
      {"*", "true:"},
      {"a|*", "true:A0"},
      {"a|*junk", "true:A0"},
      {"c|*", "true:a&b"},
      {"a|(k)", "true:v"},
      {"a|(k", "true:v"},
      {"a|(K)", "false:"},
      {"a|?", "false:"},
      {"g|x|", "true:"},
      {"a||*", "true:A0"},
      // Tag steps.
      {"item|*", "true:i0"},
      {"*:Signature|*", "true:sig"},
      {"Item|*", "false:"},
      {"nothing|*", "false:"},
      // Child numbers.
      {"3|*", "true:i1"},
      {"3abc|*", "true:i1"},
      {"99|*", "false:"},
      // Index steps.
      {"item[2]|*", "true:i2"},
      {" item [1]|*", "true:i1"},
      {"[3]|*", "true:i1"},
      {"item[3]|*", "false:"},
      {"item[ ]|*", "true:i0"},
      {"item[-]|*", "true:i0"},
      {"item[+1]|*", "true:i1"},
      {"item[\t2]|*", "true:i2"},
      {"item[1x]|*", "true:i1"},
      {"item[-1]|*", "false:"},
      {"item[]|*", "false:"},
      {"item[x]|*", "false:"},
      {"item[*]|*", "false:"},
      {"item[99999999999999]|*", "false:"},
      {"g|x[i]|*", "true:x0"},
      {"g|x[i]|*", "true:x3", 3},
      {"g|x[I]|*", "false:", 4},
      {"g|x[j]|*", "true:x1", 0, 1},
      {"g|x[K]|*", "true:x2", 0, 0, 2},
      // Content steps.
      {"oid{1.2.3}|*", "true:1.2.3"},
      {"zzz{1.2.3}|*", "true:1.2.3"},
      {"{a&b}|*", "true:a&b"},
      {"oid{1.2}|*", "false:"},
      {"oid{1.2.3|*", "false:"},
      {"oid}x{1.2.3|*", "false:"},
      // Searches, the position itself first.
      {"/T/e|*", "true:deep"},
      {"/T/root|(k)", "false:"},
      {"/T/*:Signature|*", "true:sig"},
      {"/T/nothing|*", "false:"},
      {"g|/T/g|/T/x|*", "true:x0"},
      {"/C/x,x2|*", "true:x2"},
      {"/C/x,x*|*", "true:x0"},
      {"/C/c,a&b|*", "true:a&b"},
      {"/C/*:x,x0|*", "false:"},
      {"/C/b|(k)", "false:"},
      {"/A/e,k,val*|*", "true:deep"},
      {"/A/*:e,*:k,value|*", "true:deep"},
      {"/A/item,n,x,y|*", "false:"},
      {"/A/item,n,x|*", "true:i2"},
      {"/A/e,k,|*", "false:"},
      {"/A/e,k|*", "false:"},
      // Parent and siblings.
      {"..|*", "false:"},
      {"a|..|a|*", "true:A0"},
      {"a|++|*", "true:i0"},
      {"item|--|*", "true:A0"},
      {"a|--|*", "false:"},
      {"c|++|*", "false:"},
      {"g|x[1]|++|++|*", "true:x3"},
  };
  // A content step ignores the tag before the brace, so "zzz{1.2.3}" finds oid, but the content
  // has to match whole: "oid{1.2}" fails. /C and /A accept a trailing star in the value, so "x,x*"
  // stops at x0, the first match. The "*:" prefix works for /T and /A and not for /C. "/A/e,k"
  // fails for want of a value.
  runRows(kDoc, rows, sizeof rows / sizeof rows[0]);
}

// A path ending in "$" makes the node it reaches the object's current node, from which later paths
// start.
TEST(XmlPath, DollarMovesTheObjectOnlyWhenTheWholePathHolds) {
  Xml x;
  ASSERT_TRUE(x.load(kDoc));
  EXPECT_EQ(x.path("$"), "true:");
  EXPECT_EQ(x.tag(), "root");
  EXPECT_EQ(x.path("[2]|$"), "true:");
  EXPECT_EQ(x.tag(), "b");
  // The first step does reach the root, but the second fails, so the object has to stay on b and
  // not stop halfway.
  EXPECT_EQ(x.path("..|nothing|$"), "false:");
  EXPECT_EQ(x.tag(), "b");
  EXPECT_EQ(x.path("/T/b|$"), "true:");
  // From b the path climbs to the root before searching, since /T looks at the current node and
  // below it, and e is not under b. Text after the "$" is ignored.
  EXPECT_EQ(x.path("..|/T/e|$rest"), "true:");
  EXPECT_EQ(x.tag(), "e");
  // The handle moved along: one handle on the tree, on the new node.
  EXPECT_EQ(x->currentNode()->treeHandleCount(), 1);
  EXPECT_TRUE(x->currentNode()->handleCountsConsistent());
  // Evaluation starts at the current node.
  EXPECT_EQ(x.path("*"), "true:deep");
  // The search tries its starting node first, so from e it finds e itself.
  EXPECT_EQ(x.path("/T/e|*"), "true:deep");
}

TEST(XmlPath, StepMessagesGoOnlyIntoAVerboseLog) {
  struct Case {
    const char* path;
    const char* message;
  };
  // Each path breaks at one known step. The second goes a, i0, b, back to i0 and a, and the third
  // "--" then has no sibling left.
  const Case cases[] = {
      {"..|*", "no parent element."},
      {"a|++|++|--|--|--|*", "no previous sibling."},
      {"c|++|*", "no next sibling."},
      {"/T/zz|*", "No descendent with this tag."},
      {"/C/x,zz|*", "No descendent with this tag and content."},
      {"/A/x,k,v|*", "No descendent with this tag and attribute + value."},
      {"item[x]|*", "Invalid array index."},
      {"item[2]|nothing|*", "No child with this tag."},
      {"oid{9}|*", "No child with this content."},
      {"a|(zz)", "Attribute not found"},
      {"a|!", "Invalid return command in Vexmoor XML path."},
  };
  for (const Case& c : cases) {
    // Each path runs once in either mode on a fresh object. The result is false both times; the
    // message must appear when verbose is on and must be absent when it is off.
    for (bool verbose : {false, true}) {
      Xml x;
      ASSERT_TRUE(x.load(kDoc));
      x->setVerboseLogging(verbose);
      EXPECT_EQ(x.path(c.path), "false:") << c.path;
      EXPECT_EQ(x.lastError().find(c.message) != std::string::npos, verbose) << c.path << " verbose " << verbose;
    }
  }
  // "InvalidCmd" is logged in every log.
  Xml x;
  // Verbose logging has not been turned on for this object yet, so the text found here does not
  // depend on it.
  ASSERT_TRUE(x.load(kDoc));
  EXPECT_EQ(x.path("/A/e,k|*"), "false:");
  EXPECT_NE(x.lastError().find("InvalidCmd"), std::string::npos);
  // In a verbose log even a path that succeeds records its return command and the name of the
  // method.
  x->setVerboseLogging(true);
  EXPECT_EQ(x.path("a|*"), "true:A0");
  EXPECT_NE(x.lastError().find("Return content."), std::string::npos);
  EXPECT_NE(x.lastError().find("navigatePath"), std::string::npos);
}

// In creating mode a missing step is made instead of failing. That holds for tags and tagged
// indexes; child numbers, an index without a tag, content steps and searches still have to find
// something.
TEST(XmlPath, CreationMode) {
  struct Case {
    const char* path;
    bool found;
    const char* reached;  // tag of the node reached
    const char* tree;
  };
  // An index out of range appends one child and does not fill the gap: item[5] on two items gives
  // three, not six, and item[-1] does the same. "p|q|5" fails at its last step, yet p and q
  // remain, so a failed creating path can leave the tree changed.
  const Case cases[] = {
      {"item[5]", true, "item", "r(item item item)"},
      {"item[-1]", true, "item", "r(item item item)"},
      {"item[1]", true, "item", "r(item item)"},
      {"a|b|c", true, "c", "r(item item a(b(c)))"},
      {"item,new", true, "new", "r(item new item)"},
      {"3", false, "", "r(item item)"},
      {"x[*]", true, "x", "r(item item x)"},
      {"item[*]", true, "item", "r(item item)"},
      {"[*]", true, "item", "r(item item)"},
      {"[5]", false, "", "r(item item)"},
      {"x{zz}", false, "", "r(item item)"},
      {"p|q|5", false, "", "r(item item p(q))"},
      {"/T/zz|a", false, "", "r(item item)"},
  };
  for (const Case& c : cases) {
    Xml x;
    ASSERT_TRUE(x.load("<r><item/><item></item></r>"));
    NullLog quiet;
    CharBuilder command;
    // With the second argument false the last part is a step as well and not a return command, so
    // "a|b|c" reaches c. The third argument turns creation on.
    XmlTreeNode* node = x->navigatePath(c.path, false, true, command, quiet);
    EXPECT_EQ(node != nullptr, c.found) << c.path;
    if (node) {
      EXPECT_STREQ(node->getTag(), c.reached) << c.path;
    }
    // The tree is compared after failures too, to pin down what a failed path leaves behind.
    EXPECT_EQ(describe(x->currentNode()), c.tree) << c.path;
  }
  // An index past the end appends one child, which that index then names.
  Xml x;
  ASSERT_TRUE(x.load("<r><item/><item/></r>"));
  NullLog quiet;
  CharBuilder command;
  // Index 5 was asked for, but the new child is the third item, so item[2] finds that same node
  // afterwards.
  XmlTreeNode* made = x->navigatePath("item[5]", false, true, command, quiet);
  EXPECT_EQ(x->currentNode()->numChildren(), 3);
  EXPECT_EQ(x->navigatePath("item[2]", false, false, command, quiet), made);
  // "tag[*]" is first-or-create: a second walk makes nothing new.
  XmlTreeNode* star = x->navigatePath("x[*]", false, true, command, quiet);
  EXPECT_EQ(x->navigatePath("x[*]", false, true, command, quiet), star);
  EXPECT_EQ(x->currentNode()->numChildrenWithTag("x"), 1);
}

TEST(XmlPath, OcspRequestBuiltWithCreatingPaths) {
  Xml x;
  MultiString root("<sequence/>");
  ASSERT_TRUE(x->LoadXml(root));
  NullLog quiet;
  CharBuilder command;
  // The order of the paths matters. The first creates the shared parents and the later ones find
  // them again, and "octets" has to come before "octets[1]", which then appends a second element.
  // On the second round sequence[i] is one past the end and starts a new entry.
  for (int i = 0; i < 2; ++i) {
    x->setI(i);
    for (const char* p : {"sequence|sequence|sequence[i]|sequence|sequence|oid",
                          "sequence|sequence|sequence[i]|sequence|sequence|null",
                          "sequence|sequence|sequence[i]|sequence|octets", "sequence|sequence|sequence[i]|sequence|octets[1]",
                          "sequence|sequence|sequence[i]|sequence|int"}) {
      XmlTreeNode* n = x->navigatePath(p, false, true, command, quiet);
      ASSERT_NE(n, nullptr) << p;
      n->setContent(std::to_string(i).c_str());
    }
  }
  const std::string one = "sequence(sequence(oid{I} null{I}) octets{I} octets{I} int{I})";
  auto with = [&](char c) {
    std::string s = one;
    for (char& ch : s)
      if (ch == 'I') ch = c;
    return s;
  };
  EXPECT_EQ(describe(x->currentNode()),
            "sequence(sequence(sequence(sequence(" + with('0') + ") sequence(" + with('1') + "))))");
  // Reading back with i at 1 must land in the second entry. A plain tag and the same tag with [0]
  // name the same child, so the two spellings of the outer steps agree.
  x->setI(1);
  EXPECT_EQ(x.path("sequence|sequence|sequence[i]|sequence|octets[1]|*"), "true:1");
  EXPECT_EQ(x.path("sequence[0]|sequence|sequence[i]|sequence|int|*"), "true:1");
}

// Numbers count siblings of the same tag: inside the first sequence, sequence[1] holds the issuer
// and sequence[3] the subject, with the integers and contextSpecific elements left out of the
// count.
TEST(XmlPath, CertificatePaths) {
  const Row rows[] = {
      {"sequence|int|*", "true:0A1B"},
      {"sequence|contextSpecific|int|*", "true:02"},
      {"bits|*", "true:U0lH"},
      {"sequence[1]|oid|*", "true:1.2.840.113549.1.1.11"},
      {"sequence|sequence|oid|*", "true:1.2.840.113549.1.1.11"},
      {"sequence|sequence[4]|sequence|oid|*", "true:1.2.840.10045.2.1"},
      {"sequence|sequence[4]|bits|*", "true:BAAB"},
      {"sequence[0]|contextSpecific|(tag)", "true:0"},
      {"sequence|/A/contextSpecific,tag,3|sequence|/C/oid,2.5.29.15|..|octets|*", "true:AwIFoA=="},
      {"sequence|/A/contextSpecific,tag,0|sequence|$", "false:"},
      {"sequence|sequence[1]|/C/oid,2.5.4.3|..|utf8|*", "true:Test CA"},
      {"sequence|sequence[1]|/C/oid,2.5.4.3|..|printable|*", "false:"},
      {"sequence|sequence[3]|/C/oid,2.5.4.3|..|printable|*", "true:Leaf"},
      {"sequence|sequence[2]|utctime[1]|*", "true:270101000000Z"},
  };
  runRows(kCert, rows, sizeof rows / sizeof rows[0]);
  Xml x;
  ASSERT_TRUE(x.load(kCert));
  EXPECT_EQ(x.path("sequence|sequence[3]|$"), "true:");
  EXPECT_EQ(x.path("/C/oid,2.5.4.3|..|printable|*"), "true:Leaf");
  // Loading again puts the object back at the top; from the subject, the next path would find
  // nothing.
  ASSERT_TRUE(x.load(kCert));
  EXPECT_EQ(x.path("sequence|/A/contextSpecific,tag,3|sequence|$"), "true:");
  EXPECT_EQ(x.path("/C/oid,2.5.29.19|..|octets|*"), "true:MAA=");
}

// The oid{...} step works as a check: the path goes on only if the content type has that value,
// then ".." climbs back to its parent. set[1] is the set of signers, since set 0 lists the digest
// algorithms.
TEST(XmlPath, SignedDataPaths) {
  const Row rows[] = {
      {"contextSpecific|sequence|sequence|oid{1.2.840.113549.1.7.1}|..|contextSpecific|octets|*", "true:aGVsbG8="},
      {"contextSpecific|sequence|contextSpecific|$", "true:"},
      {"contextSpecific|sequence|set[1]|sequence|sequence|sequence|/C/oid,2.5.4.3|..|printable|*", "true:Issuer"},
  };
  runRows(kSignedData, rows, sizeof rows / sizeof rows[0]);
  // A PFX: the authenticated safe inside its ContentInfo.
  const Row pfx[] = {{"sequence|oid{1.2.840.113549.1.7.1}|..|contextSpecific|octets|*", "true:QUJD"}};
  runRows("<sequence><int>03</int><sequence><oid>1.2.840.113549.1.7.1</oid>"
          "<contextSpecific tag=\"0\"><octets>QUJD</octets></contextSpecific></sequence><sequence/></sequence>",
          pfx, 1);
  // From the SignerInfo, as the PKCS#7 reader walks it.
  Xml x;
  ASSERT_TRUE(x.load(kSignedData));
  // Once moved, the object stands on the signer, and sequence[1] and sequence[2] count its
  // children alone. The int and the contextSpecific among them do not shift the numbers.
  ASSERT_EQ(x.path("contextSpecific|sequence|set[1]|sequence|$"), "true:");
  EXPECT_EQ(x.path("sequence|int|*"), "true:05");
  EXPECT_EQ(x.path("sequence[1]|oid|*"), "true:2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(x.path("sequence[2]|oid|*"), "true:1.2.840.113549.1.1.1");
  EXPECT_EQ(x.path("/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.3|..|set|oid|*"), "true:1.2.840.113549.1.7.1");
  EXPECT_EQ(x.path("/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.5|..|set|utctime|*"), "true:260102030405Z");
  // The copy starts on the same node but moves by itself: it goes on to the digest attribute,
  // while x can still reach the signer's own octets in the steps after it.
  Xml copy(new XmlImpl(*x));
  EXPECT_EQ(copy.path("/A/contextSpecific,tag,0|/C/oid,1.2.840.113549.1.9.4|..|set|octets|$"), "true:");
  EXPECT_EQ(copy.path("*"), "true:ZGlnZXN0");
  EXPECT_EQ(x.path("octets|$"), "true:");
  EXPECT_EQ(x.path("*"), "true:c2lnbmF0dXJl");
}

// splitTagPath walks all but the last tag and hands that one back unchecked: "a|b" gives the first
// a and the name b, although that a has no b child. A last step with an index is walked too,
// leaving the name empty. Spaces and line feeds around the path are dropped.
TEST(XmlPath, TagPaths) {
  Xml x;
  ASSERT_TRUE(x.load("<r><a>1</a><a>2</a><0>zero</0><p><b/></p></r>"));
  NullLog quiet;
  struct Case {
    const char* path;
    const char* finalTag;
    const char* node;  // content or tag of the node returned, "null" for none
  };
  const Case cases[] = {
      {"a[1] ", "", "2"},
      {"a|b", "b", "1"},
      {"b", "b", "r"},
      {"p|x|b", "b", "null"},
      {" p|b\n", "b", "p"},
  };
  for (const Case& c : cases) {
    CharBuilder path(c.path), finalTag;
    // A missing step on the way gives null, yet finalTag is still filled: "p|x|b" leaves b in it.
    XmlTreeNode* n = x->splitTagPath(x->currentNode(), path, finalTag, quiet);
    EXPECT_EQ(xmltest::str(finalTag), c.finalTag) << c.path;
    std::string got = !n ? "null" : n->hasContent() ? n->contentPtr() : n->getTag();
    EXPECT_EQ(got, c.node) << c.path;
  }
  // A single tag is only a tag: ".." and "0" name children so tagged.
  EXPECT_EQ(x->findChildNode("..", quiet), nullptr);
  EXPECT_EQ(x->findChildNode("a", quiet), x->currentNode()->getChild(0));
  EXPECT_EQ(x->findChildNode("a[1]", quiet), x->currentNode()->getChild(1));
  // The third child, counted from 0, is p: the two a elements and the one tagged 0 come before it.
  EXPECT_EQ(x->findChildNode("p|b", quiet), x->currentNode()->getChild(3)->getChild(0));
}

// The only match sits below 100,000 nested elements, so a search that used one stack frame per
// level would risk running out of stack.
TEST(XmlPath, SearchesOverAVeryDeepTreeUseNoStack) {
  constexpr int kDepth = 100000;
  std::string xml;
  for (int i = 0; i < kDepth; ++i) xml += "<d>";
  xml += "<leaf k=\"v\">end</leaf>";
  for (int i = 0; i < kDepth; ++i) xml += "</d>";
  Xml x;
  ASSERT_TRUE(x.load(xml));
  EXPECT_EQ(x.path("/T/leaf|*"), "true:end");
  EXPECT_EQ(x.path("/C/leaf,e*|(k)"), "true:v");
  EXPECT_EQ(x.path("/A/*:leaf,k,v|*"), "true:end");
  // A search without a match is the longest walk: down to the leaf and back up to the root before
  // it may fail.
  EXPECT_EQ(x.path("/T/nothing|*"), "false:");
  EXPECT_EQ(x.path("/T/leaf|$"), "true:");
  EXPECT_EQ(x.tag(), "leaf");
}
