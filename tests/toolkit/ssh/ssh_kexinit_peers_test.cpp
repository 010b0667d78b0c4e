// Negotiation with OpenSSH's sshd on 127.0.0.1: our KEXINIT as sshd read
// it (its DEBUG log of the peer's proposal), sshd's KEXINIT read off the
// live connection and parsed, and the same algorithms chosen on both
// sides (sshd's "kex: ..." lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/ssh_algorithms.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// One row is one run against its own sshd. It holds the server's options, the two client flags,
// and either the failure code or the names both ends must settle on. When code is not 0 the
// expected names are null, so they may only be read after the test's early return.
struct Row {
  const char* name;
  std::vector<std::string> options;
  bool legacy;
  bool allowCompression;
  std::uint32_t code;  // 0: the negotiation succeeds
  // What both sides choose (when it succeeds).
  const char* kex;
  const char* hostKey;
  const char* cipher;
  const char* mac;  // null under chacha20-poly1305, whose MAC is implicit
  const char* compression;
};

// Apart from "defaults", each row narrows sshd to chosen algorithms, so that the outcome is forced
// by the options rather than by preference. The "defaults" row checks our own order instead. Every
// Ciphers, MACs or KexAlgorithms value in a successful row must be on our list for that row's
// flags, or the negotiation would fail.
const Row kRows[] = {
    {"defaults", {}, false, false, 0, "curve25519-sha256@libssh.org", "ssh-ed25519", "chacha20-poly1305@openssh.com",
     nullptr, "none"},
    {"nistp384 rsa-sha2-512 aes256-ctr",
     {"KexAlgorithms=ecdh-sha2-nistp384", "HostKeyAlgorithms=rsa-sha2-512", "Ciphers=aes256-ctr",
      "MACs=hmac-sha2-512"},
     false, false, 0, "ecdh-sha2-nistp384", "rsa-sha2-512", "aes256-ctr", "hmac-sha2-512", "none"},
    {"nistp521 rsa-sha2-256 aes192-ctr",
     {"KexAlgorithms=ecdh-sha2-nistp521", "HostKeyAlgorithms=rsa-sha2-256", "Ciphers=aes192-ctr", "MACs=hmac-sha1"},
     false, false, 0, "ecdh-sha2-nistp521", "rsa-sha2-256", "aes192-ctr", "hmac-sha1", "none"},
    {"gex-sha256 ecdsa aes128-ctr, delayed zlib",
     {"KexAlgorithms=diffie-hellman-group-exchange-sha256", "HostKeyAlgorithms=ecdsa-sha2-nistp256",
      "Ciphers=aes128-ctr", "MACs=hmac-sha2-256", "Compression=yes"},
     false, true, 0, "diffie-hellman-group-exchange-sha256", "ecdsa-sha2-nistp256", "aes128-ctr", "hmac-sha2-256",
     "zlib@openssh.com"},
    {"legacy group14 ssh-rsa aes256-cbc hmac-md5",
     {"KexAlgorithms=diffie-hellman-group14-sha1", "HostKeyAlgorithms=ssh-rsa", "Ciphers=aes256-cbc",
      "MACs=hmac-md5"},
     true, false, 0, "diffie-hellman-group14-sha1", "ssh-rsa", "aes256-cbc", "hmac-md5", "none"},
    {"legacy group1 3des-cbc", {"KexAlgorithms=diffie-hellman-group1-sha1", "Ciphers=3des-cbc", "MACs=hmac-sha1-96"},
     // sshd offers neither ssh-rsa nor ssh-dss: the first host key of the
     // legacy list that it has is ecdsa-sha2-nistp256.
     true, false, 0, "diffie-hellman-group1-sha1", "ecdsa-sha2-nistp256", "3des-cbc", "hmac-sha1-96", "none"},
    {"group14-sha1 without the legacy flag", {"KexAlgorithms=diffie-hellman-group14-sha1"}, false, false, 3, nullptr,
     nullptr, nullptr, nullptr, nullptr},
};

// Takes the first log line that starts with the name and an equals sign. For
// "ChosenKexAlgorithm=ecdh-sha2-nistp384" and the name "ChosenKexAlgorithm" it returns
// "ecdh-sha2-nistp384".
std::string resultOf(RecordingLog& log, const std::string& name) {
  for (const std::string& line : log.lines)
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  // Differs from the compression name "none", so a line that was never logged cannot pass for a
  // real choice.
  return "(none)";
}

class SshKexInitPeers : public ::testing::TestWithParam<Row> {};

TEST_P(SshKexInitPeers, NegotiatesWithSshd) {
  const Row& row = GetParam();
  ssh_test::Sshd sshd("sshd_kexinit", row.options);
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(sshd.port());
  // Both flags must be set before sendKexInit, because the lists it sends are built from them.
  t->m_allowLegacyAlgorithms = row.legacy;
  t->m_allowCompression = row.allowCompression;
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  // SSH fixes this order: connect, swap version lines, then send KEXINIT. Each step needs the one
  // before, so a failure stops the test here.
  ASSERT_TRUE(t->sshConnect(settings, sp, log)) << log.joined();
  ASSERT_TRUE(t->exchangeVersions(sp, log)) << log.joined();
  ASSERT_TRUE(t->sendKexInit(sp, log)) << log.joined();
  ByteBuffer serverKexInit;
  ASSERT_TRUE(t->readSshPacket(serverKexInit, false, 5000, sp, log)) << log.joined();
  // No row expects 99, so a parse that leaves the code unwritten fails the check below in every
  // row.
  std::uint32_t code = 99;
  const bool ok = t->parseKexInit(serverKexInit, code, log);
  EXPECT_EQ(ok, row.code == 0) << log.joined();
  EXPECT_EQ(code, row.code);
  // sshd speaks strict key exchange (Debian's OpenSSH 9.2 since 2023).
  EXPECT_TRUE(t->m_strictKex);

  // sshd read the lists we meant to send; its choice (or refusal) is
  // logged after them.
  ASSERT_TRUE(sshd.waitForLog(row.code == 0 ? "kex: server->client cipher:" : "no matching key exchange method found"))
      << sshd.log();
  // The lines after that heading are our lists, as sshd's privilege-separated
  // child logs them.
  const std::string fullLog = sshd.log();
  // sshd logs its own proposal under the same labels, so the search has to begin at the heading of
  // the peer's proposal.
  const std::string sshdLog = fullLog.substr(fullLog.find("peer client KEXINIT proposal"));
  const char* kex = row.legacy ? SshLegacyLists::kKex : SshDefaultLists::kKex;
  const char* cipher = row.legacy ? SshLegacyLists::kCipher : SshDefaultLists::kCipher;
  const char* mac = row.legacy ? SshLegacyLists::kMac : SshDefaultLists::kMac;
  // The test leaves the RSA preference alone, hence the RSA-first list under the legacy flag.
  const char* hostKey = row.legacy ? SshLegacyLists::kHostKeyRsaFirst : SshDefaultLists::kHostKey;
  // Each text runs from the label to the end of the log line, so an extra or missing name at the
  // tail of a list is noticed too. Only the key exchange list carries the strict marker.
  for (const std::string& line :
       {std::string("KEX algorithms: ") + kex + "," + kSshStrictKexClient, std::string("host key algorithms: ") + hostKey,
        std::string("ciphers ctos: ") + cipher, std::string("ciphers stoc: ") + cipher,
        std::string("MACs ctos: ") + mac, std::string("MACs stoc: ") + mac})
    EXPECT_NE(sshdLog.find(line + " [preauth]\r\n"), std::string::npos) << line << "\n" << sshdLog;
  // The refused row ends here. Its expected names are null and must not reach the comparisons
  // below.
  if (row.code != 0) {
    EXPECT_TRUE(log.has("error:Unable to agree upon key exchange algorithm.")) << log.joined();
    return;
  }

  EXPECT_EQ(resultOf(log, "ChosenKexAlgorithm"), row.kex);
  EXPECT_EQ(resultOf(log, "ChosenHostKeyAlgorithm"), row.hostKey);
  // The key has to be spelled exactly as the log writes it, or resultOf returns "(none)".
  EXPECT_EQ(resultOf(log, "ChosenOutgoingEncryptoin"), row.cipher);
  EXPECT_EQ(resultOf(log, "ChosenIncomingEncryption"), row.cipher);
  if (row.mac) {
    EXPECT_EQ(resultOf(log, "ChosenOutgoingMac"), row.mac);
    EXPECT_EQ(resultOf(log, "ChosenIncomingMac"), row.mac);
  }
  EXPECT_EQ(resultOf(log, "ChosenOutgoingCompression"), row.compression);
  EXPECT_EQ(t->m_delayedCompression, std::string(row.compression) == "zlib@openssh.com");
  const std::string macText = row.mac ? row.mac : "<implicit>";
  // This is the same outcome seen from sshd. One cipher, MAC and compression serve both directions
  // in every row.
  for (const std::string& line :
       {std::string("kex: algorithm: ") + row.kex, std::string("kex: host key algorithm: ") + row.hostKey,
        std::string("kex: client->server cipher: ") + row.cipher + " MAC: " + macText +
            " compression: " + row.compression,
        std::string("kex: server->client cipher: ") + row.cipher + " MAC: " + macText +
            " compression: " + row.compression})
    EXPECT_TRUE(sshd.waitForLog(line)) << line << "\n" << sshd.log();
}

// gtest accepts only letters, digits and underscores in a parameter name, so other characters are
// replaced: "legacy group1 3des-cbc" becomes "legacy_group1_3des_cbc". Row names must stay
// distinct after this.
INSTANTIATE_TEST_SUITE_P(Rows, SshKexInitPeers, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
