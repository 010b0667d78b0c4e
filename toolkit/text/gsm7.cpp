#include "toolkit/text/gsm7.h"

#include "toolkit/core/byte_buffer.h"

namespace {

constexpr std::uint8_t kEscape = 0x1B;

// ASCII bytes that are septets of the same value. The grave accent is not
// among them: septet 0x60 is the inverted question mark.
bool isSameInBoth(std::uint8_t b) {
  return b == 0x0A || b == 0x0D || (b >= 0x20 && b <= 0x23) || (b >= 0x25 && b <= 0x3F) ||
         (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
}

struct Pair {
  std::uint8_t from;
  std::uint8_t to;
};

// ASCII characters of the extension table: character, extension code.
constexpr Pair kAsciiExtension[] = {
    {0x0C, 0x0A}, {0x5E, 0x14}, {0x7B, 0x28}, {0x7D, 0x29}, {0x5C, 0x2F},
    {0x5B, 0x3C}, {0x7E, 0x3D}, {0x5D, 0x3E}, {0x7C, 0x40},
};

// Second byte after 0xC2, 0xCE, 0xC3 and the septet it stands for.
constexpr Pair kLeadC2[] = {{0xA3, 0x01}, {0xA5, 0x03}, {0xA4, 0x24}, {0xA1, 0x40}, {0xA7, 0x5F}, {0xBF, 0x60}};
constexpr Pair kLeadCE[] = {{0x94, 0x10}, {0xA6, 0x12}, {0x93, 0x13}, {0x9B, 0x14}, {0xA9, 0x15},
                            {0xA0, 0x16}, {0xA8, 0x17}, {0xA3, 0x18}, {0x98, 0x19}, {0x9E, 0x1A}};
constexpr Pair kLeadC3[] = {{0xA8, 0x04}, {0xA9, 0x05}, {0xB9, 0x06}, {0xAC, 0x07}, {0xB2, 0x08}, {0x87, 0x09},
                            {0x98, 0x0B}, {0xB8, 0x0C}, {0x85, 0x0E}, {0xA5, 0x0F}, {0x86, 0x1C}, {0xA6, 0x1D},
                            {0x9F, 0x1E}, {0x89, 0x1F}, {0x84, 0x5B}, {0x96, 0x5C}, {0x91, 0x5D}, {0x9C, 0x5E},
                            {0xA4, 0x7B}, {0xB6, 0x7C}, {0xB1, 0x7D}, {0xBC, 0x7E}, {0xA0, 0x7F}};

template <std::size_t N>
int find(const Pair (&table)[N], std::uint8_t b) {
  for (const Pair& p : table)
    if (p.from == b) return p.to;
  return -1;
}

// Accented Latin letters after 0xC3 that are not in the alphabet: their
// base letter, or 0 when the character has none (multiplication sign,
// thorn, division sign).
std::uint8_t foldLatin(std::uint8_t b) {
  if (b >= 0x80 && b <= 0x83) return 'A';
  if (b == 0x88 || b == 0x8A || b == 0x8B) return 'E';
  if (b >= 0x8C && b <= 0x8F) return 'I';
  if (b >= 0x92 && b <= 0x95) return 'O';
  if (b >= 0x99 && b <= 0x9B) return 'U';
  if (b == 0x9D) return 'Y';
  if (b >= 0xA1 && b <= 0xA3) return 'a';
  if (b == 0xAA || b == 0xAB) return 'e';
  if (b >= 0xAD && b <= 0xAF) return 'i';
  if (b == 0xB0 || (b >= 0xB3 && b <= 0xB5)) return 'o';
  if (b == 0xBA || b == 0xBB) return 'u';
  if (b == 0xBD || b == 0xBF) return 'y';
  if (b == 0xA7) return 'c';
  if (b == 0x90) return 'D';
  return 0;
}

// UTF-8 of the septets that are not ASCII characters of the same value;
// index is the septet, {0,0} for none.
struct Utf8Pair {
  std::uint8_t a, b;
};
constexpr Utf8Pair kSeptetUtf8[128] = {
    /* 00 */ {0x40, 0}, {0xC2, 0xA3}, {0x24, 0}, {0xC2, 0xA5}, {0xC3, 0xA8}, {0xC3, 0xA9}, {0xC3, 0xB9}, {0xC3, 0xAC},
    /* 08 */ {0xC3, 0xB2}, {0xC3, 0x87}, {0, 0}, {0xC3, 0x98}, {0xC3, 0xB8}, {0, 0}, {0xC3, 0x85}, {0xC3, 0xA5},
    /* 10 */ {0xCE, 0x94}, {0x5F, 0}, {0xCE, 0xA6}, {0xCE, 0x93}, {0xCE, 0x9B}, {0xCE, 0xA9}, {0xCE, 0xA0}, {0xCE, 0xA8},
    /* 18 */ {0xCE, 0xA3}, {0xCE, 0x98}, {0xCE, 0x9E}, {0, 0}, {0xC3, 0x86}, {0xC3, 0xA6}, {0xC3, 0x9F}, {0xC3, 0x89},
    /* 20 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0xC2, 0xA4}, {0, 0}, {0, 0}, {0, 0},
    /* 28 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 30 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 38 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 40 */ {0xC2, 0xA1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 48 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 50 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 58 */ {0, 0}, {0, 0}, {0, 0}, {0xC3, 0x84}, {0xC3, 0x96}, {0xC3, 0x91}, {0xC3, 0x9C}, {0xC2, 0xA7},
    /* 60 */ {0xC2, 0xBF}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 68 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 70 */ {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
    /* 78 */ {0, 0}, {0, 0}, {0, 0}, {0xC3, 0xA4}, {0xC3, 0xB6}, {0xC3, 0xB1}, {0xC3, 0xBC}, {0xC3, 0xA0},
};

}  // namespace

bool utf8ToGsm7(const void* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(text);
  bool ok = true;
  std::uint32_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
      if (isSameInBoth(b)) {
        ok = out.appendByte(b) && ok;
      } else if (b == '@') {
        ok = out.appendByte(0x00) && ok;
      } else if (b == '$') {
        ok = out.appendByte(0x02) && ok;
      } else if (b == '_') {
        ok = out.appendByte(0x11) && ok;
      } else {
        const int ext = find(kAsciiExtension, b);
        if (ext >= 0) ok = out.appendTwoBytes(kEscape, static_cast<std::uint8_t>(ext)) && ok;
        // anything else (other controls, the grave accent) is dropped
      }
      continue;
    }
    if (i + 1 >= n) break;  // a last non-ASCII byte is dropped
    const std::uint8_t c = p[i + 1];
    int septet = -1;
    if (b == 0xC2) {
      septet = find(kLeadC2, c);
    } else if (b == 0xCE) {
      septet = find(kLeadCE, c);
    } else if (b == 0xC3) {
      septet = find(kLeadC3, c);
      if (septet < 0) {
        const std::uint8_t folded = foldLatin(c);
        if (folded) septet = folded;
      }
    } else if (b == 0xE2 && c == 0x82 && i + 2 < n && p[i + 2] == 0xAC) {
      ok = out.appendTwoBytes(kEscape, 0x65) && ok;
      i += 3;
      continue;
    }
    if (septet >= 0) {
      ok = out.appendByte(static_cast<std::uint8_t>(septet)) && ok;
      i += 2;
    } else {
      ++i;  // only the lead goes; the walk resumes at the next byte
    }
  }
  return ok;
}

bool gsm7ToUtf8(const void* septets, std::uint32_t n, ByteBuffer& out, LogSink*) {
  if (!septets || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(septets);
  bool ok = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t b = p[i];
    if (b >= 0x80) continue;
    if (b == kEscape) {
      if (i + 1 >= n) break;
      const std::uint8_t code = p[++i];
      if (code == 0x65) {
        const std::uint8_t euro[3] = {0xE2, 0x82, 0xAC};
        ok = out.append(euro, 3) && ok;
        continue;
      }
      for (const Pair& e : kAsciiExtension) {
        if (e.to == code) {
          ok = out.appendByte(e.from) && ok;
          break;
        }
      }
      continue;
    }
    const Utf8Pair& u = kSeptetUtf8[b];
    if (u.a != 0) {
      ok = (u.b ? out.appendTwoBytes(u.a, u.b) : out.appendByte(u.a)) && ok;
    } else if (isSameInBoth(b)) {
      ok = out.appendByte(b) && ok;
    }
  }
  return ok;
}
