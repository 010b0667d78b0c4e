// The record layer: round trips of every protection mode and version over
// a socket pair, the record MACs against Python's hashlib and hmac, the
// constant-time CBC check against the plain MAC, and the protected records
// of RFC 8448's first trace.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/toolkit/tls/tls_test_support.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/tls/tls_cbc_check.h"

namespace {

using namespace tls_test;

// One row fixes what both ends of a Link run. major and minor are the version bytes as they stand
// on the wire, so 3, 0 is SSL 3.0 and 3, 4 is TLS 1.3; suiteId holds the two code bytes as one
// number.
struct ModeCase {
  const char* what;
  std::int32_t suiteId;  // 0: no protection
  std::int32_t major;
  std::int32_t minor;
};

// The null row has to stay first, because SenderRefusesMoreThanOneRecordOfPlaintext takes
// kModes[0] as its link without keys. The same suite appears under several versions since the
// record format changes with the version: SSL 3.0 has its own MAC, TLS 1.0 chains the CBC IV from
// record to record, and TLS 1.1 and later send an IV with each record.
const ModeCase kModes[] = {
    {"null", 0, 3, 3},
    {"AES-128-CBC SHA-1 SSL 3.0", 0x002F, 3, 0},
    {"AES-128-CBC SHA-1 TLS 1.0", 0x002F, 3, 1},
    {"AES-128-CBC SHA-1 TLS 1.1", 0x002F, 3, 2},
    {"AES-128-CBC SHA-1 TLS 1.2", 0x002F, 3, 3},
    {"AES-256-CBC SHA-1 TLS 1.0", 0x0035, 3, 1},
    {"AES-128-CBC SHA-256 TLS 1.1", 0x003C, 3, 2},
    {"AES-128-CBC SHA-256 TLS 1.2", 0x003C, 3, 3},
    {"AES-256-CBC SHA-384 TLS 1.0", 0xC028, 3, 1},
    {"AES-256-CBC SHA-384 TLS 1.2", 0xC028, 3, 3},
    {"3DES-CBC SHA-1 SSL 3.0", 0x000A, 3, 0},
    {"3DES-CBC SHA-1 TLS 1.1", 0x000A, 3, 2},
    {"DES-CBC SHA-1 TLS 1.0", 0x0009, 3, 1},
    {"RC4 SHA-1 TLS 1.2", 0x0005, 3, 3},
    {"RC4 MD5 TLS 1.0", 0x0004, 3, 1},
    {"RC4 MD5 SSL 3.0", 0x0004, 3, 0},
    {"AES-128-GCM TLS 1.2", 0x009C, 3, 3},
    {"AES-256-GCM TLS 1.2", 0xC030, 3, 3},
    {"ChaCha20-Poly1305 TLS 1.2", 0xCCA8, 3, 3},
    {"AES-128-GCM TLS 1.3", 0x1301, 3, 4},
    {"AES-256-GCM TLS 1.3", 0x1302, 3, 4},
    {"ChaCha20-Poly1305 TLS 1.3", 0x1303, 3, 4},
};

// 15 and 16 sit on either side of a full AES block, and 16384 is the most plaintext one record may
// carry. The round trip test expects a sequence number equal to the count of entries here.
const std::uint32_t kLengths[] = {0, 1, 15, 16, 16383, 16384};

// Splits the id into its high and low byte, so 0xC028 is looked up as 0xC0, 0x28. The result is
// dereferenced at once, so an id must be one that the lookup knows.
const TlsCipherSuite& suiteById(std::int32_t id) {
  return *findCipherSuiteById(static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id));
}

// A sender and a receiver engine with the mode's keys in force.
struct Link {
  // Both engines get the same version before any key is installed. Suite 0 returns early and
  // leaves installed at true, so the null mode passes the same assertion as the rows with keys.
  explicit Link(const ModeCase& m) {
    negotiate(sender, m.major, m.minor);
    negotiate(receiver, m.major, m.minor);
    if (!m.suiteId) return;
    // A fixed seed gives the same keys on each run, and the minor version keeps rows that share a
    // suite apart: 0x002F with minor 3 seeds 47 * 7 + 3 = 332, with minor 2 it seeds 331.
    std::mt19937 rng(static_cast<unsigned>(m.suiteId * 7 + m.minor));
    const TlsCipherSuite& s = suiteById(m.suiteId);
    const SuiteKeys k = keysFor(s, m.minor == 4, rng);
    // Both calls take the same key, IV and MAC key; the flag is true for the write state and false
    // for the read state. If the sender's call fails the receiver's is not made, and log holds
    // what was reported.
    installed = sender.currentWrite->installKeys(s, true, k.key, k.iv, k.mac, &log) &&
                receiver.currentRead->installKeys(s, false, k.key, k.iv, k.mac, &log);
  }
  // The version is an argument of its own and is not taken from the ModeCase, so callers must pass
  // the one the link negotiated.
  bool send(const ByteBuffer& data, std::int32_t type, std::int32_t major, std::int32_t minor) {
    SocketParams p(nullptr);
    return sender.currentWrite->sendRecord(data.getData(), data.getSize(), type, major, minor, pair.a, 2000, p,
                                           &log);
  }
  // The return value says only whether the read worked. What arrived is left in the receiver
  // engine: record for the type, pendingAppData or partialHandshake for the bytes. status is
  // dropped here.
  bool receive(bool handshakeExpected) {
    SocketParams p(nullptr);
    TlsReadStatus status;
    return receiver.readIncomingMessages(handshakeExpected, pair.b, 2000, p, status, &log);
  }
  EndpointPair pair;
  Tls sender;
  Tls receiver;
  RecordingLog log;
  bool installed = true;
};

// One link carries all the lengths of a mode, so the sequence number, the RC4 key stream and the
// chained TLS 1.0 IV have to stay in step from record to record. A new link for each length would
// test nothing but the first record.
TEST(TlsRecordLayer, RoundTripsEveryModeAndVersion) {
  std::mt19937 rng(103);
  for (const ModeCase& m : kModes) {
    SCOPED_TRACE(m.what);
    Link link(m);
    ASSERT_TRUE(link.pair.ok);
    ASSERT_TRUE(link.installed) << link.log.joined();
    for (std::uint32_t n : kLengths) {
      SCOPED_TRACE(n);
      const ByteBuffer data = randomBytes(rng, n);
      // Send and receive follow each other on one thread, so the socket pair has to hold a whole
      // protected record, up to 16384 bytes plus header, IV, MAC and padding, before anyone reads.
      ASSERT_TRUE(link.send(data, TlsContentType::kApplicationData, m.major, m.minor)) << link.log.joined();
      ASSERT_TRUE(link.receive(false)) << link.log.joined();
      EXPECT_EQ(bytesOf(link.receiver.pendingAppData), bytesOf(data));
      EXPECT_EQ(link.receiver.record.contentType, TlsContentType::kApplicationData);
      // The null mode must report that nothing was decrypted, although its bytes arrive just the
      // same.
      EXPECT_EQ(link.receiver.record.decrypted, m.suiteId != 0);
      // Emptied so that the next length is compared with its own bytes alone.
      link.receiver.pendingAppData.clear();
    }
    // Both directions counted every record.
    EXPECT_EQ(link.sender.currentWrite->sequence()[7], 6);
    // Byte 7 is the lowest byte of the big-endian counter. It starts at 0 and the six lengths
    // leave 6, with the null mode counting as well; a longer kLengths needs a new number here.
    EXPECT_EQ(link.receiver.currentRead->sequence()[7], 6);

    // A handshake record arrives as handshake bytes, TLS 1.3 ones by their
    // inner type.
    const ByteBuffer hello = randomBytes(rng, 40);
    ASSERT_TRUE(link.send(hello, TlsContentType::kHandshake, m.major, m.minor));
    ASSERT_TRUE(link.receive(true)) << link.log.joined();
    EXPECT_EQ(link.receiver.record.contentType, TlsContentType::kHandshake);
    // The 40 bytes are random and form no valid message: at this level handshake bytes are handed
    // on without being parsed.
    EXPECT_EQ(bytesOf(link.receiver.partialHandshake), bytesOf(hello));
  }
}

// The limit is 2^14 = 16384 bytes and the buffer holds one more. sendRecord refuses it and does
// not split; the splitting is done further up, in the sending of application data.
TEST(TlsRecordLayer, SenderRefusesMoreThanOneRecordOfPlaintext) {
  Link link(kModes[0]);
  RecordingLog log;
  ByteBuffer big;
  big.appendFill(7, 16385);
  SocketParams p(nullptr);
  EXPECT_FALSE(link.sender.currentWrite->sendRecord(big.getData(), big.getSize(), 23, 3, 3, link.pair.a, 2000, p,
                                                    &log));
  EXPECT_TRUE(log.has("error:TLS fragment larger than 16384 bytes."));
  // A refused record must not use up a sequence number. Under a protected mode the peer would
  // otherwise expect one number less and reject the next record.
  EXPECT_EQ(link.sender.currentWrite->sequence()[7], 0);
}

// Zero padding after the inner type is dropped; the type comes from the
// last byte that is not zero. (The type byte passed is the last padding
// byte, so the sender writes data, type, then zeros.)
TEST(TlsRecordLayer, Tls13ZeroPaddingIsRemoved) {
  // One AES-GCM and one ChaCha20-Poly1305 suite, since the inner type is found after decryption
  // and must not depend on the cipher.
  for (std::int32_t id : {0x1301, 0x1303}) {
    Link link({"padded", id, 3, 4});
    ASSERT_TRUE(link.installed);
    for (std::uint32_t zeros : {1u, 2u, 200u}) {
      // zeros includes the type byte 0 that the sender appends itself. For 1 the buffer ends with
      // the handshake type and the sender's 0 is the whole padding; for 200 the buffer brings 199
      // zeros and the sender adds the last.
      ByteBuffer padded;
      padded.appendStr("finished?");
      padded.appendByte(TlsContentType::kHandshake);
      padded.appendFill(0, zeros - 1);
      ASSERT_TRUE(link.send(padded, 0, 3, 4));
      // The link lives through three rounds, so the text of the round before has to go before the
      // next comparison.
      link.receiver.partialHandshake.clear();
      ASSERT_TRUE(link.receive(true)) << link.log.joined();
      EXPECT_EQ(link.receiver.record.contentType, TlsContentType::kHandshake);
      EXPECT_EQ(bytesOf(link.receiver.partialHandshake), "finished?");
    }
  }
}

// Both values are big-endian hex. The first row carries out of the lowest byte, the second through
// four bytes into the upper half, the third wraps from all ones to zero, and the last is a step
// without a carry.
TEST(TlsRecordLayer, SequenceNumbersCarryAndWrap) {
  struct Case {
    const char* from;
    const char* to;
  } cases[] = {
      {"00000000000000ff", "0000000000000100"},
      {"00000000ffffffff", "0000000100000000"},
      {"ffffffffffffffff", "0000000000000000"},
      {"0000000000000000", "0000000000000001"},
  };
  for (const Case& c : cases) {
    TlsSecurityParams s;
    // The temporary buffer ends with this statement, while sequence() is read later, so
    // setSequence has to keep the eight bytes and not the pointer.
    s.setSequence(fromHex(c.from).getData());
    s.incrementSequence();
    EXPECT_EQ(hexOf(s.sequence(), 8), c.to) << c.from;
  }
}

// Python: hashlib for the SSL 3.0 MAC (hash(key, pad2, hash(key, pad1,
// seq, type, length, data))), hmac for the TLS MAC.
TEST(TlsRecordLayer, RecordMacsMatchPython) {
  // key is the MAC key alone, and seq is a plain number that the loop below turns into wire order.
  // mac is the expected result in hex and names the row in a failure.
  struct Case {
    std::int32_t suiteId;
    std::int32_t minor;
    std::string key;
    std::uint64_t seq;
    std::int32_t type;
    std::string data;
    const char* mac;
  };
  // The 256 byte values in order; four copies give a message of 1024 bytes, which spans many hash
  // blocks.
  std::string block;
  for (int i = 0; i < 256; ++i) block += static_cast<char>(i);
  // Counts up from the first value: range(0, 20) is the bytes 0 to 19 and range(100, 20) is 100 to
  // 119.
  auto range = [](int from, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(from + i);
    return s;
  };
  // The suites are picked for their hash: 0x0005 for SHA-1, 0x0004 for MD5, 0x003C for SHA-256 and
  // 0xC028 for SHA-384, with MAC keys of 20, 16, 32 and 48 bytes. Minor 0 selects the SSL 3.0
  // construction and the others HMAC, so the row with "abc" and sequence 1 appears under both with
  // different results.
  const Case cases[] = {
      {0x0005, 0, range(0, 20), 0, 23, "", "3783d12a875d295a79e58bd6f6c617ce51da6c2a"},
      {0x0005, 0, range(0, 20), 1, 23, "abc", "b3af2b0a02a00f5beb997d5058299a308e686711"},
      {0x0005, 0, range(100, 20), 0x0102030405060708ull, 22, block + block + block + block,
       "205052fbb5f297b2bcf4c8003b97e5dc11539dd7"},
      {0x0004, 0, range(0, 16), 0, 23, "", "c07437f14e81c1a9f30c674973c91f31"},
      {0x0004, 0, range(0, 16), 0xFFFFFFFFFFFFFFFFull, 21, "\x02\x28", "2a42df11e88c9d80bdddc08471c73b11"},
      {0x0004, 0, range(50, 16), 7, 23, "The quick brown fox", "bcdb86d8517c657da2cea4d327d1d512"},
      {0x0005, 1, range(0, 20), 1, 23, "abc", "5b0dbc0b250ff99bbf90894527a4948b14cc7341"},
      {0x003C, 3, range(0, 32), 0x100, 22, range(0, 200),
       "7a8b8143c601e7d062cd96ecbb7d9130db7fdb063ae329afea67d3a8c48db197"},
      {0xC028, 3, range(0, 48), 5, 21, std::string("\x01\x00", 2),
       "a6a054187ee2bd967bf16475d1d83eb5661049f314b017aae1593f2c80077da5ebf0b85adab22ccc2d9860b1d1b7f838"},
      {0x0004, 2, range(0, 16), 0, 23, "", "d33481e75509c8958817298fbb94a2fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mac);
    const TlsCipherSuite& s = suiteById(c.suiteId);
    ByteBuffer key, iv, mac;
    // The cipher key and IV have the lengths the suite asks for and filler content, since neither
    // enters the MAC.
    key.appendFill(1, static_cast<std::uint32_t>(s.keyLength));
    iv.appendFill(0, static_cast<std::uint32_t>(s.fixedIvLength));
    mac.append(c.key.data(), static_cast<std::uint32_t>(c.key.size()));
    TlsSecurityParams state;
    ASSERT_TRUE(state.installKeys(s, true, key, iv, mac, nullptr));
    std::uint8_t seq[8];
    // Highest byte first: 0x100 puts 1 into seq[6], where the shift is 8, and 0 into seq[7].
    for (int i = 0; i < 8; ++i) seq[i] = static_cast<std::uint8_t>(c.seq >> (56 - 8 * i));
    state.setSequence(seq);
    std::uint8_t out[64];
    // The returned length is used for the comparison below, so a MAC of the wrong size fails as
    // well. The longest one here, SHA-384, takes 48 of the 64 bytes.
    const std::uint32_t n = state.calculateMac(c.type, 3, c.minor, reinterpret_cast<const std::uint8_t*>(c.data.data()),
                                               static_cast<std::uint32_t>(c.data.size()), out, nullptr);
    EXPECT_EQ(hexOf(out, n), c.mac);
  }
}

// Every padding length with data lengths around the hash block edges: the
// constant-time check accepts what the plain MAC made, reports the data
// length, and refuses one changed padding byte or MAC bit.
TEST(TlsRecordLayer, ConstantTimeCbcCheckAgreesWithThePlainMac) {
  // Between them the rows cover SHA-1, SHA-256 and SHA-384, records with and without an explicit
  // IV, the looser SSL 3.0 padding, and the 8-byte blocks of 3DES next to the 16-byte blocks of
  // AES.
  struct Case {
    std::int32_t suiteId;
    std::int32_t minor;
  } cases[] = {{0x002F, 3}, {0x003C, 1}, {0xC028, 3}, {0x002F, 0}, {0x000A, 2}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const TlsCipherSuite& s = suiteById(c.suiteId);
    SCOPED_TRACE(s.name);
    SCOPED_TRACE(c.minor);
    const SuiteKeys k = keysFor(s, false, rng);
    TlsSecurityParams state;
    ASSERT_TRUE(state.installKeys(s, true, k.key, k.iv, k.mac, nullptr));
    // For a CBC suite the IV is as long as a cipher block, so this length serves as the block size
    // too.
    const std::uint32_t b = static_cast<std::uint32_t>(s.recordIvLength);
    const std::uint32_t iv = c.minor >= 2 ? b : 0;
    // SSL 3.0 padding may not exceed one block, so its length byte ends at b - 1; TLS allows any
    // value up to 255.
    const std::uint32_t maxPad = c.minor == 0 ? b - 1 : 255;
    for (std::uint32_t dataLength : {0u, 1u, 55u, 56u, 64u, 119u, 300u}) {
      const ByteBuffer data = randomBytes(rng, dataLength);
      std::uint8_t mac[64];
      const std::uint32_t m = state.calculateMac(23, 3, c.minor, data.getData(), dataLength, mac, nullptr);
      for (std::uint32_t pad = 0; pad <= maxPad; ++pad) {
        // Only records that fill whole blocks can exist. With AES, SHA-1, TLS 1.2 and no data the
        // sum is 16 + 0 + 20 + pad + 1, so pad runs 11, 27 and so on up to 251.
        if ((iv + dataLength + m + pad + 1) % b != 0) continue;
        // The record is put together as it looks after decryption: IV, data, MAC, then pad + 1
        // bytes that each hold pad, the last of them being the length byte. No cipher runs in this
        // test.
        ByteBuffer rec = randomBytes(rng, iv);
        rec.appendBuffer(data);
        rec.append(mac, m);
        rec.appendFill(static_cast<std::uint8_t>(pad), pad + 1);
        TlsCbcRecord r;
        r.ssl3 = c.minor == 0;
        r.macHash = s.macHash;
        r.macKey = k.mac.getData();
        r.macKeyLength = k.mac.getSize();
        // No record is sent in between, so the check sees the same counter that calculateMac used
        // above.
        r.sequence = state.sequence();
        r.contentType = 23;
        r.major = 3;
        r.minor = static_cast<std::uint8_t>(c.minor);
        r.blockSize = b;
        r.explicitIvLength = iv;
        std::uint32_t got = 0;
        ASSERT_TRUE(tlsCbcRecordIsGood(r, rec.getData(), rec.getSize(), got)) << dataLength << " " << pad;
        EXPECT_EQ(got, dataLength);
        ByteBuffer badMac = rec;
        // Flips one bit in the middle of the MAC, byte 10 of 20 for SHA-1, and leaves the padding
        // valid, so that the MAC comparison alone has to refuse the record.
        badMac.getData()[iv + dataLength + m / 2] ^= 0x10;
        EXPECT_FALSE(tlsCbcRecordIsGood(r, badMac.getData(), badMac.getSize(), got));
        // With pad 0 the changed byte would be the length byte itself, and SSL 3.0 does not define
        // what the padding bytes before the length contain, so neither case can expect a refusal.
        if (pad > 0 && c.minor != 0) {
          ByteBuffer badPad = rec;
          // This is the first padding byte, the one farthest from the end. For pad 11 it is the
          // twelfth byte from the end, so a check that looks at too few padding bytes would miss
          // the change.
          badPad.getData()[rec.getSize() - 1 - pad] ^= 1;
          EXPECT_FALSE(tlsCbcRecordIsGood(r, badPad.getData(), badPad.getSize(), got));
        }
      }
    }
  }
}

// RFC 8448, section 3 (simple 1-RTT handshake, TLS_AES_128_GCM_SHA256):
// the protected records with the trace's keys, IVs and sequence numbers.
TEST(TlsRecordLayer, Rfc8448ProtectedRecordsDecrypt) {
  const char* clientHsKey = "dbfaa693d1762c5b666af5d950258d01";
  const char* clientHsIv = "5bd3c71b836e0b76bb73265f";
  const char* serverAppKey = "9fc82cf90b25301572a49a645b2fc454";
  const char* serverAppIv = "cf782b88dd83549aadf1e984";
  const char* clientAppKey = "17b8d4e290f1698e40eb45e33eec7bfc";
  const char* clientAppIv = "5b78923dee08579033e523d9";
  std::string appData;
  for (int i = 0; i < 50; ++i) appData += static_cast<char>(i);
  // record is the full wire form with its five header bytes, while plaintext leaves out the inner
  // type byte. seq must match the record's place under its key, because the nonce is made from the
  // IV and that number; the server's application key is used for 0, 1 and 2 in turn.
  struct Case {
    const char* what;
    const char* key;
    const char* iv;
    std::uint8_t seq;
    const char* record;
    std::int32_t innerType;
    std::string plaintext;
  } cases[] = {
      {"client Finished", clientHsKey, clientHsIv, 0,
       "170303003575ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac98fc46deb384bd1caeacab6867d726c40546",
       TlsContentType::kHandshake,
       bytesOf(fromHex("14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61"))},
      {"server NewSessionTicket", serverAppKey, serverAppIv, 0,
       "17030300de3a6b8f90414a97d6959c3487680de5134a2b240e6cffac116e95d41d6af8f6b580dcf3d11d63c758db289a015940252f55713e061dc13e078891a38efbcf5753ad8ef170ad3c7353d16d9da773b9ca7f2b9fa1b6c0d4a3d03f75e09c30ba1e62972ac46f75f7b981be63439b2999ce13064615139891d5e4c5b406f16e3fc181a77ca475840025db2f0a77f81b5ab05b94c01346755f69232c86519d86cbeeac87aac347d143f9605d64f650db4d023e70e952ca49fe5137121c74bc2697687e248746d6df353005f3bce18696129c8153556b3b6c6779b37bf15985684f",
       TlsContentType::kHandshake,
       bytesOf(fromHex("040000c90000001efad6aac502000000b22c035d829359ee5ff7af4ec900000000262a6494dc486d2c8a34cb33fa90bf1b0070ad3c498883c9367c09a2be785abc55cd226097a3a982117283f82a03a143efd3ff5dd36d64e861be7fd61d2827db279cce145077d454a3664d4e6da4d29ee03725a6a4dafcd0fc67d2aea70529513e3da2677fa5906c5b3f7d8f92f228bda40dda721470f9fbf297b5aea617646fac5c03272e970727c621a79141ef5f7de6505e5bfbc388e93343694093934ae4d3570008002a000400000400"))},
      {"client application data", clientAppKey, clientAppIv, 0,
       "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b62974e1f5a6292a2977014bd1e3deae63aeebb21694915e4",
       TlsContentType::kApplicationData, appData},
      {"server application data", serverAppKey, serverAppIv, 1,
       "17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8fcc49c4bf2e5f0a21c0047c2abf332540dd032e167c2955d",
       TlsContentType::kApplicationData, appData},
      {"client close_notify", clientAppKey, clientAppIv, 1, "17664b3283214966ffb008385628e8cf606feb470be81998",
       TlsContentType::kAlert, std::string("\x01\x00", 2)},
      {"server close_notify", serverAppKey, serverAppIv, 2, "175e7a1f55013cfa97d503e6cd9226dabbd63c14b45a9fd9",
       TlsContentType::kAlert, std::string("\x01\x00", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer raw;
    ASSERT_TRUE(raw.ok);
    Tls engine;
    negotiate(engine, 3, 4);
    RecordingLog log;
    // The MAC key is empty because an AEAD suite authenticates with the cipher key itself.
    ASSERT_TRUE(engine.currentRead->installKeys(suiteById(0x1301), false, fromHex(c.key), fromHex(c.iv), ByteBuffer(),
                                                &log));
    // Each row has a new engine, so a record that was second or third under its key needs the
    // counter set by hand, after the keys are in.
    std::uint8_t seq[8] = {0, 0, 0, 0, 0, 0, 0, c.seq};
    engine.currentRead->setSequence(seq);
    ASSERT_TRUE(raw.write(fromHex(c.record)));
    SocketParams p(nullptr);
    TlsReadStatus status;
    // handshakeExpected is false for the handshake rows too; their bytes must still end up in
    // partialHandshake.
    ASSERT_TRUE(engine.readIncomingMessages(false, raw.endpoint, 2000, p, status, &log)) << log.joined();
    EXPECT_EQ(engine.record.contentType, c.innerType);
    // The header on the wire says 3, 3, as TLS 1.3 requires; the record reports the negotiated
    // version instead.
    EXPECT_EQ(engine.record.minor, 4);
    if (c.innerType == TlsContentType::kHandshake) {
      EXPECT_EQ(hexOf(engine.partialHandshake), hexOf(c.plaintext));
    } else if (c.innerType == TlsContentType::kApplicationData) {
      EXPECT_EQ(hexOf(engine.pendingAppData), hexOf(c.plaintext));
    } else {
      // The two bytes 1, 0 are a warning and close_notify. The news has to reach three places: the
      // status of this read, the caller's parameters and the engine's record of the last alert.
      EXPECT_TRUE(status.closeNotifyReceived);
      EXPECT_TRUE(p.closeNotifyReceived);
      EXPECT_EQ(engine.lastAlertLevel, 1);
      EXPECT_EQ(engine.lastAlertDescription, 0);
    }
  }
}

}  // namespace
