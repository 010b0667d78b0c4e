// Two names compared: the comparison is symmetric, a name that matches
// anything matches itself, and every answer agrees with the slow reference
// below, written straight from RFC 5280 7.1 and RFC 4518. The first byte
// chooses the input's reading: the rest split into two DER blobs, or a
// recipe that builds a name and a variant of it (case, blanks, string
// types, attribute order), which reaches the matching cases.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/pki/x509_name_match.h"
#include "toolkit/text/case_mapping.h"

namespace {

// ---- The reference

struct Element {
  std::uint8_t tag = 0;
  std::string content;
};

// One TLV from s at pos: a single identifier octet (low five bits not all
// set), a definite length of at most four octets, content inside s.
bool readElement(const std::string& s, std::size_t& pos, Element& out) {
  // The subtraction is unsigned, so pos must not lie past the end; readAll calls only while pos is
  // below the size.
  if (s.size() - pos < 2) return false;
  out.tag = static_cast<std::uint8_t>(s[pos]);
  if ((out.tag & 0x1F) == 0x1F) return false;
  // The work is done on a copy, so a refused element leaves pos where it was.
  std::size_t p = pos + 1;
  std::size_t len = static_cast<std::uint8_t>(s[p++]);
  // Long form: the low seven bits count the length octets that follow. 82 01 00 gives count 2 and
  // len 1 * 256 + 0 = 256. A count of 0, the indefinite form, is refused, while a longer form than
  // needed, such as 81 05, is accepted.
  if (len & 0x80) {
    const std::size_t count = len & 0x7F;
    if (count == 0 || count > 4 || s.size() - p < count) return false;
    len = 0;
    for (std::size_t i = 0; i < count; ++i) len = len * 256 + static_cast<std::uint8_t>(s[p++]);
  }
  // Compared with what is left rather than as p + len, which could wrap where size_t has 32 bits.
  if (len > s.size() - p) return false;
  out.content = s.substr(p, len);
  pos = p + len;
  return true;
}

// Empty input succeeds with no elements, so the caller must check for emptiness where it matters.
// On failure the elements read so far stay in out.
bool readAll(const std::string& s, std::vector<Element>& out) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    Element e;
    if (!readElement(s, pos, e)) return false;
    out.push_back(e);
  }
  return true;
}

struct Attribute {
  std::string type;
  Element value;
};
using Rdn = std::vector<Attribute>;

// Exactly one outer SEQUENCE is allowed, so bytes after it make the name unreadable. The SEQUENCE
// may be empty (30 00 is a name with no RDNs), but each SET needs at least one attribute. The
// value's tag is not checked here; characters sorts the string types from the rest.
bool parseName(const std::string& der, std::vector<Rdn>& out) {
  std::vector<Element> top, rdns;
  if (!readAll(der, top) || top.size() != 1 || top[0].tag != 0x30 || !readAll(top[0].content, rdns)) return false;
  for (const Element& set : rdns) {
    std::vector<Element> atvs;
    if (set.tag != 0x31 || !readAll(set.content, atvs) || atvs.empty()) return false;
    Rdn rdn;
    for (const Element& seq : atvs) {
      std::vector<Element> parts;
      if (seq.tag != 0x30 || !readAll(seq.content, parts) || parts.size() != 2 || parts[0].tag != 0x06 ||
          parts[0].content.empty())
        return false;
      rdn.push_back({parts[0].content, parts[1]});
    }
    out.push_back(rdn);
  }
  return true;
}

// The characters of a string value, or false.
bool characters(const Element& v, std::u32string& out) {
  const std::string& c = v.content;
  // The step through uint8_t matters where char is signed: E9 would otherwise widen to FFFFFFE9
  // instead of E9.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<std::uint8_t>(c[i])); };
  switch (v.tag) {
    // Each byte is taken as the code point of the same number, with no check against the type's
    // own character set. E9 under any of these tags is therefore the same character as C3 A9 in a
    // UTF8String.
    case 0x13: case 0x14: case 0x16: case 0x1A:
      for (std::size_t i = 0; i < c.size(); ++i) out += byte(i);
      return true;
    case 0x1C:
      if (c.size() % 4) return false;
      for (std::size_t i = 0; i < c.size(); i += 4) {
        const char32_t u = byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3);
        if (u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) return false;
        out += u;
      }
      return true;
    case 0x1E: {
      if (c.size() % 2) return false;
      std::u16string units;
      for (std::size_t i = 0; i < c.size(); i += 2) units += static_cast<char16_t>(byte(i) << 8 | byte(i + 1));
      for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t u = units[i];
        // A high half followed by a low half makes one character, and ++i consumes the low one.
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half without its partner
        // falls to the next branch and fails the whole value.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
          out += 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        } else if (u >= 0xD800 && u < 0xE000) {
          return false;
        } else {
          out += u;
        }
      }
      return true;
    }
    case 0x0C:
      for (std::size_t i = 0; i < c.size();) {
        const char32_t b = byte(i);
        // The lead byte tells how many bytes follow: E2 >> 4 is 14, so two. A continuation byte in
        // the lead position, or F8 and above, gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || c.size() - i <= static_cast<std::size_t>(extra)) return false;
        // The mask keeps the lead byte's payload: 1F, 0F or 07 for one, two or three following
        // bytes. ASCII is taken whole, because 3F would cut off its bit 6.
        char32_t u = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
          if ((byte(i + k) & 0xC0) != 0x80) return false;
          u = u << 6 | (byte(i + k) & 0x3F);
        }
        // The smallest value each length may carry. C0 80 decodes to 0, which is below 0x80, so
        // this overlong form is refused.
        const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (u < least[extra] || u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) return false;
        out += u;
        i += extra + 1;
      }
      return true;
    default:
      return false;
  }
}

// Both ends of a range are included.
bool inRanges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (const auto& r : ranges)
    if (c >= r.first && c <= r.second) return true;
  return false;
}

// RFC 4518 steps 2 (map) and 6 (insignificant space), with case folding.
std::u32string prepared(const std::u32string& in) {
  // Each character takes one of three ways: it becomes a blank, is dropped (the branch with the
  // empty body), or is folded. Dropping comes before the split into words, so a soft hyphen
  // between two blanks does not count as a word.
  std::u32string mapped;
  for (char32_t c : in) {
    if (inRanges(c, {{0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680}, {0x2000, 0x200A},
                     {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}})) {
      mapped += U' ';
    } else if (inRanges(c, {{0x00, 0x08}, {0x0E, 0x1F}, {0x7F, 0x84}, {0x86, 0x9F}, {0xAD, 0xAD}, {0x34F, 0x34F},
                            {0x61C, 0x61C}, {0x1806, 0x1806}, {0x180B, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E},
                            {0x2060, 0x2064}, {0x2066, 0x206F}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF},
                            {0xFFF9, 0xFFFC}})) {
    } else if (c <= 0xFFFF) {
      // Raised first and then lowered, so that small letters sharing one capital end up the same;
      // lowering alone would leave them apart.
      mapped += unicodeToLower(unicodeToUpper(static_cast<char16_t>(c)));
    } else {
      // The case functions take a single 16-bit unit, so characters above FFFF are compared
      // unfolded.
      mapped += c;
    }
  }
  // The words, joined by one blank each.
  std::u32string out, word;
  // The added blank flushes the last word. Blank, a, blank, tab, b comes out as "a b", and a text
  // of blanks alone comes out empty, equal to an empty value.
  for (char32_t c : mapped + U' ') {
    if (c != U' ') {
      word += c;
      continue;
    }
    if (word.empty()) continue;
    if (!out.empty()) out += U' ';
    out += word;
    word.clear();
  }
  return out;
}

// Two readable strings are compared by their characters, whatever their tags. Two values that are
// not readable strings, including malformed ones, must agree in tag and bytes. One of each kind
// never matches.
bool sameAttribute(const Attribute& a, const Attribute& b) {
  if (a.type != b.type) return false;
  std::u32string x, y;
  const bool xs = characters(a.value, x), ys = characters(b.value, y);
  if (xs != ys) return false;
  if (xs) return prepared(x) == prepared(y);
  return a.value.tag == b.value.tag && a.value.content == b.value.content;
}

// The order of RDNs counts, the order of attributes inside one does not. A name that does not
// parse matches nothing, itself included.
bool referenceMatch(const std::string& a, const std::string& b) {
  std::vector<Rdn> x, y;
  if (!parseName(a, x) || !parseName(b, y) || x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (x[i].size() != y[i].size()) return false;
    // Attribute equality is an equivalence, so taking the first unused
    // match never strands another.
    std::vector<bool> used(y[i].size(), false);
    // Marking matches as used makes duplicates count: {A, A} against {A, B} fails at the second A.
    // As the sizes are equal, finding a partner for every attribute on the left also uses up the
    // right side.
    for (const Attribute& attr : x[i]) {
      bool found = false;
      for (std::size_t j = 0; j < y[i].size() && !found; ++j) {
        if (used[j] || !sameAttribute(attr, y[i][j])) continue;
        used[j] = found = true;
      }
      if (!found) return false;
    }
  }
  return true;
}

// ---- The recipe

class Recipe {
 public:
  Recipe(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
  // Past the end it yields zeros, so a short input still builds complete names. Every call takes
  // the next byte, so adding or moving a call changes what existing inputs mean.
  std::uint8_t next() { return m_at < m_n ? m_p[m_at++] : 0; }

 private:
  // Borrowed, not copied: the input must outlive the recipe.
  const std::uint8_t* m_p;
  std::size_t m_n;
  std::size_t m_at = 0;
};

std::string tlv(std::uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const std::size_t n = content.size();
  // From 0x80 up the length always takes two octets, even where one would do: 200 is written 82 00
  // C8, which readElement accepts. Content must stay below 65536 bytes; names built by fromRecipe
  // stay under 500.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else {
    out += static_cast<char>(0x82);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}

// Chosen to reach each way through prepared: blanks, dropped characters, letters with related case
// forms, and one character above FFFF. The plain blank is listed twice and so is drawn twice as
// often.
const char32_t kAlphabet[] = {U'a', U'B', U'c', U'Z', U' ', U' ', U'\t', U'1', U'-', U'\u00E9', U'\u00C9',
                              U'\u017F', U'S', U'\u212A', U'k', U'\u00A0', U'\u00AD', U'\u03A3', U'\u03C2', U'\u03C3',
                              U'\U0001F600', U'\u200B'};
const std::string kTypes[] = {std::string("\x55\x04\x03", 3), std::string("\x55\x04\x0A", 3),
                              std::string("\x55\x04\x06", 3), std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9)};

// The text in the string type given: tag 0x04 and 0x12 make other values.
std::string encode(std::uint8_t tag, const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    switch (tag) {
      case 0x1E:
        if (c > 0xFFFF) {
          const char32_t v = c - 0x10000;
          // The inverse of the pair decoding in characters: 1F600 leaves v = F600, which gives
          // D83D and DE00.
          for (char32_t u : {0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF)}) {
            out += static_cast<char>(u >> 8);
            out += static_cast<char>(u & 0xFF);
          }
        } else {
          out += static_cast<char>(c >> 8);
          out += static_cast<char>(c & 0xFF);
        }
        break;
      case 0x1C:
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(c >> shift & 0xFF);
        break;
      case 0x13: case 0x14: case 0x16: case 0x12: case 0x04:
        // Only the low byte survives, so U+03A3 is written as A3 and reads back as U+00A3.
        // Changing the tag can thus change the text; the expected answer comes from
        // referenceMatch, not from the recipe.
        out += static_cast<char>(c & 0xFF);
        break;
      default:  // UTF8String
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (c < 0x800) {
          // The shift binds tighter than the bar: E9 gives C0 | 3 = C3, then 80 | 29 = A9.
          out += static_cast<char>(0xC0 | c >> 6);
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          out += static_cast<char>(0xE0 | c >> 12);
          out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | c >> 18);
          out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
          out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
  }
  return out;
}

struct Made {
  std::string type;
  std::uint8_t tag;
  std::u32string text;
};

// Built from the inside out, since each header needs the finished length of its content.
// Attributes are written in the order held, not sorted, so a swap inside an RDN shows in the
// bytes.
std::string render(const std::vector<std::vector<Made>>& rdns) {
  std::string body;
  for (const auto& rdn : rdns) {
    std::string set;
    for (const Made& m : rdn) set += tlv(0x30, tlv(0x06, m.type) + tlv(m.tag, encode(m.tag, m.text)));
    body += tlv(0x31, set);
  }
  return tlv(0x30, body);
}

const std::uint8_t kTags[] = {0x0C, 0x13, 0x1E, 0x1C, 0x14, 0x16, 0x04, 0x12};

void fromRecipe(Recipe& r, std::string& a, std::string& b) {
  std::vector<std::vector<Made>> rdns(1 + r.next() % 3);
  for (auto& rdn : rdns) {
    rdn.resize(1 + r.next() % 3);
    for (Made& m : rdn) {
      m.type = kTypes[r.next() % 4];
      m.tag = kTags[r.next() % 8];
      const int length = r.next() % 8;
      for (int i = 0; i < length; ++i) m.text += kAlphabet[r.next() % (sizeof kAlphabet / sizeof kAlphabet[0])];
    }
  }
  a = render(rdns);
  // The variant.
  for (auto& rdn : rdns) {
    for (Made& m : rdn) {
      // Each bit asks for one change, and several may apply: 05 draws a new tag and inserts a
      // blank. A zero, as read past the end of the input, leaves the attribute as it is.
      const std::uint8_t change = r.next();
      if (change & 1) m.tag = kTags[r.next() % 8];
      if (change & 2)
        for (char32_t& c : m.text)
          if (c < 0x80) c = (c >= U'a' && c <= U'z') ? c - 32 : (c >= U'A' && c <= U'Z') ? c + 32 : c;
      // The + 1 allows a place after the last character and keeps the divisor above zero for an
      // empty text. At an end or beside another blank the insertion makes no difference to a
      // string; inside a word it splits it, and the match is lost.
      if (change & 4) m.text.insert(m.text.begin() + r.next() % (m.text.size() + 1), U' ');
      // prepared drops this character from a string, but under tags 04 and 12 it is a byte that
      // counts.
      if (change & 8) m.text.insert(m.text.begin() + r.next() % (m.text.size() + 1), U'\u00AD');
      if ((change & 0x30) == 0x30 && !m.text.empty()) m.text[r.next() % m.text.size()] = U'x';
    }
    if (rdn.size() > 1 && (r.next() & 1)) std::swap(rdn.front(), rdn.back());
  }
  // Unlike the swap inside an RDN, this one can break the match. A zero from an exhausted recipe
  // also triggers it.
  if (rdns.size() > 1 && r.next() % 8 == 0) std::swap(rdns.front(), rdns.back());
  b = render(rdns);
}

bool match(const std::string& a, const std::string& b) {
  return x509NamesMatch(reinterpret_cast<const std::uint8_t*>(a.data()), static_cast<std::uint32_t>(a.size()),
                        reinterpret_cast<const std::uint8_t*>(b.data()), static_cast<std::uint32_t>(b.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The split form reads data[1], hence at least two bytes.
  if (size < 2 || size > 4096) return 0;
  std::string a, b;
  if (data[0] & 1) {
    Recipe recipe(data + 1, size - 1);
    fromRecipe(recipe, a, b);
  } else {
    // Scales the second byte so that 0 to 255 covers every share of the size - 2 bytes left. With
    // size 102 and data[1] = 51, split is 1 + 51 * 100 / 255 = 21: a gets 20 bytes and b the other
    // 80. Either may be empty.
    const std::size_t split = 1 + data[1] * (size - 2) / 255;
    a.assign(reinterpret_cast<const char*>(data + 2), split - 1);
    b.assign(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
  }
  const bool ab = match(a, b);
  if (ab != match(b, a)) std::abort();
  if (ab != referenceMatch(a, b)) std::abort();
  // Asked only after a match, because a malformed name does not match even itself.
  if (ab && (!match(a, a) || !match(b, b))) std::abort();
  return 0;
}
