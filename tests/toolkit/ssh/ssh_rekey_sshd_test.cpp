// Key re-exchanges against OpenSSH's sshd on 127.0.0.1, signed in with a
// public key as the user the tests run as: the server's own re-exchanges
// (RekeyLimit) in the middle of a transfer through a direct-tcpip channel,
// with and without compression, and a client-started one before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/ssh/ssh_read_context.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

std::string sha256Hex(const std::string& data) {
  std::uint8_t digest[32];
  Sha2::sha256Data(data.data(), data.size(), digest);
  return ssh_test::hexOf(reinterpret_cast<const char*>(digest), 32);
}

std::string tailOf(const RecordingLog& log, std::size_t n) {
  std::string out;
  // The test guards an unsigned subtraction that would wrap for a short log. With n = 60, a log of
  // 100 lines starts at 40 and one of 30 lines at 0.
  for (std::size_t i = log.lines.size() > n ? log.lines.size() - n : 0; i < log.lines.size(); ++i)
    out += log.lines[i] + "|";
  return out;
}

std::string logTail(const std::string& text, std::size_t n) {
  // Counts characters, not lines, so the first line shown may be cut.
  return text.size() > n ? text.substr(text.size() - n) : text;
}

int countOf(const RecordingLog& log, const std::string& line) {
  return static_cast<int>(std::count(log.lines.begin(), log.lines.end(), line));
}

struct RekeyRow {
  const char* name;
  bool compression;
  bool clientFirst;  // a reKey before the transfer
};

class SshRekeySshd : public ::testing::TestWithParam<RekeyRow> {};

TEST_P(SshRekeySshd, TransferThroughServerRekeys) {
  const RekeyRow& row = GetParam();
  // The limit of 1 MiB makes sshd start exchanges during the transfer. PermitOpen leaves the port
  // open because the echo server's port is known only at run time.
  std::vector<std::string> options = {"RekeyLimit=1M", "AllowTcpForwarding=yes", "PermitOpen=127.0.0.1:*"};
  if (row.compression) options.push_back("Compression=yes");
  ssh_test::Sshd sshd(std::string("sshd_rekey_") + row.name, options);
  SKIP_UNLESS_READY(sshd);
  ssh_test::EchoServer echo;
  ASSERT_GT(echo.port(), 0);

  TransportRef t;
  // Set before connecting, since compression is agreed in the KEXINIT messages.
  t->m_allowCompression = row.compression;
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(sshd.port());
  t->m_idleTimeoutMs = 20000;
  t->m_readTimeoutMs = 20000;
  // The policy's mode is left as it is and the fixture's own lines name the host key, so the
  // connection rests on a real match.
  t->m_hostKeyPolicy.knownHostsText = ks::test::ReadFile(sshd.knownHostsFile());
  SocketParams sp(nullptr);
  RecordingLog log;
  SocketSettings settings;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  AsymKey key;
  CharBuilder text;
  text.setString(ks::test::ReadFile(sshd.userKey()).c_str());
  ASSERT_TRUE(key.loadPem(0, text, log));
  MultiString user(sshd.userName().c_str());
  std::int32_t code = -1;
  ASSERT_TRUE(t->sshAuthenticatePk(user, nullptr, key, code, sp, log)) << log.joined();
  if (row.compression) {
    // The chosen method comes into force once the user is authenticated, so the two are equal by
    // now. The second check rules out that they agree merely because none was chosen.
    EXPECT_EQ(t->m_outCompression, t->m_chosenOutCompression);
    EXPECT_NE(t->m_outCompression, 0u);
  }

  MultiString host("127.0.0.1");
  std::int32_t num = -1;
  SshReadContext ctx;
  t->initReadTimeouts(ctx);
  // Opened ahead of the client's own exchange, so in the client-first rows an open channel has to
  // live through it.
  ASSERT_NE(t->openDirectTcpChannel(host, static_cast<std::uint32_t>(echo.port()), num, ctx, sp, log), nullptr)
      << log.joined();
  if (row.clientFirst) {
    ASSERT_TRUE(t->reKey(sp, log)) << log.joined();
    EXPECT_EQ(countOf(log, "info:SSH Key Exchange Success."), 2);
    // Expected after an exchange the client started, so the flag does not tell which side began
    // the last one.
    EXPECT_TRUE(t->m_rekeyFromServer);
  }

  // 20 MiB that does not compress to nothing.
  std::string data(20 << 20, '\0');
  std::uint32_t x = 12345;
  // Blocks of 64 bytes take turns: bytes 0 to 63 are the run 0 to 15 four times over, bytes 64 to
  // 127 are pseudo-random. The zlib rows thus have something to compress and still send much data.
  for (std::size_t i = 0; i < data.size(); ++i) {
    x = x * 1103515245u + 12345u;
    data[i] = static_cast<char>((i & 64) ? (x >> 24) : (i & 0x0f));
  }
  std::string back;
  std::size_t sent = 0;
  // Each turn sends at most one piece and then reads once. Eight pieces of 64 KiB fill the 512 KiB
  // allowance; after that the turns only read until the echo catches up. The subtraction relies on
  // back never being longer than sent, which holds for an echo.
  while (back.size() < data.size()) {
    // At most 512 KiB in flight: an echo through sshd with more can fill
    // every window on the way and stall both ends.
    const bool mayRead = sent - back.size() >= (512u << 10) || sent == data.size();
    if (sent < data.size() && !mayRead) {
      const std::uint32_t piece = static_cast<std::uint32_t>(std::min<std::size_t>(65536, data.size() - sent));
      SshReadContext sendCtx;
      t->initReadTimeouts(sendCtx);
      ASSERT_TRUE(t->channelSendData2(num, reinterpret_cast<const std::uint8_t*>(data.data() + sent), piece, 32768,
                                      sendCtx, sp, log))
          << tailOf(log, 60) << "\n"
          << logTail(sshd.log(), 3000);
      sent += piece;
      if (sent == data.size()) {
        // Reached once: after the last piece the send branch is not entered again.
        ASSERT_TRUE(t->channelSendEof(num, sp, log));
      }
    }
    ByteBuffer got;
    SshReadContext readCtx;
    t->initReadTimeouts(readCtx);
    // With 0 the read takes what is there and does not wait, so sending goes on. mayRead was
    // worked out before the send, so it is still false in the turn that sends the last piece.
    readCtx.m_idleTimeoutMs = mayRead ? 20000 : 0;
    readCtx.m_pDataOut = &got;
    const bool ok = t->readChannelData(num, readCtx, sp, log);
    // Added before the result is looked at, so data that came with a close or a failed read still
    // counts.
    back += ssh_test::textOf(got);
    if (readCtx.m_receivedClose) break;
    // Only a read that waited ends the loop: the one right after the last
    // piece went out did not.
    if (!ok && mayRead && sent == data.size() && got.getSize() == 0) break;
    // A failed read alone is no error here, because one that does not wait fails when nothing has
    // arrived yet. The fatal flag tells a broken connection apart.
    ASSERT_FALSE(sp.fatalError) << tailOf(log, 60) << "\n" << logTail(sshd.log(), 3000);
  }
  EXPECT_EQ(back.size(), data.size()) << tailOf(log, 60);
  EXPECT_EQ(sha256Hex(back), sha256Hex(data));
  // 40 MiB went both ways with a 1 MiB limit.
  EXPECT_GE(countOf(log, "info:SSH Key Exchange Success."), 5);
  // Lower bounds and not exact counts, because sshd decides when an exchange starts. In the
  // client-first rows two of the successes date from before the transfer.
  EXPECT_GE(countOf(log, "info:Received KEXINIT from server..."), 4);
  bool disconnected = false;
  SshReadContext closeCtx;
  t->initReadTimeouts(closeCtx);
  EXPECT_TRUE(t->closeChannel(num, disconnected, closeCtx, sp, log));
}

// The four rows are the full combination of the two flags.
INSTANTIATE_TEST_SUITE_P(Rows, SshRekeySshd,
                         ::testing::Values(RekeyRow{"plain", false, false}, RekeyRow{"zlib", true, false},
                                           RekeyRow{"client_first", false, true},
                                           RekeyRow{"zlib_client_first", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
