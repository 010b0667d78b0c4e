#include "toolkit/net/http_proxy_client.h"

#include <algorithm>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/net/auth/ntlm_impl.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr std::uint32_t kPieceSize = 2048;
constexpr std::uint32_t kCountedPiece = 128;
constexpr std::uint32_t kChunkPiece = 4096;
// A chunk size of more hex digits than this is past any body we accept.
constexpr std::uint32_t kMaxChunkSizeDigits = 8;

void logErr(LogSink* log, const char* text) {
  if (log) log->logError(text);
}

void logInfo(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}

bool verbose(LogSink* log) { return log && log->verbose(); }

// A name that goes into the request line and the Host line: a CR or LF
// would start a header of the caller's making, a blank another field.
bool validTargetHost(const CharBuilder& host, LogSink* log) {
  bool ok = host.getSize() != 0;
  for (std::uint32_t i = 0; ok && i < host.getSize(); ++i) {
    const auto c = static_cast<unsigned char>(host.charAt(i));
    if (c <= 0x20 || c == 0x7F) ok = false;
  }
  if (!ok) logErr(log, "Invalid target hostname for CONNECT.");
  return ok;
}

// An IPv6 literal is bracketed, else its colons read as the port's.
void appendHost(const CharBuilder& host, CharBuilder& out) {
  const bool bracket = host.containsChar(':') && host.charAt(0) != '[';
  if (bracket) out.appendChar('[');
  out.appendSb(host);
  if (bracket) out.appendChar(']');
}

// The request as sent and as logged: the logged form shows a Basic
// credential as "****" and an NTLM message by its length.
struct ConnectRequest {
  ConnectRequest() { wire.setSecure(true); }
  CharBuilder wire;
  CharBuilder logged;
};

void buildRequest(const CharBuilder& host, std::int32_t port, const CharBuilder* basic, const char* ntlmMessage,
                  ConnectRequest& out) {
  CharBuilder head;
  head.append("CONNECT ");
  appendHost(host, head);
  // Always with the port: proxies read a CONNECT without one as port 443.
  head.appendChar(':');
  head.appendInt(port);
  head.append(" HTTP/1.1\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n");
  CharBuilder hostLine;
  hostLine.append("Host: ");
  appendHost(host, hostLine);
  out.wire.setSb(head);
  out.logged.setSb(head);
  if (ntlmMessage) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(ntlmMessage));
    for (CharBuilder* text : {&out.wire, &out.logged}) {
      text->appendSb(hostLine);
      text->append("\r\nProxy-Authorization: NTLM ");
    }
    out.wire.append(ntlmMessage);
    out.logged.appendUInt(n);
    out.logged.append(" bytes (not shown)");
    out.wire.append("\r\n\r\n");
    out.logged.append("\r\n");
    return;
  }
  if (basic) {
    out.wire.append("Proxy-Authorization: Basic ");
    out.wire.appendSb(*basic);
    out.wire.append("\r\n");
    out.logged.append("Proxy-Authorization: Basic ****\r\n");
  }
  out.wire.appendSb(hostLine);
  out.wire.append("\r\n\r\n");
  out.logged.appendSb(hostLine);
  out.logged.append("\r\n");
}

bool sendRequest(VexmoorSocket& socket, const ConnectRequest& request, std::uint32_t maxWaitMs,
                 SocketParams& context, LogSink* log) {
  if (socket.sendText(request.wire, kPieceSize, false, maxWaitMs, log, context)) return true;
  logErr(log, "Failed to send CONNECT request.");
  return false;
}

// "user:password" in utf-8, base64 on one line.
void basicCredential(MultiString& user, MultiString& password, CharBuilder& out) {
  CharBuilder plain;
  plain.setSecure(true);
  plain.append(user.getUtf8());
  plain.appendChar(':');
  plain.append(password.getUtf8());
  out.setSecure(true);
  out.clear();
  TextCodec::encodeBase64(plain.getString(), plain.getSize(), out);
  plain.wipeAndFree();
}

bool equalsNoCaseAscii(const CharBuilder& text, const char* word) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(word));
  if (text.getSize() != n) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    char a = text.charAt(i), b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The value of a header field that starts a line, or false.
bool fieldValue(const CharBuilder& header, const char* name, CharBuilder& out) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(name));
  const char* text = header.getString();
  for (std::uint32_t at = 0; at < header.getSize();) {
    const char* end = static_cast<const char*>(std::memchr(text + at, '\n', header.getSize() - at));
    const std::uint32_t lineEnd = end ? static_cast<std::uint32_t>(end - text) : header.getSize();
    if (lineEnd - at > n) {
      CharBuilder start;
      start.appendN(text + at, n);
      if (start.equalsNoCase(name)) {
        out.appendN(text + at + n, lineEnd - at - n);
        out.trim();
        return true;
      }
    }
    at = lineEnd + 1;
  }
  return false;
}

// Reads and drops n bytes in pieces of 128.
bool discardCounted(VexmoorSocket& socket, std::uint32_t n, std::uint32_t maxWaitMs, SocketParams& context,
                    LogSink* log) {
  std::uint8_t piece[kCountedPiece];
  while (n > 0) {
    const std::uint32_t k = std::min(n, kCountedPiece);
    std::uint32_t got = 0;
    if (!socket.sockRecvExact(piece, k, maxWaitMs, context, log, got) || got != k) return false;
    n -= k;
  }
  return true;
}

bool readBody(VexmoorSocket& socket, const CharBuilder& header, std::uint32_t maxWaitMs, SocketParams& context,
              LogSink* log, ByteBuffer& chunkedOut) {
  const std::int32_t code = HttpProxyClient::statusCode(header);
  if (code >= 200 && code < 300) return true;
  if (header.containsNoCase("Transfer-Encoding: Chunked")) {
    logInfo(log, "Reading chunked HTTP proxy response...");
    if (HttpProxyClient::readChunkedProxyBody(socket, maxWaitMs, context, log, chunkedOut)) return true;
    logErr(log, "Failed to read chunked response.");
    return false;
  }
  CharBuilder value;
  if (!fieldValue(header, "Content-Length:", value)) return true;
  std::uint64_t length = 0;
  for (std::uint32_t i = 0; i < value.getSize() && value.charAt(i) >= '0' && value.charAt(i) <= '9'; ++i) {
    length = length * 10 + static_cast<std::uint32_t>(value.charAt(i) - '0');
    if (length > HttpProxyClient::kMaxDiscardedBody) break;
  }
  if (length == 0) return true;
  if (verbose(log)) log->logDataInt64("contentLength", static_cast<std::int64_t>(length));
  if (length > HttpProxyClient::kMaxDiscardedBody) {
    logErr(log, "HTTP proxy response body is too large.");
    return false;
  }
  return discardCounted(socket, static_cast<std::uint32_t>(length), maxWaitMs, context, log);
}

void headerText(const ByteBuffer& bytes, CharBuilder& out) {
  out.clear();
  out.appendN(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

// The header through its empty line; on failure out holds what arrived.
bool readHeader(VexmoorSocket& socket, std::uint32_t maxWaitMs, SocketParams& context, LogSink* log,
                CharBuilder& out) {
  ByteBuffer bytes;
  const bool read = socket.readUntilBlankLine(bytes, maxWaitMs, log, context);
  headerText(bytes, out);
  return read;
}

// The response's first line, up to its CR.
void firstLine(const CharBuilder& response, CharBuilder& out) {
  out.clear();
  const char* text = response.getString();
  std::uint32_t n = 0;
  while (n < response.getSize() && text[n] != '\r') ++n;
  out.appendN(text, n);
}

// The NTLM object for one handshake, released with the scope.
class NtlmHold {
 public:
  NtlmHold() : impl(NtlmImpl::create()) {}
  NtlmHold(const NtlmHold&) = delete;
  NtlmHold& operator=(const NtlmHold&) = delete;
  ~NtlmHold() { ImplBase::releaseChecked(impl); }
  NtlmImpl* impl;
};

}  // namespace

std::int32_t HttpProxyClient::statusCode(const CharBuilder& response) {
  const char* text = response.getString();
  const std::uint32_t size = response.getSize();
  if (size < 5 || std::strncmp(text, "HTTP/", 5) != 0) return 0;
  std::uint32_t i = 5;
  while (i < size && text[i] != ' ' && text[i] != '\r' && text[i] != '\n') ++i;
  if (i + 4 > size || text[i] != ' ') return 0;
  ++i;
  std::int32_t code = 0;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const char c = text[i + k];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  const char after = i + 3 < size ? text[i + 3] : '\0';
  return after == '\0' || after == ' ' || after == '\r' || after == '\n' ? code : 0;
}

bool HttpProxyClient::readChunkedProxyBody(VexmoorSocket& socket, std::uint32_t maxWaitMs, SocketParams& context,
                                           LogSink* log, ByteBuffer& bodyOut) {
  auto fail = [&](const char* text) {
    socket.terminateConnection(false, maxWaitMs, context.monitor, log);
    logErr(log, text);
    return false;
  };
  // Size lines count against the cap as much as data does.
  std::uint64_t total = 0;
  for (;;) {
    ByteBuffer line;
    if (!socket.readCrlfLine(line, maxWaitMs, log, context)) return fail("Failed to get chunked HTTP proxy response (1)");
    total += line.getSize();
    if (total > kMaxDiscardedBody) return fail("Failed to get chunked HTTP proxy response (1)");
    CharBuilder text;
    headerText(line, text);
    text.trim();
    if (text.getSize() == 0) return true;
    CharBuilder digits;
    const std::uint32_t n = digits.appendLeadingHexDigits(text.getString());
    if (n == 0 || n > kMaxChunkSizeDigits) return fail("Failed to get chunked HTTP proxy response (1)");
    const std::uint32_t size = CharBuilder::parseHexUInt(digits.getString());
    if (size == 0) {
      ByteBuffer last;
      return socket.readCrlfLine(last, maxWaitMs, log, context);
    }
    if (total + size > kMaxDiscardedBody) return fail("Failed to get chunked HTTP proxy response (1)");
    // Read as it arrives: nothing is reserved from the size announced.
    std::uint8_t piece[kChunkPiece];
    for (std::uint32_t left = size; left > 0;) {
      std::uint32_t got = std::min(left, kChunkPiece);
      const std::uint32_t wanted = got;
      if (!socket.sockRecvN(piece, got, false, maxWaitMs, context, log) || got != wanted)
        return fail("Failed to get chunked HTTP proxy response (2)");
      if (!bodyOut.append(piece, got)) return false;
      left -= got;
    }
    total += size;
    std::uint8_t crlf[2];
    std::uint32_t got = 0;
    if (!socket.sockRecvExact(crlf, 2, maxWaitMs, context, log, got) || got != 2)
      return fail("Failed to get chunked HTTP proxy response (3)");
  }
}

bool HttpProxyClient::readProxyResponse(VexmoorSocket& socket, std::uint32_t maxWaitMs, SocketParams& context,
                                        LogSink* log, CharBuilder& headerOut, ByteBuffer& chunkedBodyOut,
                                        bool& headerFailedOut) {
  headerFailedOut = !readHeader(socket, maxWaitMs, context, log, headerOut);
  return !headerFailedOut && readBody(socket, headerOut, maxWaitMs, context, log, chunkedBodyOut);
}

bool HttpProxyClient::proxyConnectNtlm(const CharBuilder& proxyHost, std::int32_t proxyPort,
                                       const CharBuilder& targetHost, std::int32_t targetPort, MultiString& userName,
                                       MultiString& password, MultiString& domain, VexmoorSocket& socket,
                                       std::uint32_t maxWaitMs, SocketSettings& settings, SocketParams& context,
                                       LogSink* log, bool& freshConnectionOut) {
  LogContextGuard method(log, "proxyConnectNtlm");
  freshConnectionOut = false;
  context.clearResults();
  if (!validTargetHost(targetHost, log)) return false;
  NtlmHold ntlm;
  if (!ntlm.impl) return false;
  NullLog quiet;
  LogSink& ntlmLog = log ? *log : quiet;
  ntlm.impl->setUserName(userName);
  ntlm.impl->setPassword(password);
  ntlm.impl->setDomain(domain);
  ntlm.impl->setNtlmVersion(ntlmVersion());
  CharBuilder computer;
  if (appendComputerName(computer)) {
    MultiString workstation(computer.getString());
    ntlm.impl->setWorkstation(workstation);
  }

  socket.closeSocketHandle();
  if (!socket.connectSocket(proxyHost, static_cast<std::uint32_t>(proxyPort), settings, context, log)) {
    logErr(log, "Failed to connect to HTTP proxy server.");
    return false;
  }
  MultiString type1;
  if (!ntlm.impl->genType1(type1, ntlmLog)) return false;
  ConnectRequest request;
  buildRequest(targetHost, targetPort, nullptr, type1.getUtf8(), request);
  if (log) log->logDataSb("ConnectRequest", request.logged);
  logInfo(log, "Sending CONNECT with NTLM Type1 message to proxy...");
  if (!sendRequest(socket, request, maxWaitMs, context, log)) return false;

  logInfo(log, "Receiving NTLM TYPE2 message from proxy...");
  CharBuilder header;
  ByteBuffer body;
  if (!readHeader(socket, maxWaitMs, context, log, header)) {
    logErr(log, "Failed to read CONNECT NTLM TYPE1 response.");
    if (log) {
      log->logDataUint("numBytesReceived", header.getSize());
      log->logDataSb("responseData", header);
    }
    return false;
  }
  freshConnectionOut = header.contains("WinGate Engine") || header.contains("ISA Server requires authorization");
  if (verbose(log)) log->logDataSb("type1ResponseHeader", header);
  context.proxyResponseHeader.setSb(header);
  if (!readBody(socket, header, maxWaitMs, context, log, body)) return false;

  const char* marker = "Proxy-Authenticate: NTLM ";
  const char* found = header.find(marker);
  if (!found) {
    context.connectFailReason = kConnectProxyFailed;
    logErr(log, "Error response from CONNECT request. (2)");
    if (log) log->logDataSb("ConnectResponse", header);
    return false;
  }
  CharBuilder challenge(found + std::strlen(marker));
  challenge.truncateAtChar('\r');
  challenge.truncateAtChar('\n');
  challenge.trim();
  if (log) log->logDataSb("NtlmChallenge", challenge);
  MultiString type2(challenge.getString()), type3;
  if (!ntlm.impl->genType3(type2, type3, ntlmLog)) {
    logErr(log, "Failed to generate NTLM Type 3 message.");
    return false;
  }
  ConnectRequest second;
  buildRequest(targetHost, targetPort, nullptr, type3.getUtf8(), second);
  logInfo(log, "Sending CONNECT with NTLM Type3 message to proxy...");
  if (!sendRequest(socket, second, maxWaitMs, context, log)) return false;
  if (!readHeader(socket, maxWaitMs, context, log, header)) {
    logErr(log, "Failed to read CONNECT response.");
    return false;
  }
  if (verbose(log)) log->logDataSb("type3ResponseHeader", header);
  context.proxyResponseHeader.setSb(header);
  body.clear();
  if (!readBody(socket, header, maxWaitMs, context, log, body)) return false;
  // Only a 2xx opens the tunnel: a 407 or a reply that is no HTTP is no
  // success.
  const std::int32_t code = statusCode(header);
  if (code >= 200 && code < 300) return true;
  if (code == 407) context.connectFailReason = kConnectProxyFailed;
  CharBuilder line;
  firstLine(header, line);
  logErr(log, "Non-success CONNECT response.");
  if (log) log->logDataSb("firstResponseLine", line);
  return false;
}

bool HttpProxyClient::httpProxyConnect(bool tls, VexmoorSocket& socket, const CharBuilder& targetHost,
                                       std::int32_t targetPort, std::uint32_t maxWaitMs, SocketSettings& settings,
                                       SocketParams& context, LogSink* log) {
  LogContextGuard method(log, "httpProxyConnect");
  context.clearResults();
  CharBuilder proxyHost;
  std::int32_t proxyPort = 80;
  settings.getProxyHostAndPort(tls, proxyHost, proxyPort, log);
  MultiString authText, user, domain;
  SecureMultiString password;
  settings.getAuthMethod(authText);
  settings.getUsername(user);
  settings.getPassword(password);
  settings.getNtlmDomain(domain);
  CharBuilder auth(authText.getUtf8());
  auth.trim();

  if (log) {
    log->logDataBool("ssl", tls);
    log->logDataSb("proxyHostname", proxyHost);
    log->logDataInt("proxyPort", proxyPort);
    if (auth.getSize() == 0) {
      log->logInfo("No proxy authentication method specified.");
    } else {
      log->logDataSb("proxyAuthMethod", auth);
    }
    if (!user.isEmpty()) log->logData("proxyUsername", user.getUtf8());
  }
  if (proxyPort == 0 || proxyHost.getSize() == 0) {
    logErr(log, "No HTTP proxy hostname and/or port");
    return false;
  }
  if (!validTargetHost(targetHost, log)) return false;

  bool basicOff = false;
  if (equalsNoCaseAscii(auth, "ntlm") && !user.isEmpty()) {
    bool fresh = false;
    const bool ok = proxyConnectNtlm(proxyHost, proxyPort, targetHost, targetPort, user, password, domain, socket,
                                     maxWaitMs, settings, context, log, fresh);
    logInfo(log, ok ? "NTLM proxy connect success" : "NTLM proxy connect failed");
    if (!(ok && tls && fresh)) return ok;
    socket.closeSocketHandle();
    basicOff = true;
  }

  bool result = false;
  for (int attempt = 0;;) {
    if (!socket.connectSocket(proxyHost, static_cast<std::uint32_t>(proxyPort), settings, context, log)) {
      logErr(log, "Failed to connect to HTTP proxy server.");
      break;
    }
    CharBuilder credential;
    const bool basic = !basicOff && equalsNoCaseAscii(auth, "Basic") && !user.isEmpty();
    if (basic) basicCredential(user, password, credential);
    ConnectRequest request;
    buildRequest(targetHost, targetPort, basic ? &credential : nullptr, nullptr, request);
    credential.wipeAndFree();
    if (log) log->logDataSb("connectRequest", request.logged);
    const bool sent = sendRequest(socket, request, maxWaitMs, context, log);
    request.wire.wipeAndFree();
    if (!sent) break;

    CharBuilder response;
    if (!readHeader(socket, maxWaitMs, context, log, response)) {
      logErr(log, "Failed to read CONNECT response.");
      break;
    }
    context.proxyResponseHeader.setSb(response);
    if (log) log->logDataSbTrimmed("connectResponseHeader", response);
    ByteBuffer body;
    if (!readBody(socket, response, maxWaitMs, context, log, body)) break;
    response.appendN(reinterpret_cast<const char*>(body.getData()), body.getSize());
    CharBuilder line;
    firstLine(response, line);
    if (log) log->logDataSb("firstLine", line);
    const std::int32_t code = statusCode(response);

    if (code == 407) {
      context.connectFailReason = kConnectProxyFailed;
      logInfo(log, "Proxy authentication is required.");
      CharBuilder header(response);
      header.cutAtString("\r\n\r\n", false);
      if (log) log->logDataSb("proxyResponseHeader", header);
      header.collapseWhitespace();
      const bool offersBasic = header.containsNoCase("Proxy-Authenticate: Basic");
      const bool offersNtlm = header.containsNoCase("Proxy-Authenticate: NTLM");
      if (offersBasic) logInfo(log, "The server supports the Basic proxy authentication method.");
      if (offersNtlm) logInfo(log, "The server supports the NTLM proxy authentication method.");
      const bool isa = header.contains("ISA Server requires authorization");
      if (equalsNoCaseAscii(auth, "NTLM") || !offersBasic) {
        logInfo(log, "Re-trying with NTLM proxy authentication...");
        bool fresh = false;
        const bool ok = proxyConnectNtlm(proxyHost, proxyPort, targetHost, targetPort, user, password, domain,
                                         socket, maxWaitMs, settings, context, log, fresh);
        if (ok && tls && (fresh || isa) && attempt == 0) {
          socket.closeSocketHandle();
          basicOff = true;
          ++attempt;
          continue;
        }
        result = ok;
        break;
      }
      // The password goes out in the clear only when Basic is what the
      // caller configured, or nothing was.
      if (auth.getSize() != 0 && !equalsNoCaseAscii(auth, "Basic")) {
        logErr(log, "Proxy requires Basic authentication, which is not the configured method.");
        break;
      }
      auth.setString("Basic");
      if (attempt != 0) break;
      logInfo(log, "Re-sending with Basic Authorization header...");
      ++attempt;
      continue;
    }
    if (code == 200) {
      result = true;
      break;
    }
    logErr(log, "Non-success CONNECT response.");
    if (log) log->logDataSb("firstResponseLine", line);
    break;
  }
  logInfo(log, result ? "HTTP proxy connect success" : "HTTP proxy connect failed");
  return result;
}
