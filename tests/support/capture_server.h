#pragma once
// A loopback HTTP server for tests: it records every request byte for byte
// and answers with a fixed reply, or holds the connection without a word.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test {

struct CapturedRequest {
  std::string head;  // request line and header lines, up to the blank line
  std::string body;  // as long as Content-Length said
  std::string RequestLine() const { return head.substr(0, head.find("\r\n")); }
  // The header lines in order, without their CR LF.
  std::vector<std::string> HeaderLines() const;
};

class CaptureServer {
 public:
  // Starts listening on 127.0.0.1 at a port of the system's choice.
  CaptureServer();
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  int port() const { return port_; }
  // The whole reply sent after each request; by default a 200 with "OK".
  void SetReply(std::string raw);
  void SetReplyBody(int status, const std::string& body);
  // Requests are read but never answered, until the server stops.
  void NeverAnswer() { silent_ = true; }
  std::vector<CapturedRequest> Requests();
  // Waits up to `ms` for `count` requests.
  bool WaitFor(size_t count, int ms);

 private:
  void Serve();
  void Handle(int fd);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string reply_;
  std::vector<CapturedRequest> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// A port on 127.0.0.1 that refuses connections: bound, never listening, so
// no other program can take it while the object lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace test
