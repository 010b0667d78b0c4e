#include "tests/toolkit/http/exchange_test_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "tests/support/run_program.h"
#include "toolkit/core/context_log.h"
#include "toolkit/http/http_connection.h"
#include "toolkit/http/http_options.h"
#include "toolkit/http/http_request_model.h"
#include "toolkit/http/http_result.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"

namespace http_test {

RawResponder::RawResponder(std::vector<Reply> replies) : m_replies(std::move(replies)) {
  m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(m_listener, 16);
  socklen_t n = sizeof a;
  getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &n);
  m_port = ntohs(a.sin_port);
  m_thread = std::thread([this] { serve(); });
}

RawResponder::~RawResponder() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  ::close(m_listener);
}

std::vector<std::string> RawResponder::requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void RawResponder::serve() {
  std::size_t next = 0;
  while (!m_stop) {
    pollfd p{m_listener, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept(m_listener, nullptr, nullptr);
    if (fd < 0) continue;
    ++m_connections;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    while (!m_stop && handle(fd, next)) {
    }
    ::close(fd);
  }
}

// One request and its reply; false when the connection is done.
bool RawResponder::handle(int fd, std::size_t& next) {
  std::string got;
  auto readMore = [&]() {
    for (;;) {
      if (m_stop) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<std::size_t>(n));
      return true;
    }
  };
  std::size_t end;
  while ((end = got.find("\r\n\r\n")) == std::string::npos)
    if (!readMore()) return false;
  const Reply& reply = m_replies[std::min(next, m_replies.size() - 1)];
  ++next;
  std::string head = got.substr(0, end + 4);
  std::size_t length = 0;
  for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    const std::size_t at = head.find(name);
    if (at != std::string::npos) length = std::stoul(head.substr(at + std::strlen(name)));
  }
  auto readBodyAndRecord = [&]() {
    if (reply.readBody)
      while (got.size() < end + 4 + length)
        if (!readMore()) break;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(got);
  };
  const std::size_t bodyAt = reply.readBody ? std::min(reply.readBodyAfter, reply.pieces.size()) : 0;
  for (std::size_t k = 0; k < reply.pieces.size(); ++k) {
    if (k == bodyAt) readBodyAndRecord();
    const std::string& piece = reply.pieces[k];
    std::size_t sent = 0;
    while (sent < piece.size()) {
      const ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    // Apart, so that the reader meets the pieces one by one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (bodyAt == reply.pieces.size()) readBodyAndRecord();
  if (reply.closeAfter) {
    shutdown(fd, SHUT_WR);
    // Drain until the client closes, so that the close is no reset.
    char buf[4096];
    for (int i = 0; i < 100 && !m_stop; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    return false;
  }
  return true;
}

Outcome exchange(HttpConnection& conn, int port, const char* verb, const char* path, HttpOptions& options,
                 SocketSettings& settings, const std::function<void(HttpRequestModel&)>& setup, bool verbose) {
  Outcome out;
  VexmoorLog log;
  log.setVerbose(verbose);
  HttpRequestModel model;
  model.setVerb(verb);
  model.setPath(path);
  if (setup) setup(model);
  CharBuilder host("127.0.0.1"), startLine, target, header;
  int rqdType = 0;
  SocketParams params(nullptr);
  if (model.generateRequestHeader(false, host, port, false, nullptr, options, settings, startLine, target, header,
                                  rqdType, log, params)) {
    HttpResult result;
    ByteBuffer body;
    out.ok = conn.fullHttpRequest(false, rqdType, host, port, false, false, options, settings, startLine, target,
                                  header, model.reqData, result, body, params, log);
    out.status = result.responseHeader.getStatusCode();
    out.body.assign(reinterpret_cast<const char*>(body.getData()), body.getSize());
    out.requestHeader.assign(result.requestHeader.getString(), result.requestHeader.getSize());
  }
  out.stillConnected = conn.socket.hasSocket();
  CharBuilder text;
  log.getText(text);
  out.log.assign(text.getString(), text.getSize());
  return out;
}

std::string nginxProgram() {
  if (ks::test::haveProgram("nginx")) return "nginx";
  return std::filesystem::exists("/usr/sbin/nginx") ? "/usr/sbin/nginx" : "";
}

}  // namespace http_test
