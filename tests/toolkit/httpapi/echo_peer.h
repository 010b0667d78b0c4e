#pragma once
// What the request tests share: the raw-bytes echo responder on loopback
// (peers/echo_head_server.py), owners of one reference, the echoed
// header values, and a folder on the stand-in's drive C.
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_root.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/http_impl.h"
#include "toolkit/httpapi/http_response_impl.h"

namespace httpapi_test {

struct Ms : MultiString {
  explicit Ms(const std::string& s = "") { setUtf8(s.c_str()); }
  std::string str() { return getUtf8(); }
};

class EchoPeer {
 public:
  EchoPeer(const char* name, bool ipv6 = false) {
    const std::string python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) return;
    dir = ks::test::MakeTempDir(name);
    const auto script = ks::test::SourceDir() / "tests/toolkit/httpapi/peers/echo_head_server.py";
    std::vector<std::string> argv{python, script.string(), (dir / "port").string()};
    if (ipv6) argv.push_back("ipv6");
    server = std::make_unique<ks::test::PeerProcess>(argv, dir / "output.txt");
    port = ks::test::waitPortFile(dir / "port");
  }
  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
  int port = 0;
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> server;
};

inline EchoPeer& first() {
  static EchoPeer p("echo_peer_1");
  return p;
}

inline EchoPeer& second() {
  static EchoPeer p("echo_peer_2");
  return p;
}

#define NEED_PEERS()                                                     \
  if (httpapi_test::first().port == 0 || httpapi_test::second().port == 0) \
  GTEST_SKIP() << "/usr/bin/python3 is needed for the echo responder"

struct Http {
  Http() : p(HttpImpl::create()) {}
  ~Http() {
    if (p) p->decRef();
  }
  HttpImpl* operator->() const { return p; }
  HttpImpl& operator*() const { return *p; }
  HttpImpl* p;
};

struct Response {
  explicit Response(HttpResponseImpl* r) : p(r) {}
  ~Response() {
    if (p) p->decRef();
  }
  std::string body() {
    Ms b;
    p->get_BodyStr(b);
    return b.str();
  }
  nlohmann::json json() { return nlohmann::json::parse(body(), nullptr, false); }
  HttpResponseImpl* p;
};

inline std::string logText(ImplBase& h) {
  CharBuilder text;
  h.getLog().getText(text);
  return text.getString();
}

// Every value the echoed request carried for the name (case ignored).
inline std::vector<std::string> sent(const nlohmann::json& j, const std::string& name) {
  std::vector<std::string> values;
  if (!j.is_object()) return values;
  for (const auto& pair : j["headers"]) {
    std::string n = pair[0];
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      values.push_back(pair[1]);
  }
  return values;
}

using Values = std::vector<std::string>;

// A fresh folder on the stand-in's drive C: the host path to check files
// by, and the Windows path the toolkit takes.
struct WinDir {
  explicit WinDir(const std::string& name) {
    const auto drive = win::FindDrive('C');
    if (!drive) return;
    const std::string leaf = "httpapi_" + name + "_" + std::to_string(::getpid());
    host = drive->hostPath / leaf;
    std::filesystem::remove_all(host);
    std::filesystem::create_directories(host);
    win = "C:\\" + leaf + "\\";
  }
  ~WinDir() {
    if (!host.empty()) std::filesystem::remove_all(host);
  }
  std::filesystem::path host;
  std::string win;
};

}  // namespace httpapi_test
