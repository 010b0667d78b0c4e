// Malformed records, tlsfuzzer-style: each ends the read with one fatal
// alert (seen on the wire by a raw peer) and the expected failure code,
// never a crash. Then alerts in and out and the orderly close.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/crypto/sym_cipher.h"

namespace {

using namespace tls_test;

// The high byte and low byte of the id are looked up separately, so 0xC02F is searched as C0, 2F.
// The result is dereferenced unchecked, so the id must be one the suite table knows.
const TlsCipherSuite& suiteById(std::int32_t id) {
  return *findCipherSuiteById(static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id));
}

// Seeding the generator with the suite id makes the key material repeatable. A test can build a
// record in one place and install the read keys in another, and both get the same keys as long as
// id and tls13 agree. A mismatch in either would look like a bad tag or MAC.
SuiteKeys fixedKeys(std::int32_t id, bool tls13) {
  std::mt19937 rng(static_cast<unsigned>(id));
  return keysFor(suiteById(id), tls13, rng);
}

// Writes the 5-byte record header with the length in big-endian order. The length is not checked
// against any body, so a test may announce more than it sends: 18433 becomes 48 01 whatever
// follows. Bits above the low 16 are dropped.
std::string header(std::uint8_t type, std::uint8_t major, std::uint8_t minor, std::uint32_t length) {
  std::string h;
  h += static_cast<char>(type);
  h += static_cast<char>(major);
  h += static_cast<char>(minor);
  h += static_cast<char>(length >> 8);
  h += static_cast<char>(length);
  return h;
}

// A whole record protected as a peer with the suite's keys would write it
// (sequence number 0); type 0 under TLS 1.3 makes the data's own last bytes
// the inner type and padding.
std::string protectedRecord(std::int32_t id, std::int32_t major, std::int32_t minor, std::int32_t type,
                            const std::string& data) {
  // Minor version 4 selects the TLS 1.3 key layout here and the TLS 1.3 outer header below, so the
  // two must stay in step.
  const SuiteKeys k = fixedKeys(id, minor == 4);
  TlsSecurityParams writer;
  writer.installKeys(suiteById(id), true, k.key, k.iv, k.mac, nullptr);
  ByteBuffer fragment;
  // Passed in as the plaintext length. The header is built from n after the call, when it has to
  // be the length of the protected fragment.
  std::uint32_t n = static_cast<std::uint32_t>(data.size());
  writer.encryptFragment(type, major, minor, reinterpret_cast<const std::uint8_t*>(data.data()), n, fragment,
                         nullptr);
  // TLS 1.3 hides the real type inside the ciphertext: the outer header says application data (23)
  // and version 3.3 whatever type was asked for. Earlier versions show both as they are.
  const bool tls13 = minor == 4;
  return header(static_cast<std::uint8_t>(tls13 ? 23 : type), 3, static_cast<std::uint8_t>(tls13 ? 3 : minor), n) +
         bytesOf(fragment);
}

// A TLS 1.2 AES-128-CBC-SHA application-data record built by hand: random
// explicit IV, data, MAC (one bit flipped when asked), padding of padLength
// (one byte changed when wrongPadByte >= 0).
std::string cbcRecord(const std::string& data, std::uint32_t padLength, int wrongPadByte, bool flipMac) {
  const std::int32_t id = 0x002F;
  const SuiteKeys k = fixedKeys(id, false);
  // This state is used only to compute the MAC. Being fresh, it stands at sequence number 0, which
  // is what a new reader expects for its first record.
  TlsSecurityParams macer;
  macer.installKeys(suiteById(id), true, k.key, k.iv, k.mac, nullptr);
  std::uint8_t mac[20];
  macer.calculateMac(23, 3, 3, reinterpret_cast<const std::uint8_t*>(data.data()),
                     static_cast<std::uint32_t>(data.size()), mac, nullptr);
  if (flipMac) mac[7] ^= 0x04;
  ByteBuffer plain;
  // One block in front takes the place of the explicit IV. After CBC encryption its ciphertext is
  // the IV the receiver uses, and each later block chains from it, so the receiver needs neither
  // this block's plaintext nor the IV the cipher started with.
  plain.appendFill(0x5A, 16);
  plain.append(data.data(), static_cast<std::uint32_t>(data.size()));
  plain.append(mac, 20);
  // TLS padding is padLength bytes plus the length byte, all holding padLength. The caller must
  // pick a value that fills the last block: 12 data bytes with padLength 15 give 16 + 12 + 20 + 16
  // = 64, four AES blocks.
  plain.appendFill(static_cast<std::uint8_t>(padLength), padLength + 1);
  // Counts back from the end of the record: 0 is the length byte itself, 1 to padLength are the
  // padding bytes before it.
  if (wrongPadByte >= 0) plain.getData()[plain.getSize() - 1 - static_cast<std::uint32_t>(wrongPadByte)] ^= 0x01;
  std::unique_ptr<SymCipher> aes(SymCipher::createById(CipherId::kAes));
  SymCipherSettings settings;
  settings.mode = CipherMode::kCbc;
  settings.key.appendBuffer(k.key);
  settings.setKeyLength(128, CipherId::kAes);
  CipherContext ctx;
  NullLog quiet;
  aes->initCrypt(true, settings, &ctx, quiet);
  ByteBuffer out;
  aes->encryptSegment(&ctx, settings, plain.getData(), plain.getSize(), out, quiet);
  return header(23, 3, 3, out.getSize()) + bytesOf(out);
}

// The test tables fill this by position, as in {3, 4, 0x1301, true}, so the order of the fields
// matters. The defaults describe TLS 1.2 before any keys are installed.
struct EngineSetup {
  std::int32_t major = 3;
  std::int32_t minor = 3;
  std::int32_t suiteId = 0;  // keys of the read state; 0 none
  bool handshakeComplete = false;
};

// Filled through a reference rather than returned, because the ASSERT macros in feed need a
// function returning void. If one of them fires, the remaining fields keep these defaults.
struct Outcome {
  bool ok = false;
  std::string wire;  // what the engine wrote to the peer
  bool closed = false;
  std::int32_t code = 0;
  RecordingLog log;
};

// Feeds the bytes (then closes the peer's writing when asked) and reads one
// record with a fresh engine.
void feed(const EngineSetup& s, const std::string& bytes, bool handshakeExpected, bool thenClose, Outcome& o) {
  RawPeer raw;
  ASSERT_TRUE(raw.ok);
  Tls engine;
  negotiate(engine, s.major, s.minor);
  engine.handshakeComplete = s.handshakeComplete;
  if (s.suiteId) {
    // The same derivation as in protectedRecord and cbcRecord, so a record built there for this
    // suite decrypts here unless the test damaged it.
    const SuiteKeys k = fixedKeys(s.suiteId, s.minor == 4);
    ASSERT_TRUE(engine.currentRead->installKeys(suiteById(s.suiteId), false, k.key, k.iv, k.mac, nullptr));
  }
  ASSERT_TRUE(raw.write(bytes));
  // Only the peer's sending side is closed. A read of a truncated record then meets the end of the
  // stream instead of waiting out the timeout, while the peer can still receive whatever the
  // engine sends.
  if (thenClose) shutdown(raw.peer, SHUT_WR);
  raw.startReading();
  SocketParams params(nullptr);
  TlsReadStatus status;
  // Some of the expected texts are context values such as maxRecordLen, not errors, so the log is
  // kept verbose.
  o.log.setVerbose(true);
  o.ok = engine.readIncomingMessages(handshakeExpected, raw.endpoint, 1000, params, status, &o.log);
  o.code = params.connectFailReason;
  // The engine's side is ended whatever the read did, before the peer's reading is stopped; the
  // received bytes are copied only after that.
  raw.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
  raw.stopReading();
  o.wire = raw.received;
  o.closed = raw.closed;
}

// An unprotected alert record: type 21, length 2, level 2 (fatal), then the description. For minor
// 3 and description 20 that is 15 03 03 00 02 02 14.
std::string alertOnWire(std::uint8_t minor, std::uint8_t description) {
  return header(21, 3, minor, 2) + std::string{'\x02', static_cast<char>(description)};
}

TEST(TlsRecordFaults, MalformedRecordsGiveOneAlertEach) {
  const std::string gcm12 = protectedRecord(0x009C, 3, 3, 23, "hello");
  std::string gcmBadTag = gcm12;
  // The GCM tag ends the record, so this leaves header, nonce and ciphertext intact and only the
  // tag wrong.
  gcmBadTag.back() ^= 0x01;
  std::string chachaBadTag13 = protectedRecord(0x1303, 3, 4, 23, "hello");
  // Index 8 is past the 5 header bytes and is the fourth ciphertext byte. TLS 1.3 sends no
  // explicit nonce, so the change hits the encrypted data and not the tag.
  chachaBadTag13[8] ^= 0x40;
  std::string rc4BadMac = protectedRecord(0x0005, 3, 3, 23, "hello");
  // RC4 is a stream cipher, so flipping a ciphertext bit flips the same plaintext bit. The last
  // byte belongs to the MAC, and the data itself still decrypts to "hello".
  rc4BadMac.back() ^= 0x01;
  // 65 is four AES blocks plus one byte. The header agrees with the body, so the block size is the
  // only thing to object to.
  const std::string cbcRagged = header(23, 3, 3, 65) + std::string(65, 'x');

  // Lengths sit just past a limit: 16385 is 2^14 + 1, 18433 is 2^14 + 2048 + 1 and 16641 is 2^14 +
  // 256 + 1. Those cases send only the header, so the refusal must come before the body is read.
  // The short fragments are one byte under the minimum: 23 against 8 nonce + 16 tag bytes, 15
  // against the tag alone. The 32-byte CBC record is whole blocks, but only 16 bytes remain after
  // the IV, fewer than the 20-byte MAC.
  struct Case {
    const char* what;
    EngineSetup setup;
    std::string bytes;
    bool handshakeExpected;
    int alert;  // -1: none
    std::int32_t code;
    // Text that must turn up in the log. It tells apart cases that end in the same alert, so a
    // record refused for the wrong reason still fails the test.
    const char* line;
  } cases[] = {
      {"top length bit set", {}, header(22, 3, 3, 0x8005) + "abcde", false, 22, 0,
       "error:SSL/TLS record is larger than allowed."},
      {"16385 bytes unprotected", {}, header(22, 3, 3, 16385), false, 22, 0,
       "error:SSL/TLS record is larger than allowed."},
      {"length 18433 under TLS 1.2 protection", {3, 3, 0x009C}, header(23, 3, 3, 18433), false, 22, 0,
       "maxRecordLen=18432"},
      {"16641 bytes under TLS 1.3 protection", {3, 4, 0x1301}, header(23, 3, 3, 16641), false, 22, 0,
       "maxRecordLen=16640"},
      {"truncated header", {}, std::string("\x17\x03", 2), false, -1, 0,
       "error:Failed to read beginning of SSL/TLS record."},
      {"truncated body", {}, header(23, 3, 3, 10) + "abc", false, -1, 0, "error:Failed to read TLS record (2)"},
      {"SSL 2.0 ClientHello", {0, 0}, bytesOf(fromHex("802e0103010015000000100000040000050000")), true, 71, 125,
       "error:Cannot accept SSL 2.0 connections."},
      {"unknown content type", {}, header(24, 3, 3, 1) + std::string(1, '\0'), false, 10, 0,
       "error:Invalid TLS record type."},
      {"alert of 1 byte", {}, header(21, 3, 3, 1) + "\x02", false, 50, 0,
       "error:An alert record must hold two bytes."},
      {"alert of 3 bytes", {}, header(21, 3, 3, 3) + std::string("\x01\x00\x00", 3), false, 50, 0, "alertLen=3"},
      {"ChangeCipherSpec of 2 bytes", {}, header(20, 3, 3, 2) + "\x01\x01", true, 10, 0,
       "error:Unexpected messages size when processing ChangeCipherSpec."},
      {"TLS 1.3 ChangeCipherSpec with payload 2", {3, 4}, header(20, 3, 3, 1) + "\x02", true, 10, 0,
       "error:Unexpected ChangeCipherSpec under TLS 1.3."},
      {"TLS 1.3 ChangeCipherSpec after the handshake", {3, 4, 0x1301, true}, header(20, 3, 3, 1) + "\x01", false,
       10, 0, "error:Unexpected ChangeCipherSpec under TLS 1.3."},
      {"TLS 1.3 protected ChangeCipherSpec", {3, 4, 0x1301}, protectedRecord(0x1301, 3, 4, 20, "\x01"), true, 10, 0,
       "error:Unexpected ChangeCipherSpec under TLS 1.3."},
      {"TLS 1.3 plaintext of only zeros", {3, 4, 0x1301}, protectedRecord(0x1301, 3, 4, 0, std::string(9, '\0')),
       false, 10, 0, "error:Invalid TLS 1.3 actual content type.."},
      {"TLS 1.3 inner type 24", {3, 4, 0x1303}, protectedRecord(0x1303, 3, 4, 24, "x"), false, 10, 0,
       "actualContentType=24"},
      {"TLS 1.3 application data while a handshake message is expected", {3, 4, 0x1301},
       protectedRecord(0x1301, 3, 4, 23, "\x14\x00\x00\x01\x00"), true, 10, 0,
       "error:Received application data while a handshake message was expected."},
      {"short TLS 1.2 GCM fragment", {3, 3, 0x009C}, header(23, 3, 3, 23) + std::string(23, 'g'), false, 20, 0,
       "error:GCM fragment not large enough."},
      {"short TLS 1.3 fragment", {3, 4, 0x1301}, header(23, 3, 3, 15) + std::string(15, 'g'), false, 20, 0,
       "error:GCM fragment not large enough."},
      {"GCM tag one bit off", {3, 3, 0x009C}, gcmBadTag, false, 20, 0, "error:GCM decrypt finalize failed."},
      {"TLS 1.3 ChaCha20 ciphertext changed", {3, 4, 0x1303}, chachaBadTag13, false, 20, 0,
       "error:AEAD decrypt finalize failed."},
      {"CBC MAC one bit off", {3, 3, 0x002F}, cbcRecord("twelve bytes", 15, -1, true), false, 20, 0,
       "error:Invalid MAC"},
      {"CBC length not a multiple of the block", {3, 3, 0x002F}, cbcRagged, false, 20, 0,
       "error:Failed to decrypt SSL/TLS record."},
      {"CBC shorter than IV and MAC", {3, 3, 0x002F}, header(23, 3, 3, 32) + std::string(32, 'c'), false, 20, 0,
       "error:SSL/TLS record shorter than MAC length!"},
      {"RC4 MAC one bit off", {3, 3, 0x0005}, rc4BadMac, false, 20, 0, "error:Invalid MAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o;
    // Cases that expect no alert are the truncated ones, and they need the peer to stop sending so
    // that the read ends.
    feed(c.setup, c.bytes, c.handshakeExpected, c.alert < 0, o);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.log.has(c.line)) << o.log.joined();
    EXPECT_EQ(o.code, c.code);
    if (c.alert < 0) {
      // When the stream breaks off inside a record, nothing may be written back, not even an
      // alert.
      EXPECT_EQ(hexOf(o.wire), "");
    } else {
      // Before a version is agreed an alert goes out as TLS 1.0; TLS 1.3
      // records say 3.3.
      const std::uint8_t minor = static_cast<std::uint8_t>(
          c.setup.major != 3 ? 1 : c.setup.minor == 4 ? 3 : c.setup.minor);
      // An exact comparison, so a second alert or a stray byte after the first fails as well.
      EXPECT_EQ(hexOf(o.wire), hexOf(alertOnWire(minor, static_cast<std::uint8_t>(c.alert))));
      EXPECT_TRUE(o.closed);
    }
  }
}

TEST(TlsRecordFaults, EveryWrongPaddingByteLooksLikeABadMac) {
  // The undamaged record is read first. Its success shows that the hand-built layout is right, so
  // each failure below comes from the one changed byte.
  const std::string good = cbcRecord("twelve bytes", 15, -1, false);
  Outcome accepted;
  feed({3, 3, 0x002F}, good, false, false, accepted);
  ASSERT_TRUE(accepted.ok) << accepted.log.joined();
  // Covers the 15 padding bytes and the length byte. At 0 the length turns from 15 to 14 and the
  // MAC is taken from one byte too far along; from 1 to 15 the MAC is in place and only the
  // padding is wrong.
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    Outcome o;
    feed({3, 3, 0x002F}, cbcRecord("twelve bytes", 15, i, false), false, false, o);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.log.has("error:Invalid MAC")) << o.log.joined();
    // Alert 20, as for a wrong MAC. A separate alert or message for padding would let the peer
    // tell the two failures apart, which is what a CBC padding oracle needs.
    EXPECT_EQ(hexOf(o.wire), hexOf(alertOnWire(3, 20)));
  }
}

// The tag is checked before anything else is looked at; nothing of the
// failed record reaches the caller or the log, even with data logging on.
TEST(TlsRecordFaults, Tls13TagFailureLeaksNoPlaintext) {
  for (std::int32_t id : {0x1301, 0x1303}) {
    const std::string secret = "TOPSECRETPAYLOAD";
    // With type 0 the data supplies its own ending, here four zeros. A scan for the inner type
    // would skip them and stop at the final D of the secret, so looking at the plaintext too early
    // would show up as actualContentType in the log.
    std::string rec = protectedRecord(id, 3, 4, 0, secret + std::string(1, '\0') + std::string(3, '\0'));
    // Damages only the tag, so the ciphertext would still decrypt to the full secret if the tag
    // were ignored.
    rec.back() ^= 0x80;
    RawPeer raw;
    Tls engine;
    negotiate(engine, 3, 4);
    const SuiteKeys k = fixedKeys(id, true);
    ASSERT_TRUE(engine.currentRead->installKeys(suiteById(id), false, k.key, k.iv, k.mac, nullptr));
    ASSERT_TRUE(raw.write(rec));
    raw.startReading();
    RecordingLog log;
    log.setVerbose(true);
    log.detailTls = 1;
    SocketParams params(nullptr);
    TlsReadStatus status;
    EXPECT_FALSE(engine.readIncomingMessages(false, raw.endpoint, 1000, params, status, &log));
    raw.stopReading();
    const std::string text = log.joined();
    EXPECT_EQ(text.find("TOPSECRET"), std::string::npos);
    // Data logging may print bytes as hex, so the secret is searched for in that form as well as
    // in plain text.
    EXPECT_EQ(text.find(hexOf(secret)), std::string::npos);
    EXPECT_EQ(text.find("actualContentType"), std::string::npos) << "the inner type was looked for";
    // Both places where decrypted data could wait for the caller must be empty: the current record
    // and the buffered application data.
    EXPECT_EQ(engine.record.body.getSize(), 0u);
    EXPECT_EQ(engine.pendingAppData.getSize(), 0u);
  }
}

TEST(TlsRecordFaults, Tls13CompatibilityChangeCipherSpecIsAcceptedDuringTheHandshake) {
  RawPeer raw;
  Tls engine;
  negotiate(engine, 3, 4);
  const SuiteKeys k = fixedKeys(0x1301, true);
  ASSERT_TRUE(engine.currentRead->installKeys(suiteById(0x1301), false, k.key, k.iv, k.mac, nullptr));
  // Sent in the clear although the read keys are already installed. The single byte 1 during the
  // handshake is the one form accepted; the table of malformed records covers another value, a
  // protected one and one after the handshake.
  ASSERT_TRUE(raw.write(header(20, 3, 3, 1) + "\x01"));
  SocketParams params(nullptr);
  TlsReadStatus status;
  ASSERT_TRUE(engine.readIncomingMessages(true, raw.endpoint, 1000, params, status, nullptr));
  EXPECT_TRUE(status.changeCipherSpecReceived);
  EXPECT_TRUE(engine.changeCipherSpecReceived);
  // Neither decrypted nor counted.
  EXPECT_EQ(hexOf(engine.currentRead->sequence(), 8), "0000000000000000");
}

// ---- Alerts in

struct AlertIn {
  bool ok;
  TlsReadStatus status;
  bool engineCloseNotify;
  bool paramsCloseNotify;
  bool peerSawClose;
  bool statesReplaced;
  RecordingLog log;
};

void receiveAlert(std::uint8_t level, std::uint8_t description, bool verbose, AlertIn& r) {
  RawPeer raw;
  ASSERT_TRUE(raw.ok);
  Tls engine;
  negotiate(engine, 3, 3);
  // Kept only to compare addresses afterwards. It must not be dereferenced, since the engine may
  // have replaced the state by then.
  const TlsSecurityParams* before = engine.currentRead.get();
  ASSERT_TRUE(raw.write(header(21, 3, 3, 2) + std::string{static_cast<char>(level), static_cast<char>(description)}));
  shutdown(raw.peer, SHUT_WR);
  raw.startReading();
  SocketParams params(nullptr);
  r.log.setVerbose(verbose);
  r.ok = engine.readIncomingMessages(false, raw.endpoint, 1000, params, r.status, &r.log);
  r.engineCloseNotify = engine.closeNotifyReceived;
  r.paramsCloseNotify = params.closeNotifyReceived;
  r.statesReplaced = engine.currentRead.get() != before;
  // After a fatal alert the engine has to end the connection itself, so the helper leaves it alone
  // and peerSawClose really tests the engine. In the other cases the connection is still open and
  // is ended here.
  if (!r.status.fatalAlertReceived) raw.endpoint.terminateEndpoint(0, nullptr, nullptr, true);
  raw.stopReading();
  // True only if the peer saw the end of the stream and received no bytes, so an alert sent in
  // reply makes it false.
  r.peerSawClose = raw.closed && raw.received.empty();
}

// The level decides between the fatal and warning flags, and the description separately decides
// close-notify: a fatal close_notify sets fatal and close-notify but not warning. A description
// without a name is logged as its number.
TEST(TlsAlerts, ReceivedAlertsSetTheirFlags) {
  struct Case {
    const char* what;
    std::uint8_t level;
    std::uint8_t description;
    bool verbose;
    bool fatal;
    bool warning;
    bool closeNotify;
    const char* line;  // null: no TlsAlert context at all
  } cases[] = {
      {"warning no_renegotiation", 1, 100, false, false, true, false, "descrip=no renegotiation"},
      {"fatal close_notify", 2, 0, true, true, false, true, "descrip=close notify"},
      {"warning close_notify, quiet log", 1, 0, false, false, true, true, nullptr},
      {"warning close_notify, verbose log", 1, 0, true, false, true, true, "level=warning"},
      {"unknown description", 2, 111, false, true, false, false, "descrip=111"},
      {"fatal bad_record_mac", 2, 20, false, true, false, false, "level=fatal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reading an alert counts as a successful read even when it is fatal. Callers have to look at
    // the status flags to learn that the connection is over.
    AlertIn r;
    receiveAlert(c.level, c.description, c.verbose, r);
    EXPECT_TRUE(r.ok) << r.log.joined();
    EXPECT_EQ(r.status.fatalAlertReceived, c.fatal);
    EXPECT_EQ(r.status.warningAlertReceived, c.warning);
    EXPECT_EQ(r.status.closeNotifyReceived, c.closeNotify);
    EXPECT_EQ(r.engineCloseNotify, c.closeNotify);
    EXPECT_EQ(r.paramsCloseNotify, c.closeNotify);
    // Only a fatal alert swaps in a new read state; after a warning the old one stays in use.
    EXPECT_EQ(r.statesReplaced, c.fatal);
    // A fatal alert is never answered; the connection just ends.
    if (c.fatal) {
      EXPECT_TRUE(r.peerSawClose);
    }
    if (c.line) {
      EXPECT_TRUE(r.log.has(c.line)) << r.log.joined();
    } else {
      EXPECT_FALSE(r.log.has("enter:TlsAlert")) << r.log.joined();
    }
  }
}

// ---- Alerts out

TEST(TlsAlerts, OneFatalAlertPerConnectionAndTheFailureCodeSurvivesIt) {
  RawPeer raw;
  Tls engine;
  negotiate(engine, 3, 3);
  raw.startReading();
  SocketParams params(nullptr);
  // Set beforehand to stand for the original cause of the failure. Sending the alert must not
  // overwrite it.
  params.connectFailReason = kConnectTlsHandshakeNotRead;
  RecordingLog log;
  EXPECT_TRUE(engine.sendFatalAlert(params, TlsAlertCode::kHandshakeFailure, raw.endpoint, &log));
  // The second call is refused, and the wire check below shows only handshake_failure (40), with
  // no trace of the internal error.
  EXPECT_FALSE(engine.sendFatalAlert(params, TlsAlertCode::kInternalError, raw.endpoint, &log));
  raw.stopReading();
  EXPECT_EQ(hexOf(raw.received), hexOf(alertOnWire(3, 40)));
  EXPECT_TRUE(raw.closed);
  EXPECT_EQ(params.connectFailReason, kConnectTlsHandshakeNotRead);
}

TEST(TlsAlerts, AlertsGoOutThroughTheWriteState) {
  EndpointPair pair;
  Tls a;
  Tls b;
  negotiate(a, 3, 3);
  negotiate(b, 3, 3);
  const SuiteKeys k = fixedKeys(0xC02F, false);
  // Only one direction gets keys: a's writing and b's reading. An alert sent in the clear would
  // fail to decrypt at b.
  ASSERT_TRUE(a.currentWrite->installKeys(suiteById(0xC02F), true, k.key, k.iv, k.mac, nullptr));
  ASSERT_TRUE(b.currentRead->installKeys(suiteById(0xC02F), false, k.key, k.iv, k.mac, nullptr));
  SocketParams pa(nullptr);
  SocketParams pb(nullptr);
  // Data before the close lands in the pending buffer; readCloseNotify
  // ends at the close_notify.
  const std::string data = "last words";
  ASSERT_TRUE(a.sendRecordUnlocked(reinterpret_cast<const std::uint8_t*>(data.data()),
                                   static_cast<std::uint32_t>(data.size()), 23, 3, 3, pair.a, 1000, pa, nullptr));
  ASSERT_TRUE(a.sendCloseNotify(pair.a, 1000, pa, nullptr));
  RecordingLog log;
  // Passes over the application data record, storing its content, and goes on reading until the
  // alert arrives.
  EXPECT_TRUE(b.readCloseNotify(pair.b, 1000, pb, &log)) << log.joined();
  EXPECT_EQ(bytesOf(b.pendingAppData), data);
  EXPECT_TRUE(b.closeNotifyReceived);
  EXPECT_TRUE(pb.closeNotifyReceived);
  // The last record read was the close_notify, so this shows that the alert itself was protected.
  EXPECT_EQ(b.record.decrypted, true);

  // A close_notify seen earlier does not end the next wait: the peer's
  // close without one is a failure.
  pair.a.terminateEndpoint(0, nullptr, nullptr, true);
  RecordingLog log2;
  // b.closeNotifyReceived is still true from the first call, so a wait that trusted the old flag
  // would wrongly succeed here.
  EXPECT_FALSE(b.readCloseNotify(pair.b, 1000, pb, &log2));
  EXPECT_TRUE(log2.has("error:Failed to read TLS close-notify")) << log2.joined();
}

TEST(TlsAlerts, AlertNames) {
  struct Case {
    std::int32_t code;
    const char* name;
  } cases[] = {{0, "close notify"},       {10, "unexpected message"},   {20, "bad record mac"},
               {22, "record overflow"},   {40, "handshake failure"},    {48, "unknown certificate authority"},
               {50, "decode error"},      {71, "insufficient security"}, {100, "no renegotiation"},
               {112, "SNI unrecognized name"}};
  for (const Case& c : cases) EXPECT_STREQ(tlsAlertName(c.code), c.name) << c.code;
  // Codes without a name give null, not a placeholder text, so callers must check before printing.
  for (std::int32_t unknown : {1, 23, 41, 111, 113, 255}) EXPECT_EQ(tlsAlertName(unknown), nullptr) << unknown;
}

}  // namespace

namespace {

using namespace tls_test;

// ChangeCipherSpec under the old protection, then the switch: both
// directions start the new state at sequence number 0.
TEST(TlsChangeCipherSpec, SwitchesToThePendingStates) {
  EndpointPair pair;
  Tls a;
  Tls b;
  negotiate(a, 3, 3);
  negotiate(b, 3, 3);
  const SuiteKeys k = fixedKeys(0xC02F, false);
  // Keys go into the pending states only. The current states have none, so everything up to the
  // switch travels unprotected.
  ASSERT_TRUE(a.pendingWrite->installKeys(suiteById(0xC02F), true, k.key, k.iv, k.mac, nullptr));
  ASSERT_TRUE(b.pendingRead->installKeys(suiteById(0xC02F), false, k.key, k.iv, k.mac, nullptr));
  SocketParams pa(nullptr);
  SocketParams pb(nullptr);
  TlsReadStatus status;
  // A record first, so that the old states' counters are not zero.
  const std::uint8_t hello[4] = {14, 0, 0, 0};
  ASSERT_TRUE(a.sendRecordUnlocked(hello, 4, 22, 3, 3, pair.a, 1000, pa, nullptr));
  ASSERT_TRUE(b.readIncomingMessages(true, pair.b, 1000, pb, status, nullptr));
  ASSERT_TRUE(a.sendChangeCipherSpec(pair.a, 1000, pa, nullptr));
  ASSERT_TRUE(b.readIncomingMessages(true, pair.b, 1000, pb, status, nullptr));
  EXPECT_TRUE(status.changeCipherSpecReceived);
  EXPECT_TRUE(b.changeCipherSpecReceived);
  EXPECT_EQ(b.changeCipherSpecValue, 1);
  // The low byte of the counter. The handshake record and the ChangeCipherSpec were each counted
  // by the old state, and sending the latter did not switch states by itself.
  EXPECT_EQ(a.currentWrite->sequence()[7], 2);

  // Remembered to show that activation moves this very object into the current slot, with its
  // keys, and does not build another.
  TlsSecurityParams* next = a.pendingWrite.get();
  // Both ends must switch before the next record. If only one did, b would read a protected record
  // without keys or the reverse.
  a.activatePendingWrite();
  b.activatePendingRead();
  EXPECT_EQ(a.currentWrite.get(), next);
  // The emptied slot is refilled with a state that has no keys yet, ready for a later handshake.
  ASSERT_NE(a.pendingWrite, nullptr);
  EXPECT_FALSE(a.pendingWrite->isActive());
  EXPECT_EQ(hexOf(a.currentWrite->sequence(), 8), "0000000000000000");
  // Type 20 and length 12, then 12 body bytes: 16 in all, matching the size passed to the send.
  const std::uint8_t finished[16] = {20, 0, 0, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_TRUE(a.sendRecordUnlocked(finished, 16, 22, 3, 3, pair.a, 1000, pa, nullptr));
  RecordingLog log;
  ASSERT_TRUE(b.readIncomingMessages(true, pair.b, 1000, pb, status, &log)) << log.joined();
  EXPECT_TRUE(b.record.decrypted);
  // The first message is still in the buffer. Its 4 bytes take 8 hex digits, which are skipped to
  // reach the second one; the ChangeCipherSpec left nothing there.
  EXPECT_EQ(hexOf(b.partialHandshake).substr(8), hexOf(finished, 16));
}

// Under TLS 1.3 the compatibility record goes out unprotected as 3.3 and
// leaves the write state's counter alone.
TEST(TlsChangeCipherSpec, Tls13CompatibilityRecordOut) {
  RawPeer raw;
  Tls engine;
  negotiate(engine, 3, 4);
  const SuiteKeys k = fixedKeys(0x1301, true);
  ASSERT_TRUE(engine.currentWrite->installKeys(suiteById(0x1301), true, k.key, k.iv, k.mac, nullptr));
  SocketParams params(nullptr);
  ASSERT_TRUE(engine.sendChangeCipherSpec(raw.endpoint, 1000, params, nullptr));
  char got[16];
  const ssize_t n = recv(raw.peer, got, sizeof got, 0);
  // Type 20 (14), version 03 03, length 00 01 and the byte 01. The check on n keeps a failed recv,
  // which returns -1, from turning into a huge string length.
  EXPECT_EQ(hexOf(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0)), "140303000101");
  EXPECT_EQ(hexOf(engine.currentWrite->sequence(), 8), "0000000000000000");
}

}  // namespace
