// readSshPacket under every protection, fed from a socket pair whose far
// end sends the input. The first byte picks the state in force (cipher,
// MAC, compression; keys fixed) and, with its top bit, whether the rest is
// sent as it is or cut into plaintext packets (a 2-byte length, then the
// packet from packet_length on) that are protected first, so that what
// lies behind the MAC or tag is reached too. Packets are read until one
// fails; an accepted payload is never empty nor above the bounds, a failed
// read hands nothing on.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/toolkit/ssh/ssh_packet_seal.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/net/vexmoor_socket.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

struct State {
  std::uint32_t cipher;
  std::uint32_t mac;
  std::uint32_t compression;
};
const State kStates[] = {
    {SshCipher::kNone, SshMac::kNone, SshCompression::kNone},
    {SshCipher::kNone, SshMac::kNone, SshCompression::kZlib},
    {SshCipher::kNone, SshMac::kHmacSha1_96, SshCompression::kNone},
    {SshCipher::kChaCha20Poly1305, SshMac::kNone, SshCompression::kNone},
    {SshCipher::kChaCha20Poly1305, SshMac::kNone, SshCompression::kZlib},
    {SshCipher::kAes128Ctr, SshMac::kHmacSha256, SshCompression::kNone},
    {SshCipher::kAes256Ctr, SshMac::kHmacSha512, SshCompression::kZlib},
    {SshCipher::kAes192Cbc, SshMac::kHmacSha1, SshCompression::kNone},
    {SshCipher::kTwofish128Cbc, SshMac::kHmacMd5, SshCompression::kNone},
    {SshCipher::kBlowfishCbc, SshMac::kHmacRipemd160, SshCompression::kNone},
    {SshCipher::kTripleDesCbc, SshMac::kHmacSha1, SshCompression::kZlib},
    {SshCipher::kArcfour256, SshMac::kHmacSha256, SshCompression::kNone},
};

ByteBuffer pattern(std::uint32_t n, std::uint8_t seed) {
  ByteBuffer b;
  for (std::uint32_t i = 0; i < n; ++i) b.appendByte(static_cast<std::uint8_t>(seed + i * 7));
  return b;
}

bool install(SshTransport& t, bool outgoing, const State& s) {
  NullLog log;
  const SshCipherRow* c = sshCipherById(s.cipher);
  const SshMacRow* m = sshMacById(s.mac);
  (outgoing ? t.m_outCompression : t.m_inCompression) = s.compression;
  return t.installPacketKeys(outgoing, s.cipher, s.mac, pattern(c->keyBytes, 1), pattern(c->ivBytes, 2),
                             pattern(m->keyBytes, 3), log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 65536) return 0;
  const State& state = kStates[(data[0] & 0x7F) % (sizeof kStates / sizeof kStates[0])];
  const bool sealed = (data[0] & 0x80) != 0;
  SshTransport* receiver = createSshTransport();
  SshTransport* sender = createSshTransport();
  if (!receiver || !sender || !install(*receiver, false, state) || !install(*sender, true, state)) std::abort();

  std::string wire;
  if (!sealed) {
    wire.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  } else {
    for (std::size_t at = 1; at + 2 <= size;) {
      const std::size_t n = std::min<std::size_t>((std::size_t(data[at]) << 8) | data[at + 1], size - at - 2);
      wire += ssh_test::sealPacket(*sender, std::string(reinterpret_cast<const char*>(data + at + 2), n));
      at += 2 + n;
    }
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  {
    auto raw = receiver->m_endpoint.lockRawSocket();
    raw->adoptAcceptedHandle(static_cast<SOCKET>(fds[0]), false, false);
    receiver->m_endpoint.releaseRawSocket();
  }
  receiver->m_idleTimeoutMs = 20;
  // What the socket buffer does not take is left out: the reader sees the
  // end of the stream there.
  std::size_t written = 0;
  while (written < wire.size()) {
    const ssize_t n = ::send(fds[1], wire.data() + written, wire.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  shutdown(fds[1], SHUT_WR);

  NullLog log;
  for (int packets = 0; packets < 1000; ++packets) {
    SocketParams sp(nullptr);
    ByteBuffer payload;
    if (!receiver->readSshPacket(payload, false, 20, sp, log)) {
      if (!payload.isEmpty()) std::abort();
      break;
    }
    if (payload.isEmpty()) std::abort();
    const std::uint32_t bound = state.compression ? SshTransport::kMaxDecompressedPayload
                                                  : SshTransport::kMaxPacketLength;
    if (payload.getSize() > bound) std::abort();
  }
  close(fds[1]);
  receiver->decRef();
  sender->decRef();
  return 0;
}
