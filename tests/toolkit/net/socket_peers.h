#pragma once
// Loopback peers for the socket tests: listeners made through the socket's
// own listen code, plain POSIX clients, and the Python echo server started
// as a child process and killed by its PID.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/test_root.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

namespace sock_test {

// A socket listening on the loopback address of the family, port 0.
struct Listener {
  explicit Listener(bool v6 = false, int backlog = 64) {
    SocketSettings settings;
    settings.preferIpv6 = v6;
    settings.bindIpAddress.setString(v6 ? "::1" : "127.0.0.1");
    SocketParams params(nullptr);
    ok = socket.listenOnPort(settings, port, backlog, params, nullptr);
  }
  // Waits up to 5 s for a caller and accepts it into `into`.
  bool accept(VexmoorSocket& into) {
    SocketParams params(nullptr);
    return socket.waitReadableSocket(5000, params, nullptr) &&
           socket.acceptNextConnection(into, false, 0, params, nullptr);
  }
  VexmoorSocket socket;
  std::uint32_t port = 0;
  bool ok = false;
};

// A connected pair over 127.0.0.1: client and server side.
struct Pair {
  Pair() {
    SocketSettings settings;
    SocketParams params(nullptr);
    CharBuilder host;
    host.setString("127.0.0.1");
    ok = listener.ok && client.connectSocket(host, listener.port, settings, params, nullptr) &&
         listener.accept(server);
  }
  Listener listener;
  VexmoorSocket client;
  VexmoorSocket server;
  bool ok = false;
};

// The Python echo server of peers/echo_server.py.
class EchoServer {
 public:
  EchoServer() {
    const std::filesystem::path dir = ks::test::MakeTempDir("echo_server");
    const std::string portFile = (dir / "port").string();
    const std::string script = (ks::test::SourceDir() / "tests/toolkit/net/peers/echo_server.py").string();
    m_pid = fork();
    if (m_pid == 0) {
      execlp("python3", "python3", script.c_str(), portFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 500 && m_pid > 0; ++i) {
      if (std::filesystem::exists(portFile)) {
        port = static_cast<std::uint32_t>(std::stoul(ks::test::ReadFile(portFile)));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~EchoServer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  std::uint32_t port = 0;

 private:
  pid_t m_pid = -1;
};

}  // namespace sock_test
