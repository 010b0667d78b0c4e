#include "toolkit/httpapi/response_body_text.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_result.h"
#include "toolkit/xml/html_text.h"

namespace {

bool contains(const std::uint8_t* data, std::uint32_t n, const char* needle) {
  const std::uint32_t k = static_cast<std::uint32_t>(std::strlen(needle));
  for (std::uint32_t i = 0; i + k <= n; ++i)
    if (std::memcmp(data + i, needle, k) == 0) return true;
  return false;
}

bool hasHighBit(const ByteBuffer& body) {
  for (std::uint32_t i = 0; i < body.getSize(); ++i)
    if (body.getData()[i] & 0x80) return true;
  return false;
}

void appendRaw(const ByteBuffer& body, CharBuilder& out) {
  out.appendN(reinterpret_cast<const char*>(body.getData()), body.getSize());
}

// The body converted from the code page; false when that gives nothing.
bool appendConverted(const ByteBuffer& body, UINT codePage, CharBuilder& out, LogSink& log) {
  ByteBuffer converted;
  convertCodePage(codePage, 65001, body.getData(), body.getSize(), converted, &log);
  if (converted.getSize() == 0) return false;
  out.appendN(reinterpret_cast<const char*>(converted.getData()), converted.getSize());
  return true;
}

}  // namespace

bool convertResponseBodyToUtf8(const ByteBuffer& body, HttpResponseHeader& header, CharBuilder& out, LogSink& log) {
  const std::uint32_t n = body.getSize();
  if (n == 0) return true;
  const std::uint8_t* data = body.getData();

  CharBuilder contentType;
  const bool haveType = header.getFieldValue("Content-Type", contentType);
  // The media type alone: "application/json; charset=utf-8" is JSON.
  contentType.truncateAtChar(';');
  contentType.trim();
  bool isText = false, isHtml = false, isXml = false, isJson = false;
  if (haveType) {
    isText = contentType.beginsWithNoCase("text/") || contentType.equalsNoCase("application/xml") ||
             contentType.equalsNoCase("application/json") || contentType.equalsNoCase("application/x-javascript");
    CharBuilder lower(contentType);
    lower.toLowerCase();
    isHtml = lower.contains("html");
    isXml = lower.contains("xml");
    isJson = lower.contains("json");
  } else {
    const std::uint32_t head = n < 1024 ? n : 1024;
    if (contains(data, head, "<?xml")) isText = isXml = true;
    else if (contains(data, head, "<!DOCTYPE HTML")) isText = isHtml = true;
  }
  if (!isText) {
    log.logError("HTTP response body was binary (not text)");
    appendRaw(body, out);
    return false;
  }

  CharBuilder charset;
  header.getFieldParam("Content-Type", "charset", charset);
  charset.trim();
  ByteBuffer xmlUtf8;
  const ByteBuffer* source = &body;
  if (charset.getSize() == 0 && isJson) charset.setString("utf-8");
  if (charset.getSize() == 0 && hasHighBit(body)) {
    CharBuilder text;
    appendRaw(body, text);
    CharBuilder named;
    htmlGetCharset(text, named);
    if (isHtml) {
      charset.setSb(named);
    } else if (isXml) {
      // The declaration's encoding, utf-8 when it names none.
      UINT cp = named.getSize() ? codePageForCharsetName(named.getString()) : 65001;
      if (cp == 65001 || (cp && convertCodePage(cp, 65001, data, n, xmlUtf8, &log) && xmlUtf8.getSize())) {
        if (cp != 65001) source = &xmlUtf8;
        charset.setString("utf-8");
      } else {
        log.logError("Failed to convert XML response body to utf-8");
      }
    }
  }
  if (n > 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    charset.setString("utf-8");
    source = &body;
  }
  if (charset.getSize() == 0) {
    log.logInfo("No charset specified, assuming Windows-1252");
    charset.setString("windows-1252");
  }

  const std::uint32_t before = out.getSize();
  UINT codePage = codePageForCharsetName(charset.getString());
  if (codePage == 65001 || codePage == 20127 || charset.equalsNoCase("utf-8") || charset.equalsNoCase("us-ascii")) {
    appendRaw(*source, out);
  } else if (codePage == 0 || !appendConverted(*source, codePage, out, log)) {
    appendRaw(*source, out);
  }
  if (out.getSize() == before) {
    log.logError("HTTP response body was binary (not text)");
    appendRaw(body, out);
    return false;
  }
  return true;
}
