// The server side engine to engine: our client against our server over a
// socket pair, versions and suites from SSL 3.0 to TLS 1.2, application
// data in records of at most 16384 bytes, renegotiation started from
// either side, client certificates; and the ClientHello parser and the
// server's choices on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

using namespace tls_test;

// What one end of a connection owns. The log is verbose because tests below look for info lines as
// well as errors, and the reset puts the engine into a defined state before any handshake or
// parser call.
struct Side {
  Side() {
    log.setVerbose(true);
    engine.reset(true, true, nullptr);
  }
  Tls engine;
  TlsSettings settings;
  SocketParams params{nullptr};
  RecordingLog log;
};

// A client on wire.a and a server on wire.b, both held to the same protocol setting. The Pair owns
// one reference to the server's chain from the constructor on and gives it back in the destructor.
struct Pair {
  explicit Pair(std::int32_t protocol = 0) {
    client.settings.sslProtocol = protocol;
    server.settings.sslProtocol = protocol;
    chain = serverChainOf({"leaf_rsa2048", "inter"});
  }
  ~Pair() {
    wire.a.detachTransport();
    wire.b.detachTransport();
    if (chain) chain->decRef();
  }
  // Both handshakes at once; true when both succeed.
  bool handshake() {
    // Each side waits for the other's messages, so the server needs a thread of its own. A side
    // that fails closes its endpoint, which wakes the other instead of leaving it to wait out its
    // 5000.
    bool serverOk = false;
    std::thread t([&] {
      serverOk = server.engine.serverHandshake(false, false, server.settings, wire.b, 5000, server.params, chain,
                                               &server.log);
      if (!serverOk) wire.b.terminateEndpoint(0, nullptr, nullptr, true);
    });
    const bool clientOk =
        client.engine.clientHandshake(false, "127.0.0.1", wire.a, client.settings, 5000, client.params, &client.log);
    if (!clientOk) wire.a.terminateEndpoint(0, nullptr, nullptr, true);
    // serverOk is a plain bool written by the thread; it may be read only after this join.
    t.join();
    return clientOk && serverOk;
  }
  EndpointPair wire;
  Side client;
  Side server;
  SharedCertChain* chain = nullptr;
};

// Byte i is (i * 131 + seed) mod 256, so seed 1 starts 1, 132, 7. The sequence repeats after 256
// bytes; streamPiece serves where the order of whole records has to show.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

// Reads until n bytes arrived (or a receive fails).
std::string receiveN(Side& side, TlsEndpoint& e, std::size_t n, int* renegotiations = nullptr) {
  // got collects over several receives, and one receive may bring more than is missing, so the
  // result can be longer than n. After a failure it is shorter, which the callers notice by
  // comparing.
  ByteBuffer got;
  while (got.getSize() < n) {
    bool reneg = false;
    if (!side.engine.receiveApplicationData(e, got, 5000, false, reneg, side.params, &side.log)) break;
    if (reneg && renegotiations) ++*renegotiations;
    // A receive that meets close_notify returns true without data. Another call would fail with an
    // error, so the loop has to end here.
    if (side.engine.closeNotifyReceived) break;
  }
  return bytesOf(got);
}

// Hands the data over in one call; cutting it into records is left to the engine.
bool sendAll(Side& side, TlsEndpoint& e, const std::string& data) {
  return side.engine.sendApplicationData(reinterpret_cast<const std::uint8_t*>(data.data()),
                                         static_cast<std::uint32_t>(data.size()), e, 5000, side.params, &side.log);
}

// What a receive reports to the monitor: "name=value" per event.
class InfoEvents : public ProgressEventSink {
 public:
  // The call comes on the thread that receives, while the test body owns the object, hence the
  // lock.
  void progressInfo(const char* name, const char* value) override {
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(std::string(name) + "=" + value);
  }
  // Returns a copy and leaves the list as it is, so a second call gives the same events again.
  std::vector<std::string> taken() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }

 private:
  std::mutex lock;
  std::vector<std::string> events;
};

TEST(TlsServerEngine, VersionsAndSuitesEngineToEngine) {
  // protocol 30 to 33 stands for SSL 3.0 to TLS 1.2, and 0 leaves the choice to the engines, which
  // must settle on TLS 1.2. serverCiphers restricts the server alone, so the suite shows that its
  // list decides.
  struct Case {
    std::int32_t protocol;
    const char* serverCiphers;
    const char* version;
    const char* suite;
  };
  const Case cases[] = {
      {0, "", "TLS 1.2", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"},
      {33, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
      {33, "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384", "TLS 1.2", "TLS_DHE_RSA_WITH_AES_256_GCM_SHA384"},
      {33, "TLS_RSA_WITH_AES_256_CBC_SHA256", "TLS 1.2", "TLS_RSA_WITH_AES_256_CBC_SHA256"},
      {32, "", "TLS 1.1", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
      {31, "aes256", "TLS 1.0", "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
      {30, "", "SSL 3.0", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
      {30, "TLS_RSA_WITH_AES_128_CBC_SHA", "SSL 3.0", "TLS_RSA_WITH_AES_128_CBC_SHA"},
      {30, "rc4", "SSL 3.0", "TLS_RSA_WITH_RC4_128_SHA"},
      {33, "rc4", "TLS 1.2", "TLS_ECDHE_RSA_WITH_RC4_128_SHA"},
      {31, "3des", "TLS 1.0", "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.suite);
    Pair p(c.protocol);
    MultiString ciphers;
    ciphers.setUtf8(c.serverCiphers);
    p.server.settings.allowedCiphers.setUtf8(c.serverCiphers);
    // In these rows the client offers just the expected suite, so the family name in the server's
    // list has nothing else to match.
    if (std::string(c.serverCiphers) == "rc4" || std::string(c.serverCiphers) == "3des")
      p.client.settings.allowedCiphers.setUtf8(c.suite);
    ASSERT_TRUE(p.handshake()) << p.client.log.joined() << "\n----\n" << p.server.log.joined();
    EXPECT_STREQ(p.server.settings.negotiatedVersion.getString(), c.version);
    EXPECT_STREQ(p.client.settings.negotiatedCipherSuite.getString(), c.suite);
    EXPECT_STREQ(p.server.settings.negotiatedCipherSuite.getString(), c.suite);
    // 16385 bytes: records of 16384 and 1; back the other way.
    const std::string up = pattern(16385, 1);
    std::string down;
    // The receiver runs beside the sender because a send can block once the socket buffers are
    // full. down belongs to the thread until the join.
    std::thread t([&] { down = receiveN(p.server, p.wire.b, up.size()); });
    EXPECT_TRUE(sendAll(p.client, p.wire.a, up));
    t.join();
    EXPECT_TRUE(down == up);
    // 40000 bytes travel as two records of 16384 and one of 7232.
    const std::string back = pattern(40000, 7);
    std::thread t2([&] { EXPECT_TRUE(sendAll(p.server, p.wire.b, back)); });
    EXPECT_TRUE(receiveN(p.client, p.wire.a, back.size()) == back);
    t2.join();
  }
}

// The other side asks for 5000 + 20000 bytes in one loop and takes no step of its own towards a
// handshake, so the renegotiation has to happen inside its receive, without losing or reordering
// the data on either side of it.
TEST(TlsServerEngine, RenegotiationBothDirectionsWithDataAround) {
  for (const bool serverStarts : {true, false}) {
    SCOPED_TRACE(serverStarts ? "server starts" : "client starts");
    Pair p;
    ASSERT_TRUE(p.handshake()) << p.client.log.joined() << "\n----\n" << p.server.log.joined();
    EXPECT_TRUE(p.server.engine.secureRenegotiation);
    EXPECT_TRUE(p.client.engine.secureRenegotiation);
    const std::string before = pattern(5000, 3);
    const std::string after = pattern(20000, 9);
    Side& starter = serverStarts ? p.server : p.client;
    Side& other = serverStarts ? p.client : p.server;
    TlsEndpoint& se = serverStarts ? p.wire.b : p.wire.a;
    TlsEndpoint& oe = serverStarts ? p.wire.a : p.wire.b;
    // The side asked to renegotiate reports it from inside its receive.
    InfoEvents events;
    ProgressMonitor monitor(&events, 0, 100, 0);
    // Set before the thread starts, because the receive reads it there.
    other.params.monitor = &monitor;
    int renegotiations = 0;
    std::string got;
    std::thread t([&] { got = receiveN(other, oe, before.size() + after.size(), &renegotiations); });
    ASSERT_TRUE(sendAll(starter, se, before));
    // This call returns only when the new handshake is over. It can get there because the other
    // side's thread is inside receiveN and answers from it.
    EXPECT_TRUE(starter.engine.initiateRenegotiate(se, starter.settings, 5000, &starter.log, starter.params))
        << starter.log.joined() << "\n----\n" << other.log.joined();
    EXPECT_TRUE(sendAll(starter, se, after));
    t.join();
    // monitor is a local that is destroyed before p, so the parameters must not keep its address.
    other.params.monitor = nullptr;
    EXPECT_EQ(renegotiations, 1);
    EXPECT_EQ(events.taken(), (std::vector<std::string>{"TlsRenegotiate=starting", "TlsRenegotiate=finished"}));
    EXPECT_TRUE(got == before + after);
    // 12 bytes is the length of a TLS Finished value. Secure renegotiation needs it kept, since
    // the next handshake must quote it to prove that it continues this connection.
    EXPECT_EQ(p.server.engine.savedClientVerifyData.getSize(), 12u);
    // The renegotiating ServerHello carried both verify data.
    EXPECT_TRUE(p.client.engine.handshakeComplete && p.server.engine.handshakeComplete);
  }
}

TEST(TlsServerEngine, ClientCertificates) {
  // The refusals differ in cause: no certificate at all, a chain that does not lead to the named
  // root, and a good chain whose root is not the name asked for. They share one reason code, while
  // a success leaves 0.
  struct Case {
    const char* clientLeaf;  // null: none
    const char* acceptableCa;
    bool ok;
    std::int32_t reason;
  };
  const Case cases[] = {
      {"leaf_client", "O=Fixture Trust, CN=Fixture Root CA", true, 0},
      {nullptr, "O=Fixture Trust, CN=Fixture Root CA", false, 121},
      {"attacker_leaf", "O=Fixture Trust, CN=Fixture Root CA", false, 121},
      {"leaf_client", "O=Elsewhere, CN=Other Root", false, 121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientLeaf ? c.clientLeaf : "(none)");
    Pair p;
    NullLog quiet;
    // Naming an acceptable CA is what makes the server ask for a client certificate, so it has to
    // come before the handshake.
    p.server.engine.addAcceptableCaDn(c.acceptableCa);
    // The server gets the root and the intermediate in its own store, so that it can build the
    // client's chain up to the root.
    for (const char* n : {"ca", "inter"}) p.server.settings.getSysCerts()->addCertDer(bufferOf(certDer(n)), quiet);
    if (c.clientLeaf) {
      SharedCertChain* cc = serverChainOf({c.clientLeaf, "inter"});
      p.client.settings.setClientCertChain(cc);
      // Drops the reference that serverChainOf returned; the handshake further down relies on the
      // one the settings hold.
      cc->decRef();
    }
    EXPECT_EQ(p.handshake(), c.ok) << p.server.log.joined();
    EXPECT_EQ(p.server.params.connectFailReason, c.reason) << p.server.log.joined();
    if (c.ok) {
      // The leaf and the intermediate were both sent, so both must have been kept.
      EXPECT_GE(p.server.engine.numClientCerts(), 2);
    }
  }
}

// ---- The ClientHello parser

std::string clientHelloBody(const std::string& suites, const std::string& methods, const std::string& extensions,
                            bool withExtensionsField = true, std::uint8_t minor = 3) {
  // The fixed part is 34 bytes: two of version and 32 of random. With one suite, one method and no
  // extensions field the body is 34 + 1 + 4 + 2 = 41 bytes, and the cuts in the parser cases count
  // on that layout.
  std::string b = std::string{3, static_cast<char>(minor)} + std::string(32, 'r');
  b += std::string(1, 0);  // no session id
  b += u16(suites.size()) + suites;
  b += std::string(1, static_cast<char>(methods.size())) + methods;
  // No field at all and a field of length 0 are different inputs; the flag allows the first, which
  // older clients send.
  if (withExtensionsField) b += u16(extensions.size()) + extensions;
  return b;
}

TEST(TlsServerEngine, ClientHelloParser) {
  // The length is given because the text starts with a zero byte, which would otherwise end it.
  const std::string aes = std::string("\x00\x2F", 2);
  // Extension 10 lists the client's groups after a length of 6: 0x0018 is secp384r1, 0x0016
  // secp256k1 and 0x001D x25519.
  const std::string groups = extension(10, u16(6) + std::string("\x00\x18\x00\x16\x00\x1D", 6));
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    const char* error;
  };
  // Each bad body breaks one length. 33 bytes miss the end of the random by one, and 34 lack the
  // session id's length byte. The hello with groups has 55 bytes, so cut at 50 its field announces
  // 12 bytes of extensions where 7 are left. The last bad row has an extension that claims 9 bytes
  // and brings 2.
  const Case cases[] = {
      {"ends after the methods", clientHelloBody(aes, std::string(1, 0), "", false), true, nullptr},
      {"empty", "", false, "Zero-length ClientHello"},
      {"33 bytes", clientHelloBody(aes, std::string(1, 0), "", false).substr(0, 33), false,
       "ClientHello too short (1)."},
      {"no session id byte", clientHelloBody(aes, std::string(1, 0), "", false).substr(0, 34), false,
       "ClientHello too short (2)."},
      {"session id too long", std::string{3, 3} + std::string(32, 'r') + std::string(1, 40) + "abc", false,
       "ClientHello too short (3)."},
      {"suites too long", std::string{3, 3} + std::string(32, 'r') + std::string(1, 0) + u16(10) + "ab", false,
       "ClientHello too short (5)."},
      {"methods too long",
       std::string{3, 3} + std::string(32, 'r') + std::string(1, 0) + u16(2) + aes + std::string(1, 5), false,
       "ClientHello too short (6)."},
      {"extensions of 3 bytes", clientHelloBody(aes, std::string(1, 0), "abc"), false,
       "ClientHello extensions length too short."},
      {"extensions too long", clientHelloBody(aes, std::string(1, 0), groups).substr(0, 50), false,
       "ClientHello extensions length too long."},
      {"one extension too long", clientHelloBody(aes, std::string(1, 0), std::string("\x00\x05\x00\x09", 4) + "xx"),
       false, "Specific ClientHello extension length too long."},
      {"groups", clientHelloBody(aes, std::string(1, 0), groups), true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer wire;
    // The peer reads in the background, so that the alert for a bad hello is collected while the
    // parser runs.
    wire.startReading();
    Side s;
    // serverHandshake is not called here, so the role has to be set by hand.
    s.engine.actingAsServer = true;
    const bool ok = s.engine.processClientHello(reinterpret_cast<const std::uint8_t*>(c.body.data()),
                                                static_cast<std::uint32_t>(c.body.size()), wire.endpoint, s.params,
                                                &s.log);
    // Closing the engine's end first lets the reader reach the end of the stream; once it has
    // stopped, received is complete and can be read from this thread.
    wire.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    wire.stopReading();
    EXPECT_EQ(ok, c.ok) << s.log.joined();
    // A hello is queued only when the whole body was parsed, so a failed one leaves nothing behind
    // for a later step to pick up.
    EXPECT_EQ(s.engine.hasQueuedHandshakeMsg(), c.ok);
    if (c.error) {
      EXPECT_TRUE(s.log.has(std::string("error:") + c.error)) << s.log.joined();
      ASSERT_GE(wire.received.size(), 7u);
      // An alert record is five header bytes, the level and the description, so index 6 is the
      // description; 47 is illegal_parameter.
      EXPECT_EQ(static_cast<std::uint8_t>(wire.received[6]), 47);
    }
  }
  // The flags of the groups case.
  RawPeer wire;
  Side s;
  // 0x00FF and 0x5600 are no ciphers but signals, for secure renegotiation and for a version
  // fallback. The extensions add renegotiation_info with an empty value, status_request and
  // signature_algorithms.
  const std::string body = clientHelloBody(aes + std::string("\x00\xFF\x56\x00", 4), std::string(1, 0),
                                           groups + extension(0xFF01, std::string(1, 0)) + extension(5, "") +
                                               extension(13, u16(2) + std::string("\x04\x01", 2)));
  ASSERT_TRUE(s.engine.processClientHello(reinterpret_cast<const std::uint8_t*>(body.data()),
                                          static_cast<std::uint32_t>(body.size()), wire.endpoint, s.params, &s.log));
  // Taking the message from the queue passes it to the caller, who has to release it, as the last
  // line does.
  TlsClientHello* h = s.engine.dequeueClientHello(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->offersSecp384r1 && h->offersSecp256k1);
  EXPECT_FALSE(h->offersSecp256r1 || h->offersSecp521r1);
  EXPECT_TRUE(h->offersRenegotiationScsv && h->offersFallbackScsv);
  EXPECT_TRUE(h->sentRenegotiationInfo && h->sentStatusRequest && h->sentSignatureAlgorithms);
  // The extension's single byte is the length 0 of the value, and that length is not part of the
  // data kept.
  EXPECT_EQ(h->renegotiationData.getSize(), 0u);
  // Three entries of two bytes: the two signalling values set their flags and also stay in the
  // list.
  EXPECT_EQ(h->cipherSuites.getSize(), 6u);
  releaseMsg(h);
}

// ---- The server's suite choice

TEST(TlsServerEngine, SuiteChoice) {
  using S = std::vector<std::uint16_t>;
  // No handshake runs in these cases. Each one fills in a ClientHello and a version by hand and
  // calls buildServerHello directly, so offered and allowed alone lead to the choice.
  struct Case {
    const char* name;
    S offered;
    std::int32_t minor;
    bool curves;
    const char* allowed;
    std::int32_t chosen;  // 0: none
  };
  // In the first row the client prefers 0x0005, but "aes256, rc4" names AES-256 first, so 0x0035
  // wins. An empty list means the defaults, which leave RC4 out, and a name that matches nothing
  // leaves no suite. Naming a suite does not lift the version rule: GCM stays out below TLS 1.2.
  const Case cases[] = {
      {"list order wins over the client's", {0x0005, 0x0035}, 3, true, "aes256, rc4", 0x0035},
      {"no RC4 or 3DES by default", {0x0005, 0x000A, 0x002F}, 3, true, "", 0x002F},
      {"only RC4 offered, none by default", {0x0005, 0x0004}, 3, true, "", 0},
      {"RC4 when named", {0x0005}, 3, true, "rc4", 0x0005},
      {"no TLS 1.3 or ECDSA rows", {0x1301, 0xC02B, 0xC009, 0x009C}, 3, true, "", 0x009C},
      {"ECDHE needs a common curve", {0xC02F, 0x009C}, 3, false, "", 0x009C},
      {"no GCM below TLS 1.2", {0xC02F, 0xC013}, 1, true, "", 0xC013},
      {"no SHA-256 suites below TLS 1.2", {0x003C, 0x002F}, 2, true, "", 0x002F},
      {"named GCM suite below TLS 1.2", {0x009C}, 1, true, "TLS_RSA_WITH_AES_128_GCM_SHA256", 0},
      {"named suite", {0x009C, 0x0035}, 3, true, "tls_rsa_with_aes_256_cbc_sha", 0x0035},
      {"unknown token", {0x002F}, 3, true, "bogus", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side s;
    s.engine.clientHello = TlsClientHello::create();
    for (std::uint16_t id : c.offered) s.engine.clientHello->cipherSuites.appendUInt16BE(id);
    // The null method has to be offered, or the hello fails for its compression whatever the
    // suites are, as the end of this test shows.
    s.engine.clientHello->compressionMethods.appendByte(0);
    // This is the one curve the cases offer. Without it 0xC02F cannot be used and the choice falls
    // to 0x009C.
    s.engine.clientHello->offersSecp256r1 = c.curves;
    s.engine.negotiatedMajor = 3;
    // Normally settled before the suite; the GCM and SHA-256 rows depend on it.
    s.engine.negotiatedMinor = c.minor;
    s.settings.allowedCiphers.setUtf8(c.allowed);
    const bool ok = s.engine.buildServerHello(s.settings, &s.log);
    EXPECT_EQ(ok, c.chosen != 0) << s.log.joined();
    if (ok) {
      EXPECT_EQ(s.engine.serverHello->cipherSuite, c.chosen);
    } else {
      // buildServerHello is given no endpoint, so it cannot send the alert itself and leaves the
      // code in the engine.
      EXPECT_EQ(s.engine.serverHelloAlert, TlsAlertCode::kHandshakeFailure);
    }
  }
  // The list is upper-cased in the settings themselves.
  Side s;
  s.engine.clientHello = TlsClientHello::create();
  s.engine.clientHello->cipherSuites.appendUInt16BE(0x0035);
  // Method 1 alone, without the null method, makes the call fail although the suite fits. The list
  // has been upper-cased by then, and the change stays in the settings after the failure.
  s.engine.clientHello->compressionMethods.appendByte(1);
  s.engine.negotiatedMajor = 3;
  s.engine.negotiatedMinor = 3;
  s.settings.allowedCiphers.setUtf8("aes256, rc4");
  EXPECT_FALSE(s.engine.buildServerHello(s.settings, &s.log));
  EXPECT_STREQ(s.settings.allowedCiphers.getUtf8(), "AES256, RC4");
  EXPECT_TRUE(s.log.has("error:Unable to select suitable compression method."));
}

// A scripted client: ClientHello, Certificate, ClientKeyExchange, then a
// ChangeCipherSpec where its CertificateVerify belongs.
TEST(TlsServerEngine, CertificateWithoutCertificateVerifyGetsAlert10) {
  RawPeer wire;
  ASSERT_TRUE(wire.ok);
  Side server;
  SharedCertChain* chain = serverChainOf({"leaf_rsa2048", "inter"});
  // Plain RSA key exchange lets the script write its ClientKeyExchange without having read
  // anything from the server.
  server.settings.allowedCiphers.setUtf8("TLS_RSA_WITH_AES_128_CBC_SHA");
  // Starts as true, so that a false afterwards can only come from the handshake.
  bool ok = true;
  std::thread t([&] {
    ok = server.engine.serverHandshake(false, false, server.settings, wire.endpoint, 5000, server.params, chain,
                                       &server.log);
  });
  const std::string hello = clientHelloBody(std::string("\x00\x2F\x00\xFF", 4), std::string(1, 0), "", false);
  // Two messages share one record. The key exchange has the size of an RSA-2048 ciphertext but
  // arbitrary content, so the server has to get past it and stop at the missing CertificateVerify.
  const std::string flight = handshakeMessage(11, certificateBody({certDer("leaf_client")})) +
                             handshakeMessage(16, u16(256) + std::string(256, '\x5A'));
  // The client's side is written in full before anything is read back; the server then finds each
  // record waiting when it gets to it.
  ASSERT_TRUE(wire.write(plainRecord(22, handshakeMessage(1, hello))));
  ASSERT_TRUE(wire.write(plainRecord(22, flight)));
  ASSERT_TRUE(wire.write(plainRecord(20, std::string(1, 1))));
  wire.startReading();
  t.join();
  wire.stopReading();
  chain->decRef();
  EXPECT_FALSE(ok);
  EXPECT_EQ(server.params.connectFailReason, 102) << server.log.joined();
  // The last record out is the fatal alert unexpected_message.
  const std::string& got = wire.received;
  ASSERT_GE(got.size(), 7u);
  // The record is 15 03 03, a length of 2, the level and the description. No keys are in force for
  // writing yet, so the bytes can be read as they are.
  EXPECT_EQ(got.substr(got.size() - 7, 3), std::string("\x15\x03\x03", 3));
  EXPECT_EQ(static_cast<std::uint8_t>(got[got.size() - 1]), 10);
}

// RFC 5746 both ways: a peer that never signalled secure renegotiation is
// not renegotiated, and the connection goes on.
TEST(TlsServerEngine, InsecurePeersAreNotRenegotiated) {
  // The server refuses a client-started renegotiation with a warning.
  {
    Pair p;
    ASSERT_TRUE(p.handshake());
    // The handshake did signal secure renegotiation. Clearing the flag on one engine makes just
    // that side take its peer for an old one.
    p.server.engine.secureRenegotiation = false;
    EXPECT_FALSE(p.server.engine.initiateRenegotiate(p.wire.b, p.server.settings, 5000, &p.server.log,
                                                     p.server.params));
    bool clientOk = true;
    // The client still believes renegotiation is possible, so it sends a ClientHello and waits.
    // That wait needs a thread, because the refusal comes from the server's receive below.
    std::thread t([&] {
      clientOk = p.client.engine.initiateRenegotiate(p.wire.a, p.client.settings, 300, &p.client.log,
                                                     p.client.params);
    });
    ByteBuffer got;
    bool reneg = false;
    // The ClientHello is answered with no_renegotiation; nothing arrives.
    EXPECT_FALSE(p.server.engine.receiveApplicationData(p.wire.b, got, 1000, false, reneg, p.server.params,
                                                        &p.server.log));
    t.join();
    EXPECT_FALSE(reneg);
    EXPECT_FALSE(clientOk);
    EXPECT_TRUE(p.server.log.has("info:Refusing an insecure renegotiation.")) << p.server.log.joined();
    // Read after the join, since the client's thread stores the alert.
    EXPECT_EQ(p.client.engine.lastAlertDescription, TlsAlertCode::kNoRenegotiation) << p.client.log.joined();
  }
  // The client answers a HelloRequest with the warning and reads on.
  {
    Pair p;
    ASSERT_TRUE(p.handshake());
    p.client.engine.secureRenegotiation = false;
    ByteBuffer request;
    // Four zero bytes are a handshake header of type 0 and length 0, which is a complete
    // HelloRequest.
    request.appendUInt32BE(0);
    ASSERT_TRUE(p.server.engine.sendHandshakeMessages(request, 3, 3, p.wire.b, 5000, p.server.params, &p.server.log));
    ASSERT_TRUE(sendAll(p.server, p.wire.b, "after the request"));
    EXPECT_EQ(receiveN(p.client, p.wire.a, 17), "after the request");
    ASSERT_TRUE(sendAll(p.client, p.wire.a, "still here"));
    EXPECT_EQ(receiveN(p.server, p.wire.b, 10), "still here");
    // The client's warning was sent before "still here", so the receive above had to take it in
    // and go on to the data.
    EXPECT_EQ(p.server.engine.lastAlertDescription, TlsAlertCode::kNoRenegotiation) << p.server.log.joined();
  }
}

// Application data edge cases: what is pending comes first, close_notify
// ends a receive with true and the next one fails, and a stray handshake
// message between data records gets alert 10.
TEST(TlsServerEngine, ReceiveEdgeCases) {
  Pair p;
  ASSERT_TRUE(p.handshake());
  // Stands in for bytes that an earlier read left over. Nothing is on the wire, so the receive can
  // succeed only by handing these out.
  p.client.engine.pendingAppData.append("left over", 9);
  ByteBuffer got;
  bool reneg = false;
  EXPECT_TRUE(p.client.engine.receiveApplicationData(p.wire.a, got, 100, false, reneg, p.client.params, nullptr));
  EXPECT_EQ(bytesOf(got), "left over");

  ASSERT_TRUE(p.server.engine.sendCloseNotify(p.wire.b, 1000, p.server.params, &p.server.log));
  got.clear();
  EXPECT_TRUE(p.client.engine.receiveApplicationData(p.wire.a, got, 1000, false, reneg, p.client.params,
                                                     &p.client.log));
  EXPECT_EQ(got.getSize(), 0u);
  EXPECT_TRUE(p.client.engine.closeNotifyReceived);
  EXPECT_FALSE(p.client.engine.receiveApplicationData(p.wire.a, got, 1000, false, reneg, p.client.params,
                                                      &p.client.log));
  EXPECT_TRUE(p.client.log.has("error:Already received close-notify."));

  // The first pair has been closed in one direction, so the next case needs a new connection.
  Pair q;
  ASSERT_TRUE(q.handshake());
  ByteBuffer finished;
  // 0x1400000C is type 20, Finished, with a length of 12; the twelve zeros that follow complete
  // the message.
  finished.appendUInt32BE(0x1400000C);
  finished.appendFill(0, 12);
  ASSERT_TRUE(q.server.engine.sendHandshakeMessages(finished, 3, 3, q.wire.b, 5000, q.server.params, nullptr));
  EXPECT_FALSE(q.client.engine.receiveApplicationData(q.wire.a, got, 1000, false, reneg, q.client.params,
                                                      &q.client.log));
  EXPECT_TRUE(q.client.log.has("error:Received unexpected handshake message when expecting application data.."));
  // The refused message must not stay queued, where a later handshake could take it for its own.
  EXPECT_FALSE(q.client.engine.hasQueuedHandshakeMsg());
}

// Sending: 16384 bytes are one record, 16385 two.
TEST(TlsServerEngine, RecordSizes) {
  for (const std::uint32_t n : {0u, 1u, 16384u, 16385u, 40000u}) {
    SCOPED_TRACE(n);
    RawPeer wire;
    wire.startReading();
    Side s;
    const std::string data = pattern(n, 5);
    // No keys are installed, so the length in each header is the length of the data and the record
    // sizes can be read straight off the wire.
    ASSERT_TRUE(s.engine.sendApplicationDataChunks(reinterpret_cast<const std::uint8_t*>(data.data()), n, 3, 3,
                                                   wire.endpoint, 1000, s.params, &s.log));
    wire.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    wire.stopReading();
    std::vector<std::size_t> sizes;
    // Steps from header to header: the length is in bytes 3 and 4, high byte first, and the next
    // record starts 5 + len further on.
    for (std::size_t pos = 0; pos + 5 <= wire.received.size();) {
      const std::size_t len = (std::uint8_t(wire.received[pos + 3]) << 8) | std::uint8_t(wire.received[pos + 4]);
      sizes.push_back(len);
      pos += 5 + len;
    }
    std::vector<std::size_t> expected;
    std::uint32_t left = n;
    // The body runs once even for 0, since an empty send still makes one empty record. 40000 gives
    // 16384, 16384 and 7232.
    do {
      const std::uint32_t piece = left > 16384 ? 16384 : left;
      expected.push_back(piece);
      left -= piece;
    } while (left);
    EXPECT_EQ(sizes, expected);
  }
}

// Bytes of a stream that no reordering or repetition of records keeps
// equal: each 8-byte word is a hash of its position.
void streamPiece(std::uint64_t seed, std::size_t pos, std::size_t n, std::uint8_t* out) {
  // Each byte depends on its position in the stream alone: pos + i picks the word by its upper
  // bits and the byte by its lowest three, low byte first. Position 13 is byte 5 of word 1, so a
  // piece may start anywhere and the stream comes out the same however it is cut. The products
  // wrap at 64 bits, which unsigned arithmetic allows.
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t z = seed + ((pos + i) >> 3) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    out[i] = static_cast<std::uint8_t>(z >> (((pos + i) & 7) * 8));
  }
}

// final ends the hash, so this is called once for each Sha2 object, after its last update.
std::string digestHex(Sha2& sha) {
  std::uint8_t d[32];
  sha.final(d);
  return hexOf(std::string(reinterpret_cast<const char*>(d), sizeof d));
}

// One client engine, one thread sending 256 MiB and one receiving them
// back, while the server echoes and renegotiates half-way; the sender
// waits out the renegotiation as the connection object does. Both
// directions are compared by SHA-256 with the stream sent, and the
// receiving thread reports the renegotiation to its monitor.
TEST(TlsServerEngine, SendAndReceiveOnTwoThreadsAcrossRenegotiation) {
  Pair p;
  ASSERT_TRUE(p.handshake());
  // 256 MiB is no multiple of 60000, so the last piece has 55456 bytes; a full piece makes three
  // records of 16384 and one of 10848.
  constexpr std::size_t kTotal = 256u << 20;
  constexpr std::size_t kPiece = 60000;
  constexpr std::uint64_t kSeed = 11;
  std::atomic<bool> serverRenegotiated{false};
  std::string serverDigest;
  std::thread server([&] {
    Sha2 sha(256);
    std::size_t echoed = 0;
    bool renegotiatedHere = false;
    // The server reads and echoes on one thread, so the client must receive while it sends.
    // Otherwise both directions could fill up and each side would wait for the other.
    while (echoed < kTotal) {
      ByteBuffer got;
      bool reneg = false;
      if (!p.server.engine.receiveApplicationData(p.wire.b, got, 10000, false, reneg, p.server.params, nullptr))
        break;
      sha.update(got.getData(), got.getSize());
      if (!p.server.engine.sendApplicationData(got.getData(), got.getSize(), p.wire.b, 10000, p.server.params,
                                               nullptr))
        break;
      echoed += got.getSize();
      // The flag keeps this to a single renegotiation. Client records are still on their way when
      // it starts; they have to come out of later receives, or echoed falls short of kTotal and
      // the digests differ.
      if (!renegotiatedHere && echoed >= kTotal / 2) {
        renegotiatedHere = true;
        serverRenegotiated =
            p.server.engine.initiateRenegotiate(p.wire.b, p.server.settings, 10000, &p.server.log, p.server.params);
      }
    }
    serverDigest = digestHex(sha);
  });
  InfoEvents events;
  ProgressMonitor monitor(&events, 0, 100, 0);
  // The receiving thread has these parameters to itself; the sender uses sendParams, so the two
  // threads share the engine but not the parameters.
  p.client.params.monitor = &monitor;
  std::string receivedDigest;
  std::size_t receivedBytes = 0;
  int renegotiations = 0;
  std::thread receiver([&] {
    Sha2 sha(256);
    while (receivedBytes < kTotal) {
      // A new buffer for each round, so that the digest and the byte count take in each byte once.
      ByteBuffer got;
      bool reneg = false;
      if (!p.client.engine.receiveApplicationData(p.wire.a, got, 10000, false, reneg, p.client.params, nullptr))
        break;
      renegotiations += reneg ? 1 : 0;
      sha.update(got.getData(), got.getSize());
      receivedBytes += got.getSize();
    }
    receivedDigest = digestHex(sha);
  });
  Sha2 sent(256);
  std::vector<std::uint8_t> piece(kPiece);
  // Each call has parameters of its own, as the connection object's do.
  SocketParams sendParams{nullptr};
  bool sentAll = true;
  for (std::size_t pos = 0; pos < kTotal && sentAll; pos += kPiece) {
    while (p.client.engine.renegotiating) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The last piece is cut to what is left, so exactly kTotal bytes are hashed and sent.
    const std::size_t n = std::min(kPiece, kTotal - pos);
    streamPiece(kSeed, pos, n, piece.data());
    sent.update(piece.data(), n);
    sentAll = p.client.engine.sendApplicationData(piece.data(), static_cast<std::uint32_t>(n), p.wire.a, 10000,
                                                  sendParams, nullptr);
  }
  // The digests and counters are plain variables written by the threads, so both joins come before
  // the comparisons. If a send failed, the receives end by their own timeout and the joins still
  // return.
  receiver.join();
  server.join();
  p.client.params.monitor = nullptr;
  const std::string sentDigest = digestHex(sent);
  EXPECT_TRUE(sentAll);
  EXPECT_TRUE(serverRenegotiated) << p.server.log.joined();
  // Counted from the flag of each receive, so the renegotiation must be reported once and not
  // again with the data that follows it.
  EXPECT_EQ(renegotiations, 1) << p.client.log.joined();
  EXPECT_EQ(receivedBytes, kTotal);
  // The two digests tell the directions apart: the server hashes what it received before echoing
  // it, so a fault on the way back shows in the next line alone.
  EXPECT_EQ(serverDigest, sentDigest) << "client to server";
  EXPECT_EQ(receivedDigest, sentDigest) << "server to client";
  EXPECT_EQ(events.taken(), (std::vector<std::string>{"TlsRenegotiate=starting", "TlsRenegotiate=finished"}));
}

}  // namespace
