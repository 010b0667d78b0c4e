// The key schedules: HKDF against RFC 5869, the TLS 1.3 schedule against
// the RFC 8448 trace, the TLS PRFs against `openssl kdf ... TLS1-PRF`
// (outputs kept in data/key_schedule_vectors.txt with the script that made
// them), SSL 3.0 known answers, key blocks whose records Python opens, the
// premaster version check, Finished and the renegotiation data.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/toolkit/tls/tls_handshake_test_support.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"

namespace {

using namespace tls_test;

// Reads a data file under tests/toolkit/tls/data into name/value pairs. Empty lines and lines
// starting with '#' are skipped, a repeated name keeps its last value, and a line that is neither
// a pair nor a wanted "prf" line is dropped. A file that cannot be opened gives an empty map and
// no error, so callers find out through an ASSERT or through at(), which throws.
std::map<std::string, std::string> loadValues(const char* file, std::vector<std::vector<std::string>>* prfLines) {
  std::map<std::string, std::string> values;
  std::ifstream in(ks::test::SourceDir() / "tests/toolkit/tls/data" / file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    // Without a prfLines vector a "prf" line falls through to the two-word test. It carries six
    // words, so it is dropped there and never lands in the map.
    if (w[0] == "prf" && prfLines)
      prfLines->push_back(w);
    else if (w.size() == 2)
      values[w[0]] = w[1];
  }
  return values;
}

// Splits the id into the two bytes the lookup takes: 0x1301 becomes 0x13 and 0x01. The result is
// dereferenced unchecked, so use only ids that the suite table holds.
const TlsCipherSuite& suiteById(std::int32_t id) {
  return *findCipherSuiteById(static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id));
}

// Each case runs extract and then expand on the key that extract just produced, so a wrong extract
// shows up in both comparisons. The cases have no names; the trace number is their position in the
// table, from 1.
TEST(TlsKeySchedule, HkdfMatchesRfc5869) {
  struct Case {
    std::int32_t hash;
    // A null salt and an empty one are different inputs here: null reaches hkdfExtractRaw as a
    // null pointer, while "" goes through the buffer with size 0.
    const char *ikm, *salt, *info;
    std::uint32_t length;
    const char *prk, *okm;
  } cases[] = {
      {HashId::kSha256, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42, "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {HashId::kSha256,
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
       "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495"
       "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5"
       "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
       "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {HashId::kSha256, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
      {HashId::kSha1, "0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "9b6c18c432a7bf8f0e71c8eb88f4b30baa2ba243",
       "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896"},
      {HashId::kSha1,
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
       "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495"
       "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5"
       "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82, "8adae09a2a307059478d309b26c4115a224cfaf6",
       "0bd770a74d1160f7c9f12cd5912a06ebff6adcae899d92191fe4305673ba2ffe8fa3f1a4e5ad79f3f334b3b202b2173c486ea37ce3d39"
       "7ed034c7f9dfeb15c5e927336d0441f4c4300e2cff0d0900b52d3b4"},
      {HashId::kSha1, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "da8c8a73c7fa77288ec6f5e7c297786aa0d32d01",
       "0ac1af7002b3d761d1e55298da9d0506b9ae52057220a306e07b6b87e8df21d0ea00033de03984d34918"},
      // No salt at all: the hash length of zero bytes.
      {HashId::kSha1, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", nullptr, "", 42,
       "2adccada18779e7c2077ad2eb19d3f3e731385dd",
       "2c91117204d745f3500d636a62f64f0ab3bae548aa53d423b0d1f27ebba6f5e5673a081d70cce7acfc48"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    const ByteBuffer ikm = fromHex(c.ikm);
    const ByteBuffer salt = fromHex(c.salt ? c.salt : "");
    const ByteBuffer info = fromHex(c.info);
    // Room for more than either hash gives: 20 bytes for SHA-1 and 32 for SHA-256.
    std::uint8_t prk[64];
    ASSERT_TRUE(hkdfExtractRaw(c.hash, c.salt ? salt.getData() : nullptr, salt.getSize(), ikm.getData(),
                               ikm.getSize(), prk));
    EXPECT_EQ(hexOf(prk, Hasher::outputLength(c.hash)), c.prk);
    std::uint8_t okm[128];
    // The lengths make expand chain several blocks and cut the last one. 82 bytes are 32 + 32 + 18
    // with SHA-256, and four blocks of 20 plus 2 bytes with SHA-1.
    ASSERT_TRUE(hkdfExpand(c.hash, prk, Hasher::outputLength(c.hash), info.getData(), info.getSize(), okm, c.length));
    EXPECT_EQ(hexOf(okm, c.length), c.okm);
  }
  std::uint8_t out[1];
  // Asking for zero bytes counts as success, not as an error.
  EXPECT_TRUE(hkdfExpand(HashId::kSha256, out, 32, nullptr, 0, out, 0));
  // HKDF numbers its blocks with one byte, so SHA-256 can give at most 255 * 32 = 8160 bytes. 8161
  // is the first length that has to be refused.
  std::uint8_t big[8161];
  EXPECT_FALSE(hkdfExpand(HashId::kSha256, out, 32, nullptr, 0, big, sizeof big));
}

// The label construction: length, "tls13 " and the label, the context.
TEST(TlsKeySchedule, ExpandLabelBuildsTheHkdfLabel) {
  const std::uint8_t secret[32] = {1};
  // The bytes not listed are zero. Any 32 bytes would serve as the context, because both
  // derivations below get the same ones.
  const std::uint8_t emptyHash[32] = {0xe3, 0xb0, 0xc4, 0x42};
  std::uint8_t viaLabel[32];
  ASSERT_TRUE(hkdfExpandLabel(viaLabel, 32, secret, 32, "derived", 7, emptyHash, 32, HashId::kSha256));
  // The same info built by hand: 0x0020 is the output length 32, 0x0d is 13 = 6 for the prefix
  // plus 7 for "derived", and the closing 0x20 is the length of the context appended next.
  ByteBuffer info = fromHex("0020" "0d" "746c7331332064657269766564" "20");
  info.append(emptyHash, 32);
  std::uint8_t direct[32];
  ASSERT_TRUE(hkdfExpand(HashId::kSha256, secret, 32, info.getData(), info.getSize(), direct, 32));
  EXPECT_EQ(hexOf(viaLabel, 32), hexOf(direct, 32));
  // A 250-byte label and the 6-byte prefix make 256, one more than the one-byte length field can
  // hold, so the call has to fail.
  EXPECT_FALSE(hkdfExpandLabel(viaLabel, 32, secret, 32, "x", 250, emptyHash, 32, HashId::kSha256));
}

// Walks one handshake in order, each stage feeding the next: shared secret, early secret,
// handshake secret, traffic secrets, Finished, master secret. The transcript grows between the
// steps, and each secret depends on how far it has grown, so neither the derivations nor the
// appends can be moved freely.
TEST(TlsKeySchedule, Tls13ScheduleMatchesRfc8448) {
  auto v = loadValues("rfc8448_simple_1rtt.txt", nullptr);
  ASSERT_FALSE(v.empty());
  // Both helpers use at(), so a name missing from the file throws and fails the test instead of
  // comparing against an empty string.
  const auto hex = [&](const char* name) { return v.at(name); };
  const auto bytes = [&](const char* name) { return fromHex(v.at(name)); };
  Tls engine;
  engine.tls13Enabled = true;
  negotiate(engine, 3, 4);
  // TLS_AES_128_GCM_SHA256. It fixes the numbers used below: 32-byte secrets, 16-byte keys and
  // 12-byte IVs.
  engine.currentSuite = suiteById(0x1301);
  RecordingLog log;

  // The shared secret from our private key and the server's share.
  engine.keyShareX25519Private = bytes("client_private");
  engine.offeredX25519Share = true;
  TlsServerHello* hello = TlsServerHello::create();
  // 29 is the group number of X25519, the share marked as offered above.
  hello->keyShareGroup = 29;
  const std::string sh = bytesOf(bytes("server_hello"));
  // The server's public key is cut out of the raw message by its distance from the end: 32 key
  // bytes followed by the 6-byte supported_versions extension, hence 38. This holds for this
  // trace's message, not for any ServerHello.
  hello->keyShareKey = fromHex(hexOf(sh.substr(sh.size() - 38, 32)));
  ASSERT_TRUE(engine.computeTls13SharedSecret(*hello, &log)) << log.joined();
  releaseMsg(hello);
  // At this point premasterSecret holds the raw shared secret. DeriveHandshakeSecret below
  // overwrites it, so the check has to come first.
  EXPECT_EQ(hexOf(engine.premasterSecret), hex("shared_secret"));

  const std::int32_t h = HashId::kSha256;
  // The early secret must exist before the handshake secret, which is extracted with a salt
  // derived from it.
  ASSERT_TRUE(engine.DeriveEarlySecret(h, &log));
  EXPECT_EQ(hexOf(engine.tls13EarlySecret, 32), hex("early_secret"));
  ASSERT_TRUE(engine.DeriveHandshakeSecret(h, &log));
  // The same field now holds the handshake secret, and the traffic secrets and the master secret
  // below start from it.
  EXPECT_EQ(hexOf(engine.premasterSecret), hex("handshake_secret"));

  // The handshake traffic secrets cover exactly ClientHello and ServerHello, so the transcript is
  // set to those two before the derivations.
  engine.transcript = bytes("client_hello");
  engine.transcript.appendBuffer(bytes("server_hello"));
  ByteBuffer chts;
  ByteBuffer shts;
  // With -1 as the length the secret comes out as long as the hash output, 32 bytes here.
  ASSERT_TRUE(engine.deriveSecretToBuffer(h, -1, engine.premasterSecret, "c hs traffic", true, chts, &log));
  ASSERT_TRUE(engine.deriveSecretToBuffer(h, -1, engine.premasterSecret, "s hs traffic", true, shts, &log));
  EXPECT_EQ(hexOf(chts), hex("client_handshake_traffic_secret"));
  EXPECT_EQ(hexOf(shts), hex("server_handshake_traffic_secret"));
  // The keys and IVs go straight into the engine's own fields because installTls13KeysAndIvs takes
  // them from there at the end of the test. Nothing in between may overwrite them, which is why
  // the application keys go into a separate buffer.
  ASSERT_TRUE(engine.deriveLabelToBuffer(engine.tls13ClientKey, 16, chts, "key", h, &log));
  ASSERT_TRUE(engine.deriveLabelToBuffer(engine.tls13ClientIv, 12, chts, "iv", h, &log));
  ASSERT_TRUE(engine.deriveLabelToBuffer(engine.tls13ServerKey, 16, shts, "key", h, &log));
  ASSERT_TRUE(engine.deriveLabelToBuffer(engine.tls13ServerIv, 12, shts, "iv", h, &log));
  EXPECT_EQ(hexOf(engine.tls13ClientKey), hex("client_handshake_key"));
  EXPECT_EQ(hexOf(engine.tls13ClientIv), hex("client_handshake_iv"));
  EXPECT_EQ(hexOf(engine.tls13ServerKey), hex("server_handshake_key"));
  EXPECT_EQ(hexOf(engine.tls13ServerIv), hex("server_handshake_iv"));

  // Both Finished: HMAC under the finished key over the transcript so far.
  const auto finished = [&](const ByteBuffer& secret) {
    ByteBuffer key;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a string.
    EXPECT_TRUE(engine.deriveLabelToBuffer(key, -1, secret, "finished", h, &log));
    std::uint8_t digest[32];
    // The transcript is hashed anew on every call, so the result depends on what has been appended
    // by then.
    Hasher::hashToBuffer(engine.transcript.getData(), engine.transcript.getSize(), h, digest);
    std::uint8_t mac[32];
    Hmac::compute(digest, 32, key.getData(), key.getSize(), h, mac);
    // The handshake header in front of the MAC: type 0x14 = 20 is Finished, and 0x000020 is the
    // body length 32.
    return "14000020" + hexOf(mac, 32);
  };
  // The server's Finished covers everything up to and including its CertificateVerify.
  for (const char* m : {"encrypted_extensions", "certificate", "certificate_verify"})
    engine.transcript.appendBuffer(bytes(m));
  EXPECT_EQ(finished(shts), hex("server_finished"));
  // Appended only after the server's value is checked, since a Finished never covers itself. The
  // client's Finished does cover the server's.
  engine.transcript.appendBuffer(bytes("server_finished"));
  EXPECT_EQ(finished(chts), hex("client_finished"));

  // The master secret and what comes from it.
  std::uint8_t derived[32];
  // A null context stands for an empty transcript. The input is the handshake secret, still held
  // in premasterSecret.
  ASSERT_TRUE(DeriveKeyMsg(derived, 0, engine.premasterSecret.getData(), "derived", 7, nullptr, 0, h, &log));
  std::uint8_t master[32];
  // The derived value is the salt, and there is no input keying material: TLS 1.3 mixes in no
  // further secret at this stage.
  ASSERT_TRUE(Tls13HkdfExtract(master, derived, 32, nullptr, 0, h, &log));
  EXPECT_EQ(hexOf(master, 32), hex("master_secret"));
  ByteBuffer masterBuffer;
  masterBuffer.append(master, 32);
  ByteBuffer secret;
  ByteBuffer part;
  struct Derived {
    const char* label;
    const char* name;
    // Null when only the secret itself is compared, as for the exporter secret, which has no
    // record key or IV in the table.
    const char* key;
    const char* iv;
  } appSecrets[] = {
      {"c ap traffic", "client_application_traffic_secret", "client_application_key", "client_application_iv"},
      {"s ap traffic", "server_application_traffic_secret", "server_application_key", "server_application_iv"},
      {"exp master", "exporter_master_secret", nullptr, nullptr},
  };
  // All three secrets cover the transcript through the server's Finished, so this loop must run
  // before the client's Finished is appended.
  for (const Derived& d : appSecrets) {
    ASSERT_TRUE(engine.deriveSecretToBuffer(h, -1, masterBuffer, d.label, true, secret, &log));
    EXPECT_EQ(hexOf(secret), hex(d.name));
    if (!d.key) continue;
    ASSERT_TRUE(engine.deriveLabelToBuffer(part, 16, secret, "key", h, &log));
    EXPECT_EQ(hexOf(part), hex(d.key));
    ASSERT_TRUE(engine.deriveLabelToBuffer(part, 12, secret, "iv", h, &log));
    EXPECT_EQ(hexOf(part), hex(d.iv));
  }
  // Unlike the secrets above, the resumption secret also covers the client's Finished.
  engine.transcript.appendBuffer(bytes("client_finished"));
  ASSERT_TRUE(engine.deriveSecretToBuffer(h, -1, masterBuffer, "res master", true, secret, &log));
  EXPECT_EQ(hexOf(secret), hex("resumption_master_secret"));

  // Installed, the handshake keys write the trace's protected client
  // Finished byte for byte, from sequence number 0.
  ASSERT_TRUE(engine.installTls13KeysAndIvs(&log)) << log.joined();
  EXPECT_TRUE(engine.currentRead->isActive());
  // The engine is the client here, so it reads under the server's key and IV and writes under its
  // own.
  EXPECT_EQ(hexOf(engine.currentRead->fixedIv()), hex("server_handshake_iv"));
  EndpointPair pair;
  SocketParams params(nullptr);
  const ByteBuffer clientFinished = bytes("client_finished");
  // Content type 22 is handshake. This must be the first record after the installation, as the
  // nonce comes from the IV and the sequence number.
  ASSERT_TRUE(engine.sendRecordUnlocked(clientFinished.getData(), clientFinished.getSize(), 22, 3, 4, pair.a, 1000,
                                        params, &log));
  ByteBuffer wire;
  // The 5-byte record header, then 0x35 = 53 bytes: the 36-byte Finished message, one byte of
  // inner content type and the 16-byte tag.
  ASSERT_TRUE(pair.b.tlsRecvN(5 + 0x35, wire, 1000, params, nullptr));
  EXPECT_EQ(hexOf(wire), hex("client_finished_record"));
}

// Each row breaks one precondition of the key installation and names the log line it must cause.
// The write state has to stay inactive in every case, so nothing can go out under a bad key.
TEST(TlsKeySchedule, Tls13KeyInstallationChecksSizes) {
  struct Case {
    // 0x1301 needs 16-byte keys and gets 15 for the client. 0x1302 needs 32 and gets that only for
    // the client, so the server check fires. 0xC013 is a CBC suite whose key sizes fit, so it gets
    // past the size checks; its two rows look for two lines of the same run.
    std::int32_t suite;
    std::uint32_t clientKey;
    std::uint32_t serverKey;
    const char* line;
  } cases[] = {
      {0x1301, 15, 16, "error:Client key size not equal to cipher suite defined key size."},
      {0x1302, 32, 16, "error:Server key size not equal to cipher suite defined key size."},
      {0xC013, 16, 16, "info:TLS 1.3 cipher mode is not GCM or AEAD."},
      {0xC013, 16, 16, "error:Unexpected non-zero MAC key length for TLS 1.3 cipher suite."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Tls engine;
    engine.currentSuite = suiteById(c.suite);
    engine.tls13ClientKey.appendFill(1, c.clientKey);
    engine.tls13ServerKey.appendFill(2, c.serverKey);
    engine.tls13ClientIv.appendFill(3, 12);
    engine.tls13ServerIv.appendFill(4, 12);
    RecordingLog log;
    engine.installTls13KeysAndIvs(&log);
    EXPECT_TRUE(log.has(c.line)) << log.joined();
    EXPECT_FALSE(engine.currentWrite->isActive());
  }
  // Bytes that came under the old keys stop the switch.
  for (bool queued : {true, false}) {
    // Two ways for old bytes to be left over: a complete message waiting in the queue, or the
    // start of one whose rest has not come. The keys have the right size, so the size checks are
    // not what refuses.
    Tls engine;
    engine.currentSuite = suiteById(0x1301);
    engine.tls13ClientKey.appendFill(1, 16);
    engine.tls13ServerKey.appendFill(2, 16);
    if (queued) {
      engine.handshakeQueue.append(HandshakeMsg::create(TlsHandshakeType::kFinished));
    } else {
      engine.partialHandshake.appendStr("\x08\x00");
    }
    RecordingLog log;
    EXPECT_FALSE(engine.installTls13KeysAndIvs(&log));
    EXPECT_TRUE(log.has("error:Handshake messages span the key change.")) << log.joined();
  }
  // No shared secret: no handshake secret from zeros.
  Tls engine;
  RecordingLog log;
  ASSERT_TRUE(engine.DeriveEarlySecret(HashId::kSha256, &log));
  EXPECT_FALSE(engine.DeriveHandshakeSecret(HashId::kSha256, &log));
  EXPECT_TRUE(log.has("error:No shared secret for the handshake secret."));
}

// An engine as it stands after the hellos and the key exchange: version, suite, both randoms,
// premaster and transcript are set, and the master secret is still empty. Tests that start later
// put the master secret in themselves. The map is read only in the constructor, but it must hold
// the four names used there.
struct Tls12Engine {
  Tls12Engine(std::int32_t minor, std::int32_t suite, const std::map<std::string, std::string>& v) {
    negotiate(engine, 3, minor);
    engine.currentSuite = suiteById(suite);
    engine.clientHello = TlsClientHello::create();
    engine.clientHello->majorVersion = 3;
    // The hello says 3.3 whatever version was negotiated. The premaster in the data file starts
    // with 0303, and the version check compares it with the hello, not with the negotiated minor.
    engine.clientHello->minorVersion = 3;
    engine.clientHello->random = fromHex(v.at("client_random"));
    engine.serverHello = TlsServerHello::create();
    engine.serverHello->random = fromHex(v.at("server_random"));
    engine.premasterSecret = fromHex(v.at("premaster"));
    engine.transcript = fromHex(v.at("transcript"));
  }
  Tls engine;
  SocketParams params{nullptr};
  RecordingLog log;
};

// The words of a "prf" line are the hash name, then label, secret, seed and expected output in
// hex. The expected output also sets how many bytes are asked for.
TEST(TlsKeySchedule, PrfsMatchOpenssl) {
  std::vector<std::vector<std::string>> prfs;
  loadValues("key_schedule_vectors.txt", &prfs);
  // Without this count a missing data file would leave the loop empty and the test would pass.
  ASSERT_EQ(prfs.size(), 7u);
  for (const auto& w : prfs) {
    SCOPED_TRACE(w[1] + " " + w[2]);
    Tls engine;
    // Minor 1 is TLS 1.0, whose PRF joins MD5 and SHA-1 whatever the suite. Minor 3 is TLS 1.2,
    // where the suite picks the hash: 0xC030 gives SHA-384 and 0xC02F SHA-256.
    negotiate(engine, 3, w[1] == "MD5-SHA1" ? 1 : 3);
    engine.currentSuite = suiteById(w[1] == "SHA384" ? 0xC030 : 0xC02F);
    const std::string label = bytesOf(fromHex(w[2]));
    const ByteBuffer secret = fromHex(w[3]);
    const ByteBuffer seed = fromHex(w[4]);
    const ByteBuffer expected = fromHex(w[5]);
    std::vector<std::uint8_t> out(expected.getSize());
    ASSERT_TRUE(engine.prf(secret.getData(), secret.getSize(), label.c_str(), seed.getData(), seed.getSize(),
                           out.data(), static_cast<std::uint32_t>(out.size())));
    EXPECT_EQ(hexOf(out.data(), out.size()), w[5]);
  }
}

TEST(TlsKeySchedule, MasterSecretsByVersion) {
  const auto v = loadValues("key_schedule_vectors.txt", nullptr);
  struct Case {
    const char* what;
    std::int32_t minor;
    std::int32_t suite;
    // Whether the ServerHello agreed to the extended master secret, which binds the result to the
    // transcript instead of the two randoms. The two SSL 3.0 rows expect the same value, as the
    // flag must change nothing there.
    bool ems;
    const char* expected;
  } cases[] = {
      {"SSL 3.0", 0, 0x002F, false, "ssl3_master"},
      {"SSL 3.0 ignores the extended master secret", 0, 0x002F, true, "ssl3_master"},
      {"TLS 1.0", 1, 0x002F, false, "tls10_master"},
      {"TLS 1.0 extended", 1, 0x002F, true, "tls10_ems_master"},
      {"TLS 1.2", 3, 0xC02F, false, "tls12_master"},
      {"TLS 1.2 extended with SHA-384", 3, 0xC030, true, "tls12_ems_master_sha384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tls12Engine t(c.minor, c.suite, v);
    t.engine.serverHello->extendedMasterSecret = c.ems;
    ASSERT_TRUE(t.engine.computeMasterSecret(&t.log)) << t.log.joined();
    EXPECT_EQ(hexOf(t.engine.masterSecret), v.at(c.expected));
    // computeMasterSecret uses the premaster up and leaves it empty, so each case needs a fresh
    // engine.
    EXPECT_EQ(t.engine.premasterSecret.getSize(), 0u);
    EXPECT_TRUE(t.engine.masterSecret.isSecure());
  }
  // A resumed session keeps its master secret; the hellos must be there.
  Tls12Engine resumed(3, 0xC02F, v);
  resumed.engine.sessionResumed = true;
  // Four bytes could not be a computed master secret, which is 48 long, so finding them unchanged
  // shows that nothing was derived. The premaster is present and would have allowed it.
  resumed.engine.masterSecret.appendStr("kept");
  ASSERT_TRUE(resumed.engine.computeMasterSecret(nullptr));
  EXPECT_EQ(bytesOf(resumed.engine.masterSecret), "kept");
  Tls12Engine noHello(3, 0xC02F, v);
  // The test counts on releaseMsg leaving the pointer null, which computeMasterSecret then
  // reports.
  releaseMsg(noHello.engine.serverHello);
  EXPECT_FALSE(noHello.engine.computeMasterSecret(&noHello.log));
  EXPECT_TRUE(noHello.log.has("error:Cannot compute master secret without ServerHello."));
}

// A premaster with the wrong version is replaced by the hello's version
// and random bytes, and nothing in the log tells which happened.
TEST(TlsKeySchedule, PremasterVersionCheckLeavesNoTrace) {
  const auto v = loadValues("key_schedule_vectors.txt", nullptr);
  std::vector<std::string> masters;
  std::vector<std::string> logs;
  // The first two bytes of the premaster: the right version, a wrong minor twice, and a wrong
  // major. The repeated 0301 shows that the replacement is random, since equal input must give
  // different masters.
  for (const char* first : {"0303", "0301", "0301", "0203"}) {
    Tls12Engine t(3, 0xC02F, v);
    // Verbose, so that even a detail line giving the case away would make the logs differ.
    t.log.setVerbose(true);
    // substr(4) drops four hex digits, the two version bytes, and keeps the rest of the known
    // premaster.
    t.engine.premasterSecret = fromHex(first + v.at("premaster").substr(4));
    // A wrong version still reports success. The handshake is left to fail later at Finished, so a
    // peer cannot learn from an early error what the decrypted premaster looked like.
    ASSERT_TRUE(t.engine.computeMasterSecret(&t.log));
    masters.push_back(hexOf(t.engine.masterSecret));
    logs.push_back(t.log.joined());
  }
  EXPECT_EQ(masters[0], v.at("tls12_master"));
  EXPECT_NE(masters[1], masters[0]);
  EXPECT_NE(masters[1], masters[2]);
  EXPECT_NE(masters[3], masters[0]);
  for (const std::string& l : logs) EXPECT_EQ(l, logs[0]);

  Tls12Engine shortOne(3, 0xC02F, v);
  // One byte short must not be an error either; the call succeeds with a different master secret.
  shortOne.engine.premasterSecret.shorten(1);
  ASSERT_TRUE(shortOne.engine.computeMasterSecret(nullptr));
  EXPECT_NE(hexOf(shortOne.engine.masterSecret), v.at("tls12_master"));

  // Without the version in it (DHE, ECDHE) the premaster is used as it is.
  Tls12Engine dhe(3, 0xC02F, v);
  // 0102 does not match the hello's 3.3, so a version check would put in random bytes and the two
  // engines would disagree. Equal masters show that the premaster was used unchanged.
  dhe.engine.premasterCarriesVersion = false;
  dhe.engine.premasterSecret = fromHex("0102" + v.at("premaster").substr(4));
  ASSERT_TRUE(dhe.engine.computeMasterSecret(nullptr));
  Tls12Engine again(3, 0xC02F, v);
  again.engine.premasterCarriesVersion = false;
  again.engine.premasterSecret = fromHex("0102" + v.at("premaster").substr(4));
  ASSERT_TRUE(again.engine.computeMasterSecret(nullptr));
  EXPECT_EQ(hexOf(dhe.engine.masterSecret), hexOf(again.engine.masterSecret));
}

// The key block split into the pending states: the IVs stand where the
// block puts them, and records written under them open in Python with the
// parts of the known block.
TEST(TlsKeySchedule, KeyBlocksProtectRecordsPythonOpens) {
  if (!ks::test::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
  const auto v = loadValues("key_schedule_vectors.txt", nullptr);
  // Each row names the known master secret to start from, the key block it must expand to, and the
  // mode the Python peer opens the record with.
  struct Case {
    const char* what;
    std::int32_t minor;
    std::int32_t suite;
    const char* master;
    const char* block;
    const char* peerMode;
  } cases[] = {
      {"SSL 3.0", 0, 0x002F, "ssl3_master", "ssl3_key_block", "cbc-sha1"},
      {"TLS 1.0", 1, 0x002F, "tls10_master", "tls10_key_block", "cbc-sha1"},
      {"TLS 1.2 GCM", 3, 0x009C, "tls12_master", "tls12_key_block", "gcm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TlsCipherSuite& s = suiteById(c.suite);
    const std::string block = bytesOf(fromHex(v.at(c.block)));
    const std::size_t mac = static_cast<std::size_t>(s.macKeyLength);
    const std::size_t key = static_cast<std::size_t>(s.keyLength);
    const std::size_t iv = static_cast<std::size_t>(s.fixedIvLength);
    SuiteKeys parts[2];  // client, server
    // The block holds both MAC keys, then both cipher keys, then both IVs, client before server
    // each time. With 20-byte MAC keys and 16-byte keys the server key starts at 2 * 20 + 16 = 56.
    // For GCM, with no MAC key and a 4-byte IV, the server IV starts at 2 * 16 + 4 = 36.
    for (int side = 0; side < 2; ++side) {
      parts[side].mac = fromHex(hexOf(block.substr(side * mac, mac)));
      parts[side].key = fromHex(hexOf(block.substr(2 * mac + side * key, key)));
      parts[side].iv = fromHex(hexOf(block.substr(2 * mac + 2 * key + side * iv, iv)));
    }
    // The same block is used from both ends. The role only decides which half is for writing and
    // which for reading, so swapped halves fail in at least one comparison.
    for (bool isClient : {true, false}) {
      Tls12Engine t(c.minor, c.suite, v);
      t.engine.masterSecret = fromHex(v.at(c.master));
      TlsEndpoint unused;
      ASSERT_TRUE(t.engine.derive_keys(unused, t.params, isClient, &t.log)) << t.log.joined();
      const SuiteKeys& own = parts[isClient ? 0 : 1];
      const SuiteKeys& peer = parts[isClient ? 1 : 0];
      EXPECT_EQ(hexOf(t.engine.pendingWrite->fixedIv()), hexOf(own.iv));
      EXPECT_EQ(hexOf(t.engine.pendingRead->fixedIv()), hexOf(peer.iv));
      EXPECT_TRUE(t.engine.pendingWrite->isActive());
      // derive_keys fills only the pending states. Sending uses the current one, so the record
      // would not be protected under the new keys without this switch.
      t.engine.activatePendingWrite();
      EndpointPair pair;
      const std::string text = "written under the derived keys";
      ASSERT_TRUE(t.engine.sendRecordUnlocked(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              static_cast<std::uint32_t>(text.size()), 23, 3, c.minor, pair.a, 1000,
                                              t.params, &t.log));
      ByteBuffer rec;
      ASSERT_TRUE(pair.b.tlsRecvN(5, rec, 1000, t.params, nullptr));
      // The header's bytes 3 and 4 are the body length, high byte first: 0x01 0x20 would be 288.
      // Both reads go into rec, so it ends up holding the whole record for the peer.
      ASSERT_TRUE(pair.b.tlsRecvN((std::uint32_t(rec.byteAt(3)) << 8) | rec.byteAt(4), rec, 1000, t.params, nullptr));
      std::string opened;
      ASSERT_EQ(runRecordPeer("open", c.peerMode, c.minor, own, hexOf(rec) + "\n", opened), 0) << opened;
      // The peer prints the content type and the plaintext in hex; 23 is application data.
      EXPECT_EQ(opened, "23:" + hexOf(text) + "\n");
    }
  }
}

TEST(TlsKeySchedule, KeyDerivationNeedsRandomsAndMaster) {
  const auto v = loadValues("key_schedule_vectors.txt", nullptr);
  struct Case {
    const char* what;
    // Which input to spoil: 0 empties the client random, 1 cuts one byte off the server random, 2
    // cuts one off the master secret. A master secret of 47 bytes counts as not set.
    int damage;
    int alert;
    const char* line;
  } cases[] = {
      {"no client random", 0, 80, "error:Failed to get client random data for deriving keys."},
      {"short server random", 1, 80, "error:Server random is not 32 bytes."},
      {"no master secret", 2, 47, "error:Master secret not set."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tls12Engine t(3, 0xC02F, v);
    t.engine.masterSecret = fromHex(v.at("tls12_master"));
    if (c.damage == 0) t.engine.clientHello->random.clear();
    if (c.damage == 1) t.engine.serverHello->random.shorten(1);
    if (c.damage == 2) t.engine.masterSecret.shorten(1);
    RawPeer raw;
    // Reading starts before the call because derive_keys sends the alert itself when it fails.
    raw.startReading();
    EXPECT_FALSE(t.engine.derive_keys(raw.endpoint, t.params, true, &t.log));
    EXPECT_TRUE(t.log.has(c.line)) << t.log.joined();
    raw.stopReading();
    // An alert record, type 21, with a two-byte body: level 2 for fatal, then the description, 80
    // for internal_error or 47 for illegal_parameter.
    EXPECT_EQ(hexOf(raw.received), hexOf(recordHeader(21, 3, 2) + std::string{'\x02', static_cast<char>(c.alert)}));
  }
}

TEST(TlsKeySchedule, FinishedVerifyData) {
  const auto v = loadValues("key_schedule_vectors.txt", nullptr);
  // An offset into the transcript: the bytes before it are what the peer's Finished covers.
  const std::int32_t mark = std::stoi(v.at("finished_mark"));
  struct Case {
    const char* what;
    std::int32_t minor;
    std::int32_t suite;
    const char* master;
    // True takes the whole transcript, as for our own Finished; false stops at the mark, because
    // by the time the peer's Finished is checked it is already in the transcript itself.
    bool whole;
    // Whose Finished is computed, not which side the engine is on: the rows for the peer's pass
    // false and expect the server's value.
    bool isClient;
    const char* expected;
  } cases[] = {
      {"SSL 3.0 own", 0, 0x002F, "ssl3_master", true, true, "ssl3_client_finished"},
      {"SSL 3.0 the peer's", 0, 0x002F, "ssl3_master", false, false, "ssl3_server_finished_at_mark"},
      {"TLS 1.0 own", 1, 0x002F, "tls10_master", true, true, "tls10_client_finished"},
      {"TLS 1.2 own", 3, 0xC02F, "tls12_master", true, true, "tls12_client_finished"},
      {"TLS 1.2 the peer's, up to its Finished", 3, 0xC02F, "tls12_master", false, false,
       "tls12_server_finished_at_mark"},
      // PRF hash 0 stands for SHA-256.
      {"TLS 1.2 with a PRF hash of 0", 3, 0xC009, "tls12_master", true, true, "tls12_client_finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tls12Engine t(c.minor, c.suite, v);
    t.engine.masterSecret = fromHex(v.at(c.master));
    // Set in every row, so the rows that take the whole transcript also show that the mark is
    // ignored there.
    t.engine.transcriptMarkFinished = mark;
    // The length is reported through n: 36 bytes for SSL 3.0 (MD5 and SHA-1 together) and 12 for
    // TLS.
    std::uint8_t out[64];
    std::uint32_t n = 0;
    TlsEndpoint unused;
    ASSERT_TRUE(t.engine.calc_finished(unused, t.params, c.whole, c.isClient, &t.log, out, &n));
    EXPECT_EQ(hexOf(out, n), v.at(c.expected));
  }
  // Own Finished objects, then the data secure renegotiation keeps.
  Tls12Engine t(3, 0xC02F, v);
  t.engine.masterSecret = fromHex(v.at("tls12_master"));
  TlsEndpoint unused;
  ASSERT_TRUE(t.engine.buildFinished(unused, t.params, true, &t.log));
  ASSERT_NE(t.engine.clientFinished, nullptr);
  EXPECT_EQ(hexOf(t.engine.clientFinished->verifyData, t.engine.clientFinished->verifyDataLength),
            v.at("tls12_client_finished"));
  // Stands for a ServerHello that carried the renegotiation extension. Only the client's Finished
  // exists so far, so its verify data is kept, the server's stays empty with a log line, and
  // secure renegotiation is still on.
  t.engine.serverHello->renegotiationInfo = 1;
  t.engine.saveSecureRenegInfo(true, &t.log);
  EXPECT_TRUE(t.engine.secureRenegotiation);
  EXPECT_EQ(hexOf(t.engine.savedClientVerifyData), v.at("tls12_client_finished"));
  EXPECT_EQ(t.engine.savedServerVerifyData.getSize(), 0u);
  EXPECT_TRUE(t.log.has("error:No server_finished message available."));
  // Without the extension a second call must clear the flag that the first one set.
  t.engine.serverHello->renegotiationInfo = 0;
  t.engine.saveSecureRenegInfo(true, &t.log);
  EXPECT_FALSE(t.engine.secureRenegotiation);

  // The premaster is there but computeMasterSecret has not run, so Finished must fail instead of
  // using an empty master secret.
  Tls12Engine noMaster(3, 0xC02F, v);
  RawPeer raw;
  raw.startReading();
  std::uint8_t out[64];
  std::uint32_t n = 0;
  EXPECT_FALSE(noMaster.engine.calc_finished(raw.endpoint, noMaster.params, true, true, &noMaster.log, out, &n));
  EXPECT_TRUE(noMaster.log.has("error:Master secret is not ready."));
  raw.stopReading();
  // The fatal alert again, with 0x2f = 47 for illegal_parameter.
  EXPECT_EQ(hexOf(raw.received), hexOf(recordHeader(21, 3, 2) + std::string("\x02\x2f", 2)));
}

}  // namespace
