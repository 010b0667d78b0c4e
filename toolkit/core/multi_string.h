#pragma once
// MultiString: the text type of the toolkit's interfaces. One text kept in
// up to three forms: ANSI (the process code page), utf-8 (never with a
// byte-order mark) and wide (UTF-16, or UTF-32 on request, in host order
// and followed by one zero unit). Each form has a validity flag; a missing
// form is converted from a valid one when asked for and kept until the text
// changes. An empty text has the ANSI and utf-8 forms valid.
#include <cstdint>

#include "platform/kernel32/win_types.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"

class LogSink;

inline constexpr std::uint32_t kMultiStringTag = 0xC8E20FF6u;

class MultiString : public ObjectBase {
 public:
  MultiString();
  // Starts with a utf-8 text.
  explicit MultiString(const char* utf8);
  MultiString(const MultiString&) = delete;
  MultiString& operator=(const MultiString&) = delete;
  ~MultiString() override;

  static MultiString* createNew();
  MultiString* clone() const;
  bool isValidString() const { return m_stringTag == kMultiStringTag; }
  bool checkValid() const;
  void setSecure(bool flag);
  bool isSecure() const { return m_secure != 0; }
  bool isWideValid() const { return m_wideValid; }
  bool isAnsiValid() const { return m_ansiValid; }
  bool isUtf8Valid() const { return m_utf8Valid; }
  std::uint32_t memoryUsage() const override;

  // Reading: each form is built when invalid.
  const char* getUtf8();
  const char* getAnsi();
  // The utf-8 form rewritten so that characters above U+FFFF are two
  // 3-byte surrogate sequences; the other forms are dropped when it changes.
  const char* getCesu8();
  // Null when there is no form to build it from.
  const char16_t* ensureUtf16();
  // Never null.
  const char16_t* getWide();
  const char32_t* ensureUtf32();
  const CharBuilder& getUtf8Sb();
  const CharBuilder& getAnsiSb();
  // The utf-8 builder for changing in place; the other forms are dropped.
  CharBuilder& getUtf8SbRw();
  const CharBuilder& getCurrentSb();
  const char* getCurrentBytes(std::uint32_t* size);
  const ByteBuffer& getWideBuffer();
  std::uint32_t getAnsiSize();
  std::uint32_t getUtf8Size();
  std::uint32_t getUtf16Size();
  std::uint32_t getWideSize() { return getUtf16Size(); }
  std::uint32_t getCurrentSize() const;
  std::uint32_t getNumChars();
  bool isEmpty() const;
  std::int32_t toInt();
  double toDouble();

  // Setting: each replaces the whole text.
  bool setUtf8(const char* s);
  bool setUtf8N(const char* bytes, std::uint32_t n);
  bool setUtf8Sb(const CharBuilder& sb);
  bool takeUtf8Sb(CharBuilder& sb);
  bool takeUtf8Bytes(ByteBuffer& buffer);
  bool setAnsi(const char* s);
  bool setAnsiN(const char* bytes, std::uint32_t n);
  bool takeAnsiBytes(ByteBuffer& buffer);
  bool setString(const char* s, bool isUtf8) { return isUtf8 ? setUtf8(s) : setAnsi(s); }
  bool setWide(const char16_t* s) { return setUtf16(s); }
  bool setUtf16(const char16_t* s);
  bool setUtf16N(const char16_t* units, std::uint32_t n);
  bool setUtf32(const char32_t* s);
  bool copyFrom(const MultiString& other);
  // The text of bytes in a code page (65001 looks for a Unicode mark first).
  bool setFromBytes(UINT codePage, const ByteBuffer& bytes, LogSink* log);
  bool setFromBytesNamed(const char* charsetName, const ByteBuffer& bytes, LogSink* log);
  // A charset name ending in "-verify" checks the bytes first.
  bool loadFile(const char* utf8Path, const char* charsetName, LogSink* log);
  bool loadFileCharset(const char* utf8Path, MultiString& charsetName, LogSink* log) {
    return loadFile(utf8Path, charsetName.getUtf8(), log);
  }

  void clear();
  void clearAndFree();
  void emptyText();
  void secureClear();
  void minimizeMemory();

  // Appending; a null or empty argument appends nothing and succeeds.
  bool appendUtf8(const char* s);
  // n bytes of utf-8; a leading EF BB BF is skipped.
  bool appendUtf8N(const char* bytes, std::uint32_t n);
  bool appendSbUtf8(const CharBuilder& sb);
  bool append(const MultiString& other);
  // Text in the process ANSI code page.
  bool appendAnsi(const char* s);
  bool appendAnsiN(const char* bytes, std::uint32_t n);
  bool appendAscii(const char* s);
  bool appendWide(const char16_t* s) { return appendUtf16(s); }
  bool appendUtf16(const char16_t* s);
  bool appendUtf16Bytes(const char16_t* units, std::uint32_t n);
  bool appendUtf16LE(const char16_t* units, std::uint32_t n) { return appendUtf16Bytes(units, n); }
  bool appendUtf32(const char32_t* s);
  bool appendUtf32N(const char32_t* units, std::uint32_t n);
  bool appendInt(std::int32_t v);
  bool appendInt64(std::int64_t v);
  bool prependUtf8(const char* s);
  // ANSI text (converted unless it is 7-bit) inserted in front as utf-8.
  bool prependAnsi(const char* s);
  bool appendHex(const void* bytes, std::uint32_t n);
  // The value's four bytes in memory order.
  bool appendHexInt(std::uint32_t v);

  bool appendLEUtf16(const char16_t* s) { return appendUtf16(s); }
  bool appendLEUtf16N(const char16_t* units, std::uint32_t n) { return appendUtf16Bytes(units, n); }
  // Bytes as upper-case hex, a blank after every second byte and a LF after
  // every sixteen groups.
  bool appendHexDump(const void* bytes, std::uint32_t n);
  bool appendLastError();
  // Bytes in a named charset: "utf-8" and "ansi" are taken as those forms,
  // any other name is converted to utf-8 (an unknown one read as ANSI).
  bool setFromBytesCharset(ByteBuffer& bytes, const char* charsetName);
  bool appendBytesCharsetName(const ByteBuffer& bytes, const char* charsetName);
  bool appendBytesCharsetN(const char* bytes, std::uint32_t n, const char* charsetName);
  bool appendStrCharset(const char* s, const char* charsetName);

  // Exporting bytes.
  bool getBytesForCharsetName(const char* charsetName, ByteBuffer& out) {
    return getBytesInCharset(charsetName, false, out);
  }
  bool appendBytesWithBomForCharsetName(const char* charsetName, ByteBuffer& out) {
    return getBytesInCharset(charsetName, true, out);
  }
  // The same for a charset object (the text layer's CharsetSpec, or
  // anything with its getCodePage).
  template <class Charset>
  bool getBytesForCharset(const Charset& charset, ByteBuffer& out) {
    return appendBytesInCodePage(static_cast<UINT>(charset.getCodePage()), out);
  }
  template <class Charset>
  bool appendBytesWithBomForCharset(const Charset& charset, ByteBuffer& out) {
    return appendBytesWithBom(static_cast<UINT>(charset.getCodePage()), out);
  }
  // Empties out, moves the text into it in the charset and empties the text.
  bool takeBytesInCharset(const char* charsetName, ByteBuffer& out);
  bool appendBytesInCodePage(UINT codePage, ByteBuffer& out);
  bool appendBytesWithBom(UINT codePage, ByteBuffer& out);
  bool getBytesInCharset(const char* charsetName, bool withMark, ByteBuffer& out);
  bool getUtf16HostBytes(bool withTerminator, ByteBuffer& out);
  bool getUtf16LEBytes(bool withTerminator, ByteBuffer& out) { return getUtf16HostBytes(withTerminator, out); }
  bool getUtf16BEBytes(bool withTerminator, ByteBuffer& out);

  // Storing; the charset defaults to "ansi".
  bool writeFile(const char* utf8Path, const char* charsetName, bool withMark);
  bool writeFileWithBom(const char* utf8Path, const char* charsetName) { return writeFile(utf8Path, charsetName, true); }
  bool writeFileIfChanged(const char* utf8Path, const char* charsetName, bool withMark);
  // An unknown or empty charset means the ANSI code page.
  bool saveToFileCharset(const char* utf8Path, MultiString& charset, LogSink* log);

  // Equality with utf-8 text (a leading byte-order mark skipped).
  bool equalsUtf8(const char* s);
  bool equalsUtf8NoCase(const char* s);

  // ANSI text to utf-8, replacing out.
  static bool ansiToUtf8Bytes(const char* bytes, std::uint32_t n, ByteBuffer& out);
  static bool ansiStrToUtf8Bytes(const char* s, ByteBuffer& out);

  // Comparison and tests. Utf-8 arguments have a leading mark skipped;
  // the no-case forms fold ASCII and, for other characters, UTF-16 units.
  bool equals(MultiString& other);
  bool equalsNoCase(MultiString& other);
  bool equalsUtf16NoCase(const char16_t* s);
  bool equalsAsciiNoCase(const char* s);
  bool equalsAnsi(const char* s);
  bool equalsAnsiNoCase(const char* s);
  int compareWide(MultiString& other);
  bool beginsWithUtf8(const char* s, bool ignoreCase);
  bool endsWithUtf8(const char* s, bool ignoreCase);
  bool beginsWithAnsi(const char* s, bool ignoreCase);
  // Case-sensitive, the mark not skipped; a null string is true.
  bool endsWith(const char* s);
  bool matchesWildcard(const char* pattern, bool ignoreCase);
  bool matchesWildcardAnsi(const char* pattern, bool ignoreCase);
  bool is7bit();
  bool isHex();
  bool isValidUtf8();

  // Searching; positions and lengths count UTF-16 units.
  bool contains(const char* s);
  bool containsNoCase(const char* utf8);
  bool containsAnsiNoCase(const char* s);
  // Whole-word search with both texts in a code page; word bytes are ASCII
  // letters, digits, '_' and 0xC0-0xFF except 0xD7 and 0xF7.
  bool containsWord(const char* word, bool caseSensitive, UINT codePage);
  bool containsAnyCharOf(MultiString& other);
  std::int32_t indexOf(const char* utf8);
  const char* findLastByte(char c);
  char16_t charAt(std::int32_t index);
  // The wide form is made UTF-32 first.
  char32_t charAtUtf32(std::int32_t index);
  char charAtAnsi(std::int32_t index);
  char16_t lastChar();
  bool substring(std::int32_t start, std::int32_t count, MultiString& out);
  bool getAfterMarkers(const char* first, const char* second, const char* end, MultiString& out);

  // Editing.
  bool trim();
  bool trimSpaces();
  bool collapseWhitespace();
  bool toCrlf();
  bool crlfToLf();
  std::uint32_t replaceAll(const char* find, const char* repl, bool ignoreCase);
  bool replaceFirst(const char* find, const char* repl, bool ignoreCase);
  bool replaceLast(const char* find, const char* repl);
  bool replaceAfterLast(const char* marker, const char* s);
  bool replaceBetween(const char* begin, const char* end, const char* repl, bool dropMarkers);
  std::uint32_t replaceAllBetween(const char* begin, const char* end, const char* find, const char* repl);
  // Case-sensitive whole-word replacement done in a code page.
  std::uint32_t replaceWord(const char* word, const char* repl, UINT codePage);
  // A byte is taken as an ANSI character; the ANSI form is used when valid,
  // else the wide form.
  bool removeChar(char c);
  bool replaceChar(char a, char b);
  bool truncateAtChar(char c);
  bool truncateAtLastChar(char c);
  bool removeWideChar(char16_t u);
  bool replaceWideChar(char16_t a, char16_t b);
  bool truncateAtWideChar(char16_t u);
  bool removeDoubleQuotes() { return removeChar('"'); }
  bool truncateAtStr(const char* s, bool keep);
  bool truncateChars(std::int32_t n);
  bool shortenUtf8(std::uint32_t n);
  bool removeRange(std::int32_t start, std::int32_t count);
  bool toLowerCase();
  bool toUpperCase();
  bool escapeMarkup();
  bool unescapeMarkup();
  // Puts "0" in front of an odd-length 8-bit form.
  bool evenHexLength();
  // Fills "{$name}" placeholders from map.getString(name, out); encoding id
  // 22 JSON-escapes the values, 4 URL-encodes them.
  template <class Map>
  bool substituteVars(const Map& map, int encodingId) {
    if (!live()) return false;
    getUtf8SbRw().expandTemplate(map, encodingId);
    return true;
  }

  // Coding: the current 8-bit form decoded into bytes read in a charset, or
  // the text's bytes in a charset encoded as the new utf-8 form.
  bool urlDecodeAs(const char* charsetName);
  bool hexDecodeAs(const char* charsetName);
  bool urlEncodeAs(const char* charsetName);
  bool hexEncodeAs(const char* charsetName);
  bool decodeHtmlEntities();
  bool encodeHtmlEntities();
  // Bare web addresses after "<body" and outside anchors become anchors.
  bool linkifyUrls();
  // Eight hex digits as four bytes in memory order; sixteen digits give
  // the first four bytes (the low half); any other text gives 0.
  std::uint32_t hexToUint32();
  bool base64DecodeAs(const char* charsetName);
  bool base64EncodeAs(const char* charsetName);
  bool qpDecodeAs(const char* charsetName);
  bool qpEncodeAs(const char* charsetName);
  // The text decoded from one binary encoding and written in another;
  // false, the text unchanged, for an unknown name.
  bool recode(const char* fromEncoding, const char* toEncoding);
  bool decodeEncodedWords();

 private:
  bool live() const;
  bool ensureUtf8();
  bool ensureAnsi();
  bool buildWide(bool utf16);
  bool fileBytes(const char* charsetName, bool withMark, ByteBuffer& out);
  CharBuilder& current8bitRw();
  void setWideText(const char16_t* units, std::uint32_t n);
  bool decodeAs(int encodingId, const char* charsetName);
  bool encodeAs(int encodingId, const char* charsetName);
  bool editWide(bool (*edit)(std::u16string& text, char16_t a, char16_t b), char16_t a, char16_t b);
  bool changeCase(bool upper);
  void onlyUtf8() {
    m_utf8Valid = true;
    m_ansiValid = false;
    m_wideValid = false;
  }
  void onlyAnsi() {
    m_ansiValid = true;
    m_utf8Valid = false;
    m_wideValid = false;
  }
  void onlyWide(bool utf16) {
    m_wideValid = true;
    m_wideIsUtf16 = utf16;
    m_utf8Valid = false;
    m_ansiValid = false;
  }
  std::uint32_t wideUnit() const { return m_wideIsUtf16 ? 2 : 4; }
  std::uint32_t wideUnitsBytes() const;
  UINT widePage() const { return m_wideIsUtf16 ? 1200 : 12000; }

  std::uint32_t m_stringTag = kMultiStringTag;
  bool m_wideValid = false;
  bool m_ansiValid = true;
  bool m_utf8Valid = true;
  bool m_wideIsUtf16 = true;
  ByteBuffer m_wide;
  CharBuilder m_ansi;
  CharBuilder m_utf8;
  bool m_secure = false;
};

// A MultiString whose forms are wiped before their memory is released.
class SecureMultiString : public MultiString {
 public:
  SecureMultiString() { setSecure(true); }
};

// One MultiString shared between threads: hold a LockGuard on the section
// while using text().
class LockedMultiString : public CriticalSection, public ObjectBase {
 public:
  LockedMultiString() = default;
  // Waits for a current user before the string goes.
  ~LockedMultiString() override;
  MultiString& text() { return m_text; }

 private:
  MultiString m_text;
};
