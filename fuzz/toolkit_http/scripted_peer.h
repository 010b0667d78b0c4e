#pragma once
// The scripted endpoint of the response-reading targets: a loopback peer
// that writes the fuzz input to one new connection in pieces of random
// sizes (chosen by a seed of the input) and then closes it; and the
// connection of the reader, opened to that peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "toolkit/core/char_builder.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

class ScriptedPeer {
 public:
  ScriptedPeer() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 4);
    socklen_t n = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  // The next connection gets these bytes.
  void script(const std::uint8_t* data, std::size_t size, std::uint32_t seed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.assign(reinterpret_cast<const char*>(data), size);
    m_seed = seed ? seed : 1;
  }

  // A connection whose socket holder reaches the peer.
  bool open(HttpConnection& conn) {
    SocketSettings settings;
    SocketParams params(nullptr);
    conn.host.setString("127.0.0.1");
    return conn.socket.connect(CharBuilder("127.0.0.1"), static_cast<std::uint32_t>(port), false, settings, 2000,
                               params, nullptr);
  }

  int port = 0;

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(m_listener, nullptr, nullptr);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string bytes;
      std::uint32_t seed;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        bytes = m_bytes;
        seed = m_seed;
      }
      for (std::size_t at = 0; at < bytes.size();) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + seed % 97);
        if (::send(fd, bytes.data() + at, piece, MSG_NOSIGNAL) <= 0) break;
        at += piece;
      }
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }

  int m_listener = -1;
  std::mutex m_mutex;
  std::string m_bytes;
  std::uint32_t m_seed = 1;
};
