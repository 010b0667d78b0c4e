// The engine object: version policy, version names, the TLS 1.3 switch,
// the hello random, cached client certificates, acceptable CA names and
// the session copy.
#include <gtest/gtest.h>

#include <ctime>

#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/tls/tls_handshake_msg.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

using namespace tls_test;

TEST(TlsEngine, VersionPolicyForEveryCode) {
  struct Case {
    std::int32_t code;
    const char* name;
    std::int32_t maxMinor;
    std::int32_t minMinor;
    // Codes 333 and 0 give the same bounds of 3 and 3 and differ in this flag alone; unknown codes
    // such as 334 and -1 behave like 0.
    bool exact;
  } cases[] = {
      {30, "SSL 3.0 exact", 0, 0, true},
      {31, "TLS 1.0 exact", 1, 1, true},
      {32, "TLS 1.1 exact", 2, 2, true},
      {33, "TLS 1.2 exact", 3, 3, true},
      {100, "TLS 1.0 or lower", 1, 0, true},
      {111, "TLS 1.1 or lower", 2, 1, true},
      {331, "TLS 1.0 or higher", 3, 1, false},
      {332, "TLS 1.1 or higher", 3, 2, false},
      {333, "TLS 1.2 or higher", 3, 3, true},
      // The default and any unknown code: no SSL 3.0, TLS 1.0 or 1.1.
      {0, "TLS 1.2 or higher", 3, 3, false},
      {334, "TLS 1.2 or higher", 3, 3, false},
      {-1, "TLS 1.2 or higher", 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Tls engine;
    engine.requestedMajor = 9;
    RecordingLog log;
    log.setVerbose(true);
    CharBuilder prefix;
    prefix.setString("tls.params");
    engine.applyVersionPolicy(c.code, prefix, &log);
    EXPECT_EQ(engine.requestedMajor, 3);
    EXPECT_EQ(engine.requestedMaxMinor, c.maxMinor);
    EXPECT_EQ(engine.minMinor, c.minMinor);
    EXPECT_EQ(engine.exactVersion, c.exact);
    EXPECT_TRUE(log.has(std::string("tlsProtocol=") + c.name)) << log.joined();
    auto* json = dynamic_cast<JsonObjectImpl*>(log.resultJsonObject());
    ASSERT_NE(json, nullptr);
    CharBuilder value;
    NullLog quiet;
    // The prefix becomes the path of the entry: the name is stored under tls.params in the log's
    // JSON as well as written as a log line.
    ASSERT_TRUE(json->stringOf("tls.params.allowConnectionOnlyIfServerChooses", value, quiet));
    EXPECT_STREQ(value.getString(), c.name);
  }
  // A later code replaces the bounds whole.
  Tls engine;
  CharBuilder prefix;
  // Code 33 sets both bounds to 3, so a policy that could only raise the lower one would not come
  // down to 0.
  engine.applyVersionPolicy(33, prefix, nullptr);
  engine.applyVersionPolicy(30, prefix, nullptr);
  EXPECT_EQ(engine.requestedMaxMinor, 0);
  EXPECT_EQ(engine.minMinor, 0);
}

TEST(TlsEngine, VersionNames) {
  // Names exist for major 3 with minors 0 to 4; a minor of 5 or another major gives NONE and not a
  // null pointer.
  struct Case {
    std::int32_t major;
    std::int32_t minor;
    const char* name;
  } cases[] = {{3, 0, "SSL 3.0"}, {3, 1, "TLS 1.0"}, {3, 2, "TLS 1.1"}, {3, 3, "TLS 1.2"},
               {3, 4, "TLS 1.3"}, {3, 5, "NONE"},    {2, 0, "NONE"},    {0, 0, "NONE"}};
  for (const Case& c : cases) {
    Tls engine;
    negotiate(engine, c.major, c.minor);
    EXPECT_STREQ(engine.versionName(), c.name) << c.major << "." << c.minor;
  }
}

TEST(TlsEngine, ResetTakesTheTls13SwitchFromTheOptionText) {
  Tls engine;
  RecordingLog log;
  // The option is found behind another one and regardless of letter case.
  log.optionText().setString("Foo,enabletls13");
  engine.reset(true, false, &log);
  EXPECT_TRUE(engine.tls13Enabled);
  // A text without the option turns the switch off again, so each reset decides anew and keeps
  // nothing from the last.
  log.optionText().setString("Tls13KeyShareSecp256r1");
  engine.reset(true, false, &log);
  EXPECT_FALSE(engine.tls13Enabled);
}

TEST(TlsEngine, ResetClearsTheConnectionState) {
  Tls engine;
  RecordingLog log;
  ByteBuffer key;
  key.appendFill(1, 16);
  ByteBuffer iv;
  iv.appendFill(2, 4);
  // 0x009C is TLS_RSA_WITH_AES_128_GCM_SHA256, hence the 16-byte key, the 4-byte implicit part of
  // the nonce and no MAC key.
  const TlsCipherSuite* s = findCipherSuiteById(0x00, 0x9C);
  // The read state has to be active before the reset; otherwise the later check for an inactive
  // one would prove nothing.
  ASSERT_TRUE(engine.currentRead->installKeys(*s, false, key, iv, ByteBuffer(), &log));
  engine.masterSecret.appendFill(9, 48);
  engine.pendingAppData.appendStr("old connection");
  engine.closeNotifyReceived = engine.handshakeComplete = engine.fatalAlertDone = true;
  engine.lastAlertDescription = 20;
  engine.serverHello = TlsServerHello::create();
  engine.addAcceptableCaDn("CN=Root");
  negotiate(engine, 3, 3);

  // Secrets, flags and ServerHello go, and new security states without keys take the place of the
  // old ones, so the next connection starts in plaintext.
  engine.reset(true, false, &log);
  ASSERT_NE(engine.currentRead, nullptr);
  EXPECT_FALSE(engine.currentRead->isActive());
  EXPECT_NE(engine.pendingRead, nullptr);
  EXPECT_NE(engine.currentWrite, nullptr);
  EXPECT_NE(engine.pendingWrite, nullptr);
  EXPECT_EQ(engine.masterSecret.getSize(), 0u);
  EXPECT_EQ(engine.pendingAppData.getSize(), 0u);
  EXPECT_FALSE(engine.closeNotifyReceived || engine.handshakeComplete || engine.fatalAlertDone);
  EXPECT_EQ(engine.lastAlertDescription, 0);
  EXPECT_EQ(engine.serverHello, nullptr);
  EXPECT_EQ(engine.numAcceptableCaDns(), 1);  // the CA list was kept
  EXPECT_EQ(engine.negotiatedMinor, 3);       // the handshakes reset what they need

  // With both flags turned round, the security states are dropped without replacement and the CA
  // names are cleared.
  engine.reset(false, true, &log);
  EXPECT_EQ(engine.currentRead, nullptr);
  EXPECT_EQ(engine.numAcceptableCaDns(), 0);
  // The states come back for an implicit-TLS connect.
  engine.ensureSecurityParams(&log);
  EXPECT_NE(engine.currentRead, nullptr);
  EXPECT_NE(engine.currentWrite, nullptr);
}

TEST(TlsEngine, HelloRandom) {
  ByteBuffer a;
  ByteBuffer b;
  // Old content has to be replaced and not appended to, or the size would be 37.
  a.appendStr("stale");
  // Taken before the call, so the time in the first four bytes cannot be smaller.
  const std::uint32_t now = static_cast<std::uint32_t>(std::time(nullptr));
  ASSERT_TRUE(createRandom(a, nullptr));
  ASSERT_TRUE(createRandom(b, nullptr));
  ASSERT_EQ(a.getSize(), 32u);
  const std::uint32_t t = (std::uint32_t(a.byteAt(0)) << 24) | (std::uint32_t(a.byteAt(1)) << 16) |
                          (std::uint32_t(a.byteAt(2)) << 8) | a.byteAt(3);
  EXPECT_LE(now, t);
  EXPECT_LE(t, now + 5);
  // The leading time is likely the same in both, so the difference has to come from the 28 random
  // bytes.
  EXPECT_NE(hexOf(a), hexOf(b));
}

TEST(TlsEngine, CachedClientCertificatesHoldAReference) {
  SharedCertChain* chain = SharedCertChain::create();
  ASSERT_NE(chain, nullptr);
  // The test's own reference: it keeps the chain alive while the engine takes and drops its own.
  chain->incRef();
  {
    Tls engine;
    RecordingLog log;
    log.setVerbose(true);
    engine.cacheClientCerts(chain, &log);
    EXPECT_EQ(chain->refCount(), 2);
    EXPECT_TRUE(log.has("info:Cached TLS client certificates.")) << log.joined();
    // Caching null is a way to release: the engine lets go of the chain it held.
    engine.cacheClientCerts(nullptr, &log);
    EXPECT_EQ(chain->refCount(), 1);
    EXPECT_TRUE(log.has("info:Client cert chain is NULL."));
    engine.cacheClientCerts(chain, &log);
    engine.clearClientCerts(&log);
    EXPECT_TRUE(log.has("info:Clearing TLS client certificates."));
    EXPECT_EQ(chain->refCount(), 1);
    // Left cached on purpose, so that the end of this block tests the engine's destructor.
    engine.cacheClientCerts(chain, nullptr);
  }
  // The engine's destruction gave its reference back.
  EXPECT_EQ(chain->refCount(), 1);
  chain->decRef();
}

TEST(TlsEngine, AcceptableCaNames) {
  Tls engine;
  // Blank and null names are ignored; others are stored without the spaces around them.
  engine.addAcceptableCaDn("  ");
  engine.addAcceptableCaDn(nullptr);
  EXPECT_EQ(engine.numAcceptableCaDns(), 0);
  engine.addAcceptableCaDn("  CN=Root A  ");
  engine.addAcceptableCaDn("CN=Root B");
  EXPECT_EQ(engine.numAcceptableCaDns(), 2);
  CharBuilder first;
  ASSERT_TRUE(engine.acceptableCaNames->get(0, first));
  EXPECT_STREQ(first.getString(), "CN=Root A");
  // A client that holds a CertificateRequest counts the server's names.
  engine.certificateRequest = TlsCertificateRequest::create();
  CharBuilder name;
  name.setString("CN=Server's CA");
  // As a client the engine counts this one name in place of its own two; acting as a server it
  // goes back to its own list, although the request is still held.
  engine.certificateRequest->acceptableCaNames.append(false, name);
  EXPECT_EQ(engine.numAcceptableCaDns(), 1);
  engine.actingAsServer = true;
  EXPECT_EQ(engine.numAcceptableCaDns(), 2);
}

TEST(TlsEngine, SaveSessionInfo) {
  Tls engine;
  engine.masterSecret.appendFill(0x4D, 48);
  engine.serverCerts = TlsCertificates::create();
  TlsSessionInfo info;
  info.sessionId.appendStr("stale");
  // Without a ServerHello, or before the handshake completed, nothing is
  // saved and the stale content is gone.
  EXPECT_FALSE(engine.saveSessionInfo(info));
  EXPECT_EQ(info.sessionId.getSize(), 0u);
  EXPECT_EQ(info.masterSecret.getSize(), 0u);
  engine.serverHello = TlsServerHello::create();
  engine.serverHello->sessionId.appendFill(0x51, 32);
  // A ServerHello alone is not enough: a master secret from an unfinished handshake must not be
  // offered for resumption.
  EXPECT_FALSE(engine.saveSessionInfo(info));
  EXPECT_EQ(info.masterSecret.getSize(), 0u);
  EXPECT_EQ(info.getCerts(), nullptr);
  engine.handshakeComplete = true;
  EXPECT_TRUE(engine.saveSessionInfo(info));
  EXPECT_EQ(hexOf(info.sessionId), hexOf(engine.serverHello->sessionId));
  EXPECT_EQ(hexOf(info.masterSecret), hexOf(engine.masterSecret));
  // getCerts hands out a reference of its own, which this caller gives back below.
  TlsCertificates* certs = info.getCerts();
  EXPECT_EQ(certs, engine.serverCerts);
  // The engine, the session and this caller each hold one.
  EXPECT_EQ(certs->refCount(), 3);
  certs->decRef();
  info.clear();
  EXPECT_EQ(info.getCerts(), nullptr);
  EXPECT_EQ(info.masterSecret.getSize(), 0u);
}

}  // namespace
