// What happens to a response body after it was read: gzip unpacked in
// memory or in the file it went to, and text bodies made UTF-8.
#include <cstring>

#include "toolkit/compress/gzip.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/http/content_types.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_post_process.h"
#include "toolkit/http/http_result.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/text/charset_converter.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/xml/html_text.h"

namespace {

// What a body in memory may inflate to: the options' bound, else what a
// buffer can hold.
constexpr std::uint64_t kMemoryOutputMax = 0xFFFFFF00u;

bool contentEncodingIsGzip(HttpResult& response) {
  CharBuilder value;
  if (!response.responseHeader.getFieldValue("Content-Encoding", value)) return false;
  value.trim();
  return value.equalsNoCase("gzip");
}

bool fieldMentionsGzip(HttpResult& response, const char* name) {
  CharBuilder value;
  return response.responseHeader.getFieldValue(name, value) && findNoCase(value.getString(), "gzip") != nullptr;
}

// The bytes at the offset of the file; false when fewer can be read.
bool readFileBytesAt(const char* path, std::int64_t offset, std::uint32_t n, std::uint8_t* out, LogSink* log) {
  MultiString name;
  name.setUtf8(path);
  FileHandle file;
  int kind = 0;
  if (!FileSys::openFileForRead(file, name, kind, log)) return false;
  std::uint32_t got = 0;
  bool end = false;
  bool ok = file.setPosition(offset, log) && file.readBytes(out, n, got, end, log) && got == n;
  file.close();
  return ok;
}

bool isPureAscii(const ByteBuffer& body) {
  const std::uint8_t* p = body.getData();
  for (std::uint32_t i = 0; i < body.getSize(); ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

bool containsWithin(const ByteBuffer& body, const char* what, std::uint32_t limit) {
  const std::uint32_t n = body.getSize() < limit ? body.getSize() : limit;
  const std::uint32_t k = static_cast<std::uint32_t>(std::strlen(what));
  const std::uint8_t* p = body.getData();
  for (std::uint32_t i = 0; i + k <= n; ++i)
    if (std::memcmp(p + i, what, k) == 0) return true;
  return false;
}

// The bytes become the text, with NUL bytes as blanks; the buffer is left
// empty.
void bytesToText(ByteBuffer& bytes, CharBuilder& text) {
  std::uint8_t* p = bytes.getData();
  for (std::uint32_t i = 0; i < bytes.getSize(); ++i)
    if (p[i] == 0) p[i] = ' ';
  text.clear();
  if (!text.takeBuffer(bytes)) text.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
  bytes.clear();
}

}  // namespace

bool HttpConnection::checkUngzipResponse(HttpOptions& options, HttpResult& response, ByteBuffer& body,
                                         std::int64_t fileOffset, ProgressMonitor* progress, LogSink& log) {
  LogContextGuard ctx(&log, "checkUngzipResponse");
  const std::uint64_t bound = options.MaxResponseSize > 0 ? static_cast<std::uint64_t>(options.MaxResponseSize) : 0;
  if (body.getSize() == 0 && options.streamResponseBodyPath.getSize()) {
    if (!contentEncodingIsGzip(response)) return true;
    std::uint8_t magic[2];
    const char* path = options.streamResponseBodyPath.getString();
    if (!readFileBytesAt(path, fileOffset, 2, magic, &log) || magic[0] != 0x1F || magic[1] != 0x8B) return true;
    return inPlaceUnGzipFile(path, static_cast<std::uint64_t>(fileOffset), &log, progress, bound);
  }
  const std::uint8_t* p = body.getData();
  if (body.getSize() <= 10 || !((p[0] == 0x1F && p[1] == 0x8B) || (p[0] == 0x12 && p[1] == 0x4B))) return true;
  if (!fieldMentionsGzip(response, "Content-Encoding") && !fieldMentionsGzip(response, "Content-Type")) return true;
  log.logInfo("decompressing GZIP response...");
  if (progress) progress->progressInfo("HttpInfo", "UnGzipping response data");
  ByteBuffer plain;
  if (!unGzipBytes(body, plain, &log, progress, bound ? bound : kMemoryOutputMax)) {
    log.logError("Failed to ungzip response data.");
    return false;
  }
  if (progress) progress->progressInfoInt64("UnGzippedLength", plain.getSize());
  body.takeFrom(plain);
  return true;
}

bool HttpConnection::ungzipDownloadedFile(const char* localPath, std::int64_t startOffset, HttpResult& response,
                                          std::int64_t maxSize, ProgressMonitor* progress, LogSink& log) {
  if (!localPath || !contentEncodingIsGzip(response)) return true;
  CharBuilder lower(localPath);
  lower.toLowerCase();
  if (lower.endsWith(".gz") || lower.endsWith(".tgz")) {
    log.logInfo("Skipped ungzip because the file downloaded is a .gz/.tgz");
    return true;
  }
  LogContextGuard ctx(&log, "ungzipDownloadedFile");
  std::uint8_t head[10];
  if (!readFileBytesAt(localPath, startOffset, 10, head, &log) || head[0] != 0x1F || head[1] != 0x8B) return true;
  return inPlaceUnGzipFile(localPath, static_cast<std::uint64_t>(startOffset), &log, progress,
                           maxSize > 0 ? static_cast<std::uint64_t>(maxSize) : 0);
}

bool convertResponseBodyToUtf8(ByteBuffer& body, HttpResult& response, CharBuilder& text, LogSink& log) {
  text.clear();
  if (body.getSize() == 0) return true;
  LogContextGuard ctx(&log, "convertResponseBodyToUtf8");
  if (log.verbose()) {
    log.logDataInt64("responseBodySize", body.getSize());
    log.logInfo("Logging up to 2048 bytes of the response in quoted-printable format:");
    CharBuilder qp;
    TextCodec codec;
    codec.encodeQuotedPrintable(body.getData(), body.getSize() < 2048 ? body.getSize() : 2048, qp);
    log.logDataSb("responseQP", qp);
  }
  CharBuilder contentType;
  const bool haveType = response.responseHeader.getFieldValue("Content-Type", contentType);
  if (log.verbose()) log.logDataSb("responseContentType", contentType);
  bool isText = false, isHtml = false, isXml = false, isJson = false;
  if (haveType) {
    isText = isTextContentType(contentType);
    if (isText) {
      isHtml = findNoCase(contentType.getString(), "html") != nullptr;
      isXml = !isHtml && findNoCase(contentType.getString(), "xml") != nullptr;
      isJson = !isHtml && !isXml && findNoCase(contentType.getString(), "json") != nullptr;
    }
  } else if (containsWithin(body, "<?xml", 1024)) {
    isText = isXml = true;
  } else if (containsWithin(body, "<!DOCTYPE HTML", 1024)) {
    isText = isHtml = true;
  }

  if (isText) {
    CharBuilder charset;
    response.responseHeader.getFieldParam("Content-Type", "charset", charset);
    charset.trim();
    charset.removeChar('"');
    if (charset.getSize()) log.logDataSb("responseHdrCharset", charset);
    if (!charset.getSize() && isJson) charset.setString("utf-8");
    if (!charset.getSize() && !isPureAscii(body)) {
      if (isHtml) {
        CharBuilder html;
        html.appendN(reinterpret_cast<const char*>(body.getData()), body.getSize());
        if (htmlGetCharset(html, charset) && charset.getSize()) log.logDataSb("htmlCharset", charset);
      } else if (isXml) {
        if (body.convertXmlToUtf8(&log))
          charset.setString("utf-8");
        else
          log.logError("Failed to convert XML response body to utf-8");
      }
    }
    const std::uint8_t* p = body.getData();
    if (body.getSize() > 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
      log.logInfo("Response begins with utf-8 preamble.");
      charset.setString("utf-8");
    }
    if (!charset.getSize()) {
      log.logInfo("No charset specified, assuming Windows-1252");
      charset.setString("windows-1252");
    }
    const int codePage = charsetNameToCodePage(charset);
    if (codePage == 65001 || codePage == 20127) {
      bytesToText(body, text);
    } else {
      log.logInfo("Converting to utf-8 charset.");
      log.logDataInt64("fromCodePage", codePage);
      ByteBuffer converted;
      CharsetConverter converter;
      converter.EncConvert(codePage, 65001, body.getData(), body.getSize(), converted, &log);
      bytesToText(converted.getSize() ? converted : body, text);
    }
  }
  if (text.getSize()) {
    body.clear();
    return true;
  }
  if (!isText) log.logError("HTTP response body was binary (not text)");
  bytesToText(body, text);
  body.clear();
  return true;
}
