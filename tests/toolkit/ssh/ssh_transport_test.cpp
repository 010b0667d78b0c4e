/*
 * Checks the transport's state and helpers without a live server: defaults, key wiping, session
 * log, version quirks, keep-alive timing and tunnelling. Most tests set public fields directly,
 * call one method, then read back the fields or the recorded log. Each transport is held by a
 * small owner that drops its reference at the end of the scope, which the tunnel test relies on
 * when it compares reference counts. The keep-alive test replaces the process's tick count, so its
 * fixture has to restore the real one.
 */
#include "toolkit/ssh/ssh_transport.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel32/win_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/ssh_read_context.h"

namespace {

using io_test::RecordingLog;

// Owns the one reference a newly created transport starts with and gives it back on destruction. A
// failed creation leaves t null, and the destructor then does nothing.
struct TransportRef {
  TransportRef() : t(createSshTransport()) {}
  ~TransportRef() {
    if (t) t->decRef();
  }
  SshTransport* operator->() const { return t; }
  SshTransport* t;
};

// Copies the log out through a temporary builder; the returned string has its own storage and
// outlives it.
std::string sessionLog(SshTransport& t) {
  CharBuilder out;
  t.m_sessionLog.copyTo(out);
  return out.getString();
}

TEST(SshTransport, CreatedWithItsDefaults) {
  TransportRef t;
  ASSERT_NE(t.t, nullptr);
  EXPECT_EQ(t->refCount(), 1);
  EXPECT_EQ(t->m_idleTimeoutMs, 30000u);
  EXPECT_EQ(t->m_readTimeoutMs, 30000u);
  EXPECT_EQ(t->idleWaitMs(), 30000u);
  EXPECT_EQ(t->m_port, 22u);
  EXPECT_FALSE(t->m_keepSessionLog);
  EXPECT_FALSE(t->m_oldGexRequest);
  EXPECT_TRUE(t->m_preferRsaHostKeyAlgorithm);
  EXPECT_TRUE(t->m_rekeyFromServer);
  EXPECT_TRUE(t->m_ctrFirst);
  EXPECT_TRUE(t->m_outZlibBegin);
  EXPECT_TRUE(t->m_inZlibBegin);
  EXPECT_FALSE(t->m_allowCompression);
  EXPECT_EQ(t->m_inBlockSize, 4u);
  EXPECT_EQ(t->m_keyAlg, SshKex::kDhGroup1Sha1);
  EXPECT_EQ(t->m_kexHashAlg, SshKexHash::kSha1);
  EXPECT_EQ(t->m_hostKeyAlg, SshHostKey::kSshRsa);
  EXPECT_EQ(t->m_outHmacHash, 1u);
  EXPECT_EQ(t->m_inHmacHash, 1u);
  EXPECT_EQ(t->m_outCipher, nullptr);
  EXPECT_EQ(t->m_channels.numOpenChannels(), 0);

  // Zero does not mean an immediate timeout here: the wait becomes 21600000 ms, which is 6 * 3600
  // * 1000, or six hours. A nonzero value, such as the default 30000, is used as it is.
  t->m_idleTimeoutMs = 0;
  EXPECT_EQ(t->idleWaitMs(), 21600000u);
}

// Our own version line, in the form RFC 4253 asks: "SSH-2.0-", then
// printable ASCII without blanks and minus signs.
TEST(SshTransport, ClientIdentifierIsOurOwn) {
  TransportRef t;
  const std::string id = t->m_clientIdentifier.getString();
  EXPECT_EQ(id, std::string("SSH-2.0-Vexmoor_") + toolkitVersionText());
  // The 255-character limit of RFC 4253 includes the closing CR and LF, hence the 2 added.
  EXPECT_LE(id.size() + 2, 255u);
  // Skips the 8 characters of "SSH-2.0-", whose own minus signs would fail the check.
  for (char c : id.substr(8)) EXPECT_TRUE(c > 32 && c < 127 && c != '-') << id;
  EXPECT_EQ(id.find("PuTTY"), std::string::npos);
}

TEST(SshTransport, KeyMaterialIsWiped) {
  TransportRef t;
  // The order matters: the size check after the wipe covers the first nine entries only, and
  // m_ecdhServerPublic stands tenth, outside it.
  ByteBuffer* keys[] = {&t->m_ivOut,     &t->m_ivIn,      &t->m_keyOut,   &t->m_keyIn,
                        &t->m_outMacKey, &t->m_inMacKey,  &t->m_macKeyOut, &t->m_macKeyIn,
                        &t->m_ecdhShared, &t->m_ecdhServerPublic};
  for (ByteBuffer* b : keys) {
    EXPECT_TRUE(b->isSecure());
    b->append("0123456789abcdef", 16);
  }
  EXPECT_TRUE(t->m_packet.isSecure());
  // Nonzero marks at both ends of the secret and inside the shared value make the wipe visible, as
  // the arrays might otherwise hold zeros already.
  t->m_x25519Secret[0] = t->m_x25519Secret[31] = 0x5A;
  t->m_x25519Shared[7] = 0x5A;
  t->wipeKeys();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(keys[i]->getSize(), 0u) << i;
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(t->m_x25519Secret[i], 0) << i;
    EXPECT_EQ(t->m_x25519Shared[i], 0) << i;
  }
}

TEST(SshTransport, SessionLogLines) {
  // A null part drops the whole line. In the run of channel data, the first four entries collapse
  // into one line ending in "...", although one has the other direction, one is in lower case and
  // one has text after the name. CHANNEL_EOF ends the run, so the next CHANNEL_DATA is written out
  // again without dots.
  const struct {
    const char* name;
    bool keep;
    std::vector<std::array<const char*, 3>> lines;
    const char* expected;
  } cases[] = {
      {"off", false, {{"TRAN> ", "KEXINIT", "\r\n"}}, ""},
      {"a missing part", true, {{nullptr, "KEXINIT", "\r\n"}, {"TRAN> ", nullptr, "\r\n"}, {"TRAN> ", "x", nullptr}},
       ""},
      {"plain lines", true, {{"TRAN> ", "KEXINIT", "\r\n"}, {"TRAN< ", "NEWKEYS", "\r\n"}},
       "TRAN> KEXINIT\r\nTRAN< NEWKEYS\r\n"},
      {"a run of channel data is one line", true,
       {{"TRAN< ", "CHANNEL_DATA", "\r\n"},
        {"TRAN< ", "CHANNEL_DATA", "\r\n"},
        {"TRAN> ", "channel_data", "\r\n"},
        {"TRAN< ", "CHANNEL_DATA: 17 bytes", "\r\n"},
        {"TRAN< ", "CHANNEL_EOF", "\r\n"},
        {"TRAN< ", "CHANNEL_DATA", "\r\n"}},
       "TRAN< CHANNEL_DATA...\r\nTRAN< CHANNEL_EOF\r\nTRAN< CHANNEL_DATA\r\n"},
      {"a shorter name is no channel data", true, {{"TRAN< ", "CHANNEL_DATA", "\r\n"}, {"TRAN< ", "CHANNEL_DAT", "\r\n"}},
       "TRAN< CHANNEL_DATA\r\nTRAN< CHANNEL_DAT\r\n"},
  };
  // Every case needs a new transport, because both the log text and a run of channel data carry
  // over from one append to the next.
  for (const auto& c : cases) {
    TransportRef t;
    t->m_keepSessionLog = c.keep;
    for (const auto& line : c.lines) t->sessionLogAppend(line[0], line[1], line[2]);
    EXPECT_EQ(sessionLog(*t.t), c.expected) << c.name;
  }
  TransportRef t;
  t->m_keepSessionLog = true;
  t->sessionLogAppendInt("TRAN* Reason: ", -3, "\r\n");
  // The null line end drops this entry, so only the -3 line is expected below.
  t->sessionLogAppendInt("TRAN* ", 11, nullptr);
  EXPECT_EQ(sessionLog(*t.t), "TRAN* Reason: -3\r\n");
}

TEST(SshTransport, VersionQuirks) {
  struct Flags {
    bool preferRsa, hmacBug, ctrFirst, oldGex;
  };
  // Before: no RSA preference, no HMAC bug, CTR first, the old group
  // request (as a retry leaves it), so that every row shows.
  const Flags before{false, false, true, true};
  // The rows pin where each rule stops. OpenSSH 3.9 to 4.2 lose CTR first, while 4.3 keeps it. The
  // HMAC bug needs both a 2.x number and the F-SECURE name: 3.2.0 F-SECURE and 2.1.0 SSH Secure
  // Shell do not get it. Matching is case-sensitive, as "openssh_7.4" keeps the old group request
  // that "OpenSSH_7.4" clears. The dropbear row matches nothing and leaves all four flags as they
  // were.
  const struct {
    const char* version;
    Flags after;
  } rows[] = {
      {"SSH-2.0-FlowSsh: WinSSHD 9.1", {true, false, true, true}},
      {"SSH-2.0-XFB.Gateway Unix", {true, false, true, true}},
      {"SSH-2.0-RemotelyAnywhere 12", {true, false, true, true}},
      {"SSH-2.0-2.1.0 F-SECURE SSH", {false, true, true, true}},
      {"SSH-2.0-2.2.0 F-SECURE SSH", {false, true, true, true}},
      {"SSH-2.0-2.3.0 F-SECURE SSH", {false, true, true, true}},
      {"SSH-2.0-2.0.13 F-SECURE SSH", {false, true, true, true}},
      {"SSH-2.0-2.1 F-SECURE SSH", {false, true, true, true}},
      {"SSH-2.0-3.2.0 F-SECURE SSH", {false, false, true, true}},
      {"SSH-2.0-2.1.0 SSH Secure Shell", {false, false, true, true}},
      {"SSH-2.0-OpenSSH_4.0", {false, false, false, true}},
      {"SSH-2.0-OpenSSH_4.1p1", {false, false, false, true}},
      {"SSH-2.0-OpenSSH_4.2", {false, false, false, true}},
      {"SSH-2.0-OpenSSH_3.9p1", {false, false, false, true}},
      {"SSH-2.0-OpenSSH_4.3", {false, false, true, true}},
      {"SSH-2.0-OpenSSH_7.4", {false, false, true, false}},
      {"SSH-2.0-OpenSSH_6.6.1", {false, false, true, false}},
      {"SSH-2.0-OpenSSH_8.0", {false, false, true, false}},
      {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3", {false, false, true, false}},
      {"SSH-2.0-OpenSSH_10.0", {false, false, true, false}},
      {"SSH-2.0-Erlang/4.15", {false, false, true, false}},
      {"SSH-2.0-WS_FTP-SSH_8.6", {false, false, true, false}},
      {"SSH-2.0-WS_FTP-SSH_9.0", {false, false, true, false}},
      {"SSH-2.0-WS_FTP-SSH_12.1", {false, false, true, false}},
      {"SSH-2.0-Cisco-1.25", {false, false, true, false}},
      {"SSH-1.99-Cisco-1.25", {false, false, true, false}},
      {"SSH-2.0-Devart-6.0.1", {false, false, true, false}},
      {"SSH-2.0-openssh_7.4", {false, false, true, true}},
      {"SSH-2.0-dropbear_2022.83", {false, false, true, true}},
  };
  for (const auto& row : rows) {
    TransportRef t;
    t->m_preferRsaHostKeyAlgorithm = before.preferRsa;
    t->m_serverHmacBug = before.hmacBug;
    t->m_ctrFirst = before.ctrFirst;
    t->m_oldGexRequest = before.oldGex;
    // The version has to be stored before the calls below, which take no version argument and work
    // from this field.
    t->m_serverVersion.setString(row.version);
    RecordingLog log;
    // The RSA preference is given as the line is read, the rest after.
    t->applyVersionQuirks(false, log);
    // Between the two calls only the RSA flag is checked. The other three are read after both, so
    // this test does not fix which call changes them.
    EXPECT_FALSE(t->m_preferRsaHostKeyAlgorithm) << row.version;
    t->applyVersionQuirks(true, log);
    EXPECT_EQ(t->m_preferRsaHostKeyAlgorithm, row.after.preferRsa) << row.version;
    EXPECT_EQ(t->m_serverHmacBug, row.after.hmacBug) << row.version;
    EXPECT_EQ(t->m_ctrFirst, row.after.ctrFirst) << row.version;
    EXPECT_EQ(t->m_oldGexRequest, row.after.oldGex) << row.version;
    // The message must appear exactly when the flag is set, so a row without the preference also
    // proves that the log stays silent.
    EXPECT_EQ(log.has("info:Preference automatically given to RSA host key algorithm for some servers..."),
              row.after.preferRsa)
        << row.version;
    EXPECT_EQ(log.has("info:Server has SSH-2 HMAC bug."), row.after.hmacBug) << row.version;
  }
}

// Returns the tick count to the real clock after each test, even a failed one. Otherwise the
// frozen time would leak into later tests in the same process.
class SshTransportClock : public ::testing::Test {
 protected:
  void TearDown() override { win::SetTestTickCount(std::nullopt); }
};

TEST_F(SshTransportClock, KeepAliveIsDueAfterItsIntervalOrAWrap) {
  win::SetTestTickCount(1000);
  TransportRef t;
  // A new transport takes the current tick as its last send time, so the clock has to be set
  // before it is created.
  EXPECT_EQ(t->m_lastSendTick, 1000u);
  win::AdvanceTestClock(100000);
  EXPECT_FALSE(t->keepAliveDue());  // keep-alive off
  t->m_keepAliveMs = 20000;
  t->m_lastSendTick = 1000;
  // Exactly 20000 ms after the send at 1000 is not yet due; the interval must be exceeded, so one
  // more millisecond tips it.
  win::SetTestTickCount(21000);
  EXPECT_FALSE(t->keepAliveDue());
  win::AdvanceTestClock(1);
  EXPECT_TRUE(t->keepAliveDue());

  // The 32-bit count wraps 16 ms after the last send: due at once.
  win::SetTestTickCount(0xFFFFFFF0ull);
  TransportRef late;
  late->m_keepAliveMs = 20000;
  EXPECT_EQ(late->m_lastSendTick, 0xFFFFFFF0u);
  // 0xFFFFFFF0 + 15 is 0xFFFFFFFF, the last tick before the wrap. The 17 ms that follow bring the
  // 32-bit count to 16, below the last send tick, and that makes the keep-alive due although only
  // 32 ms have passed.
  win::AdvanceTestClock(15);
  EXPECT_FALSE(late->keepAliveDue());
  win::AdvanceTestClock(17);
  EXPECT_TRUE(late->keepAliveDue());
}

// SSH inside SSH: the connection object cannot carry a tunnel yet, so both
// operations fail cleanly and leave the endpoint as it was.
TEST(SshTransport, TunnelThroughAnotherTransport) {
  TransportRef outer;
  TransportRef inner;
  RecordingLog log;
  EXPECT_FALSE(inner->useTunnelTransport(nullptr, log));
  EXPECT_TRUE(log.has("error:No SSH transport to tunnel through."));
  // A transport cannot be its own tunnel. Both refusals must leave the endpoint without an inner
  // connection and take no reference.
  EXPECT_FALSE(inner->useTunnelTransport(inner.t, log));
  EXPECT_EQ(inner->m_endpoint.innerConnection, nullptr);
  EXPECT_EQ(outer->refCount(), 1);

  SshReadContext context;
  SocketParams sp(nullptr);
  RecordingLog openLog;
  // With no connection and no tunnel set, opening a channel fails and is logged; it does not try
  // to connect by itself.
  EXPECT_FALSE(inner->openTunnelChannel("127.0.0.1", 22, context, sp, openLog));
  EXPECT_TRUE(openLog.has("enter:openTunnelChannel"));
  EXPECT_TRUE(openLog.has("error:Cannot open SSH channel -- no SSH connection exists."));

  // The endpoint runs inside a connection object holding the other
  // transport; the connection goes with the endpoint.
  {
    TransportRef tunnelled;
    ASSERT_TRUE(tunnelled->useTunnelTransport(outer.t, log)) << log.joined();
    ASSERT_NE(tunnelled->m_endpoint.innerConnection, nullptr);
    EXPECT_EQ(tunnelled->m_endpoint.innerTunnelTransport(), outer.t);
    // The tunnelled endpoint keeps the outer transport alive with a second reference and is also
    // counted as a tunnel holder. Both counts are released together when the inner block ends.
    EXPECT_EQ(outer->refCount(), 2);
    EXPECT_EQ(outer->m_tunnelHolders.load(), 1);
    RecordingLog refusedLog;
    // The outer transport is not connected: no channel opens through it.
    EXPECT_FALSE(tunnelled->openTunnelChannel("127.0.0.1", 22, context, sp, refusedLog));
    EXPECT_TRUE(refusedLog.has("error:Failed to open direct-tcpip channel")) << refusedLog.joined();
    // Its socket is the tunnel's, never one of its own, and it is not
    // connected anew.
    EXPECT_EQ(tunnelled->getRawSocket(), outer->getRawSocket());
    EXPECT_EQ(tunnelled->m_endpoint.rawSocket, nullptr);
    SocketSettings settings;
    RecordingLog connectLog;
    EXPECT_FALSE(tunnelled->sshConnect(settings, sp, connectLog));
    EXPECT_TRUE(connectLog.has(
        "error:This SSH transport runs through a tunnel; it has no TCP connection of its own."))
        << connectLog.joined();
  }
  // tunnelled has been destroyed by now, so what remains is the reference held by outer itself.
  EXPECT_EQ(outer->refCount(), 1);
  EXPECT_EQ(outer->m_tunnelHolders.load(), 0);
}

// A fresh context is bound to no channel: its number is -1 and its pointers are null. The total
// timeout starts at 60000 ms, one minute, whereas the idle timeout starts at 0.
TEST(SshReadContext, Defaults) {
  SshReadContext c;
  EXPECT_EQ(c.m_startTickMs, 0u);
  EXPECT_TRUE(c.m_stderrToStdout);
  EXPECT_EQ(c.m_idleTimeoutMs, 0u);
  EXPECT_EQ(c.m_totalTimeoutMs_wf, 60000u);
  EXPECT_EQ(c.m_channelNum, -1);
  EXPECT_EQ(c.m_pDataOut, nullptr);
  EXPECT_EQ(c.m_pChannel, nullptr);
  EXPECT_FALSE(c.m_disconnected);
  EXPECT_EQ(c.m_msgChannelNum, 0);
}

}  // namespace
