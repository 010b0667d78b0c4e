#pragma once
// Shared by the nginx tests: Debian's nginx on 127.0.0.1 from a
// configuration template whose @DIR@ and @PORT@ are filled in (the
// temporary folder and a free port), and its access log read back.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/peer_process.h"

namespace http_test {

class NginxPeer {
 public:
  // The folder must exist; the template's paths should all be under @DIR@.
  NginxPeer(const std::string& configTemplate, const std::filesystem::path& dir);
  // The lines of access.log under the folder that contain the text. nginx
  // writes a line after the answer went out, so up to 3 s are given for at
  // least `atLeast` lines to appear.
  std::vector<std::string> lines(const std::string& what, std::size_t atLeast = 0) const;
  std::string url(const std::string& path, const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port) + path;
  }

  bool ready = false;
  int port = 0;
  std::filesystem::path dir;

 private:
  std::unique_ptr<ks::test::PeerProcess> m_server;
};

}  // namespace http_test
