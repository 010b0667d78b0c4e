#pragma once
// BinaryDataLog: named pieces of binary traffic kept in order of arrival
// and rendered as text, one piece per line, in C-style escapes or in
// hexadecimal; and the byte encoders it renders with, with the reader that
// turns the escaped form back into bytes.
//
// Nothing secret goes into such a log: keys, session ids, passwords and
// keyboard-interactive answers are never recorded here.
#include <cstdint>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/int_array.h"
#include "toolkit/core/object_array.h"

class ByteBuffer;
class MultiString;

class BinaryDataLog : public CriticalSection {
 public:
  BinaryDataLog();
  ~BinaryDataLog() override;

  // The bytes data[start] .. data[size - 1] under the name (null: "unnamed").
  // Nothing at all, not even a new id, when size is 0 or start >= size.
  void addBytes(const char* name, const std::uint8_t* data, std::uint32_t size, std::uint32_t start);
  void addBufferFrom(const char* name, const ByteBuffer& buffer, std::uint32_t start);
  void addBuffer(const char* name, const ByteBuffer& buffer);
  // The entries go; the names keep their ids.
  void clearEntries();
  // For each non-empty entry "\r\n<name>: <data>" at a width of 80, then a
  // final "\r\n". "hex" (any case) renders hexadecimal; anything else, and
  // null, the escaped form.
  void dumpTo(const char* format, MultiString& out);

  std::uint32_t numEntries() const { return static_cast<std::uint32_t>(m_entryData.size()); }
  // The names given an id so far.
  std::uint32_t numNames() const { return m_nextId; }

 private:
  std::uint32_t m_nextId = 0;
  HashMap m_idsByName;
  HashMap m_namesById;
  IntArray m_entryIds;
  ObjectArray m_entryData;
};

// Every byte escaped as in C (blanks, quotes, question marks and
// backslashes too); after a line feed, or once a line holds `width`
// characters or more, CR LF and a tab follow.
void escapeBytesWrapped(const ByteBuffer& buffer, MultiString& out, std::uint32_t width);
// Readable text: printable bytes, blanks, CR, LF and tabs as they are; the
// other control bytes and bytes from 127 escaped. Not meant to be read back.
void escapeBytes(const ByteBuffer& buffer, MultiString& out);
// Two upper-case hex digits per byte; CR LF and a tab after every `width`
// digits.
void hexBytesWrapped(const ByteBuffer& buffer, MultiString& out, std::uint32_t width);
// The bytes of the escaped form (the text's system code page form is read).
// CR, LF, blanks and tabs are layout and skipped; "\xHH" reads its two
// characters as upper-case hex digits, capped at 255; a backslash before an
// unknown character gives nothing; a cut-off escape ends the reading.
void unescapeBytes(MultiString& text, ByteBuffer& out);
void unescapeBytesN(const char* text, std::uint32_t length, ByteBuffer& out);
