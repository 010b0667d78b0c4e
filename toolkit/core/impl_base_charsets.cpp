// The charset conversions of argument text that every component shares.
#include <string>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

// The ids of the .NET bindings; the binding id of this system is 0.
constexpr std::int32_t kBindingId = 0;
constexpr std::int32_t kDotNetBindings[] = {1, 2, 3, 4, 5, 6, 33, 264, 464, 564, 664};

// The name lower-cased, with a leading "bom:" removed; says whether it was
// there.
std::string lowerName(const char* name, bool* bom) {
  std::string s = name ? name : "";
  // The letters A to Z alone are folded, by adding 32, so the result does not depend on the locale
  // and bytes of other characters pass unchanged.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  *bom = s.compare(0, 4, "bom:") == 0;
  // The prefix is compared after lower-casing, so "BOM:UTF-8" sets the flag and becomes "utf-8".
  if (*bom) s.erase(0, 4);
  return s;
}

bool writeBytes(MultiString& text, UINT codePage, bool withMark, ByteBuffer& out) {
  if (withMark) return text.appendBytesWithBom(codePage, out);
  // ISO-8859-1 text is written as windows-1252, which also has the
  // characters of 0x80-0x9F.
  return text.appendBytesInCodePage(codePage == 28591 ? 1252 : codePage, out);
}

}  // namespace

bool isDotNetBinding() {
  for (std::int32_t id : kDotNetBindings)
    if (id == kBindingId) return true;
  return false;
}

bool textToCharsetBytesIn(const char* charsetName, int codePage, int bomPreference, MultiString& text,
                          ByteBuffer& out, bool bomWanted, bool hintWanted, bool leaveContext, LogSink& log) {
  // Both objects are marked secure before bytes are written, and they stay marked after the call.
  out.setSecure(true);
  text.setSecure(true);
  // Preference 2 overrules even an explicit request, 1 asks for the mark by itself, and 0 leaves
  // the choice to bomWanted.
  const bool mark = bomPreference != 2 && (bomWanted || bomPreference == 1);
  if (writeBytes(text, static_cast<UINT>(codePage), mark, out)) return true;
  log.logError("Character encoding conversion failed.");
  log.logData("Charset", charsetName ? charsetName : "");
  // This is the buffer's whole size, so bytes it held before the call are counted too.
  log.logDataUint("ConvertedToNumBytes", out.getSize());
  if (hintWanted)
    log.logInfo("Hint: set the Charset property to the charset the text is meant to be in (utf-8 holds every "
                "character).");
  // Once this has run, a caller that gets false must not leave the context a second time.
  if (leaveContext) {
    logSuccessTo(false, log);
    log.leaveContext();
  }
  return false;
}

bool textToCharsetBytesNamed(const char* charsetName, MultiString& text, ByteBuffer& out, bool hintWanted,
                             bool leaveContext, LogSink& log) {
  bool bom = false;
  // The prefix has to come off before the name is resolved. The request it carries is then weighed
  // against the charset's own preference in textToCharsetBytesIn.
  const std::string name = lowerName(charsetName, &bom);
  int preference = 0;
  const UINT cp = resolveCharsetName(name.c_str(), &preference);
  return textToCharsetBytesIn(name.c_str(), static_cast<int>(cp), preference, text, out, bom, hintWanted,
                              leaveContext, log);
}

bool textToCodePageBytes(UINT codePage, bool bomWanted, MultiString& text, ByteBuffer& out, LogSink& log) {
  // This empties the buffer first, where textToCharsetBytesIn appends to it.
  out.clear();
  if (writeBytes(text, codePage, bomWanted, out)) return true;
  if (log.verbose()) {
    log.logError("Warning: Character encoding conversion not completely successful.");
    log.logDataUint("codePage", codePage);
    log.logDataUint("szUtf8", text.getUtf8Size());
    log.logDataUint("outSize", out.getSize());
  }
  return false;
}

bool textToCodePageBytesNamed(const char* charsetName, MultiString& text, ByteBuffer& out, LogSink& log) {
  bool bom = false;
  const std::string name = lowerName(charsetName, &bom);
  int preference = 0;
  const UINT cp = resolveCharsetName(name.c_str(), &preference);
  // The same rule as in textToCharsetBytesIn: a preference of 2 wins over a "bom:" prefix.
  return textToCodePageBytes(cp, preference != 2 && (bom || preference == 1), text, out, log);
}

bool decodeBytesToText(UINT codePage, const ByteBuffer& bytes, MultiString& out, LogSink& log) {
  const char* data = reinterpret_cast<const char*>(bytes.getData());
  if (isBinaryEncodingCodePage(codePage)) {
    CharBuilder text;
    // The scratch text takes over the secure setting of out, so that secure content does not pass
    // through an ordinary buffer on its way.
    text.setSecure(out.isSecure());
    if (!encodeBinary(static_cast<int>(codePage), bytes.getData(), bytes.getSize(), text)) return false;
    return out.appendSbUtf8(text);
  }
  if (codePage == CP_UTF8) return out.appendUtf8N(data, bytes.getSize());
  ByteBuffer utf8;
  utf8.setSecure(out.isSecure());
  const bool ok = convertCodePage(codePage, CP_UTF8, data, bytes.getSize(), utf8, &log);
  // The append is the left operand, so whatever was converted is added even when ok is false. With
  // the operands swapped, a failed conversion would add nothing. A false result can therefore come
  // with a longer out.
  return out.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize()) && ok;
}

bool decodeBytesToTextNamed(const char* charsetName, const ByteBuffer& bytes, MultiString& out, LogSink& log) {
  bool bom = false;
  const std::string name = lowerName(charsetName, &bom);
  // Null is passed because a byte-order mark preference matters for writing, not for decoding; the
  // prefix flag is dropped for the same reason.
  return decodeBytesToText(resolveCharsetName(name.c_str(), nullptr), bytes, out, log);
}
