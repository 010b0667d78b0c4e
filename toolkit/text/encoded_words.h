#pragma once
// RFC 2047 encoded words ("=?charset?B?...?=" and "=?charset?Q?...?=") in
// header values, read back into text, and RFC 2231 parameter values. The
// writers are TextCodec's (text_codec.h).
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;

// Replaces the text by its utf-8 reading: every encoded word is decoded and
// converted from its charset ("8bit" read as utf-8; an unknown charset, and
// utf-8 itself, taken as they are with zero bytes left out); blanks between
// two words are dropped, other plain text is kept. A malformed word ends
// the value: it and what follows are dropped. A failed conversion logs
// "Errors in decoding from the specified charset." and goes on. True.
bool QB_DecodeToUtf8(CharBuilder& text, LogSink* log);

// True when every "=?" of the text opens a complete word, so that
// QB_DecodeToUtf8 drops nothing.
bool encodedWordsWellFormed(const CharBuilder& text);

// The bytes of the words as they are, with no charset conversion, appended
// to out; plain text loses its leading blanks. The text is not changed.
bool decodeEncodedWordsRaw(const CharBuilder& text, ByteBuffer& out);

// An RFC 2231 value (charset ' language ' percent-encoded value) as utf-8
// text, appended to out: the value is split at its first two apostrophes,
// charsetOut gets the charset in lower case and the language is dropped.
// Without two apostrophes the value is read in defaultCharset (null:
// utf-8). An unknown charset reads as utf-8. False only when out cannot
// grow.
bool decodeStarEncoded(const CharBuilder& value, const char* defaultCharset, CharBuilder& out,
                       CharBuilder& charsetOut, LogSink* log);
