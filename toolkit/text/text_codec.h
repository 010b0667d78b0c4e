#pragma once
// TextCodec: the toolkit's small binary-to-text codec object: base64,
// base32, the "eda" (43-character) code, quoted-printable and the Q
// encoding of RFC 2047 words (quoted_printable.cpp). Callers make one on
// the stack, optionally set the line length, call one operation and drop
// it; only the line-breaking encoders read the object, the rest are
// static.
//
// Encoders append to a CharBuilder and decoders to a ByteBuffer (except
// decodeBase64, which replaces the buffer's content). A null pointer or a
// zero length is success with nothing produced. Decoders never fail on a
// character outside their alphabet: base64 skips it, base32 folds it into
// the bits, eda reads it as '('. Every operation returns false when the
// output cannot grow, and the output may then hold part of the result.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;

// Where encodeBase64LinesToOutput writes: the file and stream layers adapt
// their outputs to it. write returns false when the bytes could not be
// written (or the operation was aborted).
class TextSink {
 public:
  virtual bool write(const char* bytes, std::uint32_t n) = 0;

 protected:
  ~TextSink() = default;
};

class TextCodec {
 public:
  static constexpr std::uint32_t kDefaultLineLength = 76;
  static constexpr std::uint32_t kMinLineLength = 10;

  TextCodec() = default;
  virtual ~TextCodec() = default;

  // Stores n, or 10 when n is 10 or less.
  void setLineLength(std::uint32_t n) { lineLength = n > kMinLineLength ? n : kMinLineLength; }
  std::uint32_t getLineLength() const { return lineLength; }

  // Standard base64 in lines of 4 * ceil(lineLength / 4) characters, each
  // ended by CR LF. The text always ends with CR LF, and with an empty line
  // (CR LF CR LF) when the data fills its last line exactly.
  bool encodeBase64Lines(const void* bytes, std::uint32_t n, CharBuilder& out) const;
  // The same text written to a sink in blocks.
  bool encodeBase64LinesToOutput(const void* bytes, std::uint32_t n, TextSink& out) const;

  // One line of base64, '=' padded: the standard alphabet, the url-safe one
  // ('-' and '_'), or a caller's 64-character alphabet.
  static bool encodeBase64(const void* bytes, std::uint32_t n, CharBuilder& out);
  static bool encodeBase64Url(const void* bytes, std::uint32_t n, CharBuilder& out);
  static bool encodeBase64WithAlphabet(const void* bytes, std::uint32_t n, const char* alphabet, CharBuilder& out);
  // A new NUL-terminated heap text (release with heapBlockFree) and its
  // length; null for a null length pointer, an empty input or no memory.
  char* encodeBase64ToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength) const;

  // Lenient base64 decoding: blanks, line ends, '.', bytes outside '+'..'z'
  // and the holes of the alphabet are skipped; NUL or '=' ends the data;
  // padding is not required; bits that do not fill a byte are dropped.
  // decodeBase64 replaces the buffer's content (untouched when memory runs
  // out); decodeBase64ToSb appends to a builder (trailing zero bytes are
  // not kept, as in any builder text).
  static bool decodeBase64(const char* text, std::uint32_t n, ByteBuffer& out);
  bool decodeBase64ToSb(CharBuilder& out, const char* text) const;
  // A new heap block (release with heapBlockFree) and its byte count; null
  // with count 0 for an empty text, null for no memory or a null count.
  // The checked form also says whether decoding ran to its end.
  static std::uint8_t* decodeBase64ToBlock(const char* text, std::uint32_t n, std::uint32_t* count);
  static std::uint8_t* decodeBase64ToBlockChecked(const char* text, std::uint32_t n, std::uint32_t* count,
                                                  bool* completed);

  // Character-set tests that tell base64 text from binary data.
  static bool isBase64Text(const void* bytes, std::uint32_t n);
  // UTF-16LE base64 text: the first unit (a byte-order mark's place) is not
  // looked at; every later unit must be a base64 character with a zero high
  // byte. An odd byte count is not UTF-16 text.
  static bool isBase64Utf16Text(const void* bytes, std::uint32_t n);
  // Looser: up to the length, a NUL or a '=', every byte is a blank, a line
  // end, or lies in '+'..'z'.
  static bool looksLikeBase64(const char* text, std::uint32_t n);

  // The room to reserve for base64 of n bytes in lines of lineLength
  // characters (saturates at the 32-bit maximum).
  static std::uint32_t base64EncodedSize(std::uint32_t n, std::uint32_t lineLength);
  // 8 * ceil(n / 5), saturating.
  static std::uint32_t base32EncodedSize(std::uint32_t n);

  // Upper-case RFC 4648 base32 with '=' padding; the decoder reads groups of
  // 8 characters (a shorter rest is ignored), letters in either case.
  static bool encodeBase32(const void* bytes, std::uint32_t n, CharBuilder& out);
  static bool decodeBase32(const char* text, std::uint32_t n, ByteBuffer& out);

  // Byte pairs as three characters of "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ(),-./="
  // (base 43), a last single byte as two.
  static bool encodeEda(const void* bytes, std::uint32_t n, CharBuilder& out);
  static bool decodeEda(const char* text, std::uint32_t n, ByteBuffer& out);

  // Base58 with the Bitcoin alphabet (base58.cpp): each leading zero byte
  // is a '1', the rest one big-endian number. Conversion is quadratic in
  // the length, so both directions refuse numbers of more than
  // kMaxBase58Bytes bytes ("base58 input too long"). The decoder accepts
  // no blanks and logs "base58 decode error N" for a byte with the high
  // bit set (1), a character outside the alphabet (2) or a number too
  // large for the area (3, 4).
  static constexpr std::uint32_t kMaxBase58Bytes = 16 * 1024;
  static bool encodeBase58(const void* bytes, std::uint32_t n, CharBuilder& out, LogSink* log);
  static bool encodeBase58Impl(const void* bytes, std::uint32_t n, CharBuilder& out, LogSink* log);
  static bool decodeBase58(const char* text, ByteBuffer& out, LogSink* log);
  // The number's bytes end at the end of the area's capacity *length;
  // *length becomes their count plus one per leading '1'.
  static bool base58ToBinary(const char* text, std::uint8_t* area, std::uint32_t* length, LogSink* log);

  // Ascii85 (ascii85.cpp): groups of four bytes as five characters '!'..'u',
  // 'z' for a whole zero group; no delimiters or line breaks are written.
  // The decoder skips leading white space and "<~", stops at "~>", passes
  // over blanks and line ends, and fails with a logged message on any other
  // character or a group above 32 bits.
  static bool encodeAscii85(const void* bytes, std::uint32_t n, CharBuilder& out);
  static bool decodeAscii85(const CharBuilder& text, ByteBuffer& out, LogSink* log);

  // Quoted-printable (quoted_printable.cpp) with soft line breaks ("="
  // CR LF) that keep every line within lineLength characters; CR LF pairs
  // of the data stay line ends, a '.' or "From " at a line start and a
  // blank before a line end are escaped. Escapes use upper-case hex.
  bool encodeQuotedPrintable(const void* bytes, std::uint32_t n, CharBuilder& out) const;
  // A new NUL-terminated heap text (release with heapBlockFree) and its
  // length; null for empty input, a null length pointer or no memory.
  char* encodeQuotedPrintableToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength) const;
  bool encodeQuotedPrintableToOutput(const void* bytes, std::uint32_t n, TextSink& out) const;
  // Every byte up to 0x20, from 0x7F, and ';' escaped; no line-start rule.
  bool encodeQuotedPrintableStrict(const void* bytes, std::uint32_t n, CharBuilder& out) const;
  // Lines end at LF; trailing blanks, tabs and CR are dropped, a final '='
  // joins the line to the next, "=XX" (either case) gives a byte and any
  // other '=' stays; each other line end is written as CR LF. False for a
  // null or empty text (up to its first NUL), or when out cannot grow.
  static bool decodeQuotedPrintable(const char* text, std::uint32_t n, ByteBuffer& out);
  // No line handling: "=XX" gives a byte, blanks, tabs, CR and LF are
  // dropped, everything else is copied.
  static bool decodeQuotedPrintableLoose(const char* text, std::uint32_t n, ByteBuffer& out);

  // The Q encoding of encoded words: space as '_', '=', '?', '_' and every
  // byte outside the printable ASCII range as "=XX"; the comma form also
  // escapes ','. New heap texts (heapBlockFree); null for empty input, a
  // null length pointer or no memory.
  static char* encodeQToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength);
  static char* encodeQCommaToBlock(const void* bytes, std::uint32_t n, std::uint32_t* outLength);
  // '_' and space give a space, "=XX" a byte; controls, '?', 0x7F and
  // 0x80-0x9F are dropped. n = 0 reads up to the NUL. A new NUL-terminated
  // heap block and its byte count (count may be null); null for a null or
  // empty text or no memory.
  static std::uint8_t* decodeQToBlock(const char* text, std::uint32_t n, std::uint32_t* count);

  // RFC 2047 encoded words (encoded_words_writing.cpp), appended to out:
  // "=?" charset "?B?" base64 "?=" and the Q form (charset "utf-8" when
  // none is given; ',' escaped too when encodeCommaInQWords is set). The
  // charset is written without blanks, controls and '?'. Always true.
  bool encodeBWord(const void* bytes, std::uint32_t n, const char* charset, CharBuilder& out) const;
  bool encodeQWord(const void* bytes, std::uint32_t n, const char* charset, CharBuilder& out) const;
  // A header value in a code page (0: utf-8): blanks alone, and 7-bit text
  // without a line end (for the ISO-2022 pages also without ESC, '[' and
  // '$'), are written as they are; the rest as one word, or with fold and
  // more than 60 bytes as words of 18 characters (Q: 50 UTF-16 units)
  // joined by CR LF and a blank.
  bool encodeBWordsFolded(const void* bytes, std::uint32_t n, bool fold, int codePage, const char* charset,
                          CharBuilder& out, LogSink* log) const;
  bool encodeQWordsFolded(const void* bytes, std::uint32_t n, bool fold, int codePage, const char* charset,
                          CharBuilder& out) const;
  // A value that is wholly well-formed encoded words is written as it is;
  // any other as a B word for the East Asian, Thai, Turkish and Arabic
  // charsets, else as a Q word.
  bool encodeWordForCharset(const void* bytes, std::uint32_t n, const char* charset, CharBuilder& out) const;

  std::uint32_t lineLength = kDefaultLineLength;
  bool encodeCommaInQWords = false;
};
