// Whole connection set-ups against real servers on 127.0.0.1: OpenSSH's
// sshd (one row per algorithm, the host-key policy, strict key exchange
// through a relay) and scripted paramiko servers (the two reconnects, a
// weak group, messages before KEXINIT and after NEWKEYS).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_kex_support.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "tests/toolkit/ssh/sshd_fixture.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/json/json_object_impl.h"
#include "toolkit/json/log_result_json.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_read_context.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

std::string readText(const std::filesystem::path& p) { return ks::test::ReadFile(p); }

std::string resultString(LogSink& log, const char* path) {
  JsonObjectImpl* json = logResultJson(log);
  CharBuilder out;
  NullLog quiet;
  // A null result or a path not found becomes "(none)", so the comparison in the test fails with
  // readable text. The lookup's own messages go to a NullLog and leave the log under test as it
  // was.
  if (!json || !json->stringOf(path, out, quiet)) return "(none)";
  return out.getString();
}

// Turns the transport's number for the agreed exchange into the name expected under
// "keyExchangeAlg" in the result. Any id without a case of its own falls through to the SHA-256
// group exchange, so a new method needs a case here.
const char* sshKexName(std::uint32_t id) {
  switch (id) {
    case SshKex::kDhGroup1Sha1:
      return "diffie-hellman-group1-sha1";
    case SshKex::kDhGroup14Sha1:
      return "diffie-hellman-group14-sha1";
    case SshKex::kCurve25519Sha256:
      return "curve25519-sha256@libssh.org";
    case SshKex::kEcdhNistp256:
      return "ecdh-sha2-nistp256";
    case SshKex::kEcdhNistp384:
      return "ecdh-sha2-nistp384";
    case SshKex::kEcdhNistp521:
      return "ecdh-sha2-nistp521";
    case SshKex::kDhGexSha1:
      return "diffie-hellman-group-exchange-sha1";
    default:
      return "diffie-hellman-group-exchange-sha256";
  }
}

std::string rowName(const char* text) {
  std::string name;
  // GoogleTest wants names of letters, digits and underscores, and one name per row: "cipher
  // aes128-ctr" becomes "cipher_aes128_ctr". Two rows that differ in punctuation alone would end
  // up with the same name. The cast is needed because isalnum is not defined for negative values.
  for (const char* p = text; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// Lines of `ssh -Q <what>`.
std::vector<std::string> sshQuery(const char* what) {
  std::vector<std::string> out;
  // Without ssh, or when the query fails, the list is empty and the cipher and MAC rows are simply
  // not made.
  if (!ks::test::haveProgram("ssh")) return out;
  const auto file = ks::test::MakeTempDir("ssh_query") / "out.txt";
  if (ks::test::runProgram({"ssh", "-Q", what}, file) != 0) return out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// Fills in what the tests have in common and must run before the connect. The host-key policy is
// left to the caller, who has to supply known lines or accept-new, since an unknown host is
// refused otherwise.
void prepare(SshTransport& t, int port) {
  t.m_hostname.setString("127.0.0.1");
  t.m_port = static_cast<std::uint32_t>(port);
  t.m_idleTimeoutMs = 10000;
  t.m_readTimeoutMs = 10000;
  t.m_keepSessionLog = true;
}

// The service request every row ends with, under the new keys. EXT_INFO
// may come first.
bool serviceAccepted(SshTransport& t, SocketParams& sp, LogSink& log, SshReadContext& context) {
  // The request is the first message sent by the test under the new keys, so its acceptance shows
  // that both sides derived the same ones. The context belongs to the caller, who can look in it
  // afterwards for why a read ended.
  if (!t.sendServiceRequest("ssh-userauth", sp, log)) return false;
  t.initReadTimeouts(context);
  for (;;) {
    if (!t.readExpectedMessage(context, false, sp, log)) return false;
    // 7 is EXT_INFO and is passed over, however often it comes; 6 is SERVICE_ACCEPT. Anything else
    // ends the loop as a refusal.
    if (context.m_msgType != 7) return context.m_msgType == 6;
  }
}

std::string knownLinesFor(const std::vector<std::filesystem::path>& keys, int port) {
  std::string known;
  for (const auto& key : keys) {
    std::string pub = readText(key.string() + ".pub");
    pub = pub.substr(0, pub.find('\n'));
    known += "[127.0.0.1]:" + std::to_string(port) + " " + pub.substr(0, pub.rfind(' ')) + "\n";
  }
  return known;
}

// ---- sshd, one row per algorithm

struct AlgRow {
  std::string name;
  std::vector<std::string> options;
  bool legacy;
  bool compression;
  std::vector<std::string> expect;  // sshd log lines
};

// Each row narrows sshd to one choice in a single category, so the negotiation can end in one way
// there and the expected log line proves which algorithm ran. The function is called while the
// tests are being registered, before any of them starts, so the set of rows depends on the ssh
// program installed.
std::vector<AlgRow> algorithmRows() {
  std::vector<AlgRow> rows;
  const struct {
    const char* kex;
    // Marks methods the client offers only with m_allowLegacyAlgorithms set.
    bool legacy;
  } kKex[] = {{"curve25519-sha256@libssh.org", false},      {"ecdh-sha2-nistp256", false},
              {"ecdh-sha2-nistp384", false},                {"ecdh-sha2-nistp521", false},
              {"diffie-hellman-group-exchange-sha256", false}, {"diffie-hellman-group1-sha1", true},
              {"diffie-hellman-group14-sha1", true},        {"diffie-hellman-group-exchange-sha1", true}};
  for (const auto& k : kKex)
    rows.push_back({std::string("kex ") + k.kex,
                    {std::string("KexAlgorithms=") + k.kex},
                    k.legacy,
                    false,
                    {std::string("kex: algorithm: ") + k.kex}});
  const struct {
    const char* hostKey;
    bool legacy;
  } kHostKeys[] = {{"ssh-ed25519", false}, {"ecdsa-sha2-nistp256", false}, {"rsa-sha2-256", false},
                   {"rsa-sha2-512", false}, {"ssh-rsa", true},             {"ssh-dss", true}};
  for (const auto& h : kHostKeys)
    rows.push_back({std::string("host key ") + h.hostKey,
                    {std::string("HostKeyAlgorithms=") + h.hostKey},
                    h.legacy,
                    false,
                    {std::string("kex: host key algorithm: ") + h.hostKey}});
  // sshd does not start with a cipher it does not know in its options, so names that the installed
  // OpenSSH does not list are left out.
  const std::vector<std::string> ciphers = sshQuery("cipher");
  for (const char* list : {SshLegacyLists::kCipher}) {
    std::string all = list;
    for (std::size_t start = 0; start < all.size();) {
      std::size_t comma = all.find(',', start);
      // The last name has no comma after it and runs to the end. For "a,b" the commas are at 1
      // and, by this rule, 3; start then becomes 4 and the loop ends.
      if (comma == std::string::npos) comma = all.size();
      const std::string cipher = all.substr(start, comma - start);
      // Moved on before the continue below; otherwise a name that is not listed would be looked at
      // for ever.
      start = comma + 1;
      if (!listed(ciphers, cipher)) continue;
      // The legacy list is walked because it holds the default names too; a name the default list
      // does not have needs the legacy switch.
      const bool legacy = std::string(SshDefaultLists::kCipher).find(cipher) == std::string::npos;
      rows.push_back({"cipher " + cipher, {"Ciphers=" + cipher}, legacy, false,
                      {"kex: client->server cipher: " + cipher, "kex: server->client cipher: " + cipher}});
    }
  }
  const std::vector<std::string> macs = sshQuery("mac");
  std::string all = SshLegacyLists::kMac;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    const std::string mac = all.substr(start, comma - start);
    start = comma + 1;
    if (!listed(macs, mac)) continue;
    const bool legacy = std::string(SshDefaultLists::kMac).find(mac) == std::string::npos;
    // The cipher is fixed to a CTR one because ciphers such as AES-GCM authenticate by themselves,
    // and then no separate MAC is agreed or logged.
    rows.push_back({"mac " + mac, {"MACs=" + mac, "Ciphers=aes128-ctr"}, legacy, false,
                    {"MAC: " + mac + " compression: none"}});
  }
  rows.push_back({"delayed zlib", {"Compression=yes"}, false, true, {"compression: zlib@openssh.com"}});
  return rows;
}

class SshSetupSshd : public ::testing::TestWithParam<AlgRow> {};

TEST_P(SshSetupSshd, SetsUpAndTheServiceIsAccepted) {
  const AlgRow& row = GetParam();
  // Every row starts a server of its own, as the options apply from its start.
  ssh_test::Sshd sshd("sshd_setup", row.options);
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  prepare(*t, sshd.port());
  // Both switches shape the lists offered in KEXINIT, so they are set before the connect.
  t->m_allowLegacyAlgorithms = row.legacy;
  t->m_allowCompression = row.compression;
  t->m_hostKeyPolicy.knownHostsText = readText(sshd.knownHostsFile());
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined() << "\n" << sshd.log();
  SshReadContext context;
  EXPECT_TRUE(serviceAccepted(*t, sp, log, context)) << log.joined() << "\n" << sshd.log();
  // sshd is another process and writes its log in its own time, so the line is waited for.
  for (const std::string& line : row.expect) EXPECT_TRUE(sshd.waitForLog(line)) << line << "\n" << sshd.log();
  // The result recorded in the log has to agree with the transport's own state, for the
  // fingerprint and for the exchange method.
  EXPECT_EQ(resultString(log, "hostKeyFingerprint"), t->m_hostKeyFingerprintSha256.getString());
  EXPECT_EQ(resultString(log, "keyExchangeAlg"), sshKexName(t->m_keyAlg));
  if (row.compression) {
    // Delayed: not before user authentication.
    EXPECT_EQ(t->m_outCompression, SshCompression::kNone);
    EXPECT_TRUE(t->m_delayedCompression);
  }
}

// The row names contain spaces, dashes and @, which rowName replaces.
INSTANTIATE_TEST_SUITE_P(Rows, SshSetupSshd, ::testing::ValuesIn(algorithmRows()),
                         [](const ::testing::TestParamInfo<AlgRow>& info) { return rowName(info.param.name.c_str()); });

TEST(SshSetupSshdFailures, NothingInCommonFailsWithCodeThree) {
  // This method is not among those the client offers, so no common key exchange is left.
  ssh_test::Sshd sshd("sshd_setup_none", {"KexAlgorithms=diffie-hellman-group16-sha512"});
  SKIP_UNLESS_READY(sshd);
  TransportRef t;
  prepare(*t, sshd.port());
  t->m_hostKeyPolicy.knownHostsText = readText(sshd.knownHostsFile());
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  EXPECT_FALSE(t->connectWithRetries(settings, sp, log));
  EXPECT_TRUE(log.has("kexInitFailCode=3")) << log.joined();
  // No reconnect: the compression retry only follows code 1.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "enter:sshSetupConnection"), 1);
}

// ---- host keys against sshd

class SshSetupHostKeys : public ::testing::Test {
 protected:
  // Connects with the policy; the log and the outcome.
  bool connect(const ssh_test::Sshd& sshd, const SshHostKeyPolicy& policy, RecordingLog& log,
               std::string* fingerprint = nullptr) {
    // Each call uses a new transport, so nothing but the policy and the file it names carries over
    // from one connection to the next.
    TransportRef t;
    prepare(*t, sshd.port());
    t->m_hostKeyPolicy = policy;
    SocketSettings settings;
    SocketParams sp(nullptr);
    const bool ok = t->connectWithRetries(settings, sp, log);
    // Copied on failure too: the test of a changed key needs the fingerprint of the very key that
    // was refused.
    if (fingerprint) *fingerprint = t->m_hostKeyFingerprintSha256.getString();
    return ok;
  }
};

TEST_F(SshSetupHostKeys, KeyscanFileIsAccepted) {
  if (!ks::test::haveProgram("ssh-keyscan")) GTEST_SKIP() << "ssh-keyscan is not installed";
  ssh_test::Sshd sshd("sshd_keyscan");
  SKIP_UNLESS_READY(sshd);
  const auto dir = ssh_test::driveDir("keyscan");
  const auto file = dir / "known_hosts";
  ASSERT_EQ(ks::test::runProgram({"ssh-keyscan", "-p", std::to_string(sshd.port()), "127.0.0.1"}, file), 0);
  // Checks the scan's output first, so that a later refusal cannot be due to an empty or
  // differently written file.
  ASSERT_NE(readText(file).find("[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 "), std::string::npos);
  SshHostKeyPolicy policy;
  // The client is given the path in Windows form, while the programs started by the tests use the
  // file's own path.
  policy.knownHostsFile = ssh_test::windowsPathOf(file);
  RecordingLog log;
  EXPECT_TRUE(connect(sshd, policy, log)) << log.joined();
  EXPECT_TRUE(log.has("info:The server's host key is known.")) << log.joined();
}

TEST_F(SshSetupHostKeys, AnotherHostKeyIsRefusedBeforeAnyAuthentication) {
  ssh_test::Sshd first("sshd_hostkey_first");
  SKIP_UNLESS_READY(first);
  // The same host restarted with a key of its own.
  const auto dir = ks::test::MakeTempDir("other_host_key");
  const auto key = dir / "host_ed25519";
  ASSERT_EQ(ks::test::runProgram({"ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", key.string()},
                                 dir / "keygen.out"),
            0);
  ssh_test::Sshd second("sshd_hostkey_second", {}, {key});
  SKIP_UNLESS_READY(second);
  SshHostKeyPolicy policy;
  // The shared keys are listed under the second server's port, so the host is known but with other
  // keys. That makes the key a changed one, not an unknown one.
  policy.knownHostsText = knownLinesFor(ssh_test::sharedSshKeys().hostKeys, second.port());
  // Accept-new is for hosts without a line; a changed key has to be refused there just as in
  // strict mode.
  for (const char* mode : {SshHostKeyPolicy::kStrict, SshHostKeyPolicy::kAcceptNew}) {
    SCOPED_TRACE(mode);
    policy.mode = mode;
    // Comparing with a std::string compares the text; two const char* would compare addresses.
    policy.knownHostsFile = mode == std::string(SshHostKeyPolicy::kAcceptNew)
                                ? ssh_test::windowsPathOf(ssh_test::driveDir("changed_accept_new") / "known")
                                : "";
    RecordingLog log;
    std::string fingerprint;
    EXPECT_FALSE(connect(second, policy, log, &fingerprint));
    EXPECT_TRUE(log.has("error:The server's host key has changed: it matches no known key of the host."))
        << log.joined();
    EXPECT_TRUE(log.has("hostKeyFingerprint=" + fingerprint)) << log.joined();
    // The fingerprint is that of the new key.
    const auto out = dir / "fingerprint.txt";
    // ssh-keygen works out the fingerprint independently. Its output also holds the size, comment
    // and type, hence the search for a part of it.
    ASSERT_EQ(ks::test::runProgram({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string() + ".pub"}, out), 0);
    EXPECT_NE(readText(out).find(fingerprint), std::string::npos) << readText(out);
  }
  // Waited for before the log is copied. The checks below look for lines that must not be there,
  // and they would pass too easily on a log read before the refusal was written.
  EXPECT_TRUE(second.waitForLog("host key not verifiable")) << second.log();
  const std::string sshdLog = second.log();
  // No NEWKEYS from the client means it stopped inside the exchange, so neither a service request
  // nor a user name was sent.
  EXPECT_EQ(sshdLog.find("SSH2_MSG_NEWKEYS received"), std::string::npos) << sshdLog;
  EXPECT_EQ(sshdLog.find("SSH2_MSG_SERVICE_REQUEST"), std::string::npos) << sshdLog;
  EXPECT_EQ(sshdLog.find("userauth"), std::string::npos) << sshdLog;
}

TEST_F(SshSetupHostKeys, UnknownHostRefusedInStrict) {
  ssh_test::Sshd sshd("sshd_unknown");
  SKIP_UNLESS_READY(sshd);
  SshHostKeyPolicy policy;
  // Known, but under another port.
  policy.knownHostsText = knownLinesFor(ssh_test::sharedSshKeys().hostKeys, sshd.port() + 1);
  RecordingLog log;
  EXPECT_FALSE(connect(sshd, policy, log));
  EXPECT_TRUE(log.has("error:The server's host key is not known.")) << log.joined();
}

TEST_F(SshSetupHostKeys, RevokedKeyRefused) {
  ssh_test::Sshd sshd("sshd_revoked");
  SKIP_UNLESS_READY(sshd);
  SshHostKeyPolicy policy;
  std::string revoked;
  for (const auto& key : ssh_test::sharedSshKeys().hostKeys) {
    std::string pub = readText(key.string() + ".pub");
    revoked += "@revoked * " + pub.substr(0, pub.find('\n')) + "\n";
  }
  // The revoked lines come after valid lines for the same keys, so the test shows that a
  // revocation wins over an earlier match. The host pattern * applies them to any host.
  policy.knownHostsText = readText(sshd.knownHostsFile()) + revoked;
  RecordingLog log;
  EXPECT_FALSE(connect(sshd, policy, log));
  EXPECT_TRUE(log.has("error:The server's host key is revoked.")) << log.joined();
}

TEST_F(SshSetupHostKeys, AcceptNewWritesALineOpenSshAccepts) {
  ssh_test::Sshd sshd("sshd_accept_new");
  SKIP_UNLESS_READY(sshd);
  const auto file = ssh_test::driveDir("accept_new") / "known_hosts";
  SshHostKeyPolicy policy;
  policy.mode = SshHostKeyPolicy::kAcceptNew;
  policy.knownHostsFile = ssh_test::windowsPathOf(file);
  RecordingLog log;
  ASSERT_TRUE(connect(sshd, policy, log)) << log.joined();
  EXPECT_TRUE(log.has("info:Added the new host key to the known-hosts file.")) << log.joined();
  const std::string written = readText(file);
  // Position 0 means the file starts with this line, with nothing written ahead of it.
  EXPECT_EQ(written.rfind("[127.0.0.1]:" + std::to_string(sshd.port()) + " ssh-ed25519 ", 0), 0u) << written;

  // OpenSSH takes the line: a strict login with that file alone.
  const auto out = file.parent_path() / "ssh.out";
  // Both /dev/null settings keep the user's and the system's files out, so the line just written
  // is the one thing that can vouch for the host. BatchMode turns a question at the prompt into a
  // failure instead of a hang.
  const int rc = ks::test::runProgram({"ssh", "-F", "/dev/null", "-p", std::to_string(sshd.port()), "-i",
                                       sshd.userKey().string(), "-l", sshd.userName(), "-o", "IdentitiesOnly=yes",
                                       "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=yes", "-o",
                                       "UserKnownHostsFile=" + file.string(), "-o", "GlobalKnownHostsFile=/dev/null",
                                       "127.0.0.1", "true"},
                                      out);
  EXPECT_EQ(rc, 0) << readText(out);

  // Known from now on, in strict mode too.
  policy.mode = SshHostKeyPolicy::kStrict;
  RecordingLog again;
  EXPECT_TRUE(connect(sshd, policy, again)) << again.joined();
  // A host that is already known adds no second line.
  EXPECT_EQ(readText(file), written);
}

// ---- strict key exchange through a relay

TEST(SshSetupStrictKex, InjectedIgnoreBeforeNewKeysFailsAtThatPacket) {
  ssh_test::Sshd sshd("sshd_strict");
  SKIP_UNLESS_READY(sshd);
  // The plain round goes first and shows that the relay by itself does no harm, so the failure in
  // the other round comes from the injected message.
  for (bool inject : {false, true}) {
    SCOPED_TRACE(inject ? "injected" : "plain");
    ssh_test::PythonPeer proxy("strict_kex_proxy.py", "strict_proxy",
                               "target=" + std::to_string(sshd.port()) + "\ninject=" + (inject ? "1" : "0") + "\n");
    SKIP_UNLESS_READY(proxy);
    TransportRef t;
    prepare(*t, proxy.port());
    // The relay's port names the host in the known lines.
    t->m_hostKeyPolicy.knownHostsText = knownLinesFor(ssh_test::sharedSshKeys().hostKeys, proxy.port());
    SocketSettings settings;
    SocketParams sp(nullptr);
    RecordingLog log;
    const bool ok = t->connectWithRetries(settings, sp, log);
    // Both sides send their KEXINIT at once, so the relay may see either first.
    std::vector<std::string> markers = {proxy.record(0), proxy.record(1)};
    // Sorted to make the comparison independent of which marker was recorded first.
    std::sort(markers.begin(), markers.end());
    EXPECT_EQ(markers, (std::vector<std::string>{"client marker", "server marker"}));
    // Strict mode needs the marker from both sides, which the two records have just shown to be
    // there.
    EXPECT_TRUE(t->m_strictKex);
    if (!inject) {
      EXPECT_TRUE(ok) << log.joined();
      SshReadContext context;
      EXPECT_TRUE(serviceAccepted(*t, sp, log, context)) << log.joined();
      continue;
    }
    EXPECT_FALSE(ok);
    // The third record, after the two markers: the message really went out, so the failure is not
    // for some other reason.
    EXPECT_EQ(proxy.record(2), "injected");
    EXPECT_TRUE(log.has("error:Strict key exchange: a message out of its place before NEWKEYS.")) << log.joined();
    EXPECT_TRUE(log.has("messageType=IGNORE")) << log.joined();
    // The refusal must come from the message itself and not from a later packet that fails its MAC
    // check.
    EXPECT_EQ(log.joined().find("MAC"), std::string::npos) << log.joined();
    EXPECT_TRUE(sp.fatalError);
  }
}

// ---- scripted paramiko servers

class SshSetupParamiko : public ::testing::Test {
 protected:
  void SetUp() override {
    const ssh_test::SshKeys& keys = ssh_test::sharedSshKeys();
    // A skip in SetUp also keeps the test body from running.
    if (!keys.error.empty()) GTEST_SKIP() << keys.error;
    m_key = (keys.dir / "host_ed25519").string();
  }
  std::string config(const std::string& more) const { return "key=" + m_key + "\n" + more; }
  // The first `count` lines the server recorded for its connection number
  // `connection`: each connection is served on a thread of its own, so only
  // the lines of one connection come in a fixed order.
  static std::vector<std::string> linesOf(const ssh_test::PythonPeer& peer, int connection, size_t count) {
    // The space belongs to the prefix: without it connection 1 would also take the lines of
    // connection 10.
    const std::string prefix = std::to_string(connection) + " ";
    std::vector<std::string> mine;
    for (size_t n = 0; mine.size() < count; ++n) {
      const std::string line = peer.record(n);
      // This text marks the end of the records. The result can then be shorter than count, so a
      // caller checks the size before using an element.
      if (line == "(none)") break;
      if (line.rfind(prefix, 0) == 0) mine.push_back(line);
    }
    return mine;
  }
  // Accept whatever key the scripted server has: it is made for the test.
  static void acceptAny(SshTransport& t, const std::string& tag) {
    // The tag names the directory of the known-hosts file, so each test uses one of its own.
    t.m_hostKeyPolicy.mode = SshHostKeyPolicy::kAcceptNew;
    t.m_hostKeyPolicy.knownHostsFile = ssh_test::windowsPathOf(ssh_test::driveDir(tag) / "known_hosts");
  }
  std::string m_key;
};

TEST_F(SshSetupParamiko, OnlyZlibOfferedReconnectsWithCompression) {
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_zlib", config("compression=zlib\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "zlib_only");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  // Code 1 stands for the failed first attempt. The transport itself then allows compression and
  // connects again; the test did not set the switch.
  EXPECT_TRUE(log.has("kexInitFailCode=1")) << log.joined();
  EXPECT_TRUE(t->m_allowCompression);
  // Plain zlib is in force right after the exchange, unlike the delayed kind, which still shows
  // kNone at this point.
  EXPECT_EQ(t->m_outCompression, SshCompression::kZlib);
  // Connection 1 ended without agreement, so the record of the finished exchange belongs to
  // connection 2.
  const std::vector<std::string> second = linesOf(peer, 2, 1);
  ASSERT_EQ(second.size(), 1u) << peer.record(0);
  EXPECT_EQ(second[0].rfind("2 kex ", 0), 0u) << second[0];
  SshReadContext context;
  EXPECT_TRUE(serviceAccepted(*t, sp, log, context)) << log.joined();
}

TEST_F(SshSetupParamiko, RefusedGroupRequestReconnectsWithTheOldForm) {
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_oldgex",
                            config("kex=diffie-hellman-group-exchange-sha256\nrefuse_new_gex=1\nrecord_gex=1\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "old_gex");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  // Set by the transport when it reconnects, not by the test.
  EXPECT_TRUE(t->m_oldGexRequest);
  // One refused request on the first connection; on the second the old form goes through and is
  // followed by the finished exchange. Both ask for 2048 bits.
  EXPECT_EQ(linesOf(peer, 1, 1), (std::vector<std::string>{"1 gex new 2048"}));
  EXPECT_EQ(linesOf(peer, 2, 2), (std::vector<std::string>{"2 gex old 2048", "2 kex KexGexSHA256 ssh-ed25519"}));
  SshReadContext context;
  EXPECT_TRUE(serviceAccepted(*t, sp, log, context)) << log.joined();
}

TEST_F(SshSetupParamiko, WeakGroupRefused) {
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_weak",
                            config("kex=diffie-hellman-group-exchange-sha256\ngex_group=1024\nrecord_gex=1\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "weak_group");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  // The server hands out a 1024-bit group whichever way it is asked, so the second attempt cannot
  // help and the connect fails.
  EXPECT_FALSE(t->connectWithRetries(settings, sp, log));
  EXPECT_TRUE(log.has("error:The server's group is outside the sizes asked for.")) << log.joined();
  EXPECT_TRUE(log.has("groupBits=1024")) << log.joined();
  // Both request forms were tried, and neither took the group.
  EXPECT_EQ(linesOf(peer, 1, 1), (std::vector<std::string>{"1 gex new 2048"}));
  EXPECT_EQ(linesOf(peer, 2, 1), (std::vector<std::string>{"2 gex old 2048"}));
}

TEST_F(SshSetupParamiko, IgnoreAndDebugBeforeKexInitAreSkipped) {
  // The numbers are message types, 2 for IGNORE and 4 for DEBUG, which gives the two and the one
  // counted below.
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_noise", config("before_kexinit=2,4,2\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "noise");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  // Set before the connect, because the lines counted below are written while the connection is
  // set up.
  log.setVerbose(true);
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  // Under strict key exchange these messages would end the connection, so the test has meaning
  // only if that mode is off.
  EXPECT_FALSE(t->m_strictKex);
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "info:Received SSH2_MSG_IGNORE"), 2);
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), "info:Received SSH2_MSG_DEBUG"), 1);
}

// Progress-info events, recorded.
class InfoSink : public ProgressEventSink {
 public:
  void progressInfo(const char* name, const char* value) override {
    // Other progress events are dropped, so the test can compare the entire list with the one
    // banner.
    if (std::string(name) == "authBanner") events.push_back(value);
  }
  std::vector<std::string> events;
};

TEST_F(SshSetupParamiko, BannerAndGlobalRequestAfterNewKeys) {
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_banner", config("after_kex=banner,global\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "banner");
  SocketSettings settings;
  InfoSink sink;
  // The monitor refers to the sink and sp to the monitor, so they are declared in this order and
  // go away in the reverse one.
  ProgressMonitor monitor(&sink, 0, 100, 0);
  SocketParams sp(&monitor);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  SshReadContext context;
  // The banner and the global request arrive ahead of the service reply; the read deals with both
  // on the way and still reaches the acceptance.
  ASSERT_TRUE(serviceAccepted(*t, sp, log, context)) << log.joined();
  EXPECT_EQ(sink.events, std::vector<std::string>{"Authorised users only.\r\n"});
  EXPECT_TRUE(log.has("GlobalRequestName=keepalive@openssh.com")) << log.joined();
  // The second record: the server got an answer to its global request, and that answer was a
  // refusal.
  EXPECT_EQ(peer.record(1), "1 request_failure");
}

TEST_F(SshSetupParamiko, DisconnectReasonStored) {
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_disconnect", config("after_kex=disconnect\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "disconnect");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  // The server finishes the exchange before it disconnects, so the connect succeeds and the
  // disconnect is met by the next read.
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  SshReadContext context;
  EXPECT_FALSE(serviceAccepted(*t, sp, log, context));
  EXPECT_TRUE(context.m_disconnected);
  EXPECT_TRUE(sp.connectionClosed);
  // 11 is the SSH reason code for a disconnect by the application; code and text are kept on the
  // transport after the connection is gone.
  EXPECT_EQ(t->m_disconnectCode, 11u);
  EXPECT_STREQ(t->m_disconnectReason.getString(), "closing for maintenance");
}

TEST_F(SshSetupParamiko, UnexpectedKexReplyRefused) {
  ssh_test::PythonPeer peer("paramiko_server.py", "paramiko_reply", config("after_kex=kexdh_reply\n"));
  SKIP_UNLESS_READY(peer);
  TransportRef t;
  prepare(*t, peer.port());
  acceptAny(*t, "kex_reply");
  SocketSettings settings;
  SocketParams sp(nullptr);
  RecordingLog log;
  ASSERT_TRUE(t->connectWithRetries(settings, sp, log)) << log.joined();
  SshReadContext context;
  // The exchange is over by now, so a reply belonging to one has no place and must end the
  // connection instead of being passed over like EXT_INFO.
  EXPECT_FALSE(serviceAccepted(*t, sp, log, context));
  EXPECT_TRUE(sp.fatalError);
  EXPECT_TRUE(log.has("error:Key-exchange message out of its place.")) << log.joined();
  // The client also tells the server why it leaves: reason 2 is a protocol error.
  EXPECT_EQ(peer.record(1), "1 disconnect 2");
}

}  // namespace
