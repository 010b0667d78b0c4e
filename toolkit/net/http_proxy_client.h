#pragma once
// HttpProxyClient: opens a tunnel to a target through an HTTP proxy with the
// CONNECT method on a raw socket, answering a 407 with Basic or NTLM proxy
// authentication. After success the socket is connected to the proxy and
// carries the target's stream; after a failure the caller closes it.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;
class SocketParams;
class SocketSettings;
class VexmoorSocket;

class HttpProxyClient {
 public:
  // A proxy body read and discarded is never longer than this in all.
  static constexpr std::uint32_t kMaxDiscardedBody = 1048576;

  virtual ~HttpProxyClient() = default;

  static bool httpProxyConnect(bool tls, VexmoorSocket& socket, const CharBuilder& targetHost,
                               std::int32_t targetPort, std::uint32_t maxWaitMs, SocketSettings& settings,
                               SocketParams& context, LogSink* log);
  // The NTLM handshake on a new connection to the proxy. freshConnectionOut:
  // the proxy named itself as one that wants a new connection afterwards.
  static bool proxyConnectNtlm(const CharBuilder& proxyHost, std::int32_t proxyPort, const CharBuilder& targetHost,
                               std::int32_t targetPort, MultiString& userName, MultiString& password,
                               MultiString& domain, VexmoorSocket& socket, std::uint32_t maxWaitMs,
                               SocketSettings& settings, SocketParams& context, LogSink* log,
                               bool& freshConnectionOut);
  // Appends the chunks' data to bodyOut; a failed read terminates the socket.
  static bool readChunkedProxyBody(VexmoorSocket& socket, std::uint32_t maxWaitMs, SocketParams& context,
                                   LogSink* log, ByteBuffer& bodyOut);
  // The proxy's answer: the header through its empty line, then the body a
  // non-2xx answer announces (a 2xx answer to CONNECT has none: what follows
  // belongs to the tunnel). A chunked body goes to chunkedBodyOut, a counted
  // one is discarded. headerFailedOut tells that the header was not read
  // (headerOut then holds what arrived).
  static bool readProxyResponse(VexmoorSocket& socket, std::uint32_t maxWaitMs, SocketParams& context,
                                LogSink* log, CharBuilder& headerOut, ByteBuffer& chunkedBodyOut,
                                bool& headerFailedOut);
  // The status code of a response's first line "HTTP/x.y NNN ...", or 0 for
  // a line of another form.
  static std::int32_t statusCode(const CharBuilder& response);
};
