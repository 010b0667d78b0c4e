// Two figures in one run, each beside OpenSSL on 127.0.0.1:
// - 1 GiB fetched from `openssl s_server -WWW` (a sparse file, so nothing
//   is written to disk) with TLS 1.3 TLS_AES_128_GCM_SHA256 and with TLS 1.2
//   ECDHE-RSA-AES128-GCM-SHA256: our client's receive loop beside a libssl
//   SSL_read loop on the same server, timed alternately (medians).
// - Server handshakes per second: `openssl s_time -new -tls1_2` aimed at our
//   server engine and at `openssl s_server`, both with the RSA-2048 fixture
//   certificate, ECDHE-RSA-AES128-GCM-SHA256 and P-256 (the curve our server
//   takes from s_time's list), alternately, each run -time seconds.
// Prints each ratio (target: at least 0.5).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/loopback.h"
#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/tls_endpoint.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/tls/tls.h"

// Runs two comparisons, receiving bulk data and serving handshakes, each with our engine and
// OpenSSL under the same load. Program starts the openssl processes and ends them in its
// destructor, and EngineServer runs our server on a thread of its own. BM_Fetch1GiB lets two
// clients take turns on one s_server, while BM_ServerHandshakes points s_time at two servers in
// turn. Both leave named counters in the reporter, which printRatio() looks up by the exact run
// name, so the names and iteration counts in main() belong together.
extern char** environ;

namespace {

// 1,073,741,824 bytes: the size of the served file and also the count each fetch has to exceed.
constexpr std::uint64_t kFetchBytes = 1ull << 30;
// s_time's window per run; KS_S_TIME_SECONDS shortens it for a quick look.
int sTimeSeconds() {
  // An unset variable, text that is not a number and values below 1 all give 10 seconds.
  const char* v = std::getenv("KS_S_TIME_SECONDS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 10;
}

std::string fixture(const std::string& name) { return std::string(KS_TLS_FIXTURES) + "/" + name; }

// A program started here, its output in a file (or nowhere), its input a
// pipe kept open: s_server ends at the end of its input.
struct Program {
  Program(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    // The pointers lead into args, which is taken by value, so the strings are writable as the
    // argv type requires and outlive the spawn call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* out = output.empty() ? "/dev/null" : output.c_str();
    // Truncating means that a second run writing to the same path replaces the output of the
    // first.
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int fds[2];
    if (pipe(fds) == 0) {
      posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
      // Without this the child would hold the write end of its own input pipe and could never see
      // the end of its input, even after the parent closes its side.
      posix_spawn_file_actions_addclose(&actions, fds[1]);
      input = fds[1];
    }
    // posix_spawnp looks the program up in PATH and returns an error number, not -1. A pid of 0
    // marks a program that did not start; the destructor, wait() and the benchmarks test for it.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // input is set only when pipe() succeeded, so it also tells whether fds holds valid
    // descriptors. The parent has no use for the read end.
    if (input >= 0) close(fds[0]);
  }
  ~Program() {
    if (pid) {
      kill(pid, SIGTERM);
      // Reaps the child so that it does not remain as a zombie; when the destructor returns, the
      // process is gone.
      waitpid(pid, nullptr, 0);
    }
    if (input >= 0) close(input);
  }
  // Waits for the program to end by itself.
  void wait() {
    if (pid) waitpid(pid, nullptr, 0);
    // The process id may be reused once the child is reaped, so clearing it keeps the destructor
    // from signalling an unrelated process.
    pid = 0;
  }
  pid_t pid = 0;
  int input = -1;
};

// Makes up to 300 attempts with 10 ms between them, so it gives up after about three seconds when
// connections are refused at once. The successful probe is closed without a handshake.
bool waitAccepting(int port) {
  for (int i = 0; i < 300; ++i) {
    const int s = benchConnectLoopback(port);
    if (s >= 0) {
      close(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// s_server with the RSA-2048 fixture leaf and its intermediate.
std::vector<std::string> sServer(int port, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                   "-cert", fixture("leaf_rsa2048.pem"), "-key", fixture("leaf_rsa2048.key"),
                                   "-cert_chain", fixture("inter.pem"), "-no_ticket"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// ---- 1 GiB from s_server -WWW

const char kRequest[] = "GET /big HTTP/1.0\r\n\r\n";

// Every byte the server sent until it closed: header and body.
bool ourFetch(int port, bool tls13) {
  const int fd = benchConnectLoopback(port);
  if (fd < 0) return false;
  NullLog log;
  // The log object carries options as well as messages: TLS 1.3 is asked for through its option
  // text, so the same log goes to reset() and clientHandshake(). The TLS 1.2 case narrows
  // allowedCiphers instead.
  if (tls13) log.optionText().setString("EnableTls13");
  Tls engine;
  engine.reset(true, false, &log);
  TlsSettings settings;
  if (!tls13) settings.allowedCiphers.setUtf8("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  SocketParams params{nullptr};
  TlsEndpoint endpoint;
  {
    // The raw socket is locked only to hand over the descriptor and is released before the
    // handshake uses the endpoint. From then on this function works through the endpoint, and
    // terminateEndpoint() ends the connection on every path after this.
    auto raw = endpoint.lockRawSocket();
    raw->adoptAcceptedHandle(static_cast<SOCKET>(fd), false, false);
    endpoint.releaseRawSocket();
  }
  std::uint64_t received = 0;
  if (engine.clientHandshake(false, "127.0.0.1", endpoint, settings, 10000, params, &log) &&
      engine.sendApplicationData(reinterpret_cast<const std::uint8_t*>(kRequest), sizeof kRequest - 1, endpoint,
                                 10000, params, nullptr)) {
    ByteBuffer got;
    for (;;) {
      // Emptied on each pass, so getSize() is the amount of this pass alone and the buffer does
      // not grow towards 1 GiB.
      got.clear();
      bool reneg = false;
      // A failed receive and an empty one both end the loop without telling a normal close from an
      // error; the total checked at the end decides.
      if (!engine.receiveApplicationData(endpoint, got, 10000, false, reneg, params, nullptr)) break;
      if (got.getSize() == 0) break;
      received += got.getSize();
    }
  }
  endpoint.terminateEndpoint(0, nullptr, nullptr, true);
  // The comparison is strict because the count includes the HTTP header: a complete response is
  // longer than the file itself.
  return received > kFetchBytes;
}

bool opensslFetch(SSL_CTX* ctx, int port) {
  const int fd = benchConnectLoopback(port);
  if (fd < 0) return false;
  SSL* ssl = SSL_new(ctx);
  // SSL_set_fd does not give the descriptor to the SSL object, so close(fd) is still needed after
  // SSL_free.
  SSL_set_fd(ssl, fd);
  std::uint64_t received = 0;
  if (SSL_connect(ssl) == 1 && SSL_write(ssl, kRequest, sizeof kRequest - 1) > 0) {
    // A TLS record carries at most 16 KiB of plaintext, so a whole one fits in a single SSL_read.
    static thread_local char buf[65536];
    for (;;) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      received += static_cast<std::uint64_t>(n);
    }
  }
  SSL_free(ssl);
  close(fd);
  return received > kFetchBytes;
}

struct TempDir {
  TempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array. On failure
    // path stays empty, which the benchmarks check.
    char tmpl[] = "/tmp/ks_tls_bench_XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempDir() {
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not do.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

void BM_Fetch1GiB(benchmark::State& state, bool tls13) {
  // Declared before the server and so destroyed after it: s_server has stopped by the time its
  // directory is removed.
  TempDir dir;
  const int fd = dir.path.empty() ? -1 : open((dir.path / "big").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  // Extending an empty file leaves a hole that reads as zeros, so the server has 1 GiB to send
  // without any blocks being filled.
  const bool sparse = fd >= 0 && ftruncate(fd, static_cast<off_t>(kFetchBytes)) == 0;
  if (fd >= 0) close(fd);
  if (!sparse) {
    state.SkipWithError("no sparse file for the server");
    return;
  }
  const int port = benchFreeLoopbackPort();
  // s_server -WWW looks files up relative to its working directory. env -C switches to the
  // temporary directory first, which is how "GET /big" finds the file made above.
  std::vector<std::string> args = {"env", "-C", dir.path.string()};
  for (const std::string& a :
       sServer(port, tls13 ? std::vector<std::string>{"-tls1_3", "-ciphersuites", "TLS_AES_128_GCM_SHA256", "-WWW"}
                           : std::vector<std::string>{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-WWW"}))
    args.push_back(a);
  Program server(args, "");
  if (!server.pid || !waitAccepting(port)) {
    state.SkipWithError("openssl s_server -WWW did not start");
    return;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Equal minimum and maximum pin the protocol version. OpenSSL keeps TLS 1.3 suites apart from
  // the older cipher list, hence the two different setters below.
  SSL_CTX_set_min_proto_version(ctx, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  if (tls13)
    SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256");
  else
    SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
  // Connecting and the handshake are inside the timed functions for both clients, where they weigh
  // little against 1 GiB. Both use the same server process, so the difference comes from the
  // client side.
  ks::bench::timePaired(state, static_cast<double>(kFetchBytes),
                        {{"ours_MBps", [&] { return ourFetch(port, tls13); }},
                         {"libssl_MBps", [&] { return opensslFetch(ctx, port); }}});
  SSL_CTX_free(ctx);
}

// ---- Server handshakes under s_time

SharedCertChain* fixtureChain() {
  // Loads the leaf first, with its private key, then the intermediate. Any certificate or key that
  // fails to load gives null, which leaves EngineServer without a port. The caller owns the
  // returned reference and drops it with decRef().
  NullLog quiet;
  ObjectArray holders;
  for (const char* name : {"leaf_rsa2048", "inter"}) {
    std::ifstream in(fixture(std::string(name) + ".der"), std::ios::binary);
    const std::string der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Certificate* cert = createFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()),
                                         static_cast<std::uint32_t>(der.size()), nullptr, quiet);
    if (!cert) return nullptr;
    // Held for the rest of this pass. The failed-key path and the end of the pass each give it
    // back, the latter only after the holder has been made.
    cert->incRef();
    if (std::string(name) == "leaf_rsa2048") {
      std::ifstream keyIn(fixture("leaf_rsa2048.key"));
      const std::string keyPem((std::istreambuf_iterator<char>(keyIn)), std::istreambuf_iterator<char>());
      CharBuilder pem;
      pem.setString(keyPem.c_str());
      AsymKey key;
      ByteBuffer keyDer;
      // Set before the private key is written into the buffer.
      keyDer.setSecure(true);
      if (!key.loadPem(0, pem, quiet) || !key.toPrivKeyDer(false, keyDer, quiet) ||
          !cert->setPrivateKeyDer(keyDer, quiet)) {
        cert->decRef();
        return nullptr;
      }
    }
    holders.append(CertHolder::newFromCertificate(cert, quiet));
    cert->decRef();
  }
  CertChainImpl* chain = CertChainImpl::create();
  chain->injectChain(holders, quiet);
  return SharedCertChain::newFor(chain);
}

// Our server engine on 127.0.0.1, one connection after another as
// s_server takes them: handshake, then read until the client closes.
struct EngineServer {
  EngineServer() : chain(fixtureChain()) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // sin_port is still 0 here, so the system picks a free port and getsockname() reads it back
    // into a. port becomes nonzero only if every step succeeded, and without it no thread starts.
    if (chain && bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener, 64) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port = ntohs(a.sin_port);
    if (port) worker = std::thread([this] { serve(); });
  }
  ~EngineServer() {
    // The order matters: the worker uses listener and chain, so it has to be joined before either
    // is released. An idle worker notices stop within about 100 ms; a connection in progress is
    // finished first.
    stop = true;
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
    if (chain) chain->decRef();
  }
  void serve() {
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      // The timeout brings the loop back to its stop test even when nobody connects; a plain
      // accept() would block there.
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      // A new engine, settings and endpoint for each connection, so no state passes from one
      // handshake to the next. Only the certificate chain is shared.
      Tls engine;
      engine.reset(true, true, nullptr);
      TlsSettings settings;
      SocketParams params{nullptr};
      TlsEndpoint endpoint;
      {
        auto raw = endpoint.lockRawSocket();
        raw->adoptAcceptedHandle(static_cast<SOCKET>(fd), false, false);
        endpoint.releaseRawSocket();
      }
      if (engine.serverHandshake(false, false, settings, endpoint, 5000, params, chain, nullptr)) {
        ++handshakes;
        ByteBuffer got;
        for (;;) {
          got.clear();
          bool reneg = false;
          if (!engine.receiveApplicationData(endpoint, got, 5000, false, reneg, params, nullptr)) break;
          // Reading on after the handshake leaves it to the client to close first; its close
          // notice or an empty read ends the connection, and the next one can be accepted.
          if (engine.closeNotifyReceived || got.getSize() == 0) break;
        }
      } else {
        ++failures;
      }
      endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    }
  }
  SharedCertChain* chain = nullptr;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> handshakes{0};
  std::atomic<int> failures{0};
  std::thread worker;
};

// s_time's connections per wall-clock second against the port; 0 when it
// reported none.
double sTimeRate(int port, const std::filesystem::path& out) {
  const auto t0 = std::chrono::steady_clock::now();
  {
    Program sTime({"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new", "-time",
                   std::to_string(sTimeSeconds()), "-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
                  out.string());
    // The output file is complete only once s_time has exited, so it must not be read before this
    // returns.
    sTime.wait();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // "<n> connections in <t> real seconds, ..."
  const std::string s = text.str();
  // The count stands at the start of the line holding this phrase. For "2310 connections in 11
  // real seconds", atol stops at the first space and gives 2310; over a measured 10.02 seconds
  // that is about 230.5 per second. The measured time replaces the whole seconds that s_time
  // prints.
  const std::size_t real = s.find(" real seconds");
  if (real == std::string::npos) return 0;
  const std::size_t line = s.rfind('\n', real);
  const long connections = std::atol(s.c_str() + (line == std::string::npos ? 0 : line + 1));
  return connections > 0 && seconds > 0 ? connections / seconds : 0;
}

void BM_ServerHandshakes(benchmark::State& state) {
  TempDir dir;
  EngineServer ours;
  const int peerPort = benchFreeLoopbackPort();
  Program peer(sServer(peerPort, {"-tls1_2", "-groups", "P-256"}), "");
  // A port of 0 also covers fixtures that did not load, since EngineServer needs the chain before
  // it listens.
  if (!ours.port || !peer.pid || !waitAccepting(peerPort) || dir.path.empty()) {
    state.SkipWithError("a server did not start");
    return;
  }
  std::vector<double> oursRates, peerRates;
  bool turn = false;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // With turn false, ours runs first and the peer second; the next iteration swaps them, so
      // neither server always gets the earlier slot.
      if ((k == 0) != turn)
        oursRates.push_back(sTimeRate(ours.port, dir.path / "ours.txt"));
      else
        peerRates.push_back(sTimeRate(peerPort, dir.path / "peer.txt"));
    }
    turn = !turn;
  }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
  };
  // printRatio() finds the two rates by these names. The benchmark's own reported time covers
  // whole s_time runs and is not used for the ratio.
  state.counters["ours_per_s"] = mean(oursRates);
  state.counters["s_server_per_s"] = mean(peerRates);
  state.counters["our_failed_handshakes"] = ours.failures.load();
  if (mean(oursRates) <= 0 || mean(peerRates) <= 0) state.SkipWithError("s_time reported no connections");
}

void printRatio(const ks::bench::RecordingReporter& reporter, const std::string& run, const char* ours,
                const char* peer, const char* unit) {
  // The lookup needs the exact run name. A benchmark that was filtered out, or that lacks one of
  // the counters, prints no line, and a peer value of 0 is turned away before the division.
  const auto found = reporter.counters.find(run);
  if (found == reporter.counters.end()) return;
  const auto a = found->second.find(ours), b = found->second.find(peer);
  if (a == found->second.end() || b == found->second.end() || b->second <= 0) return;
  std::printf("%-40s ours %9.1f %s, peer %9.1f %s: ratio %.3f (target >= 0.5)\n", run.c_str(), a->second, unit,
              b->second, unit, a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the other side has closed would otherwise end the whole process; with
  // the signal ignored, the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  benchmark::RegisterBenchmark("BM_Fetch1GiB/TLS1.3-AES128-GCM", BM_Fetch1GiB, true)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_Fetch1GiB/TLS1.2-ECDHE-RSA-AES128-GCM", BM_Fetch1GiB, false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  // One iteration is one s_time run per server, about 20 seconds with the default window.
  benchmark::RegisterBenchmark("BM_ServerHandshakes/s_time-tls1_2", BM_ServerHandshakes)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The library adds "/iterations:3" because of the Iterations(3) calls above. Changing a count
  // there means changing these strings, or the ratio line silently disappears.
  printRatio(reporter, "BM_Fetch1GiB/TLS1.3-AES128-GCM/iterations:3", "ours_MBps", "libssl_MBps", "MB/s");
  printRatio(reporter, "BM_Fetch1GiB/TLS1.2-ECDHE-RSA-AES128-GCM/iterations:3", "ours_MBps", "libssl_MBps", "MB/s");
  printRatio(reporter, "BM_ServerHandshakes/s_time-tls1_2/iterations:1", "ours_per_s", "s_server_per_s",
             "handshakes/s");
  benchmark::Shutdown();
  return 0;
}
