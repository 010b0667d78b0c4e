// BER decoding: elements, lengths, tags, nesting and the refusals of bad
// input.
#include <gtest/gtest.h>

#include "tests/toolkit/asn1/asn1_support.h"

namespace {

// One row of the table: the input goes through DecodeToAsn, and an accepted node is encoded again
// and compared, so a row tests both directions.
struct DecodeCase {
  const char* name;
  // Hex octets parted by blanks, as hexBytes reads them.
  std::string input;
  bool ok;             // a node comes back
  std::uint32_t used;  // consumed count when ok
  const char* reencoded;  // encodeDer with keep-indefinite; null: same as input
  const char* message;    // a log line expected on failure (or null)
};

// Builds the row nested 10,000 deep: that many "30 80" headers, then as many "00 00" ends, so that
// only the depth is wrong with it.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Asn1BerDecoder, TableOfInputs) {
  const std::vector<DecodeCase> cases = {
      {"trailing byte ignored", "30 03 02 01 05 FF", true, 5, "30 03 02 01 05", nullptr},
      {"indefinite sequence", "30 80 02 01 05 00 00", true, 7, nullptr, nullptr},
      {"long-form short length kept", "04 81 03 41 42 43", true, 6, nullptr, nullptr},
      {"high tag of three octets", "1F 81 80 80 01 00", true, 6, nullptr, nullptr},
      {"high tag 31", "1F 1F 00", true, 3, nullptr, nullptr},
      // The long form holds only numbers the short form cannot, without
      // leading zero digits: its re-encoding would read as another element.
      {"high tag form for 0", "30 03 1F 00 00", false, 0, nullptr, "non-minimal BER tag"},
      {"high tag form for 30", "1F 1E 00", false, 0, nullptr, "non-minimal BER tag"},
      {"high tag with a leading zero digit", "1F 80 1F 00", false, 0, nullptr, "non-minimal BER tag"},
      {"empty sequence", "30 00", true, 2, nullptr, nullptr},
      {"single byte", "30", false, 0, nullptr, "invalid length passed to BER decoder"},
      {"tag over four octets", "1F 81 80 80 80 01 00", false, 0, nullptr, "cannot parse BER tag > 4 octets"},
      {"five length octets", "04 85 01 00 00 00 00 41", false, 0, nullptr,
       "ASN.1 length cannot be more than 4 bytes in definite long-form."},
      {"length beyond input", "04 05 41 42", false, 0, nullptr, "premature end of BER encoding (F2)"},
      {"child longer than parent", "30 03 02 05 01", false, 0, nullptr, "premature end of BER encoding (F2)"},
      {"missing end-of-contents", "30 80 02 01 05", false, 0, nullptr, "missing end-of-contents"},
      {"nested missing end-of-contents", "30 80 30 80 02 01 05 00 00", false, 0, nullptr, "missing end-of-contents"},
      {"zero tag, non-zero length", "00 01", false, 0, nullptr, "tag is zero but length is not."},
      {"header ends in tag", "1F 81", false, 0, nullptr, "premature end of BER encoding (B)"},
      {"length octets cut", "04 82 01", false, 0, nullptr, "premature end of BER encoding (D)"},
      {"header only, length not 0", "30 05", false, 0, nullptr, "premature end of BER encoding (E)"},
      {"end-of-contents inside definite content", "30 04 00 00 05 00", false, 0, nullptr, "not whole elements"},
      {"stray byte inside definite content", "30 03 05 00 01", false, 0, nullptr, "not whole elements"},
      {"indefinite primitive", "04 80 00 00", false, 0, nullptr, "indefinite length on a primitive"},
      {"nesting 10,000 deep", repeat("30 80 ", 10000) + repeat("00 00 ", 10000), false, 0, nullptr,
       "ASN.1 nesting too deep"},
  };
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.input);
    // A fresh log for each row, so a message left by an earlier row cannot satisfy this one.
    VexmoorLog log;
    // No accepted row expects 99, so a count the decoder failed to set shows up below.
    std::uint32_t used = 99;
    NodeRef node(DecodeToAsn(bytes.data(), static_cast<std::uint32_t>(bytes.size()), used, log));
    EXPECT_EQ(static_cast<bool>(node), c.ok) << c.name << "\n" << logText(log);
    if (c.message) {
      EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.name << "\n" << logText(log);
    }
    // A refused input has neither a consumed count nor an encoding to compare.
    if (!node) continue;
    EXPECT_EQ(used, c.used) << c.name;
    // With no text of its own, a row must come back octet for octet, odd length forms included: 04
    // 81 03 stays 04 81 03 and does not shrink to 04 03.
    const std::string expect = c.reencoded ? c.reencoded : toHex(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_EQ(derHex(node.node, true), expect) << c.name;
  }
}

// A chain of definite-length SEQUENCEs n deep around a NULL.
std::vector<std::uint8_t> definiteChain(int n) {
  // The innermost NULL, two octets, so the first wrapping gives 30 02 05 00.
  std::vector<std::uint8_t> der = {0x05, 0x00};
  for (int i = 0; i < n; ++i) {
    std::vector<std::uint8_t> outer = {0x30};
    // From 128 on, one length octet no longer does, since 80 alone would mean indefinite length.
    // The chain reaches 128 octets after 63 wrappings, so the 64th is the first to get 81 80.
    if (der.size() >= 128) outer.push_back(0x81);
    // One octet holds the length up to 255, which keeps the chain well formed up to n = 106; at
    // 107 the content is 257 octets and the cast would cut it to 1.
    outer.push_back(static_cast<std::uint8_t>(der.size()));
    outer.insert(outer.end(), der.begin(), der.end());
    der = outer;
  }
  return der;
}

TEST(Asn1BerDecoder, NestingLimitIsSixtyFourLevels) {
  // One below the limit, the limit and one above. The chain of 64 also holds a NULL below its last
  // SEQUENCE and is still taken, so a primitive leaf does not count as a level.
  for (int depth : {63, 64, 65}) {
    const auto der = definiteChain(depth);
    VexmoorLog log;
    std::uint32_t used = 0;
    NodeRef node(DecodeToAsn(der.data(), static_cast<std::uint32_t>(der.size()), used, log));
    // 64 nested constructed levels are taken; the 65th is refused.
    EXPECT_EQ(static_cast<bool>(node), depth <= 64) << depth;
    // The reason is checked too, so a mistake in definiteChain cannot pass for the depth limit.
    if (!node) {
      EXPECT_NE(logText(log).find("ASN.1 nesting too deep"), std::string::npos);
    }
  }
}

TEST(Asn1BerDecoder, FieldsOfDecodedNodes) {
  NullLog log;
  std::uint32_t used = 0;
  auto bytes = hexBytes("1F 81 80 80 01 00");
  NodeRef high(DecodeToAsn(bytes.data(), 6, used, log));
  ASSERT_TRUE(high);
  // The tag octets 81 80 80 01 carry the 7-bit digits 1, 0, 0, 1, which is 128 * 128 * 128 + 1 =
  // 2097153.
  EXPECT_EQ(high->tagNumber(), 2097153u);
  EXPECT_EQ(high->contentLength(), 0u);

  bytes = hexBytes("30 80 02 01 05 00 00");
  NodeRef indef(DecodeToAsn(bytes.data(), 7, used, log));
  ASSERT_TRUE(indef);
  EXPECT_TRUE(indef->indefinite());
  // The closing 00 00 ends the content and is not counted as a child.
  EXPECT_EQ(indef->numChildren(), 1);
  // Without keep-indefinite, the same node is written with a definite length, 03, and no
  // end-of-contents.
  EXPECT_EQ(derHex(indef.node, false), "30 03 02 01 05");

  bytes = hexBytes("04 81 03 41 42 43");
  NodeRef longForm(DecodeToAsn(bytes.data(), 6, used, log));
  ASSERT_TRUE(longForm);
  EXPECT_TRUE(longForm->longFormLength());

  bytes = hexBytes("30 00");
  NodeRef empty(DecodeToAsn(bytes.data(), 2, used, log));
  ASSERT_TRUE(empty);
  // An empty SEQUENCE has no child list at all, yet getChild and numChildren can still be called
  // on it.
  EXPECT_FALSE(empty->hasChildList());
  EXPECT_EQ(empty->getChild(0), nullptr);
  EXPECT_EQ(empty->numChildren(), 0);

  bytes = hexBytes("00 00 30 00");
  ObjectArray nodes;
  // End-of-contents at the start is a success that yields no node: two octets are consumed and the
  // 30 00 after them is left unread. A true result therefore does not promise a node, and
  // DecodeToAsn returns null for the same bytes.
  EXPECT_TRUE(decodeBer(bytes.data(), 4, nodes, 0, true, used, log));
  EXPECT_EQ(nodes.size(), 0);
  EXPECT_EQ(used, 2u);
  NodeRef none(DecodeToAsn(bytes.data(), 4, used, log));
  EXPECT_FALSE(none);

  VexmoorLog errors;
  EXPECT_FALSE(decodeBer(nullptr, 4, nodes, 0, true, used, errors));
  EXPECT_NE(logText(errors).find("null reference passed to BER decoder"), std::string::npos);
}

TEST(Asn1BerDecoder, ChildAtPath) {
  NullLog log;
  std::uint32_t used = 0;
  // SEQUENCE { INTEGER 1, SEQUENCE { OID 2.5.4.3, OCTETS 41 } }
  const auto bytes = hexBytes("30 0F 02 01 01 30 0A 06 03 55 04 03 04 03 41 42 43");
  NodeRef root(DecodeToAsn(bytes.data(), static_cast<std::uint32_t>(bytes.size()), used, log));
  ASSERT_TRUE(root);
  // Each digit of a path is a child position counted from 1, so "21" is the first child of the
  // second child, and the empty path is the root itself.
  struct PathCase {
    const char* path;
    std::int32_t tag;  // -1: null
  };
  // The null rows cover position 0, positions past the last child, a step into an INTEGER, which
  // has no children, and a character that is not a digit.
  for (const PathCase& c : {PathCase{"", 16}, PathCase{"1", 2}, PathCase{"2", 16}, PathCase{"21", 6},
                            PathCase{"22", 4}, PathCase{"0", -1}, PathCase{"3", -1}, PathCase{"11", -1},
                            PathCase{"23", -1}, PathCase{"2/", -1}}) {
    Asn1Node* n = root->childAtPath(c.path);
    if (c.tag < 0) {
      EXPECT_EQ(n, nullptr) << c.path;
    } else {
      ASSERT_NE(n, nullptr) << c.path;
      EXPECT_EQ(n->tagNumber(), static_cast<std::uint32_t>(c.tag)) << c.path;
    }
  }
  CharBuilder oid;
  EXPECT_TRUE(root->getOidAtPath("21", oid));
  EXPECT_STREQ(oid.getString(), "2.5.4.3");
  // Path 22 exists but is an OCTET STRING, so asking for an OID there fails.
  EXPECT_FALSE(root->getOidAtPath("22", oid));
  ByteBuffer octets;
  EXPECT_TRUE(root->getOctetsAtPath("22", octets));
  EXPECT_EQ(toHex(octets), "41 42 43");
  std::int32_t v = 0;
  // Indexes here count from 0, unlike path digits: index 0 is the node that path "1" names.
  EXPECT_TRUE(root->getChildInt(0, v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(root->removeChild(0));
  EXPECT_EQ(root->numChildren(), 1);
  // One child is left after the removal, at index 0, so index 1 is out of range.
  EXPECT_FALSE(root->removeChild(1));
}

TEST(Asn1BerDecoder, LazyDecodingKeepsContent) {
  VexmoorLog log;
  // SEQUENCE { SEQUENCE { INTEGER 5 }, NULL } with the inner length long-form.
  const auto bytes = hexBytes("30 08 30 81 03 02 01 05 05 00");
  NodeRef root(decodeToAsnLazy(bytes.data(), static_cast<std::uint32_t>(bytes.size()), log));
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->hasKeptContent());
  // Until decodeDeferred runs, the count is 0 although the content holds two elements; a caller
  // must decode before walking the children.
  EXPECT_EQ(root->numChildren(), 0);
  EXPECT_EQ(derHex(root.node), toHex(bytes.data(), 10));
  // With false, one level is opened: the root gets its children, while the inner SEQUENCE still
  // keeps its raw content.
  ASSERT_TRUE(root->decodeDeferred(false, log));
  EXPECT_FALSE(root->hasKeptContent());
  ASSERT_EQ(root->numChildren(), 2);
  Asn1Node* inner = root->getChild(0);
  EXPECT_TRUE(inner->hasKeptContent());
  EXPECT_EQ(derHex(inner), "30 81 03 02 01 05");
  EXPECT_TRUE(inner->decodeDeferred(true, log));
  EXPECT_EQ(inner->numChildren(), 1);
  EXPECT_TRUE(inner->decodeDeferred(true, log));  // nothing kept: true at once
  // The inner length is still written as 81 03 after everything has been decoded.
  EXPECT_EQ(derHex(root.node), toHex(bytes.data(), 10));

  // Malformed kept content fails when it is finally decoded.
  const auto bad = hexBytes("30 05 30 03 02 05 01");
  NodeRef lazy(decodeToAsnLazy(bad.data(), static_cast<std::uint32_t>(bad.size()), log));
  ASSERT_TRUE(lazy);
  ASSERT_TRUE(lazy->decodeDeferred(false, log));
  EXPECT_FALSE(lazy->getChild(0)->decodeDeferred(true, log));
  // A failed decode leaves no half-built children behind.
  EXPECT_EQ(lazy->getChild(0)->numChildren(), 0);
}

}  // namespace
