// What the stand-in crypt32 asks of a certificate, answered from its DER:
// the CERT_INFO fields, name texts in Windows' forms, extension values and
// signature checks. Installed when this library is linked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/crypt32/win_crypt32_decode.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/wincrypt/ms_certificate.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pki/der_reader.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pki/x509_der_fields.h"
#include "toolkit/pki/x509_name_match.h"

namespace {

// With whole the range covers the tag and length bytes too; without it, just the content.
CertRange rangeOf(const DerElement& t, bool whole) {
  return whole ? CertRange{t.start, t.end() - t.start} : CertRange{t.content, t.length};
}

// Turns the base-128 groups of an encoded OID into dotted text; a set high bit means the number
// goes on in the next byte. 2A 86 48 gives "1.2.840": 42 splits into 1 and 2, and 6 * 128 + 72 is
// 840.
bool oidText(const BYTE* p, DWORD n, std::string& out) {
  out.clear();
  // A high bit on the last byte would leave the final number unfinished.
  if (n == 0 || (p[n - 1] & 0x80)) return false;
  std::uint64_t value = 0;
  bool first = true;
  for (DWORD i = 0; i < n; ++i) {
    // A number may not open with a padding byte of zero bits, so each OID has one accepted
    // encoding.
    if (value == 0 && p[i] == 0x80) return false;
    // Refuses 2^56 or more before the shift by seven, which keeps the result below 2^63 and loses
    // no bits.
    if (value >> 56) return false;
    value = value << 7 | (p[i] & 0x7F);
    if (p[i] & 0x80) continue;
    if (first) {
      // The first number packs two arcs as 40 * top + second. Only top arc 2 may have a second arc
      // above 39, so everything from 80 up belongs to it: 85 becomes "2.5".
      const std::uint64_t top = value < 40 ? 0 : value < 80 ? 1 : 2;
      out = std::to_string(top) + "." + std::to_string(value - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(value);
    }
    value = 0;
  }
  return true;
}

// Reads an AlgorithmIdentifier: its OID and the range of its parameters.
bool readAlgorithm(const BYTE* der, DerReader& r, std::string& oid, CertRange& params) {
  DerElement seq, id;
  if (!r.expect(0x30, seq)) return false;
  DerReader in = r.inside(seq);
  if (!in.expect(0x06, id) || !oidText(der + id.content, id.length, oid)) return false;
  DerElement p;
  // Parameters are optional; when they are absent the range stays empty and the read still
  // succeeds.
  params = {};
  if (!in.atEnd()) {
    if (!in.next(p)) return false;
    params = rangeOf(p, true);
  }
  return in.atEnd();
}

// Days from 1970-01-01 in the Gregorian calendar, counted in 400-year eras of 146097 days. For
// 1970-01-01 itself the year becomes 1969, era 4, year of era 369 and day of year 306; that adds
// up to 719468, and the final subtraction leaves 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are taken to start in March, which puts the leap day at the very end; January and
  // February therefore count to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before each month: 0, 31, 61, 92
  // and so on. The -3 wraps in unsigned arithmetic and still yields the right month.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + std::int64_t(doe) - 719468;
}

// UTCTime or GeneralizedTime, seconds and "Z" required, as FILETIME ticks.
bool readTime(const BYTE* der, DerReader& r, std::int64_t& ticks) {
  DerElement t;
  if (!r.next(t)) return false;
  const char* s = reinterpret_cast<const char*>(der + t.content);
  DWORD n = t.length, yearDigits;
  // Twelve digits and "Z", or fourteen and "Z". The fixed lengths rule out fractions and zone
  // offsets, and keep the digit reads below inside the element.
  if (t.tag == 0x17 && n == 13)
    yearDigits = 2;
  else if (t.tag == 0x18 && n == 15)
    yearDigits = 4;
  else
    return false;
  if (s[n - 1] != 'Z') return false;
  for (DWORD i = 0; i + 1 < n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  const auto num = [&](DWORD at, DWORD digits) {
    int v = 0;
    for (DWORD i = 0; i < digits; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  int year = num(0, yearDigits);
  // Two-digit years pivot at 50: 49 is 2049 and 50 is 1950.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  const DWORD o = yearDigits;
  const int month = num(o, 2), day = num(o + 2, 2), hour = num(o + 4, 2), minute = num(o + 6, 2),
            second = num(o + 8, 2);
  // Second 60 is let through for leap seconds and counts as the start of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  const std::int64_t unix = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 +
                            minute * 60 + second;
  // FILETIME counts 100-nanosecond ticks from 1601, which lies 11644473600 seconds before 1970.
  ticks = (unix + 11644473600LL) * 10000000LL;
  return true;
}

// Reads the certificate fields in their fixed order, so the reads cannot be rearranged. Names,
// key, parameters and extension values are stored as ranges into der and mean nothing without
// those same bytes. A false return can leave out partly filled.
bool parse(const BYTE* der, DWORD n, CertParts& out) {
  out = CertParts{};
  if (!x509HasCertificateShape(der, n)) return false;
  DerReader top(der, 0, n);
  DerElement cert, tbs;
  if (!top.expect(0x30, cert) || !top.atEnd()) return false;
  DerReader c = top.inside(cert);
  if (!c.expect(0x30, tbs)) return false;
  DerReader r = c.inside(tbs);
  DerElement t;
  bool present = false;
  if (!r.optional(0xA0, t, present)) return false;
  if (present) {
    DerReader v = r.inside(t);
    DerElement i;
    // The stored version counts from zero, so 2 stands for v3; when the field is absent the
    // default of CertParts stays.
    if (!v.expect(0x02, i) || i.length != 1 || der[i.content] > 2) return false;
    out.version = der[i.content];
  }
  if (!r.expect(0x02, t) || t.length == 0) return false;
  // Kept in the encoded order, most significant byte first, including a leading zero that marks a
  // positive number.
  out.serial.assign(der + t.content, der + t.end());
  if (!readAlgorithm(der, r, out.signatureAlgorithm, out.signatureParameters)) return false;
  if (!r.expect(0x30, t)) return false;
  out.issuer = rangeOf(t, true);
  DerElement validity;
  if (!r.expect(0x30, validity)) return false;
  DerReader v = r.inside(validity);
  if (!readTime(der, v, out.notBefore) || !readTime(der, v, out.notAfter) || !v.atEnd()) return false;
  if (!r.expect(0x30, t)) return false;
  out.subject = rangeOf(t, true);
  DerElement spki, bits;
  if (!r.expect(0x30, spki)) return false;
  DerReader k = r.inside(spki);
  if (!readAlgorithm(der, k, out.publicKeyAlgorithm, out.publicKeyParameters)) return false;
  // A bit string opens with its count of unused bits, 0 to 7; the key range starts one byte later.
  if (!k.expect(0x03, bits) || bits.length == 0 || der[bits.content] > 7 || !k.atEnd()) return false;
  out.publicKeyUnusedBits = der[bits.content];
  out.publicKey = {bits.content + 1, bits.length - 1};
  // Both ids are bit strings under implicit tags, so their first content byte is the unused-bit
  // count and is left out of the range.
  for (BYTE tag : {BYTE(0x81), BYTE(0x82)}) {
    if (!r.optional(tag, t, present)) return false;
    if (present && t.length) (tag == 0x81 ? out.issuerUniqueId : out.subjectUniqueId) = {t.content + 1, t.length - 1};
  }
  if (!r.optional(0xA3, t, present)) return false;
  if (present) {
    // The extensions sit under an explicit tag, which takes one more reader to open than the
    // implicit tags above.
    DerReader wrap = r.inside(t);
    DerElement list;
    if (!wrap.expect(0x30, list) || !wrap.atEnd()) return false;
    DerReader e = wrap.inside(list);
    while (!e.atEnd()) {
      DerElement ext, id, value;
      if (!e.expect(0x30, ext)) return false;
      DerReader x = e.inside(ext);
      CertExtensionParts part;
      if (!x.expect(0x06, id) || !oidText(der + id.content, id.length, part.oid)) return false;
      DerElement critical;
      if (!x.optional(0x01, critical, present)) return false;
      // The flag defaults to false and is normally left out of the encoding when false.
      if (present) part.critical = critical.length == 1 && der[critical.content] != 0;
      if (!x.expect(0x04, value) || !x.atEnd()) return false;
      // The content of the octet string, which is the extension's own DER without the wrapper.
      part.value = rangeOf(value, false);
      out.extensions.push_back(std::move(part));
    }
  }
  return r.atEnd();
}

// ---- Names

struct Attribute {
  std::string oid;
  BYTE tag = 0;
  // UTF-16, and left empty when isString is false.
  std::u16string text;
  // False for a tag stringValue does not know and for a length that does not fit the character
  // width.
  bool isString = false;
  std::vector<BYTE> whole;  // the value element, for values that are no strings
};
using Rdn = std::vector<Attribute>;

// Converts by tag to UTF-16. An unknown tag or a ragged length clears ok and yields an empty text;
// a string that is merely empty leaves ok set, so callers must test ok and not the text.
std::u16string stringValue(BYTE tag, const BYTE* p, DWORD n, bool& ok) {
  ok = true;
  std::u16string out;
  switch (tag) {
    case 0x0C:  // UTF8String
      return win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p), n));
    case 0x12: case 0x13: case 0x16: case 0x1A: case 0x14:  // numeric, printable, IA5, visible, T.61
      // One byte becomes one character, so bytes above 0x7F read as Latin-1, T.61 included.
      for (DWORD i = 0; i < n; ++i) out.push_back(char16_t(p[i]));
      return out;
    case 0x1E:  // BMPString
      if (n % 2) break;
      for (DWORD i = 0; i < n; i += 2) out.push_back(char16_t(p[i] << 8 | p[i + 1]));
      return out;
    case 0x1C: {  // UniversalString
      if (n % 4) break;
      std::string utf8;
      for (DWORD i = 0; i < n; i += 4) {
        const std::uint32_t cp = std::uint32_t(p[i]) << 24 | p[i + 1] << 16 | p[i + 2] << 8 | p[i + 3];
        if (cp < 0x10000) {
          out.push_back(char16_t(cp));
        } else if (cp < 0x110000) {
          // Code points from 0x10000 up need a surrogate pair: for U+1F600 the remainder 0xF600
          // splits into 0x3D and 0x200, giving D83D DE00.
          out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
          out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
          out.push_back(u'\uFFFD');
        }
      }
      return out;
    }
    default:
      break;
  }
  ok = false;
  return {};
}

// Unpacks a Name into its RDNs, keeping the encoded order and the grouping of attributes that
// share one RDN. An empty sequence is a valid name with no RDNs. On failure the RDNs read so far
// stay in out, so callers drop it.
bool readName(const BYTE* der, DWORD n, std::vector<Rdn>& out) {
  out.clear();
  DerReader top(der, 0, n);
  DerElement name;
  if (!der || !top.expect(0x30, name) || !top.atEnd()) return false;
  DerReader rdns = top.inside(name);
  while (!rdns.atEnd()) {
    DerElement set;
    if (!rdns.expect(0x31, set)) return false;
    DerReader attrs = rdns.inside(set);
    Rdn rdn;
    while (!attrs.atEnd()) {
      DerElement seq, id, value;
      if (!attrs.expect(0x30, seq)) return false;
      DerReader a = attrs.inside(seq);
      Attribute attr;
      if (!a.expect(0x06, id) || !oidText(der + id.content, id.length, attr.oid) || !a.next(value) || !a.atEnd())
        return false;
      attr.tag = value.tag;
      // A value that is no string does not fail the name; its whole element is kept below so that
      // it can be shown in hex.
      attr.text = stringValue(value.tag, der + value.content, value.length, attr.isString);
      attr.whole.assign(der + value.start, der + value.end());
      rdn.push_back(std::move(attr));
    }
    out.push_back(std::move(rdn));
  }
  return true;
}

struct Label {
  const char* oid;
  const char16_t* x500;
};
// Windows' spellings, such as S for the state. The labels apply only to the X.500 form and become
// part of the text, so changing one changes every name text that uses it.
const Label kLabels[] = {{"2.5.4.3", u"CN"},
                         {"2.5.4.4", u"SN"},
                         {"2.5.4.5", u"SERIALNUMBER"},
                         {"2.5.4.6", u"C"},
                         {"2.5.4.7", u"L"},
                         {"2.5.4.8", u"S"},
                         {"2.5.4.9", u"STREET"},
                         {"2.5.4.10", u"O"},
                         {"2.5.4.11", u"OU"},
                         {"2.5.4.12", u"T"},
                         {"2.5.4.13", u"Description"},
                         {"2.5.4.17", u"PostalCode"},
                         {"2.5.4.18", u"POBox"},
                         {"2.5.4.20", u"Phone"},
                         {"2.5.4.42", u"G"},
                         {"2.5.4.43", u"I"},
                         {"2.5.4.46", u"dnQualifier"},
                         {"1.2.840.113549.1.9.1", u"E"},
                         {"0.9.2342.19200300.100.1.25", u"DC"},
                         {"0.9.2342.19200300.100.1.1", u"UID"}};

// An attribute without a short name is labelled with its dotted OID, as
// the OID form labels every one.
std::u16string labelOf(const std::string& oid, DWORD form) {
  if (form == CERT_X500_NAME_STR)
    for (const Label& l : kLabels)
      if (oid == l.oid) return l.x500;
  return std::u16string(oid.begin(), oid.end());
}

// Takes the complete element with its tag and length, so the type survives in the text: a NULL
// value, 05 00, becomes "#0500".
std::u16string hexOf(const std::vector<BYTE>& bytes) {
  static const char16_t* digits = u"0123456789ABCDEF";
  std::u16string out = u"#";
  for (BYTE b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// A value stands in double quotes (inner quotes doubled) when it is empty,
// has blanks at an end or holds a character that has a meaning in the text.
std::u16string quoted(const std::u16string& v) {
  // For example, Acme "X", Inc becomes "Acme ""X"", Inc". The empty test comes first because front
  // and back need at least one character.
  bool quote = v.empty() || v.front() == u' ' || v.back() == u' ';
  for (char16_t ch : v)
    if (std::u16string_view(u",+=\"\n<>#;\r").find(ch) != std::u16string_view::npos) quote = true;
  if (!quote) return v;
  std::u16string out = u"\"";
  for (char16_t ch : v) {
    out.push_back(ch);
    if (ch == u'"') out.push_back(u'"');
  }
  return out + u"\"";
}

// Writes the RDNs in order with their separators, for example "C=US, O=Acme + OU=Dev", where the
// plus joins attributes of one RDN. The simple form writes the values alone.
bool nameToText(const BYTE* der, DWORD n, DWORD strType, std::u16string& out) {
  out.clear();
  std::vector<Rdn> rdns;
  if (!readName(der, n, rdns)) return false;
  // The low byte selects the form and the bits above it are flags, so the mask must come before
  // the comparison.
  const DWORD form = strType & 0xFF;
  if (form != CERT_SIMPLE_NAME_STR && form != CERT_OID_NAME_STR && form != CERT_X500_NAME_STR) return false;
  // Turns round the order of the RDNs only; attributes within one keep theirs.
  if (strType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  // The semicolon wins when both separator flags are set.
  const std::u16string rdnSeparator = (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? u"; "
                                      : (strType & CERT_NAME_STR_CRLF_FLAG)    ? u"\r\n"
                                                                               : u", ";
  const std::u16string plus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? u" " : u" + ";
  const bool quote = !(strType & CERT_NAME_STR_NO_QUOTING_FLAG);
  bool firstRdn = true;
  for (const Rdn& rdn : rdns) {
    if (!firstRdn) out += rdnSeparator;
    firstRdn = false;
    bool firstAttr = true;
    for (const Attribute& a : rdn) {
      if (!firstAttr) out += plus;
      firstAttr = false;
      if (form != CERT_SIMPLE_NAME_STR) out += labelOf(a.oid, form) + u"=";
      const std::u16string value = a.isString ? a.text : hexOf(a.whole);
      // Hex values bypass quoting, because their leading "#" would otherwise put each of them in
      // quotes.
      out += quote && a.isString ? quoted(value) : value;
    }
  }
  return true;
}

// Returns the first string value with this OID in encoded order. Values that are no strings are
// passed over, and false leaves out empty.
bool nameAttribute(const BYTE* der, DWORD n, const char* oid, std::u16string& out) {
  out.clear();
  std::vector<Rdn> rdns;
  if (!oid || !readName(der, n, rdns)) return false;
  for (const Rdn& rdn : rdns)
    for (const Attribute& a : rdn)
      if (a.oid == oid && a.isString) {
        out = a.text;
        return true;
      }
  return false;
}

// The same comparison the repository uses to find issuers, so both sides agree on which names are
// equal.
bool namesMatch(const BYTE* a, DWORD an, const BYTE* b, DWORD bn) { return x509NamesMatch(a, an, b, bn); }

// ---- Extension values

bool readGeneralNames(const BYTE* der, DerReader r, std::vector<CertAltName>& out) {
  // The reader is a copy, so the caller's position does not move. One malformed entry fails the
  // whole list, though names read before it stay in out.
  while (!r.atEnd()) {
    DerElement t;
    if (!r.next(t) || (t.tag & 0xC0) != 0x80) return false;
    CertAltName name;
    // Windows numbers the choices from 1 and the tags start at 0: tag 0x82, a DNS name, gives 2 +
    // 1 = 3.
    name.choice = DWORD(t.tag & 0x1F) + 1;
    const BYTE* p = der + t.content;
    switch (name.choice) {
      case CERT_ALT_NAME_RFC822_NAME:
      case CERT_ALT_NAME_DNS_NAME:
      case CERT_ALT_NAME_URL:
        // The constructed bit would mean nested elements where plain characters are expected.
        if (t.tag & 0x20) return false;
        for (DWORD i = 0; i < t.length; ++i) name.text.push_back(char16_t(p[i]));
        break;
      case CERT_ALT_NAME_REGISTERED_ID: {
        std::string oid;
        if (!oidText(p, t.length, oid)) return false;
        name.text.assign(oid.begin(), oid.end());
        break;
      }
      case CERT_ALT_NAME_DIRECTORY_NAME: {
        // An explicit tag around the Name: the Name's own bytes.
        DerReader in = r.inside(t);
        DerElement inner;
        if (!in.expect(0x30, inner) || !in.atEnd()) return false;
        name.bytes.assign(der + inner.start, der + inner.end());
        break;
      }
      case CERT_ALT_NAME_OTHER_NAME: {
        DerReader in = r.inside(t);
        DerElement id, value;
        std::string oid;
        if (!in.expect(0x06, id) || !oidText(der + id.content, id.length, oid) || !in.expect(0xA0, value) ||
            !in.atEnd())
          return false;
        name.text.assign(oid.begin(), oid.end());
        // The content of the explicit tag, which is the inner value with its own tag and length;
        // the OID in text tells how to read it.
        name.bytes.assign(der + value.content, der + value.end());
        break;
      }
      default:
        // Remaining choices keep their raw content, such as the four bytes of an IPv4 address.
        name.bytes.assign(p, p + t.length);
        break;
    }
    out.push_back(std::move(name));
  }
  return true;
}

// Decodes one extension value by kind and fills just the fields that kind uses; the reset leaves
// the others at their defaults. In each kind the outer element must span the input exactly, so
// trailing bytes fail the decode.
bool decodeValue(CertValueKind kind, const BYTE* der, DWORD n, CertDecodedValue& out) {
  out = CertDecodedValue{};
  if (!der) return false;
  DerReader top(der, 0, n);
  DerElement t;
  switch (kind) {
    case CertValueKind::kAltName:
      return top.expect(0x30, t) && top.atEnd() && readGeneralNames(der, top.inside(t), out.names);
    case CertValueKind::kOctetString:
      if (!top.expect(0x04, t) || !top.atEnd()) return false;
      out.bytes.assign(der + t.content, der + t.end());
      return true;
    case CertValueKind::kKeyUsage:
      // The first content byte counts the unused low bits of the last byte: 03 02 05 A0 gives
      // unusedBits 5 and the single byte A0.
      if (!top.expect(0x03, t) || !top.atEnd() || t.length == 0 || der[t.content] > 7) return false;
      out.unusedBits = der[t.content];
      out.bytes.assign(der + t.content + 1, der + t.end());
      return true;
    case CertValueKind::kEnhancedKeyUsage: {
      if (!top.expect(0x30, t) || !top.atEnd()) return false;
      DerReader list = top.inside(t);
      while (!list.atEnd()) {
        DerElement id;
        std::string oid;
        if (!list.expect(0x06, id) || !oidText(der + id.content, id.length, oid)) return false;
        out.usages.push_back(oid);
      }
      return true;
    }
    case CertValueKind::kBasicConstraints: {
      if (!top.expect(0x30, t) || !top.atEnd()) return false;
      DerReader in = top.inside(t);
      DerElement b;
      bool present = false;
      if (!in.optional(0x01, b, present)) return false;
      if (present) out.ca = b.length == 1 && der[b.content] != 0;
      if (!in.optional(0x02, b, present)) return false;
      if (present) {
        // Four bytes at most and no sign bit, so the value is never negative and stays within
        // 0x7FFFFFFF.
        if (b.length == 0 || b.length > 4 || (der[b.content] & 0x80)) return false;
        for (DWORD i = 0; i < b.length; ++i) out.pathLen = out.pathLen << 8 | der[b.content + i];
        // Tells a path length of 0, which is a real limit, from no limit at all.
        out.hasPathLen = true;
      }
      return in.atEnd();
    }
    // Three optional parts in fixed order: key id, issuer names, serial. An absent part leaves its
    // field empty, and an empty sequence decodes successfully.
    case CertValueKind::kAuthorityKeyId: {
      if (!top.expect(0x30, t) || !top.atEnd()) return false;
      DerReader in = top.inside(t);
      DerElement part;
      bool present = false;
      if (!in.optional(0x80, part, present)) return false;
      if (present) out.bytes.assign(der + part.content, der + part.end());
      if (!in.optional(0xA1, part, present)) return false;
      // The tag is implicit and replaces the sequence tag, so the names follow directly inside it.
      if (present && !readGeneralNames(der, in.inside(part), out.names)) return false;
      if (!in.optional(0x82, part, present)) return false;
      if (present) out.serial.assign(der + part.content, der + part.end());
      return in.atEnd();
    }
  }
  return false;
}

// ---- Signatures and digests

bool verifySignature(const BYTE* subject, DWORD sn, const BYTE* issuer, DWORD in) {
  // A bad signature and a certificate that does not load both come back as a plain false, with the
  // reason going to the quiet log.
  NullLog quiet;
  X509Cert* s = X509Cert::create();
  X509Cert* i = X509Cert::create();
  bool ok = false;
  if (s && i) {
    // Takes the reference that decRef gives back at the end; that release is outside the success
    // path so that failures free the objects too.
    s->incRef();
    i->incRef();
    ByteBuffer sd, id;
    ok = sd.append(subject, sn) && id.append(issuer, in) && s->loadX509Der(sd, quiet) && i->loadX509Der(id, quiet) &&
         s->checkSignatureBy(*i, quiet);
  }
  if (s) s->decRef();
  if (i) i->decRef();
  return ok;
}

void sha1(const BYTE* data, DWORD n, BYTE digest[20]) {
  ByteBuffer out;
  // Zeroed first so that the caller's 20 bytes are defined even when hashing fails, as the
  // function returns no status.
  std::memset(digest, 0, 20);
  if (Hasher::hashBytes(data, n, HashId::kSha1, out) && out.getSize() == 20) std::memcpy(digest, out.getData(), 20);
}

// Filled by position, so the order must follow the members of Crypt32CertHook.
const Crypt32CertHook kHook{&parse, &nameToText, &nameAttribute, &namesMatch, &decodeValue, &verifySignature, &sha1};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run.
extern "C" const Crypt32CertHook* ks_certstore_crypt32_hook() { return &kHook; }

namespace {

// Evaluated for its side effect during static initialisation; the value itself carries no
// information. In a static library this happens only if the linker pulls in this object.
const bool g_installed = [] {
  win::SetCrypt32CertHook(ks_certstore_crypt32_hook());
  return true;
}();

}  // namespace
