/*
 * Checks an endpoint that carries bytes over its own raw socket or over an inner connection, and
 * that can also hold received bytes in `pendingReceive`. The tests put it on one end of a loopback
 * pair, let the other end play the server, and compare what arrives. Reads take the pending bytes
 * first and turn to a transport when those run out. A count of uses in progress lets one thread
 * see that another is inside a read, and detaching the transport has to end such a read early.
 */
#include "toolkit/net/tls_endpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/net/socket_peers.h"
#include "toolkit/net/socket2.h"
#include "toolkit/net/socket_params.h"

namespace {

using io_test::RecordingLog;
using sock_test::Pair;

using Clock = std::chrono::steady_clock;

// Goes by getSize() and not by a terminating zero, so the comparison covers exactly the bytes in
// the buffer.
std::string text(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize()); }

// An endpoint over the client side of a fresh loopback pair.
struct EndpointPair {
  // Moves the client socket of the pair into the endpoint. `ok` stays false when the pair or the
  // takeover failed, so a test asserts it before it uses the rest. The release follows the lock
  // whether or not a raw socket came back.
  EndpointPair() {
    if (!pair.ok) return;
    auto raw = endpoint.lockRawSocket();
    ok = raw && raw->takeOverSocket(pair.client);
    endpoint.releaseRawSocket();
  }
  bool serverSends(const char* s) {
    SocketParams params(nullptr);
    std::uint32_t sent = 0;
    // The length comes from strlen, so the terminating zero is not sent and the text cannot
    // contain a zero byte.
    return pair.server.sockSend(reinterpret_cast<const std::uint8_t*>(s), static_cast<std::uint32_t>(strlen(s)), 0,
                                false, false, 2000, sent, nullptr, params);
  }
  Pair pair;
  // Declared after `pair`, so it is destroyed first, while the pair still exists.
  TlsEndpoint endpoint;
  bool ok = false;
};

TEST(TlsEndpoint, PendingBytesComeFirst) {
  TlsEndpoint e;
  e.pendingReceive.appendStr("0123456789");
  ByteBuffer out;
  SocketParams params(nullptr);
  ASSERT_TRUE(e.readN_ssh(4, out, false, 1000, params, nullptr));
  EXPECT_EQ(text(out), "0123");
  EXPECT_EQ(text(e.pendingReceive), "456789");
  EXPECT_TRUE(e.pollDataAvailable(params, nullptr));
  EXPECT_TRUE(e.waitReadable(1000, params, nullptr));
  EXPECT_EQ(e.rawSocket, nullptr);  // no transport was touched or made

  // More than is pending: the rest would need the inner connection.
  RecordingLog log;
  // Asks for 10 with 6 pending: the six are appended to the "0123" already in `out`, then the read
  // fails for want of the other four. A failed read can therefore have added bytes and emptied the
  // pending buffer.
  EXPECT_FALSE(e.readN_ssh(10, out, false, 1000, params, &log));
  EXPECT_EQ(text(out), "0123456789");
  EXPECT_EQ(e.pendingReceive.getSize(), 0u);
  EXPECT_TRUE(log.has("error:No connection anymore."));
  EXPECT_FALSE(e.pollDataAvailable(params, nullptr));

  // recvN serves the pending bytes too.
  e.pendingReceive.appendStr("abc");
  std::uint8_t two[2];
  // `n` carries the room in and the number of bytes received out.
  std::uint32_t n = 2;
  EXPECT_TRUE(e.recvN(two, n, false, 100, params, nullptr));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(two), 2), "ab");
  // One byte, "c", is still pending here, and ending the endpoint discards it.
  e.terminateEndpoint(0, nullptr, nullptr, true);
  EXPECT_EQ(e.pendingReceive.getSize(), 0u);
}

TEST(TlsEndpoint, WithoutTransportOrTunnel) {
  TlsEndpoint e;
  SocketParams params(nullptr);
  RecordingLog log;
  // Closing a tunnel that does not exist counts as success, while opening a channel without a
  // connection is an error.
  EXPECT_TRUE(e.sshTlsEndpointCloseTunnel(params, &log));
  EXPECT_TRUE(log.has("info:No SSH tunnel connection exists."));
  EXPECT_FALSE(e.openSshChannel("h", 22, nullptr, params, &log));
  EXPECT_TRUE(log.has("error:Cannot open SSH channel -- no SSH connection exists."));
  ByteBuffer buf;
  // Starts at 5 so that the 0 expected below proves that a failed send resets the count.
  std::uint32_t sent = 5;
  EXPECT_FALSE(e.sendBytes(reinterpret_cast<const std::uint8_t*>("x"), 1, 0, false, 100, sent, nullptr, params));
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(params.connKind, 2);
  EXPECT_FALSE(e.isConnected(nullptr));
  EXPECT_TRUE(e.sendFinOnly(nullptr));
  EXPECT_EQ(e.useCount(), 0);
}

TEST(TlsEndpoint, ForwardsToTheRawSocket) {
  EndpointPair p;
  ASSERT_TRUE(p.ok);
  TlsEndpoint& e = p.endpoint;
  SocketParams params(nullptr);
  // Both parts go out in one send. The line read has to stop after the LF and leave "hello" for
  // the next read.
  ASSERT_TRUE(p.serverSends("SSH-2.0-peer\r\nhello"));
  ByteBuffer line;
  ASSERT_TRUE(e.readLineLf(line, 2000, nullptr, params));
  EXPECT_EQ(text(line), "SSH-2.0-peer\r\n");
  ByteBuffer out;
  // The ">" shows that a receive appends to the buffer and does not replace its content.
  out.appendStr(">");
  ASSERT_TRUE(e.tlsRecvN(5, out, 2000, params, nullptr));
  EXPECT_EQ(text(out), ">hello");
  // Everything sent has been read by now, so this wait runs out, and the flag in `params` marks
  // the failure as a timeout.
  EXPECT_FALSE(e.tlsRecvN(1, out, kWaitOnce, params, nullptr));
  EXPECT_TRUE(params.timedOutFlag);
  // Room that cannot be reserved fails and leaves no use behind.
  EXPECT_FALSE(e.tlsRecvN(0xFFFFFFF0u, out, 100, params, nullptr));
  EXPECT_EQ(e.useCount(), 0);

  ByteBuffer data;
  data.appendStr("ping");
  std::uint32_t sent = 0;
  ASSERT_TRUE(e.tlsSendBytes(data, 0, true, 2000, sent, nullptr, params));
  EXPECT_EQ(sent, 4u);
  EXPECT_TRUE(e.isConnected(nullptr));
  CharBuilder addr;
  std::int32_t port = 0;
  EXPECT_TRUE(e.getPeerAddress(addr, port, nullptr));
  EXPECT_STREQ(addr.getString(), "127.0.0.1");
  EXPECT_EQ(static_cast<std::uint32_t>(port), p.pair.listener.port);
  EXPECT_TRUE(e.terminateEndpoint(0, nullptr, nullptr, true));
  EXPECT_TRUE(e.isInvalid());
}

// The uses in progress, read under the endpoint's lock.
std::int32_t usesOf(TlsEndpoint& e) {
  e.enter();
  const std::int32_t n = e.useCount();
  e.leave();
  return n;
}

TEST(TlsEndpoint, DetachWhileAnotherThreadReceives) {
  for (int round = 0; round < 2; ++round) {
    auto p = std::make_unique<EndpointPair>();
    ASSERT_TRUE(p->ok);
    TlsEndpoint* endpoint = &p->endpoint;
    // Starts as true, so a false after the join can only come from recvN.
    bool received = true;
    std::thread reader([endpoint, &received] {
      SocketParams params(nullptr);
      std::uint8_t b[16];
      std::uint32_t n = sizeof b;
      received = endpoint->recvN(b, n, false, 20000, params, nullptr);
    });
    while (usesOf(*endpoint) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto t = Clock::now();
    // After the reset `endpoint` points to a destroyed object, so the field is looked at in the
    // other branch only.
    if (round == 1) {
      p.reset();  // the destructor detaches too
    } else {
      endpoint->detachTransport();
      EXPECT_EQ(endpoint->rawSocket, nullptr);
    }
    // The reader alone could hold on for 20000 ms, so a detach that merely sat out that wait would
    // miss this limit.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 2000);
    reader.join();
    EXPECT_FALSE(received);
  }
}

}  // namespace

namespace {

// An endpoint over an inner connection (here a plain Socket2 on the client
// side of a loopback pair; a tunnelled one goes the same way).
TEST(TlsEndpoint, InnerConnectionCarriesTheBytes) {
  Pair pair;
  ASSERT_TRUE(pair.ok);
  Socket2* inner = Socket2::create();
  ASSERT_NE(inner, nullptr);
  // The test's own reference keeps `inner` valid after the endpoint lets go. Together with the
  // endpoint's reference it makes the 2 checked below.
  inner->incRef();
  ASSERT_TRUE(inner->rawSocket.takeOverSocket(pair.client));
  TlsEndpoint e;
  e.setInnerConnection(inner);
  EXPECT_TRUE(e.hasInnerConnection());
  EXPECT_EQ(inner->refCount(), 2);
  EXPECT_EQ(e.rawSocket, nullptr);

  SocketParams params(nullptr);
  std::uint32_t sent = 0;
  ASSERT_TRUE(e.sendBytes(reinterpret_cast<const std::uint8_t*>("hello"), 5, 4096, true, 2000, sent, nullptr, params));
  EXPECT_EQ(sent, 5u);
  std::uint8_t got[5] = {};
  std::uint32_t n = 5;
  ASSERT_TRUE(pair.server.sockRecvN(got, n, false, 2000, params, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), "hello");
  EXPECT_TRUE(e.isConnected(nullptr));

  // 4096 arrive when 100 are asked for: the rest waits in the endpoint.
  std::string block(4096, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(pair.server.sockSend(reinterpret_cast<const std::uint8_t*>(block.data()), 4096, 0, false, false, 2000,
                                   sent, nullptr, params));
  ByteBuffer out;
  std::uint32_t total = 0;
  // Reads 40 parts of 100 bytes. At 4000 another part would pass 4096, so the break below ends the
  // loop with 96 bytes unread.
  while (total < 4096) {
    ByteBuffer part;
    ASSERT_TRUE(e.tlsRecvN(100, part, 2000, params, nullptr));
    ASSERT_EQ(part.getSize(), 100u);
    out.appendBuffer(part);
    total += 100;
    if (total == 100) {
      EXPECT_GT(e.pendingReceive.getSize(), 0u);
      EXPECT_TRUE(e.pollDataAvailable(params, nullptr));
    }
    if (total + 100 > 4096) break;
  }
  EXPECT_EQ(text(out), block.substr(0, out.getSize()));

  // The peer goes: the bytes it sent are still served, then the read fails.
  pair.server.terminateConnection(false, 100, nullptr, nullptr);
  // 4096 - 4000 = 96. These bytes must still come although the peer has closed, and the read after
  // them has nothing left to return.
  const std::uint32_t left = 4096u - out.getSize();
  ByteBuffer rest;
  ASSERT_TRUE(e.tlsRecvN(left, rest, 2000, params, nullptr));
  EXPECT_EQ(text(rest), block.substr(4096 - left));
  RecordingLog log;
  EXPECT_FALSE(e.tlsRecvN(10, rest, 2000, params, &log));

  e.detachTransport();
  EXPECT_FALSE(e.hasInnerConnection());
  EXPECT_EQ(inner->refCount(), 1) << "the endpoint kept its reference";
  inner->decRef();
}

}  // namespace
