/*
 * Starts nginx from a filled-in template and reads its access log back by polling. The constructor
 * reports its outcome through `ready` and does not throw for a missing program, so a test has to
 * look at `ready` before it uses the port or a URL.
 */
#include "tests/toolkit/http/nginx_test_helpers.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "tests/support/test_root.h"
#include "tests/toolkit/http/exchange_test_helpers.h"

namespace http_test {

NginxPeer::NginxPeer(const std::string& configTemplate, const std::filesystem::path& folder) : dir(folder) {
  const std::string nginx = nginxProgram();
  if (nginx.empty()) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = ks::test::freeLoopbackPort();
    std::string config = configTemplate;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"@DIR@", dir.string()},
                                     std::pair<std::string, std::string>{"@PORT@", std::to_string(port)}})
      for (std::size_t at; (at = config.find(key)) != std::string::npos;) config.replace(at, key.size(), value);
    ks::test::WriteFile(dir / "nginx.conf", config);
    m_server = std::make_unique<ks::test::PeerProcess>(
        std::vector<std::string>{nginx, "-p", dir.string(), "-c", "nginx.conf", "-e", (dir / "error.log").string(),
                                 "-g", "daemon off;"},
        dir / "output.txt");
    // Both conditions are needed, because another program may be the one accepting on this port.
    if (ks::test::waitAccepting(port) && m_server->running()) {
      ready = true;
      return;
    }
    // Drops the failed process before a new port is tried.
    m_server.reset();
  }
}

std::vector<std::string> NginxPeer::lines(const std::string& what, std::size_t atLeast) const {
  std::vector<std::string> out;
  for (int i = 0; i < 300; ++i) {
    // The file is read afresh from its start in each round, so earlier matches must be cleared or
    // they would be counted twice.
    out.clear();
    std::ifstream in(dir / "access.log");
    for (std::string text; std::getline(in, text);)
      if (text.find(what) != std::string::npos) out.push_back(text);
    if (out.size() >= atLeast) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return out;
}

}  // namespace http_test
