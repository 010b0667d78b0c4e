#pragma once
// What a Socket2 needs of the SSH transport for its tunnels. The transport
// lives in the SSH layer, which stands on this one: that layer defines
// ks_ssh_socket2_hook (toolkit/ssh/socket2_ssh_hook.cpp) and its CMake
// target asks the linker for it, as the cipher layer does for core's
// cipher hook (toolkit/core/cipher_hook.h); this layer refers to it
// weakly. Without the SSH layer no tunnel can be opened.
//
// Every entry takes the transport the Socket2 holds a reference on; the
// transport serialises its own use.
#include <cstdint>
#include <string>
#include <vector>

class AsymKey;
class ByteBuffer;
class CharBuilder;
class LogSink;
class MultiString;
class SocketParams;
class SocketSettings;
class SshReadContext;
class SshTransport;
class VexmoorSocket;

// How a tunnel checks the server's host key: the SSH layer's host-key
// policy, given before sshTunnel. Strict by default, so a tunnel to a
// server whose key the caller does not know fails.
struct SshTunnelHostKeys {
  // "strict" or "accept-new".
  std::string mode = "strict";
  // A known_hosts file (accept-new appends to it) and lines in memory.
  std::string knownHostsFile;
  std::string knownHostsText;
  // Expected "SHA256:..." fingerprints.
  std::vector<std::string> fingerprints;
};

// What a read through a channel saw.
struct SshTunnelReadResult {
  bool eof = false;
  bool closed = false;
  bool disconnected = false;
  bool gone = false;
};

struct Socket2SshHook {
  // A new transport with one reference (and one holder) for the caller.
  SshTransport* (*create)();
  bool (*isValid)(SshTransport* t);
  // One more reference and holder.
  void (*hold)(SshTransport* t);
  // Drops one holder and its reference. The holder that brings the count
  // of holders to 0 (exactly one, the count being atomic) first sends
  // DISCONNECT "disconnect by application" when sayGoodbye is set, and
  // closes the connection (at most 500 ms).
  void (*release)(SshTransport* t, bool sayGoodbye, SocketParams& sp, LogSink& log);
  // Keep-alive 20000 ms, idle time-out, host (utf-8), port, host keys.
  void (*configure)(SshTransport* t, std::uint32_t idleTimeoutMs, const char* host, std::uint32_t port,
                    const SshTunnelHostKeys& hostKeys);
  // TCP (directly or through the settings' proxy), versions, key exchange.
  bool (*connect)(SshTransport* t, SocketSettings& settings, SocketParams& sp, LogSink& log);
  bool (*sendIgnore)(SshTransport* t, SocketParams& sp, LogSink& log);
  bool (*authPassword)(SshTransport* t, MultiString& user, MultiString& password, SocketParams& sp, LogSink& log);
  bool (*authPublicKey)(SshTransport* t, MultiString& user, const AsymKey& key, SocketParams& sp, LogSink& log);
  // A "direct-tcpip" channel to host:port (window 2,097,152); readContext
  // may be null (then one from the transport's time-outs).
  bool (*openDirectTcp)(SshTransport* t, const char* host, std::uint32_t port, std::uint32_t maxPacketSize,
                        SshReadContext* readContext, std::int32_t& clientChannelNum, std::uint32_t& failCode,
                        CharBuilder& failReason, bool& disconnected, SocketParams& sp, LogSink& log);
  // The channel is in the pool and we have not sent CLOSE.
  bool (*channelOpen)(SshTransport* t, std::int32_t num);
  // CLOSE and the wait for the server's; the number leaves the pool.
  bool (*closeChannel)(SshTransport* t, std::int32_t num, SshReadContext* readContext, bool& disconnected,
                       SocketParams& sp, LogSink& log);
  // The number leaves the pool without a message.
  void (*forgetChannel)(SshTransport* t, std::int32_t num);
  // All bytes as channel data in pieces of at most pieceSize. idleTimeoutMs
  // is the read context's (0 polls).
  bool (*sendData)(SshTransport* t, std::int32_t num, const std::uint8_t* data, std::uint32_t length,
                   std::uint32_t pieceSize, std::uint32_t idleTimeoutMs, SocketParams& sp, LogSink& log);
  // Waiting bytes or the next ones appended to out.
  bool (*readData)(SshTransport* t, std::int32_t num, ByteBuffer& out, std::uint32_t idleTimeoutMs,
                   SshTunnelReadResult& result, SocketParams& sp, LogSink& log);
  // Bytes waiting for the channel, or on the socket.
  bool (*pollData)(SshTransport* t, std::int32_t num, SocketParams& sp, LogSink& log);
  bool (*waitReadable)(SshTransport* t, std::uint32_t maxWaitMs, SocketParams& sp, LogSink& log);
  bool (*isConnected)(SshTransport* t, LogSink& log);
  // Closes the TCP connection without SSH messages (at most 500 ms).
  void (*closeConnection)(SshTransport* t, LogSink& log);
  void (*setIdleTimeoutMs)(SshTransport* t, std::uint32_t ms);
  std::uint32_t (*idleTimeoutMs)(SshTransport* t);
  void (*setTcpNoDelay)(SshTransport* t, bool on, LogSink& log);
  // The socket under the transport, or null.
  VexmoorSocket* (*rawSocket)(SshTransport* t);
};

// The hook of the linked SSH layer, or null.
const Socket2SshHook* socket2SshHook();

extern "C" const Socket2SshHook* ks_ssh_socket2_hook();
