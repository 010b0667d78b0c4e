/*
 * Runs a small HTTP server on a loopback port that records each request and answers with one
 * prepared reply. A thread accepts connections one at a time and handles each to its end, while
 * the test changes the reply and reads the records under the same mutex. A request is stored
 * before its reply goes out, so a client that has its answer can look at the record at once. The
 * sockets are closed only after the thread has ended.
 */
#include "tests/support/capture_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace test {

namespace {

// Binds to port 0 so the system picks a free one, then reads it back into port. The socket isn't
// listening yet; the caller owns it and decides that.
int BoundLoopbackSocket(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::vector<std::string> CapturedRequest::HeaderLines() const {
  std::vector<std::string> lines;
  size_t at = head.find("\r\n");
  // The head keeps the line break of its last header, so the loop ends when nothing follows a
  // break. In "GET / HTTP/1.0", CRLF, "A: b", CRLF, the breaks are at 14 and 20 and the size is
  // 22, which gives one line.
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t end = head.find("\r\n", at + 2);
    lines.push_back(head.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2));
    at = end;
  }
  return lines;
}

CaptureServer::CaptureServer() {
  SetReplyBody(200, "OK");
  listener_ = BoundLoopbackSocket(&port_);
  listen(listener_, 16);
  // Started last, because the thread uses the listener and the reply straight away.
  thread_ = std::thread([this] { Serve(); });
}

CaptureServer::~CaptureServer() {
  stop_ = true;
  // The thread sees stop_ within about one 50 ms poll. held_ has no lock, so it may be read only
  // after this join.
  thread_.join();
  for (int fd : held_) close(fd);
  close(listener_);
}

void CaptureServer::SetReply(std::string raw) {
  std::lock_guard lock(mutex_);
  reply_ = std::move(raw);
}

void CaptureServer::SetReplyBody(int status, const std::string& body) {
  SetReply("HTTP/1.0 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body);
}

std::vector<CapturedRequest> CaptureServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool CaptureServer::WaitFor(size_t count, int ms) {
  std::unique_lock lock(mutex_);
  // Returns false if the time runs out first; the count is tested under the lock, so requests that
  // came earlier count too.
  return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= count; });
}

void CaptureServer::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Handle(fd);
  }
}

void CaptureServer::Handle(int fd) {
  std::string data;
  CapturedRequest request;
  size_t wanted = std::string::npos;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!stop_ && std::chrono::steady_clock::now() < deadline) {
    if (wanted == std::string::npos) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        // Keeps one of the two line breaks, so the body starts at head.size() + 2.
        request.head = data.substr(0, end + 2);
        size_t length = 0;
        for (const auto& line : request.HeaderLines()) {
          if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0)
            length = std::strtoul(line.c_str() + 15, nullptr, 10);
        }
        // The four bytes are the blank line's two breaks. Without a Content-Length the request is
        // complete right there.
        wanted = end + 4 + length;
      }
    }
    if (wanted != std::string::npos && data.size() >= wanted) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  if (wanted != std::string::npos) request.body = data.substr(request.head.size() + 2);
  std::string reply;
  {
    std::lock_guard lock(mutex_);
    // If the blank line never came, whatever did arrive is kept as the head.
    if (request.head.empty()) request.head = data;
    requests_.push_back(request);
    reply = reply_;
  }
  changed_.notify_all();
  if (silent_) {
    // Kept open, so the client sees neither data nor a close and has to run into its own timeout.
    held_.push_back(fd);
    return;
  }
  size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  close(fd);
}

// Bound but never listening: connections are refused, and the port stays taken while the object
// lives.
ClosedPort::ClosedPort() { fd_ = BoundLoopbackSocket(&port_); }

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace test
