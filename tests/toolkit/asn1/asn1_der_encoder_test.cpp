// DER encoding of built nodes, the creators, the accessors and object
// identifiers.
#include <gtest/gtest.h>

#include <functional>

#include "tests/toolkit/asn1/asn1_support.h"

namespace {

// A creator call and the encoding it must give. A null der marks the long row, of which just the
// start is compared.
struct BuildCase {
  const char* name;
  std::function<Asn1Node*()> make;
  const char* der;  // "none": no node
};

TEST(Asn1DerEncoder, CreatorsEncode) {
  // The top bit is set, so newUnsignedInteger must put 00 in front or the value would read as
  // negative.
  const std::uint8_t b8001[] = {0x80, 0x01};
  // Already starts with 00, and the row expects no second one. With a count of 0 the same array
  // gives no node.
  const std::uint8_t b0080[] = {0x00, 0x80};
  // As a BIT STRING the octet follows a 00 that counts the unused bits; the empty BIT STRING has
  // no such octet and encodes as 03 00. Passed to newPrimitive for a constructed node, it is
  // dropped, giving 30 00.
  const std::uint8_t ab[] = {0xAB};
  // Integers take the fewest octets that keep the sign: 128 is 00 80, since 80 alone is -128, and
  // -129 is FF 7F. In an OID the first two arcs share one number, so 2.100 is 2 * 40 + 100 = 180,
  // written 81 34. Tag 201 splits as 128 + 73, hence 1F 81 49. A character beyond the BMP becomes
  // two surrogates, D83D DE00.
  const std::vector<BuildCase> cases = {
      {"integer 0", [] { return Asn1Node::newInteger(0); }, "02 01 00"},
      {"integer 127", [] { return Asn1Node::newInteger(127); }, "02 01 7F"},
      {"integer 128", [] { return Asn1Node::newInteger(128); }, "02 02 00 80"},
      {"integer 256", [] { return Asn1Node::newInteger(256); }, "02 02 01 00"},
      {"integer 32768", [] { return Asn1Node::newInteger(32768); }, "02 03 00 80 00"},
      {"integer -1", [] { return Asn1Node::newInteger(-1); }, "02 01 FF"},
      {"integer -128", [] { return Asn1Node::newInteger(-128); }, "02 01 80"},
      {"integer -129", [] { return Asn1Node::newInteger(-129); }, "02 02 FF 7F"},
      {"integer -256", [] { return Asn1Node::newInteger(-256); }, "02 02 FF 00"},
      {"integer min", [] { return Asn1Node::newInteger(INT32_MIN); }, "02 04 80 00 00 00"},
      {"unsigned 80 01", [&] { return Asn1Node::newUnsignedInteger(b8001, 2); }, "02 03 00 80 01"},
      {"unsigned 00 80", [&] { return Asn1Node::newUnsignedInteger(b0080, 2); }, "02 02 00 80"},
      {"unsigned empty", [&] { return Asn1Node::newUnsignedInteger(b0080, 0); }, "none"},
      {"bit string empty", [] { return Asn1Node::newBitString(nullptr, 0); }, "03 00"},
      {"bit string AB", [&] { return Asn1Node::newBitString(ab, 1); }, "03 02 00 AB"},
      {"boolean", [] { return Asn1Node::newBoolean(false); }, "01 01 00"},
      {"null", [] { return Asn1Node::newNull(); }, "05 00"},
      {"oid rsa", [] { return Asn1Node::newOid("1.2.840.113549"); }, "06 06 2A 86 48 86 F7 0D"},
      {"oid 2.100.3", [] { return Asn1Node::newOid("2.100.3"); }, "06 03 81 34 03"},
      {"oid blanks", [] { return Asn1Node::newOid("  1.2 .3\t"); }, "06 02 2A 03"},
      {"oid one arc", [] { return Asn1Node::newOid("1"); }, "none"},
      {"oid letters", [] { return Asn1Node::newOid("1.2.x"); }, "none"},
      {"oid empty arc", [] { return Asn1Node::newOid("1.2..3"); }, "none"},
      {"oid first arc 3", [] { return Asn1Node::newOid("3.1"); }, "none"},
      {"oid second arc 40 under 1", [] { return Asn1Node::newOid("1.40"); }, "none"},
      {"oid arc beyond 32 bits", [] { return Asn1Node::newOid("1.2.4294967296"); }, "none"},
      {"oid max arc", [] { return Asn1Node::newOid("1.2.4294967295"); }, "06 06 2A 8F FF FF FF 7F"},
      {"bmp AB", [] { return Asn1Node::newBmpString("AB"); }, "1E 04 00 41 00 42"},
      {"bmp A", [] { return Asn1Node::newBmpString("A"); }, "1E 02 00 41"},
      {"bmp beyond BMP", [] { return Asn1Node::newBmpString("\xF0\x9F\x98\x80"); }, "1E 04 D8 3D DE 00"},
      {"universal A", [] { return Asn1Node::newUniversalString("A"); }, "1C 04 00 00 00 41"},
      {"utf8 string", [] { return Asn1Node::newString(12, "hi"); }, "0C 02 68 69"},
      {"utc time given", [] { return Asn1Node::newUtcTime("250101000000Z"); },
       "17 0D 32 35 30 31 30 31 30 30 30 30 30 30 5A"},
      {"context primitive", [] { return Asn1Node::newContextPrimitive(0, nullptr); }, "80 00"},
      {"context primitive long",
       [] {
         // The buffer is handed over to newContextPrimitive and not deleted here.
         auto* b = new ByteBuffer();
         b->appendStr("ABCDEF");
         return Asn1Node::newContextPrimitive(1, b);
       },
       "81 06 41 42 43 44 45 46"},
      {"tag 31", [] { return Asn1Node::newPrimitive(31, true, nullptr, 0); }, "1F 1F 00"},
      {"tag 201", [] { return Asn1Node::newPrimitive(201, true, nullptr, 0); }, "1F 81 49 00"},
      {"constructed newPrimitive", [&] { return Asn1Node::newPrimitive(16, false, ab, 1); }, "30 00"},
      {"null bytes, short", [] { return Asn1Node::newOctetString(nullptr, 3); }, "04 03 00 00 00"},
      {"null bytes, long", [] { return Asn1Node::newOctetString(nullptr, 5); }, "fail"},
      {"sequence", [] {
         Asn1Node* s = Asn1Node::newSequence();
         s->appendChild(Asn1Node::newBoolean(true));
         s->appendChild(Asn1Node::newNull());
         return s;
       },
       "30 05 01 01 FF 05 00"},
      {"set kept unsorted", [] {
         // The children come out in the order they were appended, 3 before 1. A caller that needs
         // the sorted order DER asks of a SET OF must append in that order.
         Asn1Node* s = Asn1Node::newSet();
         s->appendChild(Asn1Node::newInteger(3));
         s->appendChild(Asn1Node::newInteger(1));
         return s;
       },
       "31 06 02 01 03 02 01 01"},
      {"context [3] over 127 bytes", [] {
         // The OCTET STRING is 04 81 C8 plus 200 octets, 203 in all, so the outer length is CB and
         // needs the 81 form as well.
         Asn1Node* s = Asn1Node::newContextConstructed(3);
         std::vector<std::uint8_t> big(200, 0x41);
         s->appendChild(Asn1Node::newOctetString(big.data(), 200));
         return s;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    NodeRef node(c.make());
    // A null der becomes "" first, because a std::string must not be built from a null pointer.
    if (std::string(c.der ? c.der : "") == "none") {
      EXPECT_FALSE(node) << c.name;
      continue;
    }
    ASSERT_TRUE(node) << c.name;
    if (c.der) {
      EXPECT_EQ(derHex(node.node), c.der) << c.name;
    } else {
      // Six octets print as 17 characters: 12 digits and 5 blanks. They cover both headers.
      EXPECT_EQ(derHex(node.node).substr(0, 17), "A3 81 CB 04 81 C8") << c.name;
    }
  }
}

TEST(Asn1DerEncoder, EncoderErrorsAreLogged) {
  VexmoorLog log;
  // Creating the node succeeds even though five octets are claimed and none are given; the
  // disagreement comes out when the node is encoded.
  NodeRef lengthless(Asn1Node::newOctetString(nullptr, 5));
  ByteBuffer out;
  EXPECT_FALSE(lengthless->encodeDer(out, false, log));
  EXPECT_NE(logText(log).find("Length disagreement"), std::string::npos);
  // A failing child fails its parent.
  NodeRef seq(Asn1Node::newSequence());
  // The failing child comes first and a good one follows, so the parent must report the failure
  // and not the result of its last child.
  seq->appendChild(Asn1Node::newOctetString(nullptr, 6));
  seq->appendChild(Asn1Node::newNull());
  out.clear();
  EXPECT_FALSE(seq->encodeDer(out, false, log));
  // Primitive nodes take no children; the caller keeps its reference.
  NodeRef prim(Asn1Node::newNull());
  Asn1Node* child = Asn1Node::newNull();
  EXPECT_FALSE(prim->appendChild(child));
  // The refused child was not taken over, so its one reference is dropped here; after a successful
  // appendChild this would be one release too many.
  child->decRef();
  EXPECT_FALSE(prim->appendChild(nullptr));
}

// The content octets of an OBJECT IDENTIFIER, without tag and length, and the dotted text they
// must give.
struct OidReadCase {
  const char* content;
  const char* text;  // null: fails
};

TEST(Asn1DerEncoder, OidText) {
  // The first number splits into two arcs: below 40 it is 0.x, below 80 it is 1.(x - 40), and from
  // 80 on 2.(x - 80). So 27 is 0.39, 28 is 1.0, 55 is 2.5 and 81 34, which is 180, is 2.100. The
  // largest arc accepted is 2^64 - 1; the row after it encodes 2^64 and fails.
  const std::vector<OidReadCase> cases = {
      {"55 04 03", "2.5.4.3"},
      {"2A 86 48 86 F7 0D 01 01 0B", "1.2.840.113549.1.1.11"},
      {"81 34 03", "2.100.3"},
      {"00", "0.0"},
      {"27", "0.39"},
      {"28", "1.0"},
      {"2A 8F FF FF FF 7F", "1.2.4294967295"},
      // Arcs of 2^31 and more, up to 64 bits.
      {"2A 88 80 80 80 00", "1.2.2147483648"},
      {"2A 81 FF FF FF FF FF FF FF FF 7F", "1.2.18446744073709551615"},
      {"2A 82 80 80 80 80 80 80 80 80 00", nullptr},
      {"2A 03 86", "1.2.3"},  // an unfinished last group is ignored
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.content);
    // Built from raw octets because newOid takes arcs of 32 bits at most and could not make the
    // larger arcs or the unfinished group.
    NodeRef node(Asn1Node::newPrimitive(6, true, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    CharBuilder text;
    const bool ok = node->getOidString(text);
    EXPECT_EQ(ok, c.text != nullptr) << c.content;
    // Both conditions are needed: a row that wrongly succeeds has no text to compare with.
    if (ok && c.text) {
      EXPECT_STREQ(text.getString(), c.text) << c.content;
    }
  }
  // Dotted text reads back the same through the node.
  for (const char* text : {"1.2.840.113549.1.1.10", "2.999.1", "0.9.2342.19200300.100.1.1", "1.3.6.1.4.1.311.2.1.4"}) {
    // 2.999 is the row whose first number needs two octets: 80 + 999 = 1079, written 88 37.
    NodeRef node(Asn1Node::newOid(text));
    ASSERT_TRUE(node) << text;
    CharBuilder back;
    EXPECT_TRUE(node->getOidString(back));
    EXPECT_STREQ(back.getString(), text);
  }
  NodeRef notOid(Asn1Node::newNull());
  CharBuilder text;
  // The accessor checks the tag, so a NULL node is refused.
  EXPECT_FALSE(notOid->getOidString(text));
}

// Content octets of an INTEGER, the magnitude read from them and the value as 32 bits.
struct IntCase {
  const char* content;
  const char* magnitude;
  std::int32_t value;
};

TEST(Asn1DerEncoder, IntegerAccessors) {
  // The leading 00 is dropped from three octets, 00 FF 80, but kept in the two-octet 00 80. With
  // five octets the 32-bit value holds the last four: 01 02 03 04 05 reads as 0x02030405.
  const std::vector<IntCase> cases = {
      {"00 FF 80", "FF 80", static_cast<std::int32_t>(0xFF80)},
      {"00 80", "00 80", 0x80},
      {"05", "05", 5},
      {"01 02 03 04 05", "01 02 03 04 05", 0x02030405},
  };
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.content);
    NodeRef node(Asn1Node::newPrimitive(2, true, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    ByteBuffer mag;
    EXPECT_TRUE(node->getIntegerMagnitude(mag));
    EXPECT_EQ(toHex(mag), c.magnitude) << c.content;
    EXPECT_EQ(node->getIntValue(), c.value) << c.content;
  }
  NodeRef empty(Asn1Node::newPrimitive(2, true, nullptr, 0));
  std::int32_t v = 7;
  // getInt32 reports an INTEGER without content, while getIntValue answers 0 for it, which a
  // caller cannot tell from a real zero.
  EXPECT_FALSE(empty->getInt32(v));
  EXPECT_EQ(empty->getIntValue(), 0);

  // A bignum goes out and back through an INTEGER.
  mp_int a;
  mp_int b;
  // The list of numbers ends with a null pointer, here and in mp_clear_multi below.
  ASSERT_EQ(mp_init_multi(&a, &b, nullptr), MP_OKAY);
  ASSERT_EQ(mp_read_radix(&a, "C0FFEE0123456789ABCDEF", 16), MP_OKAY);
  NullLog log;
  NodeRef big(Asn1Node::newIntegerFromBignum(a, log));
  ASSERT_TRUE(big);
  // The number has 11 octets and starts with C0, whose top bit is set, so a 00 goes in front and
  // the length is 0C.
  EXPECT_EQ(derHex(big.node), "02 0C 00 C0 FF EE 01 23 45 67 89 AB CD EF");
  EXPECT_TRUE(big->getBignum(b));
  EXPECT_EQ(mp_cmp(&a, &b), MP_EQ);
  // The same INTEGER wrapped in a BIT STRING, as public keys carry it.
  ByteBuffer der;
  // The BIT STRING must hold the complete INTEGER, tag and length included, not just its content.
  big->encodeDer(der, false, log);
  NodeRef bits(Asn1Node::newBitString(der.getData(), der.getSize()));
  // Clears the value read before, so that the comparison below proves the second read.
  mp_zero(&b);
  EXPECT_TRUE(bits->bitStringIntegerToBignum(b, log));
  EXPECT_EQ(mp_cmp(&a, &b), MP_EQ);
  mp_zero(&a);
  // A bignum of zero gives no node, so callers must expect null here.
  EXPECT_FALSE(Asn1Node::newIntegerFromBignum(a, log));
  VexmoorLog errors;
  NodeRef emptyBits(Asn1Node::newBitString(nullptr, 0));
  EXPECT_FALSE(emptyBits->bitStringIntegerToBignum(b, errors));
  EXPECT_NE(logText(errors).find("ASN.1 is empty."), std::string::npos);
  mp_clear_multi(&a, &b, nullptr);
}

TEST(Asn1DerEncoder, TagNames) {
  EXPECT_STREQ(asnTagName(4), "octets");
  EXPECT_STREQ(asnTagName(16), "sequence");
  EXPECT_STREQ(asnTagName(30), "bmpString");
  // Zero, numbers inside the universal range without a name, and numbers beyond it share one
  // answer.
  for (std::uint32_t t : {0u, 14u, 15u, 31u, 1000u}) EXPECT_STREQ(asnTagName(t), "unknown") << t;
  EXPECT_EQ(asnTagFromName("UTF8STRING"), 12u);
  // The placeholder text is not a name of its own. Zero stands for "no such tag", for a null name
  // as well.
  EXPECT_EQ(asnTagFromName("unknown"), 0u);
  EXPECT_EQ(asnTagFromName(nullptr), 0u);
  // Every named tag must map back to itself; two tags sharing a name would fail here, since the
  // lookup can return just one of them.
  for (std::uint32_t t = 1; t <= 30; ++t)
    if (std::string(asnTagName(t)) != "unknown") {
      EXPECT_EQ(asnTagFromName(asnTagName(t)), t);
    }
}

}  // namespace

namespace {

// AlgorithmIdentifier { id-RSASSA-PSS, params } with the given parameter
// children.
Asn1Node* pssAlgorithm(const char* oid, const std::vector<Asn1Node*>& params) {
  Asn1Node* alg = Asn1Node::newSequence();
  alg->appendChild(Asn1Node::newOid(oid));
  Asn1Node* seq = Asn1Node::newSequence();
  // The sequence takes over each parameter node, so a node may be passed in one list and no more.
  for (Asn1Node* p : params) seq->appendChild(p);
  alg->appendChild(seq);
  return alg;
}

// Wraps the algorithm as [tag] { SEQUENCE { OID } }, with no parameters after the OID.
Asn1Node* hashAlg(std::uint32_t tag, const char* oid) {
  Asn1Node* wrap = Asn1Node::newContextConstructed(tag);
  Asn1Node* alg = Asn1Node::newSequence();
  alg->appendChild(Asn1Node::newOid(oid));
  wrap->appendChild(alg);
  return wrap;
}

// Makes [1] { SEQUENCE { MGF1, SEQUENCE { hash OID } } }: the hash sits one level deeper than in
// hashAlg, as the parameter of the mask function.
Asn1Node* maskAlg(const char* hashOid) {
  Asn1Node* wrap = Asn1Node::newContextConstructed(1);
  Asn1Node* mgf = Asn1Node::newSequence();
  mgf->appendChild(Asn1Node::newOid("1.2.840.113549.1.1.8"));
  Asn1Node* alg = Asn1Node::newSequence();
  alg->appendChild(Asn1Node::newOid(hashOid));
  mgf->appendChild(alg);
  wrap->appendChild(mgf);
  return wrap;
}

// Makes [2] { INTEGER n }, the last of the three parameters.
Asn1Node* saltLen(std::int32_t n) {
  Asn1Node* wrap = Asn1Node::newContextConstructed(2);
  wrap->appendChild(Asn1Node::newInteger(n));
  return wrap;
}

struct PssCase {
  const char* name;
  std::function<Asn1Node*()> make;
  bool ok;
  // The expected results, which are compared on failure too: there all three must be 0.
  int hash, mask, salt;
};

TEST(Asn1DerEncoder, RsaSsaPssParams) {
  const char* pss = "1.2.840.113549.1.1.10";
  const char* sha256 = "2.16.840.1.101.3.4.2.1";
  const char* sha384 = "2.16.840.1.101.3.4.2.2";
  // The hash codes used here are 1 for SHA-1, 2 for SHA-384 and 7 for SHA-256. A missing salt
  // length is reported as 32. An unknown hash OID still succeeds and is reported as 1, whereas a
  // missing mask algorithm fails the whole call.
  const std::vector<PssCase> cases = {
      {"all three", [&] { return pssAlgorithm(pss, {hashAlg(0, sha256), maskAlg(sha384), saltLen(20)}); }, true, 7, 2,
       20},
      {"no salt length", [&] { return pssAlgorithm(pss, {hashAlg(0, sha256), maskAlg(sha256)}); }, true, 7, 7, 32},
      {"unknown hash is SHA-1", [&] { return pssAlgorithm(pss, {hashAlg(0, "1.2.3.4"), maskAlg("1.2.3")}); }, true, 1,
       1, 32},
      {"no mask", [&] { return pssAlgorithm(pss, {hashAlg(0, sha256)}); }, false, 0, 0, 0},
      {"not PSS", [&] { return pssAlgorithm("1.2.840.113549.1.1.11", {hashAlg(0, sha256), maskAlg(sha256)}); }, false,
       0, 0, 0},
  };
  for (const auto& c : cases) {
    NodeRef node(c.make());
    VexmoorLog log;
    // Starting at -1 shows that the zeros of the failing rows were written by the parser.
    int hash = -1, mask = -1, salt = -1;
    EXPECT_EQ(parseRsaSsaPssParams(*node.node, hash, mask, salt, log), c.ok) << c.name;
    EXPECT_EQ(hash, c.hash) << c.name;
    EXPECT_EQ(mask, c.mask) << c.name;
    EXPECT_EQ(salt, c.salt) << c.name;
    if (std::string(c.name) == "not PSS") {
      EXPECT_NE(logText(log).find("Expected OID of 1.2.840.113549.1.1.10"), std::string::npos);
    }
  }
}

}  // namespace

namespace {

// The content octets of an INTEGER, the alphabet to use, the least number of octets to encode (0
// for no padding) and the text expected.
struct Base64Case {
  const char* content;
  bool url;
  std::uint32_t pad;
  const char* text;
};

TEST(Asn1DerEncoder, IntegerBase64) {
  // The url form swaps + and / for - and _ and leaves off the = signs. Padding adds zero octets in
  // front before encoding: 01 padded to 4 becomes 00 00 00 01, or "AAAAAQ==". With a pad of 3, 00
  // C0 01 comes out at its full three octets, "AMAB".
  const std::vector<Base64Case> cases = {
      {"00 C0 01", false, 0, "wAE="},  // odd, leading zero dropped
      {"00 C0", false, 0, "AMA="},     // even: kept
      {"FB FF", false, 0, "+/8="},
      {"FB FF", true, 0, "-_8"},
      {"01", false, 4, "AAAAAQ=="},
      {"00 C0 01", true, 3, "AMAB"},
  };
  NullLog log;
  for (const auto& c : cases) {
    const auto bytes = hexBytes(c.content);
    NodeRef node(Asn1Node::newPrimitive(2, true, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    CharBuilder out;
    ASSERT_TRUE(node->getIntegerBase64Padded(out, c.url, c.pad, log)) << c.content;
    EXPECT_STREQ(out.getString(), c.text) << c.content;
  }
  // A long integer stays on one line.
  std::vector<std::uint8_t> big(300, 0x5A);
  // 5A has its top bit clear, so no 00 is added and the content stays at 300 octets: 300 / 3 * 4 =
  // 400 characters.
  NodeRef node(Asn1Node::newUnsignedInteger(big.data(), 300));
  CharBuilder out;
  ASSERT_TRUE(node->getIntegerBase64(out, false, log));
  EXPECT_EQ(out.getSize(), 400u);
  EXPECT_EQ(std::string(out.getString()).find('\n'), std::string::npos);
  NodeRef empty(Asn1Node::newPrimitive(2, true, nullptr, 0));
  // An INTEGER without content is an error, not an empty text.
  EXPECT_FALSE(empty->getIntegerBase64(out, false, log));
  // The INTEGER inside a BIT STRING.
  ByteBuffer der;
  node->encodeDer(der, false, log);
  NodeRef bits(Asn1Node::newBitString(der.getData(), der.getSize()));
  CharBuilder inner;
  ASSERT_TRUE(bits->bitStringIntegerToBase64(inner, log));
  // 400 again shows that just the content was encoded: with the four header octets 02 82 01 2C the
  // text would be 408 characters long.
  EXPECT_EQ(inner.getSize(), 400u);
}

}  // namespace

namespace {

TEST(Asn1DerEncoder, LogIntegerContent) {
  struct Case {
    const char* content;
    const char* hex;
    const char* note;  // null: no note
  };
  // Three octets get the "(short)" note and five get the plain one. The 00 in front of 80 gets
  // none, as that pair is left as it is.
  for (const Case& c : {Case{"00 FF 80", "00FF80", "Removing leading zero byte! (short)"},
                        Case{"00 FF 80 01 02", "00FF800102", "Removing leading zero byte!"},
                        Case{"00 80", "0080", nullptr}}) {
    const auto bytes = hexBytes(c.content);
    NodeRef node(Asn1Node::newPrimitive(2, true, bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    VexmoorLog log;
    CharBuilder out;
    node->logIntegerContent("modulus", out, log);
    // The hex text still shows the leading 00, even where the log speaks of removing it.
    EXPECT_STREQ(out.getString(), c.hex);
    const std::string text = logText(log);
    EXPECT_NE(text.find("modulus"), std::string::npos) << text;
    if (c.note) {
      EXPECT_NE(text.find(c.note), std::string::npos) << text;
      // The plain note is also the start of the short one, so finding it does not tell the two
      // apart; the presence of "(short)" must match as well.
      EXPECT_EQ(std::string(c.note).find("(short)") != std::string::npos,
                text.find("(short)") != std::string::npos);
    } else {
      EXPECT_EQ(text.find("Removing"), std::string::npos) << text;
    }
  }
}

}  // namespace
