#include "toolkit/text/binary_encodings.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/encoding_ids.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/text/url_encoding.h"

namespace {

void lowerHexDigits(CharBuilder& out, std::uint32_t from) {
  char* p = out.getString();
  for (std::uint32_t i = from; i < out.getSize(); ++i)
    if (p[i] >= 'A' && p[i] <= 'F') p[i] = static_cast<char>(p[i] + 32);
}

// Base64 into a scratch buffer (the codec replaces its buffer's content),
// then appended.
bool appendBase64(const CharBuilder& text, ByteBuffer& out) {
  ByteBuffer bytes;
  bytes.setSecure(out.isSecure());
  if (!TextCodec::decodeBase64(text.getString(), text.getSize(), bytes)) return false;
  if (out.getSize() == 0) {
    out.takeFrom(bytes);
    return true;
  }
  return out.appendBuffer(bytes);
}

}  // namespace

bool encodeByEncodingId(int id, const void* bytes, std::uint32_t n, CharBuilder& out) {
  switch (id) {
    case kEncBase64: return TextCodec::encodeBase64(bytes, n, out);
    case kEncBase64Mime: return TextCodec().encodeBase64Lines(bytes, n, out);
    case kEncQp: return TextCodec().encodeQuotedPrintable(bytes, n, out);
    case kEncHex: return out.appendHexBytes(bytes, n, false);
    case kEncHexLower: {
      const std::uint32_t from = out.getSize();
      if (!out.appendHexBytes(bytes, n, false)) return false;
      lowerHexDigits(out, from);
      return true;
    }
    case kEncAnsi: {
      const auto* p = static_cast<const char*>(bytes);
      if (p && n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
          static_cast<unsigned char>(p[2]) == 0xBF) {
        p += 3;
        n -= 3;
      }
      return !p || n == 0 || out.appendN(p, n);
    }
    case kEncBase32: return TextCodec::encodeBase32(bytes, n, out);
    case kEncModBase64: return TextCodec::encodeBase64Url(bytes, n, out);
    case kEncBase64Url: {
      if (!TextCodec::encodeBase64Url(bytes, n, out)) return false;
      while (out.getSize() && out.getString()[out.getSize() - 1] == '=') out.shorten(1);
      return true;
    }
    case kEncEda: return TextCodec::encodeEda(bytes, n, out);
    case kEncUrl:
    case kEncUrlRfc3986:
    case kEncUrlOauth: urlEncodeBytes(bytes, n, out); return true;
    case kEncUrlRfc1738: urlEncodeBytesRfc1738(bytes, n, out); return true;
    case kEncUrlRfc2396: urlEncodeBytesRfc2396(bytes, n, out); return true;
    case kEncQ:
    case kEncB: {
      TextCodec codec;
      codec.encodeCommaInQWords = true;
      return id == kEncQ ? codec.encodeQWord(bytes, n, "utf-8", out) : codec.encodeBWord(bytes, n, "utf-8", out);
    }
    default: return false;
  }
}

bool decodeByEncodingId(int id, const char* text, std::uint32_t n, ByteBuffer& out) {
  CharBuilder copy;
  copy.setSecure(out.isSecure());
  if (text && n && !copy.appendN(text, n)) return false;
  switch (id) {
    case kEncBase64:
    case kEncBase64Mime:
      copy.trim();
      return appendBase64(copy, out);
    case kEncModBase64:
    case kEncBase64Url:
      copy.trim();
      copy.base64UrlToStd();
      if (id == kEncBase64Url) {
        if (copy.getSize() % 4 == 2) copy.append("==");
        if (copy.getSize() % 4 == 3) copy.append("=");
      }
      return appendBase64(copy, out);
    case kEncQp: return TextCodec::decodeQuotedPrintable(copy.getString(), copy.getSize(), out);
    case kEncHex:
    case kEncHexLower:
      copy.trim();
      return CharBuilder::decodeHexBytes(copy.getString(), copy.getSize(), out);
    case kEncAnsi: return copy.getSize() == 0 || out.append(copy.getString(), copy.getSize());
    case kEncBase32:
      copy.trim();
      return TextCodec::decodeBase32(copy.getString(), copy.getSize(), out);
    case kEncEda: return TextCodec::decodeEda(copy.getString(), copy.getSize(), out);
    case kEncUrl:
    case kEncUrlRfc1738:
    case kEncUrlRfc2396:
    case kEncUrlRfc3986:
    case kEncUrlOauth: urlDecodeToBytes(copy.getString(), out); return true;
    case kEncQ:
    case kEncB: {
      // Messages of the charset conversions are not wanted here.
      NullLog quiet;
      QB_DecodeToUtf8(copy, &quiet);
      return copy.getSize() == 0 || out.append(copy.getString(), copy.getSize());
    }
    default: return false;
  }
}
