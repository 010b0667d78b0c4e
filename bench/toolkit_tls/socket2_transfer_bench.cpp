// 1 GiB over one TLS 1.2 connection on 127.0.0.1 with AES-128-GCM
// (ECDHE-RSA-AES128-GCM-SHA256): a Socket2 client sending to a Socket2 TLS
// server, beside an SSL_write/SSL_read loop between two libssl ends. Each
// side sends in 64 KiB calls while a thread of its own receives; the
// connections are made once, outside the timing. Prints the ratio (target:
// at least 0.9x).
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"

namespace {

// Must stay a multiple of kPiece: the senders advance in whole pieces, 16384 of them for 1 GiB,
// and the readers demand exactly this many bytes.
constexpr std::uint64_t kTotal = 1ull << 30;
constexpr std::uint32_t kPiece = 65536;
constexpr std::uint32_t kWaitMs = 30000;
const std::string kFixtures = KS_TLS_FIXTURES;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// The fixture leaf with its key, as the chain a TLS listener presents.
SharedCertChain* serverChain() {
  NullLog quiet;
  const std::string der = readFile(kFixtures + "/leaf_rsa2048.der");
  Certificate* cert = createFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()),
                                       static_cast<std::uint32_t>(der.size()), nullptr, quiet);
  if (!cert) return nullptr;
  // This reference covers the function's own use of cert and is dropped below, once the holder has
  // been made from it.
  cert->incRef();
  AsymKey key;
  CharBuilder pem;
  pem.setString(readFile(kFixtures + "/leaf_rsa2048.key").c_str());
  ByteBuffer keyDer;
  // Marked secure before the private key is written into it.
  keyDer.setSecure(true);
  if (key.loadPem(0, pem, quiet)) key.toPrivKeyDer(false, keyDer, quiet);
  cert->setPrivateKeyDer(keyDer, quiet);
  ObjectArray holders;
  holders.append(CertHolder::newFromCertificate(cert, quiet));
  cert->decRef();
  CertChainImpl* chain = CertChainImpl::create();
  chain->injectChain(holders, quiet);
  // The caller gets a reference that it has to drop; OurPair does so whether or not listening
  // succeeds.
  return SharedCertChain::newFor(chain);
}

// Keeps a listener, a client and the accepted server socket for the whole run. The constructor
// brings the connection up and sets ok last, so an early return leaves ok false.
struct OurPair {
  OurPair() {
    serverSettings.bindIpAddress.setString("127.0.0.1");
    clientSettings.requireSslCertVerify = false;
    // The one suite offered here is the one that LibsslPair sets, so both pairs encrypt alike.
    clientSettings.allowedCiphers.setUtf8("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    listener = Socket2::create();
    client = Socket2::create();
    // These two references are the ones the destructor drops, also when the constructor returned
    // early.
    listener->incRef();
    client->incRef();
    SharedCertChain* chain = serverChain();
    SocketParams context(nullptr);
    // Starts at zero, for any free port; the client then connects to the value that listenOnPort
    // leaves here.
    std::uint32_t port = 0;
    if (!chain || !listener->setCertChain(chain, nullptr) ||
        !listener->listenOnPort(serverSettings, port, 4, context, nullptr)) {
      if (chain) chain->decRef();
      return;
    }
    // Our own reference is no longer needed once the listener has been given the chain.
    chain->decRef();
    // The accept includes the server half of the TLS handshake, which needs the client's answers,
    // so it must run beside the connect and not before it.
    std::thread accepting([&] {
      SocketParams acceptContext(nullptr);
      server = listener->acceptNextConnectionHB(true, serverSettings, kWaitMs, acceptContext, nullptr);
    });
    const bool connected =
        client->socket2Connect(CharBuilder("127.0.0.1"), port, true, clientSettings, kWaitMs, context, nullptr);
    // The thread writes server, so it must have ended before ok is worked out.
    accepting.join();
    ok = connected && server;
  }
  ~OurPair() {
    // Null when the accept failed, unlike client and listener, which are set before anything can
    // return.
    if (server) server->decRef();
    client->decRef();
    listener->decRef();
  }
  // Moves 1 GiB from client to server by sending the same piece over and over. The receiving
  // thread counts bytes and does not compare contents, so the check is one of quantity.
  bool transfer(const std::vector<std::uint8_t>& piece) {
    bool received = false;
    std::thread reader([&] {
      SocketParams context(nullptr);
      ByteBuffer in;
      std::uint64_t got = 0;
      while (got < kTotal) {
        // Without this the size added below would count bytes of earlier calls again.
        in.clear();
        if (!server->receiveBytes2a(in, kPiece, kWaitMs, context, nullptr)) return;
        got += in.getSize();
      }
      // The total must match exactly; a surplus byte fails the run just as a short one does.
      received = got == kTotal;
    });
    SocketParams context(nullptr);
    bool sent = true;
    for (std::uint64_t done = 0; done < kTotal && sent; done += kPiece) {
      std::uint32_t n = 0;
      // A call that reports fewer than kPiece bytes counts as a failure, and the loop ends there.
      sent = client->sendBytes2(piece.data(), kPiece, kPiece, false, kWaitMs, n, nullptr, context) && n == kPiece;
    }
    // The thread refers to locals of this function and writes received, so it must end before
    // either is read or goes away.
    reader.join();
    return sent && received;
  }
  TlsSettings serverSettings;
  TlsSettings clientSettings;
  Socket2* listener = nullptr;
  Socket2* client = nullptr;
  Socket2* server = nullptr;
  bool ok = false;
};

// The libssl counterpart of OurPair, with plain blocking sockets. Each failure in the constructor
// returns with ok false and leaves the destructor to free what exists so far.
struct LibsslPair {
  LibsslPair() {
    serverCtx = SSL_CTX_new(TLS_server_method());
    clientCtx = SSL_CTX_new(TLS_client_method());
    // Both ends are held to the same single version and cipher, so nothing is left to negotiation.
    for (SSL_CTX* ctx : {serverCtx, clientCtx}) {
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
      SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
    }
    if (SSL_CTX_use_certificate_file(serverCtx, (kFixtures + "/leaf_rsa2048.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(serverCtx, (kFixtures + "/leaf_rsa2048.key").c_str(), SSL_FILETYPE_PEM) != 1)
      return;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick one; getsockname writes it back into the same struct,
    // which connect then uses.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(listener);
      return;
    }
    clientFd = socket(AF_INET, SOCK_STREAM, 0);
    // The listen queue completes this TCP connection before accept is called, so one thread is
    // enough up to here.
    if (connect(clientFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(listener);
      return;
    }
    serverFd = accept(listener, nullptr, nullptr);
    close(listener);
    serverSsl = SSL_new(serverCtx);
    clientSsl = SSL_new(clientCtx);
    SSL_set_fd(serverSsl, serverFd);
    SSL_set_fd(clientSsl, clientFd);
    bool accepted = false;
    // SSL_accept and SSL_connect each block until the other end answers, so one of them needs its
    // own thread.
    std::thread accepting([&] { accepted = SSL_accept(serverSsl) == 1; });
    const bool connected = SSL_connect(clientSsl) == 1;
    accepting.join();
    ok = connected && accepted;
  }
  // The OpenSSL free functions accept null, so a half-built pair can be passed to them. The
  // descriptors are closed separately because SSL_set_fd does not hand them over.
  ~LibsslPair() {
    SSL_free(clientSsl);
    SSL_free(serverSsl);
    SSL_CTX_free(clientCtx);
    SSL_CTX_free(serverCtx);
    if (clientFd >= 0) close(clientFd);
    if (serverFd >= 0) close(serverFd);
  }
  bool transfer(const std::vector<std::uint8_t>& piece) {
    bool received = false;
    std::thread reader([&] {
      std::vector<std::uint8_t> in(kPiece);
      std::uint64_t got = 0;
      while (got < kTotal) {
        // One call returns at most the contents of one record, so reads come in at 16 KiB or less
        // even though the buffer holds 64 KiB; the loop therefore counts bytes and not calls.
        const int n = SSL_read(serverSsl, in.data(), static_cast<int>(in.size()));
        if (n <= 0) return;
        got += static_cast<std::uint64_t>(n);
      }
      received = got == kTotal;
    });
    bool sent = true;
    // With partial writes not enabled, SSL_write on a blocking socket returns after the whole
    // piece has been written, so any other result ends the loop.
    for (std::uint64_t done = 0; done < kTotal && sent; done += kPiece)
      sent = SSL_write(clientSsl, piece.data(), static_cast<int>(kPiece)) == static_cast<int>(kPiece);
    reader.join();
    return sent && received;
  }
  SSL_CTX* serverCtx = nullptr;
  SSL_CTX* clientCtx = nullptr;
  SSL* serverSsl = nullptr;
  SSL* clientSsl = nullptr;
  int serverFd = -1;
  int clientFd = -1;
  bool ok = false;
};

// Both connections are set up before timing and stay open side by side, so the handshakes are not
// part of the figures.
void BM_TlsTransfer(benchmark::State& state) {
  OurPair ours;
  LibsslPair peer;
  if (!ours.ok || !peer.ok) {
    state.SkipWithError(!ours.ok ? "our TLS connection did not come up" : "the libssl connection did not come up");
    return;
  }
  std::vector<std::uint8_t> piece(kPiece);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i * 131 + 7);
  // One timed call is a whole transfer of 1 GiB, hence the small iteration count in main.
  ks::bench::timePaired(state, static_cast<double>(kTotal),
                        {{"ours_MBps", [&] { return ours.transfer(piece); }},
                         {"libssl_MBps", [&] { return peer.transfer(piece); }}});
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("BM_TlsTransfer/1GiB-AES128-GCM", BM_TlsTransfer)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The suffix comes from Iterations(3) above and has to change with it.
  const auto found = reporter.counters.find("BM_TlsTransfer/1GiB-AES128-GCM/iterations:3");
  if (found != reporter.counters.end()) {
    // A missing counter is created here as 0, and the test on peer then suppresses the line.
    const double ours = found->second["ours_MBps"], peer = found->second["libssl_MBps"];
    if (peer > 0)
      std::printf("1 GiB TLS 1.2 AES-128-GCM over loopback: Socket2 %.0f MB/s, libssl %.0f MB/s: ratio %.3f "
                  "(target >= 0.9)\n",
                  ours, peer, ours / peer);
  }
  benchmark::Shutdown();
  return 0;
}
