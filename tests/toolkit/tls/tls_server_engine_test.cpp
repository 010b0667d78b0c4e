// The server side engine to engine: our client against our server over a
// socket pair, versions and suites from SSL 3.0 to TLS 1.2, application
// data in records of at most 16384 bytes, renegotiation started from
// either side, client certificates; and the ClientHello parser and the
// server's choices on their own.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/tls/tls_handshake_msg.h"

namespace {

using namespace tls_test;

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
    bool serverOk = false;
    std::thread t([&] {
      serverOk = server.engine.serverHandshake(false, false, server.settings, wire.b, 5000, server.params, chain,
                                               &server.log);
      if (!serverOk) wire.b.terminateEndpoint(0, nullptr, nullptr, true);
    });
    const bool clientOk =
        client.engine.clientHandshake(false, "127.0.0.1", wire.a, client.settings, 5000, client.params, &client.log);
    if (!clientOk) wire.a.terminateEndpoint(0, nullptr, nullptr, true);
    t.join();
    return clientOk && serverOk;
  }
  EndpointPair wire;
  Side client;
  Side server;
  SharedCertChain* chain = nullptr;
};

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xFF);
  return s;
}

// Reads until n bytes arrived (or a receive fails).
std::string receiveN(Side& side, TlsEndpoint& e, std::size_t n, int* renegotiations = nullptr) {
  ByteBuffer got;
  while (got.getSize() < n) {
    bool reneg = false;
    if (!side.engine.receiveApplicationData(e, got, 5000, false, reneg, side.params, &side.log)) break;
    if (reneg && renegotiations) ++*renegotiations;
    if (side.engine.closeNotifyReceived) break;
  }
  return bytesOf(got);
}

bool sendAll(Side& side, TlsEndpoint& e, const std::string& data) {
  return side.engine.sendApplicationData(reinterpret_cast<const std::uint8_t*>(data.data()),
                                         static_cast<std::uint32_t>(data.size()), e, 5000, side.params, &side.log);
}

TEST(TlsServerEngine, VersionsAndSuitesEngineToEngine) {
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
    if (std::string(c.serverCiphers) == "rc4" || std::string(c.serverCiphers) == "3des")
      p.client.settings.allowedCiphers.setUtf8(c.suite);
    ASSERT_TRUE(p.handshake()) << p.client.log.joined() << "\n----\n" << p.server.log.joined();
    EXPECT_STREQ(p.server.settings.negotiatedVersion.getString(), c.version);
    EXPECT_STREQ(p.client.settings.negotiatedCipherSuite.getString(), c.suite);
    EXPECT_STREQ(p.server.settings.negotiatedCipherSuite.getString(), c.suite);
    // 16385 bytes: records of 16384 and 1; back the other way.
    const std::string up = pattern(16385, 1);
    std::string down;
    std::thread t([&] { down = receiveN(p.server, p.wire.b, up.size()); });
    EXPECT_TRUE(sendAll(p.client, p.wire.a, up));
    t.join();
    EXPECT_TRUE(down == up);
    const std::string back = pattern(40000, 7);
    std::thread t2([&] { EXPECT_TRUE(sendAll(p.server, p.wire.b, back)); });
    EXPECT_TRUE(receiveN(p.client, p.wire.a, back.size()) == back);
    t2.join();
  }
}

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
    int renegotiations = 0;
    std::string got;
    std::thread t([&] { got = receiveN(other, oe, before.size() + after.size(), &renegotiations); });
    ASSERT_TRUE(sendAll(starter, se, before));
    EXPECT_TRUE(starter.engine.initiateRenegotiate(se, starter.settings, 5000, &starter.log, starter.params))
        << starter.log.joined() << "\n----\n" << other.log.joined();
    EXPECT_TRUE(sendAll(starter, se, after));
    t.join();
    EXPECT_EQ(renegotiations, 1);
    EXPECT_TRUE(got == before + after);
    EXPECT_EQ(p.server.engine.savedClientVerifyData.getSize(), 12u);
    // The renegotiating ServerHello carried both verify data.
    EXPECT_TRUE(p.client.engine.handshakeComplete && p.server.engine.handshakeComplete);
  }
}

TEST(TlsServerEngine, ClientCertificates) {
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
    p.server.engine.addAcceptableCaDn(c.acceptableCa);
    for (const char* n : {"ca", "inter"}) p.server.settings.getSysCerts()->addCertDer(bufferOf(certDer(n)), quiet);
    if (c.clientLeaf) {
      SharedCertChain* cc = serverChainOf({c.clientLeaf, "inter"});
      p.client.settings.setClientCertChain(cc);
      cc->decRef();
    }
    EXPECT_EQ(p.handshake(), c.ok) << p.server.log.joined();
    EXPECT_EQ(p.server.params.connectFailReason, c.reason) << p.server.log.joined();
    if (c.ok) {
      EXPECT_GE(p.server.engine.numClientCerts(), 2);
    }
  }
}

// ---- The ClientHello parser

std::string clientHelloBody(const std::string& suites, const std::string& methods, const std::string& extensions,
                            bool withExtensionsField = true, std::uint8_t minor = 3) {
  std::string b = std::string{3, static_cast<char>(minor)} + std::string(32, 'r');
  b += std::string(1, 0);  // no session id
  b += u16(suites.size()) + suites;
  b += std::string(1, static_cast<char>(methods.size())) + methods;
  if (withExtensionsField) b += u16(extensions.size()) + extensions;
  return b;
}

TEST(TlsServerEngine, ClientHelloParser) {
  const std::string aes = std::string("\x00\x2F", 2);
  const std::string groups = extension(10, u16(6) + std::string("\x00\x18\x00\x16\x00\x1D", 6));
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    const char* error;
  };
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
    wire.startReading();
    Side s;
    s.engine.actingAsServer = true;
    const bool ok = s.engine.processClientHello(reinterpret_cast<const std::uint8_t*>(c.body.data()),
                                                static_cast<std::uint32_t>(c.body.size()), wire.endpoint, s.params,
                                                &s.log);
    wire.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
    wire.stopReading();
    EXPECT_EQ(ok, c.ok) << s.log.joined();
    EXPECT_EQ(s.engine.hasQueuedHandshakeMsg(), c.ok);
    if (c.error) {
      EXPECT_TRUE(s.log.has(std::string("error:") + c.error)) << s.log.joined();
      ASSERT_GE(wire.received.size(), 7u);
      EXPECT_EQ(static_cast<std::uint8_t>(wire.received[6]), 47);
    }
  }
  // The flags of the groups case.
  RawPeer wire;
  Side s;
  const std::string body = clientHelloBody(aes + std::string("\x00\xFF\x56\x00", 4), std::string(1, 0),
                                           groups + extension(0xFF01, std::string(1, 0)) + extension(5, "") +
                                               extension(13, u16(2) + std::string("\x04\x01", 2)));
  ASSERT_TRUE(s.engine.processClientHello(reinterpret_cast<const std::uint8_t*>(body.data()),
                                          static_cast<std::uint32_t>(body.size()), wire.endpoint, s.params, &s.log));
  TlsClientHello* h = s.engine.dequeueClientHello(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(h->offersSecp384r1 && h->offersSecp256k1);
  EXPECT_FALSE(h->offersSecp256r1 || h->offersSecp521r1);
  EXPECT_TRUE(h->offersRenegotiationScsv && h->offersFallbackScsv);
  EXPECT_TRUE(h->sentRenegotiationInfo && h->sentStatusRequest && h->sentSignatureAlgorithms);
  EXPECT_EQ(h->renegotiationData.getSize(), 0u);
  EXPECT_EQ(h->cipherSuites.getSize(), 6u);
  releaseMsg(h);
}

// ---- The server's suite choice

TEST(TlsServerEngine, SuiteChoice) {
  using S = std::vector<std::uint16_t>;
  struct Case {
    const char* name;
    S offered;
    std::int32_t minor;
    bool curves;
    const char* allowed;
    std::int32_t chosen;  // 0: none
  };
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
    s.engine.clientHello->compressionMethods.appendByte(0);
    s.engine.clientHello->offersSecp256r1 = c.curves;
    s.engine.negotiatedMajor = 3;
    s.engine.negotiatedMinor = c.minor;
    s.settings.allowedCiphers.setUtf8(c.allowed);
    const bool ok = s.engine.buildServerHello(s.settings, &s.log);
    EXPECT_EQ(ok, c.chosen != 0) << s.log.joined();
    if (ok) {
      EXPECT_EQ(s.engine.serverHello->cipherSuite, c.chosen);
    } else {
      EXPECT_EQ(s.engine.serverHelloAlert, TlsAlertCode::kHandshakeFailure);
    }
  }
  // The list is upper-cased in the settings themselves.
  Side s;
  s.engine.clientHello = TlsClientHello::create();
  s.engine.clientHello->cipherSuites.appendUInt16BE(0x0035);
  s.engine.clientHello->compressionMethods.appendByte(1);
  s.engine.negotiatedMajor = 3;
  s.engine.negotiatedMinor = 3;
  s.settings.allowedCiphers.setUtf8("aes256, rc4");
  EXPECT_FALSE(s.engine.buildServerHello(s.settings, &s.log));
  EXPECT_STREQ(s.settings.allowedCiphers.getUtf8(), "AES256, RC4");
  EXPECT_TRUE(s.log.has("error:Unable to select suitable compression method."));
}

}  // namespace
