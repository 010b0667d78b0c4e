// Key exchange and key derivation: our init message sent, the reply of a
// server played by a Python reference written from the RFCs (fixed server
// secrets), and the exchange hash and keys A to F compared with the
// reference's; the length tables, the group sizes, the installation of the
// keys and the refusals of bad replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/pubkey/x25519.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_kex.h"

namespace {

using io_test::RecordingLog;
using ssh_test::hexOf;
using ssh_test::TransportRef;
using ssh_test::unhexBytes;

// One exchange to check: which algorithms the transport believes were negotiated, and what the
// reference must be told to play the server for them. keyAlg and kind have to name the same
// method, and kexHashAlg and hashName the same hash, because nothing derives one from the other.
struct KexRow {
  const char* name;
  std::uint32_t keyAlg;
  std::uint32_t kexHashAlg;
  const char* hashName;
  const char* kind;  // of the reference
  int group;         // 2 or 14; the group-exchange rows take group 14 as the server's group
  std::uint32_t replyType;
  bool oldGexRequest;
  std::uint32_t outCipher, inCipher, outMac, inMac;
  const char* serverSecret;
  bool rekey;  // the session id is an earlier exchange's, not H
};

void PrintTo(const KexRow& row, std::ostream* os) { *os << row.name; }

// Server secrets: a y of 256 bits, X25519 scalars, EC scalars below every
// curve's order.
const char* const kDhY = "5a0bc1e2f30415263748596a7b8c9dae0fb1c2d3e4f5061728394a5b6c7d8e9f";
// Fixed secrets make the server's public value the same on each run; our own key pair is still
// made by the transport, so the shared secret is not a constant that could be written into the
// table.
const char* const kX25519 = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char* const kEcScalar = "1c2d3e4f5a6b7c8d9eafb0c1d2e3f40516273849aabbccddeeff001122334455";

// Several rows give the two directions different ciphers or MACs. Their key lengths then differ,
// so a mix-up of outgoing and incoming shows up as a wrong length and not only as wrong bytes.
const KexRow kKexRows[] = {
    {"group1", SshKex::kDhGroup1Sha1, SshKexHash::kSha1, "sha1", "dh", 2, 31, false, SshCipher::kAes128Ctr,
     SshCipher::kAes128Ctr, SshMac::kHmacSha1, SshMac::kHmacSha1, kDhY, false},
    // 64 bytes of MAC key need four SHA-1 blocks.
    {"group14", SshKex::kDhGroup14Sha1, SshKexHash::kSha1, "sha1", "dh", 14, 31, false, SshCipher::kAes256Ctr,
     SshCipher::kAes256Cbc, SshMac::kHmacSha512, SshMac::kHmacSha256, kDhY, false},
    {"gex sha256 new request", SshKex::kDhGexSha256, SshKexHash::kSha256, "sha256", "gex", 14, 33, false,
     SshCipher::kChaCha20Poly1305, SshCipher::kChaCha20Poly1305, SshMac::kNone, SshMac::kNone, kDhY, false},
    {"gex sha1 old request", SshKex::kDhGexSha1, SshKexHash::kSha1, "sha1", "gex", 14, 33, true,
     SshCipher::kTripleDesCbc, SshCipher::kBlowfishCbc, SshMac::kHmacMd5, SshMac::kHmacSha1_96, kDhY, false},
    {"curve25519", SshKex::kCurve25519Sha256, SshKexHash::kSha256, "sha256", "x25519", 0, 31, false,
     SshCipher::kAes192Ctr, SshCipher::kAes192Ctr, SshMac::kHmacSha256, SshMac::kHmacSha512, kX25519, false},
    {"curve25519 re-exchange", SshKex::kCurve25519Sha256, SshKexHash::kSha256, "sha256", "x25519", 0, 31, false,
     SshCipher::kAes128Ctr, SshCipher::kAes256Ctr, SshMac::kHmacSha1, SshMac::kHmacSha1, kX25519, true},
    {"nistp256", SshKex::kEcdhNistp256, SshKexHash::kSha256, "sha256", "ecdh256", 0, 31, false,
     SshCipher::kAes128Ctr, SshCipher::kAes128Ctr, SshMac::kHmacSha256, SshMac::kHmacSha256, kEcScalar, false},
    {"nistp384", SshKex::kEcdhNistp384, SshKexHash::kSha384, "sha384", "ecdh384", 0, 31, false,
     SshCipher::kAes256Ctr, SshCipher::kAes256Ctr, SshMac::kHmacSha512, SshMac::kHmacSha512, kEcScalar, false},
    {"nistp521", SshKex::kEcdhNistp521, SshKexHash::kSha512, "sha512", "ecdh521", 0, 31, false,
     SshCipher::kChaCha20Poly1305, SshCipher::kAes192Ctr, SshMac::kNone, SshMac::kHmacSha1, kEcScalar, false},
};

// A transport whose endpoint is one end of a socket pair, with the fixed
// inputs of the exchange hash.
struct KexSide {
  // Puts the transport in the state it has after negotiation without running one: versions, both
  // init messages and the chosen algorithms are written straight into its members. The two
  // messages differ in length and pattern, so swapping them in the hash would change the result.
  explicit KexSide(const KexRow& row) {
    far = ssh_test::attachSocketPair(*t);
    t->m_serverVersion.setString("SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3");
    t->m_clientKexInit = ssh_test::patternBytes(300, 3);
    t->m_serverKexInit = ssh_test::patternBytes(900, 4);
    t->m_keyAlg = row.keyAlg;
    t->m_kexHashAlg = row.kexHashAlg;
    t->m_oldGexRequest = row.oldGexRequest;
    t->m_chosenOutCipher = row.outCipher;
    t->m_chosenInCipher = row.inCipher;
    t->m_chosenOutMac = row.outMac;
    t->m_chosenInMac = row.inMac;
  }
  ~KexSide() {
    // Only the far end is closed here. far stays -1 when no descriptor was assigned, and the test
    // stops on that before it sends.
    if (far >= 0) close(far);
  }
  TransportRef t;
  int far = -1;
};

// Our init message; its public value (e as bytes, or Q_C).
bool sendInit(KexSide& side, const KexRow& row, std::uint32_t numBits, ByteBuffer& clientPublic, RecordingLog& log) {
  SocketParams sp(nullptr);
  SshTransport& t = *side.t;
  bool sent = false;
  // The kind picks the sender. The two DH kinds share sendDhInit and differ in the message number:
  // 32 for group exchange, whose reply is 33, and 30 for the fixed groups, whose reply is 31.
  if (std::strcmp(row.kind, "x25519") == 0)
    sent = t.sendCurve25519Init(sp, log);
  else if (std::strncmp(row.kind, "ecdh", 4) == 0)
    sent = t.sendEcDhInit(sp, log);
  else
    sent = t.sendDhInit(row.replyType == 33 ? 32 : 30, numBits, "SSH2_MSG_KEXDH_INIT", sp, log);
  if (!sent) return false;
  const ByteBuffer payload = ssh_test::readPlainPayload(side.far);
  std::uint32_t pos = 0;
  std::uint8_t type = 0;
  // The packet is read back from the socket, so what the reference gets is what was really sent
  // and not a member of the transport.
  if (!SshWire::readByte(payload, pos, type)) return false;
  EXPECT_EQ(type, row.replyType == 33 ? 32 : 30);
  // An mpint has the same length prefix as a string, so one read serves all kinds. For DH the
  // bytes therefore keep the leading zero that an mpint carries when its top bit is set.
  if (!SshWire::readBinaryString(payload, pos, clientPublic, log)) return false;
  // Anything after the public value makes the init message wrong.
  return pos == payload.getSize();
}

ByteBuffer replyPayload(const KexRow& row, const ByteBuffer& hostKey, const ByteBuffer& serverPublic,
                        const ByteBuffer& sig) {
  ByteBuffer reply;
  reply.appendByte(static_cast<std::uint8_t>(row.replyType));
  SshWire::appendStringDb(hostKey, reply);
  // DH values travel as mpint, which puts a zero byte before a value whose top bit is set: 0x80 is
  // sent as 00 80. The curve methods send their public value as a plain string, byte for byte.
  if (std::strcmp(row.kind, "dh") == 0 || std::strcmp(row.kind, "gex") == 0)
    SshWire::appendMpintBytes(serverPublic.getData(), serverPublic.getSize(), reply);
  else
    SshWire::appendStringDb(serverPublic, reply);
  SshWire::appendStringDb(sig, reply);
  return reply;
}

class SshKexReference : public ::testing::TestWithParam<KexRow> {};

// Plays one whole exchange. Our init goes out first, since the reference needs our public value to
// compute its side; its public value then comes back in a reply, and the shared secret, the hash
// and the six keys are compared in the order in which each depends on the one before.
TEST_P(SshKexReference, ExchangeHashAndKeysEqualTheReference) {
  if (!ssh_test::pythonReferenceSkipReason().empty()) GTEST_SKIP() << ssh_test::pythonReferenceSkipReason();
  const KexRow& row = GetParam();
  KexSide side(row);
  ASSERT_GE(side.far, 0);
  SshTransport& t = *side.t;
  RecordingLog log;

  std::map<std::string, std::string> in;
  std::uint32_t numBits = 0, pbits = 0;
  // pbits is needed twice more, as input of the reference and in computeExchangeHash. All three
  // uses must see the same number, or the group-exchange hashes differ.
  t.computeGexSizes(numBits, pbits);
  // The curve rows have group 0 and give the reference no p, g, pbits or old.
  if (row.group) {
    if (std::strcmp(row.kind, "gex") == 0) {
      // The group as KEX_DH_GEX_GROUP brings it.
      DiffieHellman offered;
      ASSERT_TRUE(offered.setGroup(row.group));
      // The numbers of the known group go in through setPG, the way that takes any p and g and can
      // refuse them, whereas the fixed-group rows select theirs by number.
      ASSERT_TRUE(t.m_dh.setPG(offered.p(), offered.g(), log)) << log.joined();
    } else {
      ASSERT_TRUE(t.m_dh.setGroup(row.group));
    }
    // Read back from m_dh, so the reference computes with the group the transport really uses.
    ByteBuffer p, g, e;
    t.m_dh.p().toBigEndianBytes(p);
    t.m_dh.g().toBigEndianBytes(g);
    in["group"] = std::to_string(row.group);
    in["p"] = hexOf(p);
    in["g"] = hexOf(g);
    in["pbits"] = std::to_string(pbits);
    in["old"] = row.oldGexRequest ? "1" : "0";
  }
  ByteBuffer clientPublic;
  ASSERT_TRUE(sendInit(side, row, numBits, clientPublic, log)) << log.joined();

  const ByteBuffer hostKey = ssh_test::patternBytes(151, 9);
  const ByteBuffer session = ssh_test::patternBytes(32, 12);
  in["kind"] = row.kind;
  in["hash"] = row.hashName;
  in["vc"] = hexOf(t.m_clientIdentifier.getString(), t.m_clientIdentifier.getSize());
  in["vs"] = hexOf(t.m_serverVersion.getString(), t.m_serverVersion.getSize());
  in["ic"] = hexOf(t.m_clientKexInit);
  in["is"] = hexOf(t.m_serverKexInit);
  in["ks"] = hexOf(hostKey);
  in["client"] = hexOf(clientPublic);
  in["server_secret"] = row.serverSecret;
  // Only the re-exchange row hands over an earlier session identifier. In the others the exchange
  // hash itself takes that part, as the assignment to m_sessionId further down does on our side.
  in["session"] = row.rekey ? hexOf(session) : "";
  // The lengths go in pairs, outgoing before incoming: IVs, cipher keys, MAC keys. The nistp521
  // row gives 0 and 16, then 64 and 24, then 0 and 20.
  in["la"] = std::to_string(cipherIvLength(row.outCipher));
  in["lb"] = std::to_string(cipherIvLength(row.inCipher));
  in["lc"] = std::to_string(cipherKeyLength(row.outCipher));
  in["ld"] = std::to_string(cipherKeyLength(row.inCipher));
  in["le"] = std::to_string(macKeyLength(row.outMac));
  in["lf"] = std::to_string(macKeyLength(row.inMac));
  std::string error;
  auto ref = ssh_test::runReference("kex_reference.py", "", in, error);
  // runReference reports failure through an empty map, so this must come before ref["server"],
  // which would quietly create an empty entry.
  ASSERT_FALSE(ref.empty()) << error;

  const ByteBuffer reply = replyPayload(row, hostKey, unhexBytes(ref["server"]), ssh_test::bytesOf("signature"));
  // Parsing already computes the shared secret, using the private key that sendInit left in this
  // same transport. A new transport here could not match the reference.
  ASSERT_TRUE(t.parseKexDhReply(reply, log)) << log.joined();
  EXPECT_EQ(hexOf(t.m_hostKey), hexOf(hostKey));
  EXPECT_EQ(ssh_test::textOf(t.m_sigH), "signature");
  ByteBuffer k;
  // Each method leaves its shared secret in a different member; only the DH one is a number that
  // has to be turned into bytes first.
  if (std::strcmp(row.kind, "x25519") == 0)
    k.append(t.m_x25519Shared, 32);
  else if (std::strncmp(row.kind, "ecdh", 4) == 0)
    k = t.m_ecdhShared;
  else
    t.m_dh.K().toBigEndianBytes(k);
  EXPECT_EQ(hexOf(k), ref["k"]);

  // The hash covers the shared secret, so it can only follow the reply. The reply type tells the
  // two 33 rows from the rest.
  ASSERT_TRUE(t.computeExchangeHash(row.replyType, pbits, log)) << log.joined();
  EXPECT_EQ(hexOf(t.m_exchangeHash), ref["h"]);
  // The session identifier must be in place before calculateKeys, which mixes it into each key
  // next to the exchange hash. In the re-exchange row the two differ, so using one for the other
  // would be noticed there.
  t.m_sessionId = row.rekey ? session : t.m_exchangeHash;
  ASSERT_TRUE(t.calculateKeys(log)) << log.joined();
  EXPECT_EQ(hexOf(t.m_ivOut), ref["a"]);
  EXPECT_EQ(hexOf(t.m_ivIn), ref["b"]);
  EXPECT_EQ(hexOf(t.m_keyOut), ref["c"]);
  EXPECT_EQ(hexOf(t.m_keyIn), ref["d"]);
  EXPECT_EQ(hexOf(t.m_macKeyOut), ref["e"]);
  EXPECT_EQ(hexOf(t.m_macKeyIn), ref["f"]);
  // No secret reached the log.
  const std::string joined = log.joined();
  // Looks for the first 8 bytes of each secret as 16 lowercase hex digits, which also finds a log
  // line that shows only the start of it. Shorter values are left out because a few digits could
  // turn up by chance.
  for (const ByteBuffer* secret : {&k, &t.m_keyOut, &t.m_exchangeHash})
    if (secret->getSize() >= 8) {
      EXPECT_EQ(joined.find(hexOf(*secret).substr(0, 16)), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SshKexReference, ::testing::ValuesIn(kKexRows),
                         [](const ::testing::TestParamInfo<KexRow>& info) {
                           // GoogleTest takes no blanks in a parameter name, so "gex sha1 old
                           // request" becomes gex_sha1_old_request. Two rows whose names differ
                           // only in punctuation would collide.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// These lengths decide how much key material calculateKeys derives. ChaCha20-Poly1305 takes 64
// bytes because it holds two 32-byte keys, and has no derived IV; the stream ciphers have no IV
// either.
TEST(SshKexTables, KeyAndIvLengthsByCipherId) {
  const struct {
    std::uint32_t id;
    std::uint32_t iv, key;
  } rows[] = {
      {SshCipher::kChaCha20Poly1305, 0, 64}, {SshCipher::kAes256Cbc, 16, 32}, {SshCipher::kAes256Ctr, 16, 32},
      {SshCipher::kTwofish256Cbc, 16, 32},   {SshCipher::kAes192Cbc, 16, 24}, {SshCipher::kAes192Ctr, 16, 24},
      {SshCipher::kAes128Cbc, 16, 16},       {SshCipher::kAes128Ctr, 16, 16}, {SshCipher::kTwofish128Cbc, 16, 16},
      {SshCipher::kBlowfishCbc, 8, 16},      {SshCipher::kTripleDesCbc, 8, 24}, {SshCipher::kArcfour128, 0, 16},
      {SshCipher::kArcfour256, 0, 32},       {SshCipher::kNone, 16, 16},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cipherIvLength(row.id), row.iv) << row.id;
    EXPECT_EQ(cipherKeyLength(row.id), row.key) << row.id;
  }
}

// Key and output length are separate answers: the 96-bit form of HMAC-SHA1 sends 12 bytes but is
// still keyed with 20.
TEST(SshKexTables, MacKeyAndOutputLengths) {
  const struct {
    std::uint32_t id;
    std::uint32_t key, mac;
  } rows[] = {
      {SshMac::kHmacSha1, 20, 20},   {SshMac::kHmacRipemd160, 20, 20}, {SshMac::kHmacSha1_96, 20, 12},
      {SshMac::kHmacMd5, 16, 16},    {SshMac::kHmacSha256, 32, 32},    {SshMac::kHmacSha512, 64, 64},
      {SshMac::kNone, 0, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(macKeyLength(row.id), row.key) << row.id;
    EXPECT_EQ(macLength(row.id), row.mac) << row.id;
  }
}

// numBits is the smaller of the outgoing cipher's key bits and the hash's bits. AES-256 with SHA-1
// gives min(256, 160) = 160, and Blowfish with SHA-512 min(128, 512) = 128. pbits follows from it:
// 128 gives 1024, 160 and 192 give 2048, 256 gives 4096.
TEST(SshKexTables, GroupExchangeSizes) {
  const struct {
    std::uint32_t cipher, kexHash;
    std::uint32_t numBits, pbits;
  } rows[] = {
      {SshCipher::kAes128Ctr, SshKexHash::kSha1, 128, 1024},
      {SshCipher::kAes256Ctr, SshKexHash::kSha1, 160, 2048},
      {SshCipher::kTripleDesCbc, SshKexHash::kSha256, 192, 2048},
      {SshCipher::kAes256Cbc, SshKexHash::kSha256, 256, 4096},
      {SshCipher::kArcfour256, SshKexHash::kSha256, 256, 4096},
      {SshCipher::kChaCha20Poly1305, SshKexHash::kSha256, 256, 4096},
      {SshCipher::kChaCha20Poly1305, SshKexHash::kSha1, 160, 2048},
      {SshCipher::kBlowfishCbc, SshKexHash::kSha512, 128, 1024},
  };
  for (const auto& row : rows) {
    TransportRef t;
    // Only the outgoing cipher is set; the expected sizes hold without choosing an incoming one.
    t->m_chosenOutCipher = row.cipher;
    t->m_kexHashAlg = row.kexHash;
    std::uint32_t numBits = 0, pbits = 0;
    t->computeGexSizes(numBits, pbits);
    EXPECT_EQ(numBits, row.numBits) << row.cipher << "/" << row.kexHash;
    EXPECT_EQ(pbits, row.pbits) << row.cipher << "/" << row.kexHash;
  }
}

// The transport has a group but no socket pair, so the log must name the size as the reason and
// show the rejected number.
TEST(SshKexInit, DhInitRefusesSecretSizesOutOfRange) {
  for (std::uint32_t numBits : {0u, 10001u}) {
    TransportRef t;
    ASSERT_TRUE(t->m_dh.setGroup(2));
    SocketParams sp(nullptr);
    RecordingLog log;
    EXPECT_FALSE(t->sendDhInit(30, numBits, "SSH2_MSG_KEXDH_INIT", sp, log));
    EXPECT_TRUE(log.has("error:Invalid number of bits for e.")) << log.joined();
    EXPECT_TRUE(log.has("numBits=" + std::to_string(numBits))) << log.joined();
  }
}

// Sends two init messages from one transport and compares their points. A generator that was
// carried over or restarted from the same state would show in the reseed count or as a repeated
// point.
TEST(SshKexInit, EcdhKeysComeFromAFreshlySeededGenerator) {
  TransportRef t;
  const int far = ssh_test::attachSocketPair(*t);
  ASSERT_GE(far, 0);
  t->m_keyAlg = SshKex::kEcdhNistp384;
  SocketParams sp(nullptr);
  RecordingLog log;
  ByteBuffer points[2];
  for (ByteBuffer& point : points) {
    ASSERT_TRUE(t->sendEcDhInit(sp, log)) << log.joined();
    // Started afresh and reseeded once for this key.
    EXPECT_EQ(t->m_ecdhPrng.reseedCount(), 1u);
    const ByteBuffer payload = ssh_test::readPlainPayload(far);
    // Starts behind the message type byte.
    std::uint32_t pos = 1;
    ASSERT_TRUE(SshWire::readBinaryString(payload, pos, point, log));
    // An uncompressed P-384 point is the marker 04 and two coordinates of 48 bytes: 1 + 2 * 48 =
    // 97.
    EXPECT_EQ(point.getSize(), 97u);
    EXPECT_EQ(point.firstByte(), 4);
  }
  EXPECT_FALSE(points[0].equals(points[1]));

  // Without system entropy no key is made.
  const EntropySource previous = setEntropySourceForTesting([](std::uint8_t*, std::uint32_t) { return false; });
  RecordingLog failed;
  EXPECT_FALSE(t->sendEcDhInit(sp, failed));
  // The replacement is not tied to this transport, so it is undone at once; otherwise later tests
  // would also run without entropy.
  setEntropySourceForTesting(previous);
  EXPECT_TRUE(failed.has("error:PRNG initialization failed.")) << failed.joined();
  close(far);
}

// One transport serves all rows, so the name must follow the current m_keyAlg. The last row fixes
// the answer for a method that is not one of the three ECDH ones: P-256, not null.
TEST(SshKexInit, EcdhCurveByKeyExchange) {
  TransportRef t;
  const struct {
    std::uint32_t keyAlg;
    const char* curve;
  } rows[] = {{SshKex::kEcdhNistp256, "secp256r1"},
              {SshKex::kEcdhNistp384, "secp384r1"},
              {SshKex::kEcdhNistp521, "secp521r1"},
              {SshKex::kCurve25519Sha256, "secp256r1"}};
  for (const auto& row : rows) {
    t->m_keyAlg = row.keyAlg;
    EXPECT_STREQ(t->ecdhCurveName(), row.curve);
  }
}

// A reply of the row's kind with the given server value, our init sent.
struct ReplyCase {
  const char* name;
  std::uint32_t keyAlg;
  std::string serverValue;  // hex; for DH "p-1", "1" handled below
  // The signature then announces 10 bytes but only 3 follow.
  bool truncateSignature;
  bool trailingByte;
  const char* error;
};

// Each case spoils one thing in an otherwise well-formed reply and expects the message that
// belongs to it, so a refusal for another reason fails the test too.
TEST(SshKexReply, BadRepliesAreRefused) {
  const std::string zeros32(64, '0');
  // The marker 04 and x = y = 1, each padded to 32 bytes. Size and form are right for P-256, so
  // only the check of the curve equation can turn it down.
  const std::string p256NotOnCurve = "04" + std::string(62, '0') + "01" + std::string(62, '0') + "01";
  const ReplyCase cases[] = {
      {"x25519 key of 31 bytes", SshKex::kCurve25519Sha256, std::string(62, '9'), false, false,
       "error:Invalid server public key."},
      {"x25519 all-zero result", SshKex::kCurve25519Sha256, zeros32, false, false, "error:Invalid shared secret."},
      {"ecdh point off the curve", SshKex::kEcdhNistp256, p256NotOnCurve, false, false,
       "error:Failed to load SSH server's ECDH KEX public key."},
      {"dh f = 1", SshKex::kDhGroup14Sha1, "01", false, false, "error:Failed to find K."},
      {"dh f = p - 1", SshKex::kDhGroup14Sha1, "p-1", false, false, "error:Failed to find K."},
      {"dh f = 0", SshKex::kDhGroup14Sha1, "", false, false, "error:Failed to find K."},
      {"signature cut short", SshKex::kDhGroup14Sha1, "05", true, false, "error:Failed to parse server host key."},
      {"a byte after the signature", SshKex::kDhGroup14Sha1, "05", false, true,
       "error:Unexpected data after the key exchange reply."},
  };
  for (const ReplyCase& c : cases) {
    TransportRef t;
    t->m_keyAlg = c.keyAlg;
    RecordingLog log;
    ASSERT_TRUE(t->m_dh.setGroup(14));
    // The transport gets its own key for all three methods, whichever the case uses. Without one,
    // parsing could fail for lack of a private key and the bad value would never be judged.
    ASSERT_TRUE(t->m_dh.create_E(256, log));
    std::uint8_t pub[32];
    std::uint8_t secret[32] = {1, 2, 3};
    x25519KeyPairFromSecret(secret, pub, t->m_x25519Secret);
    ASSERT_TRUE(t->m_ecdhKey.generateNewKey_ecc("secp256r1", nullptr, log));
    ByteBuffer reply;
    reply.appendByte(31);
    SshWire::appendString("ssh-ed25519 key", reply);
    // With f = 1 the shared secret is 1 whatever our exponent is, with p - 1 it is 1 or p - 1, and
    // with 0 it is 0. A peer sending these would fix the result, so no K may come out of them.
    if (c.keyAlg == SshKex::kDhGroup14Sha1) {
      ByteBuffer f;
      // "p-1" is a mark and not hex, so it has to be caught before unhexBytes. It is worked out
      // from the group the transport holds.
      if (c.serverValue == "p-1") {
        // p is odd: p - 1 only changes the last byte.
        t->m_dh.p().toBigEndianBytes(f);
        f.getData()[f.getSize() - 1] ^= 1;
      } else {
        f = unhexBytes(c.serverValue);
      }
      SshWire::appendMpintBytes(f.getData(), f.getSize(), reply);
    } else {
      // The curve values keep their exact bytes, so 62 hex digits arrive as a 31-byte key.
      SshWire::appendStringDb(unhexBytes(c.serverValue), reply);
    }
    if (c.truncateSignature) {
      reply.appendUInt32BE(10);
      reply.append("abc", 3);
    } else {
      SshWire::appendString("signature", reply);
    }
    if (c.trailingByte) reply.appendByte(0);
    EXPECT_FALSE(t->parseKexDhReply(reply, log)) << c.name;
    EXPECT_TRUE(log.has(c.error)) << c.name << ": " << log.joined();
  }
}

// Key material grows one hash at a time, up to four of them. With SHA-1 that is 4 * 20 = 80 bytes,
// so 80 is the longest key and 81 the first length refused.
TEST(SshKexDerive, RunsShortPastFourHashes) {
  TransportRef t;
  t->m_keyAlg = SshKex::kCurve25519Sha256;
  t->m_kexHashAlg = SshKexHash::kSha1;
  t->m_exchangeHash = ssh_test::patternBytes(20, 1);
  t->m_sessionId = t->m_exchangeHash;
  RecordingLog log;
  ByteBuffer key;
  EXPECT_TRUE(t->calculateKey(80, 'A', key, log));
  EXPECT_EQ(key.getSize(), 80u);
  EXPECT_FALSE(t->calculateKey(81, 'A', key, log));
  EXPECT_TRUE(log.has("error:Failed to calculate key.")) << log.joined();
  // The buffer still held the 80 bytes of the call before, so being empty shows that a failed
  // derivation leaves no old key behind.
  EXPECT_TRUE(key.isEmpty());

  // Without a session identifier no key is derived.
  t->m_sessionId.clear();
  RecordingLog noSession;
  EXPECT_FALSE(t->calculateKey(16, 'C', key, noSession));
  EXPECT_TRUE(noSession.has("error:No session identifier.")) << noSession.joined();
}

// Keys A to F of fixed bytes, derived for the row's algorithms.
void deriveFixed(SshTransport& t) {
  // Sets only the inputs; the tests' later call of calculateKeys derives the keys. The method has
  // to be Curve25519 because the shared secret is written into the member that belongs to it.
  t.m_keyAlg = SshKex::kCurve25519Sha256;
  t.m_kexHashAlg = SshKexHash::kSha256;
  std::memset(t.m_x25519Shared, 0x5c, 32);
  t.m_exchangeHash = ssh_test::patternBytes(32, 2);
  // Equal to the exchange hash, as after a first exchange.
  t.m_sessionId = t.m_exchangeHash;
}

// Derives keys from fixed inputs, installs them and looks at what is then in force. The rows cover
// the shortened HMAC key, ChaCha20-Poly1305 without a separate MAC, and compression that starts at
// once or is put off.
TEST(SshKexInstall, HmacKeyQuirkAndChaChaAndCompression) {
  const struct {
    const char* name;
    std::uint32_t cipher, mac, compression;
    bool hmacBug, delayed, rekey;
    // For the quirk 20 - 4 = 16; HMAC-SHA256 keeps its 32 bytes even when the server is marked as
    // buggy.
    std::uint32_t macKeyInForce;   // bytes of both MAC keys in force
    // Differs from the chosen compression only when it is delayed and this is the first exchange;
    // in a re-exchange the delayed method starts with the new keys.
    std::uint32_t compressionInForce;
    const char* outInfo;
  } rows[] = {
      {"F-SECURE hmac-sha1", SshCipher::kAes128Ctr, SshMac::kHmacSha1, SshCompression::kNone, true, false, false, 16,
       SshCompression::kNone, "info:Outgoing encryption is now AES 128 CTR"},
      {"hmac-sha1", SshCipher::kAes256Cbc, SshMac::kHmacSha1, SshCompression::kNone, false, false, false, 20,
       SshCompression::kNone, "info:Outgoing encryption is now AES 256 CBC"},
      {"buggy server, hmac-sha2-256 untouched", SshCipher::kAes192Ctr, SshMac::kHmacSha256, SshCompression::kNone, true,
       false, false, 32, SshCompression::kNone, "info:Outgoing encryption is now AES 192 CTR"},
      {"chacha20-poly1305", SshCipher::kChaCha20Poly1305, SshMac::kNone, SshCompression::kNone, false, false, false, 0,
       SshCompression::kNone, "info:Outgoing encryption is now chacha20-poly1305@openssh.com"},
      {"delayed zlib, first exchange", SshCipher::kAes128Ctr, SshMac::kHmacSha256, SshCompression::kZlibOpenSsh, false,
       true, false, 32, SshCompression::kNone, "info:Delay compression until after USERAUTH_SUCCESS"},
      {"delayed zlib, re-exchange", SshCipher::kAes128Ctr, SshMac::kHmacSha256, SshCompression::kZlibOpenSsh, false,
       true, true, 32, SshCompression::kZlibOpenSsh, "info:Outgoing compression is now zlib."},
      {"zlib", SshCipher::kArcfour256, SshMac::kHmacMd5, SshCompression::kZlib, false, false, false, 16,
       SshCompression::kZlib, "info:Incoming compression is now zlib."},
  };
  for (const auto& row : rows) {
    TransportRef t;
    deriveFixed(*t);
    t->m_chosenOutCipher = t->m_chosenInCipher = row.cipher;
    t->m_chosenOutMac = t->m_chosenInMac = row.mac;
    t->m_chosenOutCompression = t->m_chosenInCompression = row.compression;
    t->m_serverHmacBug = row.hmacBug;
    t->m_delayedCompression = row.delayed;
    t->m_isRekey = row.rekey;
    // Cleared first, so that a flag found set below was set by installNewKeys.
    t->m_outZlibBegin = t->m_inZlibBegin = false;
    RecordingLog log;
    // Must come before installNewKeys, which puts the derived keys in force. The lengths come from
    // the algorithms chosen above, so those have to be set by now.
    ASSERT_TRUE(t->calculateKeys(log)) << row.name << log.joined();
    if (row.cipher == SshCipher::kChaCha20Poly1305) {
      EXPECT_EQ(t->m_keyOut.getSize(), 64u);
      EXPECT_EQ(t->m_keyIn.getSize(), 64u);
      EXPECT_TRUE(t->m_ivOut.isEmpty());
      EXPECT_TRUE(t->m_ivIn.isEmpty());
    }
    ASSERT_TRUE(t->installNewKeys(log)) << row.name << log.joined();
    EXPECT_TRUE(log.has(row.outInfo)) << row.name << log.joined();
    EXPECT_TRUE(log.has(std::string("m_isRekey=") + (row.rekey ? "1" : "0"))) << row.name;
    EXPECT_EQ(t->m_outMacKey.getSize(), row.macKeyInForce) << row.name;
    EXPECT_EQ(t->m_inMacKey.getSize(), row.macKeyInForce) << row.name;
    // Both conditions are needed: the zlib row also ends with 16 bytes, but that is the normal
    // HMAC-MD5 key and nothing was shortened.
    EXPECT_EQ(log.has("info:Shortened HMAC key by 4 bytes for buggy server."), row.macKeyInForce == 16 && row.hmacBug)
        << row.name;
    EXPECT_EQ(t->m_outCompression, row.compressionInForce) << row.name;
    EXPECT_EQ(t->m_inCompression, row.compressionInForce) << row.name;
    // The begin flag goes with the compression in force, not with the one chosen, so it stays
    // clear while compression is put off.
    EXPECT_EQ(t->m_outZlibBegin, row.compressionInForce != SshCompression::kNone) << row.name;
    EXPECT_EQ(t->m_outCipherAlg, row.cipher) << row.name;
    EXPECT_EQ(t->m_inCipherAlg, row.cipher) << row.name;
    // Poly1305 adds a 16-byte tag to each packet although the MAC chosen is kNone, whose own
    // length is 0.
    EXPECT_EQ(t->m_inMacLen, row.cipher == SshCipher::kChaCha20Poly1305 ? 16u : macLength(row.mac)) << row.name;

    CharBuilder cipherName, macName, compression;
    t->incomingAlgorithmNames(cipherName, macName, compression);
    EXPECT_STREQ(compression.getString(), row.compressionInForce ? "yes" : "no") << row.name;
    // The cipher authenticates its packets itself, so the MAC name is poly1305 here and not that
    // of the chosen kNone.
    if (row.cipher == SshCipher::kChaCha20Poly1305) {
      EXPECT_STREQ(cipherName.getString(), "chacha20-poly1305@openssh.com");
      EXPECT_STREQ(macName.getString(), "poly1305");
    } else {
      EXPECT_GT(cipherName.getSize(), 0u) << row.name;
      EXPECT_GT(macName.getSize(), 0u) << row.name;
    }
  }
}

// The keys are written directly, because calculateKeys would produce the right length. Only the
// outgoing one is a byte short, so the message has to name that direction and its size.
TEST(SshKexInstall, ShortChaChaKeyIsRefused) {
  TransportRef t;
  t->m_chosenOutCipher = t->m_chosenInCipher = SshCipher::kChaCha20Poly1305;
  t->m_keyOut = ssh_test::patternBytes(63, 1);
  t->m_keyIn = ssh_test::patternBytes(64, 2);
  RecordingLog log;
  EXPECT_FALSE(t->installNewKeys(log));
  EXPECT_TRUE(log.has("error:chacha20 outgoing key size not equal to 64 bytes.")) << log.joined();
  EXPECT_TRUE(log.has("keySize=63")) << log.joined();
}

}  // namespace
