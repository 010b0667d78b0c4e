// The ServerHello: parse errors, the checks against the hello we sent
// (suite, version, compression, downgrade mark, key share), the TLS 1.3
// shared secret, the HelloRetryRequest, and the two TLS 1.3 messages a
// client checks and drops.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/pubkey/ecc_key.h"

namespace {

using namespace tls_test;

// The complete record expected for a refusal: content type 21 is an alert, the payload is 2 bytes,
// 02 means fatal and 0x2f is 47, illegal_parameter.
const std::string kAlert47 = recordHeader(21, 1, 2) + "\x02\x2f";

// Holds the return value and the raw bytes sent during the call, so a test can show both that a
// hello was refused and exactly which alert went out.
struct Outcome {
  bool ok = false;
  std::string wire;
};

// Hands the body to processServerHello of the client and collects what the
// engine sent back.
Outcome process(ClientSide& client, const std::string& body) {
  Outcome o;
  RawPeer raw;
  // Reading starts before the call so an alert is collected as it is sent. The bytes are copied
  // only after the endpoint is terminated and the reader stopped.
  raw.startReading();
  o.ok = client.engine.processServerHello(reinterpret_cast<const std::uint8_t*>(body.data()),
                                          static_cast<std::uint32_t>(body.size()), raw.endpoint, client.params,
                                          &client.log);
  raw.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
  raw.stopReading();
  o.wire = raw.received;
  return o;
}

// A hello that a default TLS 1.3 client accepts. Callers rely on the order of the extensions: they
// overwrite index 0, the key share, and leave supported_versions at index 1, which is what selects
// TLS 1.3. Group 29 is x25519.
HelloFields tls13Hello(std::uint16_t suite = 0x1301, const std::string& share = serverX25519Share()) {
  HelloFields s;
  s.suite = suite;
  s.sessionId = std::string(32, '\x11');
  s.extensions = {keyShareExtension(29, share), supportedVersionExtension(4)};
  return s;
}

// Builds a 32-byte random, 24 + 7 + 1, whose last eight bytes are the TLS 1.3 downgrade mark. A
// last byte of 1 stands for TLS 1.2 and 0 for TLS 1.1 or below; other values are no mark.
std::string downgradeRandom(std::uint8_t last) {
  return std::string(24, '\x33') + "DOWNGRD" + std::string(1, static_cast<char>(last));
}

// Each row breaks one length or field. The cuts follow the layout: 2 bytes of version and 32 of
// random make 34, and the session id's length byte makes 35. Cutting at 45 therefore leaves 10 of
// the 32 id bytes, and 35 + 32 + 2 leaves two of the three bytes for suite and compression.
TEST(TlsServerHello, MalformedHellosGetIllegalParameter) {
  const std::string base = serverHelloBody(HelloFields());  // no extensions
  HelloFields withSid;
  withSid.sessionId = std::string(32, 's');
  const std::string sid = serverHelloBody(withSid);
  // Rows that append a block to base give its length first, and an extension header takes 4 bytes.
  // A block of 6 holding an empty extension thus has 2 bytes left over, and a block of 13 fits a
  // key share of 4 + 2 + 2 + 5 bytes exactly, so only the inner length of 32 is wrong.
  struct Case {
    const char* what;
    bool tls13;
    std::string body;
    const char* line;
  } cases[] = {
      {"empty", false, "", "error:Zero-length ServerHello"},
      {"20 bytes", false, base.substr(0, 20), "error:ServerHello too short (1)."},
      {"version and random only", false, base.substr(0, 34), "error:ServerHello too short (2)."},
      {"session id longer than the rest", false, sid.substr(0, 45), "error:ServerHello too short (3)."},
      {"no room for suite and compression", false, sid.substr(0, 35 + 32 + 2), "error:ServerHello too short (4)."},
      {"one byte after the compression", false, base + "x", "error:ServerHello too long."},
      {"two bytes after the compression", false, base + "xy", "error:ServerHello too long."},
      {"extension block of 3", false, base + u16(3) + "abc", "error:ServerHello extensions length too short."},
      {"extension block past the end", false, base + u16(9) + extension(23, ""),
       "error:ServerHello extensions length too long."},
      {"extension past its block", false, base + u16(6) + u16(23) + u16(3) + "ab",
       "error:Specific ServerHello extension length too long."},
      {"bytes left in the block", false, base + u16(6) + extension(23, "") + "zz", "error:ServerHello too long."},
      {"supported_versions of one byte", true, base + u16(5) + extension(43, "\x03"),
       "error:Invalid supported_versions extension."},
      {"x25519 share of 31 bytes", true, serverHelloBody(tls13Hello(0x1301, std::string(31, 'k'))),
       "error:ServerHello x25519 public key is missing or not the correct size."},
      {"share longer than its extension says", true,
       base + u16(13) + extension(51, u16(29) + u16(32) + "short"), "error:Invalid key_share extension"},
      {"share group 24", true,
       serverHelloBody([] {
         HelloFields s = tls13Hello();
         // 97 bytes is the right size for an uncompressed point of group 24, secp384r1 (1 + 2 *
         // 48), so the group is what gets refused, not the length.
         s.extensions[0] = keyShareExtension(24, std::string(97, 'k'));
         return s;
       }()),
       "error:Unexpected key_share group"},
      {"cookie of a wrong length in a retry", true,
       serverHelloBody([] {
         HelloFields s;
         // The cookie is read in a retry, so the row needs the special random that marks one.
         s.random = kHelloRetryRandom;
         s.suite = 0x1301;
         // The cookie's own length says 9 while 3 bytes follow; the extension around it is well
         // formed.
         s.extensions = {supportedVersionExtension(4), extension(44, u16(9) + "abc")};
         return s;
       }()),
       "error:Invalid cookie extension."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a new client, so no state from an earlier hello can affect the result.
    ClientSide client(c.tls13);
    ASSERT_TRUE(client.ok);
    const Outcome o = process(client, c.body);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
    // Comparing everything received shows that one alert was sent and nothing else.
    EXPECT_EQ(hexOf(o.wire), hexOf(kAlert47));
    // A refused hello must leave no trace in the engine: nothing queued for the handshake code and
    // no version negotiated.
    EXPECT_FALSE(client.engine.hasQueuedHandshakeMsg());
    EXPECT_EQ(client.engine.negotiatedMajor, 0);
  }
}

TEST(TlsServerHello, CheckedAgainstTheHelloSent) {
  struct Case {
    const char* what;
    bool tls13;
    const char* allowed;
    // Runs after the client is built and before the hello is processed, so it changes the limits
    // the engine checks against.
    std::function<void(Tls&)> setup;
    HelloFields hello;
    bool ok;
    const char* line;
    // The alert code expected on the wire, or -1 for a hello that is accepted. The sign also picks
    // which set of checks the loop makes.
    int alert;
  };
  // Builds a hello without extensions, so the version field itself decides the version: minor 1, 2
  // and 3 are TLS 1.0, 1.1 and 1.2. The default random carries no downgrade mark.
  const auto helloOf = [](std::uint8_t minor, std::uint16_t suite, const std::string& random = std::string(32, 'r'),
                       std::uint8_t compression = 0) {
    HelloFields s;
    s.minor = minor;
    s.suite = suite;
    s.random = random;
    s.compression = compression;
    return s;
  };
  // The version field says TLS 1.2 and supported_versions repeats it. That extension may only
  // select TLS 1.3 or later, so the hello is refused although the client could speak TLS 1.2.
  HelloFields svOld = helloOf(3, 0xC02F);
  svOld.extensions = {supportedVersionExtension(3)};
  HelloFields noShare = tls13Hello();
  noShare.extensions = {supportedVersionExtension(4)};
  const auto none = [](Tls&) {};
  // The expected line tells which check refused the hello, since most rows share alert 47. Suite
  // 0x1304 fails as not offered, while 0x1301 under TLS 1.2 gets as far as the version check. GCM
  // and SHA-256 suites need TLS 1.2, so 0xC02F fails with minor 2 and 0x003C with minor 1. A
  // downgrade mark refuses the hello only when the client offered something higher than the
  // version chosen; otherwise it is just logged.
  Case cases[] = {
      {"TLS 1.2 accepted", false, "", none, helloOf(3, 0xC02F), true, "info:ServerHello is OK.", -1},
      {"TLS 1.3 accepted", true, "", none, tls13Hello(), true, "info:ServerHello is OK.", -1},
      {"a suite not offered", true, "TLS_AES_256_GCM_SHA384", none, tls13Hello(0x1301), false,
       "error:Server chose a cipher suite that was not offered.", 47},
      {"RC4 under best-practices", false, "best-practices", none, helloOf(3, 0x0005), false,
       "error:Server chose a cipher suite that was not offered.", 47},
      {"a suite the table lacks", false, "", none, helloOf(3, 0x1304), false,
       "error:Server chose a cipher suite that was not offered.", 47},
      {"03 04 with TLS 1.3 off", false, "", none, tls13Hello(), false,
       "error:Server chose a version that was not offered.", 47},
      {"below the minimum", false, "", [](Tls& e) { e.minMinor = 2; }, helloOf(1, 0x002F), false,
       "error:Server chose a version that was not offered.", 47},
      {"above the maximum", false, "", [](Tls& e) { e.requestedMaxMinor = 2; }, helloOf(3, 0x002F), false,
       "error:Server chose a version that was not offered.", 47},
      {"supported_versions below TLS 1.3", true, "", none, svOld, false,
       "error:Server selected a version below TLS 1.3 in supported_versions.", 47},
      {"compression 1", false, "", none, helloOf(3, 0xC02F, std::string(32, 'r'), 1), false,
       "error:Server chose a compression method that was not offered.", 47},
      {"GCM under TLS 1.1", false, "", none, helloOf(2, 0xC02F), false,
       "error:The cipher suite chosen is not valid for the negotiated version.", 47},
      {"SHA-256 MAC under TLS 1.0", false, "", none, helloOf(1, 0x003C), false,
       "error:The cipher suite chosen is not valid for the negotiated version.", 47},
      {"a TLS 1.3 suite under TLS 1.2", false, "", none, helloOf(3, 0x1301), false,
       "error:The cipher suite chosen is not valid for the negotiated version.", 47},
      {"a TLS 1.2 suite under TLS 1.3", true, "", none, tls13Hello(0xC02F), false,
       "error:The cipher suite chosen is not valid for the negotiated version.", 47},
      {"downgrade to 1.2 while 1.3 was offered", true, "", none, helloOf(3, 0xC02F, downgradeRandom(1)), false,
       "info:TLS 1.3 server is negotiating TLS 1.2...", 47},
      {"downgrade below 1.2 while 1.3 was offered", true, "", none, helloOf(3, 0xC02F, downgradeRandom(0)), false,
       "info:TLS 1.3 server is negotiating TLS 1.1 or below...", 47},
      {"downgrade below 1.2 while 1.2 was offered", false, "", none, helloOf(2, 0x002F, downgradeRandom(0)), false,
       "error:Server signals a downgrade from a higher version that both sides support.", 47},
      {"the mark with nothing higher offered", false, "", none, helloOf(3, 0xC02F, downgradeRandom(1)), true,
       "info:TLS 1.3 server is negotiating TLS 1.2...", -1},
      {"a mark with another last byte", true, "", none, helloOf(3, 0xC02F, downgradeRandom(2)), true,
       "info:ServerHello is OK.", -1},
      {"TLS 1.3 without a key share", true, "", none, noShare, false,
       "error:TLS 1.3 ServerHello without a key share.", 47},
      {"the all-zero x25519 point", true, "", none, tls13Hello(0x1301, std::string(32, '\0')), false,
       "error:The x25519 shared secret is all zero.", 47},
      {"a share for a group not sent", true, "", none,
       [] {
         HelloFields s = tls13Hello();
         // Group 23 is secp256r1 and 04 plus 64 bytes is the right length for its point. The
         // client made only an x25519 key, so there is no private key to combine the share with.
         s.extensions[0] = keyShareExtension(23, "\x04" + std::string(64, 'p'));
         return s;
       }(),
       false, "error:Missing our auto-generated secp256r1 private key", 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSide client(c.tls13, c.allowed);
    ASSERT_TRUE(client.ok);
    c.setup(client.engine);
    const Outcome o = process(client, serverHelloBody(c.hello));
    EXPECT_EQ(o.ok, c.ok) << client.log.joined();
    EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
    if (c.alert < 0) {
      EXPECT_EQ(hexOf(o.wire), "");
      // An accepted hello waits in the queue; 2 is the handshake type of ServerHello.
      EXPECT_EQ(client.engine.peekHandshakeMsgType(), 2);
      // The accepted rows with extensions all select TLS 1.3 through supported_versions, so 4 is
      // expected there. In the others the version field is the negotiated version.
      EXPECT_EQ(client.engine.negotiatedMinor, c.hello.extensions.empty() ? c.hello.minor : 4);
      EXPECT_EQ(client.engine.currentSuite.id, c.hello.suite);
    } else {
      EXPECT_EQ(hexOf(o.wire), hexOf(recordHeader(21, 1, 2) + std::string{'\x02', static_cast<char>(c.alert)}));
      EXPECT_FALSE(client.engine.hasQueuedHandshakeMsg());
    }
  }
}

// Computes each secret a second time from the server's side. Both sides of a Diffie-Hellman
// exchange must reach the same bytes, so no fixed test vectors are needed.
TEST(TlsServerHello, SharedSecretsOfBothGroups) {
  // x25519: the server's secret with our public key gives the same bytes.
  ClientSide x(true);
  ASSERT_TRUE(x.ok);
  std::uint8_t secret[32];
  // The bytes 7, 8, up to 38 have to be the private key behind serverX25519Share(7) below;
  // changing one 7 without the other makes the secrets differ.
  for (int i = 0; i < 32; ++i) secret[i] = static_cast<std::uint8_t>(7 + i);
  ASSERT_TRUE(process(x, serverHelloBody(tls13Hello(0x1303, serverX25519Share(7)))).ok) << x.log.joined();
  std::uint8_t expected[32];
  // Uses the server's private key with the client's public key, the mirror image of what the
  // engine did with the share it received.
  ASSERT_TRUE(x25519SharedSecret(secret, x.engine.keyShareX25519Public.getData(), expected));
  EXPECT_EQ(hexOf(x.engine.premasterSecret), hexOf(expected, 32));
  EXPECT_EQ(x.engine.currentSuite.id, 0x1303);

  // secp256r1 under the option text, and a point off the curve.
  ClientSide p(true, "", "Tls13KeyShareSecp256r1");
  ASSERT_TRUE(p.ok);
  EccKey server;
  NullLog quiet;
  // A fresh server key is made on each run, so the test compares the two computations and not a
  // stored result.
  ASSERT_TRUE(server.generateNewKey_ecc("secp256r1", nullptr, quiet));
  ByteBuffer point;
  ASSERT_TRUE(server.exportEccPoint(point));
  HelloFields hello = tls13Hello(0x1302);
  hello.extensions[0] = keyShareExtension(23, bytesOf(point));
  ASSERT_TRUE(process(p, serverHelloBody(hello)).ok) << p.log.joined();
  ByteBuffer theirs;
  ASSERT_TRUE(server.sharedSecret(*p.engine.keyShareEcKey, theirs, quiet));
  EXPECT_EQ(hexOf(p.engine.premasterSecret), hexOf(theirs));
  // The secret is the x coordinate alone, 32 bytes for this curve, not the 65-byte point.
  EXPECT_EQ(p.engine.premasterSecret.getSize(), 32u);

  ClientSide off(true, "", "Tls13KeyShareSecp256r1");
  std::string bent = bytesOf(point);
  // Byte 0 is the 04 prefix, 1 to 32 are x and 33 to 64 are y. Flipping the lowest bit of y keeps
  // the length and prefix valid but takes the point off the curve, so only loading the key can
  // refuse it.
  bent[64] ^= 1;
  hello.extensions[0] = keyShareExtension(23, bent);
  const Outcome o = process(off, serverHelloBody(hello));
  EXPECT_FALSE(o.ok);
  EXPECT_TRUE(off.log.has("error:Failed to load/parse ServerHello secp256r1 public key.")) << off.log.joined();
  EXPECT_EQ(hexOf(o.wire), hexOf(kAlert47));
}

TEST(TlsServerHello, FieldsAndExtensionsKept) {
  ClientSide client(false);
  client.log.setVerbose(true);
  HelloFields s;
  s.sessionId = "0123456789";
  // The literal is split after \x03 because a, b and c are hex digits and would otherwise join the
  // escape. The 3 is the length of the data after it. The empty extensions are read as flags, and
  // 1234 stands for an unknown type, which is logged and does not refuse the hello.
  s.extensions = {extension(0xFF01, std::string("\x03" "abc", 4)), extension(23, ""), extension(5, ""),
                  extension(13, ""), extension(0x3374, "npn"), extension(1234, "x")};
  const Outcome o = process(client, serverHelloBody(s));
  ASSERT_TRUE(o.ok) << client.log.joined();
  // Takes the hello off the queue. The caller then owns it and has to hand it to releaseMsg, after
  // the last check that reads it.
  TlsServerHello* hello = client.engine.dequeueServerHello(nullptr);
  ASSERT_NE(hello, nullptr);
  EXPECT_EQ(hello->majorVersion, 3);
  EXPECT_EQ(hello->minorVersion, 3);
  EXPECT_EQ(bytesOf(hello->random), s.random);
  EXPECT_EQ(bytesOf(hello->sessionId), s.sessionId);
  EXPECT_TRUE(hello->hasCipherSuite(0xC0, 0x2F));
  EXPECT_TRUE(hello->renegotiationInfo);
  // The length byte is stripped here, unlike the cookie of a retry, which is kept with its length.
  EXPECT_EQ(bytesOf(hello->renegotiationData), "abc");
  EXPECT_TRUE(hello->extendedMasterSecret);
  EXPECT_TRUE(hello->statusRequest);
  EXPECT_TRUE(hello->signatureAlgorithms);
  EXPECT_FALSE(hello->helloRetryRequest);
  releaseMsg(hello);
  for (const char* line : {"HelloExtension=renegotiation_info", "HelloExtension=next_protocol_negotiation",
                           "HelloExtension=1234", "HelloExtensionLen=3", "negotiatedTlsVersion=TLS 1.2",
                           "negotiatedCipherSuite=TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"})
    EXPECT_TRUE(client.log.has(line)) << line;

  // Renegotiation data whose length byte is wrong, or missing, refuses
  // the hello: kept as empty it would pass for a first handshake's.
  for (const std::string& data : {std::string("\x05" "abc", 4), std::string()}) {
    ClientSide bad(false);
    // The first data announces 5 bytes where 3 follow; the second lacks even the length byte.
    s.extensions = {extension(0xFF01, data)};
    EXPECT_FALSE(process(bad, serverHelloBody(s)).ok);
    EXPECT_TRUE(bad.log.has("error:Error in renegotiate extension data."));
    EXPECT_FALSE(bad.engine.hasQueuedHandshakeMsg());
  }
}

// Builds a HelloRetryRequest, which is a ServerHello with a fixed random. Its key share is only
// the two-byte group, without a key. A group of 0 or an empty cookie leaves that extension out.
// supported_versions must stay first, because a case below erases it by position.
HelloFields retry(std::int32_t group, const std::string& cookie = "", std::uint16_t suite = 0x1302) {
  HelloFields s;
  s.random = kHelloRetryRandom;
  s.suite = suite;
  s.extensions = {supportedVersionExtension(4)};
  if (group) s.extensions.push_back(extension(51, u16(static_cast<std::uint32_t>(group))));
  if (!cookie.empty()) s.extensions.push_back(extension(44, u16(static_cast<std::uint32_t>(cookie.size())) + cookie));
  return s;
}

TEST(TlsServerHello, HelloRetryRequest) {
  ClientSide client(true);
  ASSERT_TRUE(client.ok);
  ASSERT_TRUE(process(client, serverHelloBody(retry(23, "cookie!"))).ok) << client.log.joined();
  TlsServerHello* hello = client.engine.dequeueServerHello(nullptr);
  ASSERT_NE(hello, nullptr);
  EXPECT_TRUE(hello->helloRetryRequest);
  EXPECT_EQ(hello->keyShareGroup, 23);
  EXPECT_EQ(hello->keyShareKey.getSize(), 0u);
  // The cookie is kept with its two-byte length, the form in which the cookie extension carries
  // it.
  EXPECT_EQ(bytesOf(hello->cookie), u16(7) + "cookie!");
  // The engine remembers the retry's suite, because the ServerHello that follows has to name the
  // same one.
  EXPECT_EQ(client.engine.helloRetrySuite, 0x1302);
  // A retry carries no server key, so there can be no shared secret yet.
  EXPECT_EQ(client.engine.premasterSecret.getSize(), 0u);
  releaseMsg(hello);

  // Without TLS 1.3 the same random is only a random: its key share is
  // one without a key.
  ClientSide off(false);
  EXPECT_FALSE(process(off, serverHelloBody(retry(23))).ok);
  EXPECT_TRUE(off.log.has("error:key_share extension remaining msgLen too small.")) << off.log.joined();
  ClientSide offNoShare(false);
  // Without the key share the hello parses, and the TLS 1.3 version in supported_versions is then
  // what gets it refused.
  EXPECT_FALSE(process(offNoShare, serverHelloBody(retry(0))).ok);
  EXPECT_TRUE(offNoShare.log.has("error:Server chose a version that was not offered.")) << offNoShare.log.joined();

  struct Case {
    const char* what;
    // The suite of a retry already taken, or 0 for none. Setting it directly spares the case a
    // first retry round.
    std::int32_t heldSuite;
    HelloFields hello;
    const char* line;
    // A second retry is a message out of turn and gets 10, unexpected_message; wrong contents get
    // 47.
    int alert;
  } cases[] = {
      {"a second retry", 0x1302, retry(23), "error:Received a second HelloRetryRequest.", 10},
      {"a retry for the share already sent", 0, retry(29),
       "error:HelloRetryRequest asks for the key share already sent.", 47},
      {"a retry without TLS 1.3", 0,
       [] {
         HelloFields s = retry(23);
         // Drops supported_versions, so the retry random arrives in a hello that selects TLS 1.2.
         s.extensions.erase(s.extensions.begin());
         return s;
       }(),
       "error:HelloRetryRequest without TLS 1.3.", 47},
      {"a ServerHello whose suite differs from the retry's", 0x1302, tls13Hello(0x1301),
       "error:ServerHello cipher suite differs from the HelloRetryRequest's.", 47},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSide side(true);
    side.engine.helloRetrySuite = c.heldSuite;
    const Outcome o = process(side, serverHelloBody(c.hello));
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(side.log.has(c.line)) << side.log.joined();
    EXPECT_EQ(hexOf(o.wire), hexOf(recordHeader(21, 1, 2) + std::string{'\x02', static_cast<char>(c.alert)}));
  }
}

// Type 8 is EncryptedExtensions and type 4 NewSessionTicket. For type 8 only the outer length is
// checked: 5 with 4 bytes behind it fails, while 4 passes although "abcd" is no valid extension.
TEST(TlsServerHello, EncryptedExtensionsAndTicketsAreCheckedAndDropped) {
  struct Case {
    std::uint8_t type;
    std::string body;
    bool ok;
    // Null for accepted messages, where no log line is expected.
    const char* line;
  } cases[] = {
      {8, std::string(1, '\0'), false, "error:Invalid EncrytpedExtensions handshake message."},
      {8, std::string("\x00\x05" "abcd", 6), false, "error:Incomplete EncrytpedExtensions handshake message."},
      {8, std::string("\x00\x04" "abcd", 6), true, nullptr},
      {8, std::string("\x00\x00", 2), true, nullptr},
      {4, "\x01", false, "error:Invalid NewSessionTicket handshake message."},
      {4, std::string("\xff\xff" "abcd", 6), false, "error:Incomplete NewSessionTicket handshake message."},
      {4, std::string("\x00\x00\x1c\x20" "ageadd" "\x00\x00\x01t\x00\x00", 16), true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hexOf(c.body));
    ClientSide client(true);
    // A ticket arrives after the handshake and EncryptedExtensions during it, so the engine is put
    // in the matching state.
    client.engine.handshakeComplete = c.type == 4;
    // Emptied so that the comparison at the end sees only the message sent here.
    client.engine.transcript.clear();
    RawPeer raw;
    const std::string message = handshakeMessage(c.type, c.body);
    ASSERT_TRUE(raw.write(plainRecord(22, message)));
    TlsReadStatus status;
    EXPECT_EQ(client.engine.readIncomingMessages(true, raw.endpoint, 1000, client.params, status, &client.log), c.ok);
    if (c.line) {
      EXPECT_TRUE(client.log.has(c.line)) << client.log.joined();
    }
    EXPECT_FALSE(client.engine.hasQueuedHandshakeMsg());
    // The whole message, header included, enters the transcript even when it is refused or
    // dropped. Later handshake hashes cover it, so leaving out a dropped message would make them
    // differ from the server's.
    EXPECT_EQ(bytesOf(client.engine.transcript), message);
  }
}

}  // namespace
