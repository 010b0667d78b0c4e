#include "toolkit/text/encoded_words.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/conv_log.h"
#include "toolkit/text/text_codec.h"

namespace {

// White space only, line ends included: the folding of a long header
// (CR LF and a blank) between two words is white space too.
bool onlyBlanks(const char* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (p[i] != ' ' && p[i] != '\t' && p[i] != '\r' && p[i] != '\n') return false;
  return true;
}

const char* find(const char* from, const char* end, const char* what) {
  const std::uint32_t k = static_cast<std::uint32_t>(std::strlen(what));
  for (const char* p = from; p + k <= end; ++p)
    if (std::memcmp(p, what, k) == 0) return p;
  return nullptr;
}

// One encoded word found at the start of [p, end).
struct Word {
  const char* charset;
  std::uint32_t charsetLength;
  bool base64;
  const char* payload;
  std::uint32_t payloadLength;
  const char* next;  // just after "?="
};

// Reads "=?charset?X?payload?=" at p; false when any part is missing.
bool readWord(const char* p, const char* end, Word& w) {
  const char* q1 = static_cast<const char*>(std::memchr(p + 2, '?', static_cast<std::size_t>(end - p - 2)));
  if (!q1 || q1 + 2 >= end || q1[2] != '?') return false;
  const char* close = find(q1 + 3, end, "?=");
  if (!close) return false;
  w.charset = p + 2;
  w.charsetLength = static_cast<std::uint32_t>(q1 - w.charset);
  w.base64 = q1[1] == 'B' || q1[1] == 'b';
  w.payload = q1 + 3;
  w.payloadLength = static_cast<std::uint32_t>(close - w.payload);
  w.next = close + 2;
  return true;
}

// The payload's bytes; null when there are none.
std::uint8_t* decodePayload(const Word& w, std::uint32_t* count) {
  *count = 0;
  if (w.payloadLength == 0) return nullptr;
  return w.base64 ? TextCodec::decodeBase64ToBlock(w.payload, w.payloadLength, count)
                  : TextCodec::decodeQToBlock(w.payload, w.payloadLength, count);
}

class BlockGuard {
 public:
  explicit BlockGuard(void* p) : m_p(p) {}
  ~BlockGuard() { heapBlockFree(m_p); }
  BlockGuard(const BlockGuard&) = delete;
  BlockGuard& operator=(const BlockGuard&) = delete;

 private:
  void* m_p;
};

const char* skipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p;
}

// The scan the decoders share: plain(p, n) for the text before each word
// and after the last one, word(w) for each word; a malformed word ends it,
// and the result is then false.
template <class Plain, class OnWord>
bool scanWords(const CharBuilder& text, Plain plain, OnWord word) {
  const char* p = text.getString();
  const char* end = p + text.getSize();
  while (p < end) {
    const char* start = find(p, end, "=?");
    plain(p, start ? start : end);
    if (!start) return true;
    Word w;
    if (!readWord(start, end, w)) return false;
    p = w.next;
    word(w);
  }
  return true;
}

}  // namespace

bool QB_DecodeToUtf8(CharBuilder& text, LogSink* log) {
  ByteBuffer result;
  result.setSecure(text.isSecure());
  auto plain = [&](const char* p, const char* end) {
    // A run of blanks, such as the one between two words, is dropped.
    const auto n = static_cast<std::uint32_t>(end - p);
    if (!onlyBlanks(p, n)) result.append(p, n);
  };
  auto word = [&](const Word& w) {
    std::uint32_t count = 0;
    std::uint8_t* bytes = decodePayload(w, &count);
    BlockGuard guard(bytes);
    if (!bytes || count == 0) return;
    CharBuilder charset;
    charset.appendN(w.charset, w.charsetLength);
    if (equalsNoCase(charset.getString(), "8bit")) charset.setString("utf-8");
    if (equalsNoCase(charset.getString(), "utf-8") || !isKnownCharsetNameStr(charset.getString())) {
      result.appendNonZeroBytes(bytes, count);
      return;
    }
    CharsetConverter cv;
    if (!cv.convertFromNamedCharset(charset, 65001, bytes, count, result, log)) {
      conv_log::error(log, "Errors in decoding from the specified charset.");
      conv_log::dataSb(log, "charset", charset);
    }
  };
  scanWords(text, plain, word);
  text.clear();
  text.appendN(reinterpret_cast<const char*>(result.getData()), result.getSize());
  result.secureClear();
  return true;
}

bool encodedWordsWellFormed(const CharBuilder& text) {
  return scanWords(text, [](const char*, const char*) {}, [](const Word&) {});
}

bool decodeEncodedWordsRaw(const CharBuilder& text, ByteBuffer& out) {
  auto plain = [&](const char* p, const char* end) {
    p = skipBlanks(p, end);
    out.append(p, static_cast<std::uint32_t>(end - p));
  };
  auto word = [&](const Word& w) {
    std::uint32_t count = 0;
    std::uint8_t* bytes = decodePayload(w, &count);
    BlockGuard guard(bytes);
    if (bytes && count) out.append(bytes, count);
  };
  scanWords(text, plain, word);
  return true;
}
