#pragma once
// Bytes to text and back by encoding id (encoding_ids.h): the dispatch to
// the codecs behind DataEncoder (data_encoder.h) and behind core's
// binary encodings (the charset bridge).
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;

// The text that some encodings write besides the data: the charset named
// in Q and B words, and the mode and file name of the uuencode "begin"
// line (empty for "644" and "file.dat").
struct EncodingFields {
  const char* charset = "utf-8";
  const char* uuMode = "";
  const char* uuFileName = "";
};

// Appends the text form of the bytes; false for an id that is no encoding
// (0, 5, 9, above 26) and when a codec fails. "json" escapes only the
// appended text.
bool encodeByEncodingId(int id, const void* bytes, std::uint32_t n, CharBuilder& out, LogSink* log = nullptr,
                        const EncodingFields& fields = {});

// The bytes the text stands for, appended to out, or replacing its content
// when append is false. Id 8 (uuencode) is not decoded here (DataEncoder
// does, with its fields): like the ids that are no encoding, it gives false
// and leaves out alone.
bool decodeByEncodingId(int id, const CharBuilder& text, ByteBuffer& out, bool append, LogSink* log);
// Appends the bytes of n characters of text; the uuencode id reads the
// first section and drops its mode and file name.
bool decodeTextById(int id, const char* text, std::uint32_t n, ByteBuffer& out, LogSink* log);
