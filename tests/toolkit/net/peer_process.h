#pragma once
// Peer programs of the network tests, started by the test and stopped by
// their PID: any program (its output in a file), and danted on 127.0.0.1
// with a configuration of its own. Ports are the system's choice.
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

extern char** environ;

namespace peer_process {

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

// The number a peer writes to the file once it listens, or 0.
inline int waitPortFile(const std::filesystem::path& file) {
  for (int i = 0; i < 400; ++i) {
    const std::string text = ks::test::ReadFile(file);
    if (!text.empty()) return std::stoi(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return 0;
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

}  // namespace peer_process
