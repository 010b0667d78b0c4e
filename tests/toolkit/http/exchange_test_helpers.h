#pragma once
// Shared by the exchange tests: a raw-byte HTTP responder on 127.0.0.1 that
// answers each request with scripted pieces, and one exchange run through
// the header generator and the connection.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpConnection;
class HttpOptions;
class HttpRequestModel;
class SocketSettings;

namespace http_test {

struct Reply {
  // Written one after the other, each in its own send.
  std::vector<std::string> pieces;
  // Close after the last piece; otherwise the next request on the same
  // connection gets the next reply.
  bool closeAfter = true;
  // Read the request body (by its Content-Length) before answering.
  bool readBody = true;
  // With readBody: the number of pieces written before the body is read
  // (a 100 Continue first, for example).
  std::size_t readBodyAfter = 0;
};

class RawResponder {
 public:
  // One reply per request in order; requests past the last get the last.
  explicit RawResponder(std::vector<Reply> replies);
  ~RawResponder();
  RawResponder(const RawResponder&) = delete;
  RawResponder& operator=(const RawResponder&) = delete;

  int port() const { return m_port; }
  // Each request as received: head and body.
  std::vector<std::string> requests();
  int connections() const { return m_connections; }

 private:
  void serve();
  bool handle(int fd, std::size_t& next);

  std::vector<Reply> m_replies;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

struct Outcome {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string log;
  std::string requestHeader;
  bool stillConnected = false;
};

// generateRequestHeader and fullHttpRequest for verb and path on
// 127.0.0.1:port; setup may fill the model further.
Outcome exchange(HttpConnection& conn, int port, const char* verb, const char* path, HttpOptions& options,
                 SocketSettings& settings, const std::function<void(HttpRequestModel&)>& setup = nullptr,
                 bool verbose = false);

std::string nginxProgram();

}  // namespace http_test
