// Our SSH client against OpenSSH's sshd on 127.0.0.1, beside OpenSSH's
// own client ("ssh -W 127.0.0.1:<port>") against the same sshd, round by
// round in turn:
//
//  - Sign-in: connect, key exchange (curve25519-sha256 with an Ed25519
//    host key), public-key sign-in (Ed25519, RSA 3072), one direct-tcpip
//    channel to a sink opened, EOF, closed, disconnect. For OpenSSH the
//    whole run of "ssh -o BatchMode=yes -W" with empty input, process
//    start included. Target: at least 0.8x.
//  - Throughput: 256 MiB through one direct-tcpip channel to a sink and
//    from a source, with aes128-ctr and hmac-sha2-256 and with
//    chacha20-poly1305@openssh.com on both sides; timed from the first to
//    the last byte at the receiving end (the sink, or the reader of the
//    channel: ours, or ssh's standard output). Target: at least 0.9x.
//
// Prints the medians and the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/toolkit_ssh/bench_sshd.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using ks::bench::BenchClock;
using ks::bench::BenchSshd;

constexpr std::uint64_t kTotal = 256ull << 20;
constexpr std::uint32_t kCall = 4u << 20;  // bytes handed to one channelSendData2
constexpr std::uint32_t kMaxPacket = 32768;

const char* const kUserKeys[] = {"user_ed25519", "user_rsa3072"};
const char* const kCiphers[] = {"aes128-ctr", "chacha20-poly1305@openssh.com"};
const char* const kKex = "curve25519-sha256@libssh.org";

BenchSshd& sshd() {
  static BenchSshd server("sshd-bench");
  return server;
}

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kCall);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
  }();
  return data;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Our transport, signed in with the key; null on failure.
class OurSession {
 public:
  OurSession(const char* keyFile, const char* cipher) : t(createSshTransport()) {
    t->m_hostname.setString("127.0.0.1");
    t->m_port = static_cast<std::uint32_t>(sshd().port);
    t->m_idleTimeoutMs = 30000;
    t->m_readTimeoutMs = 30000;
    if (cipher) t->m_forceCipher.setUtf8(cipher);
    t->m_hostKeyPolicy.knownHostsText = BenchSshd::readFile(sshd().dir / "known_hosts");
    SocketSettings settings;
    if (!t->connectWithRetries(settings, sp, log)) return;
    AsymKey key;
    CharBuilder text;
    text.setString(BenchSshd::readFile(sshd().dir / keyFile).c_str());
    if (!key.loadPem(0, text, log)) return;
    MultiString user(sshd().user.c_str());
    std::int32_t code = -1;
    ok = t->sshAuthenticatePk(user, nullptr, key, code, sp, log);
  }
  ~OurSession() { t->decRef(); }
  OurSession(const OurSession&) = delete;
  OurSession& operator=(const OurSession&) = delete;

  // A direct-tcpip channel as the connection object's tunnel opens it:
  // 2 MiB window, 32 KiB packets (openDirectTcpChannel asks for 4 KiB
  // packets, which costs sshd eight times the packets).
  std::int32_t open(int port) {
    SshChannel* channel = createSshChannel();
    channel->m_channelKind = SshChannelKind::kTunnel;
    channel->m_channelType.setString("direct-tcpip");
    channel->m_clientInitialWindowSize = SshChannel::kDefaultWindowSize;
    channel->m_clientMaxPacketSize = kMaxPacket;
    channel->m_directTcpHost.setString("127.0.0.1");
    channel->m_directTcpPort = static_cast<std::uint32_t>(port);
    SshReadContext ctx;
    t->initReadTimeouts(ctx);
    std::uint32_t replyType = 0, failCode = 0;
    std::int32_t num = -1;
    CharBuilder failReason;
    bool disconnected = false;
    return t->sshTransportOpenChannel(channel, replyType, num, failCode, failReason, ctx, sp, log, disconnected)
               ? num
               : -1;
  }
  bool close(std::int32_t num) {
    bool disconnected = false;
    SshReadContext ctx;
    t->initReadTimeouts(ctx);
    return t->closeChannel(num, disconnected, ctx, sp, log);
  }
  bool bye() { return t->sendDisconnect(sp, log); }

  SshTransport* t;
  SocketParams sp{nullptr};
  NullLog log;
  bool ok = false;
};

// ---- sign-in

bool ourSignIn(const char* keyFile, int sinkPort) {
  OurSession s(keyFile, kCiphers[1]);
  if (!s.ok) return false;
  const std::int32_t num = s.open(sinkPort);
  if (num < 0 || !s.t->channelSendEof(num, s.sp, s.log) || !s.close(num)) return false;
  s.bye();
  return true;
}

bool opensshSignIn(const char* keyFile, int sinkPort) {
  const pid_t pid = ks::bench::spawnWith(
      sshd().sshArgs(keyFile, {"-o", std::string("KexAlgorithms=") + kKex, "-o", std::string("Ciphers=") + kCiphers[1],
                               "-W", "127.0.0.1:" + std::to_string(sinkPort), "127.0.0.1"}),
      -1, -1);
  return ks::bench::exitedCleanly(pid);
}

void BM_SignIn(benchmark::State& state) {
  if (!sshd().ready) {
    state.SkipWithError(sshd().why.c_str());
    return;
  }
  const char* key = kUserKeys[state.range(0)];
  ks::bench::SinkServer sink;
  std::vector<double> ours, peer;
  bool reverse = false;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (k == 0) != reverse;
      const auto t0 = BenchClock::now();
      const bool ok = oursNow ? ourSignIn(key, sink.port()) : opensshSignIn(key, sink.port());
      const double s = std::chrono::duration<double>(BenchClock::now() - t0).count();
      if (!ok) state.SkipWithError(oursNow ? "our sign-in failed" : "ssh -W failed");
      (oursNow ? ours : peer).push_back(s);
    }
    reverse = !reverse;
  }
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["openssh_ms"] = median(peer) * 1e3;
}

// ---- throughput

double ourUpload(const char* cipher, int sinkPort, ks::bench::SinkServer& sink) {
  OurSession s(kUserKeys[0], cipher);
  if (!s.ok) return -1;
  const std::int32_t num = s.open(sinkPort);
  if (num < 0) return -1;
  const auto& data = payload();
  for (std::uint64_t sent = 0; sent < kTotal; sent += kCall) {
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    if (!s.t->channelSendData2(num, data.data(), kCall, kMaxPacket, ctx, s.sp, s.log)) return -1;
  }
  if (!s.t->channelSendEof(num, s.sp, s.log)) return -1;
  const double seconds = sink.waitFor(kTotal);
  s.close(num);
  s.bye();
  return seconds;
}

double ourDownload(const char* cipher, int sourcePort) {
  OurSession s(kUserKeys[0], cipher);
  if (!s.ok) return -1;
  const std::int32_t num = s.open(sourcePort);
  if (num < 0) return -1;
  std::uint64_t got = 0;
  BenchClock::time_point first{};
  ByteBuffer room;
  while (got < kTotal) {
    room.clear();
    SshReadContext ctx;
    s.t->initReadTimeouts(ctx);
    ctx.m_pDataOut = &room;
    if (!s.t->readChannelData(num, ctx, s.sp, s.log) && room.getSize() == 0) return -1;
    if (got == 0 && room.getSize() != 0) first = BenchClock::now();
    got += room.getSize();
    if (ctx.m_receivedClose || ctx.m_channelGone) break;
  }
  const auto last = BenchClock::now();
  if (got != kTotal) return -1;
  s.close(num);
  s.bye();
  return std::chrono::duration<double>(last - first).count();
}

std::vector<std::string> opensshCipherArgs(const char* cipher, int port) {
  std::vector<std::string> args = {"-o", std::string("KexAlgorithms=") + kKex, "-o", std::string("Ciphers=") + cipher};
  if (std::string(cipher) == "aes128-ctr") {
    args.push_back("-o");
    args.push_back("MACs=hmac-sha2-256");
  }
  args.push_back("-W");
  args.push_back("127.0.0.1:" + std::to_string(port));
  args.push_back("127.0.0.1");
  return args;
}

double opensshUpload(const char* cipher, int sinkPort, ks::bench::SinkServer& sink) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  const pid_t pid = ks::bench::spawnWith(sshd().sshArgs(kUserKeys[0], opensshCipherArgs(cipher, sinkPort)), fds[0], -1);
  close(fds[0]);
  const auto& data = payload();
  bool ok = pid > 0;
  for (std::uint64_t sent = 0; ok && sent < kTotal;) {
    const std::size_t off = static_cast<std::size_t>(sent % kCall);
    const ssize_t n = write(fds[1], data.data() + off, std::min<std::size_t>(1 << 18, kCall - off));
    if (n <= 0) ok = false;
    else sent += static_cast<std::uint64_t>(n);
  }
  close(fds[1]);
  const double seconds = ok ? sink.waitFor(kTotal) : -1;
  return ks::bench::exitedCleanly(pid) ? seconds : -1;
}

double opensshDownload(const char* cipher, int sourcePort) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  const pid_t pid = ks::bench::spawnWith(sshd().sshArgs(kUserKeys[0], opensshCipherArgs(cipher, sourcePort)), -1, fds[1]);
  close(fds[1]);
  std::vector<char> room(1 << 18);
  std::uint64_t got = 0;
  BenchClock::time_point first{}, last{};
  for (;;) {
    const ssize_t n = read(fds[0], room.data(), room.size());
    if (n <= 0) break;
    last = BenchClock::now();
    if (got == 0) first = last;
    got += static_cast<std::uint64_t>(n);
  }
  close(fds[0]);
  const bool clean = ks::bench::exitedCleanly(pid);
  return clean && got == kTotal ? std::chrono::duration<double>(last - first).count() : -1;
}

void BM_Throughput(benchmark::State& state) {
  if (!sshd().ready) {
    state.SkipWithError(sshd().why.c_str());
    return;
  }
  const char* cipher = kCiphers[state.range(0)];
  const bool upload = state.range(1) == 0;
  ks::bench::SinkServer sink;
  ks::bench::SourceServer source(kTotal);
  std::vector<double> ours, peer;
  bool reverse = false;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool oursNow = (k == 0) != reverse;
      double s;
      if (upload)
        s = oursNow ? ourUpload(cipher, sink.port(), sink) : opensshUpload(cipher, sink.port(), sink);
      else
        s = oursNow ? ourDownload(cipher, source.port()) : opensshDownload(cipher, source.port());
      if (s <= 0) {
        state.SkipWithError(oursNow ? "our transfer failed" : "ssh -W transfer failed");
        return;
      }
      (oursNow ? ours : peer).push_back(s);
    }
    reverse = !reverse;
  }
  state.counters["ours_MBps"] = kTotal / median(ours) / 1e6;
  state.counters["openssh_MBps"] = kTotal / median(peer) / 1e6;
}

// The figures of each run, by benchmark name.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      for (const auto& [name, value] : r.counters) counters[r.benchmark_name()][name] = value;
    ConsoleReporter::ReportRuns(runs);
  }
  double get(const std::string& run, const std::string& name) const {
    const auto found = counters.find(run);
    if (found == counters.end()) return 0;
    const auto value = found->second.find(name);
    return value == found->second.end() ? 0 : value->second;
  }
  std::map<std::string, std::map<std::string, double>> counters;
};

void printRatio(const char* what, double ours, double peer, double ratio, double target, const char* unit) {
  if (ours <= 0 || peer <= 0) return;
  std::printf("%-40s ours %8.1f %s  OpenSSH %8.1f %s  ratio %.2fx (target >= %.1fx%s)\n", what, ours, unit, peer, unit,
              ratio, target, ratio >= target ? "" : ", missed");
}

}  // namespace

BENCHMARK(BM_SignIn)->ArgName("key")->Arg(0)->Arg(1)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Throughput)
    ->ArgNames({"cipher", "download"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int k = 0; k < 2; ++k) {
    const std::string run = "BM_SignIn/key:" + std::to_string(k) + "/iterations:15/real_time";
    const double ours = reporter.get(run, "ours_ms"), peer = reporter.get(run, "openssh_ms");
    const std::string what = std::string("sign-in + channel, ") + (k ? "RSA 3072" : "Ed25519") + " key";
    printRatio(what.c_str(), ours, peer, ours > 0 ? peer / ours : 0, 0.8, "ms  ");
  }
  for (int c = 0; c < 2; ++c) {
    for (int d = 0; d < 2; ++d) {
      const std::string run = "BM_Throughput/cipher:" + std::to_string(c) + "/download:" + std::to_string(d) +
                              "/iterations:7/real_time";
      const double ours = reporter.get(run, "ours_MBps"), peer = reporter.get(run, "openssh_MBps");
      const std::string what = std::string("256 MiB ") + (d ? "from a source, " : "to a sink, ") +
                               (c ? "chacha20-poly1305" : "aes128-ctr/hmac-sha2-256");
      printRatio(what.c_str(), ours, peer, peer > 0 ? ours / peer : 0, 0.9, "MB/s");
    }
  }
  benchmark::Shutdown();
  return 0;
}
