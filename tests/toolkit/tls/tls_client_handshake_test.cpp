// The client handshake's steps that need no server: the SNI name taken
// from the host and the settings, the negotiated names, and the answer to
// an unexpected message.
#include <gtest/gtest.h>

#include "tests/toolkit/tls/tls_handshake_test_support.h"

namespace {

using namespace tls_test;

// The handshake runs until its ClientHello meets a peer that has gone;
// the SNI name is decided before that.
TEST(TlsClientHandshake, SniNameFromHostAndSettings) {
  struct Case {
    const char* host;
    const char* settingsSni;
    const char* before;  // the name a first handshake left
    const char* sni;
  };
  const Case cases[] = {
      {"192.168.1.10", "", "", ""},
      {"localhost", "", "", ""},
      {"Localhost", "", "", "Localhost"},
      {"255.255.255.255", "", "", "255.255.255.255"},
      {" \texample.org\r\n", "", "", "example.org"},
      {"127.0.0.1", "sni.example", "", "sni.example"},
      {"example.org", "sni.example", "", "example.org"},
      {"*", "", "first.example", "first.example"},
      {"", "", "first.example", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.host + "]");
    RawPeer peer;
    close(peer.peer);
    // The system can hand out a closed descriptor number again, so the stale value is not kept.
    peer.peer = -1;
    Tls engine;
    engine.sniHostName.setString(c.before);
    TlsSettings settings;
    settings.sniHostname.setUtf8(c.settingsSni);
    SocketParams params{nullptr};
    RecordingLog log;
    EXPECT_FALSE(engine.clientHandshake(false, c.host, peer.endpoint, settings, 1000, params, &log));
    EXPECT_STREQ(engine.sniHostName.getString(), c.sni);
    // The reason only has to be non-zero: the test is about the name, not about which step noticed
    // the closed peer.
    EXPECT_NE(params.connectFailReason, 0);
  }
}

TEST(TlsClientHandshake, NegotiatedNames) {
  struct Case {
    std::int32_t major, minor;
    std::uint16_t suite;
    const char* version;
    const char* cipher;
  };
  // An unknown minor under major 3 loses the version name but keeps the cipher name; major 2 loses
  // both, though 0x002F is a known suite.
  const Case cases[] = {
      {3, 4, 0x1301, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
      {3, 3, 0xC02F, "TLS 1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"},
      {3, 0, 0x002F, "SSL 3.0", "TLS_RSA_WITH_AES_128_CBC_SHA"},
      {2, 0, 0x002F, "NONE", ""},
      {3, 9, 0x002F, "NONE", "TLS_RSA_WITH_AES_128_CBC_SHA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Tls engine;
    // The suite goes in as its two wire bytes, so 0xC02F becomes 0xC0 and 0x2F.
    engine.adoptServerCipherSuite(static_cast<std::uint8_t>(c.suite >> 8), static_cast<std::uint8_t>(c.suite),
                                  nullptr);
    engine.negotiatedMajor = c.major;
    engine.negotiatedMinor = c.minor;
    TlsSettings settings;
    engine.storeNegotiatedNames(settings);
    EXPECT_STREQ(settings.negotiatedVersion.getString(), c.version);
    EXPECT_STREQ(settings.negotiatedCipherSuite.getString(), c.cipher);
  }
}

TEST(TlsClientHandshake, UnexpectedMessage) {
  // Minus one is the type reported for an empty queue; 13 is a real CertificateRequest where a
  // Certificate (11) was due.
  for (std::int32_t received : {-1, 13}) {
    SCOPED_TRACE(received);
    RawPeer peer;
    peer.startReading();
    Tls engine;
    SocketParams params{nullptr};
    RecordingLog log;
    EXPECT_FALSE(engine.unexpectedHandshakeMessage(received, 11, peer.endpoint, params, &log));
    EXPECT_EQ(params.connectFailReason, 102);
    EXPECT_TRUE(log.has(received == -1 ? "error:No handshake messages available on the incoming queue."
                                       : "error:Dequeued unexpected handshake message."))
        << log.joined();
    EXPECT_TRUE(log.has("expectedMsgType=Certificate")) << log.joined();
    if (received != -1) {
      EXPECT_TRUE(log.has("receivedMsgType=CertificateRequest")) << log.joined();
    }
    peer.stopReading();
    // An alert record (15) of version 0301 and length 2: fatal (02), unexpected_message (0a). The
    // reader is stopped first so that received is complete.
    EXPECT_EQ(hexOf(peer.received), "150301000202" "0a");
  }
}

}  // namespace
