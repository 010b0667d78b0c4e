#pragma once
// CharsetConverter: the one road between code pages. A small object made on
// the stack for one or a few calls; it owns no tables (they are process-wide,
// code_page_tables.h) and keeps nothing from one call to the next.
//
// UTF-8, UTF-16 and UTF-32 are converted by code, GSM 7-bit, ISO-2022 and
// UTF-7 by their own coders, and every other code page through UTF-16 in
// host order (the pivot): source to UTF-16, UTF-16 to target, with the
// table-driven engines below.
//
// Every conversion appends to out (never clears it) and returns true or
// false; on false out may hold part of the result. Input that a table
// cannot map is dropped: the to-Unicode engines still return true, the
// from-Unicode ones false. Null bytes or a length of 0 are success with
// nothing appended.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class CodePageTable;
class LogSink;
class SingleByteTable;

class CharsetConverter {
 public:
  CharsetConverter() = default;
  virtual ~CharsetConverter() = default;
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // Code page 0 on one side means the other side's. Code pages below 100
  // other than 37 fail, as does a page no engine knows, except towards
  // 1201 (UTF-16BE), which fails only when memory runs out. Seven or more
  // bytes starting "%PDF-1" are copied unchanged whatever the pages. Half a
  // UTF-16 unit at the end of the input is dropped and fails the call; a
  // partial UTF-32 unit is ignored.
  bool EncConvert(int fromCodePage, int toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                  LogSink* log);
  // EncConvert without its PDF rule (for the stages inside a conversion).
  bool convertPages(int s, int t, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  // The target's byte-order mark (UTF-8, UTF-16LE or UTF-16BE only), then
  // EncConvert; the mark stays even when the conversion fails.
  bool convertWithBom(int fromCodePage, int toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                      LogSink* log);

  // Named charsets. An unknown source name logs "Unrecognized fromCharset"
  // with the name and is read as utf-8; an unknown target name is written
  // as utf-8 (with an info line); between two names, an unknown one fails.
  bool convertFromNamedCharset(const CharBuilder& fromCharset, int toCodePage, const void* bytes, std::uint32_t n,
                               ByteBuffer& out, LogSink* log);
  bool convertFromCharsetName(const char* fromCharset, int toCodePage, const void* bytes, std::uint32_t n,
                              ByteBuffer& out, LogSink* log);
  bool convertToNamedCharset(int fromCodePage, const CharBuilder& toCharset, const void* bytes, std::uint32_t n,
                             ByteBuffer& out, LogSink* log);
  bool convertToCharsetName(int fromCodePage, const char* toCharset, const void* bytes, std::uint32_t n,
                            ByteBuffer& out, LogSink* log);
  bool convertToNamedCharsetBom(int fromCodePage, const CharBuilder& toCharset, const void* bytes,
                                std::uint32_t n, ByteBuffer& out, LogSink* log);
  bool convertBetweenNamedCharsets(const CharBuilder& fromCharset, const CharBuilder& toCharset, const void* bytes,
                                   std::uint32_t n, ByteBuffer& out, LogSink* log);

  // The process ANSI and OEM code pages on one side.
  bool convertFromAnsi(int toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  bool convertToAnsi(int fromCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  bool convertFromOem(int toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  bool convertToOem(int fromCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);

  // The error policy. Only action 0 (drop what cannot be mapped) is
  // offered: the engines treat every value as 0.
  void setErrorAction(std::int32_t action) { m_errorAction = action; }
  void setAltCodePage(std::int32_t codePage) { m_altCodePage = codePage; }
  // Caps the length at 100; copies the bytes when there are any.
  void setSubstitution(const void* bytes, std::uint32_t n);

  // The Unicode core of EncConvert: byte-order marks, GSM 7-bit, the
  // US-ASCII shortcut, UTF-16/UTF-32/UTF-7 sources, then the engines.
  bool convert_a(int fromCodePage, int toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                 LogSink* log);

  // The engines. UTF-16 is the pivot: 2-byte units, little-endian (the
  // hosts this runs on are little-endian).
  bool convertToUnicodeHC(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                          LogSink* log);
  bool convertToUnicodeByLookup(const SingleByteTable& table, const std::uint8_t* bytes, std::uint32_t n,
                                ByteBuffer& out, LogSink* log);
  bool convertToUnicodeHCVar(const CodePageTable* table, const std::uint8_t* bytes, std::uint32_t n,
                             ByteBuffer& out, LogSink* log);
  bool convertFromUnicodeHC(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                            LogSink* log);
  bool convertFromUnicodeByHash(const CodePageTable* table, const std::uint8_t* bytes, std::uint32_t n,
                                ByteBuffer& out, LogSink* log);
  // UTF-16 to UTF-8; false for an odd length (the last byte is ignored).
  bool convertFromUnicode(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  // UTF-8 to UTF-16; ill-formed sequences are dropped.
  bool cv_utf8_to_utf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);

  // Whether the table engines convert a code page (in both directions).
  static bool isTableDrivenPage(int codePage);

  // The fast paths (on by default): lookups in plain arrays derived from
  // the tables, UTF-8 straight to table pages without the UTF-16 pivot,
  // runs of ASCII several bytes at a time and the vector UTF loops of
  // utf_transcode.h. Off, the engines read the tables themselves byte by
  // byte; the results are the same, which the tests check.
  static void setFastPaths(bool on);
  static bool fastPaths();

  bool m_combineSurrogates = true;
  std::int32_t m_errorAction = 0;
  std::int32_t m_altCodePage = 0;
  std::int32_t m_substLength = 0;
  std::uint8_t m_substBytes[100] = {};
  std::int32_t m_fromCodePage = 0;
  std::int32_t m_toCodePage = 0;
  bool m_pivotFirstStage = false;
  bool m_pivotSecondStage = false;

 private:
  // A table page straight to UTF-8: the same bytes as the pivot route,
  // without the pivot.
  bool convertTableToUtf8(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log);
  bool pivot(int fromCodePage, int toCodePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
             LogSink* log);
  // UTF-8 to a table page without the pivot, the same bytes and result;
  // false also when the page has no reverse array.
  bool convertUtf8ToTablePage(int codePage, const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out,
                              LogSink* log);
};
