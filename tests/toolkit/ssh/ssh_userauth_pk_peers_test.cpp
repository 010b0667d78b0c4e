// Public-key sign-in with the password as second factor, against the
// scripted paramiko server: the partial success after the key, the
// "PubkeyOrPassword" option after a refused key, and a partial success
// after the password too, which is no sign-in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

std::string hexOf(const std::string& s) { return ssh_test::hexOf(s.data(), s.size()); }

std::string resultString(LogSink& log, const char* path) {
  JsonObjectImpl* json = logResultJson(log);
  CharBuilder out;
  NullLog quiet;
  if (!json || !json->stringOf(path, out, quiet)) return "(none)";
  return out.getString();
}

struct SecondFactorRow {
  const char* name;
  std::string config;
  const char* option;
  const char* password;  // null: none given
  bool ok;
  std::int32_t code;
  std::vector<std::string> records;  // after the query and the signed request
  std::map<std::string, std::string> json;
};

class SshUserAuthPkScripted : public ::testing::TestWithParam<SecondFactorRow> {};

TEST_P(SshUserAuthPkScripted, SecondFactor) {
  const SecondFactorRow& row = GetParam();
  const ssh_test::SshKeys& keys = ssh_test::sharedSshKeys();
  if (!keys.error.empty()) GTEST_SKIP() << keys.error;
  ssh_test::PythonPeer peer("paramiko_auth_server.py", std::string("pk2_") + row.name,
                            "key=" + (keys.dir / "host_ed25519").string() + "\n" + row.config);
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(peer.port());
  t->m_idleTimeoutMs = 15000;
  t->m_readTimeoutMs = 15000;
  t->m_hostKeyPolicy.mode = SshHostKeyPolicy::kAcceptNew;
  t->m_hostKeyPolicy.knownHostsFile =
      ssh_test::windowsPathOf(ssh_test::driveDir(std::string("pk2_") + row.name) / "known_hosts");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  if (row.option) log.optionText().setString(row.option);
  AsymKey key;
  CharBuilder text;
  text.setString(ks::test::ReadFile(keys.userKey).c_str());
  ASSERT_TRUE(key.loadPem(0, text, log));
  MultiString user("pk-user");
  MultiString password(row.password ? row.password : "");
  std::int32_t code = -1;
  EXPECT_EQ(t->sshAuthenticatePk(user, row.password ? &password : nullptr, key, code, sp, log), row.ok) << log.joined();
  EXPECT_EQ(code, row.code);
  EXPECT_EQ(peer.record(0), "1 publickey " + hexOf("pk-user") + " 0 ssh-ed25519");
  EXPECT_EQ(peer.record(1), "1 publickey " + hexOf("pk-user") + " 1 ssh-ed25519");
  for (size_t i = 0; i < row.records.size(); ++i) EXPECT_EQ(peer.record(i + 2), row.records[i]) << i;
  EXPECT_EQ(peer.records().size(), 2 + row.records.size());
  for (const auto& [path, value] : row.json) EXPECT_EQ(resultString(log, path.c_str()), value) << path;
  if (!row.ok) {
    EXPECT_EQ(t->m_outCompression, 0u);
  }
}

const std::string kPw = "Kt7-second";

INSTANTIATE_TEST_SUITE_P(
    Rows, SshUserAuthPkScripted,
    ::testing::Values(
        SecondFactorRow{"partial_right_password",
                        "pk=partial\naccept=" + hexOf(kPw) + "\n",
                        nullptr,
                        kPw.c_str(),
                        true,
                        0,
                        {"1 password " + hexOf("pk-user") + " 0 " + hexOf(kPw)},
                        {{"authResult", "success"},
                         {"authSuccessReason", "Key and password are both correct"},
                         {"partialAuthResult", "publickey success. continue to authenticate with password..."}}},
        SecondFactorRow{"partial_wrong_password",
                        "pk=partial\naccept=" + hexOf(kPw) + "\n",
                        nullptr,
                        "wrong",
                        false,
                        5,
                        {"1 password " + hexOf("pk-user") + " 0 " + hexOf("wrong")},
                        {{"authFailReason", "Password is incorrect"}}},
        SecondFactorRow{"partial_no_password",
                        "pk=partial\n",
                        nullptr,
                        nullptr,
                        false,
                        5,
                        {},
                        {{"authFailReason", "Key or username is incorrect"}}},
        SecondFactorRow{"partial_after_password_too",
                        "pk=partial\npw_partial=1\naccept=" + hexOf(kPw) + "\n",
                        nullptr,
                        kPw.c_str(),
                        false,
                        5,
                        {"1 password " + hexOf("pk-user") + " 0 " + hexOf(kPw)},
                        {{"authFailReason",
                          "Key and password are both correct, but the server requires more: keyboard-interactive"}}},
        SecondFactorRow{"refused_key_pubkey_or_password",
                        "pk=ok\nmethods=publickey,password\naccept=" + hexOf(kPw) + "\n",
                        "pubkeyorpassword",
                        kPw.c_str(),
                        true,
                        0,
                        {"1 password " + hexOf("pk-user") + " 0 " + hexOf(kPw)},
                        {{"partialAuthResult", "publickey failed. continue to authenticate with password..."}}},
        SecondFactorRow{"refused_key_without_option",
                        "pk=ok\nmethods=publickey,password\naccept=" + hexOf(kPw) + "\n",
                        nullptr,
                        kPw.c_str(),
                        false,
                        5,
                        {},
                        {{"authFailReason", "Key or username is incorrect"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
