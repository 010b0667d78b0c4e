#pragma once
// The wire form of a plaintext packet (packet_length onward, any lengths)
// as a transport's outgoing state protects it, made step by step apart
// from the packet writer: tests and fuzz targets hand the reader packets
// whose every field they choose. Uses up one outgoing sequence number.
#include <cstdint>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/ssh/ssh_transport.h"

namespace ssh_test {

inline std::string sealPacket(SshTransport& t, const std::string& plainPacket) {
  std::string wire = plainPacket;
  const std::uint32_t seq = t.m_outSeqNum++;
  if (wire.size() < 4) return wire;
  if (t.m_outCipherAlg == SshCipher::kChaCha20Poly1305) {
    auto* w = reinterpret_cast<std::uint8_t*>(wire.data());
    chachaCryptLength(t.m_outChaCha, w, seq);
    chachaXor(t.m_outChaCha.main, w + 4, static_cast<std::uint32_t>(wire.size() - 4));
    wire.append(16, '\0');
    polyTag(t.m_outChaCha, reinterpret_cast<std::uint8_t*>(wire.data()), static_cast<std::uint32_t>(wire.size() - 16),
            seq);
    return wire;
  }
  std::string mac;
  if (t.m_outMacAlg != SshMac::kNone) {
    std::string input;
    for (int shift = 24; shift >= 0; shift -= 8) input += static_cast<char>(seq >> shift);
    input += plainPacket;
    std::uint8_t out[64];
    Hmac::compute(input.data(), input.size(), t.m_outMacKey.getData(), t.m_outMacKey.getSize(),
                  static_cast<int>(t.m_outHmacHash), out);
    mac.assign(reinterpret_cast<const char*>(out), t.m_outMacLen);
  }
  if (t.m_outCipherAlg != SshCipher::kNone && t.m_outCipher) {
    NullLog log;
    ByteBuffer encrypted;
    t.m_outCipher->encryptSegment(&t.m_outCipherContext, t.m_outCipherSettings,
                                  reinterpret_cast<const std::uint8_t*>(wire.data()),
                                  static_cast<std::uint32_t>(wire.size()), encrypted, log);
    wire.assign(reinterpret_cast<const char*>(encrypted.getData()), encrypted.getSize());
  }
  return wire + mac;
}

}  // namespace ssh_test
