/*
 * Drives VexmoorSocket's connect path against real loopback peers and checks both the outcome and
 * the time it took. Most connect cases go through connectTo, which makes a fresh socket and
 * parameter object, times the call and copies the results out, since both objects are gone when it
 * returns. The peers cover a normal accept, a refusal from a bound port that does not listen, and
 * a full queue that leaves a connect hanging until a timeout or an abort ends it. The fallback
 * test also changes a resolver hook and a flag that outlive it, so it sets them before connecting
 * and resets them at its end.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/net/dns_lookup.h"

namespace {

using io_test::RecordingLog;
using sock_test::Listener;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot upset the limits checked below. The
// cast cuts off fractions: 299.9 ms counts as 299.
std::int64_t msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A POSIX listener with a backlog of 0 whose queue two connects fill, so
// that a third connect waits for ever.
struct StuffedListener {
  StuffedListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in `a` is 0 here, so the system picks one and getsockname writes it back into `a`,
    // which the connects below then use as their target. On failure the constructor leaves early
    // with port still 0, and the test checks for that.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port = ntohs(a.sin_port);
    for (int i = 0; i < 2; ++i) {
      // Non-blocking, so connect returns at once even when the handshake has not finished. Its
      // result is ignored because "in progress" is the expected answer.
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      queued.push_back(c);
    }
    // Let the handshakes of the queued two complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~StuffedListener() {
    for (int c : queued) close(c);
    close(fd);
  }
  int fd = -1;
  std::uint32_t port = 0;
  std::vector<int> queued;
};

// Answers the abort question with yes once 300 ms have passed.
class LateAbort : public ProgressEventSink {
 public:
  // The 300 ms run from the construction of the sink, not from the connect, so build the sink
  // right before the call under test.
  void abortCheck(bool* abort) override { *abort = msSince(m_start) >= 300; }

 private:
  Clock::time_point m_start = Clock::now();
};

// A plain copy of what the tests look at, taken from the socket and its parameters before they are
// destroyed.
struct ConnectResult {
  bool ok;
  std::int32_t reason;
  std::int32_t family;
  std::string address;
  bool handle;
  bool timedOut, aborted, fatal;
  std::int64_t ms;
};

ConnectResult connectTo(const char* host, std::uint32_t port, SocketSettings& settings, ProgressMonitor* m,
                        RecordingLog* log = nullptr) {
  VexmoorSocket s;
  SocketParams params(m);
  CharBuilder h;
  h.setString(host);
  // Started after the host string is filled, so that ms covers connectSocket alone.
  const auto t = Clock::now();
  ConnectResult r{};
  r.ok = s.connectSocket(h, port, settings, params, log);
  r.ms = msSince(t);
  r.reason = params.connectFailReason;
  r.family = s.family;
  r.address = s.connectedAddress.getString();
  r.handle = s.handle != INVALID_SOCKET;
  r.timedOut = params.timedOutFlag;
  r.aborted = params.aborted;
  r.fatal = params.fatalError;
  if (r.ok) {
    EXPECT_TRUE(s.connected);
  }
  return r;
}

TEST(SocketConnect, Table) {
  Listener v4;
  Listener v6(true);
  ASSERT_TRUE(v4.ok && v6.ok);
  // A port bound but not listening refuses connections, and no other test
  // process can take it while this socket holds it (a listener closed
  // before the connect could see its port reused).
  const int refusing = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(refusing, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t boundLen = sizeof bound;
  ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&bound), &boundLen), 0);
  const std::uint32_t closedPort = ntohs(bound.sin_port);
  // A failing ASSERT returns from the test body at once, so a destructor closes the descriptor. It
  // also keeps the port held until the last connect below is done, since locals are destroyed at
  // the end of the body.
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { close(fd); }
  } closeRefusing{refusing};
  StuffedListener stuffed;
  ASSERT_NE(stuffed.port, 0u);

  SocketSettings plain;
  {
    const ConnectResult r = connectTo("localhost", v4.port, plain, nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.family, WS_AF_INET);
    EXPECT_EQ(r.address, "127.0.0.1");
  }
  {
    // The blanks and the brackets have to go before the address can be used, and the result is
    // reported in bare form.
    const ConnectResult r = connectTo(" [::1] ", v6.port, plain, nullptr);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.family, WS_AF_INET6);
    EXPECT_EQ(r.address, "::1");
  }
  {
    RecordingLog log;
    const ConnectResult r = connectTo("127.0.0.1", closedPort, plain, nullptr, &log);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, kConnectRejected);
    EXPECT_FALSE(r.handle);
    // A refusal is an ordinary answer from the peer: it sets the reason code but none of the three
    // flags.
    EXPECT_FALSE(r.timedOut || r.aborted || r.fatal);
    EXPECT_TRUE(log.has("info:Connection attempt failed.")) << log.joined();
  }
  {
    SocketSettings shortWait;
    shortWait.connectTimeoutMs = 2000;
    const ConnectResult r = connectTo("127.0.0.1", stuffed.port, shortWait, nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, kConnectTimeout);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.handle);
    // The limit is 2000 ms. The lower bound allows 100 ms for timer rounding, the upper one a
    // second for a loaded machine.
    EXPECT_GE(r.ms, 1900);
    EXPECT_LT(r.ms, 3000);
  }
  {
    LateAbort sink;
    ProgressMonitor monitor(&sink, 100, 100, 0);
    const ConnectResult r = connectTo("127.0.0.1", stuffed.port, plain, &monitor);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, kConnectAborted);
    EXPECT_TRUE(r.aborted);
    // Slightly below 300 because the sink's clock starts before connectTo's: if 4 ms pass between
    // the two, an abort at 300 ms is measured as 296.
    EXPECT_GE(r.ms, 290);
    // Comes to 550 ms: the sink can say yes only when it is asked, so there is room for the next
    // question after 300 ms and for scheduling.
    EXPECT_LT(r.ms, 300 + 100 + 150);
  }
}

// Resolves every name as "localhost": ::1 and 127.0.0.1.
int bothLoopbacks(const char*, const char* service, const WS_ADDRINFOA* hints, WS_ADDRINFOA** res) {
  return ws::getaddrinfo("localhost", service, hints, res);
}

TEST(SocketConnect, PreferIpv6FallsBackToIpv4AndRemembersIt) {
  Listener v4;
  ASSERT_TRUE(v4.ok);
  // A bound socket that does not listen makes ::1 refuse on the same port.
  VexmoorSocket refuser;
  SocketSettings v6settings;
  ASSERT_TRUE(refuser.createSocket_ipv6(v6settings, nullptr, false));
  bool inUse = false;
  ASSERT_TRUE(refuser.bindIpv6(v4.port, "::1", inUse, nullptr));

  // Left over as true, this flag would make the first connect start with IPv4, and the fallback
  // would not be exercised.
  ipv4FallbackWorked.store(false);
  setAddrInfoResolver(&bothLoopbacks, nullptr);
  SocketSettings settings;
  settings.preferIpv6 = true;
  RecordingLog log;
  // Names under .invalid are reserved and do not resolve, so success here depends on the resolver
  // set above.
  ConnectResult r = connectTo("dual.invalid", v4.port, settings, nullptr, &log);
  EXPECT_TRUE(r.ok) << log.joined();
  EXPECT_EQ(r.family, WS_AF_INET);
  EXPECT_EQ(r.address, "127.0.0.1");
  EXPECT_TRUE(ipv4FallbackWorked.load());
  EXPECT_TRUE(settings.preferIpv6);  // switched back after the pass

  // From now on IPv4 is tried first: one connect, no refusal.
  log.lines.clear();
  // Same name, port and settings as before, with preferIpv6 still true, so the remembered flag is
  // what changes the order.
  r = connectTo("dual.invalid", v4.port, settings, nullptr, &log);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(log.has("info:Connection attempt failed.")) << log.joined();
  // The resolver hook and the flag outlive this test, so both are put back for whatever runs next
  // in the process.
  setAddrInfoResolver(nullptr, nullptr);
  ipv4FallbackWorked.store(false);
}

TEST(SocketConnect, HostNormalizingAndFailReasonLines) {
  VexmoorSocket s;
  SocketParams params(nullptr);
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{" http://example.test/ ", "example.test"},
              {"https://a.test/x/", "a.testx"},
              {"[fe80::1]", "fe80::1"},
              {"[1.2.3.4]", "[1.2.3.4]"},
              {"LocalHost", "127.0.0.1"}};
  for (const auto& row : rows) {
    CharBuilder h;
    h.setString(row.in);
    EXPECT_TRUE(s.normalizeHostname(h, params, nullptr));
    EXPECT_STREQ(h.getString(), row.out) << row.in;
  }
  CharBuilder empty;
  // Without its blanks and scheme nothing is left, and an empty host must fail before any connect
  // is tried.
  empty.setString(" ftp:// ");
  RecordingLog log;
  EXPECT_FALSE(s.normalizeHostname(empty, params, &log));
  EXPECT_EQ(params.connectFailReason, kConnectEmptyHost);
  EXPECT_TRUE(log.has("error:Cannot connect, hostname is zero length"));

  log.lines.clear();
  logConnectFailReason(kConnectRejected, &log);
  logConnectFailReason(6, &log);
  logConnectFailReason(99, &log);
  // Ten lines: a heading at index 0 with three hints after it, the timeout heading at 4 with four
  // hints, and at 9 the bare number 99, which has no text and no hints.
  EXPECT_EQ(log.lines.size(), 1u + 3u + 1u + 4u + 1u);
  EXPECT_EQ(log.lines[0], "ConnectFailReason=Connection rejected");
  EXPECT_EQ(log.lines[3], "error:- Nothing is listening at the remote host:port");
  EXPECT_EQ(log.lines[4], "ConnectFailReason=Timeout");
  EXPECT_EQ(log.lines.back(), "ConnectFailReason=99");
  // Well formed, yet not accepted as a numeric address, unlike 10.0.0.1.
  EXPECT_FALSE(isNumericIpv4("255.255.255.255"));
  EXPECT_TRUE(isNumericIpv4("10.0.0.1"));
}

TEST(SocketConnect, WritableWaitRefusesABrokenOrMissingSocket) {
  VexmoorSocket s;
  SocketParams params(nullptr);
  RecordingLog log;
  EXPECT_FALSE(s.waitWriteableMsHB(100, false, false, params, &log));
  EXPECT_TRUE(params.fatalError);
  EXPECT_TRUE(log.has("error:invalid socket, not ready for writing."));

  // A handle the wait cannot watch (no such descriptor): not writable.
  s.handle = 1000000;
  log.lines.clear();
  EXPECT_FALSE(s.waitWriteableMsHB(100, false, true, params, &log));
  EXPECT_TRUE(params.fatalError);
  EXPECT_TRUE(log.has("error:Socket select for writeable returned an error;")) << log.joined();
  // Taken out again before s is destroyed, because the number is not a descriptor this socket
  // opened.
  s.handle = INVALID_SOCKET;
}

}  // namespace
