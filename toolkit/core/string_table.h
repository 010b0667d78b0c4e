#pragma once
// StringTable: an ordered list of 8-bit strings (utf-8 by convention) kept
// back to back in one block, with each string's offset and length, so a
// string may hold any byte, NUL included. It splits text into strings,
// reads and writes text files line by line and answers index and substring
// queries. Every operation but size() holds the table's own recursive lock,
// so one table may be shared between threads. Strings are never removed
// one by one, only all at once by clear().
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/object_base.h"

class CharBuilder;
class LogSink;
class MultiString;

class StringTable : public ObjectBase, public CriticalSection {
 public:
  StringTable() = default;
  ~StringTable() override;
  static StringTable* createNew();

  std::int32_t size() const { return m_count; }
  void clear();
  // Room for extraBytes more text, and the growth step of the index arrays.
  bool reserve(std::int32_t extraBytes, std::int32_t growthStep);

  // A failed append leaves the table as it was; an empty string is refused
  // unless allowEmpty.
  bool append(bool allowEmpty, const CharBuilder& s);
  bool appendBytes(bool allowEmpty, const void* p, std::uint32_t n);
  // Appends string index to out (not emptied first).
  bool get(std::int32_t index, CharBuilder& out);
  // The first string at or after startIndex (0 when negative) that holds
  // the pattern; without case, ASCII and Latin-1 letters fold. An empty
  // pattern is held by every string. -1 when none or for a null pattern.
  std::int32_t findSubstring(std::int32_t startIndex, const char* pattern, bool caseSensitive);
  // Every string followed by CR LF.
  bool appendAllLines(CharBuilder& out);

  // Fields between delimiters (empty ones too, and always a last one).
  // With quotes, a delimiter between double quotes does not split; with
  // escapes, one after a backslash does not. Quotes and backslashes stay in
  // the fields. A null text appends nothing.
  bool appendSplit(const char* text, char delimiter, bool quotes, bool escapes);
  // Lines ended by LF, their trailing CR and LF removed; a final LF adds no
  // empty line.
  bool appendLines(const char* text);

  // The lines of a text file in the named charset, converted to utf-8. The
  // file is decoded whole before it is split, so UTF-16 files read right; a
  // byte-order mark is dropped; a line longer than maxLineLen - 1 bytes
  // gives several strings, cut between characters. maxLineLen below 2
  // fails.
  bool appendLinesFromFile(std::int32_t maxLineLen, const char* charsetName, MultiString& path, LogSink* log);
  // Every string as one line (CR LF) in the named charset, without a
  // byte-order mark; strings are written whole, NULs included.
  bool saveToFile(const char* charsetName, MultiString& path, LogSink* log);

 private:
  bool appendLocked(bool allowEmpty, const std::uint8_t* p, std::uint32_t n);
  bool appendLinePieces(const std::uint8_t* p, std::uint32_t n, std::uint32_t maxPiece);

  std::int32_t m_count = 0;
  ByteBuffer m_text;
  IntArray m_offsets;
  IntArray m_lengths;
};
