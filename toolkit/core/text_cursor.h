#pragma once
// TextCursor: an 8-bit text owned by the cursor and a read position, for
// the hand-written scanners (XML, HTML tags, MIME header fields). Skips
// and seeks move the position; captures append the run up to a stop to a
// caller's builder (never clearing it first) and move to the stop, copying
// the bytes as they stand: nothing is unescaped or unquoted. Every scan
// stops at the first NUL, so an embedded NUL ends it early, and the
// position never passes the terminator. When a stop never comes, a capture
// takes the rest of the text. A set of characters is a NUL-terminated
// string; a null or empty set makes the set operations do nothing.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class ByteBuffer;
class LogSink;

class TextCursor {
 public:
  TextCursor() = default;
  explicit TextCursor(const char* s);
  // The bytes of the buffer (trailing NUL bytes are not part of the text).
  explicit TextCursor(const ByteBuffer& b);
  // The file at the utf-8 path; ok tells whether it was read.
  TextCursor(const char* path, bool& ok, LogSink* log);
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;
  virtual ~TextCursor() = default;

  // Position 0 afterwards. s may lie in the cursor's own text; a failed
  // copy changes nothing.
  void setText(const char* s);
  const char* setTextFrom(const CharBuilder& src);
  // The position stays.
  bool appendText(const char* s);
  bool appendTextN(const char* data, std::uint32_t n);
  CharBuilder& getText() { return m_text; }
  std::int32_t position() const { return m_pos; }
  // Every c from the position on; the new length.
  std::int32_t removeCharAhead(char c);

  bool atEnd() const { return here() == 0; }
  // The character at the position (NUL at the end), which is passed.
  char nextChar();
  void takeChar(CharBuilder& out);
  // Scans without moving: true at the first c, false at the end or at a
  // character of stopSet (tested first).
  bool lookAheadFor(char c, const char* stopSet) const;
  // The decimal digits at the position (32-bit wrap-around); false, 0,
  // when there are none.
  bool readInt(std::int32_t& out);

  void skipCharsIn(const char* set);
  void skipChar(char c);
  void skipChars4(char a, char b, char c, char d);
  void seekChar(char c);
  void seekCharIn(const char* set);
  // True at the first target or at the end; false at the first stop
  // (tested first), where the position then is.
  bool seekCharBefore(char target, char stop);
  // Just after an opening '(': to the ')' that closes it (not passed).
  void skipToCloseParen();
  // To the start of the next occurrence of s (ASCII and Latin-1 letters
  // folded); false, the position kept, when there is none.
  bool seekNoCase(const char* s);
  bool skipPastNoCase(const char* s);
  bool skipPast(const char* s);

  // Results are false only when out cannot grow, unless noted.
  bool captureUntilChar(char c, CharBuilder& out);
  // Stops at any of exactly 2, 4, 5 or 7 bytes of chars.
  bool captureUntilAny2(const char* chars, CharBuilder& out) { return captureUntilAnyN(chars, 2, out); }
  bool captureUntilAny4(const char* chars, CharBuilder& out) { return captureUntilAnyN(chars, 4, out); }
  bool captureUntilAny5(const char* chars, CharBuilder& out) { return captureUntilAnyN(chars, 5, out); }
  bool captureUntilAny7(const char* chars, CharBuilder& out) { return captureUntilAnyN(chars, 7, out); }
  // To the next character of set; the number of bytes copied.
  std::int32_t captureToken(const char* set, CharBuilder& out);
  // To the next character of set that does not follow a backslash (only
  // the one byte before is looked at, and not for the run's first).
  bool captureUntilIn(const char* set, CharBuilder& out);
  // To the next c not taken by a backslash, which takes the character after
  // it.
  bool captureUntilCharEscaped(char c, CharBuilder& out);
  // To the next c outside single- or double-quoted parts; when there is
  // none, as captureUntilChar (so an unbalanced quote does not take the
  // rest of the text).
  bool captureUntilCharUnquoted(char c, CharBuilder& out);
  // The same where ESC $ B ... ESC ( B stretches hold double-byte text whose
  // bytes open no quoted part, and a quote right after a closing one opens
  // none either.
  bool captureUntilCharUnquotedJis(char c, CharBuilder& out);
  // Through the end of the next occurrence of s (folded as seekNoCase);
  // false, nothing copied and the position kept, when there is none.
  bool captureThroughNoCase(const char* s, CharBuilder& out);
  // Copies and passes characters until close brings depth to 0 (close is
  // tested first); false when the text ends first.
  bool captureBalanced(char open, char close, std::int32_t depth, CharBuilder& out);

 private:
  const char* at() const { return m_text.getString() + m_pos; }
  char here() const { return *at(); }
  bool captureUntilAnyN(const char* chars, std::uint32_t n, CharBuilder& out);
  // Appends the bytes from the position to `end` and moves there.
  bool takeRunTo(const char* end, CharBuilder& out);
  bool captureUnquoted(char c, bool jis, CharBuilder& out);

  CharBuilder m_text;
  std::int32_t m_pos = 0;
};
