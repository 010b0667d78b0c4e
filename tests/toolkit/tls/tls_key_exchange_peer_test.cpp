// The client's key exchange against independent peers on 127.0.0.1:
// - `openssl s_server` and gnutls-serv under TLS 1.2 and 1.0 with the
//   fixture certificates: the engine takes Certificate, ServerKeyExchange
//   and ServerHelloDone, checks the chain and the signature, sends its
//   ClientKeyExchange, and its master secret must be the one the server
//   writes to its key log;
// - ServerKeyExchange signatures made by `openssl pkeyutl` (RSA PKCS#1 and
//   PSS, ECDSA on P-256 and P-384, DSA, and the pre-TLS 1.2 forms);
// - a hostile Python responder (peers/hostile_kx_server.py) whose
//   parameters are wrong one way each: what the engine answers is read
//   off the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/support/peer_process.h"
#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/ecc_key.h"

namespace {

using namespace tls_test;

// Gives back a connected IPv4 socket that the caller owns, or -1. A socket whose connect fails is
// closed here, so a refused port leaves no descriptor open behind the failing test.
int connectLoopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

// std::tolower is undefined for negative values other than EOF, and plain char may be signed,
// hence the cast to unsigned char before the call.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The master secret a key log holds for the client random; waits for the
// server to write it.
std::string loggedMaster(const std::filesystem::path& keyLog, const ByteBuffer& clientRandom) {
  // A key log line is a label, the client random and the master secret, parted by single spaces.
  // The label is in lower case here because each line is lowered before the comparison, and the
  // space at the end makes substr start exactly at the secret.
  const std::string wanted = "client_random " + hexOf(clientRandom) + " ";
  // The file is read again from the start on each of up to 100 rounds, 50 ms apart, so a server
  // that writes late has about five seconds.
  for (int i = 0; i < 100; ++i) {
    std::istringstream lines(ks::test::ReadFile(keyLog));
    for (std::string line; std::getline(lines, line);) {
      line = lower(line);
      if (line.rfind(wanted, 0) == 0) return line.substr(wanted.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // No hex secret can equal this text, so a caller comparing the two fails with the reason in its
  // message.
  return "(not in the key log)";
}

// The client side up to its ClientKeyExchange, as the client handshake
// drives it: ClientHello, the server's flight up to ServerHelloDone, the
// chain check, the ClientKeyExchange (or the alert its failure names), the
// master secret.
struct KxClient {
  KxClient() { log.setVerbose(true); }
  // The destructor's body runs before the members are destroyed, so the endpoint gives up its
  // transport while the engine and the log still exist.
  ~KxClient() { endpoint.detachTransport(); }
  bool connect(int port) {
    const int fd = connectLoopback(port);
    if (fd < 0) return false;
    attach(endpoint, fd);
    return true;
  }
  // Parsing happens while messages are read, so a ServerKeyExchange the engine refuses makes this
  // return false, not the later key exchange. Messages the exchange needs are moved from the
  // engine's queue to its fields, where buildClientKeyExchange and validateServerCerts look for
  // them.
  bool serverFlight() {
    if (!engine.initClientHello(false, settings, params, &log) ||
        !engine.sendClientHello(false, false, endpoint, 5000, params, &log))
      return false;
    for (;;) {
      // One read may queue several messages. Reading again while some are still queued could wait
      // for bytes that a server done with its flight has no reason to send, so the queue is
      // emptied first.
      if (!engine.hasQueuedHandshakeMsg() &&
          !engine.readHandshakeMessages(status, false, endpoint, params, 5000, &log))
        return false;
      switch (engine.peekHandshakeMsgType()) {
        case TlsHandshakeType::kServerHello:
          // A second message of the same type takes the place of the first, which is released
          // beforehand so that it does not leak. The two cases below do the same.
          releaseMsg(engine.serverHello);
          engine.serverHello = engine.dequeueServerHello(&log);
          break;
        case TlsHandshakeType::kCertificate:
          releaseMsg(engine.serverCerts);
          engine.serverCerts = engine.dequeueCertificate(&log);
          break;
        case TlsHandshakeType::kServerKeyExchange:
          releaseMsg(engine.serverKeyExchange);
          engine.serverKeyExchange = engine.dequeueServerKeyExchange(&log);
          break;
        // ServerHelloDone has no content to keep, but it still has to leave the queue. A flight
        // that reaches it without a ServerHello counts as failed, since there would be no server
        // random or suite to go on with.
        case TlsHandshakeType::kServerHelloDone: {
          HandshakeMsg* done = engine.dequeueAny(&log);
          releaseMsg(done);
          return engine.serverHello != nullptr;
        }
        // Messages this client has no use for, such as a CertificateRequest, are taken off and
        // dropped. Left at the head of the queue, one would be peeked at again on every round and
        // the loop would not end.
        default: {
          HandshakeMsg* other = engine.dequeueAny(&log);
          releaseMsg(other);
        }
      }
    }
  }
  // buildClientKeyExchange checks the server's signature, chooses the kind of exchange and makes
  // the premaster. When it fails it sets the alert number, which goes to the server so that the
  // peer sees the reason too.
  bool keyExchange() {
    std::int32_t alert = 0;
    if (!engine.buildClientKeyExchange(&log, &alert)) {
      engine.sendFatalAlert(params, alert, endpoint, &log);
      return false;
    }
    // The && keeps the master secret from being computed when the message could not be sent.
    return engine.sendClientKeyExchange(endpoint, 5000, params, &log) && engine.computeMasterSecret(&log);
  }
  // ChangeCipherSpec and Finished, after which a server writes its key log
  // and answers with its own (its Finished under the new keys).
  bool finish() {
    // The order matters: the keys come from the master secret, so keyExchange() must have
    // succeeded before. ChangeCipherSpec itself still goes out under the old write state.
    if (!engine.derive_keys(endpoint, params, true, &log) ||
        !engine.sendChangeCipherSpec(endpoint, 5000, params, &log))
      return false;
    // From here on records are written under the new keys. Switching earlier would protect the
    // ChangeCipherSpec, and switching later would send Finished in the clear; the server would
    // refuse either.
    engine.activatePendingWrite();
    if (!engine.buildFinished(endpoint, params, true, &log) || !engine.sendFinished(true, endpoint, 5000, params, &log))
      return false;
    TlsReadStatus s;
    // The status is a fresh one, so its flag can only come from this read. In a full handshake the
    // server sends its ChangeCipherSpec after it has checked our Finished, which makes the flag
    // proof that both sides hold the same secret.
    return engine.readHandshakeMessages(s, true, endpoint, params, 5000, &log) && s.changeCipherSpecReceived;
  }
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
  TlsEndpoint endpoint;
  TlsReadStatus status;
};

// A server's set-up and what the client must have negotiated with it. The numbers are those on the
// wire: 3, 3, 29, 4, 1 stands for TLS 1.2, ECDHE, x25519, SHA-256 and RSA. RSA-PSS is one two-byte
// scheme split over the last two fields, so 0x0804 shows up as 8 and 4.
struct PeerCase {
  const char* what;
  const char* leaf;
  std::vector<std::string> options;
  std::int32_t minor;
  std::int32_t kind;      // 1 RSA, 2 DH, 3 ECDHE
  // This field and the two after it are not looked at when kind is 1, because static RSA has no
  // ServerKeyExchange.
  std::int32_t curve;     // the ServerKeyExchange's named curve
  std::int32_t hashByte;  // and its signature algorithm under TLS 1.2
  std::int32_t signatureByte;
};

// Starts the server, drives a KxClient through the whole exchange and compares the secrets last.
// An ASSERT that fails returns from this function only, so the caller's loop goes on to its next
// case.
void runPeerCase(const PeerCase& c, bool gnutls) {
  SCOPED_TRACE(c.what);
  const std::filesystem::path dir = ks::test::MakeTempDir(gnutls ? "gnutls_kx" : "s_server_kx");
  const int port = ks::test::freeLoopbackPort();
  std::vector<std::string> argv;
  if (gnutls) {
    // gnutls-serv reads its chain from one file, with the leaf first and its issuer after it, as
    // the Certificate message needs them. openssl gets the intermediate through an option of its
    // own.
    ks::test::WriteFile(dir / "chain.pem",
                        ks::test::ReadFile(certPath(c.leaf)) + ks::test::ReadFile(certPath("inter")));
    // gnutls takes the key log's path from the environment, so the server is started through env;
    // openssl has a command line option for it.
    argv = {"env", "SSLKEYLOGFILE=" + (dir / "keys.txt").string(), "gnutls-serv", "--port", std::to_string(port),
            "--x509certfile", (dir / "chain.pem").string(), "--x509keyfile", keyPath(c.leaf),
            "--disable-client-cert"};
  } else {
    argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", certPath(c.leaf),
            "-key", keyPath(c.leaf), "-cert_chain", certPath("inter"), "-keylogfile", (dir / "keys.txt").string()};
  }
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  ks::test::PeerProcess server(argv, dir / "out.txt", !gnutls);
  // The port was only found free and nothing listens on it until the server is up, so connecting
  // without this wait would race with its start.
  ASSERT_TRUE(server.started() && ks::test::waitAccepting(port)) << ks::test::ReadFile(dir / "out.txt");
  KxClient client;
  ASSERT_TRUE(client.connect(port));
  ASSERT_TRUE(client.serverFlight()) << client.log.joined() << ks::test::ReadFile(dir / "out.txt");
  // Shows that the version the options pin was really used. Otherwise a case could pass while
  // testing another protocol version.
  EXPECT_EQ(client.engine.negotiatedMinor, c.minor);
  // The chain is the fixtures' and holds.
  TrustSource trust({"ca"});
  // The trust source is given the root alone, so the intermediate has to come from the server's
  // own Certificate message.
  EXPECT_TRUE(client.engine.validateServerCerts(&trust, &client.log)) << client.log.joined();
  ASSERT_TRUE(client.keyExchange()) << client.log.joined();
  // The server takes our Finished: it made the same master secret.
  EXPECT_TRUE(client.finish()) << client.log.joined() << ks::test::ReadFile(dir / "out.txt");
  EXPECT_EQ(client.engine.keyExchangeKind, c.kind);
  // An RSA exchange leaves serverKeyExchange null, so its fields may be read for the other kinds
  // only.
  if (c.kind != 1) {
    ASSERT_NE(client.engine.serverKeyExchange, nullptr);
    EXPECT_EQ(client.engine.serverKeyExchange->namedCurve, c.curve);
    // Before TLS 1.2 the message carries no algorithm bytes; the TLS 1.0 cases expect 0 for both.
    EXPECT_EQ(client.engine.serverKeyExchange->hashByte, c.hashByte);
    EXPECT_EQ(client.engine.serverKeyExchange->signatureByte, c.signatureByte);
  }
  // The two values come from separate implementations. A match therefore covers the premaster, the
  // order of both randoms and the derivation together, not just one of them. This has to follow
  // finish(), as the server may not have logged the secret before.
  EXPECT_EQ(hexOf(client.engine.masterSecret), loggedMaster(dir / "keys.txt", client.engine.clientHello->random))
      << ks::test::ReadFile(dir / "out.txt") << ks::test::ReadFile(dir / "keys.txt");
}

// The installed openssl is built without finite-field DHE suites: DHE runs
// against gnutls-serv below.
TEST(TlsKeyExchangePeer, OpensslServer) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  // Holding the server to one version keeps TLS 1.3 out, which has no ServerKeyExchange to look
  // at.
  const std::string tls12 = "-tls1_2";
  // Groups are pinned wherever the expected curve could otherwise depend on the server's choice
  // under TLS 1.2, and -sigalgs does the same for RSA signatures. The P-384 key still expects hash
  // byte 4: the hash follows the negotiated algorithm and not the key's size. SECLEVEL=0 is there
  // because openssl's higher levels refuse the SHA-1 based signatures of TLS 1.0.
  const PeerCase cases[] = {
      {"RSA key exchange", "leaf_rsa2048", {tls12, "-cipher", "AES128-GCM-SHA256"}, 3, 1, 0, 0, 0},
      {"ECDHE x25519, RSA PKCS#1", "leaf_rsa2048",
       {tls12, "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "X25519", "-sigalgs", "RSA+SHA256"}, 3, 3, 29, 4,
       1},
      {"ECDHE P-256, RSA-PSS", "leaf_rsa2048",
       {tls12, "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "P-256", "-sigalgs", "rsa_pss_rsae_sha256"}, 3, 3,
       23, 8, 4},
      {"ECDHE P-384, RSA-PSS SHA-384", "leaf_rsa2048",
       {tls12, "-cipher", "ECDHE-RSA-AES256-GCM-SHA384", "-groups", "P-384", "-sigalgs", "rsa_pss_rsae_sha384"}, 3, 3,
       24, 8, 5},
      {"ECDHE P-521, RSA PKCS#1 SHA-512", "leaf_rsa2048",
       {tls12, "-cipher", "ECDHE-RSA-AES128-GCM-SHA256", "-groups", "P-521", "-sigalgs", "RSA+SHA512"}, 3, 3, 25, 6,
       1},
      {"ECDHE-ECDSA on a P-256 key", "leaf_p256",
       {tls12, "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256", "-groups", "P-256"}, 3, 3, 23, 4, 3},
      {"ECDHE-ECDSA on a P-384 key", "leaf_p384",
       {tls12, "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384", "-groups", "X25519"}, 3, 3, 29, 4, 3},
      {"TLS 1.0 ECDSA over SHA-1", "leaf_p256", {"-tls1", "-cipher", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0"}, 1, 3, 29,
       0, 0},
      {"TLS 1.0 RSA over MD5 and SHA-1", "leaf_rsa2048", {"-tls1", "-cipher", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0"}, 1,
       3, 29, 0, 0},
  };
  for (const PeerCase& c : cases) runPeerCase(c, false);
}

// The gnutls-serv installed here fails DHE even with its own client, and
// the installed openssl has no DHE suites: DHE against an independent side
// runs with the Python responder of HostileServers, which computes the
// premaster itself.
TEST(TlsKeyExchangePeer, GnutlsServer) {
  if (!ks::test::haveProgram("gnutls-serv")) GTEST_SKIP() << "gnutls-serv (Debian gnutls-bin) is not installed";
  // A priority string is read from left to right: -VERS-ALL empties the list and the next item
  // adds back the one version wanted. The cases narrow key exchange, groups and signatures in the
  // same way.
  const std::string only12 = "NORMAL:-VERS-ALL:+VERS-TLS1.2";
  const PeerCase cases[] = {
      {"ECDHE x25519", "leaf_rsa2048", {"--priority", only12 + ":-KX-ALL:+ECDHE-RSA:-GROUP-ALL:+GROUP-X25519"}, 3, 3,
       29, 4, 1},
      {"ECDHE P-256, RSA-PSS", "leaf_rsa2048",
       {"--priority", only12 + ":-KX-ALL:+ECDHE-RSA:-GROUP-ALL:+GROUP-SECP256R1:-SIGN-ALL:+SIGN-RSA-PSS-RSAE-SHA256"},
       3, 3, 23, 8, 4},
  };
  for (const PeerCase& c : cases) runPeerCase(c, true);
}

// ---- Signatures made by openssl pkeyutl over our digest of the data.

std::string pkeyutlSign(const std::string& key, const ByteBuffer& digest, const std::vector<std::string>& options) {
  const std::filesystem::path dir = ks::test::MakeTempDir("pkeyutl");
  // pkeyutl signs its input as it stands and does not hash it, so the file has to hold the
  // finished digest.
  ks::test::WriteFile(dir / "in.bin", bytesOf(digest));
  std::vector<std::string> argv = {"openssl", "pkeyutl", "-sign", "-inkey", keyPath(key), "-in",
                                   (dir / "in.bin").string(), "-out", (dir / "sig.bin").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  // An empty string reports that openssl refused or failed; the caller checks for it before
  // building a message.
  if (ks::test::runProgram(argv, dir / "out.txt") != 0) return "";
  return ks::test::ReadFile(dir / "sig.bin");
}

ByteBuffer digestOf(const std::string& data, std::int32_t hashId) {
  // The array fits the longest hash, and only the chosen hash's own length is copied out. The id
  // must name a real hash: the 0 in the table below is handled by the caller.
  std::uint8_t d[Hasher::kMaxOutputLength];
  Hasher::hashToBuffer(data.data(), data.size(), hashId, d);
  ByteBuffer b;
  b.append(d, Hasher::outputLength(hashId));
  return b;
}

// No server runs here. Each case builds a ServerKeyExchange body by hand, has the engine parse it
// and then asks for the signature check alone, which allows pairings of label, digest and key that
// a normal server would not produce.
TEST(TlsKeyExchangePeer, SignaturesMadeByOpenssl) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  const std::string clientRandom(32, '\x31');
  const std::string serverRandom(32, '\x32');
  ByteBuffer p, g, e;
  {
    // Only the public values are needed to fill the message, so the DiffieHellman object can go at
    // the end of this block.
    DiffieHellman dh;
    NullLog quiet;
    dh.setGroup(14);
    dh.create_E(256, quiet);
    dh.getPGEBytes(p, g, e);
  }
  auto num = [](const ByteBuffer& v) { return u16(v.getSize()) + bytesOf(v); };
  const std::string dheParams = num(p) + num(g) + num(e);
  // The length 4 is given because the literal holds a zero byte, at which a plain C string would
  // end. The bytes are 3 for a named curve, 0x001D for x25519 (29) and 0x20 for a 32-byte point.
  const std::string ecdheParams = std::string("\x03\x00\x1d\x20", 4) + serverX25519Share();
  const std::vector<std::string> none;
  // TLS wants a PSS salt as long as the hash, 32 bytes for SHA-256.
  const std::vector<std::string> pss = {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:digest",
                                        "-pkeyopt", "digest:sha256"};
  struct Case {
    const char* what;
    const char* leaf;
    std::int32_t minor;
    bool dhe;
    // These bytes are what the message claims, while digestHash and options are what was really
    // signed. Rows that set the two apart, such as a PSS signature labelled 4, 1, must be refused
    // even though the signature itself is genuine.
    std::int32_t hashByte, signatureByte;
    std::int32_t digestHash;  // 0: MD5 || SHA-1
    std::vector<std::string> options;
    // The joined digest has 36 bytes, 16 of MD5 and 20 of SHA-1; cut to 32 it keeps all of MD5 and
    // 16 of SHA-1. The engine must refuse this, since ECDSA in TLS 1.0 signs SHA-1 alone.
    bool cutTo32;  // an ECDSA signer that takes the first 32 bytes
    bool ok;
  } cases[] = {
      {"RSA PKCS#1 SHA-256", "leaf_rsa2048", 3, false, 4, 1, HashId::kSha256, {"-pkeyopt", "digest:sha256"}, false,
       true},
      {"RSA PKCS#1 SHA-384 on DHE", "leaf_rsa2048", 3, true, 5, 1, HashId::kSha384, {"-pkeyopt", "digest:sha384"},
       false, true},
      {"RSA-PSS SHA-256", "leaf_rsa2048", 3, false, 8, 4, HashId::kSha256, pss, false, true},
      {"RSA-PSS named as PKCS#1", "leaf_rsa2048", 3, false, 4, 1, HashId::kSha256, pss, false, false},
      {"ECDSA P-256 SHA-256", "leaf_p256", 3, false, 4, 3, HashId::kSha256, none, false, true},
      {"ECDSA P-384 SHA-384", "leaf_p384", 3, true, 5, 3, HashId::kSha384, none, false, true},
      {"ECDSA P-256 named as SHA-384", "leaf_p256", 3, false, 5, 3, HashId::kSha256, none, false, false},
      {"DSA SHA-256", "leaf_dsa", 3, true, 4, 2, HashId::kSha256, none, false, true},
      {"DSA SHA-1", "leaf_dsa", 3, true, 2, 2, HashId::kSha1, none, false, true},
      {"TLS 1.0 RSA over MD5 and SHA-1", "leaf_rsa2048", 1, false, 0, 0, 0, {"-pkeyopt", "digest:md5-sha1"}, false,
       true},
      {"TLS 1.0 ECDSA over SHA-1", "leaf_p256", 1, false, 0, 0, HashId::kSha1, none, false, true},
      {"TLS 1.0 ECDSA over MD5 and SHA-1", "leaf_p256", 1, false, 0, 0, 0, none, true, false},
      {"TLS 1.0 DSA over SHA-1", "leaf_dsa", 1, true, 0, 0, HashId::kSha1, none, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string params = c.dhe ? dheParams : ecdheParams;
    // The signature covers both randoms and then the parameters, in this order. The engine's
    // hellos below must carry the same randoms or no case could verify.
    const std::string signedData = clientRandom + serverRandom + params;
    ByteBuffer digest;
    if (c.digestHash) {
      digest = digestOf(signedData, c.digestHash);
    } else {
      digest = digestOf(signedData, HashId::kMd5);
      digest.appendBuffer(digestOf(signedData, HashId::kSha1));
    }
    if (c.cutTo32) digest.setSize(32);
    const std::string signature = pkeyutlSign(c.leaf, digest, c.options);
    ASSERT_FALSE(signature.empty());
    std::string body = params;
    // The algorithm bytes stand between the parameters and the signature in TLS 1.2 only; they are
    // not part of the signed data.
    if (c.minor == 3) body += std::string{static_cast<char>(c.hashByte), static_cast<char>(c.signatureByte)};
    body += u16(static_cast<std::uint32_t>(signature.size())) + signature;

    Tls engine;
    RecordingLog log;
    // Version and suite have to be set before the body is parsed, because they decide how it is
    // laid out.
    negotiate(engine, 3, c.minor);
    // The suite picks DHE (0x0033) or ECDHE (0xC013) parameters. Both name RSA, yet the ECDSA and
    // DSA rows use them as well: the check goes by the certificate's key.
    const TlsCipherSuite* row = findCipherSuiteById(c.dhe ? 0x00 : 0xC0, c.dhe ? 0x33 : 0x13);
    engine.currentSuite = *row;
    engine.clientHello = TlsClientHello::create();
    engine.clientHello->random = bufferOf(clientRandom);
    engine.serverHello = TlsServerHello::create();
    engine.serverHello->random = bufferOf(serverRandom);
    engine.serverCerts = certificatesOf({c.leaf});
    engine.minRsaKeyBits = 2048;
    RawPeer peer;
    SocketParams socketParams(nullptr);
    // Parsing must succeed in the refused rows too, as a wrong signature is found only by
    // verifyServerKeyExchange.
    ASSERT_TRUE(engine.processServerKeyExchange(reinterpret_cast<const std::uint8_t*>(body.data()),
                                                static_cast<std::uint32_t>(body.size()), peer.endpoint, socketParams,
                                                &log))
        << log.joined();
    engine.serverKeyExchange = engine.dequeueServerKeyExchange(&log);
    EXPECT_EQ(engine.verifyServerKeyExchange(&log), c.ok) << log.joined();
    if (!c.ok) {
      EXPECT_TRUE(log.has("error:Server key exchange signature was not valid.") ||
                  log.has("error:Failed to verify server key exchange signature with server certificate's public key."))
          << log.joined();
    }
  }
}

// ---- The hostile responder.

TEST(TlsKeyExchangePeer, HostileServers) {
  if (!ks::test::haveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* change;
    std::int32_t minor;
    bool flightOk;  // the server's messages are taken
    bool ok;        // the ClientKeyExchange goes out
    const char* line;
    // An expected alert is a whole record. In 1503030002022f, 15 is an alert, 0303 the version,
    // 0002 the length, 02 fatal and 2f the description, 47 (illegal_parameter). Likewise 47 in hex
    // is 71 (insufficient_security), 0a is unexpected_message and 33 is decrypt_error.
    const char* received;  // what the client sent after its ClientHello, in hex; "CKE" for a ClientKeyExchange
  } cases[] = {
      {"none", 3, true, true, nullptr, "CKE"},
      {"dhe", 3, true, true, nullptr, "CKE"},
      {"tls10_dhe", 1, true, true, nullptr, "CKE"},
      {"hash_byte_0", 3, false, false, "error:The ServerKeyExchange is not signed.", "1503030002022f"},
      {"no_ske", 3, true, false, "error:The cipher suite needs a ServerKeyExchange, but the server sent none.",
       "1503030002020a"},
      {"dh_p_512", 3, false, false, "error:The server's DH prime is too short.", "15030300020247"},
      {"dh_ys_1", 3, false, false, "error:The server's DH public value is out of range.", "1503030002022f"},
      {"dh_ys_p_minus_1", 3, false, false, "error:The server's DH public value is out of range.", "1503030002022f"},
      {"off_curve", 3, false, false, "error:The server's ECDH point is not on its curve.", "1503030002022f"},
      {"tls10_ecdsa_sha1", 1, true, true, nullptr, "CKE"},
      {"tls10_ecdsa_md5sha1", 1, true, false, "error:Server key exchange signature was not valid.",
       "15030100020233"},
  };
  const std::filesystem::path source = ks::test::SourceDir() / "tests/toolkit/tls";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    const std::filesystem::path dir = ks::test::MakeTempDir("hostile_kx");
    std::string premaster;
    ks::test::PeerProcess responder({"/usr/bin/python3", (source / "peers/hostile_kx_server.py").string(),
                                     certDir().string(), c.change, (dir / "port").string(),
                                     (dir / "received").string()},
                                    dir / "log.txt");
    // The responder picks its port itself and hands it over in a file; 0 means that none arrived.
    const int port = ks::test::waitPortFile(dir / "port");
    ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "log.txt");
    {
      // The block ends the client's life before the responder's files are read. The premaster is
      // declared outside it because it is compared afterwards.
      KxClient client;
      ASSERT_TRUE(client.connect(port));
      // When this fails the engine has already sent its alert while parsing, so there is no alert
      // to send below. A missing ServerKeyExchange or a wrong signature comes to light only in
      // buildClientKeyExchange, which is why those rows have a good flight.
      const bool flight = client.serverFlight();
      EXPECT_EQ(flight, c.flightOk) << client.log.joined();
      if (flight) {
        std::int32_t alert = 0;
        const bool built = client.engine.buildClientKeyExchange(&client.log, &alert);
        EXPECT_EQ(built, c.ok) << client.log.joined();
        if (built) {
          premaster = hexOf(client.engine.premasterSecret);
          EXPECT_TRUE(client.engine.sendClientKeyExchange(client.endpoint, 5000, client.params, &client.log));
        } else {
          client.engine.sendFatalAlert(client.params, alert, client.endpoint, &client.log);
        }
      }
      if (c.line) {
        EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
      }
      client.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    }
    // Gives the responder up to 200 times 25 ms, five seconds, to exit, since its files may be
    // incomplete while it runs.
    for (int i = 0; i < 200 && responder.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string received = ks::test::ReadFile(dir / "received");
    if (std::string(c.received) == "CKE") {
      // Two hex digits make a byte and a record header has five, so the handshake type stands at
      // digit 10. 16 in hex is a handshake record and 10 in hex is type 16, ClientKeyExchange.
      EXPECT_EQ(received.substr(0, 2), "16") << received;
      EXPECT_EQ(received.substr(10, 2), "10") << received;
      // The responder's own premaster from our ClientKeyExchange.
      EXPECT_EQ(premaster, ks::test::ReadFile(dir / "received.premaster")) << ks::test::ReadFile(dir / "log.txt");
    } else {
      EXPECT_EQ(received, c.received) << ks::test::ReadFile(dir / "log.txt");
    }
  }
}

}  // namespace
