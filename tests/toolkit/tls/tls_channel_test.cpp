// The connection object's TLS channel against `openssl s_server` and
// `s_client`, Python's ssl module, danted and tinyproxy on 127.0.0.1: the
// client's certificate checks (trust, host name, the caller's requirement),
// sessions that remember their verified host, TLS 1.3, close-notify, the
// server side, every proxy route, leaving TLS, hostile servers and many
// connections at once. The certificates are made for the run with the
// openssl command line.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypt32/win_crypt32_system_stores.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/core/recording_log.h"
#include "tests/toolkit/net/socket_peers.h"
#include "tests/toolkit/tls/tls_channel_pki.h"
#include "toolkit/certstore/cert_chain_impl.h"
#include "toolkit/certstore/cert_impl.h"
#include "toolkit/certstore/sys_certs.h"
#include "toolkit/crypto/sha2.h"
#include "toolkit/net/socket2.h"
#include "toolkit/pki/cert_stores.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pki/cert_holder.h"
#include "toolkit/pki/certificate.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/tls/tls_channel.h"
#include "toolkit/tls/tls_host_match.h"
#include "toolkit/tls/tls_session_info.h"

namespace {

namespace fs = std::filesystem;
using tls_test::pki;
using tls_test::trustRoot;
// Runs connection objects against real peers on loopback and judges them by result, log lines,
// failure codes and text echoed through the connection. SServer, TlsListener and HostileServer
// each provide one kind of far end with a port, while Ref keeps the connection alive and sendText,
// readLine and reversed prove that data flows after the handshake. Settings, trusted roots,
// proxies and options are put in place before socket2Connect, which leaves its failure code in the
// SocketParams. Tests share the certificates of pki(), made once per process. The default-root
// test also changes process-wide store settings and puts them back at its end.
constexpr std::uint32_t kWaitMs = 10000;

// One counted reference to a connection, released at scope exit.
class Ref {
 public:
  // Takes over a reference that the caller already has and adds none, which suits the result of
  // acceptNextConnectionHB. Null makes an empty Ref.
  explicit Ref(Socket2* p = nullptr) : m_p(p) {}
  // Takes the first reference on a newly created connection, the one the destructor drops. If
  // creation fails, the Ref is empty.
  static Ref made() {
    Socket2* s = Socket2::create();
    if (s) s->incRef();
    return Ref(s);
  }
  // Empties the source so that the reference is dropped only once. Declaring a move constructor
  // also removes the implicit copy, which would otherwise drop it twice.
  Ref(Ref&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
  // Swaps, so the connection held before is released when the moved-from Ref is destroyed.
  Ref& operator=(Ref&& other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }
  ~Ref() {
    if (m_p) m_p->decRef();
  }
  // Does not check for null; a Ref that may be empty, such as one from an accept, has to be tested
  // with get() first.
  Socket2* operator->() const { return m_p; }
  // Lends the pointer without adding a reference, so it is valid only while this Ref holds the
  // connection.
  Socket2* get() const { return m_p; }

 private:
  Socket2* m_p;
};

// An unchecked cast: use it only on a connection whose TLS channel exists, such as one that has
// just connected or been accepted with TLS.
TlsChannel& channelOf(Socket2& s) { return static_cast<TlsChannel&>(*s.tlsChannel); }

// s_server with a leaf of the run; -rev answers each line reversed.
struct SServer {
  // Picks a free port, starts the server with any extra options at the end of its command line,
  // and returns once the server takes connections or the wait has run out. The result is in ok.
  SServer(const std::string& leaf, const std::vector<std::string>& options = {}) {
    dir = ks::test::MakeTempDir("s_server_" + leaf);
    port = ks::test::freeLoopbackPort();
    std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                     pki().pem(leaf), "-key", pki().key(leaf), "-rev"};
    argv.insert(argv.end(), options.begin(), options.end());
    process = std::make_unique<ks::test::PeerProcess>(argv, dir / "out.txt", true);
    // Two ways to learn that the server is up: a probe connection normally, the server's own
    // output when it serves a single connection.
    ok = process->started() && (oneConnection(options) ? waitForAccept() : ks::test::waitAccepting(port));
  }
  // A probe connection would be the one connection of -naccept 1: wait
  // for the server to say it listens instead.
  static bool oneConnection(const std::vector<std::string>& options) {
    for (const std::string& o : options)
      if (o == "-naccept") return true;
    return false;
  }
  // Looks for the ACCEPT line that s_server prints once it listens, 200 times at 25 ms intervals,
  // so for about 5 seconds.
  bool waitForAccept() const {
    for (int i = 0; i < 200; ++i) {
      if (output().find("ACCEPT") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Reads the file anew on each call, so the result is what the server has written so far.
  std::string output() const { return ks::test::ReadFile(dir / "out.txt"); }
  fs::path dir;
  int port = 0;
  // Held by pointer because the process can start only after the constructor has chosen the port
  // and built the arguments.
  std::unique_ptr<ks::test::PeerProcess> process;
  // Tests check this before connecting, so a server that did not start is not mistaken for a
  // failed handshake.
  bool ok = false;
};

// Succeeds only if the call reports success and the count covers the whole text, so a partial send
// is a failure.
bool sendText(Socket2& s, const std::string& text) {
  SocketParams context(nullptr);
  std::uint32_t sent = 0;
  return s.sendBytes2(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()),
                      4096, false, kWaitMs, sent, nullptr, context) &&
         sent == text.size();
}

// Returns the line with its newline. On failure it returns a marker text, which then shows up in
// the failed comparison.
std::string readLine(Socket2& s) {
  SocketParams context(nullptr);
  CharBuilder line;
  if (!s.receiveUntilMatchStr(CharBuilder("\n"), line, nullptr, kWaitMs, context, nullptr)) return "(no line)";
  return line.getString();
}

// One line through s_server -rev.
std::string reversed(Socket2& s, const std::string& text) {
  // Sends the text with a newline and reads one line back. The server reverses the characters but
  // keeps the newline last: "hello channel" comes back as "lennahc olleh" and a newline. One call
  // thus proves both directions.
  if (!sendText(s, text + "\n")) return "(send failed)";
  return readLine(s);
}

std::string reverse(std::string s) { return std::string(s.rbegin(), s.rend()); }

// The log puts "|" after each line. Searching for the text with that mark ties the match to the
// end of a line but not to its start, so a line's tail is enough.
bool has(const RecordingLog& log, const std::string& line) { return log.lines.find(line + "|") != std::string::npos; }

}  // namespace

// The host-name rule ---------------------------------------------------------

TEST(TlsHostMatch, DnsNamesAndWildcards) {
  // Each row pairs a certificate name with a host asked for.
  struct Case {
    const char* pattern;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {"localhost", "localhost", true},
      {"LocalHost", "localhost", true},
      {"www.example.com", "WWW.EXAMPLE.COM", true},
      {"www.example.com.", "www.example.com", true},
      {"www.example.com", "www.example.com.", true},
      {"example.com", "www.example.com", false},
      {"*.example.com", "www.example.com", true},
      {"*.example.com", "WWW.Example.Com", true},
      {"*.example.com", "example.com", false},
      {"*.example.com", "a.b.example.com", false},
      {"*.example.com", ".example.com", false},
      {"*.com", "example.com", false},
      {"*", "localhost", false},
      {"w*.example.com", "www.example.com", false},
      {"*w.example.com", "www.example.com", false},
      {"www.*.com", "www.example.com", false},
      {"*.*.com", "a.b.com", false},
      {"", "localhost", false},
      {"localhost", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.host);
    // The lengths are passed explicitly because a certificate's name is counted, not terminated,
    // and may contain a NUL. strlen is enough for these rows, which have none.
    EXPECT_EQ(tlsDnsNameMatches(c.pattern, static_cast<std::uint32_t>(std::strlen(c.pattern)), c.host,
                                static_cast<std::uint32_t>(std::strlen(c.host))),
              c.match);
  }
  // A NUL inside the certificate's name does not cut the comparison short.
  EXPECT_FALSE(tlsDnsNameMatches("good.test\0.evil.test", 20, "good.test", 9));
}

// Runs the matcher on hand-made subjectAltName encodings, so that entry types and malformed
// lengths can be tried that the run's certificates do not have.
TEST(TlsHostMatch, SubjectAltNameEntries) {
  // Encodes a SEQUENCE of tag, length and value entries with one-byte lengths, so each value and
  // the whole body must stay below 128 bytes. The single name "localhost" gives 30 0B 82 09 and
  // then its nine characters, 13 bytes in all.
  auto der = [](const std::vector<std::pair<std::uint8_t, std::string>>& names) {
    std::string body;
    for (const auto& [tag, value] : names) body += std::string(1, static_cast<char>(tag)) +
                                                   std::string(1, static_cast<char>(value.size())) + value;
    return std::string(1, '\x30') + std::string(1, static_cast<char>(body.size())) + body;
  };
  // The explicit length keeps the two NUL bytes in the middle of the address.
  const std::string loopback4("\x7f\x00\x00\x01", 4);
  // The IPv6 loopback address ::1 in binary: fifteen zero bytes and a final 1.
  std::string loopback6(16, '\0');
  loopback6[15] = 1;
  struct Case {
    const char* name;
    std::string der;
    const char* host;
    bool match;
  };
  // Tag 0x82 is a dNSName, 0x87 an iPAddress and 0x81 an rfc822Name. An address literal matches
  // only an iPAddress entry and a host name only a dNSName, even if the text is the same.
  // "truncated" keeps 8 of 13 bytes, so the outer length of 11 runs past the 6 that remain. One
  // extra byte after the sequence spoils a name that would otherwise match.
  const Case cases[] = {
      {"dNSName", der({{0x82, "localhost"}}), "localhost", true},
      {"second dNSName", der({{0x82, "a.test"}, {0x82, "localhost"}}), "LOCALHOST", true},
      {"no entry for the host", der({{0x82, "other.test"}}), "localhost", false},
      {"iPAddress v4", der({{0x87, loopback4}}), "127.0.0.1", true},
      {"iPAddress v6 in brackets", der({{0x87, loopback6}}), "[::1]", true},
      {"address not named", der({{0x87, loopback4}}), "127.0.0.2", false},
      {"dNSName is no address", der({{0x82, "127.0.0.1"}}), "127.0.0.1", false},
      {"iPAddress is no name", der({{0x87, loopback4}}), "localhost", false},
      {"wildcard never for an address", der({{0x82, "*.0.0.1"}}), "127.0.0.1", false},
      {"rfc822Name ignored", der({{0x81, "localhost"}}), "localhost", false},
      {"truncated", der({{0x82, "localhost"}}).substr(0, 8), "localhost", false},
      {"bytes after the names", der({{0x82, "localhost"}}) + "x", "localhost", false},
      {"empty", "", "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tlsSubjectAltNameMatches(reinterpret_cast<const std::uint8_t*>(c.der.data()),
                                       static_cast<std::uint32_t>(c.der.size()), c.host),
              c.match);
  }
}

// Matches whole certificates against hosts, which brings in the fallback to the common name: it
// serves for cn_only, which has no subjectAltName, while the other leaves are judged by the names
// they list.
TEST(TlsHostMatch, CommonNameOnlyWithoutSubjectAltName) {
  ASSERT_TRUE(pki().ok);
  struct Case {
    const char* leaf;
    const char* host;
    bool match;
  };
  // cn_only: CN=localhost, no subjectAltName; other: CN=other.test with a
  // subjectAltName that names other.test only.
  const Case cases[] = {{"cn_only", "localhost", true},  {"cn_only", "127.0.0.1", false},
                        {"localhost", "127.0.0.1", true}, {"localhost", "localhost", true},
                        {"other", "other.test", true},    {"other", "localhost", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.leaf) + " / " + c.host);
    NullLog quiet;
    // Reads the PEM file because pki() writes DER copies only of root, localhost and client, not
    // of cn_only and other.
    const std::string pem = ks::test::ReadFile(pki().pem(c.leaf));
    Certificate* cert = createFromText(pem.data(), static_cast<std::uint32_t>(pem.size()), nullptr, quiet);
    ASSERT_NE(cert, nullptr);
    // Takes the reference that the decRef below gives back.
    cert->incRef();
    EXPECT_EQ(tlsCertMatchesHost(*cert, c.host, quiet), c.match);
    cert->decRef();
  }
}

// The client ---------------------------------------------------------------

TEST(TlsChannel, ClientChecksAgainstSServer) {
  // Prints the output file of the openssl runs if making the certificates failed.
  ASSERT_TRUE(pki().ok) << ks::test::ReadFile(pki().dir / "openssl.txt");
  struct Case {
    const char* name;
    const char* leaf;
    const char* host;
    // Off, the connection goes through with any certificate but must not be reported as verified.
    bool verify;
    // An empty name means that no requirement is set for the row.
    const char* reqName;
    const char* reqValue;
    bool tls13;
    // The failing rows use two codes: 106 when the certificate is not accepted for its chain or
    // its host name, 108 when it is accepted but lacks what the caller required.
    std::int32_t reason;  // 0: connects
    const char* line;     // a log line that must be there
  };
  const Case cases[] = {
      {"verification off", "stranger", "localhost", false, "", "", false, 0,
       "info:Not verifying server certificate..."},
      {"root trusted", "localhost", "localhost", true, "", "", false, 0, "info:Server certificate is verified."},
      {"address literal", "localhost", "127.0.0.1", true, "", "", false, 0, "info:Server certificate is verified."},
      {"CN without subjectAltName", "cn_only", "localhost", true, "", "", false, 0,
       "info:Server certificate is verified."},
      {"unknown root", "stranger", "localhost", true, "", "", false, 106,
       "error:SSL server certificate verification failed."},
      {"certificate for another host", "other", "localhost", true, "", "", false, 106,
       "error:Server certificate does not match the hostname."},
      {"requirement met", "localhost", "localhost", true, "SubjectCN", "localhost", false, 0,
       "info:SSL server cert matches the requirement."},
      {"requirement any case", "localhost", "localhost", true, "subjectcn", "localhost", false, 0,
       "info:SSL server cert matches the requirement."},
      {"requirement not met", "localhost", "localhost", true, "SubjectCN", "nope", false, 108,
       "error:SSL server requirement does not match."},
      {"TLS 1.3", "localhost", "localhost", true, "", "", true, 0, "info:Server certificate is verified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options;
    // Limits the server to TLS 1.3, so a client that did not offer that version could not connect.
    if (c.tls13) options.push_back("-tls1_3");
    SServer server(c.leaf, options);
    ASSERT_TRUE(server.ok) << server.output();
    TlsSettings settings;
    settings.requireSslCertVerify = c.verify;
    // Trusts the run's own root only, so the leaf named stranger, issued by the other root, has no
    // trusted issuer.
    trustRoot(settings);
    Ref s = Ref::made();
    // Set on the connection before connecting, because the requirement is checked as part of the
    // connect.
    if (*c.reqName) s->setSslServerCertRequirement(CharBuilder(c.reqName), CharBuilder(c.reqValue));
    RecordingLog log(true);
    log.setVerbose(true);
    // The client takes this option from the log object. The other rows, without it, settle on TLS
    // 1.2 with a server that is not limited to a version.
    if (c.tls13) log.optionText().setString("EnableTls13");
    SocketParams context(nullptr);
    const bool ok = s->socket2Connect(CharBuilder(c.host), static_cast<std::uint32_t>(server.port), true, settings,
                                      kWaitMs, context, &log);
    EXPECT_TRUE(has(log, c.line)) << log.lines;
    if (c.reason) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(context.connectFailReason, c.reason);
      // The closing line depends on the stage: an unmet requirement has a text of its own, while a
      // chain failure and a host mismatch share the other.
      EXPECT_TRUE(has(log, c.reason == 108 ? "error:Server certificate did not have the user-specified requirement. (3)"
                                           : "error:Server certificate verification failed. (3)"))
          << log.lines;
      // A refused certificate must not leave a usable connection behind: the object reports no
      // connection and is back to the plain TCP kind.
      EXPECT_FALSE(s->isConnected(true, nullptr));
      EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
      continue;
    }
    ASSERT_TRUE(ok) << log.lines;
    EXPECT_EQ(s->connectionKind(), Socket2::kTls);
    // With checks off the handshake succeeds, yet the certificate still counts as unverified.
    EXPECT_EQ(s->serverCertVerified(), c.verify);
    EXPECT_STREQ(settings.negotiatedVersion.getString(), c.tls13 ? "TLS 1.3" : "TLS 1.2");
    EXPECT_EQ(reversed(*s.get(), "hello channel"), reverse("hello channel") + "\n");
    // A lower bound, since the list can also hold issuers found while the chain was checked.
    EXPECT_GE(s->numServerCerts(), 1);
    // Comes with a reference for the caller, released below once the subject has been read.
    Certificate* cert = s->getServerCert(0, nullptr);
    ASSERT_NE(cert, nullptr);
    NullLog quiet;
    MultiString cn;
    EXPECT_TRUE(cert->getSubjectPart("CN", cn, quiet));
    cert->decRef();
    // A fresh log, so that the whole text can be compared with the one expected line.
    RecordingLog typeLog;
    s->logConnectionType(&typeLog);
    EXPECT_EQ(typeLog.lines, "ConnectionType=SSL/TLS|");
  }
}

// The server serves one connection and then exits. Its exit soon after the client's close
// therefore shows that it saw the connection end and was not left waiting.
TEST(TlsChannel, CloseNotifyEndsAOneConnectionServer) {
  ASSERT_TRUE(pki().ok);
  // SServer recognises -naccept and does not probe the port, since a probe would use up the only
  // connection.
  SServer server("localhost", {"-naccept", "1"});
  ASSERT_TRUE(server.ok);
  TlsSettings settings;
  trustRoot(settings);
  Ref s = Ref::made();
  SocketParams context(nullptr);
  RecordingLog log(true);
  ASSERT_TRUE(s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(server.port), true, settings,
                                kWaitMs, context, &log))
      << log.lines;
  EXPECT_EQ(reversed(*s.get(), "last words"), reverse("last words") + "\n");
  EXPECT_TRUE(s->close(false, true, 5000, &log, nullptr, false)) << log.lines;
  // Waits up to 5 seconds for the server process to end by itself.
  EXPECT_TRUE(server.process->waitExit(5000)) << server.output();
  EXPECT_FALSE(s->isConnected(true, nullptr));
}

// Four connections to the same server, each offering a session saved earlier or none. A session is
// reused only if its server certificate was verified for the host now asked for; otherwise the
// client makes a full handshake, and the connection still succeeds.
TEST(TlsChannel, SessionsResumeOnlyWhereVerifiedForTheHost) {
  ASSERT_TRUE(pki().ok);
  SServer server("localhost");
  ASSERT_TRUE(server.ok);
  // Opens a new connection, optionally offers a session, saves the resulting one and closes. The
  // server keeps running between calls, so it can recognise the sessions it has issued.
  auto connect = [&](const char* host, bool verify, TlsSessionInfo* resume, TlsSessionInfo& saved, bool& reused,
                     RecordingLog& log) {
    TlsSettings settings;
    settings.requireSslCertVerify = verify;
    trustRoot(settings);
    Ref s = Ref::made();
    SocketParams context(nullptr);
    // Resumption is asked for with both the flag and the session; without a session the flag stays
    // off.
    context.resumeTlsSession = resume != nullptr;
    context.tlsSessionToResume = resume;
    const bool ok = s->socket2Connect(CharBuilder(host), static_cast<std::uint32_t>(server.port), true, settings,
                                      kWaitMs, context, &log);
    // Tests ok first, because channelOf needs a TLS channel and a failed connect may leave none.
    reused = ok && channelOf(*s.get()).engine().wasSessionReused();
    if (ok) {
      EXPECT_EQ(s->serverCertVerified(), verify);
      // Taken while the connection is still up, before the close below.
      EXPECT_TRUE(s->getTlsSession(saved));
      EXPECT_EQ(reversed(*s.get(), "again"), reverse("again") + "\n");
    }
    s->close(false, true, 2000, nullptr, nullptr, false);
    return ok;
  };
  TlsSessionInfo unverified, verified, later, other;
  bool reused = false;
  // One log per connection, so a line found in one cannot stem from an earlier connect.
  RecordingLog log1(true), log2(true), log3(true), log4(true);
  ASSERT_TRUE(connect("localhost", false, nullptr, unverified, reused, log1)) << log1.lines;
  // Made with checks off, so the session records that the server was not verified.
  EXPECT_FALSE(unverified.serverVerified);

  // Verification on: the unverified session is not offered.
  ASSERT_TRUE(connect("localhost", true, &unverified, verified, reused, log2)) << log2.lines;
  EXPECT_FALSE(reused);
  EXPECT_TRUE(has(log2, "info:Not resuming a TLS session that was not verified for this host.")) << log2.lines;
  EXPECT_TRUE(verified.serverVerified);
  // The host is stored with the session; the next two connects are compared with it.
  EXPECT_STREQ(verified.verifiedHost.getString(), "localhost");

  // The verified one is, for its own host only.
  ASSERT_TRUE(connect("LOCALHOST", true, &verified, later, reused, log3)) << log3.lines;
  // LOCALHOST finds the session saved for localhost, so the host comparison ignores letter case.
  EXPECT_TRUE(reused) << log3.lines;
  ASSERT_TRUE(connect("127.0.0.1", true, &verified, other, reused, log4)) << log4.lines;
  EXPECT_FALSE(reused);
  EXPECT_TRUE(has(log4, "info:Not resuming a TLS session that was not verified for this host.")) << log4.lines;
}

// Asks for TLS with settings that have no TLS part. The connect has to fail with an error and must
// not go on unencrypted.
TEST(TlsChannel, WithoutTlsSettingsNoTls) {
  SServer server("localhost");
  ASSERT_TRUE(server.ok);
  SocketSettings plain;
  Ref s = Ref::made();
  SocketParams context(nullptr);
  RecordingLog log;
  EXPECT_FALSE(s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(server.port), true, plain,
                                 kWaitMs, context, &log));
  EXPECT_TRUE(has(log, "error:No TLS settings for the connection.")) << log.lines;
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
}

// Checks the default through both the field and its getter: a caller who sets nothing gets server
// certificates verified.
TEST(TlsChannel, DefaultSettingsVerify) {
  TlsSettings settings;
  EXPECT_TRUE(settings.requireSslCertVerify);
  EXPECT_TRUE(settings.get_RequireSslCertVerify());
}

// The server -----------------------------------------------------------------

namespace {

// Builds a one-certificate chain with its private key and returns it with one reference for the
// caller, or null if the certificate does not parse. It reads the .der file, so it works only for
// leaves that pki() also writes as DER, localhost and client.
SharedCertChain* chainOf(const std::string& leaf) {
  NullLog quiet;
  const std::string der = ks::test::ReadFile(pki().dir / (leaf + ".der"));
  Certificate* cert =
      createFromBinary(reinterpret_cast<const std::uint8_t*>(der.data()), static_cast<std::uint32_t>(der.size()),
                       nullptr, quiet);
  if (!cert) return nullptr;
  cert->incRef();
  AsymKey key;
  CharBuilder pem;
  pem.setString(ks::test::ReadFile(pki().key(leaf)).c_str());
  ByteBuffer keyDer;
  // Marked secure before the private key is written into it.
  keyDer.setSecure(true);
  if (key.loadPem(0, pem, quiet)) key.toPrivKeyDer(false, keyDer, quiet);
  // The key goes into the certificate before the holder is made and the chain is built from it.
  cert->setPrivateKeyDer(keyDer, quiet);
  ObjectArray holders;
  holders.append(CertHolder::newFromCertificate(cert, quiet));
  // The holder made above keeps the certificate for the chain, so the local reference can go.
  cert->decRef();
  CertChainImpl* chain = CertChainImpl::create();
  chain->injectChain(holders, quiet);
  return SharedCertChain::newFor(chain);
}

// A TLS listener of our own with the localhost chain.
struct TlsListener {
  // Installs the chain, then listens on loopback. port goes in as 0 and comes back as the port
  // chosen by the system. The members' initialisers have run by now, so listener already holds a
  // connection object. ok is true only if each step worked.
  TlsListener() {
    settings.bindIpAddress.setString("127.0.0.1");
    // Lets the server side build a client's certificate chain up to the run's root.
    trustRoot(settings);
    SocketParams context(nullptr);
    SharedCertChain* chain = chainOf("localhost");
    ok = chain && listener->setCertChain(chain, nullptr) &&
         listener->listenOnPort(settings, port, 64, context, nullptr);
    // The listener has its own hold on the chain by now, so the local reference is dropped whether
    // or not listening worked.
    if (chain) chain->decRef();
  }
  // Waits up to kWaitMs for a client and its handshake. On failure the Ref is empty, so callers
  // check get() before using it.
  Ref accept(RecordingLog& log) {
    SocketParams context(nullptr);
    return Ref(listener->acceptNextConnectionHB(true, settings, kWaitMs, context, &log));
  }
  TlsSettings settings;
  Ref listener = Ref::made();
  std::uint32_t port = 0;
  bool ok = false;
};

}  // namespace

// Runs the server side against openssl's client, once with a server certificate only and once with
// a client certificate asked for. The client verifies chain and host name itself, so a wrong chain
// from the server shows as a failing exit code.
TEST(TlsChannel, ServerAcceptsSClient) {
  ASSERT_TRUE(pki().ok);
  struct Case {
    const char* name;
    bool clientCert;
  };
  for (const Case& c : {Case{"server certificate only", false}, Case{"with a client certificate", true}}) {
    SCOPED_TRACE(c.name);
    // A new listener per row, because an acceptable CA name added to one would stay with it.
    TlsListener server;
    ASSERT_TRUE(server.ok);
    // Naming an acceptable CA is what makes the server ask for a client certificate; the row
    // without it ends with zero client certificates.
    if (c.clientCert) server.listener->addAcceptableCaDn(CharBuilder("CN=Channel Test Root"));
    std::string served;
    // Starts at -1 so that a worker that never got a connection is not mistaken for one that saw
    // no client certificate.
    std::int32_t clientCerts = -1;
    RecordingLog log(true);
    // Accepting blocks, so it runs beside the openssl client that this thread starts and waits
    // for.
    std::thread worker([&] {
      Ref conn = server.accept(log);
      if (!conn.get()) return;
      clientCerts = channelOf(*conn.get()).engine().numClientCerts();
      served = readLine(*conn.get());
      // The line read still has its newline, so the reply is a complete line as well.
      sendText(*conn.get(), "served:" + served);
      conn->close(false, true, 2000, nullptr, nullptr, false);
    });
    const fs::path dir = ks::test::MakeTempDir("s_client");
    // -ign_eof keeps the client connected after its input ends, so that it can still receive the
    // reply and stops when the server closes. -verify_return_error turns a failed certificate
    // check into a failed run.
    std::string command = "printf 'ping\\n' | openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) +
                          " -verify_return_error -CAfile " + pki().pem("root") +
                          " -verify_hostname localhost -ign_eof";
    if (c.clientCert) command += " -cert " + pki().pem("client") + " -key " + pki().key("client");
    const int rc = ks::test::runProgram({"sh", "-c", command}, dir / "out.txt");
    // Join before looking at served, clientCerts and log: the worker writes them without a lock.
    worker.join();
    const std::string out = ks::test::ReadFile(dir / "out.txt");
    EXPECT_EQ(rc, 0) << out << log.lines;
    EXPECT_NE(out.find("Verify return code: 0 (ok)"), std::string::npos) << out;
    EXPECT_NE(out.find("served:ping"), std::string::npos) << out << log.lines;
    EXPECT_EQ(served, "ping\n");
    // The list holds the client's certificate and the issuers the check found.
    if (c.clientCert) {
      EXPECT_GE(clientCerts, 1) << log.lines;
    } else {
      EXPECT_EQ(clientCerts, 0) << log.lines;
    }
  }
}

// A listener without a certificate chain can listen, but accepting a TLS client on it fails with
// code 104 and gives no connection.
TEST(TlsChannel, AcceptWithoutChainFails) {
  Ref listener = Ref::made();
  TlsSettings settings;
  settings.bindIpAddress.setString("127.0.0.1");
  SocketParams context(nullptr);
  std::uint32_t port = 0;
  ASSERT_TRUE(listener->listenOnPort(settings, port, 4, context, nullptr));
  // A bare TCP socket will do as the client, since the accept is refused for the missing chain and
  // needs no handshake from it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The system completes the connection from the listen queue, so connecting before the accept in
  // the same thread does not block.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  RecordingLog log;
  Ref accepted(listener->acceptNextConnectionHB(true, settings, 2000, context, &log));
  EXPECT_EQ(accepted.get(), nullptr);
  EXPECT_TRUE(has(log, "error:No server certificate has been specified.")) << log.lines;
  EXPECT_EQ(context.connectFailReason, 104);
  close(fd);
}

// Routes -----------------------------------------------------------------------

TEST(TlsChannel, EveryProxyRouteCarriesTls) {
  ASSERT_TRUE(pki().ok);
  // One server for all the routes; s_server takes connections one after another.
  SServer server("localhost");
  ASSERT_TRUE(server.ok);
  sock_test::Dante dante("tls_routes_dante");
  sock_test::Tinyproxy tinyproxy("tls_routes_tinyproxy");
  ASSERT_TRUE(dante.ready() && tinyproxy.ready()) << "danted or tinyproxy did not start";
  struct Route {
    const char* name;
    int socksVersion;
    bool connect;
    // The log entry that proves the connection took this route and did not go straight to the
    // server.
    const char* step;
  };
  const Route routes[] = {{"direct", 0, false, "enter:connectImplicitSsl"},
                          {"SOCKS4", 4, false, "enter:socks4Connect"},
                          {"SOCKS5", 5, false, "enter:socks5Connect"},
                          {"CONNECT", 0, true, "enter:httpProxyConnect"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // New settings per route, so that no proxy from an earlier row stays in force.
    TlsSettings settings;
    trustRoot(settings);
    if (route.connect) {
      settings.setHostname("127.0.0.1");
      settings.setPort(tinyproxy.port());
    }
    if (route.socksVersion) {
      settings.setSocksHostname(MultiString("127.0.0.1"));
      settings.setSocksPort(dante.port());
      settings.setSocksVersion(route.socksVersion);
    }
    Ref s = Ref::made();
    SocketParams context(nullptr);
    RecordingLog log(true);
    log.setVerbose(true);
    // Uses the address instead of a name: it suits SOCKS4, which carries IPv4 addresses, and the
    // server's certificate lists 127.0.0.1.
    ASSERT_TRUE(s->socket2Connect(CharBuilder("127.0.0.1"), static_cast<std::uint32_t>(server.port), true, settings,
                                  kWaitMs, context, &log))
        << log.lines;
    EXPECT_NE(log.lines.find(std::string(route.step) + "|"), std::string::npos) << log.lines;
    // Through a proxy, the plain connection comes first and is then converted. The direct route
    // starts with TLS and has no such step.
    if (route.socksVersion || route.connect) {
      EXPECT_TRUE(has(log, "enter:convertToTls")) << log.lines;
    }
    EXPECT_TRUE(s->serverCertVerified());
    EXPECT_EQ(reversed(*s.get(), "through " + std::string(route.name)),
              reverse("through " + std::string(route.name)) + "\n");
    EXPECT_TRUE(s->close(false, true, 2000, nullptr, nullptr, false));
  }
}

// Talks TLS to a peer that then leaves it, and goes on over the same socket in plain text. Lines
// before and after the change, in both directions, show that no byte is lost or read in the wrong
// mode at the boundary.
TEST(TlsChannel, ConvertFromTlsGoesOnInPlainBytes) {
  ASSERT_TRUE(pki().ok);
  const fs::path dir = ks::test::MakeTempDir("unwrap_server");
  ks::test::PeerProcess peer({"/usr/bin/python3", (ks::test::SourceDir() / "tests/toolkit/tls/peers/unwrap_server.py").string(),
                              pki().pem("localhost"), pki().key("localhost"), (dir / "port").string()},
                             dir / "out.txt");
  // The peer picks its own port and writes it to a file; 0 means that none appeared in time.
  const int port = ks::test::waitPortFile(dir / "port");
  ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "out.txt");
  TlsSettings settings;
  trustRoot(settings);
  Ref s = Ref::made();
  SocketParams context(nullptr);
  RecordingLog log(true);
  ASSERT_TRUE(s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(port), true, settings, kWaitMs,
                                context, &log))
      << log.lines;
  ASSERT_TRUE(sendText(*s.get(), "secret\n"));
  EXPECT_EQ(readLine(*s.get()), "tls:secret\n");
  ASSERT_TRUE(s->ConvertFromTls(kWaitMs, context, &log)) << log.lines;
  EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
  // Read before anything is sent in plain text, so this line follows the peer's departure from TLS
  // directly and must not be swallowed with the last TLS bytes.
  EXPECT_EQ(readLine(*s.get()), "plain hello\n");
  ASSERT_TRUE(sendText(*s.get(), "open\n"));
  EXPECT_EQ(readLine(*s.get()), "plain:open\n");
  // A second time there is no TLS to leave.
  RecordingLog again;
  EXPECT_FALSE(s->ConvertFromTls(kWaitMs, context, &again));
  EXPECT_TRUE(has(again, "error:Not a TLS connection.")) << again.lines;
}

// Checks that waiting and sending both hold back while a renegotiation is marked as running.
// kWaitOnce makes them look once and give up, so the test does not sit through a timeout.
TEST(TlsChannel, RenegotiationWaitPollsOnce) {
  ASSERT_TRUE(pki().ok);
  SServer server("localhost");
  ASSERT_TRUE(server.ok);
  TlsSettings settings;
  trustRoot(settings);
  Ref s = Ref::made();
  SocketParams context(nullptr);
  ASSERT_TRUE(s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(server.port), true, settings,
                                kWaitMs, context, nullptr));
  // With no renegotiation under way the wait succeeds at once.
  EXPECT_TRUE(s->waitForRenegotiation(kWaitOnce, context, nullptr));
  // Set by hand to stand for another thread in the middle of a renegotiation; no real one takes
  // place.
  channelOf(*s.get()).engine().renegotiating = true;
  EXPECT_TRUE(s->isRenegotiating());
  RecordingLog log;
  EXPECT_FALSE(s->waitForRenegotiation(kWaitOnce, context, &log));
  EXPECT_TRUE(has(log, "error:Timeout waiting for another thread to finish renegotiation.")) << log.lines;
  // A send waits for it the same way.
  std::uint32_t sent = 0;
  EXPECT_FALSE(s->sendBytes2(reinterpret_cast<const std::uint8_t*>("x\n"), 2, 2, false, kWaitOnce, sent, nullptr,
                             context));
  channelOf(*s.get()).engine().renegotiating = false;
  // Also shows that the refused send put nothing on the wire: otherwise the first line to come
  // back would be "x", not the reversed "after".
  EXPECT_EQ(reversed(*s.get(), "after"), reverse("after") + "\n");
}

// Hostile servers --------------------------------------------------------------

namespace {

// A one-connection server that reads what the client sends first and then
// answers with `reply` (nothing: it closes at once).
struct HostileServer {
  // Binds to port 0 so that the system picks a free one, then asks which it was. If any of the
  // steps fails, port stays 0 and no thread starts, which tests check first. The thread serves a
  // single connection.
  explicit HostileServer(std::string reply) {
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return;
    port = ntohs(a.sin_port);
    // Copies reply, because the thread outlives the constructor's argument. It also uses this, so
    // the object must stay where it is until the thread has been joined.
    worker = std::thread([this, reply] {
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char buf[4096];
      timeval tv{5, 0};
      // Gives up on a silent client after 5 seconds, so the join in the destructor cannot wait on
      // it for ever.
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      (void)recv(fd, buf, sizeof buf, 0);
      // If the client has already gone, MSG_NOSIGNAL makes the send fail instead of raising
      // SIGPIPE, which would end the test process.
      if (!reply.empty()) (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(fd);
    });
  }
  ~HostileServer() {
    // The thread's accept has no time limit, so a test has to connect once or this join does not
    // return. The listening socket is closed only afterwards, as the thread still uses it.
    if (worker.joinable()) worker.join();
    if (listener >= 0) close(listener);
  }
  int listener = -1;
  int port = 0;
  std::thread worker;
};

}  // namespace

// Gives the client replies that cannot complete a handshake. Each must end in an ordinary failure
// with a reason code, a connection back to plain TCP and no descriptor left open.
TEST(TlsChannel, HostileServersFailCleanly) {
  struct Case {
    const char* name;
    std::string reply;
  };
  // The second reply is a record header that promises 0x40, so 64, bytes with only 6 after it. The
  // client is left waiting for the rest when the server closes. The empty reply closes before any
  // byte is sent.
  const Case cases[] = {
      {"garbage instead of a ServerHello", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {"a handshake record cut short", std::string("\x16\x03\x03\x00\x40\x02\x00\x00\x3c\x03\x03", 11)},
      {"closes mid-handshake", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the block below, whose end destroys the server and the connection, so the
    // second count sees only what was left behind.
    const std::size_t handles = sock_test::openHandles();
    {
      HostileServer server(c.reply);
      ASSERT_NE(server.port, 0);
      TlsSettings settings;
      Ref s = Ref::made();
      SocketParams context(nullptr);
      RecordingLog log(true);
      EXPECT_FALSE(s->socket2Connect(CharBuilder("127.0.0.1"), static_cast<std::uint32_t>(server.port), true, settings,
                                     5000, context, &log));
      // The direct route logs this failure with (3); after a proxy, in the next test, it is (1).
      EXPECT_TRUE(has(log, "error:Client handshake failed. (3)")) << log.lines;
      EXPECT_NE(context.connectFailReason, 0) << log.lines;
      EXPECT_NE(log.lines.find("ConnectFailReason"), std::string::npos) << log.lines;
      EXPECT_EQ(s->connectionKind(), Socket2::kPlainTcp);
    }
    EXPECT_EQ(sock_test::openHandles(), handles);
  }
}

// The proxy connection succeeds and the handshake behind it fails. The plain socket to the proxy
// is open by then, so the failure path has to close it as well.
TEST(TlsChannel, FailedTlsAfterAProxyLeavesNoHandle) {
  // Both proxies start before the first handle count, so their own descriptors do not disturb the
  // comparison.
  sock_test::Dante dante("tls_fail_dante");
  sock_test::Tinyproxy tinyproxy("tls_fail_tinyproxy");
  ASSERT_TRUE(dante.ready() && tinyproxy.ready()) << "danted or tinyproxy did not start";
  struct Route {
    const char* name;
    int socksVersion;
    // Each route reports the failure in its own words, which shows that the proxy step was passed
    // before TLS failed.
    const char* line;
  };
  const Route routes[] = {{"SOCKS4", 4, "error:Failed to establish SSL/TLS channel after SOCKS4 connection."},
                          {"SOCKS5", 5, "error:Failed to establish SSL/TLS channel after SOCKS5 connection."},
                          {"CONNECT", 0, "error:Failed to establish SSL/TLS channel after HTTP proxy connection."}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    const std::size_t handles = sock_test::openHandles();
    {
      // Its answer is no TLS record, so the client's handshake fails once the tunnel is up.
      HostileServer server("HTTP/1.1 400 Bad Request\r\n\r\n");
      TlsSettings settings;
      if (route.socksVersion) {
        settings.setSocksHostname(MultiString("127.0.0.1"));
        settings.setSocksPort(dante.port());
        settings.setSocksVersion(route.socksVersion);
      } else {
        settings.setHostname("127.0.0.1");
        settings.setPort(tinyproxy.port());
      }
      Ref s = Ref::made();
      SocketParams context(nullptr);
      RecordingLog log;
      EXPECT_FALSE(s->socket2Connect(CharBuilder("127.0.0.1"), static_cast<std::uint32_t>(server.port), true,
                                     settings, 5000, context, &log));
      EXPECT_TRUE(has(log, route.line)) << log.lines;
      EXPECT_TRUE(has(log, "error:Client handshake failed. (1)")) << log.lines;
      EXPECT_FALSE(s->isConnected(true, nullptr));
    }
    EXPECT_EQ(sock_test::openHandles(), handles);
  }
}

// Many at once -----------------------------------------------------------------

TEST(TlsChannel, SixtyFourConnectionsEchoAMebibyteEach) {
  // Three rounds of 64 threads, each with its own connection and a mebibyte of its own data,
  // against a threaded echo server. The rounds look for mixed-up data, leaked descriptors and
  // memory that grows.
  ASSERT_TRUE(pki().ok);
  const fs::path dir = ks::test::MakeTempDir("threaded_ssl_server");
  ks::test::PeerProcess peer({"/usr/bin/python3",
                              (ks::test::SourceDir() / "tests/toolkit/tls/peers/threaded_ssl_server.py").string(),
                              pki().pem("localhost"), pki().key("localhost"), (dir / "port").string()},
                             dir / "out.txt");
  const int port = ks::test::waitPortFile(dir / "port");
  ASSERT_NE(port, 0) << ks::test::ReadFile(dir / "out.txt");
  constexpr int kConnections = 64;
  constexpr std::size_t kBytes = 1 << 20;
  // Taken once the peer runs, so that what starting it opened is part of the baseline.
  const std::size_t handles = sock_test::openHandles();
  std::size_t heapAfterFirst = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kConnections; ++i) {
      // Takes i by value because the loop changes it. The rest is taken by reference, which holds
      // because all threads are joined before the round ends.
      threads.emplace_back([&, i] {
        // A different seed for each connection, since i stays below 1000: round 2, connection 5
        // uses 2005. Bytes that strayed from one connection into another would therefore show in
        // the digest.
        std::mt19937 rng(static_cast<std::uint32_t>(round * 1000 + i));
        std::string data(kBytes, '\0');
        for (char& ch : data) ch = static_cast<char>(rng());
        data.back() = '\n';
        TlsSettings settings;
        trustRoot(settings);
        Ref s = Ref::made();
        SocketParams context(nullptr);
        // A connection that fails returns without counting itself, and the check of good after the
        // joins reports it.
        if (!s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(port), true, settings, 30000,
                               context, nullptr))
          return;
        ByteBuffer back;
        // Reads while the main part sends. If the whole mebibyte went out first, the echo could
        // fill the buffers in both directions and leave client and server waiting for each other.
        std::thread reader([&] {
          SocketParams readContext(nullptr);
          s->receiveUntilSize(back, static_cast<std::uint32_t>(kBytes), 65536, 30000, readContext, nullptr);
        });
        const bool sent = s->sendBytesAll(reinterpret_cast<const std::uint8_t*>(data.data()),
                                          static_cast<std::uint32_t>(data.size()), 30000, nullptr, context);
        // back belongs to the reader until this join; only afterwards may it be measured and
        // hashed.
        reader.join();
        std::uint8_t want[32], got[32];
        Sha2::sha256Data(data.data(), data.size(), want);
        Sha2::sha256Data(back.getData(), back.getSize(), got);
        // Counts only a connection that sent everything, got exactly the full size back and has
        // equal digests.
        if (sent && back.getSize() == kBytes && std::memcmp(want, got, 32) == 0) ++good;
        s->close(false, true, 2000, nullptr, nullptr, false);
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), kConnections);
    EXPECT_EQ(sock_test::openHandles(), handles);
    // The heap in use after the first round (which fills the caches that
    // stay) does not grow with the rounds after it: 64 MiB went through
    // each, so a connection's buffers left behind would show.
    const std::size_t heap = mallinfo2().uordblks;
    // The first round sets the baseline, as it also fills caches that stay for the life of the
    // process.
    if (round == 0) {
      heapAfterFirst = heap;
    } else {
      // Allows 4 MiB of growth in total. Spread over 64 connections that is 64 KiB each, so a
      // larger remainder per connection would fail the check in round 1, and half as much would by
      // round 2.
      EXPECT_LT(heap, heapAfterFirst + (4u << 20)) << "round " << round;
    }
  }
}

// Signs in to a server that demands a client certificate, with the root in the configured chain
// and without it. The server knows the root from its own file, so both must be accepted.
TEST(TlsChannel, ClientCertificateToSServer) {
  ASSERT_TRUE(pki().ok);
  struct Case {
    const char* name;
    const char* option;
    std::int32_t chainCerts;
  };
  // With no option the chain holds the client's certificate and its root, 2 in all;
  // TlsNoClientRootCert leaves the root out, which makes 1.
  const Case cases[] = {{"chain with its root", "", 2}, {"TlsNoClientRootCert", "TlsNoClientRootCert", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -Verify makes the client certificate mandatory and -verify_return_error ends the handshake
    // if it does not check out, so connecting at all means it was accepted.
    SServer server("localhost", {"-Verify", "1", "-verify_return_error", "-CAfile", pki().pem("root")});
    ASSERT_TRUE(server.ok) << server.output();
    TlsSettings settings;
    // Comes before the client certificate is set, because the chain built from it takes the root
    // from these settings.
    trustRoot(settings);
    RecordingLog log(true);
    // The option has to be in the log object before SetSslClientCert, which builds the chain
    // according to it.
    log.optionText().setString(c.option);
    SharedCertChain* keyed = chainOf("client");
    ASSERT_NE(keyed, nullptr);
    NullLog quiet;
    CertImpl* impl = CertImpl::newFromCertificate(keyed->certAt(0, quiet), quiet);
    ASSERT_NE(impl, nullptr);
    EXPECT_TRUE(settings.SetSslClientCert(impl, log)) << log.lines;
    // Both local references go before the connect, so the settings must hold the certificate and
    // its key by themselves.
    impl->decRef();
    keyed->decRef();
    ASSERT_NE(settings.getClientCertChain(), nullptr);
    EXPECT_EQ(settings.getClientCertChain()->numCerts(), c.chainCerts);
    Ref s = Ref::made();
    SocketParams context(nullptr);
    ASSERT_TRUE(s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(server.port), true, settings,
                                  kWaitMs, context, &log))
        << log.lines << server.output();
    EXPECT_EQ(reversed(*s.get(), "signed in"), reverse("signed in") + "\n");
    // s_server prints the subject of the client's certificate, which proves that it arrived and
    // not just that the connection was made.
    EXPECT_NE(server.output().find("CN = Channel Client"), std::string::npos) << server.output();
  }
}

// Tries calls on a channel that never completed a handshake, with no peer process: a server-side
// upgrade without a chain, requirement handling, shutdown, and queries that have nothing to
// report.
TEST(TlsChannel, EdgesOfTheChannel) {
  // An accepted socket upgraded without a chain: 104 and the socket left
  // alone.
  sock_test::Pair pair;
  ASSERT_TRUE(pair.ok);
  // Marks the socket as an accepted one, so the upgrade takes the server's part and needs a
  // certificate chain.
  pair.server.serverSide = true;
  const SOCKET handle = pair.server.handle;
  TlsChannel channel;
  TlsSettings settings;
  SocketParams context(nullptr);
  RecordingLog log;
  EXPECT_FALSE(channel.convertToTls(CharBuilder("localhost"), settings, pair.server, 1000, context, &log));
  EXPECT_EQ(context.connectFailReason, 104);
  EXPECT_TRUE(has(log, "error:No server certificate has been specified.")) << log.lines;
  // The refused upgrade must neither close the caller's socket nor take it over, so the handle is
  // the one saved above.
  EXPECT_EQ(pair.server.handle, handle);

  // A requirement with a name alone is none.
  channel.setSslServerCertRequirement(CharBuilder("SubjectCN"), CharBuilder(""));
  CharBuilder name, value;
  channel.getSslServerCertRequirement(name, value);
  EXPECT_EQ(name.getSize(), 0u);
  // The name is trimmed and put in lower case when stored: "  SubjectCN " becomes "subjectcn".
  // That is why a requirement works in any letter case.
  channel.setSslServerCertRequirement(CharBuilder("  SubjectCN "), CharBuilder("x"));
  channel.getSslServerCertRequirement(name, value);
  EXPECT_STREQ(name.getString(), "subjectcn");

  // Nothing to shut down: true, nothing sent.
  RecordingLog shut;
  EXPECT_TRUE(channel.shutdownChannel(true, true, 100, &shut, nullptr));
  EXPECT_EQ(shut.lines.find("error:"), std::string::npos) << shut.lines;
  EXPECT_EQ(channel.numServerCerts(), 0);
  EXPECT_FALSE(channel.serverCertVerified());
  TlsSessionInfo session;
  EXPECT_FALSE(channel.getTlsSession(session));
}

// Default roots ----------------------------------------------------------------

// With no roots of its own a connection judges the server by the system's
// certificate stores, whose local-machine ROOT is seeded from the system's
// PEM bundle. The stores here lie in the test's own folder (the machine's
// are never written); the bundle is Debian's, read only, or one of the
// test's holding the run's root.
TEST(TlsChannel, DefaultRootsComeFromTheSystemStores) {
  ASSERT_TRUE(pki().ok);
  SServer server("localhost");
  ASSERT_TRUE(server.ok);
  const fs::path dir = ks::test::MakeTempDir("system_roots");
  // A bundle that holds the run's root and nothing else, so exactly one certificate should be
  // seeded from it.
  ks::test::WriteFile(dir / "bundle.pem", ks::test::ReadFile(pki().pem("root")));
  struct Row {
    const char* name;
    fs::path bundle;  // empty: the system's
    bool connects;
    // The refusing row names the missing issuer, which shows that the chain failed for want of
    // this root and for no other cause.
    const char* line;
  } rows[] = {
      {"system bundle", {}, false, "issuerDN_notFound=Channel Test Root"},
      {"bundle with the root", dir / "bundle.pem", true, "info:Found issuer in system certs."},
  };
  // Remembered so that the last line can put the switch back as it was, whatever its value.
  const bool systemCa = trustSystemCaRoots();
  setTrustSystemCaRoots(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.bundle.empty()) {
      ASSERT_TRUE(fs::exists(win::RootBundlePath())) << "no system bundle";
    }
    // Each row has a folder of its own, so the ROOT store starts out empty and is filled from that
    // row's bundle. Folder and bundle must both be set before connecting, since the lookup during
    // the connect is what seeds the store.
    setSystemStoreFolder((dir / row.name).c_str());
    win::SetRootBundlePath(row.bundle);
    // Left without any root on purpose: one added here would be used instead of the system stores
    // under test.
    TlsSettings settings;  // no roots added
    Ref s = Ref::made();
    SocketParams context(nullptr);
    RecordingLog log(true);
    const bool ok = s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(server.port), true,
                                      settings, kWaitMs, context, &log);
    EXPECT_EQ(ok, row.connects) << log.lines;
    EXPECT_TRUE(has(log, row.line)) << log.lines;
    // The lookup went through the local machine's ROOT, which the bundle
    // seeded in the row's folder.
    std::size_t roots = 0;
    // Counts the .cer files, one for each certificate in the store.
    for (const auto& e : fs::directory_iterator(dir / row.name / "LocalMachine" / "ROOT"))
      roots += e.path().extension() == ".cer" ? 1 : 0;
    if (row.bundle.empty()) {
      // A loose lower bound, as the number of roots in the system's bundle varies between
      // machines.
      EXPECT_GT(roots, 50u) << "the system bundle's roots";
    } else {
      EXPECT_EQ(roots, 1u);
    }
    if (ok) {
      EXPECT_TRUE(s->serverCertVerified());
      EXPECT_EQ(reversed(*s.get(), "roots"), "stoor\n");
    } else {
      // The same code as for any other chain that does not verify.
      EXPECT_EQ(context.connectFailReason, 106);
    }
  }
  // The store folder and the bundle path are process-wide, so later tests would otherwise go on
  // using this test's folder.
  setSystemStoreFolder(nullptr);
  win::SetRootBundlePath({});
  setTrustSystemCaRoots(systemCa);
}

// A connection that was TLS listens through its TLS channel, and accepts
// TLS clients there.
TEST(TlsChannel, ListeningOnATlsConnection) {
  // Connects as a client, closes while keeping the TLS channel, then turns the same object into a
  // listener and serves an openssl client through it.
  ASSERT_TRUE(pki().ok);
  SServer server("localhost");
  ASSERT_TRUE(server.ok);
  TlsSettings settings;
  trustRoot(settings);
  settings.bindIpAddress.setString("127.0.0.1");
  Ref s = Ref::made();
  SocketParams context(nullptr);
  RecordingLog log;
  ASSERT_TRUE(s->socket2Connect(CharBuilder("localhost"), static_cast<std::uint32_t>(server.port), true, settings,
                                kWaitMs, context, &log))
      << log.lines;
  // Passes true as the first argument, unlike the other tests' closes; the object keeps its TLS
  // kind afterwards, which the next line confirms because the rest of the test depends on it.
  ASSERT_TRUE(s->close(true, true, 2000, &log, nullptr, false));
  ASSERT_EQ(s->connectionKind(), Socket2::kTls);
  SharedCertChain* chain = chainOf("localhost");
  ASSERT_NE(chain, nullptr);
  // The object has only been a client so far, so it needs a server chain before it can accept.
  ASSERT_TRUE(s->setCertChain(chain, &log));
  chain->decRef();
  std::uint32_t port = 0;
  // port goes in as 0 and comes back as the port chosen by the system.
  ASSERT_TRUE(s->listenOnPort(settings, port, 4, context, &log)) << log.lines;
  ASSERT_NE(port, 0u);
  EXPECT_FALSE(s->rawSocket.isListening()) << "the TLS endpoint's socket listens, not the idle one";
  std::string served;
  std::thread worker([&] {
    // The worker has its own SocketParams, so it does not share the one used on this thread.
    SocketParams acceptContext(nullptr);
    Ref conn(s->acceptNextConnectionHB(true, settings, kWaitMs, acceptContext, &log));
    if (!conn.get()) return;
    served = readLine(*conn.get());
    sendText(*conn.get(), "served:" + served);
    conn->close(false, true, 2000, nullptr, nullptr, false);
  });
  const fs::path dir = ks::test::MakeTempDir("s_client_kind2");
  const int rc = ks::test::runProgram(
      {"sh", "-c",
       "printf 'hello\\n' | openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
           " -verify_return_error -CAfile " + pki().pem("root") + " -verify_hostname localhost -ign_eof"},
      dir / "out.txt");
  // served and log are written by the worker, so they are read only after this join.
  worker.join();
  const std::string out = ks::test::ReadFile(dir / "out.txt");
  EXPECT_EQ(rc, 0) << out << log.lines;
  EXPECT_NE(out.find("served:hello"), std::string::npos) << out << log.lines;
  EXPECT_EQ(served, "hello\n");
}
