// User authentication against real servers on 127.0.0.1: OpenSSH's sshd
// with a test user made for the run (password, keyboard-interactive
// through PAM, no usable method, delayed compression) and a scripted
// paramiko server for what sshd cannot be made to do (expired-password
// prompts, PASSWD_CHANGEREQ, the change form, the second attempt in the
// system code page, a prompt-less INFO_REQUEST, a banner, no
// authentication at all).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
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
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

constexpr const char* kTestPassword = "Kt7-pass-word";

std::string resultString(LogSink& log, const char* path) {
  JsonObjectImpl* json = logResultJson(log);
  CharBuilder out;
  NullLog quiet;
  if (!json || !json->stringOf(path, out, quiet)) return "(none)";
  return out.getString();
}

std::string hexOf(const std::string& s) { return ssh_test::hexOf(s.data(), s.size()); }

struct ScopedAcp {
  explicit ScopedAcp(const char* page) {
    if (const char* v = std::getenv("KEYSTONE_ACP")) saved = v;
    setenv("KEYSTONE_ACP", page, 1);
  }
  ~ScopedAcp() {
    if (saved)
      setenv("KEYSTONE_ACP", saved->c_str(), 1);
    else
      unsetenv("KEYSTONE_ACP");
  }
  std::optional<std::string> saved;
};

// A local account made for this process with useradd and chpasswd (only
// as root), and removed with userdel after the last test. Making one changes
// the machine outside the test's folder, so it happens only when
// KS_SSH_ACCOUNT_TESTS=1 asks for it; the scripted server below covers the
// same exchanges without an account.
class TestUser {
 public:
  static TestUser& get() {
    static TestUser user;
    started() = true;
    return user;
  }
  // Whether get() ran: the removal makes no account of its own.
  static bool& started() {
    static bool flag = false;
    return flag;
  }
  const std::string& name() const { return m_name; }
  const std::string& skipReason() const { return m_skipReason; }
  void remove() {
    if (!m_made) return;
    m_made = false;
    ks::test::runProgram({"userdel", "-f", m_name}, "/dev/null");
    m_skipReason = "the test account was removed";
  }

 private:
  TestUser() {
    if (!std::getenv("KS_SSH_ACCOUNT_TESTS")) {
      m_skipReason = "set KS_SSH_ACCOUNT_TESTS=1 to add a local account for sshd's password tests";
      return;
    }
    if (geteuid() != 0) {
      m_skipReason = "a test account needs root (useradd, chpasswd)";
      return;
    }
    if (!ks::test::haveProgram("useradd") || !ks::test::haveProgram("chpasswd")) {
      m_skipReason = "useradd or chpasswd is not installed (Debian package passwd)";
      return;
    }
    m_name = "ksauth" + std::to_string(getpid());
    if (ks::test::runProgram({"useradd", "-M", "-N", "-s", "/bin/sh", "-c", "toolkit test", m_name}, "/dev/null") !=
        0) {
      m_skipReason = "useradd failed";
      return;
    }
    m_made = true;
    const std::string line = m_name + ":" + kTestPassword;
    if (ks::test::runProgram({"/bin/sh", "-c", "printf '%s\\n' \"$0\" | chpasswd", line}, "/dev/null") != 0)
      m_skipReason = "chpasswd failed";
  }

  std::string m_name;
  std::string m_skipReason;
  bool m_made = false;
};

// The account goes when the tests are over, before the process ends.
class TestUserRemoval : public ::testing::Environment {
 public:
  void TearDown() override {
    if (TestUser::started()) TestUser::get().remove();
  }
};
::testing::Environment* const kTestUserRemoval = ::testing::AddGlobalTestEnvironment(new TestUserRemoval);

void prepare(SshTransport& t, int port) {
  t.m_hostname.setString("127.0.0.1");
  t.m_port = static_cast<std::uint32_t>(port);
  t.m_idleTimeoutMs = 15000;
  t.m_readTimeoutMs = 15000;
  t.m_keepSessionLog = true;
}

std::string sessionLogOf(SshTransport& t) {
  CharBuilder text;
  t.m_sessionLog.copyTo(text);
  return text.getString();
}

// Every password of the run, looked for in a log and a session log.
void expectNoSecret(const RecordingLog& log, const std::string& session, const std::vector<std::string>& secrets) {
  const std::string text = log.joined();
  for (const auto& secret : secrets) {
    if (secret.size() < 4) continue;
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in the log";
    EXPECT_EQ(session.find(secret), std::string::npos) << secret << " in the session log";
  }
}

struct Outcome {
  bool ok = false;
  std::int32_t code = -1;
  bool passwordChange = false;
};

Outcome authenticate(SshTransport& t, const std::string& login, const std::string& password, SocketParams& sp,
                     LogSink& log) {
  MultiString l, p;
  l.setUtf8(login.c_str());
  p.setUtf8(password.c_str());
  Outcome o;
  o.ok = t.sshAuthenticatePw(l, p, o.code, o.passwordChange, sp, log);
  return o;
}

// ---- sshd

struct SshdRow {
  std::string name;
  std::vector<std::string> options;
  std::string password;  // "@" stands for the test user's password
  bool ok;
  std::int32_t code;
  std::map<std::string, std::string> json;
  const char* sshdLog;  // a line sshd must write, or null
  const char* logLine;  // a line our log must hold, or null
};

class SshUserAuthSshd : public ::testing::TestWithParam<SshdRow> {};

TEST_P(SshUserAuthSshd, Authenticates) {
  const SshdRow& row = GetParam();
  const TestUser& user = TestUser::get();
  if (!user.skipReason().empty()) GTEST_SKIP() << user.skipReason();
  ssh_test::Sshd sshd("sshd_auth_" + row.name, row.options);
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  prepare(*t, sshd.port());
  t->m_hostKeyPolicy.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  const std::string password = row.password == "@" ? kTestPassword : row.password;
  const Outcome o = authenticate(*t, user.name(), password, sp, log);
  EXPECT_EQ(o.ok, row.ok) << log.joined() << "\n" << sshd.log();
  EXPECT_EQ(o.code, row.code) << log.joined();
  for (const auto& [path, value] : row.json) EXPECT_EQ(resultString(log, path.c_str()), value) << path;
  if (row.sshdLog) {
    EXPECT_TRUE(sshd.waitForLog(std::string(row.sshdLog) + " for " + user.name())) << sshd.log();
  }
  if (row.logLine) {
    EXPECT_TRUE(log.has(row.logLine)) << log.joined();
  }
  expectNoSecret(log, sessionLogOf(*t), {kTestPassword});
}

const std::vector<std::string> kPasswordOnly = {"PasswordAuthentication=yes", "KbdInteractiveAuthentication=no"};
const std::vector<std::string> kPamKeyboard = {"UsePAM=yes", "KbdInteractiveAuthentication=yes",
                                               "PasswordAuthentication=no"};

INSTANTIATE_TEST_SUITE_P(
    Rows, SshUserAuthSshd,
    ::testing::Values(
        SshdRow{"password_right", kPasswordOnly, "@", true, 0,
                {{"authResult", "success"},
                 {"authSuccessReason", "Login and password are correct"},
                 {"chosenAuthMethod", "password"},
                 {"authMethods.method[0]", "publickey"},
                 {"authMethods.method[1]", "password"}},
                "Accepted password", "info:Password authentication successful."},
        SshdRow{"password_wrong", kPasswordOnly, "not-the-password", false, 5,
                {{"authResult", "failed"},
                 {"authFailReason", "Invalid login and/or password"},
                 {"chosenAuthMethod", "password"}},
                "Failed password", nullptr},
        SshdRow{"keyboard_pam", kPamKeyboard, "@", true, 0,
                {{"authResult", "success"},
                 {"chosenAuthMethod", "keyboard-interactive"},
                 {"authMethods.method[0]", "publickey"},
                 {"authMethods.method[1]", "keyboard-interactive"}},
                "Accepted keyboard-interactive/pam", "info:keyboard-interactive authentication successful."},
        SshdRow{"empty_password_keyboard",
                {"UsePAM=yes", "KbdInteractiveAuthentication=yes", "PasswordAuthentication=yes"},
                "",
                false,
                5,
                {{"authResult", "failed"},
                 {"authFailReason", "Incorrect password"},
                 {"chosenAuthMethod", "keyboard-interactive"}},
                nullptr,
                "info:Password is empty. Choosing keyboard-interactive login instead."},
        SshdRow{"no_method",
                {"PasswordAuthentication=no", "KbdInteractiveAuthentication=no"},
                "@",
                false,
                3,
                {{"authResult", "failed"},
                 {"authFailReason", "No valid authentication methods"},
                 {"authMethods.method[0]", "publickey"},
                 {"chosenAuthMethod", "(none)"}},
                nullptr,
                "error:No valid authentication methods found."}),
    [](const ::testing::TestParamInfo<SshdRow>& info) { return info.param.name; });

// zlib@openssh.com stays off through the key exchange and comes on at
// USERAUTH_SUCCESS; a request and its reply then travel compressed.
TEST(SshUserAuthSshdCompression, DelayedCompressionAfterSuccess) {
  const TestUser& user = TestUser::get();
  if (!user.skipReason().empty()) GTEST_SKIP() << user.skipReason();
  ssh_test::Sshd sshd("sshd_auth_zlib", {"PasswordAuthentication=yes", "Compression=yes"});
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  prepare(*t, sshd.port());
  t->m_allowCompression = true;
  t->m_hostKeyPolicy.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  ASSERT_TRUE(t->m_delayedCompression);
  EXPECT_EQ(t->m_outCompression, SshCompression::kNone);
  EXPECT_EQ(t->m_inCompression, SshCompression::kNone);
  const Outcome o = authenticate(*t, user.name(), kTestPassword, sp, log);
  ASSERT_TRUE(o.ok) << log.joined() << "\n" << sshd.log();
  EXPECT_EQ(t->m_outCompression, SshCompression::kZlibOpenSsh);
  EXPECT_EQ(t->m_inCompression, SshCompression::kZlibOpenSsh);
  EXPECT_EQ(resultString(log, "outgoingCompression"), "zlib");

  ByteBuffer request;
  request.appendByte(80);
  SshWire::appendString("keepalive@openssh.com", request);
  SshWire::appendBool(true, request);
  ASSERT_TRUE(t->sendMessage("GLOBAL_REQUEST", nullptr, request, sp, log)) << log.joined();
  SshReadContext reply;
  t->initReadTimeouts(reply);
  ASSERT_TRUE(t->readExpectedMessage(reply, true, sp, log)) << log.joined() << "\n" << sshd.log();
  EXPECT_TRUE(reply.m_msgType == 81 || reply.m_msgType == 82) << reply.m_msgType;
  EXPECT_TRUE(sshd.waitForLog("Accepted password for " + user.name())) << sshd.log();
  EXPECT_TRUE(sshd.waitForLog("Enabling compression")) << sshd.log();
  expectNoSecret(log, sessionLogOf(*t), {kTestPassword});
}

// ---- the scripted paramiko server

struct ScriptRow {
  std::string name;
  std::string config;
  std::string login;
  std::string password;
  const char* acp;
  bool ok;
  std::int32_t code;
  bool passwordChange;
  std::vector<std::string> records;  // after "1 none <user>"
  std::map<std::string, std::string> json;
  const char* logLine;
};

class SshUserAuthScripted : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(SshUserAuthScripted, Authenticates) {
  const ScriptRow& row = GetParam();
  const ssh_test::SshKeys& keys = ssh_test::sharedSshKeys();
  if (!keys.error.empty()) GTEST_SKIP() << keys.error;
  ssh_test::PythonPeer peer("paramiko_auth_server.py", "auth_" + row.name,
                            "key=" + (keys.dir / "host_ed25519").string() + "\n" + row.config);
  SKIP_UNLESS_READY(peer);
  std::optional<ScopedAcp> acp;
  if (row.acp) acp.emplace(row.acp);
  TransportRef t;
  prepare(*t, peer.port());
  t->m_hostKeyPolicy.mode = SshHostKeyPolicy::kAcceptNew;
  t->m_hostKeyPolicy.knownHostsFile = ssh_test::windowsPathOf(ssh_test::driveDir("auth_" + row.name) / "known_hosts");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  const Outcome o = authenticate(*t, row.login, row.password, sp, log);
  EXPECT_EQ(o.ok, row.ok) << log.joined();
  EXPECT_EQ(o.code, row.code) << log.joined();
  EXPECT_EQ(o.passwordChange, row.passwordChange);
  EXPECT_EQ(peer.record(0), "1 none " + hexOf(row.login));
  for (size_t i = 0; i < row.records.size(); ++i) EXPECT_EQ(peer.record(i + 1), row.records[i]) << i;
  for (const auto& [path, value] : row.json) EXPECT_EQ(resultString(log, path.c_str()), value) << path;
  if (row.logLine) {
    EXPECT_TRUE(log.has(row.logLine)) << log.joined();
  }
  CharBuilder pw, oldPart, newPart;
  pw.setString(row.password.c_str());
  std::vector<std::string> secrets = {row.password};
  if (SshTransport::splitPasswordChange(pw, oldPart, newPart)) {
    secrets.push_back(oldPart.getString());
    secrets.push_back(newPart.getString());
  }
  expectNoSecret(log, sessionLogOf(*t), secrets);
}

const std::string kUser = "alice";
const std::string kUserHex = hexOf(kUser);

INSTANTIATE_TEST_SUITE_P(
    Rows, SshUserAuthScripted,
    ::testing::Values(
        ScriptRow{"expired_prompts",
                  "methods=keyboard-interactive\nkbd_instruction=Your password has expired\n"
                  "kbd_prompts=Old password: |New password: \nkbd_result=success\n",
                  kUser, "|OldSecret1|NewSecret2|", nullptr, true, 0, true,
                  {"1 kbd " + kUserHex, "1 answers 2 " + hexOf("OldSecret1") + " " + hexOf("NewSecret2")},
                  {{"authResult", "success"}, {"chosenAuthMethod", "keyboard-interactive"}},
                  "info:Sending NEW password..."},
        ScriptRow{"change_request", "methods=password\nchangereq=1\n", kUser, "Secret123", nullptr, false, 7, false,
                  {"1 password " + kUserHex + " 0 " + hexOf("Secret123")},
                  {{"authResult", "failed"}, {"authFailReason", "Password change request"}},
                  "info:Password change request."},
        ScriptRow{"change_form", "methods=password\naccept=" + hexOf("OldSecret1") + "\n", kUser,
                  "|OldSecret1|NewSecret2|", nullptr, true, 0, false,
                  {"1 password " + kUserHex + " 1 " + hexOf("OldSecret1") + " " + hexOf("NewSecret2")},
                  {{"authResult", "success"}, {"chosenAuthMethod", "password"}}, nullptr},
        ScriptRow{"change_form_escaped", "methods=password\naccept=" + hexOf("a|b") + "\n", kUser, "|a\\|b|c|",
                  nullptr, true, 0, false, {"1 password " + kUserHex + " 1 " + hexOf("a|b") + " " + hexOf("c")},
                  {{"authResult", "success"}}, nullptr},
        ScriptRow{"second_attempt_windows_1252", "methods=password\naccept=e9\n", kUser, "\xc3\xa9", "1252", true, 0,
                  false,
                  {"1 password " + kUserHex + " 0 c3a9", "1 password " + kUserHex + " 0 e9"},
                  {{"authResult", "success"}, {"authSuccessReason", "Login and password are correct"}},
                  "info:Retrying with ANSI login/password..."},
        ScriptRow{"zero_prompts", "methods=keyboard-interactive\nkbd_name=n\nkbd_result=success\n", kUser,
                  "Secret123", nullptr, true, 0, false, {"1 kbd " + kUserHex, "1 answers 0 "},
                  {{"authResult", "success"}, {"chosenAuthMethod", "keyboard-interactive"}}, nullptr},
        ScriptRow{"banner", "methods=password\nbanner=Authorised users only.\naccept=" + hexOf("Secret123") + "\n",
                  kUser, "Secret123", nullptr, true, 0, false, {"1 password " + kUserHex + " 0 " + hexOf("Secret123")},
                  {{"authResult", "success"}}, "info:[SSH] Received USERAUTH_BANNER"},
        ScriptRow{"none_succeeds", "none=success\n", kUser, "Secret123", nullptr, true, 0, false, {},
                  {{"authMethods.method[0]", "none"}, {"authResult", "(none)"}},
                  "info:No authentication is necessary..."}),
    [](const ::testing::TestParamInfo<ScriptRow>& info) { return info.param.name; });

}  // namespace
