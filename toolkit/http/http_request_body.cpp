// The bytes that follow the request header: the multipart/form-data body
// of the items, the two text renderings of parameters, a body from memory
// and a body streamed from a file, and the sizes for Content-Length and
// progress. The counting run of the multipart writer (no output) walks the
// same steps as the writing run, so its count is the byte count sent.
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/core/url_encoding.h"
#include "toolkit/http/content_types.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/multipart_boundary.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/text/charset_names.h"

namespace {

// The code page parameters are rendered in: utf-8 unless another known
// charset is named.
std::uint32_t paramCodePage(const char* charsetName) {
  if (!charsetName || !*charsetName) return 65001;
  CharBuilder name(charsetName);
  if (name.equalsNoCase("utf-8")) return 65001;
  CharsetSpec named;
  if (!named.setByName(charsetName) || named.getCodePage() <= 0) return 65001;
  return static_cast<std::uint32_t>(named.getCodePage());
}

void converted(const char* bytes, std::uint32_t n, std::uint32_t codePage, CharBuilder& out) {
  out.clear();
  out.appendN(bytes, n);
  if (codePage != 65001) out.convertCharset(65001, codePage, nullptr);
}

// A part-header name or file name: '"', CR and LF as %22, %0D and %0A
// (RFC 7578 section 4.2), so that no name can end the quoted text or the
// header line it stands in.
void appendQuotedPartName(const char* text, CharBuilder& out) {
  out.appendChar('"');
  for (const char* p = text; *p; ++p) {
    if (*p == '"')
      out.append("%22");
    else if (*p == '\r')
      out.append("%0D");
    else if (*p == '\n')
      out.append("%0A");
    else
      out.appendChar(*p);
  }
  out.appendChar('"');
}

// The file name without its directory (a '/' or '\' ends one).
const char* strippedFilename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

void appendDisposition(HttpRequestItem& item, CharBuilder& out, ProgressMonitor* monitor, LogSink* log) {
  out.append("Content-Disposition: form-data");
  if (!item.name.isEmpty()) {
    if (log) log->logData("name", item.name.getUtf8());
    out.append("; name=");
    appendQuotedPartName(item.name.getUtf8(), out);
  }
  if (!item.filename.isEmpty()) {
    if (monitor) monitor->progressInfo("UploadFilename", item.filename.getUtf8());
    if (log) log->logData("filename", item.filename.getUtf8());
    out.append("; filename=");
    appendQuotedPartName(strippedFilename(item.filename.getUtf8()), out);
  }
  out.append("\r\n");
}

// The first exact-case occurrence of `from` becomes `to` (same length).
void recaseFirst(CharBuilder& text, const char* from, const char* to) {
  if (char* p = const_cast<char*>(text.find(from))) std::memcpy(p, to, std::strlen(to));
}

}  // namespace

std::int64_t HttpRequestItem::itemSize(LogSink& log, bool& ok) {
  ok = true;
  if (stream && !filename.isEmpty()) return FileSys::fileSize64(filename, &log, ok);
  return data.getSize();
}

bool HttpRequestItem::loadStreamedData(LogSink& log) {
  ByteBuffer bytes;
  if (!bytes.loadFile(filename.getUtf8(), &log)) return false;
  data.takeFrom(bytes);
  stream = false;
  return true;
}

bool HttpRequestItem::load_http_item(const char* charsetName, CharBuilder& out, LogSink& log) {
  out.clear();
  if (!strUtf8) return false;
  if (stream && !loadStreamedData(log)) {
    log.logError("Failed to load HTTP item data from file.");
    return false;
  }
  out.appendN(reinterpret_cast<const char*>(data.getData()), data.getSize());
  CharBuilder name(charsetName);
  if (name.getSize() && !name.equalsNoCase("ansi")) {
    if (log.verbose()) log.logData("convertToCharset", charsetName);
    CharsetSpec named;
    if (named.setByName(charsetName) && named.getCodePage() > 0 && named.getCodePage() != 65001)
      out.convertCharset(65001, static_cast<std::uint32_t>(named.getCodePage()), &log);
  } else {
    if (log.verbose()) log.logInfo("Converting utf-8 text to ANSI.");
    out.convertCharset(65001, ansiCodePage(), &log);
  }
  return true;
}

bool HttpRequestItem::sendDataToOutput(Output& output, LogSink& log, IoParams* io, std::int64_t& count) {
  LogContextGuard ctx(&log, "sendDataToOutput");
  if (stream && !filename.isEmpty()) {
    FileDataSource source;
    if (!source.openFileUtf8(filename.getUtf8(), &log)) {
      log.logError("Failed to open source file");
      log.logData("filename", filename.getUtf8());
      return false;
    }
    std::uint64_t copied = 0;
    if (!source.copyToOutput(&output, &copied, io, 0, &log)) {
      log.logError("Failed to copy file data to output.");
      return false;
    }
    count += static_cast<std::int64_t>(copied);
    return true;
  }
  if (data.getSize() == 0) return true;
  if (!output.writeDb(data, io, &log)) {
    log.logError("Failed to write in-memory data to output.");
    return false;
  }
  count += data.getSize();
  return true;
}

bool HttpRequestData::encodeParams(CharBuilder& out, const char* charsetName, bool encode) {
  encodedBody.clear();
  const std::uint32_t codePage = paramCodePage(charsetName);
  CharBuilder text;
  bool first = true;
  for (std::int32_t i = 0; i < items.size(); ++i) {
    HttpRequestItem* item = itemAt(i);
    if (!item || item->name.isEmpty()) continue;
    CharBuilder name, value;
    const CharBuilder& utf8Name = item->name.getUtf8Sb();
    converted(utf8Name.getString(), utf8Name.getSize(), codePage, name);
    converted(reinterpret_cast<const char*>(item->data.getData()), item->data.getSize(), codePage, value);
    if (!first) text.appendChar('&');
    first = false;
    if (encode) {
      CharBuilder encodedValue;
      urlEncodeBytes(value.getString(), value.getSize(), encodedValue);
      name.replaceChar(' ', '+');
      text.appendSb(name);
      if (encodedValue.getSize() || !item->nameOnly) text.appendChar('=');
      text.appendSb(encodedValue);
    } else {
      text.appendSb(name);
      text.appendChar('=');
      text.appendSb(value);
    }
  }
  encodedBody.setSb(text);
  return out.appendSb(text);
}

bool HttpRequestData::urlFormEncode(CharBuilder& out, const char* charsetName) {
  return encodeParams(out, charsetName, true);
}

bool HttpRequestData::rawParamJoin(CharBuilder& out, const char* charsetName) {
  return encodeParams(out, charsetName, false);
}

void HttpRequestData::partContentTypeLine(const HttpRequestItem& item, CharBuilder& out) {
  if (item.contentType.getSize()) {
    out.append3("Content-Type: ", item.contentType.getString(), "\r\n");
    return;
  }
  MultiString& filename = const_cast<HttpRequestItem&>(item).filename;
  if (filename.isEmpty()) return;
  const char* name = filename.getUtf8();
  const char* dot = std::strrchr(name, '.');
  out.append3("Content-Type: ", dot ? mimeTypeForExtension(dot + 1) : "application/octet-stream", "\r\n");
}

bool HttpRequestData::genMultipartFormData(const char* charset, const char* boundary, Output* output, IoParams* io,
                                           LogSink& log) {
  LogContextGuard ctx(&log, "genMultipartFormData");
  multipartSize = 0;
  if (items.size() == 0) {
    multipartSize = altBody.getSize();
    return !output || output->writeDb(altBody, io, &log);
  }
  if (charset) multipartCharset.setString(charset);
  if (boundary) multipartBoundary.setString(boundary);
  // Without any boundary the body could not be split by its receiver.
  if (multipartBoundary.getSize() == 0) generateBoundary(multipartBoundary);
  CharBuilder textCharset(multipartCharset);
  textCharset.trim();
  textCharset.toLowerCase();
  IoParams* writeIo = output ? io : nullptr;
  ProgressMonitor* monitor = writeIo ? writeIo->monitor : nullptr;

  bool upsBinary = false;
  for (std::int32_t i = 0; i < items.size(); ++i)
    if (HttpRequestItem* item = itemAt(i)) upsBinary |= item->contentType.equals("application/x-ups-binary");

  for (std::int32_t i = 0; i < items.size(); ++i) {
    HttpRequestItem* item = itemAt(i);
    if (!item) continue;
    LogContextGuard part(&log, "requestParam");
    CharBuilder h;
    h.append3("--", multipartBoundary.getString(), "\r\n");
    if (!item->subHeader.hasField("Content-Disposition")) appendDisposition(*item, h, monitor, &log);
    partContentTypeLine(*item, h);
    if (item->subHeader.numFields() > 0) {
      item->subHeader.m_options.m_httpHeader = true;
      item->subHeader.getMimeHeaderHttp2(h, 0, true, true, true, true, false, false, &log);
    }
    CharBuilder text;
    if (item->strUtf8 && !item->load_http_item(textCharset.getString(), text, log)) return false;
    if (item->subHeader.hasField("Content-Length")) {
      bool ok = true;
      const std::int64_t n = item->strUtf8 ? text.getSize() : item->itemSize(log, ok);
      if (!ok) return false;
      h.append("Content-Length: ");
      h.appendInt64(n);
      h.append("\r\n");
    }
    h.append("\r\n");
    multipartSize += h.getSize();
    if (upsBinary) {
      recaseFirst(h, "Content-Length", "Content-length");
      recaseFirst(h, "Content-Type", "Content-type");
    }
    if (monitor) monitor->progressInfo("SubPartHeader", h.getString());
    if (output && !output->writeSb(h, writeIo, &log)) {
      log.logError("Failed to send HTTP sub-header to output.");
      return false;
    }
    if (item->strUtf8) {
      if (log.verbose()) log.logInfo("this item is utf-8 text...");
      multipartSize += text.getSize();
      if (output && !output->writeSb(text, writeIo, &log)) {
        log.logError("Failed to send HTTP item text body to output.");
        return false;
      }
    } else if (output) {
      if (log.verbose()) log.logInfo("Sending unmodified binary file contents to the server.");
      std::int64_t sent = 0;
      if (!item->sendDataToOutput(*output, log, writeIo, sent)) return false;
      multipartSize += sent;
      if (log.verbose()) log.logDataInt64("numFileBytesSent", sent);
    } else {
      bool ok = true;
      const std::int64_t n = item->itemSize(log, ok);
      if (!ok) return false;
      multipartSize += n;
    }
    multipartSize += 2;
    if (output && !output->writeString("\r\n", writeIo, &log)) return false;
  }
  CharBuilder closing;
  closing.append3("--", multipartBoundary.getString(), "--\r\n");
  multipartSize += closing.getSize();
  if (output && !output->writeSb(closing, writeIo, &log)) {
    log.logError("Failed to send final boundary string to output.");
    return false;
  }
  return true;
}

bool HttpRequestData::loadBodyFile(ByteBuffer& out, LogSink& log) {
  if (fileOffset != 0 || fileChunkSize != 0) {
    const std::int64_t n = fileChunkSize > 0xFFFFFFFFll ? 0xFFFFFFFFll : fileChunkSize;
    ByteBuffer chunk;
    if (n <= 0 || !chunk.loadFileChunk(bodyFilePath.getUtf8(), fileOffset, static_cast<std::uint32_t>(n), &log))
      return false;
    return out.appendBuffer(chunk);
  }
  ByteBuffer whole;
  return whole.loadFileX(bodyFilePath, &log) && out.appendBuffer(whole);
}

bool HttpRequestData::genRequestBody(int rqdType, ByteBuffer& out, IoParams* io, LogSink& log) {
  LogContextGuard ctx(&log, "genRequestBody");
  if (log.verbose()) log.logDataInt("rqdType", rqdType);
  switch (rqdType) {
    case 1:
    case 5: {
      OutputBuffer sink(&out);
      return genMultipartFormData(nullptr, nullptr, &sink, io, log);
    }
    case 2:
      return out.appendSb(encodedBody);
    case 3:
      return loadBodyFile(out, log);
    case 4:
      return out.appendBuffer(altBody);
    default:
      return true;
  }
}

bool HttpRequestData::genRequestBodygenRequestBodyOut(int rqdType, Output& output, IoParams* io, LogSink& log) {
  LogContextGuard ctx(&log, "genRequestBodygenRequestBodyOut");
  if (log.verbose()) log.logDataInt("rqdType", rqdType);
  switch (rqdType) {
    case 1:
    case 5:
      return genMultipartFormData(nullptr, nullptr, &output, io, log);
    case 2:
      return output.writeSb(encodedBody, io, &log);
    case 3: {
      if (fileOffset != 0 || fileChunkSize != 0) {
        ByteBuffer range;
        return loadBodyFile(range, log) && output.writeDb(range, io, &log);
      }
      FileDataSource source;
      if (!source.openFileUtf8(bodyFilePath.getUtf8(), &log)) return false;
      std::uint64_t copied = 0;
      return source.copyToOutput(&output, &copied, io, 0, &log);
    }
    case 4:
      return output.writeDb(altBody, io, &log);
    default:
      return true;
  }
}

std::int64_t HttpRequestData::estimateMultipartSize(LogSink& log) {
  if (items.size() == 0) return altBody.getSize();
  const std::int64_t boundaryLine = 4 + multipartBoundary.getSize();
  std::int64_t total = 0;
  for (std::int32_t i = 0; i < items.size(); ++i) {
    HttpRequestItem* item = itemAt(i);
    if (!item) continue;
    CharBuilder h;
    if (!item->name.isEmpty()) {
      h.append("Content-Disposition: form-data; name=");
      appendQuotedPartName(item->name.getUtf8(), h);
      if (!item->filename.isEmpty()) {
        h.append("; filename=");
        appendQuotedPartName(strippedFilename(item->filename.getUtf8()), h);
      }
      h.append("\r\n");
    }
    partContentTypeLine(*item, h);
    bool ok = true;
    const std::int64_t size = item->itemSize(log, ok);
    if (log.verbose()) {
      log.logDataMs("itemName", item->name);
      log.logDataMs("itemFileName", item->filename);
      log.logDataInt64("itemSize", size);
    }
    total += boundaryLine + h.getSize() + 2 + size + 2;
  }
  return total + boundaryLine + 2;
}

std::int64_t HttpRequestData::computeRequestDataSize(int rqdType, LogSink& log) {
  LogContextGuard ctx(&log, "computeRequestDataSize");
  const bool verbose = log.verbose();
  auto fileSize = [&]() -> std::int64_t {
    if (verbose) {
      log.logInfo("Request body streamed from a file...");
      log.logDataInt64("fileOffset", fileOffset);
      log.logDataInt64("fileChunkSize", fileChunkSize);
    }
    if (fileChunkSize != 0) return fileChunkSize;
    bool ok = false;
    const std::int64_t n = FileSys::fileSize64(bodyFilePath, &log, ok);
    return ok ? n : 0;
  };
  switch (rqdType) {
    case 1:
      if (verbose) log.logInfo("Request is multipart/form..");
      return estimateMultipartSize(log);
    case 2:
      if (verbose) log.logInfo("Request data contains encoded items..");
      return encodedBody.getSize();
    case 3:
      return fileSize();
    case 4:
      if (verbose) log.logInfo("Request body is in a memory buffer..");
      return altBody.getSize();
    case 5:
      if (verbose) log.logInfo("Request is multipart/*..");
      return estimateMultipartSize(log);
    default:
      break;
  }
  if (items.size() > 0) {
    if (verbose) log.logInfo("Request is multipart/form...");
    return estimateMultipartSize(log);
  }
  if (encodedBody.getSize()) {
    if (verbose) log.logInfo("Request data contains encoded items...");
    return encodedBody.getSize();
  }
  if (altBody.getSize()) {
    if (verbose) log.logInfo("Request body is in a memory buffer...");
    return altBody.getSize();
  }
  if (bodyFilePath.isEmpty()) {
    if (rqdType != 0 && verbose) {
      log.logError("Undefined request type.");
      log.logDataInt("requestType", rqdType);
    }
    return 0;
  }
  return fileSize();
}
