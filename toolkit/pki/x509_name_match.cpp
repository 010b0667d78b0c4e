/*
 * Compares X.509 names by turning each into a byte key and testing the keys for equality.
 * x509NameKey walks the RDNs, attributeKey encodes each attribute, and prepareString reduces its
 * text to a common form in which string type, letter case, extra blanks and invisible characters
 * no longer count. Values that cannot be read as text are compared byte for byte.
 */
#include "toolkit/pki/x509_name_match.h"

#include <algorithm>
#include <vector>

#include "toolkit/pki/der_reader.h"
#include "toolkit/text/case_mapping.h"

namespace {

constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kOid = 0x06;

// Strict utf-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool decodeUtf8(const std::uint8_t* p, std::uint32_t n, std::u32string& out) {
  for (std::uint32_t i = 0; i < n;) {
    const std::uint8_t b = p[i];
    std::uint32_t need = 0;
    char32_t cp = 0;
    // The ranges leave out C0, C1 and anything above F4, which can only begin overlong or too
    // large forms. E2 82 AC gives 2, then 0x82, then 0x20AC.
    if (b < 0x80) {
      cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // i is below n, so the subtraction cannot wrap; a sequence cut off by the end of the value is
    // refused.
    if (n - i - 1 < need) return false;
    for (std::uint32_t k = 1; k <= need; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out.push_back(cp);
    i += need + 1;
  }
  return true;
}

// The code points of a string value; false for a type that is not a
// string or bytes that do not decode.
bool decodeString(std::uint8_t tag, const std::uint8_t* p, std::uint32_t n, std::u32string& out) {
  out.clear();
  switch (tag) {
    case 0x0C:  // UTF8String
      return decodeUtf8(p, n, out);
    case 0x13:  // PrintableString
    case 0x14:  // TeletexString, read as Latin-1
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      // One byte is one code point, so E9 in a TeletexString equals C3 A9 in a UTF8String.
      for (std::uint32_t i = 0; i < n; ++i) out.push_back(p[i]);
      return true;
    case 0x1E:  // BMPString: UTF-16 big-endian
      if (n % 2) return false;
      for (std::uint32_t i = 0; i < n; i += 2) {
        char32_t u = char32_t(p[i]) << 8 | p[i + 1];
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < n) {
          const char32_t low = char32_t(p[i + 2]) << 8 | p[i + 3];
          if (low >= 0xDC00 && low <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
            // without its partner stays in the surrogate range and fails the test below.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
          }
        }
        if (u >= 0xD800 && u <= 0xDFFF) return false;
        out.push_back(u);
      }
      return true;
    case 0x1C:  // UniversalString: UCS-4 big-endian
      if (n % 4) return false;
      for (std::uint32_t i = 0; i < n; i += 4) {
        const char32_t u = char32_t(p[i]) << 24 | char32_t(p[i + 1]) << 16 | char32_t(p[i + 2]) << 8 | p[i + 3];
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
        out.push_back(u);
      }
      return true;
    default:
      return false;
  }
}

// RFC 4518 2.2: characters mapped to nothing.
bool mapsToNothing(char32_t c) {
  // The gaps at 0x09 to 0x0D and at 0x85 are white space, left for mapsToSpace. prepareString asks
  // this function first, so overlapping ranges would make blanks vanish.
  if (c <= 0x08 || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x84) || (c >= 0x86 && c <= 0x9F)) return true;
  switch (c) {
    case 0x00AD:
    case 0x034F:
    case 0x061C:
    case 0x1806:
    case 0x180E:
    case 0xFEFF:
    case 0xFFFC:
      return true;
    default:
      break;
  }
  return (c >= 0x180B && c <= 0x180D) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFFF9 && c <= 0xFFFB);
}

// RFC 4518 2.2: white space, line and paragraph separators become a blank.
bool mapsToSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Simple folding through both mappings, so that forms like final sigma or
// the Kelvin sign meet their letters.
char32_t foldCase(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // The mapping functions take 16-bit units, and a cast would cut a larger code point down to an
  // unrelated character.
  if (c > 0xFFFF) return c;
  return unicodeToLower(unicodeToUpper(static_cast<char16_t>(c)));
}

void appendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Gives two spellings of one text the same bytes: "  Acme   Corp " and "ACME CORP" both become
// "acme corp". On false, out is left as it was.
bool prepareString(std::uint8_t tag, const std::uint8_t* p, std::uint32_t n, std::string& out) {
  std::u32string text;
  if (!decodeString(tag, p, n, text)) return false;
  out.clear();
  bool pendingBlank = false;
  for (char32_t c : text) {
    if (mapsToNothing(c)) continue;
    if (mapsToSpace(c)) {
      // A blank is only noted here and written before the next visible character. Runs thus shrink
      // to one, leading blanks are dropped because out is still empty, and trailing ones are never
      // written.
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out.push_back(' ');
    pendingBlank = false;
    appendUtf8(foldCase(c), out);
  }
  return true;
}

void appendLength(std::uint32_t n, std::string& out) {
  // Four bytes, high byte first, whatever the value: 300 becomes 00 00 01 2C. The fixed width
  // keeps a length from running into the data after it.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift & 0xFF));
}

void appendCounted(const std::string& bytes, std::string& out) {
  appendLength(static_cast<std::uint32_t>(bytes.size()), out);
  out += bytes;
}

// One AttributeTypeAndValue's key: the type's OID octets, then the
// prepared text of a string ('s') or the tag and content of anything else
// ('r').
bool attributeKey(DerReader& rdn, std::string& out) {
  DerElement seq, oid, value;
  if (!rdn.expect(kSequence, seq)) return false;
  DerReader in = rdn.inside(seq);
  if (!in.expect(kOid, oid) || oid.length == 0 || !in.next(value) || !in.atEnd()) return false;
  const std::uint8_t* data = rdn.data();
  out.clear();
  // commonName "Acme" gives 00 00 00 03 55 04 03, then 's' and "acme". The string's tag is left
  // out, so a PrintableString and a UTF8String can match.
  appendCounted(std::string(reinterpret_cast<const char*>(data + oid.content), oid.length), out);
  std::string prepared;
  if (prepareString(value.tag, data + value.content, value.length, prepared)) {
    out.push_back('s');
    out += prepared;
  } else {
    // Text that does not decode also ends up here. The tag is kept, so such values match only with
    // the same type and the same bytes.
    out.push_back('r');
    out.push_back(static_cast<char>(value.tag));
    out.append(reinterpret_cast<const char*>(data + value.content), value.length);
  }
  return true;
}

}  // namespace

// The return value alone tells success: after false, key may still hold the RDNs read before the
// failure.
bool x509NameKey(const std::uint8_t* der, std::uint32_t n, std::string& key) {
  key.clear();
  DerReader top(der, n);
  DerElement name;
  if (!der || !top.expect(kSequence, name) || !top.atEnd()) return false;
  DerReader rdns = top.inside(name);
  std::vector<std::string> attrs;
  while (!rdns.atEnd()) {
    DerElement set;
    if (!rdns.expect(kSet, set)) return false;
    DerReader inSet = rdns.inside(set);
    attrs.clear();
    while (!inSet.atEnd()) {
      std::string attr;
      if (!attributeKey(inSet, attr)) return false;
      attrs.push_back(std::move(attr));
    }
    if (attrs.empty()) return false;
    // The RDN is a set: the same attributes in any order.
    std::sort(attrs.begin(), attrs.end());
    // The attribute count keeps one RDN with two attributes apart from two RDNs with one each. The
    // RDNs themselves are not sorted, so their order counts.
    key.push_back('R');
    appendLength(static_cast<std::uint32_t>(attrs.size()), key);
    for (const std::string& a : attrs) appendCounted(a, key);
  }
  return true;
}

bool x509NamesMatch(const std::uint8_t* a, std::uint32_t an, const std::uint8_t* b, std::uint32_t bn) {
  std::string ka, kb;
  // A name that cannot be parsed matches nothing, not even an identical copy of itself.
  return x509NameKey(a, an, ka) && x509NameKey(b, bn, kb) && ka == kb;
}
