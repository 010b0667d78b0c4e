// 1 GiB through a direct-tcpip channel on 127.0.0.1, to a sink and from a
// source, through our connection object's SSH tunnel (Socket2::sshTunnel,
// connect2, sendBytes2 / receiveBytes2a) and through OpenSSH's
// `ssh -W 127.0.0.1:<port>` against the same sshd with the same cipher and
// MAC (one sshd per row, its Ciphers and MACs cut to the row), in one run.
// Each transfer is timed from the first byte the far end sees to the last,
// so neither side's start-up counts; the two sides alternate round by
// round and the medians are compared. Prints MiB/s and the ratios (target:
// at least 0.9x OpenSSH each way). KS_BENCH_TUNNEL_MIB sets a smaller size.
//
// sshd is the benchmarks' own (bench_sshd.h): its configuration, host key,
// PidFile and AuthorizedKeysFile in a temporary folder, signed in to by
// public key as the user running the benchmark, stopped by its PID.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/toolkit_ssh/bench_sshd.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint32_t kPiece = 1u << 20;
constexpr std::uint32_t kWaitMs = 60000;

std::uint64_t totalBytes() {
  const char* mib = std::getenv("KS_BENCH_TUNNEL_MIB");
  const std::uint64_t n = mib ? std::strtoull(mib, nullptr, 10) : 1024;
  return (n ? n : 1024) << 20;
}

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kPiece);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
    return v;
  }();
  return data;
}

// A child process, its stdin and/or stdout on pipes when asked; killed
// and reaped by its PID when it goes.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& output, bool pipeIn, bool pipeOut) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipeIn && pipe(in) != 0) return;
    if (pipeOut && pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeIn) {
      posix_spawn_file_actions_adddup2(&actions, in[0], 0);
      posix_spawn_file_actions_addclose(&actions, in[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (pipeOut) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addclose(&actions, out[0]);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeIn) {
      close(in[0]);
      m_stdin = in[1];
    }
    if (pipeOut) {
      close(out[1]);
      m_stdout = out[0];
    }
  }
  ~Child() {
    closeStdin();
    if (m_stdout >= 0) close(m_stdout);
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return m_pid > 0; }
  int stdinFd() const { return m_stdin; }
  int stdoutFd() const { return m_stdout; }
  void closeStdin() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
  }
  // Waits for the exit; the status, or -1.
  int wait() {
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) return -1;
    m_pid = -1;
    return status;
  }

 private:
  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_stdout = -1;
};

// A TCP sink: each connection's bytes counted and dropped; a transfer is
// timed from its first byte to its last.
class Sink {
 public:
  Sink() {
    m_fd = ks::bench::listenLoopback(m_port);
    if (m_fd >= 0) m_thread = std::thread([this] { acceptLoop(); });
  }
  ~Sink() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
    for (auto& t : m_workers) t.join();
  }
  int port() const { return m_port; }
  void expect(std::uint64_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expected = n;
    m_count = 0;
    m_done = false;
  }
  // Seconds from the first byte to the last; negative on a time-out.
  double wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, std::chrono::seconds(120), [this] { return m_done; })) return -1;
    return std::chrono::duration<double>(m_last - m_first).count();
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      m_workers.emplace_back([this, c] {
        std::vector<char> buf(1 << 18);
        for (;;) {
          const ssize_t n = recv(c, buf.data(), buf.size(), 0);
          if (n <= 0) break;
          std::lock_guard<std::mutex> lock(m_mutex);
          if (m_count == 0) m_first = Clock::now();
          m_count += static_cast<std::uint64_t>(n);
          if (!m_done && m_count >= m_expected) {
            m_last = Clock::now();
            m_done = true;
            m_cv.notify_all();
          }
        }
        close(c);
      });
    }
  }
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::vector<std::thread> m_workers;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::uint64_t m_expected = 0, m_count = 0;
  bool m_done = false;
  Clock::time_point m_first, m_last;
};

// A TCP source: each connection gets the given number of bytes, then the
// server waits for the client to close.
class Source {
 public:
  explicit Source(std::uint64_t n) : m_total(n) {
    m_fd = ks::bench::listenLoopback(m_port);
    if (m_fd >= 0) m_thread = std::thread([this] { acceptLoop(); });
  }
  ~Source() {
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
    for (auto& t : m_workers) t.join();
  }
  int port() const { return m_port; }

 private:
  void acceptLoop() {
    for (;;) {
      const int c = accept(m_fd, nullptr, nullptr);
      if (c < 0) return;
      m_workers.emplace_back([this, c] {
        const auto& data = payload();
        for (std::uint64_t sent = 0; sent < m_total;) {
          const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), m_total - sent));
          const ssize_t w = send(c, data.data(), n, MSG_NOSIGNAL);
          if (w <= 0) break;
          sent += static_cast<std::uint64_t>(w);
        }
        char byte;
        while (recv(c, &byte, 1, 0) > 0) {
        }
        close(c);
      });
    }
  }
  std::uint64_t m_total;
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
  std::vector<std::thread> m_workers;
};

struct Row {
  const char* name;
  const char* cipher;
  const char* mac;  // null: the cipher's own
};
const Row kRows[] = {{"aes128-ctr/hmac-sha2-256", "aes128-ctr", "hmac-sha2-256"},
                     {"chacha20-poly1305", "chacha20-poly1305@openssh.com", nullptr}};

// One sshd for a row (the shared benchmark sshd, its Ciphers and MACs cut
// to the row), with our tunnel into it.
class Server {
 public:
  explicit Server(const Row& row) : m_row(row) {
    std::error_code ec;
    if (geteuid() == 0) fs::create_directories("/run/sshd", ec);
    std::string config = std::string("Ciphers ") + row.cipher + "\n";
    if (row.mac) config += std::string("MACs ") + row.mac + "\n";
    m_sshd = std::make_unique<ks::bench::BenchSshd>("tunnel-bench", config);
    if (!m_sshd->ready) m_error = m_sshd->why.empty() ? "sshd did not start" : m_sshd->why;
  }
  ~Server() {
    m_tunnel.reset();
    m_sshd.reset();
  }

  const std::string& error() const { return m_error; }

  // Our tunnel, signed in; made again when a transfer lost it.
  Socket2* tunnel() {
    if (m_tunnel && m_tunnel->hasSshTransport()) return m_tunnel.get();
    m_tunnel.reset(Socket2::create());
    m_tunnel->incRef();
    m_tunnel->sshHostKeys.knownHostsText = ks::bench::BenchSshd::readFile(m_sshd->dir / "known_hosts");
    m_tunnel->setMaxWaitMs(kWaitMs);
    SocketSettings settings;
    SocketParams sp(nullptr);
    CharBuilder host;
    host.setString("127.0.0.1");
    AsymKey key;
    CharBuilder pem;
    pem.setString(ks::bench::BenchSshd::readFile(m_sshd->dir / "user_ed25519").c_str());
    MultiString user(m_sshd->user.c_str());
    if (!m_tunnel->sshTunnel(host, static_cast<std::uint32_t>(m_sshd->port), settings, &m_log, sp) ||
        !key.loadPem(0, pem, m_log) || !m_tunnel->sshAuthenticatePk(user, key, &m_log, sp)) {
      m_error = "our tunnel failed";
      m_tunnel.reset();
      return nullptr;
    }
    return m_tunnel.get();
  }

  // OpenSSH's client to target, its stdin or stdout on a pipe.
  std::unique_ptr<Child> openSsh(int target, bool pipeIn) {
    std::vector<std::string> argv = m_sshd->sshArgs("user_ed25519", {"-c", m_row.cipher});
    if (m_row.mac) {
      argv.push_back("-m");
      argv.push_back(m_row.mac);
    }
    argv.push_back("-W");
    argv.push_back("127.0.0.1:" + std::to_string(target));
    argv.push_back("127.0.0.1");
    return std::make_unique<Child>(argv, m_sshd->dir / "ssh.log", pipeIn, !pipeIn);
  }

 private:
  struct Release {
    void operator()(Socket2* s) const {
      if (s) s->decRef();
    }
  };
  const Row& m_row;
  std::string m_error;
  std::unique_ptr<ks::bench::BenchSshd> m_sshd;
  std::unique_ptr<Socket2, Release> m_tunnel;
  NullLog m_log;
};

// ---- the four transfers; each returns the seconds from first to last
// byte, or a negative number on failure.

double oursToSink(Server& server, Sink& sink, std::uint64_t total) {
  Socket2* s = server.tunnel();
  if (!s) return -1;
  NullLog log;
  SocketParams sp(nullptr);
  SocketSettings settings;
  CharBuilder host;
  host.setString("127.0.0.1");
  sink.expect(total);
  if (!s->connect2(host, static_cast<std::uint32_t>(sink.port()), false, settings, sp, &log)) return -1;
  const auto& data = payload();
  for (std::uint64_t sent = 0; sent < total;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(data.size(), total - sent));
    std::uint32_t done = 0;
    if (!s->sendBytes2(data.data(), n, 32768, false, kWaitMs, done, &log, sp)) return -1;
    sent += n;
  }
  const double seconds = sink.wait();
  s->sshCloseChannel(nullptr, sp, &log);
  return seconds;
}

double oursFromSource(Server& server, const Source& source, std::uint64_t total) {
  Socket2* s = server.tunnel();
  if (!s) return -1;
  NullLog log;
  SocketParams sp(nullptr);
  SocketSettings settings;
  CharBuilder host;
  host.setString("127.0.0.1");
  if (!s->connect2(host, static_cast<std::uint32_t>(source.port()), false, settings, sp, &log)) return -1;
  ByteBuffer buffer;
  std::uint64_t got = 0;
  Clock::time_point first;
  while (got < total) {
    buffer.clear();
    if (!s->receiveBytes2a(buffer, kPiece, kWaitMs, sp, &log)) return -1;
    if (got == 0 && buffer.getSize() > 0) first = Clock::now();
    got += buffer.getSize();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - first).count();
  s->sshCloseChannel(nullptr, sp, &log);
  return seconds;
}

double opensshToSink(Server& server, Sink& sink, std::uint64_t total) {
  sink.expect(total);
  std::unique_ptr<Child> ssh = server.openSsh(sink.port(), true);
  if (!ssh->started()) return -1;
  const auto& data = payload();
  for (std::uint64_t sent = 0; sent < total;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), total - sent));
    for (std::size_t off = 0; off < n;) {
      const ssize_t w = write(ssh->stdinFd(), data.data() + off, n - off);
      if (w <= 0) return -1;
      off += static_cast<std::size_t>(w);
    }
    sent += n;
  }
  const double seconds = sink.wait();
  ssh->closeStdin();
  return seconds;
}

double opensshFromSource(Server& server, const Source& source, std::uint64_t total) {
  std::unique_ptr<Child> ssh = server.openSsh(source.port(), false);
  if (!ssh->started()) return -1;
  std::vector<char> buf(kPiece);
  std::uint64_t got = 0;
  Clock::time_point first;
  while (got < total) {
    const ssize_t n = read(ssh->stdoutFd(), buf.data(), buf.size());
    if (n <= 0) return -1;
    if (got == 0) first = Clock::now();
    got += static_cast<std::uint64_t>(n);
  }
  return std::chrono::duration<double>(Clock::now() - first).count();
}

struct Figures {
  double ours = 0, openssh = 0;
};
std::map<std::string, Figures> g_figures;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Tunnel(benchmark::State& state, const Row& row, bool toSink) {
  const std::uint64_t total = totalBytes();
  Server server(row);
  if (!server.error().empty()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  Sink sink;
  Source source(total);
  std::vector<double> ours, openssh;
  bool oursFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k == 0) == oursFirst;
      const double t = mine ? (toSink ? oursToSink(server, sink, total) : oursFromSource(server, source, total))
                            : (toSink ? opensshToSink(server, sink, total) : opensshFromSource(server, source, total));
      if (t <= 0) {
        state.SkipWithError(mine ? "our transfer failed" : "OpenSSH's transfer failed");
        return;
      }
      (mine ? ours : openssh).push_back(t);
    }
    oursFirst = !oursFirst;
  }
  const double mib = static_cast<double>(total) / (1 << 20);
  Figures f{mib / median(ours), mib / median(openssh)};
  state.counters["ours_MiBps"] = f.ours;
  state.counters["openssh_MiBps"] = f.openssh;
  state.counters["ratio"] = f.ours / f.openssh;
  g_figures[std::string(row.name) + (toSink ? " to sink" : " from source")] = f;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Tunnel, aes128ctr_to_sink, kRows[0], true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Tunnel, aes128ctr_from_source, kRows[0], false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Tunnel, chacha20_to_sink, kRows[1], true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Tunnel, chacha20_from_source, kRows[1], false)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, f] : g_figures)
    std::printf("%s: ours %.0f MiB/s, ssh -W %.0f MiB/s: %.2fx (target >= 0.9x)\n", name.c_str(), f.ours, f.openssh,
                f.ours / f.openssh);
  return 0;
}
