// Whole key exchanges with OpenSSH's sshd on 127.0.0.1, one row per
// key-exchange method and host-key algorithm: KEXINIT, the method's
// messages, the host-key check, NEWKEYS both ways, and then a service
// request and its answer under the new keys (sshd's DEBUG3 log names the
// algorithms used). sshd takes no re-exchange before user authentication;
// re-exchanges run against a paramiko server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_kex.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

constexpr std::uint32_t kReadMs = 10000;

// The next payload that is not IGNORE, DEBUG or EXT_INFO.
bool readMessage(SshTransport& t, ByteBuffer& payload, SocketParams& sp, LogSink& log) {
  for (;;) {
    // kReadMs is passed anew for each packet, so it limits every single read and not the whole
    // wait for a message.
    if (!t.readSshPacket(payload, false, kReadMs, sp, log)) return false;
    const std::uint32_t type = payloadMsgType(payload);
    if (type != 2 && type != 4 && type != 7) return true;
  }
}

// One key exchange from our KEXINIT to the keys in force; the server's
// KEXINIT may already have come (serverKexInit not empty).
bool driveExchange(SshTransport& t, ByteBuffer serverKexInit, SocketParams& sp, RecordingLog& log) {
  if (!t.sendKexInit(sp, log)) return false;
  // The server's KEXINIT is read only if the caller has not passed one in; our own has gone out by
  // then in either case.
  if (serverKexInit.isEmpty() && !readMessage(t, serverKexInit, sp, log)) return false;
  std::uint32_t code = 0;
  if (!t.parseKexInit(serverKexInit, code, log)) return false;
  std::uint32_t numBits = 0, pbits = 0;
  t.computeGexSizes(numBits, pbits);
  // 31 is the reply number of the fixed-group and elliptic-curve methods. In group exchange 31
  // carries the group, and the reply is 33, so that case changes the value.
  std::uint32_t replyType = 31;
  bool sent = false;
  ByteBuffer payload;
  switch (t.m_keyAlg) {
    case SshKex::kDhGroup1Sha1:
    case SshKex::kDhGroup14Sha1:
      // diffie-hellman-group1-sha1 uses the 1024-bit group that the Oakley numbering calls group
      // 2, hence the 2 for a method named group1.
      sent = t.m_dh.setGroup(t.m_keyAlg == SshKex::kDhGroup1Sha1 ? 2 : 14) &&
             t.sendDhInit(30, numBits, "SSH_MSG_KEXDH_INIT", sp, log);
      break;
    case SshKex::kDhGexSha1:
    case SshKex::kDhGexSha256: {
      replyType = 33;
      ByteBuffer request;
      request.appendByte(34);
      // The request holds the smallest, the preferred and the largest size of p in bits. Only the
      // preferred one, pbits, depends on the algorithms agreed, so computeGexSizes has to run
      // after parseKexInit.
      SshWire::appendUint32(1024, request);
      SshWire::appendUint32(pbits, request);
      SshWire::appendUint32(8192, request);
      if (!t.sendMessage("KEX_DH_GEX_REQUEST", nullptr, request, sp, log) || !readMessage(t, payload, sp, log) ||
          payloadMsgType(payload) != 31)
        return false;
      // Position 0 is the message type; p and g follow as two mpints. Each step in the chain needs
      // the one before it, and the first failure leaves sent false.
      std::uint32_t pos = 1;
      WordBignum p, g;
      sent = readMpint(payload, pos, p, log) && readMpint(payload, pos, g, log) && t.m_dh.setPG(p, g, log) &&
             t.sendDhInit(32, numBits, "SSH2_MSG_KEX_DH_GEX_INIT", sp, log);
      break;
    }
    case SshKex::kCurve25519Sha256:
      sent = t.sendCurve25519Init(sp, log);
      break;
    default:
      // The remaining methods are the ECDH ones over the NIST curves.
      sent = t.sendEcDhInit(sp, log);
  }
  if (!sent || !readMessage(t, payload, sp, log)) return false;
  if (payloadMsgType(payload) != replyType) {
    log.logData("unexpectedReply", std::to_string(payloadMsgType(payload)).c_str());
    return false;
  }
  // The reply has to be parsed first, because the hash covers the host key and the server's public
  // value that it brings. pbits goes in because in group exchange the hash also covers the
  // requested sizes.
  if (!t.parseKexDhReply(payload, log) || !t.computeExchangeHash(replyType, pbits, log)) return false;
  // The hash of the first exchange becomes the session id and stays so: in a re-exchange the id is
  // already set and is left alone. This has to come before calculateKeys, since SSH mixes the
  // session id into every derived key.
  if (t.m_sessionId.isEmpty()) t.m_sessionId = t.m_exchangeHash;
  // The signature is checked over the hash just computed, and no keys are derived for a server
  // that fails the check.
  if (!t.verifyHostKey(log) || !t.calculateKeys(log)) return false;
  ByteBuffer newKeys;
  newKeys.appendByte(21);
  if (!t.sendMessage("NEWKEYS", nullptr, newKeys, sp, log) || !readMessage(t, payload, sp, log) ||
      payloadMsgType(payload) != 21)
    return false;
  // NEWKEYS in each direction is the last message under the old keys, so the new ones are put in
  // force only after ours is sent and the server's has been read.
  return t.installNewKeys(log);
}

// SERVICE_REQUEST "ssh-userauth" answered by SERVICE_ACCEPT: both
// directions run under the new keys.
bool serviceAccepted(SshTransport& t, SocketParams& sp, RecordingLog& log) {
  ByteBuffer request;
  request.appendByte(5);
  SshWire::appendString("ssh-userauth", request);
  ByteBuffer reply;
  // The keys are tested both ways: sshd must decrypt and authenticate the request before it
  // answers, and we must do the same with the answer to see its type 6.
  return t.sendMessage("SERVICE_REQUEST", nullptr, request, sp, log) && readMessage(t, reply, sp, log) &&
         payloadMsgType(reply) == 6;
}

struct Row {
  const char* name;
  // Settings for sshd. They narrow what the server offers to one choice, so the negotiation must
  // end with the algorithms named in the row. Where an algorithm is not pinned, as with the host
  // key in the gex-sha256 row, the expected name is the one both sides prefer.
  std::vector<std::string> options;
  bool legacy;
  bool compression;
  const char* kex;
  const char* hostKey;
  const char* cipher;
};

const Row kRows[] = {
    {"curve25519 ed25519 chacha", {}, false, false, "curve25519-sha256@libssh.org", "ssh-ed25519",
     "chacha20-poly1305@openssh.com"},
    {"nistp256 ecdsa aes128-ctr",
     {"KexAlgorithms=ecdh-sha2-nistp256", "HostKeyAlgorithms=ecdsa-sha2-nistp256", "Ciphers=aes128-ctr",
      "MACs=hmac-sha2-256"},
     false, false, "ecdh-sha2-nistp256", "ecdsa-sha2-nistp256", "aes128-ctr"},
    {"nistp384 rsa-sha2-512 aes256-ctr",
     {"KexAlgorithms=ecdh-sha2-nistp384", "HostKeyAlgorithms=rsa-sha2-512", "Ciphers=aes256-ctr",
      "MACs=hmac-sha2-512"},
     false, false, "ecdh-sha2-nistp384", "rsa-sha2-512", "aes256-ctr"},
    {"nistp521 rsa-sha2-256 aes192-ctr",
     {"KexAlgorithms=ecdh-sha2-nistp521", "HostKeyAlgorithms=rsa-sha2-256", "Ciphers=aes192-ctr", "MACs=hmac-sha1"},
     false, false, "ecdh-sha2-nistp521", "rsa-sha2-256", "aes192-ctr"},
    {"gex-sha256 ed25519 aes128-ctr, delayed zlib",
     {"KexAlgorithms=diffie-hellman-group-exchange-sha256", "Ciphers=aes128-ctr", "MACs=hmac-sha2-256",
      "Compression=yes"},
     false, true, "diffie-hellman-group-exchange-sha256", "ssh-ed25519", "aes128-ctr"},
    {"legacy gex-sha1 ssh-rsa aes256-cbc",
     {"KexAlgorithms=diffie-hellman-group-exchange-sha1", "HostKeyAlgorithms=ssh-rsa", "Ciphers=aes256-cbc",
      "MACs=hmac-md5"},
     true, false, "diffie-hellman-group-exchange-sha1", "ssh-rsa", "aes256-cbc"},
    {"legacy group14 ssh-dss 3des-cbc",
     {"KexAlgorithms=diffie-hellman-group14-sha1", "HostKeyAlgorithms=ssh-dss", "Ciphers=3des-cbc",
      "MACs=hmac-sha1-96"},
     true, false, "diffie-hellman-group14-sha1", "ssh-dss", "3des-cbc"},
    {"legacy group1 ecdsa aes128-cbc",
     {"KexAlgorithms=diffie-hellman-group1-sha1", "HostKeyAlgorithms=ecdsa-sha2-nistp256", "Ciphers=aes128-cbc",
      "MACs=hmac-sha1"},
     true, false, "diffie-hellman-group1-sha1", "ecdsa-sha2-nistp256", "aes128-cbc"},
};

class SshKexPeers : public ::testing::TestWithParam<Row> {};

TEST_P(SshKexPeers, ExchangesKeysWithSshd) {
  const Row& row = GetParam();
  // Each row starts an sshd of its own, because the algorithm settings are fixed when the server
  // starts.
  ssh_test::Sshd sshd("sshd_kex", row.options);
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(sshd.port());
  t->m_allowLegacyAlgorithms = row.legacy;
  t->m_allowCompression = row.compression;
  t->m_keepSessionLog = true;
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  // Verbose, so that the search for secrets at the end covers the most the transport will write.
  log.setVerbose(true);
  ASSERT_TRUE(t->sshConnect(settings, sp, log)) << log.joined();
  ASSERT_TRUE(t->exchangeVersions(sp, log)) << log.joined();
  // The empty buffer tells driveExchange that the server's KEXINIT has not been read yet.
  ASSERT_TRUE(driveExchange(*t, ByteBuffer(), sp, log)) << log.joined() << "\n" << sshd.log();
  EXPECT_EQ(t->m_hostKeyFingerprintSha256.beginsWith("SHA256:"), true);
  EXPECT_TRUE(serviceAccepted(*t, sp, log)) << log.joined() << "\n" << sshd.log();

  for (const std::string& line : {std::string("kex: algorithm: ") + row.kex,
                                  std::string("kex: host key algorithm: ") + row.hostKey,
                                  std::string("kex: client->server cipher: ") + row.cipher})
    EXPECT_TRUE(sshd.waitForLog(line)) << line << "\n" << sshd.log();
  // Nothing secret in our log, verbose as it is: neither K nor H nor the
  // derived keys appear in it.
  const std::string joined = log.joined();
  ByteBuffer k;
  // The shared secret K stays where the method left it: a raw 32-byte array for Curve25519, a
  // buffer for the NIST curves, a big number for the Diffie-Hellman methods. The second test
  // relies on the ECDH constants being numbered above the Diffie-Hellman ones.
  if (t->m_keyAlg == SshKex::kCurve25519Sha256)
    k.append(t->m_x25519Shared, 32);
  else if (t->m_keyAlg >= SshKex::kEcdhNistp256)
    k = t->m_ecdhShared;
  else
    t->m_dh.K().toBigEndianBytes(k);
  for (const ByteBuffer* key : {&k, &t->m_keyOut, &t->m_keyIn, &t->m_exchangeHash}) {
    // Both spellings are searched, as a log might print hex in either case.
    CharBuilder upper;
    key->toHex(upper);
    const std::string lower = ssh_test::hexOf(*key);
    // Makes sure each value is really there, at 16 bytes or more; an AES-128 key gives exactly 32
    // digits. The searches use the first 16 digits, 8 bytes, so a dump that was cut short is found
    // too, while a chance match is very unlikely.
    ASSERT_GE(lower.size(), 32u);
    EXPECT_EQ(joined.find(lower.substr(0, 16)), std::string::npos);
    EXPECT_EQ(joined.find(std::string(upper.getString()).substr(0, 16)), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SshKexPeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "nistp256 ecdsa aes128-ctr" becomes "nistp256_ecdsa_aes128_ctr".
                           // Names must also be unique, so two rows may not differ in punctuation
                           // alone.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Re-exchanges with a paramiko server, which takes them before user
// authentication: the second exchange runs under the first one's keys, its
// NEWKEYS brings the new ones, the session id stays that of the first.
struct ReRow {
  const char* name;
  const char* hostKeyFile;
  // Lines of the form name=value, each ending in a newline, which the test appends after the key=
  // line for the server script.
  std::string config;
  bool legacy;
  const char* paramikoKex;  // the engine class paramiko records
  const char* hostKey;
  // Compared with m_outCipherAlg after the first exchange. The gex-sha256 row sets no cipher in
  // its config, so its value is the one negotiated without a restriction.
  std::uint32_t cipher;
};

const ReRow kReRows[] = {
    {"curve25519 ed25519", "host_ed25519", "", false, "KexCurve25519", "ssh-ed25519", SshCipher::kAes128Ctr},
    {"nistp256 ecdsa", "host_ecdsa256", "kex=ecdh-sha2-nistp256\ncipher=aes256-ctr\nmac=hmac-sha2-512\n", false,
     "KexNistp256", "ecdsa-sha2-nistp256", SshCipher::kAes256Ctr},
    {"gex-sha256 rsa-sha2-512", "host_rsa3072", "kex=diffie-hellman-group-exchange-sha256\nmac=hmac-sha1\n", false,
     "KexGexSHA256", "rsa-sha2-512", SshCipher::kAes128Ctr},
    {"legacy group14 ssh-rsa aes128-cbc", "host_rsa3072",
     "kex=diffie-hellman-group14-sha1\ncipher=aes128-cbc\nmac=hmac-sha2-256\n", true, "KexGroup14", "ssh-rsa",
     SshCipher::kAes128Cbc},
};

class SshReExchangePeers : public ::testing::TestWithParam<ReRow> {};

TEST_P(SshReExchangePeers, ReExchangesWithParamiko) {
  const ReRow& row = GetParam();
  const ssh_test::SshKeys& keys = ssh_test::sharedSshKeys();
  if (!keys.error.empty()) GTEST_SKIP() << keys.error;
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_kex",
                            "key=" + (keys.dir / row.hostKeyFile).string() + "\n" + row.config);
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(peer.port());
  t->m_allowLegacyAlgorithms = row.legacy;
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->sshConnect(settings, sp, log)) << log.joined();
  ASSERT_TRUE(t->exchangeVersions(sp, log)) << log.joined();
  ASSERT_TRUE(driveExchange(*t, ByteBuffer(), sp, log)) << log.joined() << "\n" << peer.record(0);
  const std::string expected = std::string(row.paramikoKex) + " " + row.hostKey;
  EXPECT_EQ(peer.record(0), "1 kex " + expected);
  EXPECT_EQ(t->m_outCipherAlg, row.cipher);
  // Taken before the second exchange, which replaces m_exchangeHash and m_keyOut.
  const ByteBuffer sessionId = t->m_sessionId;
  const ByteBuffer firstKey = t->m_keyOut;
  const std::string fingerprint = t->m_hostKeyFingerprintSha256.getString();

  // driveExchange does not set this itself. Without it verifyHostKey would treat the second
  // exchange as a first one and would not hold the server to the key it showed before.
  t->m_isRekey = true;
  ASSERT_TRUE(driveExchange(*t, ByteBuffer(), sp, log)) << log.joined() << "\n" << peer.record(1);
  // A second record with the same algorithms shows that the server completed the re-exchange as
  // well.
  EXPECT_EQ(peer.record(1), "1 kex " + expected);
  EXPECT_TRUE(t->m_sessionId.equals(sessionId));
  // After the first exchange the hash and the session id were equal. The second hash covers new
  // random values from both sides, so it must differ, while the id checked above must not have
  // moved with it.
  EXPECT_FALSE(t->m_exchangeHash.equals(sessionId));
  EXPECT_FALSE(t->m_keyOut.equals(firstKey));
  EXPECT_EQ(t->m_hostKeyFingerprintSha256.getString(), fingerprint);
  // Shows that both ends switched to the second set of keys: if one side still used the first set,
  // the request or its answer could not be read.
  EXPECT_TRUE(serviceAccepted(*t, sp, log)) << log.joined();
}

INSTANTIATE_TEST_SUITE_P(Rows, SshReExchangePeers, ::testing::ValuesIn(kReRows),
                         [](const ::testing::TestParamInfo<ReRow>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
