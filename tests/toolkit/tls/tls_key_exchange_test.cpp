// The key exchange engine to engine: a server engine writes its signed
// ECDHE or DHE parameters, a client engine takes them, checks the
// signature and answers with its ClientKeyExchange, and the server turns
// that into the same premaster and master secrets. RSA premasters that are
// wrong in padding, length or version go on with a random secret, with
// the same log and no alert. The parsers' edge cases are tables here; the
// hostile servers on the wire are in tls_key_exchange_peer_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "tests/toolkit/tls/tls_cert_fixtures.h"
#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

using namespace tls_test;

// Both sides get this same pair, which goes into the signature and the master secret. The two
// values differ so that client and server randoms are not interchangeable.
const std::string kClientRandom(32, '\x11');
const std::string kServerRandom(32, '\x22');

// One side of the exchange with the hellos in place, as the handshakes
// leave them.
struct Side {
  // The suite is given as one number and looked up by its two bytes: 0xC02F becomes 0xC0 and 0x2F.
  // Both sides of a test must be made with the same suite and version, or their master secrets
  // cannot agree.
  Side(std::uint16_t suite, std::int32_t minor) {
    log.setVerbose(true);
    negotiate(engine, 3, minor);
    const TlsCipherSuite* row = findCipherSuiteById(static_cast<std::uint8_t>(suite >> 8),
                                                    static_cast<std::uint8_t>(suite));
    if (row) engine.currentSuite = *row;
    engine.clientHello = TlsClientHello::create();
    engine.clientHello->majorVersion = 3;
    // The offered version equals the negotiated one. It matters for RSA, where the premaster
    // starts with the version from the ClientHello.
    engine.clientHello->minorVersion = minor;
    engine.clientHello->random = bufferOf(kClientRandom);
    engine.serverHello = TlsServerHello::create();
    engine.serverHello->majorVersion = 3;
    engine.serverHello->minorVersion = minor;
    engine.serverHello->random = bufferOf(kServerRandom);
  }
  // Hands a handshake message to the engine without a record around it. The first byte is the type
  // and the next three are the length, so the body starts at 4; a message shorter than that must
  // not be passed. A message that is taken waits in the engine's queue until a dequeue or a
  // svrProcess call picks it up.
  bool deliver(const ByteBuffer& message) {
    return engine.processHandshakeMessage(peer.endpoint, params, message.byteAt(0), message.getData() + 4,
                                          message.getSize() - 4, &log);
  }
  Tls engine;
  RawPeer peer;
  SocketParams params{nullptr};
  RecordingLog log;
};

// The client's ClientKeyExchange message as it goes out.
ByteBuffer clientKeyExchangeMessage(Side& client) {
  // buildClientKeyExchange must have run before, since it sets both the message and
  // keyExchangeKind. The kind and the version decide the length field in front of the key bytes.
  ByteBuffer m;
  client.engine.clientKeyExchange->serialize(client.engine.negotiatedMinor, client.engine.keyExchangeKind, m);
  return m;
}

// Each case carries one ServerKeyExchange from server to client and one ClientKeyExchange back,
// both through deliver(), so what one engine writes is really parsed by the other.
TEST(TlsKeyExchange, EngineToEngine) {
  struct Case {
    const char* name;
    std::uint16_t suite;
    std::int32_t minor;
    std::int32_t curve;  // the one the server's ClientHello offers first; 0 for DHE
    // The full length in bytes of the shared value: 521 bits need 66 bytes, and the 2048-bit group
    // 14 needs 256.
    std::uint32_t secretLength;
  } cases[] = {
      {"ECDHE P-256 TLS 1.2", 0xC02F, 3, 23, 32},
      {"ECDHE P-384 TLS 1.2", 0xC030, 3, 24, 48},
      {"ECDHE P-521 TLS 1.2", 0xC02F, 3, 25, 66},
      {"ECDHE P-256 TLS 1.0", 0xC013, 1, 23, 32},
      {"DHE group 14 TLS 1.2", 0x009E, 3, 0, 256},
      {"DHE group 14 TLS 1.1", 0x0033, 2, 0, 256},
      {"DHE group 14 SSL 3.0", 0x0033, 0, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side server(c.suite, c.minor);
    Side client(c.suite, c.minor);
    server.engine.actingAsServer = true;
    server.engine.serverCertChain = serverChainOf({"leaf_rsa2048", "inter"});
    // At most one curve is offered, so the server has no other to choose and the case tests the
    // curve it names. In the DHE rows curve is 0 and all three flags stay off.
    server.engine.clientHello->offersSecp256r1 = c.curve == 23;
    server.engine.clientHello->offersSecp384r1 = c.curve == 24;
    server.engine.clientHello->offersSecp521r1 = c.curve == 25;
    ByteBuffer ske;
    ASSERT_TRUE(c.curve ? server.engine.addServerEcDheEx(ske, &server.log) : server.engine.addServerDheEx(ske, &server.log))
        << server.log.joined();
    ASSERT_EQ(ske.byteAt(0), 12);
    ASSERT_TRUE(client.deliver(ske)) << client.log.joined();
    // buildClientKeyExchange looks in this field and not in the queue, so the parsed message has
    // to be moved over first.
    client.engine.serverKeyExchange = client.engine.dequeueServerKeyExchange(&client.log);
    ASSERT_NE(client.engine.serverKeyExchange, nullptr);
    // Only TLS 1.2 names the signature's algorithm; 4 and 1 are SHA-256 and RSA.
    if (c.minor == 3) {
      EXPECT_EQ(client.engine.serverKeyExchange->hashByte, 4);
      EXPECT_EQ(client.engine.serverKeyExchange->signatureByte, 1);
    }
    // The leaf's public key is needed to check the server's signature, so the certificates must be
    // in place before the ClientKeyExchange is built.
    client.engine.serverCerts = certificatesOf({"leaf_rsa2048", "inter"});
    std::int32_t alert = 0;
    ASSERT_TRUE(client.engine.buildClientKeyExchange(&client.log, &alert)) << client.log.joined();
    EXPECT_EQ(client.engine.keyExchangeKind, c.curve ? 3 : 2);
    const ByteBuffer cke = clientKeyExchangeMessage(client);
    ASSERT_TRUE(server.deliver(cke)) << server.log.joined();
    // Takes the queued ClientKeyExchange and goes straight on to the master secret, without a
    // separate call as on the client's side.
    ASSERT_TRUE(server.engine.svrProcessClientKeyExchange(server.peer.endpoint, server.params, &server.log))
        << server.log.joined();
    // The server's premaster is wiped once its master secret is made.
    EXPECT_EQ(server.engine.premasterSecret.getSize(), 0u);
    // Read before computeMasterSecret, so the value does not depend on what that call leaves of
    // the premaster.
    const std::string clientPremaster = hexOf(client.engine.premasterSecret);
    // A shared value may start with zero bytes that are not kept, so its length can vary from run
    // to run. Two bytes short are allowed: for P-256 that is 60 to 64 hex digits.
    EXPECT_LE(clientPremaster.size(), 2 * c.secretLength);
    EXPECT_GE(clientPremaster.size(), 2 * (c.secretLength - 2));
    // Only an RSA premaster starts with a protocol version; a Diffie-Hellman result is used as it
    // comes.
    EXPECT_FALSE(client.engine.premasterCarriesVersion);
    ASSERT_TRUE(client.engine.computeMasterSecret(&client.log));
    ASSERT_EQ(server.engine.masterSecret.getSize(), 48u);
    EXPECT_EQ(hexOf(server.engine.masterSecret), hexOf(client.engine.masterSecret));
    // No secret reaches either log.
    for (const RecordingLog* l : {&client.log, &server.log})
      for (const std::string& line : l->lines) {
        // Both logs are verbose, so this looks at the most they write. The name is searched for as
        // well as the values, which also catches a secret logged in some other form than plain
        // hex.
        EXPECT_EQ(line.find("premasterSecret"), std::string::npos) << line;
        EXPECT_EQ(line.find(clientPremaster), std::string::npos) << line;
        EXPECT_EQ(line.find(hexOf(client.engine.masterSecret)), std::string::npos) << line;
      }
  }
}

// Each row withdraws the curve the row before it settled on, which shows the order one step at a
// time: P-256, P-384, P-521, then secp256k1. Curve 0 means that nothing is left in common.
TEST(TlsKeyExchange, ServerCurvesInPreferenceOrder) {
  struct Case {
    bool p256, p384, p521, k256;
    std::int32_t curve;
  } cases[] = {
      {true, true, true, true, 23}, {false, true, true, true, 24}, {false, false, true, true, 25},
      {false, false, false, true, 22}, {false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curve);
    Side server(0xC02F, 3);
    // The server needs an RSA certificate with its key to sign the parameters, even though only
    // the curve is of interest here.
    server.engine.serverCertChain = serverChainOf({"leaf_rsa2048"});
    server.engine.clientHello->offersSecp256r1 = c.p256;
    server.engine.clientHello->offersSecp384r1 = c.p384;
    server.engine.clientHello->offersSecp521r1 = c.p521;
    server.engine.clientHello->offersSecp256k1 = c.k256;
    ByteBuffer ske;
    EXPECT_EQ(server.engine.addServerEcDheEx(ske, &server.log), c.curve != 0);
    if (!c.curve) {
      EXPECT_TRUE(server.log.has("error:Client does not support any ECC curves supported by this server."));
      continue;
    }
    EXPECT_EQ(server.engine.serverKeyExchange->namedCurve, c.curve);
    if (c.curve != 22) continue;
    // secp256k1, which our client never offers, agreed with a key made here.
    EccKey peer;
    NullLog quiet;
    // Since our client cannot play this part, a bare key stands in for it, and the message is put
    // together by hand.
    ASSERT_TRUE(peer.generateNewKey_ecc("secp256k1", nullptr, quiet));
    ByteBuffer point;
    peer.exportEccPoint(point);
    ByteBuffer cke;
    cke.appendByte(16);
    cke.appendByte(0);
    // The upper length byte is the zero written just before. An uncompressed point on a 256-bit
    // curve has 65 bytes, 4 followed by x and y, so with its own length byte the body is 66 bytes
    // long.
    cke.appendUInt16BE(static_cast<std::uint16_t>(point.getSize() + 1));
    cke.appendByte(static_cast<std::uint8_t>(point.getSize()));
    cke.appendBuffer(point);
    ASSERT_TRUE(server.deliver(cke));
    ASSERT_TRUE(server.engine.svrProcessClientKeyExchange(server.peer.endpoint, server.params, &server.log))
        << server.log.joined();
    ByteBuffer expected;
    EccKey serverPublic;
    // The shared secret is worked out a second time from the other side: the key made here with
    // the point the server sent.
    ASSERT_TRUE(serverPublic.loadSshPubKey("secp256k1", server.engine.serverKeyExchange->ecPoint,
                                           server.engine.serverKeyExchange->ecPointLength, quiet));
    ASSERT_TRUE(peer.sharedSecret(serverPublic, expected, quiet));
    // This client exchanges no messages. It serves only to turn the expected premaster into a
    // master secret, with the same suite, version and randoms as the server.
    Side client(0xC02F, 3);
    client.engine.premasterSecret = expected;
    client.engine.premasterCarriesVersion = false;
    ASSERT_TRUE(client.engine.computeMasterSecret(&client.log));
    EXPECT_EQ(hexOf(server.engine.masterSecret), hexOf(client.engine.masterSecret));
  }
}

// The server's RSA key encrypts bytes as a client of its own would.
ByteBuffer encryptedFor(const std::string& keyName, const ByteBuffer& plain, int padding = RsaScheme::kPkcs1v15) {
  RsaKey key;
  NullLog quiet;
  ByteBuffer der = privateKeyDer(keyName);
  // A failure in here is recorded by EXPECT and the function still returns, so the cases that use
  // its result may fail after it.
  EXPECT_TRUE(key.loadRsaDer(der, quiet));
  ByteBuffer out;
  EXPECT_TRUE(rsaEncrypt(plain.getData(), plain.getSize(), nullptr, 0, 7, 7, padding, key, false, out, quiet));
  return out;
}

ByteBuffer premaster(std::uint8_t major, std::uint8_t minor, std::uint32_t length) {
  // The length includes the two version bytes, so 48 gives 46 bytes of filler. The filler is
  // fixed, with i * 7 cut to one byte, which lets the test compute in advance the master secret a
  // well-formed premaster leads to.
  ByteBuffer b;
  b.appendByte(major);
  b.appendByte(minor);
  for (std::uint32_t i = 2; i < length; ++i) b.appendByte(static_cast<std::uint8_t>(i * 7));
  return b;
}

ByteBuffer rsaClientKeyExchange(const ByteBuffer& encrypted) {
  // Two lengths are nested here: the RSA value has its own two-byte length inside the message. For
  // a 2048-bit key that is 256 inside and 258 outside.
  ByteBuffer m;
  m.appendByte(16);
  m.appendByte(0);
  m.appendUInt16BE(static_cast<std::uint16_t>(encrypted.getSize() + 2));
  m.appendUInt16BE(static_cast<std::uint16_t>(encrypted.getSize()));
  m.appendBuffer(encrypted);
  return m;
}

// Runs the server's step on the message; the premaster it took and its log.
struct ServerRun {
  std::string master;
  std::string log;
  bool ok = false;
  // The bytes the server wrote to its peer, empty when it sent no alert.
  std::string sent;
};

ServerRun runServer(const ByteBuffer& cke) {
  // Every call makes a new server, so two runs on one message share no state, and a difference
  // between them can only come from randomness.
  Side server(0x009C, 3);
  server.engine.actingAsServer = true;
  server.engine.serverCertChain = serverChainOf({"leaf_rsa2048", "inter"});
  ServerRun run;
  // Reading starts before the message is delivered, so that an alert sent while parsing is caught
  // as well.
  server.peer.startReading();
  if (server.deliver(cke))
    run.ok = server.engine.svrProcessClientKeyExchange(server.peer.endpoint, server.params, &server.log);
  run.master = hexOf(server.engine.masterSecret);
  run.log = server.log.joined();
  server.peer.endpoint.detachTransport();
  server.peer.stopReading();
  // Taken only after the reading has stopped, when nothing more can be added to it.
  run.sent = server.peer.received;
  return run;
}

TEST(TlsKeyExchange, RsaPremasterFaultsGoOnWithARandomSecret) {
  const ByteBuffer good = premaster(3, 3, 48);
  ByteBuffer garbage;
  // The value has the 256 bytes of a 2048-bit modulus, and its first byte of 0x10 keeps it below
  // that modulus, whose top bit is set. It therefore passes as a ciphertext and fails only once
  // the padding is looked at.
  for (int i = 0; i < 256; ++i) garbage.appendByte(static_cast<std::uint8_t>(i == 0 ? 0x10 : i * 13));
  struct Case {
    const char* name;
    ByteBuffer encrypted;
    bool substituted;
  } cases[] = {
      {"well formed", encryptedFor("leaf_rsa2048", good), false},
      {"wrong padding", garbage, true},
      {"OAEP instead of PKCS#1 v1.5", encryptedFor("leaf_rsa2048", good, RsaScheme::kOaep), true},
      {"another server's key", encryptedFor("leaf_client", good), true},
      {"47 bytes", encryptedFor("leaf_rsa2048", premaster(3, 3, 47)), true},
      {"49 bytes", encryptedFor("leaf_rsa2048", premaster(3, 3, 49)), true},
      {"version of TLS 1.0", encryptedFor("leaf_rsa2048", premaster(3, 1, 48)), true},
  };
  // The master secret a client that sent the well-formed premaster has.
  const std::string intended = [&] {
    // Uses the same suite and version as runServer, as the result depends on both.
    Side client(0x009C, 3);
    client.engine.premasterSecret = good;
    client.engine.computeMasterSecret(&client.log);
    return hexOf(client.engine.masterSecret);
  }();
  std::string firstLog;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteBuffer cke = rsaClientKeyExchange(c.encrypted);
    // The same message is run twice because a single run could not tell a random secret from a
    // fixed replacement.
    const ServerRun a = runServer(cke);
    const ServerRun b = runServer(cke);
    // The step must report success for the faulty rows too. An answer that differed would tell the
    // sender whether its ciphertext decrypted to valid padding.
    ASSERT_TRUE(a.ok) << a.log;
    // No alert: the fault shows only as a Finished that does not match.
    EXPECT_EQ(a.sent, "");
    // The log does not tell the cases apart.
    if (firstLog.empty()) firstLog = a.log;
    EXPECT_EQ(a.log, firstLog);
    EXPECT_EQ(a.log.find("premasterSecret"), std::string::npos);
    // 48 bytes in hex: a substituted premaster still leads to a master secret of full length.
    EXPECT_EQ(a.master.size(), 96u);
    if (c.substituted) {
      EXPECT_NE(a.master, b.master);
      EXPECT_NE(a.master, intended);
    } else {
      EXPECT_EQ(a.master, intended);
      EXPECT_EQ(b.master, intended);
    }
  }
}

TEST(TlsKeyExchange, ClientRsaAgainstServer) {
  struct Case {
    const char* name;
    const char* leaf;
    // 0 leaves the engine's own minimum in force. The value is a lower bound and not an exact
    // size, so a 1024-bit key passes with 512 as well as with 1024.
    std::int32_t minRsa;
    bool ok;
    const char* line;
  } cases[] = {
      {"2048-bit key", "leaf_rsa2048", 0, true, nullptr},
      {"1024-bit key, default minimum", "leaf_rsa1024", 0, false, "error:RSA key size is not correct."},
      {"1024-bit key, 1024 asked for", "leaf_rsa1024", 1024, true, nullptr},
      {"1024-bit key, 512 asked for", "leaf_rsa1024", 512, true, nullptr},
      {"EC key", "leaf_p256", 0, false, "error:Expected an RSA key here.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side client(0x009C, 3);
    if (c.minRsa) client.engine.minRsaKeyBits = c.minRsa;
    client.engine.serverCerts = certificatesOf({c.leaf, "inter"});
    std::int32_t alert = 0;
    EXPECT_EQ(client.engine.buildClientKeyExchange(&client.log, &alert), c.ok) << client.log.joined();
    if (c.line) {
      EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
      // A refused key leaves no premaster or message to look at.
      continue;
    }
    EXPECT_EQ(client.engine.keyExchangeKind, 1);
    EXPECT_TRUE(client.engine.premasterCarriesVersion);
    // The first two bytes are the version of the ClientHello, 3 and 3 for TLS 1.2. The server
    // compares them after decrypting, as the test of premaster faults shows.
    EXPECT_EQ(hexOf(client.engine.premasterSecret).substr(0, 4), "0303");
    // runServer holds the key of leaf_rsa2048 alone and could not decrypt what was encrypted for
    // another certificate.
    if (std::string(c.leaf) != "leaf_rsa2048") continue;
    const ServerRun run = runServer(clientKeyExchangeMessage(client));
    ASSERT_TRUE(client.engine.computeMasterSecret(&client.log));
    EXPECT_EQ(run.master, hexOf(client.engine.masterSecret));
  }
  // The 1024-bit case also names the size check's reason.
  Side client(0x009C, 3);
  client.engine.serverCerts = certificatesOf({"leaf_rsa1024"});
  std::int32_t alert = 0;
  EXPECT_FALSE(client.engine.buildClientKeyExchange(&client.log, &alert));
  EXPECT_TRUE(client.log.has("error:RSA key size is too small."));
  // 71 is insufficient_security. A caller sends this number on, so it has to match the reason in
  // the log.
  EXPECT_EQ(alert, 71);
}

// Whether a ServerKeyExchange belongs to the handshake follows from the suite alone. One that is
// missing or not expected gives alert 10, unexpected_message, in either direction.
TEST(TlsKeyExchange, TheSuiteDecidesWhatTheServerMustSend) {
  struct Case {
    const char* name;
    std::uint16_t suite;
    bool withParams;
    bool ok;
    std::int32_t alert;
  } cases[] = {
      {"ECDHE without ServerKeyExchange", 0xC02F, false, false, 10},
      {"DHE without ServerKeyExchange", 0x009E, false, false, 10},
      {"RSA with ServerKeyExchange", 0x009C, true, false, 10},
      {"RSA without", 0x009C, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side client(c.suite, 3);
    client.engine.serverCerts = certificatesOf({"leaf_rsa2048", "inter"});
    if (c.withParams) {
      // The message has no parameters or signature. That is enough, because in an RSA suite its
      // presence alone is the error.
      client.engine.serverKeyExchange = TlsServerKeyExchange::create();
      client.engine.serverKeyExchange->ecdhe = 1;
    }
    std::int32_t alert = 0;
    EXPECT_EQ(client.engine.buildClientKeyExchange(&client.log, &alert), c.ok) << client.log.joined();
    if (!c.ok) {
      EXPECT_EQ(alert, c.alert);
    }
  }
}

TEST(TlsKeyExchange, ServerSignsOnlyWithRsa) {
  for (const char* leaf : {"leaf_p256", "leaf_rsa1024"}) {
    SCOPED_TRACE(leaf);
    Side server(0xC02F, 3);
    server.engine.serverCertChain = serverChainOf({leaf});
    // A curve is on offer, so the ECDHE call cannot fail for want of one and the refusal must come
    // from the key.
    server.engine.clientHello->offersSecp256r1 = 1;
    ByteBuffer ske;
    EXPECT_FALSE(server.engine.addServerEcDheEx(ske, &server.log));
    EXPECT_FALSE(server.engine.addServerDheEx(ske, &server.log));
    // The two certificates fail for different reasons: one key is of the wrong type, the other is
    // RSA but too short.
    EXPECT_TRUE(server.log.has(std::string(leaf) == "leaf_p256" ? "error:Non-RSA keys not supported."
                                                                 : "error:RSA key size is too small."))
        << server.log.joined();
    // An RSA exchange on an EC certificate has no key to decrypt with.
    if (std::string(leaf) == "leaf_p256") {
      // runServer always uses the RSA chain, so its steps are repeated here with the EC
      // certificate. The ciphertext is made for another key, which does not matter as no
      // decryption is reached.
      const ServerRun run = [&] {
        Side s(0x009C, 3);
        s.engine.serverCertChain = serverChainOf({leaf});
        s.peer.startReading();
        ServerRun r;
        const ByteBuffer cke = rsaClientKeyExchange(ByteBuffer(encryptedFor("leaf_rsa2048", premaster(3, 3, 48))));
        if (s.deliver(cke)) r.ok = s.engine.svrProcessClientKeyExchange(s.peer.endpoint, s.params, &s.log);
        r.log = s.log.joined();
        s.peer.endpoint.detachTransport();
        s.peer.stopReading();
        r.sent = s.peer.received;
        return r;
      }();
      EXPECT_FALSE(run.ok);
      EXPECT_NE(run.log.find("error:Failed to parse RSA DER key."), std::string::npos) << run.log;
      // An alert is a record header of five bytes, a level and a description, so the description
      // is at index 6; 80 is internal_error. Unlike a faulty premaster, a server without a usable
      // key fails openly, since this says nothing about the ciphertext.
      ASSERT_EQ(run.sent.size(), 7u);
      EXPECT_EQ(static_cast<int>(run.sent[6]), 80);
    }
  }
}

// Takes numbers so that zero bytes can stand anywhere; a string made from a plain literal would
// end at the first one.
std::string u8s(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}

// ServerKeyExchange bodies as a client reads them; the alert is what goes
// out (0 for none).
TEST(TlsKeyExchange, ServerParametersAsTheyArrive) {
  // A real point is needed, because the engine checks that it lies on the curve while it reads the
  // message.
  const std::string point256 = [] {
    EccKey k;
    NullLog quiet;
    k.generateNewKey_ecc("secp256r1", nullptr, quiet);
    ByteBuffer p;
    k.exportEccPoint(p);
    return bytesOf(p);
  }();
  std::string offCurve = point256;
  // Index 64 is the last byte of y, after the leading 4 and the 32 bytes of x. With x unchanged, a
  // y that is off by one no longer satisfies the curve's equation.
  offCurve[64] = static_cast<char>(offCurve[64] ^ 1);
  // Not a real signature. Parsing only takes the bytes, and their check is a separate step that
  // this test does not reach.
  const std::string sig = u16(4) + "sign";
  // Lays out the body as curve type 3 (named), two bytes of curve, one byte of length and the
  // point. The tail is left to the caller, so that algorithm bytes and signature can be varied or
  // left out.
  auto ecdhe = [&](int curve, const std::string& point, const std::string& tail) {
    return u8s({3}) + u16(curve) + static_cast<char>(point.size()) + point + tail;
  };
  ByteBuffer groupP, groupG, groupE;
  {
    DiffieHellman dh;
    NullLog quiet;
    dh.setGroup(14);
    dh.create_E(256, quiet);
    dh.getPGEBytes(groupP, groupG, groupE);
  }
  const std::string p = bytesOf(groupP);
  std::string pMinus1 = p;
  // p is odd, so taking 1 from its last byte needs no borrow. evenP below has the same bytes but
  // is sent as the prime instead of as g or Ys.
  pMinus1.back() = static_cast<char>(pMinus1.back() - 1);
  std::string evenP = p;
  evenP.back() = static_cast<char>(evenP.back() - 1);
  // 64 bytes are 512 bits. The row that uses this sets the last byte to 1, which makes the number
  // odd, so only its length can be the reason for the refusal.
  const std::string p512 = p.substr(0, 64);
  auto num = [](const std::string& v) { return u16(static_cast<std::uint32_t>(v.size())) + v; };
  auto dhe = [&](const std::string& pp, const std::string& g, const std::string& ys, const std::string& tail) {
    return num(pp) + num(g) + num(ys) + tail;
  };
  const std::string ys = bytesOf(groupE);
  struct Case {
    const char* name;
    std::uint16_t suite;
    std::int32_t minor;
    // Cut bodies end inside a value. The ECDHE one stops at 40 bytes, 4 of header and 36 of the 65
    // the point claims. The DHE one stops at 270: p takes 258 bytes, g takes 3 and the length of
    // Ys 2, which leaves 7 of its 256 bytes.
    std::string body;
    bool ok;
    // The rows show two kinds of refusal. Values that are read but not acceptable are answered
    // with an alert, while a body whose lengths do not add up is only logged and refused.
    std::int32_t alert;
    const char* line;
  } cases[] = {
      {"ECDHE P-256", 0xC02F, 3, ecdhe(23, point256, u8s({4, 1}) + sig), true, 0, nullptr},
      {"ECDHE TLS 1.0", 0xC013, 1, ecdhe(23, point256, sig), true, 0, nullptr},
      {"x25519", 0xC02F, 3, ecdhe(29, std::string(32, '\x09'), u8s({4, 1}) + sig), true, 0, nullptr},
      {"hash byte 0", 0xC02F, 3, ecdhe(23, point256, u8s({0, 0}) + sig), false, 47,
       "error:The ServerKeyExchange is not signed."},
      {"curve 22 not offered", 0xC02F, 3, ecdhe(22, point256, u8s({4, 1}) + sig), false, 47,
       "error:Unsupported named curve."},
      {"point off the curve", 0xC02F, 3, ecdhe(23, offCurve, u8s({4, 1}) + sig), false, 47,
       "error:The server's ECDH point is not on its curve."},
      {"x25519 point of 33 bytes", 0xC02F, 3, ecdhe(29, std::string(33, '\x09'), u8s({4, 1}) + sig), false, 47,
       "error:Server's x25519 public key is missing or not valid."},
      {"explicit curve", 0xC02F, 3, u8s({1}) + ecdhe(23, point256, sig).substr(1), false, 47,
       "error:Unsupported curve type."},
      {"ECDHE one byte more", 0xC02F, 3, ecdhe(23, point256, u8s({4, 1}) + sig + "x"), false, 0,
       "error:Invalid ECDHE signature length."},
      {"ECDHE point overruns", 0xC02F, 3, ecdhe(23, point256, "").substr(0, 40), false, 0,
       "error:ServerKeyExchange message too short"},
      {"DHE group 14", 0x009E, 3, dhe(p, u8s({2}), ys, u8s({4, 1}) + sig), true, 0, nullptr},
      {"DHE SSL 3.0", 0x0033, 0, dhe(p, u8s({2}), ys, sig), true, 0, nullptr},
      {"DHE one byte more", 0x009E, 3, dhe(p, u8s({2}), ys, u8s({4, 1}) + sig + "x"), false, 0,
       "error:Invalid signature length."},
      {"DHE hash byte 0", 0x009E, 3, dhe(p, u8s({2}), ys, u8s({0, 1}) + sig), false, 47,
       "error:The ServerKeyExchange is not signed."},
      {"512-bit p", 0x009E, 3, dhe(p512.substr(0, 63) + "\x01", u8s({2}), u8s({5}), u8s({4, 1}) + sig), false, 71,
       "error:The server's DH prime is too short."},
      {"even p", 0x009E, 3, dhe(evenP, u8s({2}), ys, u8s({4, 1}) + sig), false, 47,
       "error:The server's DH prime is not odd."},
      {"g = 1", 0x009E, 3, dhe(p, u8s({1}), ys, u8s({4, 1}) + sig), false, 47,
       "error:The server's DH generator is out of range."},
      {"g = p - 1", 0x009E, 3, dhe(p, pMinus1, ys, u8s({4, 1}) + sig), false, 47,
       "error:The server's DH generator is out of range."},
      {"Ys = 1", 0x009E, 3, dhe(p, u8s({2}), u8s({0, 1}), u8s({4, 1}) + sig), false, 47,
       "error:The server's DH public value is out of range."},
      {"Ys = p - 1", 0x009E, 3, dhe(p, u8s({2}), pMinus1, u8s({4, 1}) + sig), false, 47,
       "error:The server's DH public value is out of range."},
      {"Ys = p", 0x009E, 3, dhe(p, u8s({2}), p, u8s({4, 1}) + sig), false, 47,
       "error:The server's DH public value is out of range."},
      {"DHE Ys overruns", 0x009E, 3, dhe(p, u8s({2}), ys, "").substr(0, 270), false, 0,
       "error:ServerKeyExchange message too short"},
      {"RSA suite", 0x009C, 3, ecdhe(23, point256, u8s({4, 1}) + sig), false, 10,
       "error:Unexpected ServerKeyExchange message."},
      {"two bytes", 0xC02F, 3, u8s({3, 0}), false, 0, "error:Invalid ServerKeyExchange message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Version and suite are those of the row, since they decide whether the body is read as ECDHE
    // or DHE and whether algorithm bytes are expected.
    Side client(c.suite, c.minor);
    client.peer.startReading();
    ByteBuffer message;
    message.appendByte(12);
    message.appendByte(0);
    message.appendUInt16BE(static_cast<std::uint16_t>(c.body.size()));
    message.append(c.body.data(), static_cast<std::uint32_t>(c.body.size()));
    EXPECT_EQ(client.deliver(message), c.ok) << client.log.joined();
    // A refused message must not be left in the queue, where a later step could take it for a good
    // one.
    TlsServerKeyExchange* ske = client.engine.dequeueServerKeyExchange(&client.log);
    EXPECT_EQ(ske != nullptr, c.ok);
    if (ske && c.ok) {
      // Shows that the parser found the right place: a field before it read one byte too long or
      // too short would shift these four bytes.
      EXPECT_EQ(bytesOf(ske->signature), "sign");
    }
    releaseMsg(ske);
    if (c.line) {
      EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
    }
    client.peer.endpoint.detachTransport();
    client.peer.stopReading();
    if (c.alert) {
      // Seven bytes are exactly one alert record, so this also shows that a single alert went out.
      ASSERT_EQ(client.peer.received.size(), 7u);
      EXPECT_EQ(static_cast<int>(client.peer.received[6]), c.alert);
    } else {
      EXPECT_EQ(client.peer.received, "");
    }
  }
}

// The length in front of the key bytes depends on the exchange: one byte for an ECDHE point, two
// for RSA, and none in the SSL 3.0 row, where the whole body is the key. The table checks each
// form and lengths that do not match what follows.
TEST(TlsKeyExchange, ClientKeyExchangeMessages) {
  struct Case {
    const char* name;
    std::uint16_t suite;
    std::int32_t minor;
    std::string body;
    bool ok;
    // The number of bytes kept once the length field is taken off: 3, 4, 5, 6 in an ECDHE suite is
    // a length of 3 and three bytes of point. The body 9, 4, 5 claims nine bytes and has two, so
    // it is refused.
    std::uint32_t keys;
    const char* line;
  } cases[] = {
      {"ECDHE point", 0xC02F, 3, u8s({3, 4, 5, 6}), true, 3, "info:Queueing ClientKeyExchange ECDHE message."},
      {"RSA", 0x009C, 3, u8s({0, 2, 7, 8}), true, 2, "info:Queueing ClientKeyExchange message."},
      {"SSL 3.0 bare", 0x0033, 0, u8s({7, 8, 9}), true, 3, "info:Queueing ClientKeyExchange message."},
      {"one byte", 0xC02F, 3, u8s({3}), false, 0, "error:Zero-length ClientKeyExchange message"},
      {"ECDHE length disagrees", 0xC02F, 3, u8s({9, 4, 5}), false, 0, "error:ClientKeyExchange length is incorrect."},
      {"RSA length disagrees", 0x009C, 3, u8s({0, 9, 7}), false, 0, "error:ClientKeyExchange length is incorrect."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side server(c.suite, c.minor);
    ByteBuffer message;
    message.appendByte(16);
    message.appendByte(0);
    message.appendUInt16BE(static_cast<std::uint16_t>(c.body.size()));
    message.append(c.body.data(), static_cast<std::uint32_t>(c.body.size()));
    EXPECT_EQ(server.deliver(message), c.ok) << server.log.joined();
    TlsClientKeyExchange* cke = server.engine.dequeueClientKeyExchange(&server.log);
    EXPECT_EQ(cke != nullptr, c.ok);
    if (cke) {
      EXPECT_EQ(cke->exchangeBytes.getSize(), c.keys);
    }
    releaseMsg(cke);
    // Checked for the accepted rows too, whose line tells which of the two ways of reading was
    // taken.
    EXPECT_TRUE(server.log.has(c.line)) << server.log.joined();
  }
}

TEST(TlsKeyExchange, ClientCertificateAndUrl) {
  struct Case {
    const char* name;
    std::vector<std::string> sent;  // empty: a CertificateUrl comes instead
    // The names the server accepts as issuers. The first and third rows send the same certificate,
    // and only this list decides that one passes and the other does not.
    std::vector<std::string> caNames;
    bool ok;
    std::int32_t alert;
    const char* line;
  } cases[] = {
      {"any authority", {"attacker_leaf"}, {}, true, 0,
       "info:The acceptable client cert DN authorities is empty.  Client certs from any authority will be accepted."},
      {"acceptable authority", {"leaf_client", "inter"}, {"O=Fixture Trust, CN=Fixture Root CA"}, true, 0, nullptr},
      {"unknown authority", {"attacker_leaf"}, {"O=Fixture Trust, CN=Fixture Root CA"}, false, 43,
       "error:Client certificate not verified."},
      {"1024-bit client key", {"leaf_rsa1024", "inter"}, {}, false, 71, "error:RSA key size is too small."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Side server(0xC02F, 3);
    server.peer.startReading();
    TlsSettings tlsSettings;
    NullLog quiet;
    // The root goes into the settings, so a chain is judged against the fixtures and does not
    // depend on what the machine trusts.
    for (const char* n : {"ca"}) tlsSettings.getSysCerts()->addCertDer(bufferOf(certDer(n)), quiet);
    for (const auto& n : c.caNames) server.engine.addAcceptableCaDn(n.c_str());
    std::vector<std::string> ders;
    for (const auto& n : c.sent) ders.push_back(certDer(n));
    const std::string body = certificateBody(ders);
    ByteBuffer message;
    message.appendByte(11);
    message.appendByte(0);
    message.appendUInt16BE(static_cast<std::uint16_t>(body.size()));
    message.append(body.data(), static_cast<std::uint32_t>(body.size()));
    // Every row is well formed and must be queued. The certificate itself is judged only by
    // svrProcessCertificate, which takes it from the queue.
    ASSERT_TRUE(server.deliver(message));
    EXPECT_EQ(server.engine.svrProcessCertificate(server.peer.endpoint, &tlsSettings, server.params, &server.log),
              c.ok)
        << server.log.joined();
    if (c.line) {
      EXPECT_TRUE(server.log.has(c.line)) << server.log.joined();
    }
    server.peer.endpoint.detachTransport();
    server.peer.stopReading();
    if (c.alert) {
      ASSERT_EQ(server.peer.received.size(), 7u);
      // 43 is unsupported_certificate and 71 is insufficient_security.
      EXPECT_EQ(static_cast<int>(server.peer.received[6]), c.alert);
    }
  }
  // A CertificateUrl is taken and not read; anything else is refused.
  for (std::int32_t type : {21, 11}) {
    Side server(0xC02F, 3);
    HandshakeMsg* msg = HandshakeMsg::create(type);
    // The message goes into the queue directly, past the parser, as only its type matters: 21 is
    // CertificateUrl and 11 is Certificate.
    server.engine.handshakeQueue.append(msg);
    EXPECT_EQ(server.engine.svrProcessCertificateUrl(server.peer.endpoint, server.params, &server.log), type == 21);
    if (type == 11) {
      EXPECT_TRUE(server.log.has("error:Expected CertificateUrl, but did not receive it.."));
    }
  }
  Side server(0xC02F, 3);
  // Nothing was delivered, so the call fails before there is a certificate to check, and no
  // settings are needed.
  EXPECT_FALSE(server.engine.svrProcessCertificate(server.peer.endpoint, nullptr, server.params, &server.log));
  EXPECT_TRUE(server.log.has("error:Expected Certificates, but did not receive it.."));
}

TEST(TlsKeyExchange, NamedCurveNames) {
  CharBuilder name;
  // The names end at 25, so 0 and 26 are the neighbours on both sides. 29 is x25519, which the key
  // exchange knows but this function has no name for.
  EXPECT_FALSE(namedCurveName(0, name));
  EXPECT_FALSE(namedCurveName(26, name));
  EXPECT_FALSE(namedCurveName(29, name));
  struct Case {
    std::int32_t id;
    const char* name;
  } cases[] = {{1, "sect163k1"}, {14, "sect571r1"}, {22, "secp256k1"}, {23, "secp256r1"}, {24, "secp384r1"},
               {25, "secp521r1"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(namedCurveName(c.id, name));
    // One builder serves all rows, so each call has to replace the name before it and not add to
    // it.
    EXPECT_STREQ(name.getString(), c.name);
  }
}

TEST(TlsKeyExchange, EnsureSettingsTakesTheEnginesMinimum) {
  Tls engine;
  engine.minRsaKeyBits = 3072;
  ASSERT_TRUE(engine.ensureTlsSettings());
  // The engine's minimum has to reach the settings copy, which holds a field of its own for it.
  EXPECT_EQ(engine.settingsCopy->minRsaKeySize, 3072);
  engine.minRsaKeyBits = 1024;
  ASSERT_TRUE(engine.ensureTlsSettings());
  // Once the copy exists, a lower value in the engine does not bring its minimum down.
  EXPECT_EQ(engine.settingsCopy->minRsaKeySize, 3072);
}

}  // namespace
