#pragma once
// The code-page conversions core needs but does not own. The character-set
// layer, which sits above core, supplies them: linking that library is
// enough, with no start-up call (see linkedCharsetBridge below). Without
// it, conversions between the ANSI, OEM and other pages the stand-in layer
// knows, utf-8, UTF-16 and UTF-32 go through the stand-in layer's own
// functions, and only base64 and hex are known as binary encodings.
#include <cstdint>

#include "platform/kernel32/win_types.h"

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
  // RFC 2047 encoded words of a text decoded to utf-8, appended to out.
  // The entries from here on may be null: the operation is then not
  // available (false) or, for the case mappings, the stand-in layer's.
  bool (*decodeEncodedWords)(const char* text, std::uint32_t n, CharBuilder& out);
  // Quoted-printable with soft line breaks after lineLength characters.
  bool (*encodeQuotedPrintable)(const void* bytes, std::uint32_t n, std::uint32_t lineLength, CharBuilder& out);
  // Simple case mapping of one UTF-16 unit.
  char16_t (*toLower16)(char16_t unit);
  char16_t (*toUpper16)(char16_t unit);
};

// The bridge in use: one registered by registerCharsetBridge, else the
// character-set layer's when it is linked, else the built-in one.
const CharsetBridge& charsetBridge();
// Null goes back to the default; returns the bridge used until now.
const CharsetBridge* registerCharsetBridge(const CharsetBridge* bridge);

// Where a code page argument may also name a binary-to-text encoding, 1 to
// 99 are encoding ids; 37 is EBCDIC, the one code page below 100.
inline bool isBinaryEncodingCodePage(UINT codePage) { return codePage >= 1 && codePage <= 99 && codePage != 37; }

bool convertCodePage(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n, ByteBuffer& out,
                     LogSink* log);
UINT codePageForCharsetName(const char* name);
int binaryEncodingId(const char* name);
bool encodeBinary(int id, const void* bytes, std::uint32_t n, CharBuilder& out);
bool decodeBinaryText(int id, const char* text, std::uint32_t n, ByteBuffer& out);
// False, out untouched, when no decoder is available.
bool decodeEncodedWordsToUtf8(const char* text, std::uint32_t n, CharBuilder& out);
bool encodeQuotedPrintableText(const void* bytes, std::uint32_t n, std::uint32_t lineLength, CharBuilder& out);
// The simple case mapping of one UTF-16 unit in use (the stand-in layer's
// without the character-set layer); loops take the function once.
using CaseMap16 = char16_t (*)(char16_t);
CaseMap16 caseMap16(bool upper);
inline char16_t caseLower16(char16_t unit) { return caseMap16(false)(unit); }
inline char16_t caseUpper16(char16_t unit) { return caseMap16(true)(unit); }

// A charset name read as the toolkit's charset arguments are: a leading
// "bom-" or "bom:" asks for a byte-order mark (1 in *bomPreference),
// "no-bom-" or "no-bom:" for none (2; otherwise 0); "default" and
// "x-user-defined" give 0, a null or empty name, "ansi" and "oem" the
// process code pages; any other name its code page, 0 when unknown.
UINT resolveCharsetName(const char* name, int* bomPreference);

// The built-in conversions, for bridges that wrap them.
bool builtinConvertCodePage(UINT fromCodePage, UINT toCodePage, const void* bytes, std::uint32_t n,
                            ByteBuffer& out, LogSink* log);
UINT builtinCodePageForName(const char* name);
// The built-in encodings are base64 (1) and hex (3).
int builtinEncodingId(const char* name);
bool builtinEncodeBytes(int id, const void* bytes, std::uint32_t n, CharBuilder& out);
bool builtinDecodeText(int id, const char* text, std::uint32_t n, ByteBuffer& out);

// The character-set layer's bridge. It defines this function (in
// toolkit/text/core_charset_bridge.cpp); core refers to it weakly, so that
// core links on its own (charset_bridge.cpp says how the definition gets
// into a program).
extern "C" const CharsetBridge* ks_text_charset_bridge();
