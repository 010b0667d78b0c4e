// Full client handshakes per second against one `openssl s_server` on
// 127.0.0.1 (RSA-2048 certificate): TLS 1.3 with x25519 and TLS 1.2
// ECDHE-RSA, our engine beside a libssl client loop on the same server.
// Each handshake connects, completes, and closes; no session is resumed.
// Prints each ratio (target: at least 0.8x).
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/loopback.h"
#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/tls/tls.h"

// Passed to posix_spawnp below so that the server starts with this process's environment; POSIX
// leaves the declaration to the program.
extern char** environ;

namespace {

// Handshakes in one timed call. The count also goes to timePaired as 20 * 1e6 units of work, so a
// call that takes 0.01 s comes out as 2000, read as handshakes per second.
constexpr int kHandshakes = 20;

// One s_server for the whole run, stopped at the end.
struct Server {
  // Spawns the server on a free port, then polls that port, so the constructor returns once a
  // connection succeeds or the tries run out. The extra arguments go last and choose protocol
  // version, cipher and group.
  explicit Server(const std::vector<std::string>& extra) {
    port = benchFreeLoopbackPort();
    const std::string dir = KS_TLS_FIXTURES;
    std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                     "-cert", dir + "/leaf_rsa2048.pem", "-key", dir + "/leaf_rsa2048.key",
                                     "-no_ticket"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must be complete before this loop and
    // must outlive the spawn; adding an argument later could move the strings. The null entry
    // after the loop ends the list.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors of the server are dropped, which keeps them from mixing with the printed
    // results.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // s_server ends at the end of its input: it gets a pipe kept open.
    int fds[2];
    if (pipe(fds) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
      input = fds[1];
    }
    // A failed spawn leaves the pid unspecified, so it is put back to 0, the value that means no
    // server.
    if (posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The read end is for the child; the parent keeps just the write end, in input.
    if (input >= 0) close(fds[0]);
    // Up to 200 tries with 10 ms between them, so the sleeps add up to about two seconds at most.
    // The probe connection is closed at once.
    for (int i = 0; pid && i < 200; ++i) {
      const int s = benchConnectLoopback(port);
      if (s >= 0) {
        close(s);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Waiting after the signal reaps the child, so the server is gone before the next benchmark
  // starts its own.
  ~Server() {
    if (pid) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
  }
  // Zero means that nothing was started. The destructor has to test it, because kill with pid 0
  // would signal this whole process group.
  pid_t pid = 0;
  int port = 0;
  int input = -1;
};

// Makes a new connection, engine and endpoint on each call, so no state passes from one handshake
// to the next. Set-up and teardown are part of the timed work, as they are in opensslHandshake.
bool ourHandshake(int port, bool tls13) {
  const int fd = benchConnectLoopback(port);
  if (fd < 0) return false;
  Tls engine;
  engine.tls13Enabled = tls13;
  TlsSettings settings;
  // For TLS 1.2 the client offers the one suite that the server was started with, so both sides
  // measure the same key exchange and cipher.
  if (!tls13) settings.allowedCiphers.setUtf8("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  SocketParams params{nullptr};
  NullLog log;
  TlsEndpoint endpoint;
  {
    // The raw socket is locked just long enough to hand over the connected descriptor; the release
    // pairs with the lock and comes before the handshake uses the endpoint.
    auto raw = endpoint.lockRawSocket();
    raw->adoptAcceptedHandle(static_cast<SOCKET>(fd), false, false);
    endpoint.releaseRawSocket();
  }
  const bool ok = engine.clientHandshake(false, "127.0.0.1", endpoint, settings, 5000, params, &log);
  // Runs after a failed handshake too, so the result is saved first.
  endpoint.terminateEndpoint(0, nullptr, nullptr, true);
  return ok;
}

// SSL_set_fd does not make the SSL object the owner of the descriptor, so close is needed after
// SSL_free.
bool opensslHandshake(SSL_CTX* ctx, int port) {
  const int fd = benchConnectLoopback(port);
  if (fd < 0) return false;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  const bool ok = SSL_connect(ssl) == 1;
  SSL_free(ssl);
  close(fd);
  return ok;
}

// The tls13 flag picks both the server's arguments and the clients' settings, which have to agree
// for a handshake to succeed.
void BM_Handshake(benchmark::State& state, bool tls13) {
  Server server(tls13 ? std::vector<std::string>{"-tls1_3", "-groups", "X25519"}
                      : std::vector<std::string>{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-curves",
                                                 "X25519"});
  if (!server.pid) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Equal minimum and maximum pin the version, so libssl cannot settle on another one.
  SSL_CTX_set_min_proto_version(ctx, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  const int port = server.port;
  // Wraps one handshake into a call that does kHandshakes of them and gives up at the first
  // failure. The handshake lambdas refer to locals of this function, so they must run before it
  // returns.
  const auto loop = [](auto one) {
    return [one] {
      for (int i = 0; i < kHandshakes; ++i)
        if (!one()) return false;
      return true;
    };
  };
  // The counters come out in "MB/s" of handshakes: a million per second.
  ks::bench::timePaired(state, kHandshakes * 1e6,
                        {{"ours_per_s", loop([&] { return ourHandshake(port, tls13); })},
                         {"libssl_per_s", loop([&] { return opensslHandshake(ctx, port); })}});
  SSL_CTX_free(ctx);
}

// Prints nothing when the run is absent, for example because a filter left it out, or when a
// counter is missing. The test on the peer's value also prevents a division by zero.
void printRatio(const ks::bench::RecordingReporter& reporter, const std::string& run) {
  const auto found = reporter.counters.find(run);
  if (found == reporter.counters.end()) return;
  const auto ours = found->second.find("ours_per_s"), peer = found->second.find("libssl_per_s");
  if (ours == found->second.end() || peer == found->second.end() || peer->second <= 0) return;
  std::printf("%-28s ours %7.0f handshakes/s, libssl %7.0f handshakes/s: ratio %.3f (target >= 0.8)\n", run.c_str(),
              ours->second, peer->second, ours->second / peer->second);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_Handshake/TLS1.3-x25519", BM_Handshake, true)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::RegisterBenchmark("BM_Handshake/TLS1.2-ECDHE-RSA", BM_Handshake, false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(10);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The library appends "/iterations:10" to a run's name because of Iterations(10) above, so a
  // change to that count must be repeated in these two names.
  printRatio(reporter, "BM_Handshake/TLS1.3-x25519/iterations:10");
  printRatio(reporter, "BM_Handshake/TLS1.2-ECDHE-RSA/iterations:10");
  benchmark::Shutdown();
  return 0;
}
