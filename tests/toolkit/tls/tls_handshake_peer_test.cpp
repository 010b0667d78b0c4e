// The hellos against independent servers on 127.0.0.1: the engine sends
// its ClientHello, processes the answer (a HelloRetryRequest included) and
// derives the TLS 1.3 handshake secrets, which must equal the secrets the
// server writes to its key log (`openssl s_server -keylogfile`, gnutls-serv
// with SSLKEYLOGFILE); the server's first encrypted record must then open.
// s_server's -trace output is the judge of the ClientHello's extensions and
// of the TLS 1.2 ServerHello's fields.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/peer_process.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"

namespace {

using namespace tls_test;

// A self-signed P-256 certificate made once for the test program.
const std::filesystem::path& serverCertDir() {
  // The lambda runs on the first call only, and that call needs the openssl program. Tests that
  // start a server therefore check haveOpenssl() first, the gnutls one included.
  static const std::filesystem::path dir = [] {
    const std::filesystem::path d = ks::test::MakeTempDir("tls_server_cert");
    // -nodes leaves the key without a passphrase, so a server can load it with nobody there to
    // answer a prompt.
    ks::test::runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-keyout", (d / "key.pem").string(), "-out", (d / "cert.pem").string(), "-subj",
                          "/CN=localhost", "-days", "2"},
                         d / "req.txt");
    return d;
  }();
  return dir;
}

// Returns a connected descriptor that the caller then owns, or -1. A socket that fails to connect
// is closed here, so a failure leaves nothing to clean up.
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

// Both accessors read their file anew on each call, so a loop that polls them sees what the server
// has written since the last look.
struct Server {
  std::filesystem::path dir;
  std::unique_ptr<ks::test::PeerProcess> process;
  int port = 0;
  std::string output() const { return ks::test::ReadFile(dir / "out.txt"); }
  std::string keyLog() const { return ks::test::ReadFile(dir / "keys.txt"); }
};

// Returns true only once the process has started and the port accepts connections, so a test may
// connect right after it. Each server gets its own directory; its key log and output never mix
// with those of another case.
bool startServer(Server& s, bool gnutls, const std::vector<std::string>& options) {
  s.dir = ks::test::MakeTempDir(gnutls ? "gnutls_serv" : "s_server");
  s.port = ks::test::freeLoopbackPort();
  const std::string cert = (serverCertDir() / "cert.pem").string();
  const std::string key = (serverCertDir() / "key.pem").string();
  std::vector<std::string> argv;
  if (gnutls) {
    // env sets the variable for the server process alone and leaves the environment of the test
    // program as it is.
    argv = {"env", "SSLKEYLOGFILE=" + (s.dir / "keys.txt").string(), "gnutls-serv", "--port", std::to_string(s.port),
            "--x509certfile", cert, "--x509keyfile", key, "--disable-client-cert", "--echo"};
  } else {
    // The -trace text goes to out.txt, where traceSection() and traceExtensions() pick it apart.
    argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(s.port), "-cert", cert, "-key", key,
            "-keylogfile", (s.dir / "keys.txt").string(), "-trace"};
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // s_server ends at the end of its input: it gets a pipe that stays open.
  s.process = std::make_unique<ks::test::PeerProcess>(argv, s.dir / "out.txt", !gnutls);
  return s.process->started() && ks::test::waitAccepting(s.port);
}

// The secret the key log holds for our client random under the label;
// waits for the server to write it.
std::string loggedSecret(const Server& s, const char* label, const ByteBuffer& clientRandom) {
  // A key log line is the label, the client random in hex and the secret, parted by spaces. The
  // trailing space makes the prefix end exactly where the secret begins. Line and prefix are both
  // lowered below, so the case of the server's hex digits does not matter.
  const std::string wanted = std::string(label) + " " + hexOf(clientRandom) + " ";
  // 100 rounds with a pause of 50 ms give the server about five seconds. The file is read from its
  // start in each round.
  for (int i = 0; i < 100; ++i) {
    std::istringstream lines(s.keyLog());
    for (std::string line; std::getline(lines, line);) {
      for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string lowered = wanted;
      for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // rfind with position 0 matches at the start of the line only. What remains is the secret in
      // lower case, ready to compare with hexOf().
      if (line.rfind(lowered, 0) == 0) return line.substr(lowered.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // This text can never equal a hex string, so the caller's comparison fails and shows the reason
  // in its message.
  return "(not in the key log)";
}

// The client side of the hellos as the handshake drives them: first hello,
// ServerHello, on a HelloRetryRequest the message hash and a second hello,
// then the TLS 1.3 handshake keys installed.
struct Client {
  // The engine gets its option names through the log's option text, so they must be set before the
  // first hello is built.
  explicit Client(const char* options = "", const char* ciphers = "") {
    log.optionText().setString(options);
    engine.tls13Enabled = true;
    settings.allowedCiphers.setUtf8(ciphers);
  }
  // The body of a destructor runs before the members are destroyed, so the endpoint gives up its
  // transport while the log and the engine still exist.
  ~Client() { endpoint.detachTransport(); }

  bool connect(int port) {
    const int fd = connectLoopback(port);
    if (fd < 0) return false;
    attach(endpoint, fd);
    return true;
  }
  // Reads until the engine has queued a ServerHello and makes it the current one. A
  // HelloRetryRequest counts as a ServerHello here; hellos() tells them apart by
  // helloRetryRequest. False means that reading failed or that no ServerHello was queued.
  bool takeServerHello(bool stopAtChangeCipherSpec) {
    if (!engine.readHandshakeMessages(status, stopAtChangeCipherSpec, endpoint, params, 5000, &log)) return false;
    // After a HelloRetryRequest a TLS 1.3 server may send a compatibility ChangeCipherSpec ahead
    // of its real ServerHello. The first read stops there; the flag is cleared and a second read
    // goes on to the hello.
    if (status.changeCipherSpecReceived) {
      status.changeCipherSpecReceived = false;
      if (!engine.readHandshakeMessages(status, false, endpoint, params, 5000, &log)) return false;
    }
    // On a retry this releases the HelloRetryRequest before its pointer is replaced. Whatever is
    // needed from it must have been copied by then, as hellos() does.
    releaseMsg(engine.serverHello);
    engine.serverHello = engine.dequeueServerHello(&log);
    return engine.serverHello != nullptr;
  }
  bool hellos() {
    if (!engine.initClientHello(false, settings, params, &log) ||
        !engine.sendClientHello(false, false, endpoint, 5000, params, &log) || !takeServerHello(false))
      return false;
    // TLS 1.3 requires the second hello to repeat the random of the first. It is kept here so that
    // runTls13Case() can compare the two.
    firstRandom = engine.clientHello->random;
    if (!engine.serverHello->helloRetryRequest) return true;
    // Set before the second hello is tried, so a test can tell a retry that failed from a first
    // hello that failed.
    retried = true;
    retryCookie = engine.serverHello->cookie.getSize() != 0;
    retryGroup = engine.serverHello->keyShareGroup;
    // The order matters: the transcript must be restarted with the hash of the first hello before
    // the second one is added to it. Otherwise both sides would hash different messages and derive
    // different secrets. The chain stops at the first step that fails.
    return engine.restartHandshakeHash(&log) && engine.initClientHello(true, settings, params, &log) &&
           engine.sendClientHello(true, false, endpoint, 5000, params, &log) && takeServerHello(true);
  }
  // Follows the TLS 1.3 key schedule, where each step feeds on the one before: early secret,
  // handshake secret, the two traffic secrets, then a key and an IV from each traffic secret. Call
  // it after hellos() has succeeded, since the traffic secrets cover the transcript up to the
  // ServerHello and the suite sets the hash and key length.
  bool handshakeKeys() {
    const std::int32_t h = engine.currentSuite.prfHashId();
    // The three suites tested here all take a 12-byte IV. Only the key length differs: 16 bytes
    // for AES-128, 32 for AES-256 and ChaCha20.
    const std::int32_t ivLength = 12;
    return engine.DeriveEarlySecret(h, &log) && engine.DeriveHandshakeSecret(h, &log) &&
           engine.deriveSecretToBuffer(h, -1, engine.premasterSecret, "c hs traffic", true, clientSecret, &log) &&
           engine.deriveSecretToBuffer(h, -1, engine.premasterSecret, "s hs traffic", true, serverSecret, &log) &&
           engine.deriveLabelToBuffer(engine.tls13ClientKey, engine.currentSuite.keyLength, clientSecret, "key", h,
                                      &log) &&
           engine.deriveLabelToBuffer(engine.tls13ServerKey, engine.currentSuite.keyLength, serverSecret, "key", h,
                                      &log) &&
           engine.deriveLabelToBuffer(engine.tls13ClientIv, ivLength, clientSecret, "iv", h, &log) &&
           engine.deriveLabelToBuffer(engine.tls13ServerIv, ivLength, serverSecret, "iv", h, &log) &&
           engine.installTls13KeysAndIvs(&log);
  }
  // The server's next record after the keys: a compatibility
  // ChangeCipherSpec is skipped; the first protected record must open and
  // begin with EncryptedExtensions.
  bool encryptedExtensionsOpen() {
    // A ChangeCipherSpec uses up one pass, so the protected record is normally judged in the first
    // or second. The record is cleared each time so that an earlier one cannot pass for the new
    // one.
    for (int i = 0; i < 3; ++i) {
      engine.record.clear();
      TlsReadStatus s;
      engine.readIncomingMessages(true, endpoint, 5000, params, s, &log);
      if (engine.record.contentType == TlsContentType::kChangeCipherSpec) continue;
      // The verdict comes from the record and the log together: the record was decrypted, its
      // inner type is handshake, and the engine entered the EncryptedExtensions parser without
      // reporting a malformed message.
      return engine.record.decrypted && engine.record.contentType == TlsContentType::kHandshake &&
             log.has("enter:processEncryptedExtensions") &&
             !log.has("error:Invalid EncrytpedExtensions handshake message.");
    }
    return false;
  }

  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
  TlsEndpoint endpoint;
  TlsReadStatus status;
  ByteBuffer firstRandom;
  ByteBuffer clientSecret;
  ByteBuffer serverSecret;
  bool retried = false;
  bool retryCookie = false;
  // Stays 0 unless a HelloRetryRequest came.
  std::int32_t retryGroup = 0;
};

bool haveOpenssl() { return ks::test::haveProgram("openssl"); }

// group is the group of the final ServerHello. In a retry without a cookie it is also the group
// that the HelloRetryRequest must ask for.
struct Tls13Case {
  const char* what;
  std::vector<std::string> serverOptions;
  const char* clientOptions;
  std::int32_t suite;
  bool retry;
  std::int32_t group;
  bool cookie = false;
};

// A failed ASSERT returns from this function only, so the caller's loop still runs the remaining
// cases.
void runTls13Case(const Tls13Case& c, bool gnutls) {
  SCOPED_TRACE(c.what);
  Server server;
  ASSERT_TRUE(startServer(server, gnutls, c.serverOptions)) << server.output();
  Client client(c.clientOptions);
  ASSERT_TRUE(client.connect(server.port));
  ASSERT_TRUE(client.hellos()) << client.log.joined() << server.output();
  EXPECT_EQ(client.retried, c.retry);
  EXPECT_EQ(client.retryCookie, c.cookie);
  // A retry that carries a cookie need not name a group, because our first key share may already
  // suit the server. The group is therefore compared only when there is no cookie.
  if (c.retry && !c.cookie) {
    EXPECT_EQ(client.retryGroup, c.group);
  }
  EXPECT_EQ(hexOf(client.engine.clientHello->random), hexOf(client.firstRandom));
  // TLS 1.3 is version 3.4 on the wire, so the minor number is 4.
  EXPECT_EQ(client.engine.negotiatedMinor, 4);
  EXPECT_EQ(client.engine.currentSuite.id, c.suite);
  EXPECT_EQ(client.engine.serverHello->keyShareGroup, c.group);
  ASSERT_TRUE(client.handshakeKeys()) << client.log.joined();
  // The key log is searched by this random, so it has to be the one the server saw in our hello.
  const ByteBuffer& random = client.engine.clientHello->random;
  EXPECT_EQ(hexOf(client.clientSecret), loggedSecret(server, "CLIENT_HANDSHAKE_TRAFFIC_SECRET", random));
  EXPECT_EQ(hexOf(client.serverSecret), loggedSecret(server, "SERVER_HANDSHAKE_TRAFFIC_SECRET", random));
  EXPECT_TRUE(client.encryptedExtensionsOpen()) << client.log.joined();
}

TEST(TlsHandshakePeer, Tls13WithOpensslServer) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  // Groups 29 and 23 are x25519 and secp256r1. Without options our first share is x25519, so a
  // server limited to P-256 must ask again and ends at 23. Tls13KeyShareSecp256r1 puts P-256
  // first: a server with X25519 alone then retries to 29, while one that takes both accepts 23 at
  // once.
  const Tls13Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", {"-ciphersuites", "TLS_AES_128_GCM_SHA256", "-groups", "X25519"}, "", 0x1301, false,
       29},
      {"TLS_AES_256_GCM_SHA384", {"-ciphersuites", "TLS_AES_256_GCM_SHA384", "-groups", "X25519"}, "", 0x1302, false,
       29},
      {"TLS_CHACHA20_POLY1305_SHA256", {"-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256", "-groups", "X25519"}, "",
       0x1303, false, 29},
      {"P-256 only: a retry, then success", {"-groups", "P-256"}, "", 0x1301, true, 23},
      {"x25519 only while we lead with P-256", {"-groups", "X25519"}, "Tls13KeyShareSecp256r1", 0x1301, true, 29},
      {"secp256r1 share accepted at once", {"-groups", "P-256:X25519"}, "Tls13KeyShareSecp256r1", 0x1301, false, 23},
      {"stateless: the cookie is echoed", {"-stateless"}, "", 0x1301, true, 29, true},
  };
  for (const Tls13Case& c : cases) runTls13Case(c, false);
}

TEST(TlsHandshakePeer, Tls13WithGnutlsServer) {
  // openssl is needed here too, because serverCertDir() makes the certificate with it.
  if (!ks::test::haveProgram("gnutls-serv") || !haveOpenssl())
    GTEST_SKIP() << "gnutls-serv (Debian gnutls-bin) or openssl is not installed";
  // Takes every version out of the default set and puts TLS 1.3 back. The cases append to it in
  // the same way: -CIPHER-ALL:+AES-256-GCM leaves one cipher, and so one possible suite.
  const std::string only13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
  const Tls13Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", {"--priority", only13 + ":-CIPHER-ALL:+AES-128-GCM"}, "", 0x1301, false, 29},
      {"TLS_AES_256_GCM_SHA384", {"--priority", only13 + ":-CIPHER-ALL:+AES-256-GCM"}, "", 0x1302, false, 29},
      {"TLS_CHACHA20_POLY1305_SHA256", {"--priority", only13 + ":-CIPHER-ALL:+CHACHA20-POLY1305"}, "", 0x1303,
       false, 29},
      {"secp256r1 only: a retry, then success", {"--priority", only13 + ":-GROUP-ALL:+GROUP-SECP256R1"}, "", 0x1301,
       true, 23},
  };
  for (const Tls13Case& c : cases) runTls13Case(c, true);
}

// Group 24 (0x18) is one the engine has no key share for. The HelloRetryRequest itself is read, so
// retried is true, but the second round must fail with a clear message in the log.
TEST(TlsHandshakePeer, OpensslServerWithOnlyP384) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  Server server;
  ASSERT_TRUE(startServer(server, false, {"-groups", "P-384"}));
  Client client;
  ASSERT_TRUE(client.connect(server.port));
  EXPECT_FALSE(client.hellos());
  EXPECT_TRUE(client.retried);
  EXPECT_TRUE(client.log.has("error:TLS 1.3 server does not support x25519 or secp256r1 key share groups."))
      << client.log.joined();
  EXPECT_TRUE(client.log.has("serverRequestedKeyShareGroup=0x18"));
}

// The lines of one handshake message in s_server's trace: from its name to
// the next record.
std::string traceSection(const std::string& trace, const char* message) {
  // The text ", Length=" follows the name in a message header, which keeps other mentions of the
  // name from matching. An empty result means that the message is not in the trace yet, and the
  // ClientHello test polls on that.
  const std::size_t start = trace.find(std::string(message) + ", Length=");
  if (start == std::string::npos) return "";
  const std::size_t end = trace.find("Record\n", start);
  return trace.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Turns a trace line such as "extension_type=name(10), length=8" into the pair (10, 8). The order
// of the trace is kept, so comparing two lists checks the order of the extensions as well.
std::vector<std::pair<int, int>> traceExtensions(const std::string& section) {
  std::vector<std::pair<int, int>> out;
  const std::regex ext(R"(extension_type=[^(]*\((\d+)\), length=(\d+))");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), ext); it != std::sregex_iterator(); ++it)
    out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  return out;
}

// Our extensions and their lengths, read from the hello we sent.
std::vector<std::pair<int, int>> ourExtensions(const ByteBuffer& transcript) {
  std::vector<std::pair<int, int>> out;
  const std::string m = bytesOf(transcript);
  // Skips the handshake header (type and three length bytes), the version (2) and the random (32),
  // so p is 38, at the length of the session id. With a 32-byte id p moves to 71; 62 bytes of
  // suites take it to 135, and one compression method to 137, where the length of the extensions
  // stands.
  std::size_t p = 4 + 34;
  p += 1 + std::uint8_t(m[p]);
  p += 2 + ((std::size_t(std::uint8_t(m[p])) << 8) | std::uint8_t(m[p + 1]));
  p += 1 + std::uint8_t(m[p]);
  const std::size_t end = p + 2 + ((std::size_t(std::uint8_t(m[p])) << 8) | std::uint8_t(m[p + 1]));
  // An extension has a header of four bytes, two for the type and two for the length. Even an
  // empty one moves p by 4, so the loop comes to an end.
  for (p += 2; p + 4 <= end;) {
    const int type = (std::uint8_t(m[p]) << 8) | std::uint8_t(m[p + 1]);
    const int len = (std::uint8_t(m[p + 2]) << 8) | std::uint8_t(m[p + 3]);
    out.emplace_back(type, len);
    p += 4 + static_cast<std::size_t>(len);
  }
  return out;
}

// Returns the first capture group of the first match, or an empty string, which then fails the
// comparison with the expected value.
std::string traceValue(const std::string& section, const char* pattern) {
  std::smatch m;
  return std::regex_search(section, m, std::regex(pattern)) ? m[1].str() : "";
}

// The server speaks TLS 1.2 only, so both rounds must end at version 3.3, whether or not our hello
// offers TLS 1.3.
TEST(TlsHandshakePeer, ClientHelloAsOpensslReadsIt) {
  if (!haveOpenssl()) GTEST_SKIP() << "openssl is not installed";
  for (bool tls13 : {true, false}) {
    SCOPED_TRACE(tls13);
    Server server;
    ASSERT_TRUE(startServer(server, false, {"-tls1_2"}));
    Client client;
    client.engine.tls13Enabled = tls13;
    client.engine.sniHostName.setString("peer.example");
    ASSERT_TRUE(client.connect(server.port));
    ASSERT_TRUE(client.engine.initClientHello(false, client.settings, client.params, &client.log));
    ASSERT_TRUE(client.engine.sendClientHello(false, false, client.endpoint, 5000, client.params, &client.log));
    // At this point the transcript holds our hello alone, which is the form ourExtensions() can
    // read.
    const ByteBuffer sent = client.engine.transcript;
    ASSERT_TRUE(client.takeServerHello(false)) << client.log.joined();

    std::string clientSection;
    // The hello can reach us over the socket before the trace reaches the file, so this waits up
    // to about five seconds for it. The ClientHello is traced earlier, so it is there once the
    // ServerHello is.
    for (int i = 0; i < 100 && (clientSection = traceSection(server.output(), "ServerHello")).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string trace = server.output();
    const std::string hello = traceSection(trace, "ClientHello");
    ASSERT_FALSE(hello.empty()) << trace;
    EXPECT_EQ(traceExtensions(hello), ourExtensions(sent));
    // 508 bytes of body and the 4-byte header make a message of 512 bytes, with TLS 1.3 offered or
    // not.
    EXPECT_EQ(traceValue(hello, R"(ClientHello, Length=(\d+))"), "508");
    // At two bytes a suite, 62 bytes are 31 entries.
    EXPECT_EQ(traceValue(hello, R"(cipher_suites \(len=(\d+)\))"), "62");

    // The ServerHello as the server wrote it, as we parsed it.
    const std::string sh = traceSection(trace, "ServerHello");
    const TlsServerHello& got = *client.engine.serverHello;
    EXPECT_EQ(got.minorVersion, 3);
    EXPECT_EQ(client.engine.negotiatedMinor, 3);
    // The trace prints the 32-byte random in two parts, the first 4 bytes as a time and the other
    // 28 as random bytes. Joined and lowered they have the form of hexOf().
    std::string random = traceValue(sh, R"(gmt_unix_time=0x([0-9A-F]+))") +
                         traceValue(sh, R"(random_bytes \(len=28\): ([0-9A-F]+))");
    for (char& ch : random) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(hexOf(got.random), random);
    char suite[16];
    // The trace shows a suite as two bytes: 0xC02F becomes {0xC0, 0x2F}, 12 characters that fit
    // the buffer with their terminator.
    std::snprintf(suite, sizeof suite, "{0x%02X, 0x%02X}", got.cipherSuite >> 8, got.cipherSuite & 0xFF);
    EXPECT_NE(sh.find(std::string("cipher_suite ") + suite), std::string::npos) << sh;
    EXPECT_EQ(client.engine.currentSuite.id, got.cipherSuite);
    // Extension 23 is extended_master_secret, which has no content.
    EXPECT_EQ(got.extendedMasterSecret != 0, sh.find("(23), length=0") != std::string::npos) << sh;
    EXPECT_TRUE(got.extendedMasterSecret);
    // Extension 65281 is renegotiation_info. In a first handshake it holds a single zero length
    // byte, hence length=1.
    EXPECT_EQ(got.renegotiationInfo != 0, sh.find("(65281), length=1") != std::string::npos) << sh;
    EXPECT_EQ(traceValue(sh, R"(session_id \(len=(\d+)\))"), std::to_string(got.sessionId.getSize()));
  }
}

// Recorded s_server ServerHellos (peers/record_server_hellos.sh) replayed
// by a Python responder with one field changed: each change must end the
// handshake with illegal_parameter, seen on the responder's side.
TEST(TlsHandshakePeer, HostileServerHellos) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  // change is the edit the responder makes to the recorded flight; with "none" a refusal comes
  // from the client's own settings, such as a narrower cipher list or TLS 1.3 turned off. ok is
  // the result expected from reading the hello, and line must appear in the log, so a refusal for
  // another reason does not pass.
  struct Case {
    const char* what;
    const char* flight;
    const char* change;
    bool tls13;
    const char* ciphers;
    bool ok;
    const char* line;
  } cases[] = {
      {"the TLS 1.3 hello as recorded", "tls13", "none", true, "", true, "info:ServerHello is OK."},
      {"the TLS 1.2 hello as recorded", "tls12", "none", true, "", true, "info:ServerHello is OK."},
      {"a suite not offered", "tls13", "none", true, "TLS_AES_128_GCM_SHA256", false,
       "error:Server chose a cipher suite that was not offered."},
      {"RC4 under best-practices", "tls12", "suite=0005", true, "best-practices", false,
       "error:Server chose a cipher suite that was not offered."},
      {"03 04 with TLS 1.3 off", "tls13", "none", false, "", false,
       "error:Server chose a version that was not offered."},
      {"compression 1", "tls12", "compression=01", true, "", false,
       "error:Server chose a compression method that was not offered."},
      {"the TLS 1.2 downgrade mark", "tls12", "random_tail=444f574e47524401", true, "", false,
       "error:Server signals a downgrade from a higher version that both sides support."},
      {"the TLS 1.1 downgrade mark", "tls12", "random_tail=444f574e47524400", true, "", false,
       "info:TLS 1.3 server is negotiating TLS 1.1 or below..."},
      {"key share group 24", "tls13", "group=0018", true, "", false, "error:Unexpected key_share group"},
      {"the zero x25519 point", "tls13", "zero_key", true, "", false, "error:The x25519 shared secret is all zero."},
  };
  const std::filesystem::path source = ks::test::SourceDir() / "tests/toolkit/tls";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path dir = ks::test::MakeTempDir("hostile_server");
    ks::test::PeerProcess responder(
        {"python3", (source / "peers/hostile_server.py").string(),
         (source / ("data/s_server_hello_" + std::string(c.flight) + ".hex")).string(), c.change,
         (dir / "port").string(), (dir / "received").string()},
        dir / "log.txt");
    // The responder chooses its own port and reports it through the file; 0 means that no port was
    // obtained.
    const int port = ks::test::waitPortFile(dir / "port");
    ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "log.txt");
    {
      Client client("", c.ciphers);
      client.engine.tls13Enabled = c.tls13;
      ASSERT_TRUE(client.connect(port));
      ASSERT_TRUE(client.engine.initClientHello(false, client.settings, client.params, &client.log));
      ASSERT_TRUE(client.engine.sendClientHello(false, false, client.endpoint, 5000, client.params, &client.log));
      TlsReadStatus status;
      EXPECT_EQ(client.engine.readHandshakeMessages(status, false, client.endpoint, client.params, 5000, &client.log),
                c.ok)
          << client.log.joined();
      EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
      // Ends the connection before the wait below, so the responder is not left waiting for more
      // data from us.
      client.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    }
    // Gives the responder up to five seconds to exit, so that its file is complete when it is
    // read.
    for (int i = 0; i < 200 && responder.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // The expected bytes are one alert record: type 0x15, version 03 01, length 2, then level 2
    // (fatal) and code 0x2f, which is 47, illegal_parameter. An accepted hello must leave the file
    // empty, as the client sends nothing more after its own hello.
    EXPECT_EQ(ks::test::ReadFile(dir / "received"), c.ok ? "" : "1503010002022f")
        << ks::test::ReadFile(dir / "log.txt");
  }
}

}  // namespace
