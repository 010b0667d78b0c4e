// Public-key sign-in against OpenSSH's sshd on 127.0.0.1 as the user the
// tests run as, with keys made by ssh-keygen and authorised through the
// AuthorizedKeysFile of the sshd's own folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// Private key files made once per process: name -> path.
struct UserKeys {
  std::map<std::string, std::filesystem::path> files;
  std::string error;
};

const UserKeys& userKeys() {
  static std::once_flag once;
  static UserKeys keys;
  std::call_once(once, [] {
    if (!ks::test::haveProgram("ssh-keygen")) {
      keys.error = "ssh-keygen is not installed (Debian package openssh-client)";
      return;
    }
    const std::filesystem::path dir = ks::test::MakeTempDir("ssh_user_keys");
    const std::map<std::string, std::vector<std::string>> kinds = {
        {"ed25519", {"-t", "ed25519"}},
        {"ecdsa256", {"-t", "ecdsa", "-b", "256"}},
        {"ecdsa384", {"-t", "ecdsa", "-b", "384"}},
        {"ecdsa521", {"-t", "ecdsa", "-b", "521"}},
        {"rsa3072", {"-t", "rsa", "-b", "3072"}},
        {"dsa", {"-t", "dsa"}},
        {"other_ed25519", {"-t", "ed25519"}},
    };
    for (const auto& [name, type] : kinds) {
      const std::filesystem::path file = dir / name;
      std::vector<std::string> argv = {"ssh-keygen", "-q", "-N", "", "-C", name, "-f", file.string()};
      argv.insert(argv.end(), type.begin(), type.end());
      if (ks::test::runProgram(argv, dir / "keygen.out") != 0) {
        keys.error = "ssh-keygen failed for " + name;
        return;
      }
      keys.files[name] = file;
    }
  });
  return keys;
}

bool loadKey(const std::string& name, AsymKey& key, LogSink& log) {
  CharBuilder text;
  text.setString(ks::test::ReadFile(userKeys().files.at(name)).c_str());
  return key.loadPem(0, text, log);
}

void authorize(const ssh_test::Sshd& sshd, const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += ks::test::ReadFile(userKeys().files.at(name).string() + ".pub");
  ks::test::WriteFile(sshd.dir() / "authorized_keys", text);
}

bool connect(SshTransport& t, const ssh_test::Sshd& sshd, SocketParams& sp, RecordingLog& log) {
  t.m_hostname.setString("127.0.0.1");
  t.m_port = static_cast<std::uint32_t>(sshd.port());
  t.m_idleTimeoutMs = 15000;
  t.m_readTimeoutMs = 15000;
  t.m_hostKeyPolicy.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  SocketSettings settings;
  return t.connectWithRetries(settings, sp, log);
}

struct PkRow {
  const char* name;
  const char* key;
  std::vector<std::string> options;
  bool legacy;
  const char* usingLine;   // the key kind's log line
  const char* sshdAccept;  // text of sshd's "Accepted publickey" line
};

class SshUserAuthPkSshd : public ::testing::TestWithParam<PkRow> {};

TEST_P(SshUserAuthPkSshd, AcceptedByKeyKind) {
  const PkRow& row = GetParam();
  if (!userKeys().error.empty()) GTEST_SKIP() << userKeys().error;
  ssh_test::Sshd sshd(std::string("sshd_pk_") + row.name, row.options);
  SKIP_UNLESS_READY(sshd);
  authorize(sshd, {row.key});
  TransportRef t;
  t->m_allowLegacyAlgorithms = row.legacy;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(connect(*t, sshd, sp, log)) << log.joined();
  AsymKey key;
  ASSERT_TRUE(loadKey(row.key, key, log)) << log.joined();
  MultiString user(sshd.userName().c_str());
  std::int32_t code = -1;
  EXPECT_TRUE(t->sshAuthenticatePk(user, nullptr, key, code, sp, log)) << log.joined() << "\n" << sshd.log();
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(log.has(std::string("info:") + row.usingLine)) << log.joined();
  EXPECT_TRUE(log.has("info:Public-key authentication succeeded.")) << log.joined();
  EXPECT_TRUE(sshd.waitForLog(row.sshdAccept)) << sshd.log();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SshUserAuthPkSshd,
    ::testing::Values(
        PkRow{"ed25519", "ed25519", {}, false, "Using an Ed25519 key.", "Accepted publickey for"},
        PkRow{"ecdsa256", "ecdsa256", {}, false, "Using an ecdsa-sha2-nistp256 key.", "ECDSA SHA256:"},
        PkRow{"ecdsa384", "ecdsa384", {}, false, "Using an ecdsa-sha2-nistp384 key.", "ECDSA SHA256:"},
        PkRow{"ecdsa521", "ecdsa521", {}, false, "Using an ecdsa-sha2-nistp521 key.", "ECDSA SHA256:"},
        PkRow{"rsa512", "rsa3072", {}, false, "Using an RSA key.", "RSA SHA256:"},
        // The first name refused in the query: the second is signed.
        PkRow{
            "rsa256", "rsa3072", {"PubkeyAcceptedAlgorithms=rsa-sha2-256"}, false, "Using an RSA key.", "RSA SHA256:"},
        PkRow{"dsa", "dsa", {"PubkeyAcceptedAlgorithms=+ssh-dss"}, true, "Using a DSA key.", "DSA SHA256:"}),
    [](const ::testing::TestParamInfo<PkRow>& info) { return std::string(info.param.name); });

TEST(SshUserAuthPkSshdTest, RsaSha256NamedWhenOnlyItIsAccepted) {
  if (!userKeys().error.empty()) GTEST_SKIP() << userKeys().error;
  ssh_test::Sshd sshd("sshd_pk_rsa256_name", {"PubkeyAcceptedAlgorithms=rsa-sha2-256"});
  SKIP_UNLESS_READY(sshd);
  authorize(sshd, {"rsa3072"});
  TransportRef t;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(connect(*t, sshd, sp, log)) << log.joined();
  AsymKey key;
  ASSERT_TRUE(loadKey("rsa3072", key, log));
  MultiString user(sshd.userName().c_str());
  std::int32_t code = -1;
  ASSERT_TRUE(t->sshAuthenticatePk(user, nullptr, key, code, sp, log)) << log.joined();
  EXPECT_TRUE(log.has("pkAlgorithm=rsa-sha2-512"));
  EXPECT_TRUE(log.has("pkAlgorithm=rsa-sha2-256"));
  EXPECT_TRUE(sshd.waitForLog("Accepted publickey for " + sshd.userName()));
}

TEST(SshUserAuthPkSshdTest, DsaKeyRefusedWithoutLegacyFlag) {
  if (!userKeys().error.empty()) GTEST_SKIP() << userKeys().error;
  ssh_test::Sshd sshd("sshd_pk_dsa_off", {"PubkeyAcceptedAlgorithms=+ssh-dss"});
  SKIP_UNLESS_READY(sshd);
  authorize(sshd, {"dsa"});
  TransportRef t;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(connect(*t, sshd, sp, log)) << log.joined();
  AsymKey key;
  ASSERT_TRUE(loadKey("dsa", key, log));
  MultiString user(sshd.userName().c_str());
  std::int32_t code = -1;
  EXPECT_FALSE(t->sshAuthenticatePk(user, nullptr, key, code, sp, log));
  EXPECT_EQ(code, 2);
}

TEST(SshUserAuthPkSshdTest, KeyNotAuthorised) {
  if (!userKeys().error.empty()) GTEST_SKIP() << userKeys().error;
  ssh_test::Sshd sshd("sshd_pk_unknown");
  SKIP_UNLESS_READY(sshd);
  authorize(sshd, {"ed25519"});
  TransportRef t;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(connect(*t, sshd, sp, log)) << log.joined();
  AsymKey key;
  ASSERT_TRUE(loadKey("other_ed25519", key, log));
  MultiString user(sshd.userName().c_str());
  std::int32_t code = -1;
  EXPECT_FALSE(t->sshAuthenticatePk(user, nullptr, key, code, sp, log));
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(log.has("info:Proceeding with publickey authentication...")) << log.joined();
  EXPECT_TRUE(log.has("error:Publickey authentication failed..")) << log.joined();
}

// With a 32-byte session id a 193-byte name makes 336 bytes of signed
// data, the most the Ed25519 buffer takes.
TEST(SshUserAuthPkSshdTest, Ed25519DataLimit) {
  if (!userKeys().error.empty()) GTEST_SKIP() << userKeys().error;
  ssh_test::Sshd sshd("sshd_pk_long_name");
  SKIP_UNLESS_READY(sshd);
  authorize(sshd, {"ed25519"});
  AsymKey key;
  RecordingLog keyLog;
  ASSERT_TRUE(loadKey("ed25519", key, keyLog));
  for (const size_t length : {193u, 194u}) {
    TransportRef t;
    SocketParams sp(nullptr);
    RecordingLog log;
    ASSERT_TRUE(connect(*t, sshd, sp, log)) << log.joined();
    ASSERT_EQ(t->m_sessionId.getSize(), 32u);
    MultiString user(std::string(length, 'u').c_str());
    std::int32_t code = -1;
    EXPECT_FALSE(t->sshAuthenticatePk(user, nullptr, key, code, sp, log));
    const bool signedSent = log.has("info:Sent public-key request with signature.");
    const bool tooLong = log.has("error:username too long.");
    if (length == 193) {
      EXPECT_TRUE(signedSent) << log.joined();
      EXPECT_FALSE(tooLong);
      EXPECT_EQ(code, 5);
    } else {
      EXPECT_FALSE(signedSent) << log.joined();
      EXPECT_TRUE(tooLong);
      EXPECT_EQ(code, 0);
    }
  }
}

}  // namespace
