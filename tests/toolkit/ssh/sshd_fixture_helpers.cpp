#include "tests/toolkit/ssh/sshd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace ssh_test {
namespace {

using namespace std::chrono_literals;
using sock_test::lines;

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

SshKeys makeKeys() {
  SshKeys keys;
  if (!ks::test::haveProgram("ssh-keygen")) {
    keys.error = "ssh-keygen is not installed (Debian package openssh-client)";
    return keys;
  }
  keys.dir = ks::test::MakeTempDir("ssh_keys");
  const struct {
    const char* file;
    std::vector<std::string> type;
  } kKeys[] = {
      {"host_ed25519", {"-t", "ed25519"}},       {"host_ecdsa256", {"-t", "ecdsa", "-b", "256"}},
      {"host_ecdsa384", {"-t", "ecdsa", "-b", "384"}}, {"host_ecdsa521", {"-t", "ecdsa", "-b", "521"}},
      {"host_rsa3072", {"-t", "rsa", "-b", "3072"}}, {"host_dsa", {"-t", "dsa"}},
      {"user_ed25519", {"-t", "ed25519"}},
  };
  for (const auto& k : kKeys) {
    const std::filesystem::path file = keys.dir / k.file;
    std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", k.file, "-f", file.string()};
    argv.insert(argv.end(), k.type.begin(), k.type.end());
    if (ks::test::runProgram(argv, keys.dir / "keygen.out") != 0) {
      keys.error = std::string("ssh-keygen failed for ") + k.file + ": " + ks::test::ReadFile(keys.dir / "keygen.out");
      return keys;
    }
    if (std::string(k.file).rfind("host_", 0) == 0)
      keys.hostKeys.push_back(file);
    else
      keys.userKey = file;
  }
  return keys;
}

}  // namespace

// ---- shared pieces

const SshKeys& sharedSshKeys() {
  static std::once_flag once;
  static SshKeys keys;
  std::call_once(once, [] { keys = makeKeys(); });
  return keys;
}

std::string sshdProgram() {
  const char* path = std::getenv("PATH");
  const std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/usr/local/sbin";
  for (size_t start = 0; start < dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/sshd";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

std::string currentUserName() {
  const passwd* pw = getpwuid(geteuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

// ---- Sshd

Sshd::Sshd(const std::string& name, const std::vector<std::string>& options,
           const std::vector<std::filesystem::path>& hostKeys)
    : m_dir(ks::test::MakeTempDir(name)), m_hostKeys(hostKeys) {
  const std::string program = sshdProgram();
  if (program.empty()) {
    m_skipReason = "sshd is not installed (Debian package openssh-server)";
    return;
  }
  if (geteuid() == 0 && !std::filesystem::is_directory("/run/sshd")) {
    m_skipReason = "sshd started by root needs /run/sshd (./dev makes it)";
    return;
  }
  const SshKeys& keys = sharedSshKeys();
  if (!keys.error.empty()) {
    m_skipReason = keys.error;
    return;
  }
  if (m_hostKeys.empty()) m_hostKeys = keys.hostKeys;
  // Another program may take the port between the pick and sshd's bind.
  for (int attempt = 0; attempt < 3 && !m_ready; ++attempt) m_ready = startOnce(program, options);
  if (!m_ready) m_skipReason = "sshd did not start: " + firstLine(log());
}

bool Sshd::startOnce(const std::string& program, const std::vector<std::string>& options) {
  m_port = sock_test::freePort();
  const SshKeys& keys = sharedSshKeys();
  std::string config = "Port " + std::to_string(m_port) + "\nListenAddress 127.0.0.1\n";
  for (const auto& key : m_hostKeys) config += "HostKey " + key.string() + "\n";
  config += "PidFile " + (m_dir / "sshd.pid").string() + "\n" + "AuthorizedKeysFile " +
            (m_dir / "authorized_keys").string() +
            "\n"
            "StrictModes no\nUsePAM no\nLogLevel DEBUG3\nUseDNS no\nPrintMotd no\nPrintLastLog no\n";
  ks::test::WriteFile(m_dir / "sshd_config", config);
  ks::test::WriteFile(m_dir / "authorized_keys", ks::test::ReadFile(keys.userKey.string() + ".pub"));
  std::string known;
  for (const auto& key : m_hostKeys) {
    const std::string pub = firstLine(ks::test::ReadFile(key.string() + ".pub"));
    known += "[127.0.0.1]:" + std::to_string(m_port) + " " + pub.substr(0, pub.rfind(' ')) + "\n";
  }
  ks::test::WriteFile(knownHostsFile(), known);

  std::vector<std::string> argv = {program, "-D", "-e", "-f", (m_dir / "sshd_config").string()};
  for (const std::string& option : options) {
    argv.push_back("-o");
    argv.push_back(option);
  }
  m_process = std::make_unique<sock_test::Peer>(argv, m_dir / "sshd.log");
  const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(m_port) + ".";
  const bool up = waitUntil([&] { return !m_process->running() || log().find(listening) != std::string::npos; },
                            10000ms);
  if (up && m_process->running()) return true;
  m_process.reset();
  return false;
}

std::string Sshd::log() const { return ks::test::ReadFile(m_dir / "sshd.log"); }

bool Sshd::waitForLog(const std::string& text) const {
  return waitUntil([&] { return log().find(text) != std::string::npos; }, 5000ms);
}

// ---- EchoServer

EchoServer::EchoServer() {
  m_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_fd, 4) != 0 ||
      getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  m_port = ntohs(a.sin_port);
  m_thread = std::thread([this] {
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::thread([c] {
        char buf[65536];
        for (;;) {
          const ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          for (ssize_t off = 0; off < n;) {
            const ssize_t w = send(c, buf + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
            if (w <= 0) break;
            off += w;
          }
        }
        shutdown(c, SHUT_WR);
        close(c);
      }).detach();
    }
  });
}

EchoServer::~EchoServer() {
  if (m_fd >= 0) {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
  }
  if (m_thread.joinable()) m_thread.join();
}

// ---- SshSocks

SshSocks::SshSocks(const Sshd& sshd) {
  if (!sshd.ready()) {
    m_skipReason = sshd.skipReason();
    return;
  }
  if (!ks::test::haveProgram("ssh")) {
    m_skipReason = "ssh is not installed (Debian package openssh-client)";
    return;
  }
  m_port = sock_test::freePort();
  const std::filesystem::path out = sshd.dir() / ("ssh_socks_" + std::to_string(m_port) + ".log");
  // No configuration or known-hosts file of the user is read or written.
  const std::vector<std::string> argv = {"ssh",
                                         "-F",
                                         "/dev/null",
                                         "-N",
                                         "-D",
                                         "127.0.0.1:" + std::to_string(m_port),
                                         "-p",
                                         std::to_string(sshd.port()),
                                         "-i",
                                         sshd.userKey().string(),
                                         "-l",
                                         sshd.userName(),
                                         "-o",
                                         "IdentitiesOnly=yes",
                                         "-o",
                                         "BatchMode=yes",
                                         "-o",
                                         "StrictHostKeyChecking=yes",
                                         "-o",
                                         "UserKnownHostsFile=" + sshd.knownHostsFile().string(),
                                         "-o",
                                         "GlobalKnownHostsFile=/dev/null",
                                         "-o",
                                         "ExitOnForwardFailure=yes",
                                         "127.0.0.1"};
  m_process = std::make_unique<sock_test::Peer>(argv, out);
  m_ready = waitUntil([&] { return !m_process->running() || sock_test::accepting(m_port); }, 10000ms) &&
            m_process->running();
  if (!m_ready) m_skipReason = "ssh -D did not start: " + firstLine(ks::test::ReadFile(out));
}

// ---- PythonPeer

PythonPeer::PythonPeer(const std::string& script, const std::string& name, const std::string& config)
    : m_dir(ks::test::MakeTempDir(name)) {
  if (!ks::test::haveProgram("/usr/bin/python3")) {
    m_skipReason = "/usr/bin/python3 is not installed";
    return;
  }
  configure(config);
  const std::filesystem::path path = ks::test::SourceDir() / "tests/toolkit/ssh/peers" / script;
  m_process = std::make_unique<sock_test::Peer>(
      std::vector<std::string>{"/usr/bin/python3", path.string(), (m_dir / "port").string(), (m_dir / "config").string(),
                               (m_dir / "record").string()},
      m_dir / "output.txt");
  std::string text;
  waitUntil(
      [&] {
        text = ks::test::ReadFile(m_dir / "port");
        return !text.empty() && text.back() == '\n';
      },
      10000ms);
  if (!text.empty() && text.back() == '\n') m_port = std::stoi(text);
  if (!m_port) m_skipReason = script + " did not start: " + firstLine(ks::test::ReadFile(m_dir / "output.txt"));
}

void PythonPeer::configure(const std::string& text) const { ks::test::WriteFile(m_dir / "config", text); }

std::vector<std::string> PythonPeer::records() const { return lines(ks::test::ReadFile(m_dir / "record")); }

std::string PythonPeer::record(size_t n) const {
  std::string got = "(none)";
  waitUntil(
      [&] {
        const std::vector<std::string> all = records();
        if (all.size() <= n) return false;
        got = all[n];
        return true;
      },
      4000ms);
  return got;
}

}  // namespace ssh_test
