#pragma once
// Loopback peers for the socket tests: listeners made through the socket's
// own listen code, plain POSIX clients, the Python echo server started
// as a child process and killed by its PID, and peer programs (danted
// among them) started the same way with their output in a file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

extern char** environ;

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

// A peer program started by the test and stopped by its PID.
class Peer {
 public:
  Peer(const std::vector<std::string>& argv, const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    waitpid(m_pid, &status, 0);
  }
  bool started() const { return m_pid > 0; }
  // Still running: one that ended is reaped here.
  bool running() {
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == 0) return true;
    m_pid = -1;
    return false;
  }

 private:
  pid_t m_pid = -1;
};

// A port nobody listens on now (the system's choice for a moment).
inline int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

inline bool accepting(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

inline bool waitAccepting(int port) {
  for (int i = 0; i < 200; ++i) {
    if (accepting(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

inline int waitPortFile(const std::filesystem::path& file) {
  for (int i = 0; i < 400; ++i) {
    const std::string text = ks::test::ReadFile(file);
    if (!text.empty()) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

inline std::size_t openHandles() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// danted (Debian's dante-server) on 127.0.0.1, SOCKS4 and SOCKS5 without
// authentication, connecting to 127.0.0.0/8 only.
class Dante {
 public:
  explicit Dante(const std::string& name) : m_dir(ks::test::MakeTempDir(name)) {
    if (!ks::test::haveProgram("danted")) return;
    m_port = freePort();
    ks::test::WriteFile(m_dir / "danted.conf",
                        "logoutput: " + (m_dir / "danted.log").string() + "\n" +
                            "internal: 127.0.0.1 port = " + std::to_string(m_port) + "\n" +
                            "external: lo\nsocksmethod: none\nclientmethod: none\n"
                            "user.unprivileged: nobody\n"
                            "client pass {\n from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
                            "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.0/8\n protocol: tcp\n command: connect\n}\n");
    m_peer = std::make_unique<Peer>(
        std::vector<std::string>{"danted", "-f", (m_dir / "danted.conf").string(), "-N", "2"}, m_dir / "dante.out");
    m_ready = waitAccepting(m_port);
  }
  bool ready() const { return m_ready; }
  int port() const { return m_port; }
  const std::filesystem::path& dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::unique_ptr<Peer> m_peer;
  int m_port = 0;
  bool m_ready = false;
};

// tinyproxy (Debian's tinyproxy) on 127.0.0.1: CONNECT to any port,
// without authentication.
class Tinyproxy {
 public:
  explicit Tinyproxy(const std::string& name) : m_dir(ks::test::MakeTempDir(name)) {
    if (!ks::test::haveProgram("tinyproxy")) return;
    m_port = freePort();
    ks::test::WriteFile(m_dir / "tinyproxy.conf", "Port " + std::to_string(m_port) +
                                                      "\nListen 127.0.0.1\nTimeout 60\nMaxClients 256\n"
                                                      "Allow 127.0.0.1\nLogLevel Info\nLogFile \"" +
                                                      (m_dir / "tinyproxy.log").string() + "\"\n");
    m_peer = std::make_unique<Peer>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", (m_dir / "tinyproxy.conf").string()}, m_dir / "out.txt");
    m_ready = waitAccepting(m_port);
  }
  bool ready() const { return m_ready; }
  int port() const { return m_port; }

 private:
  std::filesystem::path m_dir;
  std::unique_ptr<Peer> m_peer;
  int m_port = 0;
  bool m_ready = false;
};

// A Python peer of peers/ started with three arguments, its port file, its
// configuration and its record: each connection (or request) does what the
// configuration says when it arrives, and leaves a line in the record.
class ScriptedPeer {
 public:
  ScriptedPeer(const std::string& script, const std::string& name) : m_dir(ks::test::MakeTempDir(name)) {
    const std::filesystem::path path = ks::test::SourceDir() / "tests/toolkit/net/peers" / script;
    m_peer = std::make_unique<Peer>(std::vector<std::string>{"python3", path.string(), (m_dir / "port").string(),
                                                             (m_dir / "config").string(), (m_dir / "record").string()},
                                    m_dir / "output.txt");
    m_port = waitPortFile(m_dir / "port");
  }
  int port() const { return m_port; }
  void configure(const std::string& text) { ks::test::WriteFile(m_dir / "config", text); }
  std::vector<std::string> records() const { return lines(ks::test::ReadFile(m_dir / "record")); }
  // Waits for line n (0-based) of the record.
  std::string record(size_t n) const {
    for (int i = 0; i < 400; ++i) {
      const std::vector<std::string> got = records();
      if (got.size() > n) return got[n];
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(none)";
  }

 private:
  std::filesystem::path m_dir;
  std::unique_ptr<Peer> m_peer;
  int m_port = 0;
};

}  // namespace sock_test
