// The version exchange against a scripted server on 127.0.0.1 that greets
// with canned bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/binary_data_log.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using Clock = std::chrono::steady_clock;

struct TransportRef {
  TransportRef() : t(createSshTransport()) {}
  ~TransportRef() { t->decRef(); }
  SshTransport* operator->() const { return t; }
  SshTransport* t;
};

const ssh_test::PythonPeer& versionPeer() {
  static ssh_test::PythonPeer peer("version_peer.py", "version_peer");
  return peer;
}

std::string field(RecordingLog& log, const std::string& name) {
  for (const std::string& line : log.lines)
    if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
  return "(none)";
}

std::string resultString(LogSink& log, const char* path) {
  JsonObjectImpl* json = logResultJson(log);
  CharBuilder out;
  NullLog quiet;
  if (!json || !json->stringOf(path, out, quiet)) return "(none)";
  return out.getString();
}

std::string unescapedText(const std::string& escaped) {
  MultiString text(escaped.c_str());
  ByteBuffer bytes;
  unescapeBytes(text, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getSize());
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

bool connectTo(SshTransport& t, int port, SocketParams& sp, LogSink& log) {
  SocketSettings settings;
  t.m_hostname.setString("127.0.0.1");
  t.m_port = static_cast<std::uint32_t>(port);
  return t.sshConnect(settings, sp, log);
}

const char* const kReadFailed = "error:Failed to read initial server version string";
const char* const kHint =
    "error:Hint: One possible cause for this error is if the SSH/SFTP server has banned (or temporarily banned) "
    "your IP address.  Perhaps a login failed too many times in a brief time period.";

// The peer recorded a first line that ends so (it records each connection
// as it comes, so this waits a moment).
bool peerSaw(const ssh_test::PythonPeer& peer, const std::string& ending) {
  for (int i = 0; i < 200; ++i) {
    for (const std::string& r : peer.records())
      if (r.size() >= ending.size() && r.compare(r.size() - ending.size(), ending.size(), ending) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(SshVersionExchange, ServerGreetings) {
  const ssh_test::PythonPeer& peer = versionPeer();
  SKIP_UNLESS_READY(peer);
  const std::string line255 = "SSH-2.0-" + std::string(245, 'v') + "\r\n";
  const struct {
    const char* name;
    std::string config;
    bool ok;
    std::string version;                // m_serverVersion afterwards
    std::vector<std::string> expected;  // log lines that must be there
    std::string bytesReceived;          // unescaped; "(none)" when not logged
  } cases[] = {
      {"an FTP server",
       "send=220 ftp ready\\r\\n",
       false,
       "220 ftp ready",
       {"error:Not an SSH server.", "received=220 ftp ready", "error:You are trying to connect to an FTP server.",
        "error:An FTP server expects to communicate using the FTP protocol.",
        "error:However, this is trying to establish a connection to an SSH server using the SSH protocol.",
        "error:(The SFTP protocol is the Secure File Transfer over SSH, whereas FTPS is the FTP protocol over "
        "SSL/TLS)"},
       "(none)"},
      {"an SSH 1.5 server",
       "send=SSH-1.5-old\\r\\n",
       false,
       "SSH-1.5-old",
       {"error:The older SSH v1.* protocol is not supported.",
        "error:Vexmoor only implements the SSH v2.0 (or greater) protocol."},
       "(none)"},
      {"an SSH 1.99 server", "send=SSH-1.99-x\\r\\n", true, "SSH-1.99-x", {"serverVersion=SSH-1.99-x"}, "(none)"},
      {"lines before the version",
       "send=hello there\\r\\nsecond\\nSSH-2.0-x\\r\\n",
       true,
       "SSH-2.0-x",
       {"initialDataFromSshServer=hello there", "initialDataFromSshServer=second", "serverVersion=SSH-2.0-x"},
       "(none)"},
      {"a line ended by LF alone", "send=SSH-2.0-lf\\n", true, "SSH-2.0-lf", {}, "(none)"},
      {"silence", "send=", false, "", {kReadFailed}, "(none)"},
      {"a version line stopping mid-way", "send=SSH-2.0-abc", false, "", {kReadFailed}, "SSH-2.0-abc"},
      {"a 255-byte line", "send=" + line255.substr(0, 253) + "\\r\\n", true, line255.substr(0, 253), {}, "(none)"},
      {"a 256-byte line",
       "send=SSH-2.0-" + std::string(246, 'v') + "\\r\\n",
       false,
       "",
       {"error:A line from the server is longer than 255 bytes.", kReadFailed},
       "SSH-2.0-" + std::string(246, 'v') + "\r"},
      {"a 300-byte line",
       "send=SSH-2.0-" + std::string(290, 'v') + "\\r\\n",
       false,
       "",
       {"error:A line from the server is longer than 255 bytes.", kReadFailed},
       "SSH-2.0-" + std::string(247, 'v')},
      {"1,024 lines before the version", "send=pre\\r\\n\ntimes=1024\nafter=SSH-2.0-x\\r\\n", true, "SSH-2.0-x", {},
       "(none)"},
      {"1,025 lines before the version",
       "send=pre\\r\\n\ntimes=1025\nafter=SSH-2.0-x\\r\\n",
       false,
       "",
       {"error:Too much data before the server version line.", kReadFailed},
       repeat("pre\r\n", 205).substr(0, 1024)},
      {"2,000 lines before the version",
       "send=pre\\r\\n\ntimes=2000\nafter=SSH-2.0-x\\r\\n",
       false,
       "",
       {"error:Too much data before the server version line.", kReadFailed},
       repeat("pre\r\n", 205).substr(0, 1024)},
      {"more than 64 KiB before the version",
       "send=" + std::string(250, 'p') + "\\r\\n\ntimes=300\nafter=SSH-2.0-x\\r\\n",
       false,
       "",
       {"error:Too much data before the server version line.", kReadFailed},
       repeat(std::string(250, 'p') + "\r\n", 5).substr(0, 1024)},
      {"a peer that never sends LF",
       "send=" + std::string(1000, 'x') + "\nendless=1",
       false,
       "",
       {"error:A line from the server is longer than 255 bytes.", kReadFailed},
       std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    peer.configure(c.config);
    TransportRef t;
    t->m_idleTimeoutMs = 500;
    RecordingLog log;
    SocketParams sp(nullptr);
    ASSERT_TRUE(connectTo(*t.t, peer.port(), sp, log)) << c.name << ": " << log.joined();
    const auto start = Clock::now();
    EXPECT_EQ(t->exchangeVersions(sp, log), c.ok) << c.name << ": " << log.joined();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
    EXPECT_EQ(t->m_serverVersion.getString(), c.version) << c.name;
    for (const std::string& line : c.expected) EXPECT_TRUE(log.has(line)) << c.name << ": " << line;
    const std::string logged = field(log, "bytesReceived");
    EXPECT_EQ(logged == "(none)" ? logged : unescapedText(logged), c.bytesReceived) << c.name;
    EXPECT_EQ(log.has(kHint), log.has(kReadFailed)) << c.name;
  }
}

TEST(SshVersionExchange, SilenceTimesOut) {
  const ssh_test::PythonPeer& peer = versionPeer();
  SKIP_UNLESS_READY(peer);
  peer.configure("send=");
  TransportRef t;
  t->m_idleTimeoutMs = 300;
  RecordingLog log;
  SocketParams sp(nullptr);
  ASSERT_TRUE(connectTo(*t.t, peer.port(), sp, log));
  const auto start = Clock::now();
  EXPECT_FALSE(t->exchangeVersions(sp, log));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_TRUE(sp.timedOutFlag);
  EXPECT_TRUE(log.has(kReadFailed));
  EXPECT_EQ(field(log, "bytesReceived"), "(none)");
  EXPECT_EQ(resultString(log, "serverVersion"), "(none)");
}

// What the client sends, what the session log and the result keep, and a
// second connection on the same object.
TEST(SshVersionExchange, IdentifierSessionLogAndReconnect) {
  const ssh_test::PythonPeer& peer = versionPeer();
  SKIP_UNLESS_READY(peer);
  peer.configure("send=note\\r\\nSSH-2.0-Scripted_1.0\\r\\n");
  TransportRef t;
  t->m_keepSessionLog = true;
  t->m_sessionLog.setString("left from before\r\n");
  const std::string id = "SSH-2.0-Vexmoor_first";
  t->m_clientIdentifier.setString(id.c_str());
  ProgressMonitor monitor(nullptr, 0, 100, 100000);
  SocketParams sp(&monitor);
  RecordingLog log;
  ASSERT_TRUE(connectTo(*t.t, peer.port(), sp, log)) << log.joined();
  EXPECT_FALSE(sp.viaProxy);
  ASSERT_TRUE(t->exchangeVersions(sp, log)) << log.joined();
  EXPECT_TRUE(peerSaw(peer, " b'" + id + "\\r\\n'"));
  EXPECT_TRUE(log.has("clientIdentifier=" + id));
  EXPECT_EQ(resultString(log, "serverVersion"), "SSH-2.0-Scripted_1.0");
  CharBuilder session;
  t->m_sessionLog.copyTo(session);
  EXPECT_EQ(std::string(session.getString()), "TRAN* Established TCP/IP connection with SSH server\r\nTRAN> " + id +
                                                  "\r\nTRAN< SSH-2.0-Scripted_1.0\r\n");
  // Protocol bytes are not transfer progress.
  EXPECT_EQ(monitor.amountConsumed(), 0);
  EXPECT_FALSE(monitor.paused);

  // The same object connects again: sequence numbers from 0, the old socket
  // closed, the session log started afresh.
  t->m_inSeqNum = 7;
  t->m_outSeqNum = 9;
  t->m_isRekey = true;
  peer.configure("send=SSH-2.0-Second\\r\\n");
  t->m_clientIdentifier.setString("SSH-2.0-Vexmoor_second");
  ASSERT_TRUE(connectTo(*t.t, peer.port(), sp, log));
  EXPECT_EQ(t->m_inSeqNum, 0u);
  EXPECT_EQ(t->m_outSeqNum, 0u);
  EXPECT_FALSE(t->m_isRekey);
  ASSERT_TRUE(t->exchangeVersions(sp, log));
  EXPECT_STREQ(t->m_serverVersion.getString(), "SSH-2.0-Second");
  EXPECT_TRUE(peerSaw(peer, " b'SSH-2.0-Vexmoor_second\\r\\n'"));
  EXPECT_TRUE(peerSaw(peer, " closed b'SSH-2.0-Vexmoor_first\\r\\n'"));
  session.clear();
  t->m_sessionLog.copyTo(session);
  EXPECT_EQ(std::string(session.getString()).find("Scripted"), std::string::npos);
}

TEST(SshVersionExchange, IdentifierWithALineBreakIsNotSent) {
  const ssh_test::PythonPeer& peer = versionPeer();
  SKIP_UNLESS_READY(peer);
  peer.configure("send=SSH-2.0-x\\r\\n");
  TransportRef t;
  t->m_clientIdentifier.setString("SSH-2.0-a\r\nInjected line");
  RecordingLog log;
  SocketParams sp(nullptr);
  ASSERT_TRUE(connectTo(*t.t, peer.port(), sp, log));
  EXPECT_FALSE(t->exchangeVersions(sp, log));
  EXPECT_TRUE(log.has("error:Failed to send initial protocol version string "));
}

TEST(SshConnect, RefusedConnection) {
  const int port = sock_test::freePort();
  TransportRef t;
  RecordingLog log;
  SocketSettings settings;
  settings.connectTimeoutMs = 2000;
  SocketParams sp(nullptr);
  t->m_hostname.setString("127.0.0.1");
  t->m_port = static_cast<std::uint32_t>(port);
  EXPECT_FALSE(t->sshConnect(settings, sp, log));
  EXPECT_TRUE(log.has("error:Failed to establish initial TCP/IP connection"));
  EXPECT_TRUE(log.has("hostname=127.0.0.1"));
  EXPECT_TRUE(log.has("port=" + std::to_string(port)));
}

}  // namespace
