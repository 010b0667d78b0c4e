#pragma once
// Shared by the proxy tests: tinyproxy or squid on 127.0.0.1 from a
// configuration written into the test's folder, both asking for Basic
// proxy authentication with one user.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/peer_process.h"

namespace http_test {

constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "proxypass";

// kind is "tinyproxy" or "squid"; ready tells whether it listens.
class Proxy {
 public:
  Proxy(const std::string& kind, const std::filesystem::path& dir);
  int port;
  bool ready = false;

 private:
  std::unique_ptr<ks::test::PeerProcess> m_peer;
};

}  // namespace http_test
