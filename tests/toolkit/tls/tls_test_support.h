#pragma once
// Shared by the TLS tests: engines over the two ends of a local socket
// pair, keys for a suite, and a raw peer that collects what an engine
// writes until it closes.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/tls/tls.h"

namespace tls_test {

using io_test::RecordingLog;

inline std::string hexOf(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}
inline std::string hexOf(const ByteBuffer& b) { return hexOf(b.getData(), b.getSize()); }
inline std::string hexOf(const std::string& b) {
  return hexOf(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

inline ByteBuffer fromHex(const std::string& hex) {
  ByteBuffer b;
  std::string digits;
  for (char c : hex)
    if (c != ' ' && c != '\n') digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    b.appendByte(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return b;
}

inline void attach(TlsEndpoint& e, int fd) {
  auto raw = e.lockRawSocket();
  raw->adoptAcceptedHandle(static_cast<SOCKET>(fd), false, false);
  e.releaseRawSocket();
}

// Two endpoints joined by a socket pair.
struct EndpointPair {
  EndpointPair() {
    int fds[2];
    ok = socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
    if (!ok) return;
    attach(a, fds[0]);
    attach(b, fds[1]);
  }
  TlsEndpoint a;
  TlsEndpoint b;
  bool ok = false;
};

// An endpoint whose far end the test reads and writes as raw bytes.
struct RawPeer {
  RawPeer() {
    int fds[2];
    ok = socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
    if (!ok) return;
    attach(endpoint, fds[0]);
    peer = fds[1];
  }
  ~RawPeer() {
    stopReading();
    endpoint.detachTransport();
    if (peer >= 0) close(peer);
  }
  bool write(const std::string& bytes) const {
    return send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  bool write(const ByteBuffer& bytes) const {
    return write(std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize()));
  }
  // Collects what arrives in the background until the engine closes; an
  // alert record in is answered by closing this side's writing, so that
  // the engine's close does not wait for it.
  void startReading() {
    reader = std::thread([this] {
      char buf[4096];
      bool shut = false;
      for (;;) {
        pollfd p{peer, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0) break;
        const ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
        if (!shut && received.size() >= 7 && received[0] == 21) {
          shutdown(peer, SHUT_WR);
          shut = true;
        }
      }
      closed = true;
    });
  }
  void stopReading() {
    if (reader.joinable()) reader.join();
  }
  TlsEndpoint endpoint;
  int peer = -1;
  bool ok = false;
  std::thread reader;
  std::string received;
  bool closed = false;
};

struct SuiteKeys {
  ByteBuffer key;
  ByteBuffer iv;
  ByteBuffer mac;
};

inline ByteBuffer randomBytes(std::mt19937& rng, std::uint32_t n) {
  ByteBuffer b;
  for (std::uint32_t i = 0; i < n; ++i) b.appendByte(static_cast<std::uint8_t>(rng()));
  return b;
}

// Keys of the suite's lengths; TLS 1.3 and ChaCha20 take a 12-byte IV.
inline SuiteKeys keysFor(const TlsCipherSuite& s, bool tls13, std::mt19937& rng) {
  SuiteKeys k;
  k.key = randomBytes(rng, static_cast<std::uint32_t>(s.keyLength));
  k.iv = randomBytes(rng, tls13 ? 12u : static_cast<std::uint32_t>(s.fixedIvLength));
  k.mac = randomBytes(rng, static_cast<std::uint32_t>(s.macKeyLength));
  return k;
}

inline void negotiate(Tls& e, std::int32_t major, std::int32_t minor) {
  e.negotiatedMajor = major;
  e.negotiatedMinor = minor;
}

inline std::string bytesOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

}  // namespace tls_test
