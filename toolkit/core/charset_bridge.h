#pragma once
// The code-page conversions core needs but does not own. The character-set
// layer, which sits above core, registers its converter here at start-up;
// until it does, conversions between the ANSI, OEM and other pages the
// stand-in layer knows, utf-8, UTF-16 and UTF-32 go through the stand-in
// layer's own functions.
#include <cstdint>

#include "platform/win_types.h"

class ByteBuffer;
class CharBuilder;
class LogSink;

struct CharsetBridge {
  // Appends n bytes converted from one code page to another to out; false
  // when the input held bytes the source page does not define or the
  // target page cannot hold a character (out then holds the best effort).
  bool (*convert)(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                  LogSink* log);
  // The code page of a charset name; 0 when the name is unknown.
  UINT (*codePageForName)(const char* name);
  // Binary-to-text encodings by id (1 base64, 2 quoted-printable, 3 hex,
  // ...): the id of a name (0 when unknown), bytes appended to out as
  // text, text appended to out as bytes.
  int (*encodingId)(const char* name);
  bool (*encodeBytes)(int id, const void* bytes, std::uint32_t n, CharBuilder& out);
  bool (*decodeText)(int id, const char* text, std::uint32_t n, ByteBuffer& out);
  // RFC 2047 encoded words of a text decoded to utf-8, appended to out;
  // null when the character-set layer has not registered.
  bool (*decodeEncodedWords)(const char* text, std::uint32_t n, CharBuilder& out);
};

// Null restores the built-in conversions; returns the previous bridge.
const CharsetBridge* registerCharsetBridge(const CharsetBridge* bridge);

bool convertCodePage(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                     LogSink* log);
UINT codePageForCharsetName(const char* name);
int binaryEncodingId(const char* name);
bool encodeBinary(int id, const void* bytes, std::uint32_t n, CharBuilder& out);
bool decodeBinaryText(int id, const char* text, std::uint32_t n, ByteBuffer& out);
// False, out untouched, when no decoder is registered.
bool decodeEncodedWordsToUtf8(const char* text, std::uint32_t n, CharBuilder& out);

// The built-in conversions, for bridges that wrap them.
bool builtinConvertCodePage(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n,
                            ByteBuffer& out, LogSink* log);
UINT builtinCodePageForName(const char* name);
// The built-in encodings are base64 (1) and hex (3).
int builtinEncodingId(const char* name);
bool builtinEncodeBytes(int id, const void* bytes, std::uint32_t n, CharBuilder& out);
bool builtinDecodeText(int id, const char* text, std::uint32_t n, ByteBuffer& out);
