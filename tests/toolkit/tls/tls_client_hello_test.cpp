// The ClientHello: the suites the allowed-cipher text gives, the bytes with
// the extensions in their order, the padding to 512 bytes, the key shares,
// and the second hello after a HelloRetryRequest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

using namespace tls_test;

using Ids = std::vector<std::int32_t>;

// The parts of a ClientHello message.
struct ParsedHello {
  // Cuts the message from front to back and leaves ok false when the outer length or the extension
  // total does not fit. Fields cut before that point keep their values, so a test has to assert ok
  // before it uses them.
  explicit ParsedHello(const ByteBuffer& message) {
    const std::string m = bytesOf(message);
    if (m.size() < 4 || m[0] != 1) return;
    // The handshake header is one type byte and a 24-bit length that leaves out the header itself:
    // a 512-byte message carries 0001fc, which is 508.
    const std::uint32_t n = (std::uint32_t(std::uint8_t(m[1])) << 16) | (std::uint32_t(std::uint8_t(m[2])) << 8) |
                            std::uint8_t(m[3]);
    if (n != m.size() - 4) return;
    body = m.substr(4);
    // From here p is the offset in body. Version and random take 34 bytes; the session id and the
    // compression list have a one-byte length, the suites a two-byte one.
    std::size_t p = 0;
    version = hexOf(body.substr(p, 2));
    random = body.substr(p + 2, 32);
    p += 34;
    sessionId = body.substr(p + 1, std::uint8_t(body[p]));
    p += 1 + sessionId.size();
    const std::size_t suitesLength = (std::size_t(std::uint8_t(body[p])) << 8) | std::uint8_t(body[p + 1]);
    suites = fromHex(hexOf(body.substr(p + 2, suitesLength)));
    p += 2 + suitesLength;
    compression = hexOf(body.substr(p, 1 + std::uint8_t(body[p])));
    p += 1 + std::uint8_t(body[p]);
    unpaddedLength = p;
    const std::size_t extLength = (std::size_t(std::uint8_t(body[p])) << 8) | std::uint8_t(body[p + 1]);
    p += 2;
    if (p + extLength != body.size()) return;
    unpaddedLength += 2;
    while (p + 4 <= body.size()) {
      const std::int32_t type = (std::int32_t(std::uint8_t(body[p])) << 8) | std::uint8_t(body[p + 1]);
      const std::size_t len = (std::size_t(std::uint8_t(body[p + 2])) << 8) | std::uint8_t(body[p + 3]);
      extensions.emplace_back(type, body.substr(p + 4, len));
      // Padding is the one extension left out of the sum, so the result is the body length that
      // the padding rule goes by.
      if (type != 0x0015) unpaddedLength += 4 + len;
      p += 4 + len;
    }
    // A last extension whose length runs past the end leaves p beyond body.size(), which makes
    // this false.
    ok = p == body.size();
  }
  Ids types() const {
    Ids t;
    for (const auto& e : extensions) t.push_back(e.first);
    return t;
  }
  // Gives the first extension of that type, or null. The pointer reaches into extensions, so it is
  // valid only while this object lives unchanged.
  const std::string* find(std::int32_t type) const {
    for (const auto& e : extensions)
      if (e.first == type) return &e.second;
    return nullptr;
  }
  bool ok = false;
  std::string body;
  std::string version;
  std::string random;
  std::string sessionId;
  ByteBuffer suites;
  std::string compression;
  // Body bytes without the four-byte message header and without the padding extension, but with
  // the two-byte length of the extension list.
  std::size_t unpaddedLength = 0;
  std::vector<std::pair<std::int32_t, std::string>> extensions;
};

// The order is the preference sent to the server, so tests compare whole sequences. 0xC02B stands
// in it twice, and an expectation with it once would fail.
const Ids kBestPractices = {0x1301, 0x1303, 0x1302, 0xC02B, 0xCCA8, 0xCCA9, 0xCCAA, 0xC013, 0x0033, 0x002F, 0xC014,
                            0x0039, 0x0035, 0xC027, 0x0067, 0x003C, 0x006B, 0x003D, 0xC028, 0xC02F, 0x009E, 0x009C,
                            0xC030, 0x009F, 0x009D, 0xC02B, 0xC009, 0xC023, 0xC00A, 0xC024, 0xC02C};
// The default offer in the same order with its CBC suites taken out, so that the AEAD suites
// remain.
const Ids kSecondHello = {0x1301, 0x1303, 0x1302, 0xC02B, 0xCCA8, 0xCCA9, 0xCCAA, 0xC02F,
                          0x009E, 0x009C, 0xC030, 0x009F, 0x009D, 0xC02B, 0xC02C};

// Entries are split at commas, trimmed and matched without regard to case. They add suites in the
// order of the text, and one already present is not added again: in GCM,AES256,gcm the second
// entry skips 0x1302 and the third adds nothing. Unknown entries add nothing. RSA sizes set a
// minimum, the smallest winning: RSA2048,RSA512,RSA1024 leaves 512. Empty text gives the default
// suites and leaves 777 alone, while best-practices also sets 2048.
TEST(TlsClientHello, SuitesFromTheAllowedCipherText) {
  struct Case {
    const char* text;
    // Below minor 3 the GCM suites drop out: AES128 at minor 1 loses 0x1301, 0xC02B, 0xC02F,
    // 0x009E and 0x009C.
    std::int32_t requestedMinor;
    bool secondHello;
    Ids suites;
    std::int32_t minRsa;  // the settings' value afterwards (777 before)
  } cases[] = {
      {"", 3, false, kBestPractices, 777},
      {"  best-PRACTICES ", 3, false, kBestPractices, 2048},
      {"", 3, true, kSecondHello, 777},
      {"tls_rsa_with_aes_128_cbc_sha, RSA2048", 3, false, {0x002F}, 2048},
      {"AES128-CBC", 3, false,
       {0x1301, 0xC02B, 0xC013, 0x0033, 0x002F, 0xC027, 0x0067, 0x003C, 0xC02F, 0x009E, 0x009C, 0xC009, 0xC023}, 777},
      {"AES128", 1, false, {0xC013, 0x0033, 0x002F, 0xC027, 0x0067, 0x003C, 0xC009, 0xC023}, 777},
      {"AES", 3, false, {0x1302, 0xC014, 0x0039, 0x0035, 0x006B, 0x003D, 0xC028, 0xC030, 0x009F,
                         0x009D, 0xC00A, 0xC024, 0xC02C, 0x1301, 0xC02B, 0xC013, 0x0033, 0x002F,
                         0xC027, 0x0067, 0x003C, 0xC02F, 0x009E, 0x009C, 0xC009, 0xC023}, 777},
      {"GCM", 3, false, {0x1301, 0x1302, 0xC02B, 0xC02F, 0x009E, 0x009C, 0xC030, 0x009F, 0x009D, 0xC02C}, 777},
      {"rc4,3des", 3, false, {0xC011, 0x0005, 0x0004, 0xC012, 0x0016, 0x000A}, 777},
      {"ARCFOUR, 3DES-CBC", 3, true, {}, 777},
      {"TLS_RSA_WITH_RC4_128_MD5,TLS_RSA_WITH_DES_CBC_SHA", 3, false, {0x0004, 0x0009}, 777},
      {"GCM,AES256,gcm", 3, false, {0x1301, 0x1302, 0xC02B, 0xC02F, 0x009E, 0x009C, 0xC030, 0x009F, 0x009D, 0xC02C,
                                    0xC014, 0x0039, 0x0035, 0x006B, 0x003D, 0xC028, 0xC00A, 0xC024}, 777},
      {"RSA2048,RSA512,RSA1024", 3, false, {}, 512},
      {"RSA2048, RSA1024", 3, false, {}, 1024},
      {"bogus, SECURE-RENEGOTIATION", 3, false, {}, 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(c.secondHello);
    Tls engine;
    engine.requestedMaxMinor = c.requestedMinor;
    TlsSettings settings;
    settings.minRsaKeySize = 777;
    settings.allowedCiphers.setUtf8(c.text);
    SocketParams params(nullptr);
    RecordingLog log;
    log.setVerbose(true);
    ASSERT_TRUE(engine.initClientHello(false, settings, params, &log));
    if (c.secondHello) {
      ASSERT_TRUE(engine.initClientHello(true, settings, params, &log));
    }
    EXPECT_EQ(suiteIds(engine.clientHello->cipherSuites), c.suites);
    EXPECT_EQ(settings.minRsaKeySize, c.minRsa);
    // The caller's text is left as it was.
    EXPECT_STREQ(settings.allowedCiphers.getUtf8(), c.text);
  }
  // The switches filter the default offer too.
  Tls engine;
  // 0x1301 and 0x1302 fall to the GCM switch and 0xCCA8 to the ECDHE one; 0x1303 stays because it
  // needs neither, and 0xCCAA because its key exchange is DHE.
  engine.allowEcdhe = false;
  engine.allowGcm = false;
  TlsSettings settings;
  SocketParams params(nullptr);
  RecordingLog log;
  log.setVerbose(true);
  ASSERT_TRUE(engine.initClientHello(false, settings, params, &log));
  EXPECT_EQ(suiteIds(engine.clientHello->cipherSuites),
            (Ids{0x1303, 0xCCAA, 0x0033, 0x002F, 0x0039, 0x0035, 0x0067, 0x003C, 0x006B, 0x003D}));
  EXPECT_TRUE(log.has("skip_requiresECDHE=TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"));
  EXPECT_TRUE(log.has("skip_requiresGCM=TLS_AES_128_GCM_SHA256"));
}

TEST(TlsClientHello, FirstHelloFields) {
  TlsSessionInfo session;
  session.sessionId.appendFill(0x77, 32);
  Tls engine;
  engine.requestedMaxMinor = 3;
  TlsSettings settings;
  SocketParams params(nullptr);
  params.resumeTlsSession = true;
  params.tlsSessionToResume = &session;
  RecordingLog log;
  ASSERT_TRUE(engine.initClientHello(false, settings, params, &log));
  ByteBuffer bytes;
  ASSERT_TRUE(TlsClientHello_buildMessage(*engine.clientHello, engine, false, false, ByteBuffer(), CharBuilder(),
                                          true, false, bytes, &log));
  ParsedHello h(bytes);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.version, "0303");
  EXPECT_EQ(h.sessionId, std::string(32, '\x77'));
  EXPECT_EQ(h.compression, "0100");
  EXPECT_EQ(suiteIds(h.suites), kBestPractices);
  EXPECT_TRUE(log.has("info:Attempting to re-use SSL/TLS session."));
  // Four bytes of time, then 28 random ones.
  const std::uint32_t seconds = (std::uint32_t(std::uint8_t(h.random[0])) << 24) |
                                (std::uint32_t(std::uint8_t(h.random[1])) << 16) |
                                (std::uint32_t(std::uint8_t(h.random[2])) << 8) | std::uint8_t(h.random[3]);
  // The clock may tick between building and checking, so a few seconds either way are accepted.
  EXPECT_LE(std::abs(static_cast<long long>(seconds) - static_cast<long long>(std::time(nullptr))), 5);
}

// The pairs of a signature_algorithms body that must never be offered:
// anything with MD5 (01 xx), anonymous (xx 00) and the EdDSA schemes
// (08 07, 08 08) no check of ours accepts; empty when none is there.
std::string unwantedSchemes(const std::string& body) {
  std::string found;
  // Index 2 skips the list's own length. The pair 0804 passes, while 0807 is added to the result
  // as text, so a failed check shows which pairs were found.
  for (std::size_t i = 2; i + 1 < body.size(); i += 2) {
    const std::uint8_t high = static_cast<std::uint8_t>(body[i]);
    const std::uint8_t low = static_cast<std::uint8_t>(body[i + 1]);
    if (high == 1 || low == 0 || (high == 8 && (low == 7 || low == 8))) found += hexOf(body.substr(i, 2)) + " ";
  }
  return found;
}

TEST(TlsClientHello, ExtensionsInTheirOrder) {
  // Turning TLS 1.3 off removes supported_versions (002B), key_share (0033) and
  // psk_key_exchange_modes (002D) and brings in status_request (0005). Minor 2 also removes
  // signature_algorithms (000D), which TLS 1.2 introduced. The server name (0000) and ALPN (0010)
  // appear when there is a value for them.
  struct Case {
    const char* what;
    bool tls13;
    std::int32_t requestedMinor;
    const char* sni;
    const char* alpn;
    bool renegotiating;
    Ids types;
  } cases[] = {
      {"TLS 1.3 on", true, 3, "", nullptr, false,
       {0x002B, 0x000D, 0x0033, 0x000A, 0x0017, 0xFF01, 0x000B, 0x002D, 0x001C, 0x0015}},
      {"TLS 1.3 off", false, 3, "", nullptr, false, {0x000D, 0x000A, 0x0017, 0xFF01, 0x000B, 0x0005, 0x001C, 0x0015}},
      {"TLS 1.1 requested", false, 2, "", nullptr, false, {0x000A, 0x0017, 0xFF01, 0x000B, 0x0005, 0x001C, 0x0015}},
      {"every optional one", true, 3, "example.com", "h2", true,
       {0x002B, 0x000D, 0x0033, 0x000A, 0x0000, 0x0017, 0xFF01, 0x000B, 0x0010, 0x002D, 0x001C, 0x0015}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tls engine;
    engine.tls13Enabled = c.tls13;
    engine.requestedMaxMinor = c.requestedMinor;
    TlsSettings settings;
    SocketParams params(nullptr);
    ASSERT_TRUE(engine.initClientHello(false, settings, params, nullptr));
    if (c.alpn) {
      // ALPN is read from the engine's own settings copy and not from the settings given to
      // initClientHello, so the copy is made here.
      engine.settingsCopy = std::make_unique<TlsSettings>();
      engine.settingsCopy->alpnProtocol.setUtf8(c.alpn);
    }
    CharBuilder sni;
    sni.setString(c.sni);
    const ByteBuffer verify = fromHex("0102030405060708090a0b0c");
    ByteBuffer bytes;
    ASSERT_TRUE(TlsClientHello_buildMessage(*engine.clientHello, engine, false, c.renegotiating, verify, sni, true,
                                            c.tls13, bytes, nullptr));
    ParsedHello h(bytes);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.types(), c.types);
    EXPECT_EQ(bytes.getSize(), 512u);
    if (c.tls13) {
      // Eight bytes of versions, highest first: TLS 1.3, 1.2, 1.1 and 1.0.
      EXPECT_EQ(hexOf(*h.find(0x002B)), "080304030303020301");
      EXPECT_EQ(hexOf(*h.find(0x002D)), "0101");
      const std::string& share = *h.find(0x0033);
      // 0024 is 36 bytes of shares: group 001d (x25519), key length 0020 and 32 key bytes.
      EXPECT_EQ(hexOf(share.substr(0, 6)), "0024001d0020");
      EXPECT_EQ(share.substr(6), bytesOf(engine.keyShareX25519Public));
    }
    if (const std::string* sig = h.find(0x000D)) {
      EXPECT_EQ(hexOf(*sig), "001c0401050106010804080508060809080a080b02010403050306030203");
      EXPECT_EQ(unwantedSchemes(*sig), "");
    }
    EXPECT_EQ(hexOf(*h.find(0x000A)), "0008001d001700180019");
    EXPECT_EQ(hexOf(*h.find(0x000B)), "0100");
    EXPECT_EQ(hexOf(*h.find(0x001C)), "4001");
    EXPECT_EQ(hexOf(*h.find(0x0017)), "");
    // A first hello sends an empty renegotiated_connection, a renegotiating one the 12 verify
    // bytes behind their length 0c.
    EXPECT_EQ(hexOf(*h.find(0xFF01)), c.renegotiating ? "0c" + hexOf(verify) : "00");
    if (const std::string* status = h.find(0x0005)) {
      EXPECT_EQ(hexOf(*status), "0100000000");
    }
    if (*c.sni) {
      // 000e is 14: the name type 00, the two-byte length 000b and the 11 characters of
      // example.com.
      EXPECT_EQ(hexOf(*h.find(0x0000)), "000e00000b" + hexOf(std::string(c.sni)));
    }
    if (c.alpn) {
      EXPECT_EQ(hexOf(*h.find(0x0010)), "0003026832");
    }
  }
}

// Padding fills a hello of up to 504 bytes to 508 (a 512-byte message);
// longer ones go without. The SNI name sets the unpadded length.
ByteBuffer helloWithSni(std::size_t sniLength) {
  Tls engine;
  TlsSettings settings;
  SocketParams params(nullptr);
  ByteBuffer bytes;
  CharBuilder sni;
  sni.setString(std::string(sniLength, 'a').c_str());
  // ASSERT cannot be used in a function that returns a value. On failure bytes comes back as it
  // stands, and the caller's check of ok catches that.
  EXPECT_TRUE(engine.initClientHello(false, settings, params, nullptr) &&
              TlsClientHello_buildMessage(*engine.clientHello, engine, false, false, ByteBuffer(), sni, true, false,
                                          bytes, nullptr));
  return bytes;
}

TEST(TlsClientHello, PaddingTo512Bytes) {
  const ParsedHello base(helloWithSni(1));
  ASSERT_TRUE(base.ok);
  // With 300 unpadded bytes the padding is 4 header bytes and 204 zeros, which makes 508, and 512
  // with the message header. At 504 the padding extension has an empty body. At 505 it is left out
  // and the message is 505 + 4 = 509 bytes.
  struct Case {
    std::size_t unpadded;
    std::size_t message;
    bool padded;
  } cases[] = {{300, 512, true}, {503, 512, true}, {504, 512, true}, {505, 509, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unpadded);
    // The subtraction below is unsigned and would wrap if the base were already longer.
    ASSERT_GT(c.unpadded, base.unpaddedLength);
    // Each further character of the name adds one byte, so the difference from the base gives the
    // name length needed.
    const ByteBuffer bytes = helloWithSni(1 + c.unpadded - base.unpaddedLength);
    const ParsedHello h(bytes);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.unpaddedLength, c.unpadded);
    EXPECT_EQ(bytes.getSize(), c.message);
    const std::string* padding = h.find(0x0015);
    ASSERT_EQ(padding != nullptr, c.padded);
    if (padding) {
      EXPECT_EQ(*padding, std::string(504 - c.unpadded, '\0'));
      EXPECT_EQ(h.types().back(), 0x0015);
    }
  }
}

TEST(TlsClientHello, KeyShareGroupFollowsTheOptionText) {
  // The option is found among comma-separated others but only in its exact case; otherwise x25519
  // is offered. A secp256r1 key is 65 bytes, so 0045 (69) covers group, key length and key, and
  // the list length makes it 71.
  struct Case {
    const char* options;
    const char* head;
    std::size_t length;
  } cases[] = {
      {"", "0024001d0020", 38},
      {"Tls13KeyShareSecp256r1", "004500170041", 71},
      {"EnableTls13,Tls13KeyShareSecp256r1,Other", "004500170041", 71},
      {"tls13keysharesecp256r1", "0024001d0020", 38},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ClientSide client(true, "", c.options);
    ASSERT_TRUE(client.ok);
    ParsedHello h(client.hello);
    ASSERT_TRUE(h.ok);
    const std::string& share = *h.find(0x0033);
    EXPECT_EQ(share.size(), c.length);
    EXPECT_EQ(hexOf(share.substr(0, 6)), c.head);
    if (c.length == 71) {
      EXPECT_EQ(share[6], '\x04');
      EXPECT_TRUE(client.engine.offeredP256Share);
      EXPECT_FALSE(client.engine.offeredX25519Share);
    }
  }
}

// A HelloRetryRequest held as the engine's ServerHello, as the handshake
// keeps it while it builds the second hello.
void holdRetry(Tls& engine, std::int32_t group, const char* cookieHex) {
  // The engine keeps the message from here on. The cookie text includes its own two-byte length,
  // as 0004 before c0ffee42; group 0 means that no other share was asked for.
  engine.serverHello = TlsServerHello::create();
  engine.serverHello->helloRetryRequest = 1;
  engine.serverHello->keyShareGroup = group;
  engine.serverHello->cookie = fromHex(cookieHex);
}

TEST(TlsClientHello, SecondHelloAfterARetry) {
  struct Case {
    const char* what;
    std::int32_t group;
    const char* cookie;
    // Compared with the first hello, 0017, FF01 and 000B are gone, and a cookie (002C) comes right
    // after the key share.
    Ids types;
    const char* shareHead;  // null: the first hello's share again
  } cases[] = {
      {"secp256r1 asked for", 23, "", {0x002B, 0x000D, 0x0033, 0x000A, 0x002D, 0x001C, 0x0015}, "004500170041"},
      {"with a cookie", 23, "0004c0ffee42", {0x002B, 0x000D, 0x0033, 0x002C, 0x000A, 0x002D, 0x001C, 0x0015},
       "004500170041"},
      {"only a cookie", 0, "0003abcdef", {0x002B, 0x000D, 0x0033, 0x002C, 0x000A, 0x002D, 0x001C, 0x0015}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientSide client(true);
    ASSERT_TRUE(client.ok);
    ParsedHello first(client.hello);
    Tls& engine = client.engine;
    holdRetry(engine, c.group, c.cookie);
    // The same engine is used, since random and session id have to be those of the first hello.
    ASSERT_TRUE(engine.initClientHello(true, client.settings, client.params, &client.log));
    ByteBuffer bytes;
    ASSERT_TRUE(TlsClientHello_buildMessage(*engine.clientHello, engine, true, false, ByteBuffer(), CharBuilder(),
                                            true, true, bytes, &client.log))
        << client.log.joined();
    ParsedHello second(bytes);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.types(), c.types);
    EXPECT_EQ(second.random, first.random);
    EXPECT_EQ(second.sessionId, first.sessionId);
    EXPECT_EQ(suiteIds(second.suites), kSecondHello);
    // A HelloRetryRequest belongs to TLS 1.3, so 0304 is the one version left; the signature list
    // loses the two SHA-1 pairs 0201 and 0203.
    EXPECT_EQ(hexOf(*second.find(0x002B)), "020304");
    EXPECT_EQ(hexOf(*second.find(0x000D)), "00180401050106010804080508060809080a080b040305030603");
    EXPECT_EQ(unwantedSchemes(*second.find(0x000D)), "");
    if (*c.cookie) {
      EXPECT_EQ(hexOf(*second.find(0x002C)), c.cookie);
    }
    const std::string& share = *second.find(0x0033);
    if (c.shareHead) {
      EXPECT_EQ(hexOf(share.substr(0, 6)), c.shareHead);
    } else {
      EXPECT_EQ(share, *first.find(0x0033));
    }
  }

  // The init step accepts both cases; the refusal comes from building the message, which needs the
  // held retry to know the group. Group 24 is secp384r1, for which no share is made.
  struct Refusal {
    bool heldRetry;
    std::int32_t group;
    const char* line;
  } refusals[] = {
      {false, 0, "error:No previous ServerHello when trying to build 2nd TLS 1.3 ClientHello"},
      {true, 24, "error:TLS 1.3 server does not support x25519 or secp256r1 key share groups."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.line);
    ClientSide client(true);
    if (r.heldRetry) holdRetry(client.engine, r.group, "");
    ASSERT_TRUE(client.engine.initClientHello(true, client.settings, client.params, &client.log));
    ByteBuffer bytes;
    EXPECT_FALSE(TlsClientHello_buildMessage(*client.engine.clientHello, client.engine, true, false, ByteBuffer(),
                                             CharBuilder(), true, true, bytes, &client.log));
    EXPECT_TRUE(client.log.has(r.line)) << client.log.joined();
    if (r.group) {
      EXPECT_TRUE(client.log.has("serverRequestedKeyShareGroup=0x18")) << client.log.joined();
    }
  }
}

TEST(TlsClientHello, SuiteNamesAreLogged) {
  TlsClientHello* hello = TlsClientHello::create();
  // Four suites, one of them (9999) unknown: it gives no line, and the other three keep their
  // order.
  hello->cipherSuites = fromHex("130100ff9999c02f");
  RecordingLog log;
  hello->clientHelloCipherSuites(&log);
  releaseMsg(hello);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"cipherSuite=TLS_AES_128_GCM_SHA256",
                                                  "cipherSuite=TLS_EMPTY_RENEGOTIATION_INFO_SCSV",
                                                  "cipherSuite=TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256"}));
}

}  // namespace
