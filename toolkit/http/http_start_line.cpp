#include "toolkit/http/http_start_line.h"

#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_options.h"
#include "toolkit/net/socket_settings.h"

namespace {

// The path part as sent: the text before a "?" and after it are encoded
// apart, the query keeping its separators.
void encodePathPart(const CharBuilder& part, bool strict, CharBuilder& out) {
  const std::int64_t q = part.indexOf("?");
  if (q < 0) {
    out.setSb(part);
    if (strict)
      out.urlEncodePath();
    else
      out.urlEncodeUri();
    return;
  }
  CharBuilder before, after;
  before.appendN(part.getString(), static_cast<std::uint32_t>(q));
  after.append(part.getString() + q + 1);
  before.urlEncodePath();
  if (strict)
    after.urlEncodePathQuery();
  else
    after.urlEncodeForm();
  out.setSb(before);
  out.append("?");
  out.appendSb(after);
}

void appendHostPort(CharBuilder& out, const char* host, int port, bool leaveOut443) {
  CharBuilder h;
  h.append(host ? host : "");
  h.toLowerCase();
  // An IPv6 literal is written in brackets.
  const bool v6 = h.containsChar(':') && !h.beginsWith("[");
  if (v6) out.append("[");
  out.appendSb(h);
  if (v6) out.append("]");
  if (port != 80 && !(leaveOut443 && port == 443)) {
    out.append(":");
    out.appendInt64(port);
  }
}

}  // namespace

bool genStartLine(const char* verb, const char* httpVersion, const CharBuilder& host, int port, bool tls,
                  const char* path, const char* params, HttpOptions& options, SocketSettings& settings,
                  CharBuilder& startLine, CharBuilder& requestTarget, LogSink& log) {
  LogContextGuard ctx(&log, "genStartLine");
  startLine.clear();
  requestTarget.clear();
  startLine.append(verb ? verb : "");
  startLine.append(" ");

  CharBuilder prefix;
  if (!tls && !options.proxyTunnel) {
    CharBuilder proxyHost;
    std::int32_t proxyPort = 80;
    settings.getProxyHostAndPort(false, proxyHost, proxyPort, &log);
    if (proxyHost.getSize()) {
      prefix.append("http://");
      appendHostPort(prefix, host.getString(), port, false);
    }
  }
  CharBuilder part;
  if (!path) {
    part.append("/");
  } else {
    if (prefix.getSize() && path[0] != '/') part.append("/");
    part.append(path);
  }
  CharBuilder encoded;
  encodePathPart(part, options.strictPathEncoding, encoded);

  requestTarget.appendSb(prefix);
  requestTarget.appendSb(encoded);
  if (params && *params) {
    if (log.verbose()) log.logInfo("Adding params to the start line...");
    requestTarget.append(requestTarget.containsChar('?') ? "&" : "?");
    requestTarget.append(params);
  }
  startLine.appendSb(requestTarget);
  startLine.append(" HTTP/");
  startLine.append(httpVersion && *httpVersion ? httpVersion : "1.1");
  log.logDataSb("startLine", startLine);
  startLine.append("\r\n");
  return true;
}

void genHostHeaderLine(const char* host, int port, CharBuilder& out) {
  out.append("Host: ");
  appendHostPort(out, host, port, true);
  out.append("\r\n");
}

void buildOAuthBaseUrl(const char* host, bool tls, int port, const char* path, CharBuilder& out) {
  out.clear();
  out.append(tls ? "https://" : "http://");
  CharBuilder h;
  h.append(host ? host : "");
  out.appendSb(h);
  if (port != 80 && port != 443) {
    out.append(":");
    out.appendInt64(port);
  }
  if (!path || !*path) {
    out.append("/");
    return;
  }
  if (path[0] != '/') out.append("/");
  out.append(path);
}
