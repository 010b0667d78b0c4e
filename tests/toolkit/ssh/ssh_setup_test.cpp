// sshSetupConnection on a socket pair: the test plays a server that sends
// the wrong thing at one step, and reads what the transport sent back.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/ssh/ssh_packet_link.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/socket_settings.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

using io_test::RecordingLog;
using ssh_test::TransportRef;

// Frames a payload as an unencrypted packet. The length field (4), the padding length byte (1),
// the payload and the padding must add up to a multiple of 8, with at least 4 bytes of padding.
// For a one-byte payload, 8 - (6 % 8) gives 2, which is raised to 10: the length field then says 1
// + 1 + 10 = 12 and the packet takes 16 bytes.
std::string wire(const ByteBuffer& payload) {
  std::uint32_t padding = 8 - ((5 + payload.getSize()) % 8);
  if (padding < 4) padding += 8;
  return ssh_test::plainPacket(1 + payload.getSize() + padding, static_cast<std::uint8_t>(padding),
                               ssh_test::textOf(payload), padding);
}

ByteBuffer msg(std::uint8_t type) {
  ByteBuffer b;
  b.appendByte(type);
  return b;
}

// Builds a KEXINIT in wire order: type 20, a 16-byte cookie, ten name lists, a flag and a reserved
// zero. The strict marker travels as one more name in the key exchange list, so it is the only
// difference between the two variants.
ByteBuffer serverKexInit(bool strict) {
  ByteBuffer b = msg(20);
  for (int i = 0; i < 16; ++i) b.appendByte(static_cast<std::uint8_t>(i));
  const std::string kex = std::string("curve25519-sha256@libssh.org") + (strict ? ",kex-strict-s-v00@openssh.com" : "");
  // The order is fixed by the protocol: key exchange, host key, then ciphers, MACs, compression
  // and languages, each as a client-to-server and server-to-client pair. The empty language lists
  // must still be written, or the fields after them would shift.
  for (const std::string& list : {kex, std::string("ssh-ed25519"), std::string("aes128-ctr"),
                                  std::string("aes128-ctr"), std::string("hmac-sha2-256"),
                                  std::string("hmac-sha2-256"), std::string("none"), std::string("none"),
                                  std::string(), std::string()})
    SshWire::appendString(list.c_str(), b);
  SshWire::appendBool(false, b);
  SshWire::appendUint32(0, b);
  return b;
}

// Everything the transport wrote, once it stops writing.
std::string drain(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // No data for 200 ms counts as the end, since the far side stays open and read alone would
    // block.
    if (poll(&p, 1, 200) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// The message types of the plain packets after the version line.
std::vector<ByteBuffer> sentPayloads(const std::string& bytes) {
  // Returns whole payloads with the type byte first, so a caller can go on to read the fields
  // behind it. Without a line end the result is empty.
  std::vector<ByteBuffer> out;
  std::size_t at = bytes.find('\n');
  if (at == std::string::npos) return out;
  for (++at; at + 5 <= bytes.size();) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
    // The length is big-endian. Widening to 32 bits before the shift keeps a high first byte out
    // of the sign bit of int.
    const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    // The length counts the padding length byte, payload and padding, but not itself. Checking it
    // here keeps the subtraction below from wrapping and stops at a packet that is cut short.
    if (length < 1u + p[4] || at + 4 + length > bytes.size()) break;
    ByteBuffer payload;
    payload.append(p + 5, length - 1 - p[4]);
    out.push_back(payload);
    at += 4 + length;
  }
  return out;
}

TEST(SshSetupPair, MessagesOutOfTheirPlace) {
  ByteBuffer ignore = msg(2);
  SshWire::appendString("x", ignore);
  ByteBuffer debug = msg(4);
  SshWire::appendBool(false, debug);
  SshWire::appendString("d", debug);
  SshWire::appendString("", debug);
  // Each row lists the packets that follow the server's version line, the log entry expected, and
  // whether the transport must end with a disconnect message. The last row sends a KEXINIT made of
  // the type byte alone, with no cookie or lists.
  const struct {
    const char* name;
    std::vector<ByteBuffer> server;
    const char* error;
    bool disconnect;
  } kRows[] = {
      {"IGNORE before a strict KEXINIT", {ignore, serverKexInit(true)},
       "error:Strict key exchange: the server's KEXINIT was not its first packet.", true},
      {"IGNORE after a strict KEXINIT", {serverKexInit(true), ignore},
       "error:Strict key exchange: a message out of its place before NEWKEYS.", true},
      {"DEBUG after a strict KEXINIT", {serverKexInit(true), debug},
       "error:Strict key exchange: a message out of its place before NEWKEYS.", true},
      {"NEWKEYS for the reply, IGNORE and DEBUG skipped", {ignore, serverKexInit(false), ignore, debug, msg(21)},
       "error:Unexpected message received.", true},
      {"a first message that is not KEXINIT", {msg(6)}, "error:Expected the server's KEXINIT.", true},
      {"nothing in common", {msg(20)}, "error:Error in KEXINIT message from server", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    TransportRef t;
    const int far = ssh_test::attachSocketPair(*t);
    ASSERT_GE(far, 0);
    t->m_idleTimeoutMs = 2000;
    std::string in = "SSH-2.0-OpenSSH_9.2p1 test\r\n";
    // All the server's input is queued before the transport runs, so one thread can play both
    // sides.
    for (const ByteBuffer& m : row.server) in += wire(m);
    ASSERT_EQ(write(far, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    SocketSettings settings;
    SocketParams sp(nullptr);
    RecordingLog log;
    log.setVerbose(true);
    // Both start as true so that a cleared flag shows; only retryCompression is checked
    // afterwards.
    bool retryGex = true, retryCompression = true;
    EXPECT_FALSE(t->sshSetupConnection(settings, retryGex, retryCompression, sp, log));
    EXPECT_FALSE(retryCompression);
    EXPECT_TRUE(log.has(row.error)) << log.joined();
    // Only the row for the reply has five packets, so its length selects these extra checks.
    // Another row of five would run into them too.
    if (row.server.size() == 5) {
      EXPECT_TRUE(log.has("info:Received SSH2_MSG_IGNORE"));
      EXPECT_TRUE(log.has("info:Received IGNORE while waiting for KEX init response.")) << log.joined();
      EXPECT_TRUE(log.has("expected=KEX_DH_GEX_GROUP/KEXDH_REPLY")) << log.joined();
      EXPECT_TRUE(log.has("msgType=NEWKEYS")) << log.joined();
    }
    const std::vector<ByteBuffer> sent = sentPayloads(drain(far));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(payloadMsgType(sent.front()), 20u);  // our KEXINIT first
    if (row.disconnect) {
      EXPECT_EQ(payloadMsgType(sent.back()), 1u);
      // Reading starts at 1 to step over the type byte. Reason code 2 is the protocol error of RFC
      // 4253.
      std::uint32_t pos = 1, code = 0;
      ASSERT_TRUE(SshWire::readUint32(sent.back(), pos, code));
      EXPECT_EQ(code, 2u);
      EXPECT_TRUE(sp.fatalError);
    } else {
      EXPECT_NE(payloadMsgType(sent.back()), 1u);
    }
    close(far);
  }
}

}  // namespace
