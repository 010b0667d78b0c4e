// The character-set layer's services to core (toolkit/core/charset_bridge.h):
// the converter, charset names, binary encodings, encoded words and the
// Unicode case tables. Core finds this bridge through the symbol below,
// which the library's link interface makes every program link.
#include "toolkit/core/charset_bridge.h"

#include "toolkit/core/char_builder.h"
#include "toolkit/text/binary_encodings.h"
#include "toolkit/text/case_mapping.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/encoded_words.h"
#include "toolkit/text/encoding_ids.h"
#include "toolkit/text/text_codec.h"

namespace {

bool convert(UINT from, UINT to, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  CharsetConverter cv;
  return cv.EncConvert(static_cast<int>(from), static_cast<int>(to), bytes, n, out, log);
}

UINT codePageForName(const char* name) { return static_cast<UINT>(charsetNameToCodePageStr(name)); }

bool decodeWords(const char* text, std::uint32_t n, CharBuilder& out) {
  CharBuilder words;
  words.setSecure(out.isSecure());
  if (text && n && !words.appendN(text, n)) return false;
  QB_DecodeToUtf8(words, nullptr);
  return out.appendSb(words);
}

bool encodeBytes(int id, const void* bytes, std::uint32_t n, CharBuilder& out) {
  return encodeByEncodingId(id, bytes, n, out);
}

bool decodeText(int id, const char* text, std::uint32_t n, ByteBuffer& out) {
  return decodeTextById(id, text, n, out, nullptr);
}

bool encodeQp(const void* bytes, std::uint32_t n, std::uint32_t lineLength, CharBuilder& out) {
  TextCodec codec;
  codec.setLineLength(lineLength);
  return codec.encodeQuotedPrintable(bytes, n, out);
}

constexpr CharsetBridge kBridge = {convert,    codePageForName, encodingNameToId, encodeBytes,   decodeText,
                                   decodeWords, encodeQp,        unicodeToLower,   unicodeToUpper};

}  // namespace

extern "C" const CharsetBridge* ks_text_charset_bridge() { return &kBridge; }
