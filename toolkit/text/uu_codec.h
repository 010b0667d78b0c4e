#pragma once
// UuCodec: the uuencoded text form of a byte block: a "begin <mode> <name>"
// line, data lines of at most 45 bytes each led by a length character, then
// a line holding one grave accent and a line "end". Lines are written with
// CR LF; when read, a line ends at LF and its CRs are dropped. Every
// character reads as (c - 32) modulo 64, so blanks and grave accents are
// both 0. Built on the stack for one operation.
#include <cstdint>

#include "toolkit/core/char_builder.h"

class ByteBuffer;
class IntArray;
class LogSink;
class ObjectArray;

class UuCodec {
 public:
  UuCodec() = default;
  virtual ~UuCodec() = default;
  UuCodec(const UuCodec&) = delete;
  UuCodec& operator=(const UuCodec&) = delete;

  // Nothing at all for no data; an empty (or blank) mode writes "644", an
  // empty name "file.dat".
  void encode(const ByteBuffer& data, const char* mode, const char* fileName, CharBuilder& out);

  // The first section from text on: its mode (octal, without leading
  // zeros) and file name from the "begin" line, its bytes appended to out
  // up to the grave-accent line, a line beginning with "end" or the end of
  // the text. False without a "begin" line, an octal mode or a file name.
  bool decodeSection(const char* text, ByteBuffer& out, CharBuilder& modeOut, CharBuilder& nameOut, LogSink* log);
  // Data lines up to a zero-length line or the end of the text, after a
  // "begin" line when expectHeader is set or the text starts with one; the
  // header's file name is kept (getFileName).
  bool decode(const char* text, bool expectHeader, ByteBuffer& out);
  bool decodeSb(const CharBuilder& text, ByteBuffer& out);
  const char* getFileName() const { return fileName.getString(); }

  // Every section, wherever "begin " occurs: a new ByteBuffer and a new
  // CharBuilder name per decoded section appended to the arrays (which
  // take them). Returns how many sections were decoded.
  int decodeAll(const char* text, ObjectArray& outBuffers, ObjectArray& outNames, LogSink* log);
  int decodeAllInBuffer(ByteBuffer& data, ObjectArray& outBuffers, ObjectArray& outNames, LogSink* log);

  // The line from pos to the next LF (without it, CRs removed) in line;
  // returns where the next line starts, null when there is no line.
  static const char* nextLine(const char* pos, CharBuilder& line);
  // Reads lines until one begins with "begin " (any case), which is left
  // in line; returns the position after it, null when there is none.
  static const char* findBeginLine(const char* pos, CharBuilder& line);
  // The offsets of every "begin " in the text; returns their count.
  static int findBeginOffsets(const char* text, IntArray& offsets);
  // Up to three bytes of the group of four characters, as many as remain.
  // The stage (200 bytes) is handed to out once it holds more than 195;
  // false when out could not grow.
  static bool decodeGroup(const char* four, int remaining, std::uint8_t* stage, std::uint32_t* staged,
                          ByteBuffer& out);

  CharBuilder fileName;

 private:
  // Where the text after the lines read ends; *ok false when out could
  // not grow.
  static const char* decodeLines(const char* pos, bool stopAtEnd, ByteBuffer& out, bool* ok);
  // decodeSection; the position after the section, null on failure.
  static const char* decodeSectionAt(const char* text, ByteBuffer& out, CharBuilder& modeOut,
                                     CharBuilder& nameOut);
};
