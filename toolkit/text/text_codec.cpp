#include "toolkit/text/text_codec.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/codec_stage.h"

using codec_stage::Stage;
using codec_stage::toBuffer;
using codec_stage::toBuilder;
using codec_stage::toSink;

namespace {

constexpr char kBase64Std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567=";
constexpr char kEda[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./=";
constexpr std::uint8_t kBase64Invalid = 127;
constexpr std::uint8_t kBase32Pad = 32;

// Indexed by (character - '+'), '+' to 'z'.
constexpr struct Base64Table {
  std::uint8_t v[80];
  constexpr Base64Table() : v() {
    for (auto& x : v) x = kBase64Invalid;
    for (int i = 0; i < 64; ++i) v[kBase64Std[i] - '+'] = static_cast<std::uint8_t>(i);
  }
} kBase64Decode;

// Indexed by the low seven bits of the character.
constexpr struct Base32Table {
  std::uint8_t v[128];
  constexpr Base32Table() : v() {
    for (auto& x : v) x = 255;
    for (int i = 0; i < 26; ++i) {
      v['A' + i] = static_cast<std::uint8_t>(i);
      v['a' + i] = static_cast<std::uint8_t>(i);
    }
    for (int i = 0; i < 6; ++i) v['2' + i] = static_cast<std::uint8_t>(26 + i);
    v[static_cast<unsigned char>('=')] = kBase32Pad;
  }
} kBase32Decode;

// '(' (40) to 'Z' (90); the holes of that range read as 0.
constexpr struct EdaTable {
  std::uint8_t v[51];
  constexpr EdaTable() : v() {
    for (int i = 0; i < 43; ++i) v[kEda[i] - '('] = static_cast<std::uint8_t>(i);
  }
} kEdaDecode;
constexpr std::uint8_t kEdaOutside = 36;  // the value of '('

template <class S>
void putGroup(S& stage, const char* a, const std::uint8_t* b) {
  stage.put(a[b[0] >> 2]);
  stage.put(a[((b[0] & 3) << 4) | (b[1] >> 4)]);
  stage.put(a[((b[1] & 15) << 2) | (b[2] >> 6)]);
  stage.put(a[b[2] & 63]);
}

// One or two last bytes with their padding.
template <class S>
void putTail(S& stage, const char* a, const std::uint8_t* b, std::uint32_t rest) {
  if (rest == 1) {
    stage.put(a[b[0] >> 2]);
    stage.put(a[(b[0] & 3) << 4]);
    stage.put('=');
    stage.put('=');
  } else if (rest == 2) {
    stage.put(a[b[0] >> 2]);
    stage.put(a[((b[0] & 3) << 4) | (b[1] >> 4)]);
    stage.put(a[(b[1] & 15) << 2]);
    stage.put('=');
  }
}

// The line-breaking encoder behind both line forms: a line end after each
// group that brings the line to lineLength characters or more, and one
// after the tail.
template <class Flush>
bool encodeLines(const std::uint8_t* p, std::uint32_t n, std::uint32_t lineLength, Flush flush) {
  Stage<512, Flush> stage(flush);
  std::uint32_t column = 0;
  std::uint32_t i = 0;
  for (; n - i >= 3; i += 3) {
    putGroup(stage, kBase64Std, p + i);
    column += 4;
    if (column >= lineLength) {
      stage.put('\r');
      stage.put('\n');
      column = 0;
    }
    if (stage.size() >= 256 && !stage.flush()) return false;
  }
  putTail(stage, kBase64Std, p + i, n - i);
  stage.put('\r');
  stage.put('\n');
  return stage.flush();
}

bool reserve(CharBuilder& out, std::uint32_t n) {
  return n == 0xFFFFFFFFu ? false : out.expand(n);
}

}  // namespace

std::uint32_t TextCodec::base64EncodedSize(std::uint32_t n, std::uint32_t lineLength) {
  const std::uint64_t m = (4ull * n + 8) / 3;
  const std::uint64_t breaks = lineLength ? 2 * m / lineLength : 0;
  const std::uint64_t total = m + breaks + 3;
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
}

std::uint32_t TextCodec::base32EncodedSize(std::uint32_t n) {
  const std::uint64_t total = 8ull * ((n + 4ull) / 5);
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
}

bool TextCodec::encodeBase64Lines(const void* bytes, std::uint32_t n, CharBuilder& out) const {
  if (!reserve(out, base64EncodedSize(n, lineLength))) return false;
  if (!bytes || n == 0) return true;
  return encodeLines(static_cast<const std::uint8_t*>(bytes), n, lineLength, toBuilder(out));
}

bool TextCodec::encodeBase64LinesToOutput(const void* bytes, std::uint32_t n, TextSink& out) const {
  if (!bytes || n == 0) return true;
  return encodeLines(static_cast<const std::uint8_t*>(bytes), n, lineLength, toSink(out));
}

bool TextCodec::encodeBase64(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeBase64WithAlphabet(bytes, n, kBase64Std, out);
}

bool TextCodec::encodeBase64Url(const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeBase64WithAlphabet(bytes, n, kBase64Url, out);
}

bool TextCodec::encodeBase64WithAlphabet(const void* bytes, std::uint32_t n, const char* alphabet, CharBuilder& out) {
  if (!bytes || n == 0) return true;
  if (!alphabet || std::strlen(alphabet) < 64) return false;
  if (!reserve(out, base64EncodedSize(n, n))) return false;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  Stage<512, decltype(toBuilder(out))> stage(toBuilder(out));
  std::uint32_t i = 0;
  for (; n - i >= 3; i += 3) {
    putGroup(stage, alphabet, p + i);
    if (stage.size() >= 256 && !stage.flush()) return false;
  }
  putTail(stage, alphabet, p + i, n - i);
  return stage.flush();
}

char* TextCodec::encodeBase64ToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength) const {
  if (!outLength) return nullptr;
  *outLength = 0;
  if (!bytes || n == 0) return nullptr;
  if (4ull * ((n + 2ull) / 3) >= 0xFFFFFFFFull) return nullptr;  // the length would not fit
  const std::uint64_t size = 5ull * n / 3 + 4;
  auto* block = static_cast<char*>(heapBlockAlloc(size));
  if (!block) return nullptr;
  std::uint32_t length = 0;
  auto write = [&](const std::uint8_t* s, std::uint32_t k) {
    std::memcpy(block + length, s, k);
    length += k;
    return true;
  };
  Stage<512, decltype(write)> stage(write);
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t i = 0;
  for (; n - i >= 3; i += 3) {
    putGroup(stage, kBase64Std, p + i);
    if (stage.size() >= 256) stage.flush();
  }
  putTail(stage, kBase64Std, p + i, n - i);
  stage.flush();
  block[length] = 0;
  *outLength = length;
  return block;
}

std::uint8_t* TextCodec::decodeBase64ToBlockChecked(const char* text, std::uint32_t n, std::uint32_t* count,
                                                    bool* completed) {
  if (completed) *completed = false;
  if (!count) return nullptr;
  *count = 0;
  if (!text || n == 0) {
    if (completed) *completed = true;
    return nullptr;
  }
  auto* block = static_cast<std::uint8_t*>(heapBlockAlloc(3ull * n / 4 + 8));
  if (!block) return nullptr;

  std::uint32_t bits = 0;
  int held = 0;
  std::uint32_t produced = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const signed char c = static_cast<signed char>(text[i]);
    if (c == 0 || c == '=') break;
    // Everything outside '+'..'z' (line ends, blanks, 8-bit bytes) and the
    // holes of the alphabet are skipped, never a failure.
    if (c < '+' || c > 'z') continue;
    const std::uint8_t v = kBase64Decode.v[c - '+'];
    if (v == kBase64Invalid) continue;
    bits = (bits << 6) | v;
    held += 6;
    if (held >= 8) {
      held -= 8;
      block[produced++] = static_cast<std::uint8_t>(bits >> held);
    }
  }
  *count = produced;
  if (completed) *completed = true;
  return block;
}

std::uint8_t* TextCodec::decodeBase64ToBlock(const char* text, std::uint32_t n, std::uint32_t* count) {
  return decodeBase64ToBlockChecked(text, n, count, nullptr);
}

bool TextCodec::decodeBase64(const char* text, std::uint32_t n, ByteBuffer& out) {
  std::uint32_t count = 0;
  bool completed = false;
  std::uint8_t* block = decodeBase64ToBlockChecked(text, n, &count, &completed);
  if (!completed) {
    heapBlockFree(block);
    return false;
  }
  if (!block) {
    out.clearAndFree();
    return true;
  }
  const std::uint64_t capacity = 3ull * n / 4 + 8;
  out.adoptDataCap(block, count, capacity > 0xFFFFFFFFull ? count : static_cast<std::uint32_t>(capacity));
  return true;
}

bool TextCodec::decodeBase64ToSb(CharBuilder& out, const char* text) const {
  if (!text || !*text) return true;
  std::uint32_t count = 0;
  std::uint8_t* block = decodeBase64ToBlock(text, static_cast<std::uint32_t>(std::strlen(text)), &count);
  if (!block) return false;
  const bool ok = out.appendN(reinterpret_cast<const char*>(block), count);
  heapBlockFree(block);
  return ok;
}

namespace {

bool isBase64Char(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=' || c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

bool TextCodec::isBase64Text(const void* bytes, std::uint32_t n) {
  if (!bytes) return false;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 0; i < n; ++i)
    if (!isBase64Char(p[i])) return false;
  return true;
}

bool TextCodec::isBase64Utf16Text(const void* bytes, std::uint32_t n) {
  if (!bytes || n <= 2 || n % 2 != 0) return false;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::uint32_t i = 2; i < n; i += 2)
    if (!isBase64Char(p[i]) || p[i + 1] != 0) return false;
  return true;
}

bool TextCodec::looksLikeBase64(const char* text, std::uint32_t n) {
  if (!text) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == 0 || c == '=') return true;
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    if (c < '+' || c > 'z') return false;
  }
  return true;
}

bool TextCodec::encodeBase32(const void* bytes, std::uint32_t n, CharBuilder& out) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  Stage<400, decltype(toBuilder(out))> stage(toBuilder(out));
  // Characters a chunk of 1 to 5 bytes fills; the rest of its 8 are '='.
  static constexpr int kFilled[6] = {0, 2, 4, 5, 7, 8};
  for (std::uint32_t i = 0; i < n; i += 5) {
    const std::uint32_t k = n - i < 5 ? n - i : 5;
    std::uint64_t v = 0;
    for (std::uint32_t j = 0; j < 5; ++j) v = (v << 8) | (j < k ? p[i + j] : 0);
    for (int j = 0; j < 8; ++j)
      stage.put(j < kFilled[k] ? kBase32[(v >> (35 - 5 * j)) & 31] : kBase32[kBase32Pad]);
    if (!stage.flushAbove(390)) return false;
  }
  return stage.flush();
}

bool TextCodec::decodeBase32(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return true;
  Stage<400, decltype(toBuffer(out))> stage(toBuffer(out));
  auto isPad = [&](std::uint32_t at) { return text[at] == '='; };
  for (std::uint32_t i = 0; n - i >= 8; i += 8) {
    std::uint64_t v = 0;
    for (std::uint32_t j = 0; j < 8; ++j)
      v = (v << 5) | (kBase32Decode.v[static_cast<unsigned char>(text[i + j]) & 0x7F] & 31);
    int keep = 5;
    if (isPad(i + 7)) {
      keep = 4;
      if (isPad(i + 5)) {
        keep = 3;
        if (isPad(i + 4)) {
          keep = 2;
          if (isPad(i + 2)) keep = 1;
        }
      }
    }
    for (int j = 0; j < keep; ++j) stage.put(static_cast<std::uint8_t>(v >> (32 - 8 * j)));
    if (!stage.flushAbove(394)) return false;
  }
  return stage.flush();
}

bool TextCodec::encodeEda(const void* bytes, std::uint32_t n, CharBuilder& out) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  Stage<256, decltype(toBuilder(out))> stage(toBuilder(out));
  std::uint32_t i = 0;
  for (; n - i >= 2; i += 2) {
    const std::uint32_t v = p[i] * 256u + p[i + 1];
    stage.put(kEda[v / 1849]);
    stage.put(kEda[(v % 1849) / 43]);
    stage.put(kEda[v % 43]);
    if (!stage.flushAbove(250)) return false;
  }
  if (i < n) {
    stage.put(kEda[p[i] / 43]);
    stage.put(kEda[p[i] % 43]);
  }
  return stage.flush();
}

bool TextCodec::decodeEda(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return true;
  auto value = [&](std::uint32_t at) -> std::uint32_t {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    return c >= '(' && c <= 'Z' ? kEdaDecode.v[c - '('] : kEdaOutside;
  };
  for (std::uint32_t i = 0; n - i >= 2;) {
    if (n - i >= 3) {
      const std::uint32_t v = value(i) * 1849 + value(i + 1) * 43 + value(i + 2);
      if (!out.appendUInt16BE(static_cast<std::uint16_t>(v))) return false;
      i += 3;
    } else {
      if (!out.appendByte(static_cast<std::uint8_t>(value(i) * 43 + value(i + 1)))) return false;
      i += 2;
    }
  }
  return true;
}
