// The XML form of ASN.1: DER to XML, XML back to DER, the item decoder's
// faults, external content and the nesting limit shared by every reader.
#include <gtest/gtest.h>

#include <memory>

#include "tests/toolkit/asn1/asn1_support.h"
#include "toolkit/asn1/asn1_xml.h"
#include "toolkit/asn1/asn_item.h"
#include "toolkit/xml/xml_impl.h"

namespace {

ByteBuffer bufferOf(const std::vector<std::uint8_t>& bytes) {
  ByteBuffer b;
  b.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return b;
}

// Constructing a std::string from a null pointer is undefined, so a builder without text is read
// as empty.
std::string str(const CharBuilder& sb) { return sb.getString() ? sb.getString() : ""; }

// Owns one reference to an XML object.
struct XmlRef {
  XmlImpl* xml = XmlImpl::create();
  ~XmlRef() { ImplBase::releaseChecked(xml); }
  bool load(const std::string& text) {
    NullLog log;
    CharBuilder sb(text.c_str());
    return xml->loadXml(sb, false, log);
  }
};

// XML text to DER hex, or "fail".
std::string xmlToDerHex(const std::string& text, VexmoorLog& log, ObjectArray* external = nullptr) {
  XmlRef xml;
  // Text that does not load gets its own result, so a row that expects "fail" cannot pass merely
  // because its XML is malformed.
  if (!xml.load(text)) return "no xml";
  ByteBuffer out;
  if (!xml_to_der(*xml.xml, out, log, external)) return "fail";
  return toHex(out);
}

struct DerCase {
  const char* der;
  const char* xml;      // the XML written; empty when der_to_xml fails
  const char* message;  // a line the log must hold ("" for none)
};

// Each row gives the DER, the exact XML and one log line. The same DER may stand in two rows, as
// 30 05 02 01 05 does, because a row checks a single message and that failure logs more than one.
TEST(DerToXml, Table) {
  // Some rows worked through: 03 02 05 A0 has 5 unused bits in one byte, so n is 8 - 5 = 3. In 06
  // 02 88 37 the value is 8 * 128 + 55 = 1079, and 1079 - 80 leaves the arc 999. The tag in 5F 81
  // 00 is 1 * 128 + 0 = 128. The pieces 41 42 and 43 of the constructed octet string are joined
  // before base64, which gives QUJD for the three bytes.
  const std::vector<DerCase> cases = {
      {"30 03 02 01 05", "<sequence><int>05</int></sequence>", ""},
      {"02 01 05 05 00", "<sequence><int>05</int><null /></sequence>", ""},
      {"", "", "Failed to decode DER -- number of bytes in DER is zero."},
      {"30 80 02 01 05 00 00", "<sequence><int>05</int></sequence>", ""},
      {"24 80 04 02 41 42 04 01 43 00 00", "<octets>QUJD</octets>", ""},
      {"24 00", "<octets></octets>", ""},
      {"10 01 41", "<octets>QQ==</octets>", "Found primitive SEQUENCE or SETOF in ASN.1!"},
      {"01 01 01", "<bool>0</bool>", ""},
      {"01 01 FF", "<bool>1</bool>", ""},
      {"03 01 00", "", "Invalid ASN.1 - cannot decode bit string."},
      {"30 05 02 01 05", "", "DER contains no ASN.1 nodes."},
      {"30 05 02 01 05", "", "ASN data length exceeds remaining number of bytes available."},
      // Truncated after a whole element: no XML of the part before it.
      {"02 01 05 04 05 41", "", "DER is truncated."},
      {"02 01 05 30 05 02 01 05", "", "DER is truncated."},
      {"06 09 2A 86 48 86 F7 0D 01 07 02", "<oid>1.2.840.113549.1.7.2</oid>", ""},
      // The first subidentifier 1079 holds the arcs 2 and 999 (X.690 8.19.4).
      {"06 02 88 37", "<oid>2.999</oid>", ""},
      {"0D 03 01 81 00", "<relativeOid>1.128</relativeOid>", ""},
      {"02 02 00 C5", "<int>00C5</int>", ""},
      {"03 02 05 A0", "<bits n=\"3\">A0</bits>", ""},
      {"A0 03 02 01 01", "<contextSpecific tag=\"0\" constructed=\"1\"><int>01</int></contextSpecific>", ""},
      {"A0 00", "<contextSpecific tag=\"0\" constructed=\"1\" />", ""},
      {"81 00", "<contextSpecific tag=\"1\" constructed=\"0\" />", ""},
      {"82 02 01 02", "<contextSpecific tag=\"2\" constructed=\"0\">AQI=\r\n</contextSpecific>", ""},
      {"5F 81 00 00", "<application tag=\"128\" constructed=\"0\" />", ""},
      {"18 03 32 30 32", "<universal tag=\"24\" constructed=\"0\">MjAy\r\n</universal>", ""},
      {"16 03 61 26 62", "<ia5>a&amp;b</ia5>", ""},
      {"13 03 3C 61 3E", "<printable>&lt;a&gt;</printable>", ""},
      {"17 00", "<utctime />", ""},
      {"0C 02 C3 A9", "<utf8>\xC3\xA9</utf8>", ""},
      {"0C 04 F0 9F 98 80", "<utf8>\xF0\x9F\x98\x80</utf8>", ""},
      {"0C 03 EF BB BF", "<utf8></utf8>", ""},
      {"31 00", "<set></set>", ""},
      // A second element that does not start is trailing data the flag
      // leaves to the caller; set, it fails (see FailOnHeaderError).
      {"02 01 05 FF", "<int>05</int>", "Failed to parse ASN.1 header."},
  };
  for (const auto& c : cases) {
    VexmoorLog log;
    CharBuilder out;
    ObjectArray external;
    const bool ok = der_to_xml(bufferOf(hexBytes(c.der)), false, false, out, nullptr, log);
    const std::string expect = c.xml;
    // An empty expected text stands for failure. Rows with an empty result, such as an empty set,
    // still have their tags, so the two cases cannot be confused.
    EXPECT_EQ(ok, !expect.empty()) << c.der << "\n" << logText(log);
    if (ok) {
      EXPECT_EQ(str(out), expect) << c.der;
    }
    // The message is checked on success too: a primitive SEQUENCE is converted to octets and still
    // leaves a line in the log.
    if (*c.message) {
      EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.der << "\n" << logText(log);
    }
  }
}

// The second argument decides what a bad header after a whole element means. With true, the stray
// FF that the table above accepts makes the call fail; the same integer without it passes.
TEST(DerToXml, FailOnHeaderError) {
  NullLog log;
  CharBuilder out;
  EXPECT_FALSE(der_to_xml(bufferOf(hexBytes("02 01 05 FF")), true, false, out, nullptr, log));
  EXPECT_TRUE(der_to_xml(bufferOf(hexBytes("02 01 05")), true, false, out, nullptr, log));
}

// Faults a few bytes long: each fails both decoders with its message.
TEST(DerToXml, BadInputTable) {
  // Each 30 80 opens another indefinite-length sequence and none is closed. The nesting message
  // must therefore come before the end of the input is noticed, and a reader that recursed without
  // a limit would risk running out of stack.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "30 80 ";
  // A null berMessage skips decodeBer for that row. Those rows have sound tags and lengths but a
  // bad value inside a primitive, so only the item decoder is checked on them.
  struct Bad {
    const char* name;
    std::string der;
    const char* berMessage;   // decodeBer
    const char* itemMessage;  // the item decoder through der_to_xml
  };
  // Two rows sit right at a boundary. In 1F 1E 00 the long form carries tag 30, which still fits
  // the one-byte form, so it is not minimal. In 2A 90 80 80 80 00 the second arc is 16 * 128^4 =
  // 2^32, one more than 32 bits can hold.
  const std::vector<Bad> cases = {
      {"nesting 10,000 deep", deep, "ASN.1 nesting too deep", "ASN.1 nesting too deep"},
      {"length beyond the input", "04 05 41", "premature end of BER encoding (F2)",
       "Data length exceeds remaining amount of ASN.1 data."},
      {"5-octet tag", "1F 81 80 80 80 01 00", "cannot parse BER tag > 4 octets", "cannot parse BER tag > 4 octets"},
      {"5-octet length", "04 85 00 00 00 00 01 41", "ASN.1 length cannot be more than 4 bytes in definite long-form.",
       "ASN.1 length should not be more than 4 bytes in definite long-form."},
      {"child longer than its parent", "30 03 02 05 01", "premature end of BER encoding (F2)",
       "Data length exceeds remaining amount of ASN.1 data."},
      {"missing end-of-contents", "30 80 02 01 05", "missing end-of-contents", "missing end-of-contents"},
      {"end-of-contents inside a definite element", "30 04 05 00 00 00", "not whole elements",
       "not whole elements"},
      {"non-minimal high tag", "1F 1E 00", "non-minimal BER tag", "non-minimal BER tag"},
      {"invalid utf-8 inside", "30 03 0C 01 FF", nullptr, "Invalid ASN.1 - cannot decode UTF-8 string."},
      {"boolean of two bytes inside", "30 04 01 02 FF FF", nullptr, "Invalid ASN.1 - cannot decode boolean."},
      {"empty integer inside", "30 02 02 00", nullptr, "Invalid ASN.1 - cannot decode integer."},
      {"arc beyond 32 bits", "06 06 2A 90 80 80 80 00", nullptr, "Invalid ASN.1 - cannot decode OID."},
      {"oid ending inside an arc", "06 02 2A 86", nullptr, "Invalid ASN.1 - cannot decode OID."},
      {"indefinite primitive", "04 80 41 00 00", "indefinite length on a primitive element",
       "indefinite length on a primitive element"},
  };
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.der);
    if (c.berMessage) {
      VexmoorLog log;
      ObjectArray nodes;
      std::uint32_t used = 0;
      EXPECT_FALSE(decodeBer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nodes, 0, true, used, log))
          << c.name;
      EXPECT_NE(logText(log).find(c.berMessage), std::string::npos) << c.name << "\n" << logText(log);
      nodes.deleteAll();
    }
    VexmoorLog log;
    CharBuilder out;
    // The header flag is false here, the setting that tolerates trailing data, so these faults
    // must fail even under the lenient rule.
    EXPECT_FALSE(der_to_xml(bufferOf(bytes), false, false, out, nullptr, log)) << c.name << ": " << str(out);
    EXPECT_NE(logText(log).find(c.itemMessage), std::string::npos) << c.name << "\n" << logText(log);
  }
}

// decodeBer, the item decoder and the XML reader refuse the same depth.
TEST(DerToXml, NestingLimitIsTheSameForEveryReader) {
  // Builds n indefinite sequences around one NULL, closed by n end-of-contents pairs. For n = 2
  // the bytes are 30 80 30 80 05 00 00 00 00 00.
  auto nested = [](int n) {
    std::vector<std::uint8_t> der;
    for (int i = 0; i < n; ++i) der.insert(der.end(), {0x30, 0x80});
    der.insert(der.end(), {0x05, 0x00});
    for (int i = 0; i < n; ++i) der.insert(der.end(), {0x00, 0x00});
    return der;
  };
  // The XML counterpart has the same shape, n sequences around one null, so that one value of n
  // means the same depth for all three readers.
  auto xmlNested = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "<sequence>";
    text += "<null />";
    for (int i = 0; i < n; ++i) text += "</sequence>";
    return text;
  };
  int berMax = 0, itemMax = 0, xmlMax = 0;
  // The range has to enclose the limit. Each maximum keeps the last n that was accepted, so a
  // limit below 60 would leave it at 0 and one above 70 would stop it at 70; either way the
  // comparison with kAsn1MaxDepth fails. Move the range if the constant changes.
  for (int n = 60; n <= 70; ++n) {
    const auto der = nested(n);
    NullLog log;
    ObjectArray nodes;
    std::uint32_t used = 0;
    if (decodeBer(der.data(), static_cast<std::uint32_t>(der.size()), nodes, 0, true, used, log)) berMax = n;
    nodes.deleteAll();
    CharBuilder out;
    if (der_to_xml(bufferOf(der), true, false, out, nullptr, log)) itemMax = n;
    // The reader returns null when it refuses the text. NodeRef accepts that and otherwise
    // releases the node at the end of each pass.
    NodeRef node(asn1FromXmlText(xmlNested(n).c_str(), log));
    if (node) xmlMax = n;
  }
  EXPECT_EQ(berMax, kAsn1MaxDepth);
  EXPECT_EQ(itemMax, berMax);
  EXPECT_EQ(xmlMax, berMax);
  // One level past the limit, with a fresh log, shows that the XML reader refuses because of the
  // depth and not for some other reason.
  VexmoorLog log;
  NodeRef node(asn1FromXmlText(xmlNested(kAsn1MaxDepth + 1).c_str(), log));
  EXPECT_FALSE(node);
  EXPECT_NE(logText(log).find("ASN.1 nesting too deep"), std::string::npos);
}

struct XmlCase {
  const char* xml;
  const char* der;  // "fail" when nothing converts
};

// Covers the reading direction by itself, including XML that der_to_xml would not write: spaces
// between hex digits, a missing n, broken base64 lines and unknown element names.
TEST(XmlToDer, Table) {
  // Integers are signed, so C5, whose top bit is set, gets a leading 00 to stay positive, while
  // 00C5 already has one and is unchanged. For bits, n = 3 in one byte gives 8 - 3 = 5 unused
  // bits, and without n the whole byte counts, giving 0. Letters are dropped from numeric text, so
  // "12 ab3" becomes 31 32 20 33. The members of a set keep the order they have in the XML. A
  // child that cannot be converted is left out of its sequence, but the same kind of element at
  // the top fails.
  const std::vector<XmlCase> cases = {
      {"<sequence><int>05</int><null /></sequence>", "30 05 02 01 05 05 00"},
      {"<int>00C5</int>", "02 02 00 C5"},
      {"<int>C5</int>", "02 02 00 C5"},
      {"<int>FF</int>", "02 02 00 FF"},
      {"<int> 0 1 </int>", "02 01 01"},
      {"<int></int>", "fail"},
      {"<bits n=\"3\">A0</bits>", "03 02 05 A0"},
      {"<bits>A0</bits>", "03 02 00 A0"},
      {"<bits n=\"0\" />", "03 01 00"},
      {"<bits n=\"-1\">A0</bits>", "fail"},
      {"<bool>true</bool>", "01 01 00"},
      {"<bool>2</bool>", "01 01 FF"},
      {"<octets>QUJD\r\nRA==</octets>", "04 04 41 42 43 44"},
      {"<oid>1.2.840.113549.1.7.2</oid>", "06 09 2A 86 48 86 F7 0D 01 07 02"},
      {"<oid>x</oid>", "fail"},
      {"<ia5>a&amp;b</ia5>", "16 03 61 26 62"},
      {"<printable>&lt;a&gt;</printable>", "13 03 3C 61 3E"},
      {"<numeric>12 ab3</numeric>", "12 04 31 32 20 33"},
      {"<visible>v</visible>", "1A 01 76"},
      {"<utf8>\xC3\xA9</utf8>", "0C 02 C3 A9"},
      {"<utf8>\xF0\x9F\x98\x80</utf8>", "0C 04 F0 9F 98 80"},
      {"<utctime>250101000000Z</utctime>", "17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A"},
      {"<universal tag=\"24\" constructed=\"0\">MjAy\r\n</universal>", "18 03 32 30 32"},
      {"<universal tag=\"16\" constructed=\"1\"><int>01</int></universal>", "30 00"},
      // Tag 0 would be end-of-contents octets in the DER.
      {"<universal tag=\"0\" constructed=\"0\" />", "fail"},
      {"<contextSpecific tag=\"3\" constructed=\"0\">AQI=</contextSpecific>", "83 02 01 02"},
      {"<contextSpecific tag=\"0\" constructed=\"1\"><int>01</int></contextSpecific>", "A0 03 02 01 01"},
      {"<sequence><application tag=\"1\" constructed=\"0\">AA==</application><relativeOid>1.2</relativeOid>"
       "<private tag=\"1\" constructed=\"0\" /><unknownThing /></sequence>",
       "30 00"},
      {"<application tag=\"1\" constructed=\"0\">AA==</application>", "fail"},
      {"<Sequence></Sequence>", "fail"},
      {"<set><int>02</int><int>01</int></set>", "31 06 02 01 02 02 01 01"},
      {"<t61>a</t61>", "14 01 61"},
      // ANSI text T.61 has no code for: the name fails rather than lose it.
      {"<sequence><oid>2.5.4.3</oid><t61>\xC3\xB9</t61></sequence>", "fail"},
  };
  for (const auto& c : cases) {
    // A log for each row keeps the failure line of one row from satisfying the check of the next.
    VexmoorLog log;
    EXPECT_EQ(xmlToDerHex(c.xml, log), c.der) << c.xml << "\n" << logText(log);
    // The std::string makes this a comparison of text; comparing two const char pointers would
    // compare addresses.
    if (std::string(c.der) == "fail") {
      EXPECT_NE(logText(log).find("Failed to convert XML to DER."), std::string::npos) << c.xml;
    }
  }
  // A negative n is reported with the message for a missing one, so both cases share a single log
  // line.
  VexmoorLog log;
  xmlToDerHex("<bits n=\"-1\">A0</bits>", log);
  EXPECT_NE(logText(log).find("XML is missing the 'n' attribute that specifies the number of bits in an ASN.1 "
                              "bitstring."),
            std::string::npos);
}

// The clock value cannot be predicted, so only its frame is checked. The header "17 0D" takes 5
// characters and each of the 13 content bytes adds a space and two digits, 5 + 39 = 44 in all. The
// last byte is 5A, the letter Z that ends a UTC time.
TEST(XmlToDer, EmptyUtcTimeIsNow) {
  VexmoorLog log;
  const std::string hex = xmlToDerHex("<utctime></utctime>", log);
  ASSERT_EQ(hex.size(), std::string("17 0D").size() + 13 * 3) << hex;
  EXPECT_EQ(hex.substr(0, 5), "17 0D");
  EXPECT_EQ(hex.substr(hex.size() - 2), "5A");
}

// DER to XML and back for each kind, with the bytes unchanged.
TEST(DerXmlRoundTrip, EveryKind) {
  // Rows must already be in the form the encoder writes, or the bytes could not come back the
  // same. An indefinite length would return as a definite one, and a boolean of 01 would be read
  // as 0. The fourth row holds U+1F600 and U+10FFFF, which both need a surrogate pair in UTF-16.
  const char* const ders[] = {
      "30 1C 01 01 FF 02 02 00 C5 03 02 05 A0 04 01 41 05 00 06 03 2A 03 04 0C 02 C3 A9 13 01 41",
      "31 10 14 01 41 16 01 42 17 05 41 42 43 44 45 18 01 44",
      "A1 06 A2 04 83 02 01 02",
      "0C 09 F0 9F 98 80 61 F4 8F BF BF",
      "30 03 1E 01 41",
      "03 81 81 00",  // and 128 bytes of bits: a long-form length
  };
  for (const char* hex : ders) {
    auto der = hexBytes(hex);
    // Only the last row is exactly 4 bytes long, and that is how it is picked for padding. Its
    // length 81 81 means 129: the unused-bits byte 00 and 128 bytes of data. Another row of 4
    // bytes would be padded as well.
    if (der.size() == 4) der.resize(4 + 128, 0x5A);
    VexmoorLog log;
    CharBuilder xml;
    ASSERT_TRUE(der_to_xml(bufferOf(der), true, false, xml, nullptr, log)) << hex << logText(log);
    EXPECT_EQ(xmlToDerHex(str(xml), log), toHex(der.data(), static_cast<std::uint32_t>(der.size())))
        << str(xml);
  }
}

// A name whose text tries to close its element changes no path and no
// byte: the text is escaped on writing and decoded on reading.
TEST(DerXmlRoundTrip, MarkupInStringsChangesNoPath) {
  // The third name already looks escaped. It must come back as the same characters, which works
  // only if the ampersand itself is escaped on writing. The fourth must stay plain text and not be
  // read as a CDATA section.
  const char* const names[] = {"CN=a</utf8></sequence>", "</utf8><oid>1.2.3</oid>", "a&lt;b", "<![CDATA[x]]>",
                               "\"q\" & 'a'"};
  for (const char* name : names) {
    // The root is the only node this test releases; the sets and pairs built below are handed to
    // their parents through appendChild.
    NodeRef rdn(Asn1Node::newSequence());
    // Tags 12, 22 and 19 are written as utf8, ia5 and printable. Their order fixes the indexes
    // used in the paths further down, so the two lists must change together.
    for (std::uint32_t tag : {12u, 22u, 19u}) {
      Asn1Node* set = Asn1Node::newSet();
      Asn1Node* pair = Asn1Node::newSequence();
      pair->appendChild(Asn1Node::newOid("2.5.4.3"));
      pair->appendChild(Asn1Node::newString(tag, name));
      set->appendChild(pair);
      rdn->appendChild(set);
    }
    NullLog log;
    ByteBuffer der;
    ASSERT_TRUE(rdn->encodeDer(der, false, log));
    CharBuilder text;
    ASSERT_TRUE(der_to_xml(der, true, false, text, nullptr, log));
    XmlRef xml;
    ASSERT_TRUE(xml.load(str(text))) << str(text);
    // If markup in a name took effect, it would close elements early or add new ones. The child
    // counts here and in the loop would then differ from the tree that was built.
    ASSERT_EQ(xml.xml->numChildren(), 3) << str(text);
    // Indexes in a path start at 0: the bare "set" finds the first one and set[1] the second. The
    // final * asks for the content of the element reached.
    const char* const paths[] = {"set|sequence|utf8|*", "set[1]|sequence|ia5|*", "set[2]|sequence|printable|*"};
    for (int i = 0; i < 3; ++i) {
      XmlImpl* set = xml.xml->getChild(i);
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->numChildren(), 1) << name;
      XmlImpl* pair = set->getChild(0);
      EXPECT_EQ(pair->numChildren(), 2) << name;
      // Both objects came from getChild and are released on each pass, before the path lookup,
      // which starts again from the root.
      ImplBase::releaseChecked(pair);
      ImplBase::releaseChecked(set);
      MultiString out;
      ASSERT_TRUE(xml.xml->vexmoorPath(paths[i], out, log)) << paths[i] << " " << str(text);
      EXPECT_STREQ(out.getUtf8(), name) << paths[i];
    }
    MultiString oid;
    // The OID next to the last name is read as well, to show that the text beside it has not
    // displaced its neighbour.
    ASSERT_TRUE(xml.xml->vexmoorPath("set[2]|sequence|oid|*", oid, log));
    EXPECT_STREQ(oid.getUtf8(), "2.5.4.3");
    ByteBuffer back;
    ASSERT_TRUE(xml_to_der(*xml.xml, back, log));
    EXPECT_EQ(toHex(back), toHex(der)) << name;
  }
}

TEST(DerXmlRoundTrip, ExternalContent) {
  // Both long lengths use the form 82 with two length bytes. 01 2C is 300, the size of the octet
  // string; the low byte of the outer length is only a placeholder until the whole content is
  // known.
  std::vector<std::uint8_t> der = {0x30, 0x82, 0x01, 0x39, 0x04, 0x82, 0x01, 0x2C};
  for (int i = 0; i < 300; ++i) der.push_back(static_cast<std::uint8_t>(i));
  der.insert(der.end(), {0x84, 0x01, 0x07});
  const std::vector<std::uint8_t> tail = {0x04, 0x01, 0x41};
  der.insert(der.end(), tail.begin(), tail.end());
  // The content is 304 + 3 + 3 = 310 bytes, or 0x0136. The cast keeps 36, and the 01 before it is
  // already in place, so this holds only while the content has 256 to 511 bytes.
  der[3] = static_cast<std::uint8_t>(der.size() - 4);

  VexmoorLog log;
  ObjectArray external;
  CharBuilder xml;
  ASSERT_TRUE(der_to_xml(bufferOf(der), true, false, xml, &external, log)) << logText(log);
  // Only the long octet string moves to the list, and its element holds the index 0 in place of
  // the data. The short values on either side stay inline as base64.
  EXPECT_EQ(str(xml), "<sequence><octets src=\"ext\">0</octets><contextSpecific tag=\"4\" constructed=\"0\">Bw==\r\n"
                      "</contextSpecific><octets>QQ==</octets></sequence>");
  ASSERT_EQ(external.size(), 1);
  // The cast checks the stored type too: it gives null if the entry is not a ByteBuffer, and the
  // assertion then stops the test before the pointer is used.
  auto* block = dynamic_cast<ByteBuffer*>(external.at(0));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->getSize(), 300u);

  EXPECT_EQ(xmlToDerHex(str(xml), log, &external), toHex(der.data(), static_cast<std::uint32_t>(der.size())));
  // Without the list, or with an index outside it, the read fails.
  VexmoorLog without;
  EXPECT_EQ(xmlToDerHex(str(xml), without), "fail");
  EXPECT_NE(logText(without).find("External content index is not in the list."), std::string::npos);
  // The list has one entry, so 1 is the first index past its end, and -1 covers the other side.
  EXPECT_EQ(xmlToDerHex("<octets src=\"ext\">1</octets>", log, &external), "fail");
  EXPECT_EQ(xmlToDerHex("<octets src=\"ext\">-1</octets>", log, &external), "fail");
  // Emptying the list here lets the next block stored in it get index 0 again, as the expected
  // text below relies on.
  external.deleteAll();

  // Without a list the 300 bytes are base64 in one line of 400 characters;
  // a tagged primitive over 256 bytes goes to the list as well.
  std::vector<std::uint8_t> octets = {0x04, 0x82, 0x01, 0x2C};
  octets.resize(4 + 300, 0x61);
  ASSERT_TRUE(der_to_xml(bufferOf(octets), true, false, xml, nullptr, log));
  // 300 bytes make 100 groups of three, each written as four characters. The builder still holds
  // the earlier XML at the call, so the exact size also shows that old text is replaced and not
  // added to.
  EXPECT_EQ(xml.getSize(), std::string("<octets></octets>").size() + 400);
  // Changing only the first byte turns the octet string into a primitive with context-specific tag
  // 5. The length and data stay as they were.
  octets[0] = 0x85;
  ASSERT_TRUE(der_to_xml(bufferOf(octets), true, false, xml, &external, log));
  EXPECT_EQ(str(xml), "<contextSpecific tag=\"5\" constructed=\"0\" src=\"ext\">0</contextSpecific>");
  EXPECT_EQ(xmlToDerHex(str(xml), log, &external), toHex(octets.data(), static_cast<std::uint32_t>(octets.size())));
  external.deleteAll();
}

TEST(DerXmlRoundTrip, LongOctetStringsWrapAt512) {
  // 0x0300 is 768 bytes, which become 1024 base64 characters, exactly two lines of 512. A full
  // last line is the case where a stray break before the closing tag would show up.
  std::vector<std::uint8_t> der = {0x04, 0x82, 0x03, 0x00};
  der.resize(4 + 768, 0xFF);
  NullLog log;
  CharBuilder xml;
  ASSERT_TRUE(der_to_xml(bufferOf(der), true, false, xml, nullptr, log));
  const std::string text = str(xml);
  EXPECT_EQ(text.find("\r\n"), std::string("<octets>").size() + 512);
  // No line break before the closing tag.
  EXPECT_EQ(text.find("\n</octets>"), std::string::npos);
  VexmoorLog readLog;
  // The break inside the base64 must be ignored on reading, or the bytes would not match.
  EXPECT_EQ(xmlToDerHex(text, readLog), toHex(der.data(), static_cast<std::uint32_t>(der.size())));
}

// Covers sequences of one to four bytes and the edges around them. F0 9F 98 80 is U+1F600; less
// 0x10000 that is 0xF600, whose upper and lower ten bits, 0x3D and 0x200, give D83D and DE00. F4
// 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80 is one past it.
TEST(AsnItemDecoder, Utf8Units) {
  struct Case {
    const char* utf8;
    std::vector<std::uint16_t> units;  // empty with ok false: refused
    bool ok;
  };
  const std::vector<Case> cases = {
      {"41", {0x41}, true},
      {"C3 A9", {0xE9}, true},
      {"E2 82 AC", {0x20AC}, true},
      {"F0 9F 98 80", {0xD83D, 0xDE00}, true},
      {"F4 8F BF BF", {0xDBFF, 0xDFFF}, true},
      {"F4 90 80 80", {}, false},
      {"F8 80 80 80 80", {}, false},
      {"E2 82", {}, false},
      {"C3 41", {}, false},
      {"", {}, true},
  };
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.utf8);
    std::vector<std::uint16_t> units;
    NullLog log;
    // data() of an empty vector may be null, and a null input is refused, as the end of this test
    // shows. The empty row therefore passes the address of a real byte with size 0, which has to
    // succeed.
    const std::uint8_t none = 0;
    EXPECT_EQ(utf8ToUtf16Units(bytes.empty() ? &none : bytes.data(), static_cast<std::uint32_t>(bytes.size()), units,
                               log),
              c.ok)
        << c.utf8;
    // The units are compared only after success, so what a refused input leaves in the vector is
    // not fixed by this test.
    if (c.ok) {
      EXPECT_EQ(units, c.units) << c.utf8;
    }
  }
  VexmoorLog log;
  std::vector<std::uint16_t> units;
  EXPECT_FALSE(utf8ToUtf16Units(nullptr, 0, units, log));
  EXPECT_NE(logText(log).find("input utf-8 string is null"), std::string::npos);
}

// The outer length 0x31 is 49: 15 bytes for the inner sequence and 2 + 32 for the octet string.
// With its own two header bytes the element takes 51, so used must stop there and not count the
// three trailing bytes.
TEST(AsnItemDecoder, DigestInfoItems) {
  std::vector<std::uint8_t> der = hexBytes("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20");
  der.resize(der.size() + 32, 0xAB);
  der.insert(der.end(), {0x02, 0x01, 0x05});  // trailing data: left for the caller
  NullLog log;
  std::uint32_t used = 0;
  std::unique_ptr<AsnItem> item(decodeAsn(der.data(), static_cast<std::uint32_t>(der.size()), used, log));
  ASSERT_TRUE(item);
  EXPECT_EQ(used, 51u);
  ASSERT_EQ(item->numChildren(), 2);
  CharBuilder oid;
  // In the OID the first byte 60 is 96 = 2 * 40 + 16, giving 2.16, and 86 48 is 6 * 128 + 72 =
  // 840.
  item->getChild(0)->getChild(0)->getOidText(oid);
  EXPECT_EQ(str(oid), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(item->getChild(0)->getChild(1)->getTag(), 5u);
  EXPECT_EQ(item->getChild(1)->getLength(), 32u);
  ByteBuffer back;
  ASSERT_TRUE(item->toDer(back));
  EXPECT_EQ(toHex(back), toHex(der.data(), 51));
}

// The letters in the messages tell where the input ran out: after 1F no tag byte follows, after 1F
// 81 the tag is unfinished, 02 has no length, 02 82 01 lacks its second length byte, and 02 01 has
// no content at all.
TEST(AsnItemDecoder, HeaderMessages) {
  struct Case {
    const char* bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"00", "premature end of ASN encoding (A)"},
      {"00 01", "Error in BER encoding: tag is zero but length is not."},
      {"1F", "premature end of BER encoding (A)"},
      {"1F 81", "premature end of BER encoding (B)"},
      {"02", "premature end of BER encoding (C)"},
      {"02 82 01", "premature end of BER encoding (D)"},
      {"02 01", "premature end of BER encoding (E)"},
      {"02 85 01 01 01 01 01", "A common cause is when decrypting ASN.1 data with an invalid password,"},
  };
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.bytes);
    VexmoorLog log;
    AsnHeader h;
    std::uint32_t counter = 0;
    EXPECT_FALSE(parseAsnHeader(bytes.data(), static_cast<std::uint32_t>(bytes.size()), h, counter, log)) << c.bytes;
    EXPECT_NE(logText(log).find(c.message), std::string::npos) << c.bytes << "\n" << logText(log);
  }
  VexmoorLog log;
  AsnHeader h;
  std::uint32_t counter = 0;
  EXPECT_FALSE(parseAsnHeader(nullptr, 0, h, counter, log));
  EXPECT_NE(logText(log).find("nothing to parse."), std::string::npos);
  // At this level two zero bytes are a valid header that sets a flag. Whether an end-of-contents
  // is allowed at that place is for the caller to decide.
  const auto eoc = hexBytes("00 00");
  ASSERT_TRUE(parseAsnHeader(eoc.data(), 2, h, counter, log));
  EXPECT_TRUE(h.endOfContents);
  // BF is class 2, constructed, with the tag in the bytes that follow: 81 80 80 01 is 128^3 + 1 =
  // 2097153. The length 81 05 means 5, and the header takes 1 + 4 + 2 = 7 bytes. Only one content
  // byte is present and the call still succeeds, so success does not prove that the whole content
  // is there.
  const auto high = hexBytes("BF 81 80 80 01 81 05 00");
  // The counter was already used by the calls above; starting from 0 makes the value checked at
  // the end belong to this header alone.
  counter = 0;
  ASSERT_TRUE(parseAsnHeader(high.data(), static_cast<std::uint32_t>(high.size()), h, counter, log));
  EXPECT_EQ(h.tagNumber, 2097153u);
  EXPECT_EQ(h.tagClass, 2);
  EXPECT_TRUE(h.constructed);
  EXPECT_EQ(h.contentLength, 5u);
  EXPECT_EQ(h.headerLength, 7u);
  EXPECT_EQ(counter, 7u);
}

// The call returns true in both modes, so the result does not tell whether anything was written;
// only the log text does. The quiet log must lack the der_xml entry, and the verbose one must hold
// both the entry and the converted integer.
TEST(LogDerXml, OnlyInVerboseLogging) {
  const ByteBuffer der = bufferOf(hexBytes("30 03 02 01 05"));
  VexmoorLog quiet;
  EXPECT_TRUE(logDerXml(der, quiet));
  EXPECT_EQ(logText(quiet).find("der_xml"), std::string::npos);
  VexmoorLog verbose;
  verbose.setVerbose(true);
  EXPECT_TRUE(logDerXml(der, verbose));
  const std::string text = logText(verbose);
  EXPECT_NE(text.find("der_xml"), std::string::npos) << text;
  EXPECT_NE(text.find("<int>05</int>"), std::string::npos) << text;
}

}  // namespace
