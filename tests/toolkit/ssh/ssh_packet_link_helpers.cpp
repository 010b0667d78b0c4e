/*
 * Carries SSH packets between two transports by hand, over two Unix socket pairs whose far ends
 * the link owns. A packet goes from the sender's write, through take and give, to the receiver's
 * read, so a test can alter the bytes in between. Keys come from a fixed pattern and are installed
 * for that one direction, sender out and receiver in. Reads that find nothing give up after about
 * two seconds instead of hanging the test.
 */
#include "tests/toolkit/ssh/ssh_packet_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/toolkit/ssh/ssh_packet_seal.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/ssh/ssh_algorithms.h"

namespace ssh_test {

// The transport takes over pair[0]; the caller owns the returned descriptor and must close it.
int attachSocketPair(SshTransport& t) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
  VexmoorSocket adopted;
  adopted.adoptAcceptedHandle(static_cast<SOCKET>(pair[0]), false, false);
  auto raw = t.m_endpoint.lockRawSocket();
  if (!raw) {
    close(pair[1]);
    return -1;
  }
  raw->takeOverSocket(adopted);
  t.m_endpoint.releaseRawSocket();
  return pair[1];
}

ByteBuffer patternBytes(std::uint32_t n, std::uint8_t seed) {
  ByteBuffer b;
  // Fixed arithmetic cut to a byte: seed 1 starts 37, 48, 59. The same arguments give the same key
  // on both sides.
  for (std::uint32_t i = 0; i < n; ++i) b.appendByte(static_cast<std::uint8_t>(seed * 37 + i * 11 + (i >> 3)));
  return b;
}

ByteBuffer bytesOf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}

std::string textOf(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

std::string plainPacket(std::uint32_t packetLength, std::uint8_t paddingLength, const std::string& payload,
                        std::uint32_t paddingBytes) {
  std::string p;
  // Big-endian, as SSH wants it. A consistent packet is plainPacket(12, 10, "x", 10): 12 = 1 + 1 +
  // 10, and 16 bytes in all.
  for (int shift = 24; shift >= 0; shift -= 8) p += static_cast<char>(packetLength >> shift);
  p += static_cast<char>(paddingLength);
  p += payload;
  p += std::string(paddingBytes, '\0');
  return p;
}

PacketLink::PacketLink() {
  if (!sender.t || !receiver.t) return;
  m_senderFar = attachSocketPair(*sender);
  m_receiverFar = attachSocketPair(*receiver);
  sender->m_idleTimeoutMs = 2000;
  receiver->m_idleTimeoutMs = 2000;
}

PacketLink::~PacketLink() {
  if (m_senderFar >= 0) close(m_senderFar);
  if (m_receiverFar >= 0) close(m_receiverFar);
}

bool PacketLink::install(std::uint32_t cipherId, std::uint32_t macId, LogSink& log, std::uint8_t seed) {
  const SshCipherRow* cipher = sshCipherById(cipherId);
  const SshMacRow* mac = sshMacById(macId);
  // Unknown ids stop here, before the rows are read for key sizes.
  if (!cipher || !mac) return false;
  const ByteBuffer key = patternBytes(cipher->keyBytes, seed);
  const ByteBuffer iv = patternBytes(cipher->ivBytes, static_cast<std::uint8_t>(seed + 1));
  const ByteBuffer macKey = patternBytes(mac->keyBytes, static_cast<std::uint8_t>(seed + 2));
  return sender->installPacketKeys(true, cipherId, macId, key, iv, macKey, log) &&
         receiver->installPacketKeys(false, cipherId, macId, key, iv, macKey, log);
}

std::string PacketLink::take(std::size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{m_senderFar, POLLIN, 0};
    // The two seconds apply to each wait, not to the whole call. Bytes already read are dropped on
    // failure.
    if (poll(&p, 1, 2000) <= 0) return "";
    char buf[65536];
    // Never asks for more than is missing, so a following packet stays in the socket.
    const std::size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    const ssize_t got = read(m_senderFar, buf, want);
    if (got <= 0) return "";
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

std::string PacketLink::takeAvailable() {
  std::string out;
  for (;;) {
    pollfd p{m_senderFar, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return out;
    char buf[65536];
    const ssize_t got = read(m_senderFar, buf, sizeof buf);
    if (got <= 0) return out;
    out.append(buf, static_cast<std::size_t>(got));
  }
}

bool PacketLink::give(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Runs before the receiver reads, often in the same thread, so the bytes must fit into the
    // socket buffer or the write blocks.
    const ssize_t n = write(m_receiverFar, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Shuts down one direction without closing, because the destructor still closes the descriptor.
void PacketLink::endReceiverInput() { shutdown(m_receiverFar, SHUT_WR); }

bool PacketLink::send(const ByteBuffer& payload, std::string& wire, LogSink& log, std::uint32_t* packetSize) {
  std::uint32_t size = 0;
  if (!sender->sendMessageInOnePacket("TEST", nullptr, payload, size, sp, log)) return false;
  if (packetSize) *packetSize = size;
  // The reported size leaves out the MAC or tag: a 16-byte packet under hmac-sha256 takes 48
  // bytes.
  wire = take(size + sender->m_outMacLen);
  return !wire.empty();
}

bool PacketLink::receive(ByteBuffer& out, LogSink& log) {
  return receiver->readSshPacket(out, false, 2000, sp, log);
}

bool PacketLink::roundTrip(const ByteBuffer& payload, ByteBuffer& received, LogSink& log) {
  std::string wire;
  return send(payload, wire, log) && give(wire) && receive(received, log);
}

std::string PacketLink::seal(const std::string& plainPacket) { return sealPacket(*sender, plainPacket); }

}  // namespace ssh_test
