// ByteBuffer: bytes to text and back by encoding name or id. The encoders
// that are the core's own (hex, fingerprints, decimal lists, raw bytes,
// JSON text, percent-encoding, big decimal numbers) are here; the codecs of
// the character-set layer (base64, base32, base58, quoted-printable, the
// encoded words, "eda", ascii85, uuencode) are reached by id through the
// bridge (charset_bridge.h), whose own rules per id agree with these.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/encoding_id.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/mp_util.h"
#include "toolkit/core/url_encoding.h"

namespace {

constexpr std::uint32_t kQpLineLength = 76;

void lowerHexDigits(CharBuilder& out, std::uint32_t from) {
  char* p = out.getString();
  for (std::uint32_t i = from; i < out.getSize(); ++i)
    if (p[i] >= 'A' && p[i] <= 'F') p[i] = char(p[i] + 32);
}

bool appendHexLower(const void* p, std::uint32_t n, bool colons, CharBuilder& out) {
  const std::uint32_t from = out.getSize();
  if (!ByteBuffer::encodeHex(p, n, colons, out)) return false;
  lowerHexDigits(out, from);
  return true;
}

bool appendDecimalList(const void* p, std::uint32_t n, CharBuilder& out) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  char stage[256];
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; p && i < n; ++i) {
    if (k > sizeof stage - 5) {
      if (!out.appendN(stage, k)) return false;
      k = 0;
    }
    if (i) stage[k++] = ',';
    const unsigned v = b[i];
    if (v >= 100) stage[k++] = char('0' + v / 100);
    if (v >= 10) stage[k++] = char('0' + v / 10 % 10);
    stage[k++] = char('0' + v % 10);
  }
  return out.appendN(stage, k);
}

// Only the appended text is escaped: what the builder held stays as it was.
// A builder drops trailing NUL bytes, so those are written after it.
bool appendJsonText(const void* p, std::uint32_t n, CharBuilder& out) {
  const auto* b = static_cast<const char*>(p);
  std::uint32_t nuls = 0;
  while (b && nuls < n && b[n - 1 - nuls] == 0) ++nuls;
  CharBuilder text;
  text.setSecure(out.isSecure());
  if (!text.appendN(b, n - nuls) || !text.jsonEscape()) return false;
  for (; nuls; --nuls)
    if (!text.append("\\u0000")) return false;
  return text.getSize() == 0 || out.appendSb(text);
}

// "qp-N": the line length N (at least 10); 76 without a number, for 0, or
// when the prefix is not in lower case.
std::uint32_t qpLineLength(const CharBuilder& name) {
  if (!name.beginsWith("qp-")) return kQpLineLength;
  const char* s = name.getString() + 3;
  if (*s == '+') ++s;
  std::uint64_t v = 0;
  for (; *s >= '0' && *s <= '9' && v < 100000000; ++s) v = v * 10 + std::uint64_t(*s - '0');
  return v == 0 ? kQpLineLength : std::uint32_t(v);
}

bool equalsAny(const CharBuilder& name, std::initializer_list<const char*> names) {
  for (const char* s : names)
    if (name.equalsNoCase(s)) return true;
  return false;
}

// The copy of text with blanks, tabs, CR and LF trimmed at both ends.
bool trimmedCopy(const char* text, CharBuilder& out) {
  if (!out.append(text)) return false;
  out.trim();
  return true;
}

}  // namespace

bool ByteBuffer::encodeBytes(const char* encodingName, const void* p, std::uint32_t n, CharBuilder& out) {
  CharBuilder name(encodingName ? encodingName : "base64");
  name.trim();
  // The first rule that matches decides; the order matters where names
  // share a beginning ("base64", "base64_mime", "base64url"; "qp-" before
  // "qp"; the hex names before "finger").
  if (equalsAny(name, {"base64", "base-64"})) return encodeBinary(kEncBase64, p, n, out);
  if (name.equalsNoCase("base64_mime")) return encodeBinary(kEncBase64Mime, p, n, out);
  if (name.equalsNoCase("base58")) return encodeBinary(kEncBase58, p, n, out);
  if (name.equalsNoCase("modBase64")) return encodeBinary(kEncModBase64, p, n, out);
  if (name.equalsNoCase("base64url")) return encodeBinary(kEncBase64Url, p, n, out);
  if (name.equalsNoCase("base32")) return encodeBinary(kEncBase32, p, n, out);
  if (name.beginsWithNoCase("qp-")) return encodeQuotedPrintableText(p, n, qpLineLength(name), out);
  if (equalsAny(name, {"qp", "quoted-printable"})) return encodeQuotedPrintableText(p, n, kQpLineLength, out);
  if (equalsAny(name, {"hex", "hexidecimal"})) return encodeHex(p, n, false, out);
  if (equalsAny(name, {"hexlower", "hex_lower", "hex-lower"})) return appendHexLower(p, n, false, out);
  // With case, as the names are written: "Fingerprint" is not one of them.
  if (name.beginsWith("finger") || name.beginsWith("thumb")) return appendHexLower(p, n, true, out);
  if (name.equalsNoCase("declist")) return appendDecimalList(p, n, out);
  if (equalsAny(name, {"asc", "ascii", "ansi"})) return !p || out.appendN(static_cast<const char*>(p), n);
  if (equalsAny(name, {"url", "url_rfc3986", "url_oauth"})) return urlEncodeBytes(p, n, out);
  if (name.equalsNoCase("url_rfc1738")) return urlEncodeBytesRfc1738(p, n, out);
  if (name.equalsNoCase("url_rfc2396")) return urlEncodeBytesRfc2396(p, n, out);
  if (name.equalsNoCase("uu")) return encodeBinary(kEncUu, p, n, out);
  if (name.equalsNoCase("b")) return encodeBinary(kEncB, p, n, out);
  if (name.equalsNoCase("q")) return encodeBinary(kEncQ, p, n, out);
  if (name.equalsNoCase("eda")) return encodeBinary(kEncEda, p, n, out);
  if (name.equalsNoCase("decimal")) return MpUtil::appendDecimal(p, n, out);
  if (name.equalsNoCase("json")) return appendJsonText(p, n, out);
  out.clear();
  return false;
}

bool ByteBuffer::encode(const char* encodingName, CharBuilder& out) const {
  if (!live()) return false;
  return encodeBytes(encodingName, m_data, m_size, out);
}

bool ByteBuffer::encodeRange(const char* encodingName, std::uint32_t offset, std::uint32_t n,
                             CharBuilder& out) const {
  if (!live() || offset >= m_size) return false;
  if (n > m_size - offset) n = m_size - offset;
  return encodeBytes(encodingName, m_data + offset, n, out);
}

bool ByteBuffer::readEncoded(std::uint32_t* pos, std::uint32_t n, const char* encodingName,
                             CharBuilder& out) const {
  if (!live() || !pos || *pos > m_size || n > m_size - *pos) return false;
  if (!encodeBytes(encodingName, m_data ? m_data + *pos : nullptr, n, out)) return false;
  *pos += n;
  return true;
}

bool ByteBuffer::appendEncoded(const char* text, const char* encodingName) {
  if (!live()) return false;
  if (!text) return true;
  if (!encodingName) return false;
  if (!*text) return true;
  if (const int id = binaryEncodingId(encodingName)) return appendEncodedById(text, id);
  CharBuilder charset(encodingName);
  charset.trim();
  charset.toLowerCase();
  return appendEncodedById(text, std::int32_t(codePageForCharsetName(charset.getString())));
}

bool ByteBuffer::appendEncodedById(const char* text, std::int32_t id) {
  if (!live()) return false;
  if (!text || !*text) return true;
  const std::uint32_t n = std::uint32_t(std::strlen(text));
  CharBuilder scratch;
  scratch.setSecure(m_secure);
  switch (id) {
    case kEncHex:
    case kEncHexLower:
      return trimmedCopy(text, scratch) && CharBuilder::decodeHexBytes(scratch.getString(), scratch.getSize(), *this);
    case kEncFingerprint:
      if (!scratch.append(text)) return false;
      scratch.removeChar(':');
      scratch.trim();
      return CharBuilder::decodeHexBytes(scratch.getString(), scratch.getSize(), *this);
    // Percent-decoding serves every URL flavour.
    case kEncUrl:
    case kEncUrlRfc1738:
    case kEncUrlRfc2396:
    case kEncUrlRfc3986:
    case kEncUrlOauth:
      return urlDecodeToBytes(text, *this);
    case kEncDecimal: return MpUtil::appendDecimalBytes(text, n, *this);
    case kEncJson: {
      if (!CharBuilder::jsonUnescape(text, n, scratch)) return false;
      const char* s = scratch.getString();
      return append(s, std::uint32_t(std::strlen(s)));
    }
    case kEncDecList: return appendDecList(text);
    case kEncAnsi:
    case 0:
    case 65001: return append(text, n);
    case kEncBase64:
    case kEncBase64Mime:
    case kEncQp:
    case kEncBase32:
    case kEncUu:
    case kEncModBase64:
    case kEncQ:
    case kEncB:
    case kEncBase58:
    case kEncBase64Url:
    case kEncEda:
    case kEncAscii85: return decodeBinaryText(id, text, n, *this);
    default: {
      // A code page: the utf-8 text converted to it.
      NullLog quiet;
      return convertCodePage(65001, UINT(id), text, n, *this, &quiet);
    }
  }
}

bool ByteBuffer::appendQueue(ByteQueue& queue) {
  if (!live()) return false;
  LockGuard hold(&queue);
  return append(queue.getReadPtr(), queue.numBytesAvailable());
}
