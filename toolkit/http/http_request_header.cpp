// The text that precedes a request body on the wire: the start line, the
// header block with the lines worked out from the request data, the options
// and the connection, and the request-data kind the body writers use; and
// the two builders of one-shot text and byte-body requests.
//
// No value can split the header: a CR or LF inside any value is written as
// a blank, and the request target carries blanks, CR and LF percent-encoded.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/compress/gzip.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/http/header_mask.h"
#include "toolkit/http/http_auth.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_start_line.h"
#include "toolkit/http/oauth1_header.h"
#include "toolkit/http/url_object.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/text/charset_names.h"

namespace {

// "Name: value\r\n" with CR and LF of the value as blanks.
void appendLine(CharBuilder& out, const char* name, const char* value) {
  out.append(name);
  out.append(": ");
  for (const char* p = value ? value : ""; *p; ++p) out.appendChar(*p == '\r' || *p == '\n' ? ' ' : *p);
  out.append("\r\n");
}

bool isGetOrHead(const CharBuilder& verb) { return verb.equals("GET") || verb.equals("HEAD"); }

void appendContentLength(CharBuilder& line, std::int64_t n) {
  line.append("Content-Length: ");
  line.appendInt64(n);
  line.append("\r\n");
}

bool optionSet(LogSink& log, const char* word) { return log.optionText().containsNoCase(word); }

// The parameters as text: the form encoding for urlencoded (or unset)
// types, the raw join for the others.
bool paramText(HttpRequestModel& model, CharBuilder& out) {
  out.clear();
  if (model.contentType.getSize() == 0 || model.contentType.containsNoCase("urlencoded"))
    return model.reqData.urlFormEncode(out, model.charset.getString());
  return model.reqData.rawParamJoin(out, model.charset.getString());
}

// The body text bytes in the named charset ("" and "ansi": the process
// ANSI code page).
bool toCharsetBytes(MultiString& text, MultiString& charset, ByteBuffer& out, LogSink& log) {
  CharBuilder bytes;
  bytes.setSb(text.getUtf8Sb());
  CharBuilder name;
  name.setSb(charset.getUtf8Sb());
  if (name.getSize() && !name.equalsNoCase("ansi")) {
    CharsetSpec named;
    if (!named.setByName(name.getString()) || named.getCodePage() <= 0) {
      log.logError("Unknown charset.");
      log.logData("charset", name.getString());
      return false;
    }
    if (named.getCodePage() != 65001 &&
        !bytes.convertCharset(65001, static_cast<std::uint32_t>(named.getCodePage()), &log))
      return false;
  } else if (!bytes.convertCharset(65001, ansiCodePage(), &log)) {
    return false;
  }
  out.clear();
  return out.append(bytes.getString(), bytes.getSize());
}

void setContentMd5(HttpRequestModel& model, const ByteBuffer& bytes, LogSink& log) {
  std::uint8_t digest[Md5::kDigestSize];
  Md5::digestBuffer(bytes, digest);
  CharBuilder b64;
  ByteBuffer::encodeBytes("base64", digest, sizeof digest, b64);
  model.setHeaderField("Content-MD5", b64.getString(), false, &log);
}

void setPathFromUrl(HttpRequestModel& model, const UrlObject& url) {
  CharBuilder path;
  path.setSb(url.path);
  if (url.query.getSize()) {
    path.append("?");
    path.appendSb(url.query);
  }
  model.setPath(path.getString());
}

}  // namespace

bool HttpRequestModel::isMultipartFormData() const { return contentType.containsNoCase("multipart/form-data"); }

bool HttpRequestModel::contentTypeIs(const char* text) const { return contentType.equalsNoCase(text ? text : ""); }

bool HttpRequestModel::httpRequestGenStartLine(bool authOnly, bool hasBody, const CharBuilder& host, int port,
                                               bool tls, HttpOptions& options, SocketSettings& settings,
                                               CharBuilder& startLine, CharBuilder& pathAndQuery, LogSink& log) {
  LogContextGuard ctx(&log, "httpRequestGenStartLine");
  if (log.verbose()) {
    log.logDataBool("authOnly", authOnly);
    log.logDataBool("hasMimeBody", hasBody);
  }
  startLine.clear();
  pathAndQuery.clear();
  CharBuilder query;
  if (reqData.numItems() > 0 && (!hasBody || reqData.altBody.getSize() > 0 || !reqData.bodyFilePath.isEmpty() ||
                                 optionSet(log, "SendQueryParamsInPath")))
    paramText(*this, query);

  return genStartLine(verb.getString(), httpVersion.getSize() ? httpVersion.getString() : "1.1", host, port, tls,
                      path.getSize() ? path.getString() : nullptr, query.getString(), options, settings, startLine,
                      pathAndQuery, log);
}

void HttpRequestModel::genContentTypeHdrLine(bool authOnly, CharBuilder& line, CharBuilder& boundaryOut,
                                             LogSink& log) {
  LogContextGuard ctx(&log, "genContentTypeHdrLine");
  line.clear();
  boundaryOut.clear();
  if (!contentTypeExplicit && (authOnly || !hasMimeBody(log))) return;
  if (contentType.beginsWithNoCase("multipart/")) {
    chooseMultipartBoundary(boundaryOut);
    CharBuilder value;
    value.setSb(contentType);
    if (!contentType.contains("boundary=")) {
      value.append("; boundary=");
      value.appendSb(boundaryOut);
    }
    appendLine(line, "Content-Type", value.getString());
    return;
  }
  if (contentType.getSize() == 0) return;
  CharBuilder value;
  value.setSb(contentType);
  if (sendCharset && charset.getSize()) {
    value.append("; charset=");
    value.appendSb(charset);
    if (log.verbose()) log.logDataSb("requestCharset", charset);
  }
  appendLine(line, "Content-Type", value.getString());
}

void HttpRequestModel::genHeaderSb(const CharBuilder& contentTypeLine, const CharBuilder& contentLengthLine,
                                   const CharBuilder& cookieLine, bool expectContinue, CharBuilder& header,
                                   LogSink& log) {
  MimeHeader safe;
  safe.copyFrom(mimeHeader);
  safe.replaceInValues("\r", " ", &log);
  safe.replaceInValues("\n", " ", &log);
  // The emitter's verbose lines would show cookie values.
  log.pushVerbose(false);
  safe.getMimeHeaderHttp2(header, 0, contentTypeLine.getString(), contentLengthLine.getString(),
                          cookieLine.getString(), expectContinue, &log);
  log.popVerbose();
}

void HttpRequestModel::getEntireHeader(bool authOnly, CharBuilder& out) {
  NullLog quiet;
  out.clear();
  CharBuilder ctLine, boundaryText, none;
  genContentTypeHdrLine(authOnly, ctLine, boundaryText, quiet);
  genHeaderSb(ctLine, none, none, false, out, quiet);
}

void HttpRequestModel::setEntireHeader(const char* text, LogSink& log) {
  CharBuilder none;
  mimeHeader.loadMimeHeaderText(text, nullptr, 0, none, &log);
}

bool HttpRequestModel::generateRequestHeader(bool authOnly, const CharBuilder& host, int port, bool tls,
                                             const char* authorization, HttpOptions& options,
                                             SocketSettings& settings, CharBuilder& startLine,
                                             CharBuilder& pathAndQuery, CharBuilder& header, int& rqdType,
                                             LogSink& log, SocketParams& socketParams) {
  LogContextGuard ctx(&log, "generateRequestHeader");
  ProgressMonitor* progress = socketParams.monitor;
  rqdType = 0;
  startLine.clear();
  pathAndQuery.clear();
  header.clear();
  const bool hasBody = hasMimeBody(log);

  httpRequestGenStartLine(authOnly, hasBody, host, port, tls, options, settings, startLine, pathAndQuery, log);
  if (log.verbose()) log.logDataSbTrimmed("startLine", startLine);

  // Host first.
  if (m_host.getSize()) {
    if (log.verbose()) log.logDataSb("m_host", m_host);
    appendLine(header, "Host", m_host.getString());
  } else {
    if (log.verbose()) log.logDataSb("addHostHeader", host);
    genHostHeaderLine(host.getString(), port, header);
  }

  CharBuilder cookieLine;
  addCookies(options, host, tls, path.getSize() ? path.getString() : "/", cookieLine, log, progress);

  CharBuilder ctLine, boundaryText;
  genContentTypeHdrLine(authOnly, ctLine, boundaryText, log);

  CharBuilder clLine;
  const bool noLength = isGetOrHead(verb);
  if (authOnly) {
    rqdType = 0;
    if (verb.equals("POST") || verb.equals("PUT")) {
      if (log.verbose()) log.logInfo("Adding Content-Length header for auth-only POST or PUT.");
      clLine.append("Content-Length: 0\r\n");
    }
  } else if (isMultipartFormData() || contentType.beginsWithNoCase("multipart/")) {
    rqdType = isMultipartFormData() ? 1 : 5;
    if (boundaryText.getSize() == 0) chooseMultipartBoundary(boundaryText);
    // Counting run: the exact size, and the charset and boundary the body
    // writer will use.
    reqData.genMultipartFormData(charset.getString(), boundaryText.getString(), nullptr, nullptr, log);
    if (!noLength) {
      if (log.verbose())
        log.logInfo(rqdType == 1 ? "Adding Content-Length header for multipart/form-data."
                                 : "Adding Content-Length header for multipart/*.");
      appendContentLength(clLine, reqData.multipartSize);
    }
  } else if (!hasBody) {
    rqdType = 0;
    if (!noLength) {
      if (log.verbose()) log.logInfo("Adding zero Content-Length header.");
      clLine.append("Content-Length: 0\r\n");
    }
  } else if (reqData.altBody.getSize() > 0) {
    rqdType = 4;
    if (!noLength) appendContentLength(clLine, reqData.altBody.getSize());
  } else if (!reqData.bodyFilePath.isEmpty()) {
    std::int64_t size = reqData.fileChunkSize;
    bool known = true;
    if (size == 0) size = FileSys::fileSize64(reqData.bodyFilePath, &log, known);
    rqdType = known ? 3 : 2;
    if (known && !noLength) {
      if (log.verbose()) log.logInfo("Adding Content-Length header for the size of the reference file.");
      appendContentLength(clLine, size);
    }
  } else {
    rqdType = 2;
    CharBuilder text;
    if (contentType.getSize() == 0 || contentType.containsNoCase("urlencoded")) {
      reqData.urlFormEncode(text, charset.getString());
    } else if (contentType.beginsWith("text/")) {
      // The first parameter's value is the body from now on.
      HttpRequestItem* first = reqData.itemAt(0);
      if (first) reqData.altBody.append(first->data.getData(), first->data.getSize());
      reqData.encodedBody.clear();
      reqData.deleteAllItems();
      rqdType = 4;
      text.appendN(reinterpret_cast<const char*>(reqData.altBody.getData()), reqData.altBody.getSize());
    } else {
      reqData.rawParamJoin(text, charset.getString());
    }
    std::int64_t n = text.getSize();
    if (rqdType == 2 && optionSet(log, "SendQueryParamsInPath")) n = 0;
    if (!noLength) {
      if (log.verbose()) log.logInfo("Adding Content-Length header for the size of the MIME body.");
      appendContentLength(clLine, n);
    }
  }

  genHeaderSb(ctLine, clLine, cookieLine, false, header, log);

  if (authorization && *authorization) {
    appendLine(header, "Authorization", authorization);
  } else if (options.AuthMethod.equals("oauth1")) {
    CharBuilder url;
    url.append(tls ? "https://" : "http://");
    url.appendSb(host);
    if (port != 80 && port != 443) {
      url.append(":");
      url.appendInt64(port);
    }
    if (path.charAt(0) != '/') url.append("/");
    url.appendSb(path);
    CharBuilder value;
    if (!addOAuth1Header(options, url.getString(), verb.getString(), this, value, log)) return false;
    appendLine(header, "Authorization", value.getString());
  } else if (!options.bearerToken.isEmpty()) {
    CharBuilder value;
    value.append("Bearer ");
    value.appendSb(options.bearerToken.getUtf8Sb());
    appendLine(header, "Authorization", value.getString());
  } else {
    addBasicAuthHeader(options, tls, header, log, progress);
  }
  addProxyBasicAuthHeader(&settings, options, header, log, progress);

  header.trim();
  header.append("\r\n\r\n");
  if (log.verbose()) {
    CharBuilder masked;
    maskCredentialLines(header, masked);
    log.logDataSb("finalRequestHdr", masked);
  }
  return true;
}

bool HttpRequestModel::buildTextRequest(const char* verbText, const UrlObject& url, MultiString& text,
                                        MultiString& charsetName, MultiString& contentTypeText, bool addMd5,
                                        bool gzip, LogSink& log) {
  LogContextGuard ctx(&log, "buildTextRequest");
  verb.setString(verbText ? verbText : "");
  charset.setSb(charsetName.getUtf8Sb());
  contentType.setSb(contentTypeText.getUtf8Sb());
  ByteBuffer bytes;
  if (!toCharsetBytes(text, charsetName, bytes, log)) return false;
  if (addMd5) setContentMd5(*this, bytes, log);
  reqData.altBody.clear();
  if (!gzip || bytes.getSize() == 0) {
    reqData.altBody.append(bytes.getData(), bytes.getSize());
  } else {
    if (!gzipBytes(bytes, 6, reqData.altBody, &log, nullptr)) {
      log.logError("Gzip of HTTP body failed.");
      return false;
    }
    setHeaderField("Content-Encoding", "gzip", false, &log);
  }
  setPathFromUrl(*this, url);
  return true;
}

bool HttpRequestModel::buildBinaryRequest(const char* verbText, const UrlObject& url, const char* filePath,
                                          const ByteBuffer& bytes, MultiString& contentTypeText, bool addMd5,
                                          bool gzip, LogSink& log) {
  LogContextGuard ctx(&log, "buildBinaryRequest");
  verb.setString(verbText ? verbText : "");
  contentType.setSb(contentTypeText.getUtf8Sb());
  bool result = true;
  if (addMd5 && !filePath) setContentMd5(*this, bytes, log);
  if (filePath) {
    reqData.altBody.clear();
    reqData.bodyFilePath.setUtf8(filePath);
  } else if (gzip && bytes.getSize() > 0) {
    ByteBuffer packed;
    if (!gzipBytes(bytes, 6, packed, &log, nullptr)) {
      log.logError("Gzip of HTTP body failed.");
      return false;
    }
    reqData.altBody.clear();
    if (!reqData.altBody.append(packed.getData(), packed.getSize())) {
      log.logError("Failed to copy compressed request body into HTTP request.");
      log.logDataInt64("requestBodySize", bytes.getSize());
      result = false;
    }
    setHeaderField("Content-Encoding", "gzip", false, &log);
  } else {
    reqData.altBody.clear();
    if (!reqData.altBody.append(bytes.getData(), bytes.getSize())) {
      log.logError("Failed to copy request body into HTTP request.");
      log.logDataInt64("requestBodySize", bytes.getSize());
      result = false;
    }
  }
  setPathFromUrl(*this, url);
  return result;
}
