/*
 * Converts IPv4 and IPv6 addresses between bytes in network order and text. addressToText and
 * parseAddressText choose the form by family, 2 for IPv4 and 23 for IPv6, and refuse any other.
 * The IPv6 routines use the IPv4 ones for a dotted tail. The parsers build their result in a local
 * buffer and copy it out only on success, so a failed parse leaves the caller's bytes as they
 * were.
 */
#include "toolkit/net/address_text.h"

#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group: hex digits up to ':' or the end. The digit count is free but
// the value must stay within 16 bits.
bool parseGroup(const char* s, std::size_t n, std::uint16_t& out) {
  if (n == 0) return false;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = hexValue(s[i]);
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
    // Tested after each digit, so v cannot overflow however many digits come; leading zeros are
    // accepted.
    if (v > 0xFFFF) return false;
  }
  out = static_cast<std::uint16_t>(v);
  return true;
}

}  // namespace

void ipv4ToText(const std::uint8_t* a, CharBuilder& out) {
  for (int i = 0; i < 4; ++i) {
    if (i) out.appendChar('.');
    out.appendInt(a[i]);
  }
}

void ipv6ToText(const std::uint8_t* a, CharBuilder& out) {
  static const std::uint8_t kZero10[10] = {};
  static const std::uint8_t kZero12[12] = {};
  // An IPv4-mapped address is written with a dotted tail, such as ::ffff:1.2.3.4.
  if (std::memcmp(a, kZero10, 10) == 0 && a[10] == 0xFF && a[11] == 0xFF) {
    out.append("::ffff:");
    ipv4ToText(a + 12, out);
    return;
  }
  if (std::memcmp(a, kZero12, 12) == 0) {
    const bool allZero = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 0;
    const bool one = a[12] == 0 && a[13] == 0 && a[14] == 0 && a[15] == 1;
    // With twelve leading zero bytes the rest is written dotted, except for the addresses :: and
    // ::1, which go on to the group form below.
    if (!allZero && !one) {
      out.append("::");
      ipv4ToText(a + 12, out);
      return;
    }
  }
  std::uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    // The strict comparison keeps the first of two equally long zero runs. A single zero group
    // counts as a run too.
    if (j - i > bestLen) {
      bestStart = i;
      bestLen = j - i;
    }
    i = j;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out.append("::");
      // The loop's own ++i makes the last step past the run.
      i += bestLen - 1;
      continue;
    }
    // No ':' is added right after the "::". For 2001:db8:0:0:0:0:0:1 the run starts at 2 with
    // length 5, so group 7 follows directly and the text is 2001:db8::1. With no zero run the sum
    // is -1 and matches no group.
    if (i > 0 && i != bestStart + bestLen) out.appendChar(':');
    out.appendHexInt(g[i], true, 0);
  }
}

bool addressToText(std::int32_t family, const std::uint8_t* address, CharBuilder& out) {
  if (!address) return false;
  if (family == 23) {
    ipv6ToText(address, out);
    return true;
  }
  if (family == 2) {
    ipv4ToText(address, out);
    return true;
  }
  return false;
}

// Takes exactly four decimal parts with nothing before or after them. Leading zeros do not mean
// octal: 010 is 10.
bool parseIpv4Text(const char* text, std::uint8_t* address4) {
  if (!text || !address4) return false;
  std::uint8_t out[4];
  int part = 0;
  const char* p = text;
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<std::uint32_t>(*p - '0');
      // Checked at each digit, so a long number is refused before it can overflow.
      if (v > 255) return false;
      ++p;
    }
    out[part++] = static_cast<std::uint8_t>(v);
    if (part == 4) break;
    if (*p != '.') return false;
    ++p;
  }
  if (*p != '\0') return false;
  std::memcpy(address4, out, 4);
  return true;
}

// Groups before the "::" collect in head and those after it in tail; once the counts are known,
// head is laid from the front, tail against the end, and the zeros between them are the gap.
bool parseIpv6Text(const char* text, std::uint8_t* address16) {
  if (!text || !address16) return false;
  std::uint16_t head[8], tail[8];
  int nHead = 0, nTail = 0;
  bool gap = false;
  std::uint8_t v4[4];
  bool haveV4 = false;
  const char* p = text;
  const char* end = text + std::strlen(text);
  if (p[0] == ':' && p[1] == ':') {
    gap = true;
    p += 2;
  } else if (p[0] == ':') {
    return false;
  }
  while (p < end) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
    const char* stop = colon ? colon : end;
    const std::size_t n = static_cast<std::size_t>(stop - p);
    // Dots are looked for only in the last piece, so a dotted part followed by ':' fails as a hex
    // group.
    if (!colon && std::memchr(p, '.', n)) {
      // The dotted tail fills the last 32 bits.
      if (!parseIpv4Text(std::string(p, n).c_str(), v4)) return false;
      haveV4 = true;
      p = end;
      break;
    }
    std::uint16_t group = 0;
    if (!parseGroup(p, n, group)) return false;
    int& count = gap ? nTail : nHead;
    // Must come before the store: it keeps the index within the eight places of either array.
    if (nHead + nTail >= 8) return false;
    (gap ? tail : head)[count++] = group;
    if (!colon) {
      p = end;
      break;
    }
    p = colon + 1;
    if (p == end) break;  // one ':' after the last group is ignored
    if (*p == ':') {
      if (gap) return false;  // a second "::"
      gap = true;
      ++p;
    }
  }
  const int groups = nHead + nTail + (haveV4 ? 2 : 0);
  // Without "::" all eight groups must be there; with it at least one must be left for it to stand
  // for. A dotted tail counts as two.
  if (groups > 8 || (!gap && groups != 8) || (gap && groups == 8)) return false;
  std::uint8_t out[16] = {};
  for (int i = 0; i < nHead; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
  }
  const int tailStart = 8 - nTail - (haveV4 ? 2 : 0);
  for (int i = 0; i < nTail; ++i) {
    out[2 * (tailStart + i)] = static_cast<std::uint8_t>(tail[i] >> 8);
    out[2 * (tailStart + i) + 1] = static_cast<std::uint8_t>(tail[i]);
  }
  if (haveV4) std::memcpy(out + 12, v4, 4);
  std::memcpy(address16, out, 16);
  return true;
}

// Family 2 writes only the first four bytes of address16; family 23 writes all sixteen.
bool parseAddressText(std::int32_t family, const char* text, std::uint8_t* address16) {
  if (family == 2) return parseIpv4Text(text, address16);
  if (family == 23) return parseIpv6Text(text, address16);
  return false;
}
