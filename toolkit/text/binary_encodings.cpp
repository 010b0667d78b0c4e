/*
 * Turns bytes into text and text into bytes by a numeric encoding id. Encoding switches straight
 * to the codec for the id and appends to the caller's builder. Decoding first copies the text,
 * because several cases trim or rewrite it, and then appends the bytes to the caller's buffer.
 * decodeByEncodingId is a stricter front for decodeTextById that also decides whether old content
 * stays. Scratch buffers for decoded data take over the secure flag of the output before they are
 * filled.
 */
#include "toolkit/text/binary_encodings.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/mp_util.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/encoding_ids.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/text/url_encoding.h"
#include "toolkit/text/uu_codec.h"

namespace {

// Base64 into a scratch buffer (the codec replaces its buffer's content),
// then appended, or handed over whole when out is empty.
bool appendBase64(const CharBuilder& text, ByteBuffer& out) {
  ByteBuffer bytes;
  bytes.setSecure(out.isSecure());
  if (!TextCodec::decodeBase64(text.getString(), text.getSize(), bytes)) return false;
  // Only an empty out may take the scratch buffer over whole; otherwise its earlier content has to
  // stay in front.
  if (out.getSize() == 0) {
    out.takeFrom(bytes);
    return true;
  }
  return out.appendBuffer(bytes);
}

// The whole decoded text: an escaped NUL is data like any other byte. A
// builder drops trailing NUL bytes, so escaped NULs at the end of the text
// (escapes of their own: not after an odd run of backslashes) are counted
// and appended here.
bool appendJsonBytes(const CharBuilder& text, ByteBuffer& out) {
  const char* s = text.getString();
  std::uint32_t end = text.getSize(), nuls = 0;
  // Works from the end, six characters an escape: for the letter a followed by two NUL escapes,
  // end goes from 13 to 7 to 1 and nuls becomes 2.
  while (end >= 6 && std::memcmp(s + end - 6, "\\u0000", 6) == 0) {
    std::uint32_t slashes = 0;
    while (slashes < end - 6 && s[end - 7 - slashes] == '\\') ++slashes;
    // An odd run in front means that the last backslash is itself escaped, so what follows is the
    // plain text u0000 and belongs to the unescaper.
    if (slashes % 2) break;
    end -= 6;
    ++nuls;
  }
  CharBuilder decoded;
  decoded.setSecure(out.isSecure());
  if (!CharBuilder::jsonUnescape(s, end, decoded)) return false;
  // The counted NULs go last, after the text they followed. Text made of nothing but NUL escapes
  // leaves decoded empty and skips the first append.
  return (decoded.getSize() == 0 || out.append(decoded.getString(), decoded.getSize())) && out.appendFill(0, nuls);
}

// The data buffer only borrows the bytes, so they must stay valid until encode returns.
bool appendUu(const void* bytes, std::uint32_t n, const EncodingFields& fields, CharBuilder& out) {
  ByteBuffer data;
  data.borrowConstData(static_cast<const std::uint8_t*>(bytes), n);
  UuCodec().encode(data, fields.uuMode, fields.uuFileName, out);
  return true;
}

// The range has two holes, 5 and 9. Both dispatchers ask here before they write to out, so a new
// id outside the range needs this test changed as well as the switches.
bool isKnownId(int id) { return id >= kEncBase64 && id <= kEncAscii85 && id != 5 && id != 9; }

}  // namespace

bool encodeByEncodingId(int id, const void* bytes, std::uint32_t n, CharBuilder& out, LogSink* log,
                        const EncodingFields& fields) {
  if (!isKnownId(id)) return false;
  // A null pointer counts as empty input, so the cases below need to look only at n.
  if (!bytes) n = 0;
  switch (id) {
    case kEncBase64: return TextCodec::encodeBase64(bytes, n, out);
    case kEncBase64Mime: return TextCodec().encodeBase64Lines(bytes, n, out);
    case kEncBase58: return TextCodec::encodeBase58(bytes, n, out, log);
    case kEncQp: return TextCodec().encodeQuotedPrintable(bytes, n, out);
    case kEncHex: return ByteBuffer::encodeHex(bytes, n, false, out);
    // Core's own encoders, reached by their names.
    case kEncHexLower:
    case kEncFingerprint:
    case kEncJson:
    case kEncDecList: return ByteBuffer::encodeBytes(encodingIdToName(id), bytes, n, out);
    case kEncDecimal: return MpUtil::appendDecimal(bytes, n, out);
    case kEncAnsi: {
      const auto* p = static_cast<const char*>(bytes);
      // A UTF-8 byte-order mark is left out of the text. Input that is only the mark ends with n
      // at 0, which succeeds and appends nothing.
      if (n >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
          static_cast<unsigned char>(p[2]) == 0xBF) {
        p += 3;
        n -= 3;
      }
      return n == 0 || out.appendN(p, n);
    }
    case kEncUu: return appendUu(bytes, n, fields, out);
    case kEncBase32: return TextCodec::encodeBase32(bytes, n, out);
    case kEncModBase64: return TextCodec::encodeBase64Url(bytes, n, out);
    // Differs from kEncModBase64 in carrying no '=' at the end; decodeTextById puts the padding
    // back from the length.
    case kEncBase64Url: {
      if (!TextCodec::encodeBase64Url(bytes, n, out)) return false;
      while (out.getSize() && out.getString()[out.getSize() - 1] == '=') out.shorten(1);
      return true;
    }
    case kEncEda: return TextCodec::encodeEda(bytes, n, out);
    case kEncAscii85: return TextCodec::encodeAscii85(bytes, n, out);
    case kEncUrl:
    case kEncUrlRfc3986:
    case kEncUrlOauth: return urlEncodeBytes(bytes, n, out);
    case kEncUrlRfc1738: return urlEncodeBytesRfc1738(bytes, n, out);
    case kEncUrlRfc2396: return urlEncodeBytesRfc2396(bytes, n, out);
    case kEncQ:
    case kEncB: {
      TextCodec codec;
      // Has to be set before the call, and needs a codec object of its own because the option is a
      // member.
      codec.encodeCommaInQWords = true;
      return id == kEncQ ? codec.encodeQWord(bytes, n, fields.charset, out)
                         : codec.encodeBWord(bytes, n, fields.charset, out);
    }
    default: return false;
  }
}

bool decodeByEncodingId(int id, const CharBuilder& text, ByteBuffer& out, bool append, LogSink* log) {
  // The refusal comes before the clear, so a refused id costs the caller nothing. Once past it, a
  // failing decode with append false has already lost the old content.
  if (!isKnownId(id) || id == kEncUu) return false;
  if (!append) out.clear();
  return decodeTextById(id, text.getString(), text.getSize(), out, log);
}

bool decodeTextById(int id, const char* text, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  if (!isKnownId(id)) return false;
  CharBuilder copy;
  // Set before the text is copied in, so that the copy is under the flag from its first byte.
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
        // Runs after the trim, since blanks would falsify the length. "QQ" becomes "QQ==", after
        // which the length is a multiple of 4 and the second test does nothing. A remainder of 1
        // gets no padding.
        if (copy.getSize() % 4 == 2) copy.append("==");
        if (copy.getSize() % 4 == 3) copy.append("=");
      }
      return appendBase64(copy, out);
    case kEncBase58:
      copy.trim();
      return TextCodec::decodeBase58(copy.getString(), out, log);
    case kEncQp: return TextCodec::decodeQuotedPrintable(copy.getString(), copy.getSize(), out);
    // With the colons gone the text is ordinary hex, "AB:CD" being read as "ABCD".
    case kEncFingerprint: copy.removeChar(':'); [[fallthrough]];
    case kEncHex:
    case kEncHexLower:
      copy.trim();
      return CharBuilder::decodeHexBytes(copy.getString(), copy.getSize(), out);
    case kEncJson: return appendJsonBytes(copy, out);
    case kEncDecList: return out.appendDecList(copy.getString());
    case kEncAnsi: return copy.getSize() == 0 || out.append(copy.getString(), copy.getSize());
    case kEncUu: {
      CharBuilder mode, name;
      return UuCodec().decodeSection(copy.getString(), out, mode, name, log);
    }
    case kEncBase32:
      copy.trim();
      return TextCodec::decodeBase32(copy.getString(), copy.getSize(), out);
    case kEncEda: return TextCodec::decodeEda(copy.getString(), copy.getSize(), out);
    case kEncAscii85: return TextCodec::decodeAscii85(copy, out, log);
    // The URL variants differ only in how they are written; one decoder reads them all.
    case kEncUrl:
    case kEncUrlRfc1738:
    case kEncUrlRfc2396:
    case kEncUrlRfc3986:
    case kEncUrlOauth: return urlDecodeToBytes(copy.getString(), out);
    case kEncDecimal: return MpUtil::appendDecimalBytes(copy.getString(), copy.getSize(), out);
    case kEncQ:
    case kEncB: {
      // Messages of the charset conversions are not wanted here.
      NullLog quiet;
      // Rewrites copy in place, so the bytes appended are utf-8 whatever charset the words name.
      QB_DecodeToUtf8(copy, &quiet);
      return copy.getSize() == 0 || out.append(copy.getString(), copy.getSize());
    }
    default: return false;
  }
}
