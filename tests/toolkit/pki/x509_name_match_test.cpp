// Distinguished names compared as RFC 5280 section 7.1 asks: one table of
// name pairs, each checked both ways round.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/pki/x509_name_match.h"

using x509test::derElement;

namespace {

// One attribute: OID content octets, value tag and value content.
struct Atv {
  std::string oid;
  unsigned char tag;
  std::string value;
};

// The length is passed because these are raw octets, not text. The first octet packs two arcs as
// 40 * first + second, so 0x55 = 85 = 2 * 40 + 5 and the three bytes read 2.5.4.3.
const std::string kCn("\x55\x04\x03", 3);
const std::string kO("\x55\x04\x0A", 3);
const std::string kC("\x55\x04\x06", 3);
// Arcs above 127 take several octets, seven bits each, with the top bit set on all but the last:
// 0x92 0x26 is 0x12 * 128 + 0x26 = 2342.
const std::string kDc("\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", 10);
constexpr unsigned char kUtf8 = 0x0C, kPrintable = 0x13, kT61 = 0x14, kIa5 = 0x16, kBmp = 0x1E, kUniversal = 0x1C,
                        kNumeric = 0x12, kOctets = 0x04;

// A SEQUENCE of the OID and the value. Common name "x" as UTF8String becomes 30 08, 06 03 55 04
// 03, 0C 01 78.
std::string atv(const Atv& a) { return derElement(0x30, derElement(0x06, a.oid) + derElement(a.tag, a.value)); }

// A Name of RDNs, each a set of attributes in the order given.
std::string name(const std::vector<std::vector<Atv>>& rdns) {
  std::string body;
  for (const auto& rdn : rdns) {
    std::string set;
    // Members are joined as given and not sorted the way DER sorts a SET. That lets the table hold
    // two encodings of one multi-valued RDN that differ only in order.
    for (const Atv& a : rdn) set += atv(a);
    body += derElement(0x31, set);
  }
  // With no RDNs the result is 30 00, an empty but well-formed name, unlike an empty string of
  // bytes.
  return derElement(0x30, body);
}

// BMPString holds two octets a character, high one first: U+00DC becomes 00 DC.
std::string bmp(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

// UniversalString holds four octets a character, highest first: U+0396 becomes 00 00 03 96.
std::string ucs4(const std::u32string& s) {
  std::string out;
  for (char32_t c : s)
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(c >> shift & 0xFF));
  return out;
}

// Sizes are passed along with the pointers because encoded names may hold zero bytes, as the
// BMPString and UniversalString rows do.
bool match(const std::string& a, const std::string& b) {
  return x509NamesMatch(reinterpret_cast<const std::uint8_t*>(a.data()), static_cast<std::uint32_t>(a.size()),
                        reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::uint32_t>(b.size()));
}

}  // namespace

TEST(X509NameMatch, PairsMatchAsRfc5280Says) {
  const std::string exampleCa = name({{{kO, kUtf8, "Example Holdings"}}, {{kCn, kUtf8, "Example CA"}}});
  struct Row {
    const char* what;
    std::string a, b;
    bool match;
  };
  // Some literals are split, as in "\xC3\x9F" "e", because a hex escape would otherwise swallow a
  // following letter that is also a hex digit. In the no-break space row, C2 AD (soft hyphen) must
  // vanish and C2 A0 must count as a blank, so that the value equals "ab cd".
  const Row rows[] = {
      {"the same bytes", exampleCa, exampleCa, true},
      {"case, inner and outer blanks, another string type", exampleCa,
       name({{{kO, kPrintable, "EXAMPLE  HOLDINGS"}}, {{kCn, kPrintable, "  example   ca "}}}), true},
      {"tabs and line breaks are blanks", name({{{kCn, kUtf8, "a b"}}}), name({{{kCn, kUtf8, "a\t\r\nb"}}}), true},
      {"no-break space and soft hyphen", name({{{kCn, kUtf8, "ab cd"}}}),
       name({{{kCn, kUtf8, "a\xC2\xAD" "b\xC2\xA0" "cd"}}}), true},
      {"a blank is not nothing", name({{{kCn, kUtf8, "ab"}}}), name({{{kCn, kUtf8, "a b"}}}), false},
      {"BMPString and UTF8String", name({{{kCn, kUtf8, "Gr\xC3\xBC\xC3\x9F" "e"}}}),
       name({{{kCn, kBmp, bmp(u"GR\u00DC\u00DFE")}}}), true},
      {"UniversalString", name({{{kCn, kUtf8, "Zeta \xCE\xB6"}}}), name({{{kCn, kUniversal, ucs4(U"zETA \u0396")}}}),
       true},
      {"TeletexString read as Latin-1", name({{{kCn, kT61, "caf\xE9"}}}), name({{{kCn, kUtf8, "CAF\xC3\x89"}}}),
       true},
      {"IA5String of a domain component", name({{{kDc, kIa5, "Example"}}}), name({{{kDc, kIa5, "example"}}}), true},
      {"another value", exampleCa, name({{{kO, kUtf8, "Example Holdings"}}, {{kCn, kUtf8, "Example CA 2"}}}), false},
      {"RDNs in another order", exampleCa, name({{{kCn, kUtf8, "Example CA"}}, {{kO, kUtf8, "Example Holdings"}}}),
       false},
      {"one RDN more", exampleCa,
       name({{{kC, kPrintable, "XX"}}, {{kO, kUtf8, "Example Holdings"}}, {{kCn, kUtf8, "Example CA"}}}), false},
      {"another attribute type", name({{{kCn, kUtf8, "x"}}}), name({{{kO, kUtf8, "x"}}}), false},
      {"a multi-valued RDN in another order", name({{{kCn, kUtf8, "A"}, {kO, kUtf8, "B"}}}),
       name({{{kO, kUtf8, "b"}, {kCn, kUtf8, "a"}}}), true},
      {"a multi-valued RDN against two RDNs", name({{{kCn, kUtf8, "A"}, {kO, kUtf8, "B"}}}),
       name({{{kCn, kUtf8, "A"}}, {{kO, kUtf8, "B"}}}), false},
      {"one attribute twice against two kinds", name({{{kCn, kUtf8, "A"}, {kCn, kUtf8, "A"}}}),
       name({{{kCn, kUtf8, "A"}, {kCn, kUtf8, "B"}}}), false},
      {"other types compare byte for byte", name({{{kCn, kOctets, "Ab"}}}), name({{{kCn, kOctets, "Ab"}}}), true},
      {"other types keep their case", name({{{kCn, kOctets, "Ab"}}}), name({{{kCn, kOctets, "ab"}}}), false},
      {"a NumericString is no folded string", name({{{kCn, kNumeric, "1 2"}}}), name({{{kCn, kNumeric, "1  2"}}}),
       false},
      {"a string against the same bytes of another type", name({{{kCn, kUtf8, "12"}}}),
       name({{{kCn, kOctets, "12"}}}), false},
      {"bad utf-8 compares as bytes", name({{{kCn, kUtf8, "\xC0\x80"}}}), name({{{kCn, kUtf8, "\xC0\x80"}}}), true},
      {"bad utf-8 is not its text", name({{{kCn, kUtf8, "\xFF" "A"}}}), name({{{kCn, kUtf8, "\xFF" "a"}}}), false},
      {"two empty names", name({}), name({}), true},
      {"an empty name and another", name({}), exampleCa, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(match(r.a, r.b), r.match) << r.what;
    // The swapped call catches a comparison that only looks for the first name's parts in the
    // second, which could accept a name with one RDN more.
    EXPECT_EQ(match(r.b, r.a), r.match) << r.what << " (reversed)";
  }
}

TEST(X509NameMatch, WhatIsNoNameMatchesNothing) {
  const std::string good = name({{{kCn, kUtf8, "x"}}});
  // Each row breaks one thing. Replacing the first byte with 0x31 leaves the length right, so only
  // the outer tag is wrong, while cutting the last byte leaves an outer length one larger than
  // what follows.
  const std::string rows[] = {
      good + std::string(1, '\0'),                                 // a byte after it
      "\x31" + good.substr(1),                                     // a SET outside
      derElement(0x30, derElement(0x31, "")),                      // an empty RDN
      derElement(0x30, derElement(0x31, derElement(0x30, derElement(0x06, kCn)))),  // no value
      derElement(0x30, derElement(0x31, derElement(0x30, derElement(0x06, "") + derElement(kUtf8, "x")))),
      good.substr(0, good.size() - 1),                             // cut
      "",
  };
  for (const std::string& bad : rows) {
    std::string key;
    // The key function is checked by itself as well, so a malformed name has to fail there and not
    // just in the comparison.
    EXPECT_FALSE(x509NameKey(reinterpret_cast<const std::uint8_t*>(bad.data()), static_cast<std::uint32_t>(bad.size()),
                             key));
    // Even identical bytes must not match when they are no name, which rules out a plain byte
    // comparison as a shortcut to true.
    EXPECT_FALSE(match(bad, bad));
    EXPECT_FALSE(match(bad, good));
  }
}
