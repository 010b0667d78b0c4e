#pragma once
// SocksClient: opens a TCP connection to a target through a SOCKS4 or SOCKS5
// proxy (RFC 1928, with the user name and password of RFC 1929) on a raw
// socket. After success the socket carries the target's stream.
#include <cstdint>

class CharBuilder;
class LogSink;
class SocketParams;
class SocketSettings;
class VexmoorSocket;

class SocksClient {
 public:
  virtual ~SocksClient() = default;

  // ipTextOut: the target's address as sent. The socket stays open after a
  // failure; the caller closes it.
  static bool socks4Connect(VexmoorSocket& socket, const CharBuilder& targetHost, std::int32_t targetPort,
                            std::uint32_t maxWaitMs, SocketSettings& settings, CharBuilder& ipTextOut,
                            SocketParams& context, LogSink* log);
  // The reply's bound address (dotted decimal or the name; empty for IPv6)
  // and port. Once the proxy is connected, a failure terminates the socket.
  static bool socks5Connect(VexmoorSocket& socket, const CharBuilder& targetHost, std::int32_t targetPort,
                            std::uint32_t maxWaitMs, SocketSettings& settings, CharBuilder& boundAddressOut,
                            std::int32_t& boundPortOut, SocketParams& context, LogSink* log);
  // The proxy's reply to a CONNECT request, read to its last byte and no
  // further.
  static bool readSocks5Reply(VexmoorSocket& socket, std::uint32_t maxWaitMs, CharBuilder& boundAddressOut,
                              std::int32_t& boundPortOut, SocketParams& context, LogSink* log);
};
