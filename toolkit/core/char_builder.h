#pragma once
// CharBuilder: the toolkit's growable, NUL-terminated 8-bit string. It holds
// bytes; whether they are ANSI, utf-8 or binary is up to the caller. Texts of
// up to 81 bytes live in the object itself; longer ones move to a heap block
// (heap_block.h) that grows by a step that starts at 202 bytes and then
// follows half the capacity, capped at 500,000.
//
// All operations return true on success and false when memory is short
// unless a comment says otherwise. A null NUL-terminated string is accepted
// wherever one is taken.
#include <cstdint>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"

class ByteBuffer;
class CharBuilderArray;
class LogSink;
class MultiString;

class CharBuilder : public NonCopyable {
 public:
  static constexpr std::uint32_t kInlineSize = 82;
  static constexpr std::uint32_t kInitialStep = 202;
  static constexpr std::uint32_t kMaxStep = 500000;

  CharBuilder();
  explicit CharBuilder(const char* s);
  // Copies the secure flag and the text.
  CharBuilder(const CharBuilder& other);
  CharBuilder& operator=(const CharBuilder& other) {
    assign(other);
    return *this;
  }
  ~CharBuilder() override;

  bool assign(const CharBuilder& other);

  // Heap-allocated builders; null when memory is short.
  static CharBuilder* createNew();
  static CharBuilder* createNewN(const char* bytes, std::uint32_t n);
  static CharBuilder* createNewStr(const char* s);
  static CharBuilder* createNewCopy(const CharBuilder& other);
  static CharBuilder* createNewWithStep(std::uint32_t step);
  static void deleteObject(CharBuilder* sb);

  // Access.
  const char* getString() const { return m_current; }
  char* getString() { return m_current; }
  std::uint32_t getSize() const { return m_length; }
  // Pointer to byte i when i <= length (i == length gives the NUL), else null.
  const char* getAt(std::uint32_t i) const;
  char* getAt(std::uint32_t i);
  // Byte i, 0 past the end.
  char charAt(std::uint32_t i) const;
  char lastChar() const;
  bool isValid() const { return m_marker == kMarker; }
  bool checkMarker() const;
  std::uint32_t memoryUsage() const override { return heapSize(); }
  std::uint32_t heapSize() const { return m_heap ? m_capacity : 0; }
  std::uint32_t totalMemory() const { return heapSize() + sizeof(CharBuilder); }
  std::uint32_t getCapacity() const { return m_capacity; }
  bool isOnHeap() const { return m_heap != nullptr; }
  std::uint32_t getGrowthStep() const { return m_step; }
  void setGrowthStep(std::uint32_t step) { m_step = step; }
  void setSecure(bool flag) { m_secure = flag ? 1 : 0; }
  bool isSecure() const { return m_secure != 0; }
  // Copies min(length, size - 1) bytes and a NUL; returns the number copied.
  std::uint32_t copyToBuffer(char* buffer, std::uint32_t size) const;
  // A heap copy of the text with its NUL (release with heapBlockFree).
  char* dupString() const;
  char* dupStringLen(std::uint32_t* length) const;

  // Storage.
  // Makes room for n more bytes and the NUL; the only operation that refuses
  // a builder whose marker is wrong.
  bool expand(std::uint32_t n);
  void minimizeMemory();
  // Frees the heap block (wiping first when secure); the length is kept.
  void freeBlock();
  // Empties the text but keeps the heap block; nothing is wiped.
  void clear();
  void clearAndFree();
  void wipeAndFree();
  // Moves the other's text and block here; the other is left empty.
  CharBuilder* takeFrom(CharBuilder& other);
  // Takes the buffer's block as the text (the buffer must end in one zero
  // byte, which it is made to do).
  bool takeBuffer(ByteBuffer& buffer);
  // Hands the text out as a heap block the caller releases with
  // heapBlockFree and leaves the builder empty; null when an inline text
  // cannot be copied (the builder then unchanged).
  char* releaseBuffer(std::uint32_t* length);
  char* releaseBufferCap(std::uint32_t* length, std::uint32_t* capacity);

  // Setting and appending.
  bool setString(const char* s);
  bool setSb(const CharBuilder& other);
  bool append(const char* s);
  // Appends n bytes, then drops trailing NUL bytes from the text.
  bool appendN(const char* bytes, std::uint32_t n);
  bool appendChar(char c);
  bool appendChar2(char c) { return appendChar(c); }
  bool appendTwoChars(char a, char b);
  bool appendThreeChars(char a, char b, char c);
  bool append2(const char* s1, const char* s2);
  bool append3(const char* s1, const char* s2, const char* s3);
  CharBuilder& appendChained(const char* s);
  // False for an object that is not a live toolkit object, or for this
  // builder itself.
  bool appendSb(const CharBuilder& other);
  bool appendSbExact(const CharBuilder& other);
  bool appendExact(const char* s);
  // Counts above 0xC00000 or with bit 27 set are ignored (success).
  bool appendFill(char c, std::uint32_t n);
  bool appendBuffer(const ByteBuffer& buffer);
  bool prepend(const char* s);
  bool insertSbAt(const CharBuilder& other, std::uint32_t pos);

  // In-place editing: the kept bytes move down, the text is re-terminated.
  std::uint32_t removeChar(char c);
  std::uint32_t removeCharFrom(char c, std::uint32_t from);
  std::uint32_t removeNonAscii();
  void keepDigitsAndBlanks();
  void removeWhitespace();
  std::uint32_t removeControlChars();
  void keepNameChars();
  std::uint32_t sanitizePathChars();
  void removeBackslashes();
  void removeRange(std::uint32_t pos, std::uint32_t n);
  std::uint32_t truncateAt(std::uint32_t pos);
  void truncateTo(std::uint32_t n);
  void shorten(std::uint32_t n);
  bool truncateAtChar(char c);
  bool truncateAtLastChar(char c);
  CharBuilder* cutAtLastChar(char c, bool dropChar);
  void keepAfterChar(char c, bool dropChar);
  bool cutAtString(const char* s, bool keepString);
  bool removeBefore(const char* marker, bool inclusive);
  std::uint32_t replaceChar(char a, char b);
  // Exchanges character a for b in utf-8 text (byte-wise when the text and
  // both characters are 7-bit).
  void replaceCharUtf8(char16_t a, char16_t b);
  void replaceAnyOf5(const char* set, char c);
  void replaceAnyOf10(const char* set, char c);
  void replaceAnyOf20(const char* set, char c);
  std::uint32_t base64UrlToStd();
  void replaceNulWithSpace();
  void unshiftHighBitAlnum();

  // Trimming; each returns the number of bytes removed.
  std::uint32_t trim();
  std::uint32_t trimSpaces();
  std::uint32_t trimRight();
  std::uint32_t trimTrailingCrlf();
  std::uint32_t trimSymbols();
  std::uint32_t collapseWhitespace();

  // Case: ASCII letters, and the fixed Latin-1 ranges 0xC0-0xDF / 0xE0-0xFF.
  void toLowerCase();
  void toUpperCase();
  void lowerFirstChar();
  void capitalizeWords();

  // Numbers and hex.
  bool appendInt(std::int32_t v);
  bool appendUInt(std::uint32_t v);
  bool appendInt64(std::int64_t v);
  // width 8, 4 or 2: that many digits of the low bits; any other width: the
  // digits without leading zeros.
  bool appendHexInt(std::uint32_t v, bool lowerCase, int width);
  bool appendHexBytes(const void* bytes, std::uint32_t n, bool blankBefore);
  bool appendHexSpaced(const void* bytes, std::uint32_t n);
  // Eight groups of four digits a line, LF-separated.
  bool appendHexDump(const void* bytes, std::uint32_t n);
  bool decodeHex(ByteBuffer& out) const;
  // Digits are not validated; an odd count makes the first digit a byte of
  // its own.
  static bool decodeHexBytes(const char* text, std::uint32_t n, ByteBuffer& out);
  // Odd length: puts "0" in front and returns 1 on success, 0 on failure;
  // even length: returns length / 2.
  std::uint32_t evenHexLength();
  static std::uint32_t parseHexUInt(const char* s);
  std::int32_t toInt() const;
  std::uint32_t toUInt() const;
  double toDouble() const;
  std::int64_t toInt64() const;
  bool appendNameEqInt(const char* name, std::int32_t v);
  bool appendNameEqQuoted(const char* name, const char* value);
  bool appendFormatS(const char* pattern, const char* s);
  bool appendFormatD(const char* pattern, std::int32_t v);

  // Splitting: every piece is a new builder appended to the list. With
  // quotes, a double quote toggles a quoted part in which delimiters are
  // ordinary bytes; with escapes, a backslash makes the next byte ordinary.
  bool split(CharBuilderArray& list, char delim, bool quotes, bool escapes) const;
  bool splitAndTrim(CharBuilderArray& list, char delim, bool quotes, bool escapes) const;
  bool splitMax(CharBuilderArray& list, std::int32_t maxParts, char delim, bool quotes, bool escapes) const;
  bool splitLines(CharBuilderArray& list, bool quotes, bool escapes) const;
  bool splitAnyOf(CharBuilderArray& list, const char* set, bool quotes, bool escapes) const;
  bool splitLinesCrlf(CharBuilderArray& list) const;
  // Empty pieces are skipped; maxCount > 0 keeps at most that many pieces.
  bool splitByString(const CharBuilder& separator, CharBuilderArray& list, std::int32_t maxCount) const;
  bool splitAtChar(char c, CharBuilder& left, CharBuilder& right) const;
  bool splitAtLastChar(char c, CharBuilder& right);
  bool splitAfterLast(const char* marker, bool cut, CharBuilder& out);
  bool splitBefore(const char* marker, bool cut, CharBuilder& out);
  void splitNameValue(CharBuilder& name, CharBuilder& value, bool unquote) const;
  bool getNamedValue(const char* name, CharBuilder& out) const;
  std::uint32_t setFromLine(const char* s, bool trimIt, bool lowerIt);

  // Tokens and delimited fields.
  void tokenizeWith(CharBuilderArray& list, const char* separators) const;
  void tokenize(CharBuilderArray& list) const;
  std::uint32_t countTokens(const char* separators) const;
  std::uint32_t countFields(char delim, bool quotes, bool escapes) const;
  bool getField(std::uint32_t index, char delim, bool quotes, bool escapes, CharBuilder& out) const;
  bool replaceField(std::uint32_t index, char delim, bool quotes, bool escapes, const char* value);
  bool removeField(std::uint32_t index, char delim, bool quotes, bool escapes);

  // Leading runs of s appended to this builder; each returns the run length.
  std::uint32_t appendLeadingDigits(const char* s);
  std::uint32_t appendLeadingHexDigits(const char* s);
  std::uint32_t appendLeadingLetters(const char* s);
  std::uint32_t appendLeadingAlnum(const char* s);
  std::uint32_t appendLeadingIdentChars(const char* s);
  std::uint32_t appendLeadingWhitespace(const char* s);
  std::uint32_t appendLeadingNonWhitespace(const char* s);

  // Comparison and search; those over NUL-terminated strings stop at the
  // first NUL byte.
  bool equals(const char* s) const;
  bool equalsNoCase(const char* s) const;
  bool equalsNoCaseN(const char* s, std::uint32_t n) const;
  bool equalsSb(const CharBuilder& other) const;
  bool equalsSbNoCase(const CharBuilder& other) const;
  bool beginsWith(const char* s) const;
  bool beginsWithNoCase(const char* s) const;
  bool beginsWithN(const char* s, std::uint32_t n) const;
  bool beginsWithNoCaseN(const char* s, std::uint32_t n) const;
  bool endsWith(const char* s) const;
  bool endsWithNoCase(const char* s) const;
  bool contains(const char* s) const;
  // Folds ASCII letters and the Latin-1 letters 0xE0-0xFE.
  bool containsNoCase(const char* s) const;
  bool containsChar(char c) const;
  bool containsAnyOf(const char* s) const;
  bool containsByteInRange(std::uint8_t lo, std::uint8_t hi) const;
  bool matchesWildcard(const char* pattern, bool caseSensitive) const;
  int compare(const char* s) const;
  int compareNoCase(const char* s) const;
  const char* find(const char* s) const;
  std::int64_t indexOf(const char* s) const;
  std::int64_t indexOfNoCase(const char* s) const;
  const char* findLastChar(char c) const;
  std::uint32_t countChar(char c) const;
  bool getBetween(const char* begin, const char* end, CharBuilder& out) const;
  void appendBetween(const char* begin, const char* end, bool withMarkers, CharBuilder& out) const;
  bool appendUntil(const char* s, std::uint32_t from, std::uint32_t* offset, CharBuilder& out) const;

  // Tests of the content.
  bool is7bit(std::uint32_t n) const;
  bool isHex() const;
  bool isBase64() const;
  bool isWhitespaceOnly() const;
  bool isDecimalNumber(bool allowPoint) const;
  bool looksNumeric() const;
  bool isAsciiLetters(std::uint32_t n) const;
  bool hasNoLowerCase() const;
  bool hasNoTerminator() const;
  bool isValidUtf8() const;
  void countHighBytes(std::uint32_t* count, std::uint32_t* marked) const;

  // Turns bare web addresses of the target's text into anchors.
  static bool linkifyUrls(CharBuilder& target);
  // The same for the text after "<body", outside existing anchors.
  bool linkifyHtml();

 private:
  static constexpr std::uint8_t kMarker = 0xAA;

  bool ensureRoom(std::uint32_t k) {
    return std::uint64_t(m_length) + k + 1 <= (m_heap ? m_capacity : kInlineSize) || expand(k);
  }
  void appendRaw(const char* bytes, std::uint32_t n);
  void resetToInline();
  void wipeStorage();
  void setLength(std::uint32_t n) {
    m_length = n;
    m_current[n] = 0;
  }
  std::uint32_t trimWith(bool (*drop)(unsigned char), bool front, bool back);

  std::uint8_t m_marker = kMarker;
  std::uint8_t m_secure = 0;
  char* m_current;
  char m_inline[kInlineSize];
  char* m_heap = nullptr;
  std::uint32_t m_capacity = 0;
  std::uint32_t m_length = 0;
  std::uint32_t m_step = kInitialStep;

  // ---- Entity, URL and JSON coding (char_builder_coding.cpp); search and
  // replace, templates and word forms (char_builder_replace.cpp); code pages,
  // line ends and files (char_builder_codepages.cpp).
 public:
  bool encodeXmlEntities(std::uint32_t from);
  std::uint32_t decodeXmlEntities(std::uint32_t from);
  std::uint32_t decodeXmlBasic();
  // Escapes '<', '>' and every '&' that does not start a known entity or a
  // numeric reference; returns the number replaced.
  std::uint32_t encodeXmlKeepEntities();
  bool appendXmlEscaped(const char* s);
  bool appendXmlEscapedN(const char* s, std::uint32_t n);
  // CDATA when s holds a LF or a tab, else escaped.
  void appendXmlText(const char* s);
  bool appendXmlEndTag(const char* name);
  bool appendXmlElementArrays(const char* name, const char* content, std::uint32_t count,
                              const char* const* names, const char* const* values);
  void encodeHtmlBasic();
  // The text is taken as Windows-1252.
  bool encodeHtmlEntities();
  // Entities and character references to utf-8, or (Ansi) to Windows-1252.
  bool decodeHtmlEntities();
  bool decodeHtmlEntitiesAnsi();
  std::uint32_t replaceStrWithCp1252(const char* s, std::uint32_t code);
  // Percent-encoding in place; letters and digits always stay.
  bool urlEncodePath();
  bool urlEncodeUri();
  bool urlEncodePathQuery();
  bool urlEncodeUnreserved();
  bool urlEncodeFormValue();
  bool urlEncodeForm();
  bool jsonEscape();
  static bool jsonUnescape(const char* bytes, std::uint32_t n, CharBuilder& out);
  bool appendJsonStringMember(bool withComma, const char* name, const char* value);
  bool appendBase64(const void* bytes, std::uint32_t n);
  // Decodes the text by a named binary encoding, appending to out.
  bool decodeBinary(const char* encodingName, ByteBuffer& out, LogSink* log);
  // RFC 2047 encoded words to utf-8. Always true.
  bool decodeEncodedWords(LogSink* log);
  // Moves every ESC $ B ... ESC ( B run out into the list and leaves
  // "VX_ISO2022_<n>" in its place; restore puts them back.
  bool protectIso2022(CharBuilderArray& list);
  bool restoreIso2022(const CharBuilderArray& list);

  bool replaceFirst(const char* find, const char* repl, bool noCase);
  bool replaceLast(const char* find, const char* repl);
  bool replaceFirstWholeWord(const char* word, const char* repl, bool urlChars);
  std::uint32_t replaceAll(const char* find, const char* repl);
  std::uint32_t replaceAllNoCase(const char* find, const char* repl);
  std::uint32_t replaceAllWholeWord(const char* word, const char* repl, bool urlChars);
  std::uint32_t replaceAllWholeWordNoCase(const char* word, const char* repl);
  std::uint32_t replaceStrWithChar(const char* s, char c);
  std::uint32_t replaceCharInMatches(const char* find, char a, char b);
  bool replaceAfterLast(const char* marker, const char* s);
  bool replaceBetween(const char* begin, const char* end, const char* repl, bool dropMarkers);
  std::uint32_t replaceAllBetween(const char* begin, const char* end, const char* find, const char* repl);
  bool removeAllBetween(const char* begin, const char* end, bool caseSensitive);
  // Fills "{$name}" placeholders from map.getString(name, out); escaping 22
  // JSON-escapes the values, 4 URL-encodes them. Always 0.
  template <class Map>
  std::uint32_t expandTemplate(const Map& map, int escaping) {
    return expandTemplateWith(
        [](const void* m, const char* key, CharBuilder& out) {
          return static_cast<const Map*>(m)->getString(key, out);
        },
        &map, escaping);
  }
  // "%name%" references replaced by the environment's values.
  void expandEnvVars();
  void indentLines(char c, std::uint32_t n);
  void stripDirectory();
  void pluralize();
  void singularize();
  static const char* findWholeWord(const char* text, const char* word, bool caseSensitive, bool urlChars);
  static bool isWordChar(unsigned char c);
  static bool isUrlChar(unsigned char c);

  // Converts the text between code pages in place (0 and equal pages leave
  // it alone); returns the converter's result.
  bool convertCharset(std::uint32_t fromCodePage, std::uint32_t toCodePage, LogSink* log);
  bool convertToAnsi(std::uint32_t fromCodePage);
  bool convertFromAnsi(std::uint32_t toCodePage);
  bool convertToOem(std::uint32_t fromCodePage);
  bool convertFromOem(std::uint32_t toCodePage);
  bool ansiToUtf8();
  bool utf8ToAnsi();
  // The text as UTF-16 into out (cleared first); the builder is unchanged.
  bool ansiToUtf16(ByteBuffer& out) const;
  bool utf8ToUtf16(ByteBuffer& out) const;
  // Appends NUL-terminated UTF-16 as utf-8.
  bool appendUtf16(const char16_t* wide);
  // CR or LF alone becomes CR LF; returns the number changed.
  std::uint32_t toCrlf();
  std::uint32_t crlfToLf();
  bool appendCrlf();
  // The system's text for a Windows error code, or "x" when it has none.
  void appendWindowsError(std::uint32_t code);
  void appendLastError();
  // Appends a file's bytes; a UTF-16 mark converts the text to utf-8 and a
  // utf-8 mark is dropped.
  bool loadFile(MultiString& path, LogSink* log);
  bool loadFileAnsiPath(const char* ansiPath, LogSink* log);
  // A "file:///" prefix is dropped and '|' read as ':'; null on failure.
  static CharBuilder* loadNewFromFile(MultiString& path, LogSink* log);
  static CharBuilder* loadNewFromFileUtf8(const char* utf8Path, LogSink* log);
  bool saveToFile(const char* utf8Path, LogSink* log) const;
  bool appendToFile(const char* utf8Path, LogSink* log) const;
  bool equalsFileContent(const char* utf8Path) const;

 private:
  using TemplateLookup = bool (*)(const void* map, const char* key, CharBuilder& out);
  std::uint32_t expandTemplateWith(TemplateLookup lookup, const void* map, int escaping);
  // Makes block (capacity bytes, text of length bytes) the current one.
  void adoptBlock(char* block, std::uint32_t capacity, std::uint32_t length);
  bool percentEncode(const char* keep, bool form);
  bool replaceOne(const char* at, std::uint32_t findLength, const char* repl);
};

// A CharBuilder shared between threads: each operation runs under the lock.
class LockedCharBuilder : public CriticalSection, public ObjectBase {
 public:
  LockedCharBuilder() = default;
  ~LockedCharBuilder() override;

  bool setSb(const CharBuilder& other);
  bool setString(const char* s);
  void clear();
  bool append(const char* s);
  bool appendSb(const CharBuilder& other);
  bool appendN(const char* bytes, std::uint32_t n);
  void shorten(std::uint32_t n);
  std::uint32_t trim();
  std::uint32_t getSize();
  bool appendInt(std::int32_t v);
  bool appendUInt(std::uint32_t v);
  bool appendInt64(std::int64_t v);
  bool endsWith(const char* s);
  bool equals(const char* s);
  // Appends the wrapped text to out.
  bool copyTo(CharBuilder& out);

 private:
  CharBuilder m_sb;
};
