#include "toolkit/core/charset_bridge.h"

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"

// A static library member is linked only when something the program needs
// is defined in it. Nothing the core needs is defined in the text layer, so
// its bridge would be left out of a program that uses only core classes;
// the text library's CMake target therefore puts
// --undefined=ks_text_charset_bridge on the link line of every program
// linking it (an undefined symbol is what makes the linker take the
// member). The weak reference resolves to null when the layer is absent.
#pragma weak ks_text_charset_bridge

namespace {

const CharsetBridge kBuiltin = {builtinConvertCodePage, builtinCodePageForName, builtinEncodingId,
                                builtinEncodeBytes,     builtinDecodeText,      nullptr,
                                nullptr,                nullptr,                nullptr};
// Null: the default bridge.
std::atomic<const CharsetBridge*> g_bridge{nullptr};

const CharsetBridge* defaultBridge() {
  const CharsetBridge* linked = ks_text_charset_bridge ? ks_text_charset_bridge() : nullptr;
  return linked ? linked : &kBuiltin;
}

UINT resolve(UINT cp) {
  if (cp == CP_ACP) return ansiCodePage();
  if (cp == CP_OEMCP) return oemCodePage();
  return cp;
}

bool validUtf8(const unsigned char* s, std::uint32_t n) {
  std::uint32_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::uint32_t t;
    std::uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c < 0xE0) {
      t = 1, min = 0x80;
    } else if (c >= 0xE0 && c < 0xF0) {
      t = 2, min = 0x800;
    } else if (c >= 0xF0 && c < 0xF5) {
      t = 3, min = 0x10000;
    } else {
      return false;
    }
    if (n - i <= t) return false;
    std::uint32_t cp = c & (0x3F >> t);
    for (std::uint32_t k = 1; k <= t; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return false;
    i += t + 1;
  }
  return true;
}

// Code units of UTF-16 or UTF-32 in either byte order to UTF-16 text.
bool wideToUtf16(UINT cp, const unsigned char* s, std::uint32_t n, std::u16string& out) {
  const bool big = cp == 1201 || cp == 12001;
  const std::uint32_t unit = (cp == 1200 || cp == 1201) ? 2 : 4;
  bool ok = n % unit == 0;
  for (std::uint32_t i = 0; i + unit <= n; i += unit) {
    std::uint32_t v = 0;
    for (std::uint32_t k = 0; k < unit; ++k) v |= std::uint32_t(s[i + (big ? unit - 1 - k : k)]) << (8 * k);
    if (unit == 2) {
      out.push_back(char16_t(v));
    } else if (v < 0x10000) {
      if (v >= 0xD800 && v < 0xE000) ok = false;
      out.push_back(char16_t(v));
    } else if (v <= 0x10FFFF) {
      v -= 0x10000;
      out.push_back(char16_t(0xD800 + (v >> 10)));
      out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(u'\xFFFD');
      ok = false;
    }
  }
  // A lone surrogate half has no utf-8 form.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char16_t u = out[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < out.size() && out[i + 1] >= 0xDC00 && out[i + 1] < 0xE000)
      ++i;
    else if (u >= 0xD800 && u < 0xE000)
      ok = false;
  }
  return ok;
}

void utf16ToWide(UINT cp, const std::u16string& text, std::string& out) {
  const bool big = cp == 1201 || cp == 12001;
  const std::uint32_t unit = (cp == 1200 || cp == 1201) ? 2 : 4;
  auto put = [&](std::uint32_t v) {
    for (std::uint32_t k = 0; k < unit; ++k) out.push_back(char(v >> (8 * (big ? unit - 1 - k : k))));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t v = text[i];
    if (unit == 4 && v >= 0xD800 && v < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      v = 0x10000 + ((v - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    put(v);
  }
}

bool isWidePage(UINT cp) { return cp == 1200 || cp == 1201 || cp == 12000 || cp == 12001; }

}  // namespace

const CharsetBridge& charsetBridge() {
  const CharsetBridge* bridge = g_bridge.load(std::memory_order_acquire);
  return bridge ? *bridge : *defaultBridge();
}

const CharsetBridge* registerCharsetBridge(const CharsetBridge* bridge) {
  const CharsetBridge* previous = g_bridge.exchange(bridge, std::memory_order_acq_rel);
  return previous ? previous : defaultBridge();
}

bool convertCodePage(UINT from, UINT to, const void* bytes, std::uint32_t n, ByteBuffer& out, LogSink* log) {
  return charsetBridge().convert(from, to, bytes, n, out, log);
}

UINT codePageForCharsetName(const char* name) { return charsetBridge().codePageForName(name); }

int binaryEncodingId(const char* name) { return charsetBridge().encodingId(name); }

bool encodeBinary(int id, const void* bytes, std::uint32_t n, CharBuilder& out) {
  return charsetBridge().encodeBytes(id, bytes, n, out);
}

bool decodeBinaryText(int id, const char* text, std::uint32_t n, ByteBuffer& out) {
  return charsetBridge().decodeText(id, text, n, out);
}

bool decodeEncodedWordsToUtf8(const char* text, std::uint32_t n, CharBuilder& out) {
  const CharsetBridge& bridge = charsetBridge();
  return bridge.decodeEncodedWords && bridge.decodeEncodedWords(text, n, out);
}

bool encodeQuotedPrintableText(const void* bytes, std::uint32_t n, std::uint32_t lineLength, CharBuilder& out) {
  const CharsetBridge& bridge = charsetBridge();
  return bridge.encodeQuotedPrintable && bridge.encodeQuotedPrintable(bytes, n, lineLength, out);
}

CaseMap16 caseMap16(bool upper) {
  const CharsetBridge& bridge = charsetBridge();
  if (upper) return bridge.toUpper16 ? bridge.toUpper16 : win::ToUpper16;
  return bridge.toLower16 ? bridge.toLower16 : win::ToLower16;
}

UINT resolveCharsetName(const char* name, int* bomPreference) {
  int preference = 0;
  const char* rest = name && *name ? name : "ansi";
  if (std::strncmp(rest, "bom-", 4) == 0 || std::strncmp(rest, "bom:", 4) == 0) {
    preference = 1;
    rest += 4;
  } else if (std::strncmp(rest, "no-bom-", 7) == 0 || std::strncmp(rest, "no-bom:", 7) == 0) {
    preference = 2;
    rest += 7;
  }
  if (bomPreference) *bomPreference = preference;
  if (std::strcmp(rest, "default") == 0 || std::strcmp(rest, "x-user-defined") == 0) return 0;
  if (equalsNoCase(rest, "ansi")) return ansiCodePage();
  if (equalsNoCase(rest, "oem")) return oemCodePage();
  return codePageForCharsetName(rest);
}

int builtinEncodingId(const char* name) {
  if (!name || equalsNoCase(name, "base64")) return 1;
  if (equalsNoCase(name, "hex")) return 3;
  return 0;
}

bool builtinEncodeBytes(int id, const void* bytes, std::uint32_t n, CharBuilder& out) {
  if (id == 3) return out.appendHexBytes(bytes, n, false);
  if (id != 1) return false;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = static_cast<const unsigned char*>(bytes);
  char quad[4];
  for (std::uint32_t i = 0; i < n; i += 3) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    if (i + 1 < n) v |= std::uint32_t(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    quad[0] = kAlphabet[v >> 18];
    quad[1] = kAlphabet[(v >> 12) & 63];
    quad[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    quad[3] = i + 2 < n ? kAlphabet[v & 63] : '=';
    if (!out.appendN(quad, 4)) return false;
  }
  return true;
}

bool builtinDecodeText(int id, const char* text, std::uint32_t n, ByteBuffer& out) {
  if (id == 3) return CharBuilder::decodeHexBytes(text, n, out);
  if (id != 1) return false;
  std::uint32_t acc = 0, bits = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const char c = text[i];
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') break;
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else return false;
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      if (!out.appendByte(std::uint8_t(acc >> bits))) return false;
    }
  }
  return true;
}

bool builtinConvertCodePage(UINT from, UINT to, const void* bytes, std::uint32_t n, ByteBuffer& out,
                            LogSink* log) {
  from = resolve(from);
  to = resolve(to);
  if (n == 0) return true;
  if (!bytes) return false;
  const auto* s = static_cast<const unsigned char*>(bytes);
  if (from == to) return out.append(s, n);
  try {
    std::u16string wide;
    bool ok = true;
    if (from == CP_UTF8) {
      ok = validUtf8(s, n);
      wide = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(s), n));
    } else if (isWidePage(from)) {
      ok = wideToUtf16(from, s, n, wide);
    } else if (win::IsKnownCodePage(from)) {
      wide = win::CodePageToUtf16(from, std::string_view(reinterpret_cast<const char*>(s), n));
    } else {
      if (log) log->logError("Unsupported code page");
      return false;
    }
    std::string result;
    if (to == CP_UTF8) {
      result = win::Utf16ToUtf8(wide);
    } else if (isWidePage(to)) {
      utf16ToWide(to, wide, result);
    } else if (win::IsKnownCodePage(to)) {
      bool usedDefault = false;
      result = win::Utf16ToCodePage(to, wide, &usedDefault);
      if (usedDefault) ok = false;
    } else {
      if (log) log->logError("Unsupported code page");
      return false;
    }
    bool appended = out.append(result.data(), std::uint32_t(result.size()));
    secureZero(wide.data(), wide.size() * sizeof(char16_t));
    secureZero(result.data(), result.size());
    return appended && ok;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

UINT builtinCodePageForName(const char* name) {
  static const struct {
    const char* name;
    UINT cp;
  } kNames[] = {{"utf-8", 65001},       {"utf8", 65001},        {"utf-16", 1200},      {"utf-16le", 1200},
                {"unicode", 1200},      {"utf-16be", 1201},     {"unicodefffe", 1201}, {"utf-32", 12000},
                {"utf-32le", 12000},    {"utf-32be", 12001},    {"us-ascii", 20127},   {"ascii", 20127},
                {"iso-8859-1", 28591},  {"latin1", 28591},      {"windows-1250", 1250}, {"windows-1251", 1251},
                {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255},
                {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258}, {"ibm437", 437},
                {"cp437", 437},         {"ansi", 0}};
  if (!name) return 0;
  for (const auto& e : kNames)
    if (equalsNoCase(name, e.name)) return e.cp ? e.cp : ansiCodePage();
  return 0;
}
