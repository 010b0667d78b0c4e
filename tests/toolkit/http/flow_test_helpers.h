#pragma once
// Shared by the request-flow tests: one client object (its pool and
// settings) that runs the three flows and hands back what the caller
// checks, and a redirect event sink that counts and may refuse.
#include <cstdint>
#include <string>

#include "toolkit/http/http_connections.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/net/socket_settings.h"

class HttpOptions;

namespace http_test {

class RedirectEvents : public ProgressEventSink {
 public:
  bool refuse = false;
  int redirects = 0;
  void httpRedirect(const char*, const char*, bool* abort) override {
    ++redirects;
    if (refuse) *abort = true;
  }
};

struct FlowResult {
  bool ok = false;
  int status = 0;
  std::string body;
  std::string log;
  // The request model's verb and path after a_synchronousRequest.
  std::string verbAfter, pathAfter;
  // What a download wrote.
  std::int64_t written = 0;
};

// The pool lives as long as the client, so that a later flow finds the
// connection (and its pending answer) an earlier one left.
struct FlowClient {
  ~FlowClient();
  FlowResult quick(const std::string& url, const char* verb, HttpOptions& options, ProgressEventSink* events = nullptr);
  // A request model through retryAfterLostConnectionDiscovered2; with
  // modelAuthorization the model carries "Authorization: Model xyz".
  FlowResult sync(const std::string& host, int port, const char* verb, const std::string& path, const char* body,
                  HttpOptions& options, bool modelAuthorization = false);
  FlowResult download(const std::string& url, const std::string& localPath, bool append, bool resume,
                      HttpOptions& options);

  HttpConnections pool;
  TlsSettings settings;
  bool verbose = false;
};

}  // namespace http_test
