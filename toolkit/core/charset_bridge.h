#pragma once
// The code-page conversions core needs but does not own. The character-set
// layer, which sits above core, registers its converter here at start-up;
// until it does, conversions between the ANSI, OEM and other pages the
// stand-in layer knows, utf-8, UTF-16 and UTF-32 go through the stand-in
// layer's own functions.
#include <cstdint>

#include "platform/win_types.h"

class ByteBuffer;
class LogSink;

struct CharsetBridge {
  // Appends n bytes converted from one code page to another to out; false
  // when the input held bytes the source page does not define or the
  // target page cannot hold a character (out then holds the best effort).
  bool (*convert)(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                  LogSink* log);
  // The code page of a charset name; 0 when the name is unknown.
  UINT (*codePageForName)(const char* name);
};

// Null restores the built-in conversions; returns the previous bridge.
const CharsetBridge* registerCharsetBridge(const CharsetBridge* bridge);

bool convertCodePage(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                     LogSink* log);
UINT codePageForCharsetName(const char* name);

// The built-in conversions, for bridges that wrap them.
bool builtinConvertCodePage(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n,
                            ByteBuffer& out, LogSink* log);
UINT builtinCodePageForName(const char* name);
