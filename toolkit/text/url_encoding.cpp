#include "toolkit/text/url_encoding.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/text/codec_stage.h"

using codec_stage::Stage;
using codec_stage::toBuffer;
using codec_stage::toBuilder;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The bytes an encoder copies, as a table over all 256 values.
struct SafeSet {
  bool keep[256];
};

constexpr SafeSet makeSet(const char* extra) {
  SafeSet s{};
  for (int c = 0; c < 256; ++c)
    s.keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  for (; *extra; ++extra) s.keep[static_cast<unsigned char>(*extra)] = true;
  return s;
}

constexpr SafeSet kDefault = makeSet("-.,_~");
constexpr SafeSet kStrict = makeSet("-._~");
constexpr SafeSet kRfc1738 = makeSet("$-_.+!*'(),");
constexpr SafeSet kRfc2396 = makeSet("-_.!~*'()");
constexpr SafeSet kForm = makeSet("=&");

void encode(const SafeSet& set, bool plusForSpace, const void* bytes, std::uint32_t n, CharBuilder& out) {
  if (!bytes || n == 0) return;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  Stage<50, decltype(toBuilder(out))> stage(toBuilder(out));
  for (std::uint32_t i = 0; i < n; ++i) {
    if (stage.size() > 47) stage.flush();
    const std::uint8_t c = p[i];
    if (set.keep[c]) {
      stage.put(c);
    } else if (plusForSpace && c == ' ') {
      stage.put('+');
    } else {
      stage.put('%');
      stage.put(static_cast<std::uint8_t>(kHex[c >> 4]));
      stage.put(static_cast<std::uint8_t>(kHex[c & 15]));
    }
  }
  stage.flush();
}

// 'A'-'F' and 'a'-'f' give 10-15, digits their value; other characters
// give what the same arithmetic gives (signed bytes).
int hexish(char c) { return c >= 'A' ? (c & 0x4F) - 55 : c - '0'; }

}  // namespace

void urlEncodeBytes(const void* bytes, std::uint32_t n, CharBuilder& out) { encode(kDefault, false, bytes, n, out); }
void urlEncodeBytesStrict(const void* bytes, std::uint32_t n, CharBuilder& out) {
  encode(kStrict, false, bytes, n, out);
}
void urlEncodeBytesRfc1738(const void* bytes, std::uint32_t n, CharBuilder& out) {
  encode(kRfc1738, false, bytes, n, out);
}
void urlEncodeBytesRfc2396(const void* bytes, std::uint32_t n, CharBuilder& out) {
  encode(kRfc2396, false, bytes, n, out);
}
void urlEncodeForm(const void* bytes, std::uint32_t n, CharBuilder& out) { encode(kForm, true, bytes, n, out); }

void urlEncodeBuffer(const ByteBuffer& in, CharBuilder& out) { urlEncodeBytes(in.getData(), in.getSize(), out); }

void urlEncodeSb(CharBuilder& text) {
  ByteBuffer bytes;
  bytes.setSecure(text.isSecure());
  if (!bytes.takeSb(text)) return;
  urlEncodeBytes(bytes.getData(), bytes.getSize(), text);
}

void urlDecodeToBytes(const char* text, ByteBuffer& out) {
  if (!text) return;
  Stage<50, decltype(toBuffer(out))> stage(toBuffer(out));
  for (const char* p = text; *p; ++p) {
    if (stage.size() == 50) stage.flush();
    if (*p == '+') {
      stage.put(' ');
    } else if (*p == '%') {
      if (!p[1] || !p[2]) break;
      stage.put(static_cast<std::uint8_t>(16 * hexish(p[1]) + hexish(p[2])));
      p += 2;
    } else {
      stage.put(static_cast<std::uint8_t>(*p));
    }
  }
  stage.flush();
}

void urlDecodeSb(CharBuilder& text) {
  ByteBuffer bytes;
  bytes.setSecure(text.isSecure());
  urlDecodeToBytes(text.getString(), bytes);
  if (bytes.getSize() == 0) {
    text.clear();
    return;
  }
  bytes.appendByte(0);
  text.takeBuffer(bytes);
}
