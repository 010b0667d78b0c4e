/*
 * Turns bytes into percent-escaped text and back through small stack buffers, so the output grows
 * by pieces and not by single characters. The encoders differ only in the keep set and the space
 * rule they give encodeWith. The in-place forms move the text through a temporary buffer that
 * takes over the builder's secure setting.
 */
#include "toolkit/core/url_encoding.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool encodeWith(const void* bytes, std::uint32_t n, const char* keep, bool plusForSpace, CharBuilder& out) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const unsigned char*>(bytes);
  char stage[64];
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    // One input byte writes up to three characters, so the stage is flushed once more than 61 of
    // its 64 are used.
    if (k > sizeof stage - 3) {
      if (!out.appendN(stage, k)) return false;
      k = 0;
    }
    // strchr would match a zero byte with the terminator of keep and let it through unescaped,
    // hence the test of c.
    if (isAlnum(c) || (c != 0 && c < 0x80 && std::strchr(keep, c))) {
      stage[k++] = char(c);
    } else if (plusForSpace && c == ' ') {
      stage[k++] = '+';
    } else {
      stage[k++] = '%';
      stage[k++] = kHex[c >> 4];
      stage[k++] = kHex[c & 15];
    }
  }
  return out.appendN(stage, k);
}

// The mask folds case: 'f' is 0x66, masked 0x46, and 70 - 55 gives 15, the same as for 'F'.
int digitValue(char c) { return c >= 'A' ? (c & 0x4F) - 55 : c - '0'; }

}  // namespace

bool urlEncodeBytes(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeWith(bytes, n, "-.,_~", false, out);
}
bool urlEncodeBytesStrict(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeWith(bytes, n, "-._~", false, out);
}
bool urlEncodeBytesRfc1738(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeWith(bytes, n, "$-_.+!*'(),", false, out);
}
bool urlEncodeBytesRfc2396(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeWith(bytes, n, "-_.!~*'()", false, out);
}
bool urlEncodeForm(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeWith(bytes, n, "=&", true, out);
}

bool urlEncodeBuffer(const ByteBuffer& in, CharBuilder& out) { return urlEncodeBytes(in.getData(), in.getSize(), out); }

bool urlEncodeSb(CharBuilder& text) {
  if (text.getSize() == 0) return true;
  ByteBuffer bytes;
  bytes.setSecure(text.isSecure());
  // The bytes must leave text first, because the encoder appends its result to text.
  return bytes.takeSb(text) && urlEncodeBytes(bytes.getData(), bytes.getSize(), text);
}

bool urlDecodeToBytes(const char* text, ByteBuffer& out) {
  if (!text) return true;
  std::uint8_t stage[64];
  std::uint32_t k = 0;
  for (const char* s = text; *s; ++s) {
    if (k == sizeof stage) {
      if (!out.append(stage, k)) return false;
      k = 0;
    }
    if (*s == '+') {
      stage[k++] = ' ';
    } else if (*s == '%') {
      // s[1] is tested first, so s[2] is not read beyond the terminator.
      if (!s[1] || !s[2]) break;
      // "%2f" gives 16 * 2 + 15 = 47, a slash.
      stage[k++] = std::uint8_t(16 * digitValue(s[1]) + digitValue(s[2]));
      s += 2;
    } else {
      stage[k++] = std::uint8_t(*s);
    }
  }
  return out.append(stage, k);
}

bool urlDecodeSb(CharBuilder& sb) {
  ByteBuffer bytes;
  bytes.setSecure(sb.isSecure());
  if (!urlDecodeToBytes(sb.getString(), bytes)) return false;
  if (bytes.isEmpty()) {
    sb.clear();
    return true;
  }
  // The added zero byte serves as the terminator of the text that sb takes over.
  return bytes.appendByte(0) && sb.takeBuffer(bytes);
}
