// The whole client handshake against `openssl s_server` and gnutls-serv on
// 127.0.0.1: TLS 1.3 and 1.2 suites and groups with the secrets compared to
// the servers' key logs and an application-data round trip (s_server -rev
// answers a line reversed, gnutls-serv --echo as sent), client
// certificates, resumption, pins and SNI.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/toolkit/pki/key_container_support.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/cert_stores.h"
#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

using namespace tls_test;

// Returns a connected socket that the caller owns, or -1. When connect fails the socket is closed
// here, so that nothing is left open on that path.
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

std::string u8of(std::size_t v) { return std::string(1, static_cast<char>(v)); }

std::string lower(std::string s) {
  // The cast to unsigned char is required: std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A running peer and its directory. out.txt receives what the process prints and keys.txt its key
// log; both are read anew on each call, because the server goes on writing while the test runs.
struct Server {
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> process;
  int port = 0;
  std::string output() const { return ks::test::ReadFile(dir / "out.txt"); }
  // The secret the key log holds under the label for the client random;
  // waits for the server to write it.
  std::string logged(const char* label, const ByteBuffer& clientRandom) const {
    // The client random picks this connection's line out of the log. The space at the end makes
    // the match stop at a whole field, and what follows it is the secret. Both sides are lowered,
    // so the case of the hex digits does not matter.
    const std::string wanted = lower(std::string(label) + " " + hexOf(clientRandom) + " ");
    // Tries 100 times, 50 ms apart, about five seconds in all. The text returned after that can
    // never equal a hex secret, so the caller's comparison fails and prints the reason.
    for (int i = 0; i < 100; ++i) {
      std::istringstream lines(ks::test::ReadFile(dir / "keys.txt"));
      for (std::string line; std::getline(lines, line);) {
        line = lower(line);
        if (line.rfind(wanted, 0) == 0) return line.substr(wanted.size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "(not in the key log)";
  }
};

// s_server (or gnutls-serv) with the fixture leaf and its intermediate, or
// with a self-signed certificate made by the test (a path without the
// ".pem"/".key" ending).
bool startServer(Server& s, bool gnutls, const std::string& leaf, const std::vector<std::string>& options) {
  // Fixture names are bare words, so a leading slash tells a path from a name. The check for empty
  // comes first because leaf[0] is read after it.
  const bool made = !leaf.empty() && leaf[0] == '/';
  s.dir = ks::test::MakeTempDir(gnutls ? "gnutls_hs" : "s_server_hs");
  s.port = ks::test::freeLoopbackPort();
  std::vector<std::string> argv;
  if (gnutls) {
    // gnutls-serv reads the whole chain from one PEM file, with the leaf first and the
    // intermediate after it. s_server gets the intermediate through its own option instead.
    ks::test::WriteFile(s.dir / "chain.pem",
                        ks::test::ReadFile(certPath(leaf)) + ks::test::ReadFile(certPath("inter")));
    // GnuTLS takes the key log's path from the environment, hence the start through env; s_server
    // has an option for it.
    argv = {"env", "SSLKEYLOGFILE=" + (s.dir / "keys.txt").string(), "gnutls-serv", "--port", std::to_string(s.port),
            "--x509certfile", (s.dir / "chain.pem").string(), "--x509keyfile", keyPath(leaf), "--echo"};
  } else {
    argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(s.port), "-keylogfile",
            (s.dir / "keys.txt").string(), "-rev"};
    // A self-signed certificate has no intermediate, so no chain option is passed for it.
    if (made)
      argv.insert(argv.end(), {"-cert", leaf + ".pem", "-key", leaf + ".key"});
    else
      argv.insert(argv.end(), {"-cert", certPath(leaf), "-key", keyPath(leaf), "-cert_chain", certPath("inter")});
  }
  argv.insert(argv.end(), options.begin(), options.end());
  s.process = std::make_unique<ks::test::PeerProcess>(argv, s.dir / "out.txt", !gnutls);
  // A started process need not be listening yet. Waiting for the port keeps the first connect of a
  // test from being refused.
  return s.process->started() && ks::test::waitAccepting(s.port);
}

// One client connection with all that the engine needs around it. The members are public so that a
// test can change the settings before the handshake and read the engine, the log and the failure
// reason after it.
struct Client {
  explicit Client(bool tls13 = false) {
    log.setVerbose(true);
    engine.tls13Enabled = tls13;
  }
  // Runs before the members are destroyed, so the endpoint is still whole when its transport is
  // taken off.
  ~Client() { endpoint.detachTransport(); }
  // False means either that no connection came about or that the handshake failed; in the first
  // case the engine was never started and the log is empty. The host is the name given to the
  // engine, while the connection goes to the loopback address regardless.
  bool handshake(int port, const char* host = "127.0.0.1") {
    const int fd = connectLoopback(port);
    if (fd < 0) return false;
    attach(endpoint, fd);
    return engine.clientHandshake(false, host, endpoint, settings, 5000, params, &log);
  }
  // One line out, the peer's answer back (s_server -rev reverses it).
  std::string roundTrip(const std::string& line) {
    // An answer left over from an earlier call must not be taken for this one.
    engine.pendingAppData.clear();
    const std::string out = line + "\n";
    if (!engine.sendRecordUnlocked(reinterpret_cast<const std::uint8_t*>(out.data()),
                                   static_cast<std::uint32_t>(out.size()), TlsContentType::kApplicationData, 3,
                                   engine.negotiatedMinor, endpoint, 5000, params,
                                   &log))
      return "(send failed)";
    // One read need not bring the whole line: other messages, such as TLS 1.3 session tickets, can
    // come first, or the line can arrive in pieces. The loop therefore reads until a newline has
    // been collected, with a limit of 20 reads. Failures come back as text, so that the caller's
    // comparison shows which step failed.
    for (int i = 0; i < 20; ++i) {
      const std::string got = bytesOf(engine.pendingAppData);
      if (got.find('\n') != std::string::npos) return got;
      TlsReadStatus s;
      if (!engine.readIncomingMessages(false, endpoint, 5000, params, s, &log)) return "(read failed)";
    }
    return "(no answer)";
  }
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
  TlsEndpoint endpoint;
};

bool haveOpenssl() { return ks::test::haveProgram("openssl"); }

// The TLS 1.3 secrets as the engine derives them, by label and client
// random (hex), while a test holds the hook.
std::mutex secretsLock;
// Entries stay for the life of the program. The client random in the key keeps connections apart,
// so leftovers of an earlier test do no harm.
std::map<std::string, std::string> derivedSecrets;

// Has the signature of the engine's hook and may run on any thread that is in a handshake, hence
// the lock. A second secret with the same label and random replaces the first.
void recordSecret(const char* label, const ByteBuffer& clientRandom, const ByteBuffer& secret) {
  std::lock_guard<std::mutex> hold(secretsLock);
  derivedSecrets[std::string(label) + " " + hexOf(clientRandom)] = hexOf(secret);
}

// Sets the global hook for its lifetime and clears it in the destructor, so that a failed ASSERT,
// which returns from the test early, does not leave it set. There is one hook pointer, so two of
// these objects must not overlap.
struct SecretHook {
  SecretHook() { tlsTestSecretHook = recordSecret; }
  ~SecretHook() { tlsTestSecretHook = nullptr; }
  std::string get(const char* label, const ByteBuffer& clientRandom) {
    std::lock_guard<std::mutex> hold(secretsLock);
    // An unknown key gives an empty string, which equals neither a logged secret nor the text
    // logged() returns when it finds nothing.
    return derivedSecrets[std::string(label) + " " + hexOf(clientRandom)];
  }
};

// s_server -rev turns the line around but leaves the newline at the end: "one" comes back as "eno"
// and a newline.
std::string reversedLine(std::string s) {
  std::reverse(s.begin(), s.end());
  return s + "\n";
}

TEST(TlsClientHandshakePeer, Tls13SuitesAndGroups) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* suite;
    const char* group;
    bool retry;  // our first hello carries x25519 and P-256 shares only when asked
  };
  const Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", "X25519", false},  {"TLS_AES_256_GCM_SHA384", "X25519", false},
      {"TLS_CHACHA20_POLY1305_SHA256", "X25519", false}, {"TLS_AES_128_GCM_SHA256", "P-256", true},
      {"TLS_AES_256_GCM_SHA384", "P-256", true},    {"TLS_CHACHA20_POLY1305_SHA256", "P-256", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.suite) + " " + c.group);
    Server server;
    // With fragments of at most 512 bytes the server's certificates are spread over several
    // records, so the client also has to put handshake messages together again.
    ASSERT_TRUE(startServer(server, false, "leaf_rsa2048",
                            {"-tls1_3", "-ciphersuites", c.suite, "-groups", c.group, "-max_send_frag", "512"}));
    // Must be in place before the handshake, because the secrets are reported while they are
    // derived.
    SecretHook hook;
    Client client(true);
    ASSERT_TRUE(client.handshake(server.port)) << client.log.joined() << server.output();
    EXPECT_EQ(client.engine.negotiatedMinor, 4);
    EXPECT_STREQ(client.settings.negotiatedVersion.getString(), "TLS 1.3");
    EXPECT_STREQ(client.settings.negotiatedCipherSuite.getString(), c.suite);
    // A server that takes P-256 only cannot use the x25519 share of the first hello and asks for
    // another one. The X25519 rows must get by without that extra round.
    EXPECT_EQ(client.log.has("enter:ProcessHelloRetryRequest"), c.retry);
    // The hello the secrets belong to is the last one sent.
    const ByteBuffer& random = client.engine.clientHello->random;
    for (const char* label : {"CLIENT_HANDSHAKE_TRAFFIC_SECRET", "SERVER_HANDSHAKE_TRAFFIC_SECRET",
                              "CLIENT_TRAFFIC_SECRET_0", "SERVER_TRAFFIC_SECRET_0"})
      EXPECT_EQ(hook.get(label, random), server.logged(label, random)) << label;
    // After the handshake this field no longer holds the handshake secret: it has been replaced by
    // the client's application traffic secret.
    EXPECT_EQ(hexOf(client.engine.tls13ClientHandshakeSecret), hook.get("CLIENT_TRAFFIC_SECRET_0", random));
    EXPECT_EQ(client.roundTrip("hello over tls 1.3"), reversedLine("hello over tls 1.3"))
        << client.log.joined() << server.output();
  }
}

// A self-signed certificate for 127.0.0.1 made here by openssl: the key
// algorithm and its options as genpkey takes them. The path lacks the
// ".pem"/".key" ending; empty when openssl failed.
std::string madeCertificate(const std::filesystem::path& dir, const std::string& name,
                            const std::vector<std::string>& keyOptions) {
  // The common start of all the file names: ".key" and ".pem" are added for openssl, and the
  // result goes back without an ending because startServer adds the same two.
  const std::string base = (dir / name).string();
  std::vector<std::string> genpkey = {"openssl", "genpkey", "-out", base + ".key"};
  genpkey.insert(genpkey.end(), keyOptions.begin(), keyOptions.end());
  // The output of each openssl call is kept in its own text file beside the key, where a failure
  // can be looked up.
  if (ks::test::runProgram(genpkey, dir / (name + ".genpkey.txt")) != 0) return "";
  // req -x509 signs the request with the same key, so no CA is involved. Two days of validity are
  // enough, as the certificate is made afresh in each run.
  if (ks::test::runProgram({"openssl", "req", "-new", "-x509", "-key", base + ".key", "-subj", "/CN=127.0.0.1",
                            "-days", "2", "-out", base + ".pem"},
                           dir / (name + ".req.txt")) != 0)
    return "";
  return base;
}

// TLS 1.3 servers by key: the scheme each signs its CertificateVerify
// with is one our hello offers, and the check fits it to the key.
TEST(TlsClientHandshakePeer, Tls13ServerKeysAndSchemes) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  const std::filesystem::path made = ks::test::MakeTempDir("tls13_keys");
  // Options for a key bound to one hash, used for both the message and MGF1, with a fixed salt
  // length. The salt is as long as the hash, 48 for SHA-384 and 64 for SHA-512, as the rsa_pss_pss
  // schemes require.
  const auto pss = [](const char* md, const char* salt) {
    return std::vector<std::string>{"-algorithm",
                                    "RSA-PSS",
                                    "-pkeyopt",
                                    "rsa_keygen_bits:2048",
                                    "-pkeyopt",
                                    std::string("rsa_pss_keygen_md:") + md,
                                    "-pkeyopt",
                                    std::string("rsa_pss_keygen_mgf1_md:") + md,
                                    "-pkeyopt",
                                    std::string("rsa_pss_keygen_saltlen:") + salt};
  };
  struct Case {
    std::string leaf;
    std::vector<std::string> options;
    const char* scheme;
  };
  // The key decides the scheme: a P-384 key gives 0x503 and the PSS key bound to SHA-384 gives
  // 0x80a. In the first row rsa_pkcs1_sha256 may not sign a TLS 1.3 CertificateVerify, which
  // leaves rsa_pss_rsae_sha384, 0x805.
  const Case cases[] = {
      {"leaf_rsa2048", {"-sigalgs", "rsa_pss_rsae_sha384:rsa_pkcs1_sha256"}, "0x805"},
      {"leaf_rsa2048", {}, "0x804"},
      {"leaf_p256", {}, "0x403"},
      // A PSS key (RSASSA-PSS in the certificate): rsa_pss_pss_*.
      {"leaf_pss", {}, "0x809"},
      {madeCertificate(made, "pss384", pss("sha384", "48")), {}, "0x80a"},
      {madeCertificate(made, "pss512", pss("sha512", "64")), {}, "0x80b"},
      {"leaf_p384", {}, "0x503"},
      {madeCertificate(made, "p384", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}), {}, "0x503"},
      {madeCertificate(made, "p521", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}), {}, "0x603"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf + " " + c.scheme);
    // The certificates are made while the table is built, where no assertion can stop the test. An
    // empty path is noticed here, in the row that needs it.
    ASSERT_FALSE(c.leaf.empty()) << "openssl did not make the certificate";
    Server server;
    std::vector<std::string> options = {"-tls1_3"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(startServer(server, false, c.leaf, options));
    SecretHook hook;
    Client client(true);
    ASSERT_TRUE(client.handshake(server.port)) << client.log.joined() << server.output();
    EXPECT_TRUE(client.log.has("info:CertificateVerify signature is valid.")) << client.log.joined();
    // The log writes the scheme as a hex number without leading zeros: 0x0804 appears as 0x804.
    EXPECT_TRUE(client.log.has(std::string("signatureScheme=") + c.scheme)) << client.log.joined();
    const ByteBuffer& random = client.engine.clientHello->random;
    EXPECT_EQ(hook.get("SERVER_TRAFFIC_SECRET_0", random), server.logged("SERVER_TRAFFIC_SECRET_0", random));
    EXPECT_EQ(client.roundTrip("signed by " + c.leaf), reversedLine("signed by " + c.leaf)) << client.log.joined();
  }
}

// Every suite of the table s_server knows, with the curves: the master
// secret equals the key log's and application data goes both ways.
TEST(TlsClientHandshakePeer, Tls12SuitesAndCurves) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* cipher;
    const char* leaf;
    const char* curve;
    // Null, the default, leaves the server its own choice of signature, and then the hash byte is
    // not checked further down.
    const char* sigalgs = nullptr;
  };
  const Case cases[] = {
      {"ECDHE-RSA-AES128-GCM-SHA256", "leaf_rsa2048", "P-256", "RSA+SHA256"},
      {"ECDHE-RSA-AES256-GCM-SHA384", "leaf_rsa2048", "X25519", "RSA-PSS+SHA384"},
      {"AES128-GCM-SHA256", "leaf_rsa2048", nullptr},
      {"AES256-SHA256", "leaf_rsa2048", nullptr},
      {"AES128-SHA", "leaf_rsa2048", nullptr},
      {"ECDHE-RSA-AES128-GCM-SHA256", "leaf_rsa2048", "X25519"},
      {"ECDHE-RSA-AES256-GCM-SHA384", "leaf_rsa2048", "P-256"},
      {"ECDHE-RSA-CHACHA20-POLY1305", "leaf_rsa2048", "P-384"},
      {"ECDHE-RSA-AES128-SHA256", "leaf_rsa2048", "P-521"},
      {"ECDHE-RSA-AES256-SHA", "leaf_rsa2048", "X25519"},
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "leaf_p256", "P-256"},
      {"ECDHE-ECDSA-AES256-GCM-SHA384", "leaf_p384", "P-384"},
      {"ECDHE-ECDSA-CHACHA20-POLY1305", "leaf_p256", "X25519"},
      {"ECDHE-ECDSA-AES128-SHA", "leaf_p256", "P-256"},
      // A PSS key can sign only with rsa_pss_pss_*, which we offer.
      {"ECDHE-RSA-AES128-GCM-SHA256", "leaf_pss", "P-256"},
  };
  for (const Case& c : cases) {
    // Rows without a curve use RSA key transport, where no ServerKeyExchange is sent. The pointer
    // is null for them and must not reach the string.
    SCOPED_TRACE(std::string(c.cipher) + " " + (c.curve ? c.curve : "-"));
    Server server;
    std::vector<std::string> options = {"-tls1_2", "-cipher", c.cipher};
    if (c.curve) options.insert(options.end(), {"-curves", c.curve});
    if (c.sigalgs) options.insert(options.end(), {"-sigalgs", c.sigalgs});
    ASSERT_TRUE(startServer(server, false, c.leaf, options));
    Client client;
    ASSERT_TRUE(client.handshake(server.port)) << client.log.joined() << server.output();
    EXPECT_EQ(client.engine.negotiatedMinor, 3);
    if (c.sigalgs) {
      ASSERT_NE(client.engine.serverKeyExchange, nullptr);
      // In TLS 1.2 the first of the two bytes is the hash, 4 for SHA-256 with PKCS#1. The PSS
      // schemes are numbered 0x08xx, so the same byte reads 8 for them whatever the hash is.
      EXPECT_EQ(client.engine.serverKeyExchange->hashByte, std::string(c.sigalgs) == "RSA+SHA256" ? 4 : 8);
    }
    if (std::string(c.leaf) == "leaf_pss") {
      ASSERT_NE(client.engine.serverKeyExchange, nullptr);
      // The two bytes together are 0x0809, rsa_pss_pss_sha256, the scheme for a key that the
      // certificate itself marks as PSS.
      EXPECT_EQ(client.engine.serverKeyExchange->hashByte, 8);
      EXPECT_EQ(client.engine.serverKeyExchange->signatureByte, 9);
    }
    // Up to TLS 1.2 the key log holds one line per connection, labelled CLIENT_RANDOM, and its
    // value is the master secret itself.
    EXPECT_EQ(hexOf(client.engine.masterSecret), server.logged("CLIENT_RANDOM", client.engine.clientHello->random));
    EXPECT_EQ(client.roundTrip("tls 1.2 data"), reversedLine("tls 1.2 data")) << client.log.joined();
  }
}

TEST(TlsClientHandshakePeer, OlderVersionsAtSecurityLevelZero) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* flag;
    const char* cipher;
    const char* leaf;
    std::int32_t minor;
  };
  // OpenSSL refuses TLS 1.0 and 1.1 at its higher security levels, so the cipher string lowers the
  // level to 0.
  const Case cases[] = {
      {"-tls1", "ECDHE-RSA-AES128-SHA:@SECLEVEL=0", "leaf_rsa2048", 1},
      {"-tls1_1", "AES256-SHA:@SECLEVEL=0", "leaf_rsa2048", 2},
      {"-tls1_1", "ECDHE-ECDSA-AES128-SHA:@SECLEVEL=0", "leaf_p256", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " " + c.cipher);
    Server server;
    ASSERT_TRUE(startServer(server, false, c.leaf, {c.flag, "-cipher", c.cipher}));
    Client client;
    client.settings.sslProtocol = 331;  // TLS 1.0 or higher
    ASSERT_TRUE(client.handshake(server.port)) << client.log.joined() << server.output();
    // The server speaks just one version, so this shows that the client went down to it. Equal
    // master secrets then show that the older key derivation gives the same result on both sides.
    EXPECT_EQ(client.engine.negotiatedMinor, c.minor);
    EXPECT_EQ(hexOf(client.engine.masterSecret), server.logged("CLIENT_RANDOM", client.engine.clientHello->random));
  }
}

TEST(TlsClientHandshakePeer, GnutlsServer) {
  if (!ks::test::haveProgram("gnutls-serv")) GTEST_SKIP() << "gnutls-serv (Debian gnutls-bin) is not installed";
  struct Case {
    const char* priority;
    bool tls13;
    std::int32_t minor;
  };
  const Case cases[] = {
      {"NORMAL:-VERS-ALL:+VERS-TLS1.2", false, 3},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.priority);
    Server server;
    // By default gnutls-serv asks for a client certificate; the option takes that step out of this
    // handshake.
    ASSERT_TRUE(startServer(server, true, "leaf_rsa2048", {"--priority", c.priority, "--disable-client-cert"}));
    Client client(c.tls13);
    ASSERT_TRUE(client.handshake(server.port)) << client.log.joined() << server.output();
    EXPECT_EQ(client.engine.negotiatedMinor, c.minor);
    // --echo returns the line unchanged, so the expected text is not reversed here.
    EXPECT_EQ(client.roundTrip("echo me"), "echo me\n") << client.log.joined();
  }
}

// The pin of a fixture's public key as openssl computes it.
std::string opensslPin(const std::string& leaf) {
  const std::string cmd = "openssl x509 -in '" + certPath(leaf) +
                          "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | "
                          "openssl base64 -A";
  // Stays empty when the pipe cannot be opened. The caller's check for 44 characters catches this:
  // 32 bytes of SHA-256 take 44 characters in base64.
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The hexadecimal form of the pin, computed by the toolkit itself. The case is chosen by the
// caller, to show that the comparison in a pin set does not depend on it.
std::string hexPin(const std::string& leaf, bool upper) {
  TlsCertificates* list = certificatesOf({leaf});
  std::string hex;
  NullLog quiet;
  // The certificate is used only while the list is held; decRef() comes after the fingerprint has
  // been copied out.
  if (X509Cert* cert = list->certAt(0, nullptr)) {
    MultiString fp;
    cert->getSpkiFingerprint("sha256", "hex", fp, quiet);
    hex = fp.getUtf8();
  }
  list->decRef();
  for (char& c : hex) c = static_cast<char>(upper ? std::toupper(c) : std::tolower(c));
  return hex;
}

TEST(TlsClientHandshakePeer, PinSets) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  const std::string pin = opensslPin("leaf_rsa2048");
  ASSERT_EQ(pin.size(), 44u);
  struct Case {
    std::string pinSet;
    bool ok;
    std::int32_t reason;
  };
  // A set matches when one of its pins does: in the second row "AAAA" is passed over and the right
  // pin after it counts. A set that names hash and encoding but no pin is refused like a wrong
  // pin, not treated as if pinning were off.
  const Case cases[] = {
      {"sha256,base64," + pin, true, 0},
      {"sha256, base64, AAAA, " + pin, true, 0},
      {"sha256,base64,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", false, 126},
      {"sha256,hex," + hexPin("leaf_rsa2048", true), true, 0},
      {"sha256,base64", false, 126},
  };
  for (bool tls13 : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pinSet + (tls13 ? " TLS 1.3" : " TLS 1.2"));
      Server server;
      ASSERT_TRUE(startServer(server, false, "leaf_rsa2048", {tls13 ? "-tls1_3" : "-tls1_2"}));
      Client client(tls13);
      client.settings.tlsPinSet.setUtf8(c.pinSet.c_str());
      EXPECT_EQ(client.handshake(server.port), c.ok) << client.log.joined();
      EXPECT_EQ(client.params.connectFailReason, c.reason);
      TlsSessionInfo info;
      // A connection refused for its pin must not be resumable later, so nothing is saved and the
      // master secret in info stays empty.
      EXPECT_EQ(client.engine.saveSessionInfo(info), c.ok);
      if (!c.ok) {
        EXPECT_TRUE(client.log.has("error:Server certificate does not match any SPKI fingerprints in the TlsPinSet"));
        EXPECT_EQ(info.masterSecret.getSize(), 0u);
      }
    }
  }
}

TEST(TlsClientHandshakePeer, ClientCertificates) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool withChain;
    bool ok;
  };
  const std::string ca = certPath("ca");
  // For s_server a capital -Verify demands a certificate, while -verify merely asks and goes on
  // without one. The server trusts the root alone, so the client has to send the intermediate
  // along with its leaf.
  const Case cases[] = {
      {"required, chain sent", {"-tls1_2", "-Verify", "1", "-CAfile", ca}, true, true},
      {"SHA-256 only", {"-tls1_2", "-Verify", "1", "-CAfile", ca, "-client_sigalgs", "RSA+SHA256"}, true, true},
      {"required, none", {"-tls1_2", "-Verify", "1", "-CAfile", ca}, false, false},
      {"asked, none", {"-tls1_2", "-verify", "1", "-CAfile", ca}, false, true},
      // The TLS 1.3 client has no certificate step: a server that insists
      // ends the handshake.
      {"TLS 1.3 required", {"-tls1_3", "-Verify", "1", "-CAfile", ca}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    ASSERT_TRUE(startServer(server, false, "leaf_rsa2048", c.options));
    // The version flag has to stand first in the options, since the client's own version is read
    // from it.
    Client client(c.options[0] == "-tls1_3");
    SharedCertChain* chain = c.withChain ? serverChainOf({"leaf_client", "inter"}) : nullptr;
    client.settings.setClientCertChain(chain);
    // The test gives up its reference as soon as the chain has been handed over; the settings
    // carry it through the handshake.
    if (chain) chain->decRef();
    bool ok = client.handshake(server.port);
    // A TLS 1.3 server refuses only once it has read our Finished.
    if (ok && c.options[0] == "-tls1_3") ok = client.roundTrip("x") == reversedLine("x");
    EXPECT_EQ(ok, c.ok) << client.log.joined() << server.output();
    if (c.ok && c.withChain) {
      EXPECT_TRUE(client.log.has("info:Sending client-side certificate(s)..."));
      // 7 is the logged number for SHA-256, which the row with RSA+SHA256 alone leaves as the one
      // choice. SHA-1 is logged as 1.
      EXPECT_TRUE(client.log.has("certVerifyHashAlg=7")) << client.log.joined();
    }
  }
}

TEST(TlsClientHandshakePeer, Resumption) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool tls13;
    bool reused;
  };
  const Case cases[] = {
      {"TLS 1.2 with a cache", {"-tls1_2"}, false, true},
      {"TLS 1.2 without a cache", {"-tls1_2", "-no_cache"}, false, false},
      {"TLS 1.3 echoes the legacy id", {"-tls1_3"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    ASSERT_TRUE(startServer(server, false, "leaf_rsa2048", c.options));
    // Declared outside the block because it has to outlive both clients: the second one refers to
    // it by pointer.
    TlsSessionInfo info;
    {
      // The block ends the first client before the second connects, as s_server serves one
      // connection at a time.
      Client first(c.tls13);
      ASSERT_TRUE(first.handshake(server.port)) << first.log.joined();
      EXPECT_EQ(first.roundTrip("one"), reversedLine("one"));
      EXPECT_TRUE(first.engine.saveSessionInfo(info));
      // Under TLS 1.3 our hello's id is a random legacy one.
      if (c.tls13) info.sessionId.appendFill(0x33, 32 - info.sessionId.getSize());
      first.engine.sendCloseNotify(first.endpoint, 1000, first.params, &first.log);
    }
    Client second(c.tls13);
    second.params.resumeTlsSession = true;
    // A pointer, not a copy: info must stay unchanged until the second handshake is done.
    second.params.tlsSessionToResume = &info;
    ASSERT_TRUE(second.handshake(server.port)) << second.log.joined() << server.output();
    EXPECT_EQ(second.engine.wasSessionReused(), c.reused) << second.log.joined();
    EXPECT_EQ(second.roundTrip("two"), reversedLine("two")) << second.log.joined();
    if (c.reused) {
      // A resumed session derives new keys from the old master secret, so the secret itself must
      // be the same one.
      EXPECT_EQ(hexOf(second.engine.masterSecret), hexOf(info.masterSecret));
    }
  }
}

TEST(TlsClientHandshakePeer, ServerNameIndication) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* host;
    const char* settingsSni;
    const char* leafBack;
  };
  // s_server shows its second certificate, leaf_p256, only to a client that asks for sni.example.
  // The last row connects to the bare address and still gets it, so the name in the settings takes
  // precedence over the host.
  const Case cases[] = {
      {"127.0.0.1", "", "leaf_rsa2048"},
      {"localhost", "", "leaf_rsa2048"},
      {"127.0.0.1", "sni.example", "leaf_p256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + c.settingsSni);
    Server server;
    ASSERT_TRUE(startServer(server, false, "leaf_rsa2048",
                            {"-tls1_2", "-servername", "sni.example", "-cert2", certPath("leaf_p256"), "-key2",
                             keyPath("leaf_p256")}));
    Client client;
    client.settings.sniHostname.setUtf8(c.settingsSni);
    ASSERT_TRUE(client.handshake(server.port, c.host)) << client.log.joined() << server.output();
    ASSERT_NE(client.engine.getServerCert(0, nullptr), nullptr);
    // Compares the whole DER, so it is certain which of the two certificates came back.
    EXPECT_EQ(bytesOf(client.engine.getServerCert(0, nullptr)->der()), certDer(c.leafBack));
  }
}

// The length of the ServerHello extension of the type as the verbose log
// shows it; -1 when the ServerHello had none.
long serverHelloExtensionLength(const RecordingLog& log, int type) {
  const std::string wanted = "HelloExtension=" + std::to_string(type);
  // The length is expected on the line right after the type, so the loop stops one line before the
  // end. Written as i + 1 < size, the bound also holds for an empty log, where size - 1 would wrap
  // around.
  for (std::size_t i = 0; i + 1 < log.lines.size(); ++i) {
    const std::string& next = log.lines[i + 1];
    // "HelloExtensionLen=" has 18 characters, so the number starts at index 18. The type line is
    // compared in full, not by its start, so that type 1 does not match 16.
    if (log.lines[i] == wanted && next.rfind("HelloExtensionLen=", 0) == 0) return std::stol(next.substr(18));
  }
  return -1;
}

// The bytes s_server -msg dumped, as hex without spaces: what it sent
// (">>>" blocks) or what it received ("<<<").
std::string messageDump(const std::string& output, bool sent) {
  std::istringstream lines(output);
  std::string hex;
  // Tells whether the lines now read belong to the wanted direction. A ">>>" or "<<<" line sets
  // it, the hex lines indented by four blanks leave it, and other output clears it, so that text
  // the server prints in between is not taken for data.
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(">>>", 0) == 0 || line.rfind("<<<", 0) == 0) {
      in = (line[0] == '>') == sent;
    } else if (line.rfind("    ", 0) == 0) {
      if (in)
        for (char ch : line)
          if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(ch));
    } else {
      in = false;
    }
  }
  return hex;
}

// ALPN against s_server -alpn -msg: the name we set goes in our hello; the
// server's choice comes back in the ServerHello (TLS 1.2, where the client
// logs it) or in EncryptedExtensions (TLS 1.3, read past); both carry the
// same bytes as our offer. A server without ALPN, or a client offering
// none, leaves the handshake as it was; s_server knowing none of our names
// ends it with its fatal alert no_application_protocol (120).
TEST(TlsClientHandshakePeer, ApplicationProtocol) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  // Extension 16, one name "http/1.1".
  const std::string alpnHttp11 = "0010000b000908" + hexOf(std::string("http/1.1"));
  struct Case {
    const char* flag;
    const char* ours;    // empty: no ALPN offered
    const char* server;  // empty: s_server without -alpn
    bool ok;
    // For "http/1.1" the body is 11 bytes: two for the list length, one for the name length and
    // eight for the name. Under TLS 1.3 the value is -1 even when ALPN is agreed on, because the
    // ServerHello does not carry it there.
    long chosenLength;  // the ServerHello's ALPN extension, -1 none
  };
  const Case cases[] = {
      {"-tls1_2", "http/1.1", "http/1.1", true, 11}, {"-tls1_3", "http/1.1", "http/1.1", true, -1},
      {"-tls1_2", "http/1.1", "", true, -1},         {"-tls1_3", "http/1.1", "", true, -1},
      {"-tls1_2", "", "http/1.1", true, -1},         {"-tls1_2", "http/1.1", "h2", false, -1},
      {"-tls1_3", "http/1.1", "h2", false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + " ours '" + c.ours + "' server '" + c.server + "'");
    Server server;
    std::vector<std::string> options = {c.flag, "-msg"};
    if (*c.server) options.insert(options.end(), {"-alpn", c.server});
    ASSERT_TRUE(startServer(server, false, "leaf_rsa2048", options));
    Client client(std::string(c.flag) == "-tls1_3");
    client.settings.alpnProtocol.setUtf8(c.ours);
    EXPECT_EQ(client.handshake(server.port), c.ok) << client.log.joined() << server.output();
    const bool offered = *c.ours != 0;
    EXPECT_EQ(client.log.has(std::string("ALPN_protocol=") + c.ours), offered) << client.log.joined();
    // Checks what the server received and not only what the client logged: the exact bytes of the
    // extension must be in the hello.
    EXPECT_EQ(messageDump(server.output(), false).find(alpnHttp11) != std::string::npos, offered)
        << server.output();
    if (!c.ok) {
      EXPECT_TRUE(client.log.has("descrip=120")) << client.log.joined();
      EXPECT_TRUE(client.log.has("error:Aborting handshake because of fatal alert.")) << client.log.joined();
      EXPECT_EQ(client.params.connectFailReason, 103);  // no ServerHello came
      // Without a ServerHello there is no extension to measure and no connection to send data on.
      continue;
    }
    EXPECT_EQ(serverHelloExtensionLength(client.log, 16), c.chosenLength) << client.log.joined();
    // Here the TLS 1.3 row does find the bytes, since the dump also shows the EncryptedExtensions
    // after decryption. The server answers with ALPN only if both sides have named a protocol.
    EXPECT_EQ(messageDump(server.output(), true).find(alpnHttp11) != std::string::npos, offered && *c.server != 0)
        << server.output();
    EXPECT_EQ(client.roundTrip("after alpn"), reversedLine("after alpn")) << client.log.joined();
  }
}

// Scripted TLS 1.2 flights from peers/scripted_server.py: the code each
// failure leaves and the alert the client sends.
TEST(TlsClientHandshakePeer, ScriptedServerFailures) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  // A ServerHello as one hex record for the script. The suite 0x009C uses RSA key transport, so no
  // ServerKeyExchange is due and a Certificate followed by ServerHelloDone is a complete flight.
  const auto hello = [](std::uint8_t major, std::vector<std::string> extensions) {
    HelloFields f;
    f.major = major;
    f.suite = 0x009C;
    f.extensions = std::move(extensions);
    return hexOf(plainRecord(22, handshakeMessage(2, serverHelloBody(f))));
  };
  const std::string certs =
      hexOf(plainRecord(22, handshakeMessage(11, certificateBody({certDer("leaf_rsa2048"), certDer("inter")}))));
  const std::string done = hexOf(plainRecord(22, handshakeMessage(14, "")));
  // Twelve bytes is the right size for verify data, so the message is well formed. What is wrong
  // with it in the rows below is its place or its missing protection.
  const std::string finished = hexOf(plainRecord(22, handshakeMessage(20, std::string(12, '\x01'))));
  const std::string ccs = hexOf(plainRecord(20, "\x01"));
  // The extension's body is a single length byte of 0, which is what a first handshake has to
  // carry. The filled one below announces and holds 12 bytes, as only a renegotiation could.
  const std::string renegEmpty = extension(0xFF01, std::string(1, '\0'));
  const std::string renegFilled = extension(0xFF01, "\x0c" + std::string(12, 'A'));
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    std::int32_t reason;
    const char* line;
    // Four hex digits: 02 is the level fatal, followed by 28 for handshake_failure (40) or 0a for
    // unexpected_message (10). An empty string means that the alert is not checked.
    const char* alertTail;  // level and description of a plaintext alert, or ""
  };
  // Each "wait" lets the script take something from the client before it sends the next step. The
  // three waits after ServerHelloDone leave room for the client's ClientKeyExchange,
  // ChangeCipherSpec and Finished, so that the server's closing messages arrive when the client is
  // waiting for them.
  const Case cases[] = {
      {"renegotiation_info not empty", {"wait", hello(3, {renegFilled})}, 102,
       "error:The server's renegotiation_info is not the expected one.", "0228"},
      {"major version 2", {"wait", hello(2, {})}, 105, "error:Unexpected major version number received from server.",
       "020a"},
      {"Certificate twice", {"wait", hello(3, {renegEmpty}), certs, certs}, 102,
       "error:Expected ServerHelloDone, but did not receive it.", "020a"},
      {"no ServerHelloDone", {"wait", hello(3, {renegEmpty}), certs, finished}, 102,
       "error:Expected ServerHelloDone, but did not receive it.", "020a"},
      {"Finished before ChangeCipherSpec", {"wait", hello(3, {renegEmpty}), certs + done, "wait", "wait", "wait", finished},
       102, "error:Did not receive the expected ChangeCipherSpec (3)", ""},
      {"Finished not protected", {"wait", hello(3, {renegEmpty}), certs + done, "wait", "wait", "wait", ccs + finished},
       109, nullptr, ""},
  };
  const std::filesystem::path script = ks::test::SourceDir() / "tests/toolkit/tls/peers/scripted_server.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = ks::test::MakeTempDir("scripted_server");
    std::vector<std::string> argv = {"python3", script.string(), (dir / "port").string(), (dir / "received").string()};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    ks::test::PeerProcess responder(argv, dir / "log.txt");
    // The script picks its own port and writes it to a file; 0 means that the file never gave one,
    // and the log then tells why.
    const int port = ks::test::waitPortFile(dir / "port");
    ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "log.txt");
    {
      Client client;
      EXPECT_FALSE(client.handshake(port)) << client.log.joined();
      EXPECT_EQ(client.params.connectFailReason, c.reason) << client.log.joined();
      if (c.line) {
        EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
      }
      TlsSessionInfo info;
      EXPECT_FALSE(client.engine.saveSessionInfo(info));
      EXPECT_EQ(info.masterSecret.getSize(), 0u);
      // Closes the connection, so that the script is not left waiting for more bytes from the
      // client and can finish.
      client.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    }
    // Waits up to five seconds, 200 times 25 ms, for the script to end, because the file with the
    // received bytes is complete only then.
    for (int i = 0; i < 200 && responder.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string received = ks::test::ReadFile(dir / "received");
    if (*c.alertTail) {
      // 14 hex digits are seven bytes: a record header of five and the two bytes of the alert. The
      // client must have sent nothing else.
      EXPECT_EQ(received.size(), 14u) << received;
      EXPECT_EQ(received.substr(received.size() >= 4 ? received.size() - 4 : 0), c.alertTail) << received;
    }
  }
}

TEST(TlsClientHandshakePeer, ExactVersionRefusesTls13) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    std::int32_t protocol;
    bool ok;
  };
  // The client can speak TLS 1.3 and the server speaks nothing else. The settings 33 and 333
  // insist on another version and end with reason 107, while 332 lets TLS 1.3 through.
  const Case cases[] = {{33, false}, {333, false}, {332, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.protocol);
    Server server;
    ASSERT_TRUE(startServer(server, false, "leaf_rsa2048", {"-tls1_3"}));
    Client client(true);
    client.settings.sslProtocol = c.protocol;
    EXPECT_EQ(client.handshake(server.port), c.ok) << client.log.joined();
    if (!c.ok) {
      EXPECT_EQ(client.params.connectFailReason, 107);
      EXPECT_TRUE(client.log.has("error:Server did not choose the exact version of SSL/TLS that is required."));
    }
  }
}

TEST(TlsClientHandshakePeer, GnutlsRequiresClientCertificate) {
  if (!ks::test::haveProgram("gnutls-serv")) GTEST_SKIP() << "gnutls-serv (Debian gnutls-bin) is not installed";
  for (bool withChain : {true, false}) {
    SCOPED_TRACE(withChain ? "chain" : "no chain");
    Server server;
    ASSERT_TRUE(startServer(server, true, "leaf_rsa2048",
                            {"--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.2", "--require-client-cert", "--x509cafile",
                             certPath("ca")}));
    Client client;
    SharedCertChain* chain = withChain ? serverChainOf({"leaf_client", "inter"}) : nullptr;
    client.settings.setClientCertChain(chain);
    if (chain) chain->decRef();
    // The && sends data only after a completed handshake. The answer shows that the server really
    // accepted the client and did not just let the handshake finish.
    const bool ok = client.handshake(server.port) && client.roundTrip("mtls") == "mtls\n";
    EXPECT_EQ(ok, withChain) << client.log.joined() << server.output();
  }
}

// 64 handshakes at once, 20 rounds, against a threaded Python ssl server;
// under the address sanitizer this is the leak and race check of whole
// handshakes.
TEST(TlsClientHandshakePeer, ParallelHandshakes) {
  if (!ks::test::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  const std::filesystem::path dir = ks::test::MakeTempDir("threaded_ssl");
  ks::test::WriteFile(dir / "chain.pem", ks::test::ReadFile(certPath("leaf_rsa2048")) + ks::test::ReadFile(certPath("inter")));
  ks::test::PeerProcess server(
      {"/usr/bin/python3", (ks::test::SourceDir() / "tests/toolkit/tls/peers/threaded_ssl_server.py").string(),
       (dir / "chain.pem").string(), keyPath("leaf_rsa2048"), (dir / "port").string()},
      dir / "log.txt");
  const int port = ks::test::waitPortFile(dir / "port");
  ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "log.txt");
  constexpr int kThreads = 64;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // One int for each thread. With std::vector<bool>, whose elements share bytes, the threads
    // would race when writing their results.
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it. The rest is captured by
      // reference, which holds because the threads are joined within the same round.
      threads.emplace_back([&, t] {
        // Even threads use TLS 1.3 and odd ones do not, so both kinds of handshake run side by
        // side against one server.
        Client client(t % 2 == 0);
        const std::string line = "round " + std::to_string(round) + " thread " + std::to_string(t);
        // The line names its round and thread, so an answer that got into another connection would
        // be noticed. This server sends the line back unreversed.
        ok[t] = client.handshake(port) && client.roundTrip(line) == line + "\n";
      });
    }
    for (std::thread& th : threads) th.join();
    // Counted after all the threads are joined. An ASSERT here ends the test at the first bad
    // round, with the server's log in the message.
    ASSERT_EQ(std::count(ok.begin(), ok.end(), 1), kThreads) << "round " << round << ks::test::ReadFile(dir / "log.txt");
  }
}

TEST(TlsClientHandshakePeer, Ed25519ServerFailsClearly) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  const std::filesystem::path dir = ks::test::MakeTempDir("ed25519_cert");
  const std::string key = (dir / "ed.key").string();
  const std::string cert = (dir / "ed.pem").string();
  const std::string cmd = "openssl req -x509 -newkey ed25519 -nodes -keyout '" + key + "' -out '" + cert +
                          "' -subj /CN=localhost -days 1 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Filled in by hand, without a key log or -rev, since this connection never gets as far as
  // secrets or data.
  Server server;
  server.dir = dir;
  server.port = ks::test::freeLoopbackPort();
  server.process = std::make_unique<ks::test::PeerProcess>(
      std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(server.port), "-cert",
                               cert, "-key", key, "-tls1_3"},
      dir / "out.txt", true);
  ASSERT_TRUE(server.process->started() && ks::test::waitAccepting(server.port));
  Client client(true);
  EXPECT_FALSE(client.handshake(server.port));
  // We offer no Ed25519 scheme: the server refuses at our hello, and the
  // handshake ends on its alert, not on a signature we could not check.
  EXPECT_TRUE(client.log.has("descrip=handshake failure")) << client.log.joined();
  EXPECT_TRUE(client.log.has("error:Aborting handshake because of fatal alert.")) << client.log.joined();
  // The same reason as in the other cases where an alert came instead of a ServerHello.
  EXPECT_EQ(client.params.connectFailReason, 103);
}

// RFC 5746 in a renegotiation: the engine as a finished TLS 1.2 handshake
// with secure renegotiation left it (records still unprotected, so that
// the scripted server can answer), then a renegotiating handshake whose
// ServerHello carries right or wrong renegotiation data.
TEST(TlsClientHandshakePeer, RenegotiationInfoInARenegotiation) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  // Twelve bytes each, the size of the verify data in a TLS 1.2 Finished. The letters tell the two
  // sides apart in the data.
  const std::string clientVerify(12, 'C');
  const std::string serverVerify(12, 'S');
  const auto hello = [](const std::string& renegData) {
    HelloFields f;
    f.suite = 0x009C;
    // The body is one length byte and the data. The right answer holds the client's verify data
    // followed by the server's, 24 bytes, so its length byte is 0x18.
    f.extensions = {extension(0xFF01, u8of(renegData.size()) + renegData)};
    return hexOf(plainRecord(22, handshakeMessage(2, serverHelloBody(f))));
  };
  struct Case {
    const char* what;
    std::string data;
    bool refused;
  };
  const Case cases[] = {
      {"both verify data", clientVerify + serverVerify, false},
      {"the client's only", clientVerify, true},
      {"empty", "", true},
      {"one byte changed", clientVerify + serverVerify.substr(0, 11) + "T", true},
  };
  const std::string certs =
      hexOf(plainRecord(22, handshakeMessage(11, certificateBody({certDer("leaf_rsa2048"), certDer("inter")}))));
  const std::filesystem::path script = ks::test::SourceDir() / "tests/toolkit/tls/peers/scripted_server.py";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = ks::test::MakeTempDir("scripted_reneg");
    // A hello that passes the check is followed by a Certificate out of
    // order, so that the handshake ends there with a code of its own.
    ks::test::PeerProcess responder({"python3", script.string(), (dir / "port").string(), (dir / "received").string(),
                                     "wait", hello(c.data) + certs + certs},
                                    dir / "log.txt");
    const int port = ks::test::waitPortFile(dir / "port");
    ASSERT_NE(port, 0);
    Client client;
    // What a finished handshake leaves behind and a renegotiation builds on: the version, the flag
    // for secure renegotiation and both saved verify data. The ServerHello is compared with these
    // two buffers.
    client.engine.negotiatedMajor = 3;
    client.engine.negotiatedMinor = 3;
    client.engine.secureRenegotiation = true;
    client.engine.savedClientVerifyData.append(clientVerify.data(), 12);
    client.engine.savedServerVerifyData.append(serverVerify.data(), 12);
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    attach(client.endpoint, fd);
    // Called directly and not through Client::handshake, which always passes false. The true here
    // makes it a renegotiation.
    EXPECT_FALSE(client.engine.clientHandshake(true, "*", client.endpoint, client.settings, 5000, client.params,
                                               &client.log));
    EXPECT_EQ(client.log.has("error:The server's renegotiation_info is not the expected one."), c.refused)
        << client.log.joined();
    // The reason is 102 in both outcomes, so it does not show which check ended the handshake. The
    // logged error and the alert do: 0228 for wrong renegotiation data, 020a for the second
    // Certificate that comes after a hello that was accepted.
    EXPECT_EQ(client.params.connectFailReason, 102);
    client.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    for (int i = 0; i < 200 && responder.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string received = ks::test::ReadFile(dir / "received");
    EXPECT_EQ(received.substr(received.size() >= 4 ? received.size() - 4 : 0), c.refused ? "0228" : "020a");
  }
}

// A client key the stand-in CryptoAPI provider holds and will not export:
// the chain hands the certificate back, the provider signs, and the
// CertificateVerify uses SHA-1 whatever the server lists first.
TEST(TlsClientHandshakePeer, ClientKeyHeldByWindows) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  const std::filesystem::path stores = ks::test::MakeTempDir("tls_client_stores");
  // Applies to the whole process until it is reset, which Cleanup below takes care of.
  setSystemStoreFolder(stores.c_str());
  const char* container = "tls-client-key";
  // Takes the key container and the store folder away again even when an ASSERT leaves the test
  // early. It is declared ahead of the chain and the client, so it is destroyed after them, while
  // they can still use the key.
  struct Cleanup {
    const char* name;
    ~Cleanup() {
      pkitest::removeKeyContainer(name, false);
      setSystemStoreFolder(nullptr);
    }
  } cleanup{container};
  const std::string der = certDer("leaf_client");
  ks::test::WriteFile(stores / "CurrentUser" / "MY" / "leaf_client.cer", der);
  const ByteBuffer certBytes = bufferOf(der);
  ASSERT_TRUE(pkitest::putKeyContainer(container, false, privateKeyDer("leaf_client"), false, nullptr, &certBytes,
                                       AT_SIGNATURE));
  NullLog quiet;
  ObjectArray holders;
  for (const char* name : {"leaf_client", "inter"}) {
    const std::string d = certDer(name);
    Certificate* cert = createFromBinary(reinterpret_cast<const std::uint8_t*>(d.data()),
                                         static_cast<std::uint32_t>(d.size()), nullptr, quiet);
    ASSERT_NE(cert, nullptr);
    // Holds the certificate for the rest of the loop body; the matching decRef() comes after the
    // holder has been made from it.
    cert->incRef();
    // Only the leaf, which comes first, has a key. It must be found through the provider and must
    // be reported as not exportable; otherwise the handshake below would test the ordinary signing
    // path.
    if (holders.size() == 0) {
      ASSERT_TRUE(cert->hasPrivateKey(true, quiet));
      ASSERT_TRUE(cert->privateKeyNotExportable(quiet));
    }
    holders.append(CertHolder::newFromCertificate(cert, quiet));
    cert->decRef();
  }
  CertChainImpl* impl = CertChainImpl::create();
  impl->injectChain(holders, quiet);
  SharedCertChain* chain = SharedCertChain::newFor(impl);

  Server server;
  // The server lists SHA-256 ahead of SHA-1, so a choice by its order would give SHA-256. The
  // security level of 0 is needed for OpenSSL to accept a SHA-1 signature at all.
  ASSERT_TRUE(startServer(server, false, "leaf_rsa2048",
                          {"-tls1_2", "-Verify", "1", "-CAfile", certPath("ca"), "-client_sigalgs",
                           "RSA+SHA256:RSA+SHA1", "-cipher", "DEFAULT:@SECLEVEL=0"}));
  Client client;
  client.settings.setClientCertChain(chain);
  chain->decRef();
  // Without a cached chain there is nothing to ask.
  EXPECT_FALSE(client.engine.hasNonExportablePrivateKey(nullptr));
  ASSERT_TRUE(client.handshake(server.port)) << client.log.joined() << server.output();
  // The same question now gets a yes, because the handshake has put the chain from the settings
  // into the engine's cache.
  EXPECT_TRUE(client.engine.hasNonExportablePrivateKey(nullptr));
  EXPECT_TRUE(client.log.has("certVerifyHashAlg=1")) << client.log.joined();
  EXPECT_TRUE(client.log.has("info:Signed CertificateVerify using MS CNG.")) << client.log.joined();
  EXPECT_EQ(client.roundTrip("signed by the provider"), reversedLine("signed by the provider"));
}

// A TLS 1.3 server that signs its CertificateVerify for real, with a
// scheme it is told (peers/tls13_scheme_server.py): rsa_pss_rsae_sha256
// passes and our Finished follows; rsa_pkcs1_sha256, and rsa_pss_pss_sha256
// claimed for an rsaEncryption key, are refused with illegal_parameter
// before the signature is looked at.
TEST(TlsClientHandshakePeer, Tls13SchemeFromAScriptedServer) {
  if (!ks::test::haveProgram("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  struct Case {
    const char* scheme;
    bool ok;
    // "14000020" is the header of a Finished message: type 20 and length 32. "022f15" is a fatal
    // alert 47, illegal_parameter, followed by 15, the inner content type that TLS 1.3 puts at the
    // end of the protected plaintext.
    const char* firstRecord;  // the client's first protected record, hex, as far as it is fixed
    const char* error;
  };
  const Case cases[] = {{"0804", true, "14000020", nullptr},
                        {"0401", false, "022f15", "error:Signature scheme not allowed in a TLS 1.3 CertificateVerify."},
                        {"0809", false, "022f15",
                         "error:The signature scheme does not fit the server certificate's key."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    const std::filesystem::path dir = ks::test::MakeTempDir("tls13_scheme");
    ks::test::WriteFile(dir / "chain.pem",
                        ks::test::ReadFile(certPath("leaf_rsa2048")) + ks::test::ReadFile(certPath("inter")));
    ks::test::PeerProcess responder(
        {"/usr/bin/python3", (ks::test::SourceDir() / "tests/toolkit/tls/peers/tls13_scheme_server.py").string(),
         (dir / "chain.pem").string(), keyPath("leaf_rsa2048"), c.scheme, (dir / "port").string(),
         (dir / "received").string()},
        dir / "log.txt");
    const int port = ks::test::waitPortFile(dir / "port");
    ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "log.txt");
    {
      Client client(true);
      EXPECT_EQ(client.handshake(port), c.ok) << client.log.joined() << ks::test::ReadFile(dir / "log.txt");
      if (!c.ok) {
        EXPECT_TRUE(client.log.has(c.error)) << client.log.joined();
      }
      client.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    }
    for (int i = 0; i < 200 && responder.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Compared as a prefix, because the verify data that follows the Finished header is different
    // in each run.
    EXPECT_EQ(ks::test::ReadFile(dir / "received").rfind(c.firstRecord, 0), 0u)
        << ks::test::ReadFile(dir / "received") << ks::test::ReadFile(dir / "log.txt");
  }
}

// A renegotiation we start on a TLS 1.2 connection to s_server: the new
// hello goes under the current keys with our saved verify data, the
// server's renegotiation_info must echo both verify data, the SNI name of
// the first handshake is kept ("*"), and data flows under the new keys.
TEST(TlsClientHandshakePeer, ClientRenegotiation) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  Server server;
  // Recent OpenSSL versions turn down a renegotiation started by the client unless this option
  // allows it.
  ASSERT_TRUE(startServer(server, false, "leaf_rsa2048", {"-tls1_2", "-client_renegotiation"}));
  Client client;
  ASSERT_TRUE(client.handshake(server.port, "first.example")) << client.log.joined();
  // Kept as text because the second handshake writes its own master secret to the same field.
  const std::string firstMaster = hexOf(client.engine.masterSecret);
  EXPECT_TRUE(client.engine.secureRenegotiation);
  EXPECT_EQ(client.roundTrip("before"), reversedLine("before"));
  // Runs on the same engine and endpoint, so the saved verify data and the current keys come from
  // the handshake above. A new Client would have neither.
  ASSERT_TRUE(client.engine.clientHandshake(true, "*", client.endpoint, client.settings, 5000, client.params,
                                            &client.log))
      << client.log.joined() << server.output();
  EXPECT_STREQ(client.engine.sniHostName.getString(), "first.example");
  // A different master secret shows that a full new handshake took place and the old session was
  // not simply carried on.
  EXPECT_NE(hexOf(client.engine.masterSecret), firstMaster);
  EXPECT_FALSE(client.log.has("error:The server's renegotiation_info is not the expected one."));
  EXPECT_EQ(client.roundTrip("after"), reversedLine("after")) << client.log.joined();
}

}  // namespace
