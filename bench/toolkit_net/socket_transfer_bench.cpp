// 1 GiB over loopback through VexmoorSocket::sockSend / sockRecv, and
// through the connection object (Socket2::sendBytes2 / receiveBytes2a),
// next to a plain POSIX send / recv loop with the same piece size and
// buffer sizes in one run; prints the throughput ratios (targets: at least
// 0.9x and 0.7x).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/net/vexmoor_socket.h"

namespace {

// A whole number of kCall blocks (64), because the senders advance by kCall and the receivers
// expect exactly this total. Each block in turn is 256 pieces.
constexpr std::uint64_t kTotal = 1ull << 30;
constexpr std::uint32_t kPiece = 65536;
constexpr std::uint32_t kCall = 16u << 20;  // bytes handed to one sockSend
// Applied by hand in the POSIX benchmark only.
constexpr int kSendBuf = 262144;
constexpr int kRecvBuf = 4194304;

const std::vector<std::uint8_t>& payload() {
  static const std::vector<std::uint8_t> data = [] {
    std::vector<std::uint8_t> v(kCall);
    // As 131 is odd, the low byte runs through all 256 values before repeating: 7, 138, 13 and so
    // on.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
  }();
  return data;
}

void BM_VexmoorSocket(benchmark::State& state) {
  SocketSettings settings;
  settings.bindIpAddress.setString("127.0.0.1");
  SocketParams params(nullptr);
  VexmoorSocket listener, client, server;
  std::uint32_t port = 0;
  CharBuilder host;
  host.setString("127.0.0.1");
  // The order matters: the listener must exist before the client connects. One thread can do both
  // ends, since the system completes a loopback connection from the listen queue before it is
  // accepted. The port goes in as 0, and the client connects to the value it holds after
  // listening.
  if (!listener.listenOnPort(settings, port, 1, params, nullptr) ||
      !client.connectSocket(host, port, settings, params, nullptr) ||
      !listener.waitReadableSocket(5000, params, nullptr) ||
      !listener.acceptNextConnection(server, false, 0, params, nullptr)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const auto& data = payload();
  std::vector<std::uint8_t> room(kPiece);
  for (auto _ : state) {
    // Sending needs a thread of its own: 1 GiB is far more than the socket buffers hold, so a
    // single thread would block in its send with nobody reading.
    std::thread sender([&] {
      // Separate from the receiver's p, since both calls run at the same time.
      SocketParams p(nullptr);
      for (std::uint64_t done = 0; done < kTotal; done += kCall) {
        std::uint32_t sent = 0;
        if (!client.sockSend(data.data(), kCall, kPiece, false, false, 0, sent, nullptr, p)) return;
      }
    });
    SocketParams p(nullptr);
    std::uint64_t got = 0;
    while (got < kTotal) {
      // Room on the way in, bytes received on the way out. It must be set again each time, or a
      // receive of 1000 bytes would limit the next one to 1000.
      std::uint32_t n = kPiece;
      if (!server.sockRecv(room.data(), n, false, 10000, p, nullptr)) break;
      got += n;
    }
    // Joined before any exit from the pass, also after a failed receive, because destroying a
    // running std::thread ends the program.
    sender.join();
    if (got != kTotal) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}

void BM_Socket2(benchmark::State& state) {
  SocketSettings settings;
  settings.bindIpAddress.setString("127.0.0.1");
  SocketParams params(nullptr);
  Socket2* listener = Socket2::create();
  Socket2* client = Socket2::create();
  // The references taken here are given back by the decRef calls at the end of the function, which
  // are reached whether or not the connection came about.
  listener->incRef();
  client->incRef();
  Socket2* server = nullptr;
  std::uint32_t port = 0;
  CharBuilder host;
  host.setString("127.0.0.1");
  if (listener->listenOnPort(settings, port, 1, params, nullptr) &&
      client->socket2Connect(host, port, false, settings, 10000, params, nullptr)) {
    // Stays null if listening, connecting or accepting failed, so this one pointer stands for the
    // success of all three steps.
    server = listener->acceptNextConnectionHB(false, settings, 5000, params, nullptr);
  }
  if (!server) {
    state.SkipWithError("no loopback connection");
  } else {
    const auto& data = payload();
    ByteBuffer room;
    for (auto _ : state) {
      std::thread sender([&] {
        SocketParams p(nullptr);
        for (std::uint64_t done = 0; done < kTotal; done += kCall) {
          std::uint32_t sent = 0;
          if (!client->sendBytes2(data.data(), kCall, kPiece, false, 0, sent, nullptr, p)) return;
        }
      });
      SocketParams p(nullptr);
      std::uint64_t got = 0;
      while (got < kTotal) {
        // The whole buffer size is added to the total after each receive, so bytes left from the
        // previous one would be counted twice.
        room.clear();
        if (!server->receiveBytes2a(room, kPiece, 10000, p, nullptr)) break;
        got += room.getSize();
      }
      sender.join();
      if (got != kTotal) state.SkipWithError("short transfer");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
    // Released only on this path, the one where a connection was accepted.
    server->decRef();
  }
  client->decRef();
  listener->decRef();
}

void BM_PosixSocket(benchmark::State& state) {
  const int lfd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(lfd, 1);
  // The address was bound with port 0, letting the system choose a free one. This reads the chosen
  // port back into the address, which the client then connects to.
  getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
  const int cfd = socket(AF_INET, SOCK_STREAM, 0);
  for (int fd : {cfd}) {
    // Set before connecting, because TCP agrees on its window scale during the handshake, and that
    // depends on the receive buffer size.
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuf, sizeof kSendBuf);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kRecvBuf, sizeof kRecvBuf);
  }
  if (connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const int sfd = accept(lfd, nullptr, nullptr);
  setsockopt(sfd, SOL_SOCKET, SO_SNDBUF, &kSendBuf, sizeof kSendBuf);
  setsockopt(sfd, SOL_SOCKET, SO_RCVBUF, &kRecvBuf, sizeof kRecvBuf);
  const auto& data = payload();
  std::vector<std::uint8_t> room(kPiece);
  for (auto _ : state) {
    std::thread sender([&] {
      for (std::uint64_t done = 0; done < kTotal; done += kCall) {
        for (std::uint32_t off = 0; off < kCall;) {
          // send may take less than it was offered, so the offset moves by what was really sent
          // and the last piece shrinks to fit: at offset 16,777,000 only 216 bytes of the block
          // remain.
          const std::uint32_t piece = kCall - off < kPiece ? kCall - off : kPiece;
          // With MSG_NOSIGNAL a broken connection makes send return an error instead of raising
          // SIGPIPE, which would by default end the process.
          const ssize_t n = send(cfd, data.data() + off, piece, MSG_NOSIGNAL);
          if (n <= 0) return;
          off += static_cast<std::uint32_t>(n);
        }
      }
    });
    std::uint64_t got = 0;
    while (got < kTotal) {
      const ssize_t n = recv(sfd, room.data(), kPiece, 0);
      // Zero means the peer has closed the connection, a negative value an error; either way the
      // total falls short and is reported below.
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    sender.join();
    if (got != kTotal) state.SkipWithError("short transfer");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  close(sfd);
  close(cfd);
  close(lfd);
}

}  // namespace

// Three fixed passes, 3 GiB for each benchmark. The count becomes part of the reported name as
// "/iterations:3", so changing it here means changing the names in main as well.
BENCHMARK(BM_VexmoorSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Socket2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PosixSocket)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both transfers are measured against the same POSIX run; a ratio that is not positive prints
  // nothing.
  const double ratio = reporter.throughputRatio("BM_VexmoorSocket/iterations:3/real_time",
                                                "BM_PosixSocket/iterations:3/real_time");
  if (ratio > 0) std::printf("sockSend/sockRecv: %.2fx POSIX send/recv throughput (target >= 0.9x)\n", ratio);
  const double connection =
      reporter.throughputRatio("BM_Socket2/iterations:3/real_time", "BM_PosixSocket/iterations:3/real_time");
  if (connection > 0) {
    std::printf("Socket2 sendBytes2/receiveBytes2a: %.2fx POSIX send/recv throughput (target >= 0.7x)\n", connection);
  }
  benchmark::Shutdown();
  return 0;
}
