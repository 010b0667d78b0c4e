// Channels against OpenSSH's sshd on 127.0.0.1, signed in by public key as
// the user the tests run as (the sshd fixture authorises the test user key
// in its own folder).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_channel.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

using ssh_test::EchoServer;

std::string sha256Hex(const std::string& data) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data.data(), data.size(), digest);
  return ssh_test::hexOf(reinterpret_cast<const char*>(digest), 32);
}

struct Login {
  bool ok = false;
  std::string error;
};

Login login(SshTransport& t, const ssh_test::Sshd& sshd, SocketParams& sp, RecordingLog& log) {
  Login l;
  t.m_hostname.setString("127.0.0.1");
  t.m_port = static_cast<std::uint32_t>(sshd.port());
  t.m_idleTimeoutMs = 15000;
  t.m_readTimeoutMs = 15000;
  t.m_hostKeyPolicy.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  SocketSettings settings;
  if (!t.connectWithRetries(settings, sp, log)) {
    l.error = "connect: " + log.joined();
    return l;
  }
  AsymKey key;
  CharBuilder pem;
  pem.setString(ks::test::ReadFile(sshd.userKey()).c_str());
  if (!key.loadPem(0, pem, log)) {
    l.error = "key: " + log.joined();
    return l;
  }
  MultiString name(sshd.userName().c_str());
  std::int32_t code = 0;
  if (!t.sshAuthenticatePk(name, nullptr, key, code, sp, log)) {
    l.error = "auth: " + log.joined();
    return l;
  }
  l.ok = true;
  return l;
}

const std::vector<std::string> kForwarding = {"AllowTcpForwarding=yes", "PermitOpen=127.0.0.1:*"};

struct CipherRow {
  const char* name;
  const char* cipher;
  const char* mac;
};

class SshChannelSshdForward : public ::testing::TestWithParam<CipherRow> {};

TEST_P(SshChannelSshdForward, DirectTcpEchoByDigest) {
  const CipherRow& row = GetParam();
  std::vector<std::string> options = kForwarding;
  options.push_back(std::string("Ciphers=") + row.cipher);
  if (row.mac) options.push_back(std::string("MACs=") + row.mac);
  ssh_test::Sshd sshd(std::string("sshd_forward_") + row.name, options);
  SKIP_UNLESS_READY(sshd);
  EchoServer echo;
  ASSERT_GT(echo.port(), 0);
  TransportRef t;
  SocketParams sp(nullptr);
  RecordingLog log;
  const Login l = login(*t, sshd, sp, log);
  ASSERT_TRUE(l.ok) << l.error << "\n" << sshd.log();
  MultiString host("127.0.0.1");
  std::int32_t num = -1;
  SshReadContext ctx;
  t->initReadTimeouts(ctx);
  ASSERT_NE(t->openDirectTcpChannel(host, static_cast<std::uint32_t>(echo.port()), num, ctx, sp, log), nullptr)
      << log.joined();
  std::string data(1 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 9));
  std::string back;
  std::size_t sent = 0;
  while (back.size() < data.size()) {
    if (sent < data.size()) {
      const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::size_t>(65536, data.size() - sent));
      SshReadContext sendCtx;
      t->initReadTimeouts(sendCtx);
      ASSERT_TRUE(t->channelSendData2(num, reinterpret_cast<const std::uint8_t*>(data.data() + sent), piece, 32768,
                                      sendCtx, sp, log))
          << log.joined();
      sent += piece;
      if (sent == data.size()) {
        ASSERT_TRUE(t->channelSendEof(num, sp, log));
      }
    }
    ByteBuffer got;
    SshReadContext readCtx;
    t->initReadTimeouts(readCtx);
    readCtx.m_idleTimeoutMs = sent < data.size() ? 0 : 15000;
    readCtx.m_pDataOut = &got;
    t->readChannelData(num, readCtx, sp, log);
    back += ssh_test::textOf(got);
    if (readCtx.m_receivedClose) break;
  }
  EXPECT_EQ(sha256Hex(back), sha256Hex(data));
  bool disconnected = false;
  SshReadContext closeCtx;
  t->initReadTimeouts(closeCtx);
  EXPECT_TRUE(t->closeChannel(num, disconnected, closeCtx, sp, log)) << log.joined();
}

INSTANTIATE_TEST_SUITE_P(Rows, SshChannelSshdForward,
                         ::testing::Values(CipherRow{"aes128_ctr", "aes128-ctr", "hmac-sha2-256"},
                                           CipherRow{"chacha20", "chacha20-poly1305@openssh.com", nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SshChannelSshd, PermitOpenNoneRefusesWithReasonOne) {
  std::vector<std::string> options = kForwarding;
  options.back() = "PermitOpen=none";
  ssh_test::Sshd sshd("sshd_permit_none", options);
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  SocketParams sp(nullptr);
  RecordingLog log;
  const Login l = login(*t, sshd, sp, log);
  ASSERT_TRUE(l.ok) << l.error;
  MultiString host("127.0.0.1");
  std::int32_t num = -1;
  SshReadContext ctx;
  t->initReadTimeouts(ctx);
  EXPECT_EQ(t->openDirectTcpChannel(host, 9, num, ctx, sp, log), nullptr);
  EXPECT_TRUE(log.has("failCode=1")) << log.joined();
  EXPECT_TRUE(log.has("reasonCodeMeaning=Server says it is administratively prohibited.")) << log.joined();
}

TEST(SshChannelSshd, ExecEchoAndKilledCommand) {
  ssh_test::Sshd sshd("sshd_exec", kForwarding);
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  SocketParams sp(nullptr);
  RecordingLog log;
  const Login l = login(*t, sshd, sp, log);
  ASSERT_TRUE(l.ok) << l.error;
  const struct {
    const char* command;
    const char* output;
    bool signal;
  } rows[] = {{"echo hi", "hi\n", false}, {"kill -TERM $$", "", true}};
  for (const auto& r : rows) {
    SshChannel* c = createSshChannel();
    c->m_channelType.setString("session");
    SshReadContext ctx;
    t->initReadTimeouts(ctx);
    std::uint32_t reply = 0, failCode = 0;
    std::int32_t num = -1;
    CharBuilder failReason;
    bool disconnected = false;
    ASSERT_TRUE(t->sshTransportOpenChannel(c, reply, num, failCode, failReason, ctx, sp, log, disconnected))
        << log.joined();
    SshChannelSnapshot snap;
    ASSERT_TRUE(t->m_channels.getChannelInfo(num, snap));
    ByteBuffer command = ssh_test::bytesOf(r.command);
    ASSERT_TRUE(t->sendReqExec(snap, command, ctx, sp, log, disconnected)) << log.joined();
    EXPECT_TRUE(sshd.waitForLog("request exec")) << sshd.log();
    std::string out;
    for (int i = 0; i < 1000; ++i) {
      ByteBuffer got, errors;
      SshReadContext readCtx;
      t->initReadTimeouts(readCtx);
      readCtx.m_pDataOut = &got;
      // sshd at DEBUG3 writes its own lines to the session's stderr.
      readCtx.m_stderrToStdout = false;
      readCtx.m_pExtDataOut = &errors;
      ASSERT_TRUE(t->readChannelData(num, readCtx, sp, log)) << log.joined();
      out += ssh_test::textOf(got);
      if (readCtx.m_receivedClose || readCtx.m_channelGone) break;
    }
    EXPECT_EQ(out, r.output);
    SshChannel* done = t->m_channels.checkoutChannel(num);
    ASSERT_NE(done, nullptr);
    if (r.signal) {
      EXPECT_TRUE(done->m_receivedExitSignal);
      EXPECT_EQ(std::string(done->m_exitSignalName.getString()), "TERM");
    } else {
      EXPECT_TRUE(done->m_receivedExitStatus);
      EXPECT_EQ(done->m_exitStatus, 0u);
    }
    t->m_channels.returnChannel(done);
  }
}

}  // namespace
