/*
 * Sets up the far end of an SSH benchmark on the loopback interface and starts client programs
 * against it. BenchSshd does all its work in the constructor: folder, keys, configuration, the
 * spawned daemon and a wait until the port answers; the caller then checks ready, or reads why.
 * Its sshArgs gives a command line for spawnWith, and exitedCleanly collects the resulting
 * process. SinkServer and SourceServer both listen on a port picked by the kernel, accept on a
 * thread of their own and handle each connection on another.
 */
#pragma once
// OpenSSH's sshd on 127.0.0.1 for the SSH benchmarks, in a private folder:
// its own configuration, Ed25519 host key, PidFile and AuthorizedKeysFile,
// with fresh user keys (Ed25519, RSA 3072) of the user running the
// benchmark, so no system account is needed. Stopped by its PID and the
// folder removed when the object goes. Also the peers the channels lead
// to: a sink that counts what comes until EOF, and a source that sends a
// fixed number of bytes and closes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/bench_machine.h"

// Passed on to the spawned programs, so they inherit this process's environment, PATH included.
extern char** environ;

namespace ks::bench {

using BenchClock = std::chrono::steady_clock;

// Listens on a free loopback port. The address is bound with port 0, so the kernel picks one, and
// getsockname reads back which. Returns a descriptor the caller must close, or -1 with port left
// as it was.
inline int listenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(fd);
    return -1;
  }
  // The kernel reports the port in network byte order.
  port = ntohs(a.sin_port);
  return fd;
}

// Tests for a listener by really connecting and closing at once, so the server sees a short
// connection that sends nothing.
inline bool acceptsOn(int port) {
  const int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(c);
  return ok;
}

// Each connection's bytes are counted until EOF; the last transfer's
// count and the times of its first and last byte are kept.
class SinkServer {
 public:
  SinkServer() {
    m_fd = listenLoopback(m_port);
    // The thread starts only if there is a socket to accept on; otherwise port() stays 0, which
    // callers can test.
    if (m_fd >= 0) m_thread = std::thread([this] { run(); });
  }
  ~SinkServer() {
    if (m_fd >= 0) {
      // On Linux, shutdown is what wakes a thread blocked in accept; close alone would leave it
      // waiting and the join below would hang.
      shutdown(m_fd, SHUT_RDWR);
      close(m_fd);
    }
    if (m_thread.joinable()) m_thread.join();
  }
  SinkServer(const SinkServer&) = delete;
  SinkServer& operator=(const SinkServer&) = delete;
  int port() const { return m_port; }

  // Waits (up to 120 s) for a connection that ended after `bytes` bytes;
  // its seconds from first to last byte, or a negative value.
  double waitFor(std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The test on m_finished also covers a transfer that ended before this call, so no wake-up is
    // lost.
    if (!m_done.wait_for(lock, std::chrono::seconds(120), [&] { return m_finished > 0; })) return -1;
    // Takes one finished transfer off the count. Only the latest transfer's figures are kept, so
    // run transfers one at a time and wait for each.
    --m_finished;
    // A different count means a cut or mixed-up transfer, whose time would be meaningless.
    if (m_lastBytes != bytes) return -1;
    return std::chrono::duration<double>(m_last - m_first).count();
  }

 private:
  void run() {
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::thread([this, c] {
        // 1 << 18 is 262144 bytes, so one recv can take a large piece and the sink adds few calls
        // of its own.
        std::vector<char> room(1 << 18);
        std::uint64_t got = 0;
        BenchClock::time_point first{}, last{};
        for (;;) {
          const ssize_t n = recv(c, room.data(), room.size(), 0);
          // Zero is the sender's EOF and a negative value an error; both end the count, and
          // waitFor tells them apart by the bytes received.
          if (n <= 0) break;
          last = BenchClock::now();
          // Stamped when the first piece has arrived, so connection setup is not timed. A transfer
          // that fits in a single recv has first equal to last and measures 0 seconds.
          if (got == 0) first = last;
          got += static_cast<std::uint64_t>(n);
        }
        close(c);
        // The figures and the count change under one lock, so waitFor never sees a finished
        // transfer with the previous one's numbers.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastBytes = got;
        m_first = first;
        m_last = last;
        ++m_finished;
        m_done.notify_all();
      }).detach();
    }
  }

  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_done;
  // Finished transfers that waitFor has not yet taken; it and the fields below are guarded by
  // m_mutex.
  int m_finished = 0;
  std::uint64_t m_lastBytes = 0;
  BenchClock::time_point m_first{}, m_last{};
};

// Each connection gets `total` bytes, then the source closes.
class SourceServer {
 public:
  explicit SourceServer(std::uint64_t total) : m_total(total) {
    m_fd = listenLoopback(m_port);
    if (m_fd >= 0) m_thread = std::thread([this] { run(); });
  }
  ~SourceServer() {
    if (m_fd >= 0) {
      // Ends the blocking accept so that run returns and the thread can be joined, as in
      // SinkServer.
      shutdown(m_fd, SHUT_RDWR);
      close(m_fd);
    }
    if (m_thread.joinable()) m_thread.join();
  }
  SourceServer(const SourceServer&) = delete;
  SourceServer& operator=(const SourceServer&) = delete;
  int port() const { return m_port; }

 private:
  void run() {
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      std::thread([this, c] {
        std::vector<char> block(1 << 18);
        // The cast keeps the low byte, and as 131 is odd the pattern runs through all 256 byte
        // values before it repeats.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
        for (std::uint64_t sent = 0; sent < m_total;) {
          // The last piece is cut to what remains: for a total of 300000, full sends go out as
          // 262144 and then 37856.
          const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), m_total - sent));
          // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE would
          // end the whole benchmark. A short send is fine, as only the bytes reported are counted,
          // and the next send starts again from the head of the block.
          const ssize_t n = send(c, block.data(), piece, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::uint64_t>(n);
        }
        close(c);
      }).detach();
    }
  }

  std::uint64_t m_total;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

// A failed setup does not throw: the constructor returns early with ready false and the reason in
// why, so test ready before using port or sshArgs.
class BenchSshd {
 public:
  // extraConfig: sshd_config lines added at the end (a row's Ciphers, say).
  explicit BenchSshd(const std::string& tag, const std::string& extraConfig = "") {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // which is why pattern is a changeable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ks-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      why = "no temporary folder";
      return;
    }
    // Set only after the folder exists; the destructor takes an empty dir to mean that there is
    // nothing to remove.
    dir = pattern;
    const passwd* pw = getpwuid(geteuid());
    user = pw && pw->pw_name ? pw->pw_name : "";
    // The bare name is the fallback, which posix_spawnp looks up in PATH.
    const std::string program = std::filesystem::exists("/usr/sbin/sshd") ? "/usr/sbin/sshd" : "sshd";
    // Started as root, sshd uses /run/sshd for privilege separation and will not run without it,
    // so this is reported early with a clear reason.
    if (geteuid() == 0 && !std::filesystem::is_directory("/run/sshd")) {
      why = "sshd started by root needs /run/sshd";
      return;
    }
    const struct {
      const char* file;
      std::vector<std::string> type;
    } keys[] = {{"host_ed25519", {"-t", "ed25519"}}, {"user_ed25519", {"-t", "ed25519"}},
                {"user_rsa3072", {"-t", "rsa", "-b", "3072"}}};
    for (const auto& k : keys) {
      // The key's comment is set to its file name, which has no space in it. The known_hosts line
      // built further down depends on that.
      std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", k.file, "-f", (dir / k.file).string()};
      argv.insert(argv.end(), k.type.begin(), k.type.end());
      if (!runToCompletion(argv)) {
        why = std::string("ssh-keygen failed for ") + k.file;
        return;
      }
    }
    std::ofstream(dir / "authorized_keys") << readFile(dir / "user_ed25519.pub") << readFile(dir / "user_rsa3072.pub");
    // The configuration must name a number before sshd starts, so a free port is found by
    // listening on one and then letting it go.
    int probe = 0;
    const int held = listenLoopback(probe);
    close(held);
    port = probe;
    const std::string d = dir.string();
    // sshd keeps the first value it meets for a keyword. As extraConfig comes last, it can add
    // settings such as Ciphers but cannot override those written here.
    std::ofstream(dir / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                        << "/host_ed25519\nPidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d
                                        << "/authorized_keys\nStrictModes no\nUsePAM no\nLogLevel ERROR\n"
                                           "UseDNS no\nPrintMotd no\nPrintLastLog no\nAllowTcpForwarding yes\n"
                                           "PermitOpen 127.0.0.1:*\nMaxStartups 100\n"
                                        << extraConfig;
    std::string pub = readFile(dir / "host_ed25519.pub");
    // Cuts "type key comment" at its last space, which drops the comment and the line end and
    // leaves just the type and key.
    pub = pub.substr(0, pub.rfind(' '));
    // The bracketed form with the port is how OpenSSH looks up a host on a port other than 22.
    // Without a matching line, StrictHostKeyChecking=yes would refuse the connection.
    std::ofstream(dir / "known_hosts") << "[127.0.0.1]:" << port << " " << pub << "\n";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logFile = d + "/sshd.log";
    // With -e sshd logs to standard error, so this file collects its messages; why quotes them if
    // the port never opens.
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string conf = d + "/sshd_config";
    // -D keeps sshd from going into the background, so pid is the daemon itself and the destructor
    // can stop and reap it.
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-D"), const_cast<char*>("-e"),
                    const_cast<char*>("-f"), const_cast<char*>(conf.c_str()), nullptr};
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // Keeps the destructor from signalling a process that was never started.
      pid = -1;
      why = "sshd did not start";
      return;
    }
    // Up to 200 tries 25 ms apart, so about 5 seconds before giving up.
    for (int i = 0; i < 200 && !ready; ++i) {
      ready = acceptsOn(port);
      if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!ready) why = "sshd is not listening: " + readFile(dir / "sshd.log");
  }
  ~BenchSshd() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      // Waits for sshd to end before its folder is removed, and leaves no zombie behind.
      waitpid(pid, nullptr, 0);
    }
    // With the error_code form a failed removal is ignored and does not throw out of the
    // destructor.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  BenchSshd(const BenchSshd&) = delete;
  BenchSshd& operator=(const BenchSshd&) = delete;

  // A file that cannot be opened gives an empty string, not an error.
  static std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // OpenSSH's client with nothing of the user's configuration or known
  // hosts, the given key, and the extra options.
  std::vector<std::string> sshArgs(const std::string& key, const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {"ssh",
                                     "-F",
                                     "/dev/null",
                                     "-i",
                                     (dir / key).string(),
                                     "-p",
                                     std::to_string(port),
                                     "-l",
                                     user,
                                     "-o",
                                     "IdentitiesOnly=yes",
                                     "-o",
                                     "BatchMode=yes",
                                     "-o",
                                     "StrictHostKeyChecking=yes",
                                     "-o",
                                     "UserKnownHostsFile=" + (dir / "known_hosts").string(),
                                     "-o",
                                     "GlobalKnownHostsFile=/dev/null",
                                     "-o",
                                     "Compression=no"};
    // The extras come last and must bring the destination host, which the fixed part lacks. ssh
    // also takes the first value of an option, so they cannot override the -o settings above.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  std::filesystem::path dir;
  std::string user;
  int port = 0;
  pid_t pid = -1;
  // True once a connection to port has succeeded; if it is false, why says what went wrong.
  bool ready = false;
  std::string why;
};

// Starts a program with its standard input and output on the given
// descriptors (-1: /dev/null) and standard error to /dev/null.
inline pid_t spawnWith(const std::vector<std::string>& args, int in, int out) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn call; the closing null is
  // what exec needs to find the end.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0)
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Returns -1 if the program could not be started, a value exitedCleanly accepts. Otherwise the
  // child must be waited for; the caller also keeps its own copies of in and out open.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the process ends and reaps it, so call it once per pid. An exit code other than 0,
// an end by signal and a pid of -1 all give false.
inline bool exitedCleanly(pid_t pid) {
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ks::bench
