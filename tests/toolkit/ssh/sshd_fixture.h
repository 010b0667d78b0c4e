#pragma once
// Peers of the SSH tests, all on 127.0.0.1, started by the test and
// stopped by their PID:
//  - Sshd: OpenSSH's sshd ("$(command -v sshd)" -D -e -f <config>) on a free
//    high port, with its own configuration, host keys (ed25519, ecdsa
//    256/384/521, rsa 3072, dsa), PidFile and AuthorizedKeysFile under the
//    test's temporary folder, LogLevel DEBUG3 to a log file, and one -o per
//    option the test gives (an algorithm row, say "KexAlgorithms=...").
//    The current user may log in with the test user key.
//  - SshSocks: "ssh -N -D 127.0.0.1:<port>" logged in to such an sshd: a
//    SOCKS4 and SOCKS5 server whose connections leave from sshd.
//  - PythonPeer: a script of tests/toolkit/ssh/peers, given a port file, a
//    configuration file and a record file.
// A peer that cannot run says why in skipReason(); tests skip with it. The
// processes are sock_test::Peer (tests/toolkit/net/socket_peers.h).
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/net/socket_peers.h"

namespace ssh_test {

// The keys every sshd of the process shares, made once with ssh-keygen
// under the test root: the host keys and the key of the test user.
struct SshKeys {
  std::filesystem::path dir;
  std::vector<std::filesystem::path> hostKeys;  // private key files
  std::filesystem::path userKey;
  std::string error;  // why they could not be made
};
const SshKeys& sharedSshKeys();

// The sshd program ("command -v sshd", also looked for in /usr/sbin), or
// empty.
std::string sshdProgram();
// The name of the user the tests run as.
std::string currentUserName();

class Sshd {
 public:
  // options: "Name=Value" texts, each given to sshd as one -o. hostKeys:
  // the private key files to serve instead of the shared ones.
  explicit Sshd(const std::string& name, const std::vector<std::string>& options = {},
                const std::vector<std::filesystem::path>& hostKeys = {});
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;
  ~Sshd() = default;

  bool ready() const { return m_ready; }
  const std::string& skipReason() const { return m_skipReason; }
  int port() const { return m_port; }
  const std::filesystem::path& dir() const { return m_dir; }
  // What sshd wrote so far.
  std::string log() const;
  // Waits up to 5 s for the text to appear in the log.
  bool waitForLog(const std::string& text) const;
  // "[127.0.0.1]:<port> <key>" for every host key.
  std::filesystem::path knownHostsFile() const { return m_dir / "known_hosts"; }
  std::filesystem::path userKey() const { return sharedSshKeys().userKey; }
  std::string userName() const { return currentUserName(); }

 private:
  bool startOnce(const std::string& program, const std::vector<std::string>& options);

  std::filesystem::path m_dir;
  std::vector<std::filesystem::path> m_hostKeys;
  std::unique_ptr<sock_test::Peer> m_process;
  int m_port = 0;
  bool m_ready = false;
  std::string m_skipReason;
};

class SshSocks {
 public:
  explicit SshSocks(const Sshd& sshd);
  SshSocks(const SshSocks&) = delete;
  SshSocks& operator=(const SshSocks&) = delete;
  ~SshSocks() = default;

  bool ready() const { return m_ready; }
  const std::string& skipReason() const { return m_skipReason; }
  int port() const { return m_port; }

 private:
  std::unique_ptr<sock_test::Peer> m_process;
  int m_port = 0;
  bool m_ready = false;
  std::string m_skipReason;
};

class PythonPeer {
 public:
  PythonPeer(const std::string& script, const std::string& name, const std::string& config = "");
  PythonPeer(const PythonPeer&) = delete;
  PythonPeer& operator=(const PythonPeer&) = delete;
  ~PythonPeer() = default;

  bool ready() const { return m_port != 0; }
  const std::string& skipReason() const { return m_skipReason; }
  int port() const { return m_port; }
  void configure(const std::string& text) const;
  // The record's lines so far; line(n) waits up to 4 s for line n.
  std::vector<std::string> records() const;
  std::string record(size_t n) const;

 private:
  std::filesystem::path m_dir;
  std::unique_ptr<sock_test::Peer> m_process;
  int m_port = 0;
  std::string m_skipReason;
};

// A TCP echo server on 127.0.0.1: each connection's bytes back until EOF.
class EchoServer {
 public:
  EchoServer();
  ~EchoServer();
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace ssh_test

#define SKIP_UNLESS_READY(peer) \
  if (!(peer).ready()) GTEST_SKIP() << (peer).skipReason()
