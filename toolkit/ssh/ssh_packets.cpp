// The binary packet protocol (RFC 4253, 6): every message in one packet,
// packet_length | padding_length | payload | padding | MAC, the payload
// compressed when zlib is in force, the packet protected by
// chacha20-poly1305@openssh.com or by a cipher and an HMAC over the
// sequence number and the plaintext (encrypt-and-MAC).
//
// Writing: compress, pad, protect, send, count the sequence number.
// Reading: the first block (decrypted) gives packet_length, which is
// checked before anything else is read; then the rest in one receive, the
// tag or MAC checked before any plaintext is looked at, the padding
// checked, the payload taken out and decompressed.
#include <cstring>

#include "toolkit/core/data_chunk_list.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/crypto/byte_order.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/net/socket_params.h"
#include "toolkit/pubkey/ssh_wire.h"
#include "toolkit/ssh/ssh_algorithms.h"
#include "toolkit/ssh/ssh_progress_pause.h"
#include "toolkit/ssh/ssh_transport.h"

namespace {

constexpr std::uint32_t kMsgNewKeys = 21;
// Messages below this are transport and key-exchange messages.
constexpr std::uint32_t kFirstServiceMsg = 50;
constexpr std::uint32_t kTagLength = 16;

// The time-out of a wait that must not be cut short: the idle time-out,
// raised to the floor (0 stays 0, which the socket takes as its own long
// wait).
std::uint32_t atLeast(std::uint32_t timeoutMs, std::uint32_t floorMs) {
  return timeoutMs != 0 && timeoutMs < floorMs ? floorMs : timeoutMs;
}

// Wipes a stack block of plaintext when the read ends.
class BlockWipe {
 public:
  BlockWipe(void* p, std::uint32_t n) : m_p(p), m_n(n) {}
  BlockWipe(const BlockWipe&) = delete;
  BlockWipe& operator=(const BlockWipe&) = delete;
  ~BlockWipe() { secureZero(m_p, m_n); }

 private:
  void* m_p;
  std::uint32_t m_n;
};

}  // namespace

std::uint32_t payloadMsgType(const ByteBuffer& payload) {
  return payload.getSize() ? payload.getData()[0] : 999999u;
}

void SshTransport::resetPacketState() {
  delete m_inCipher;
  m_inCipher = nullptr;
  delete m_outCipher;
  m_outCipher = nullptr;
  m_inCipherAlg = m_outCipherAlg = SshCipher::kNone;
  m_inMacAlg = m_outMacAlg = SshMac::kNone;
  m_inMacLen = m_outMacLen = 0;
  m_inCompression = m_outCompression = SshCompression::kNone;
  m_inZlibBegin = m_outZlibBegin = true;
  m_storeOnlyCount = 0;
  m_inBlockSize = 4;
  m_inChaCha.wipe();
  m_outChaCha.wipe();
  m_inMacKey.secureClear();
  m_outMacKey.secureClear();
  m_strictKex = false;
  m_serverKexInitSeen = false;
  m_hostKeyChecked = false;
  // A new connection has its own session and its own first host key.
  m_sessionId.secureClear();
  m_firstHostKey.clear();
  m_rekeyInProgress = false;
  m_heldMessages.secureClear();
}

bool SshTransport::installPacketKeys(bool outgoing, std::uint32_t cipherId, std::uint32_t macId, const ByteBuffer& key,
                                     const ByteBuffer& iv, const ByteBuffer& macKey, LogSink& log) {
  LockGuard lock(this);
  const SshCipherRow* cipherRow = sshCipherById(cipherId);
  const SshMacRow* macRow = sshMacById(macId);
  if (!cipherRow || !macRow) {
    log.logError("Unknown cipher or MAC id.");
    log.logDataUint("cipherId", cipherId);
    log.logDataUint("macId", macId);
    return false;
  }
  SymCipher*& cipher = outgoing ? m_outCipher : m_inCipher;
  SymCipherSettings& settings = outgoing ? m_outCipherSettings : m_inCipherSettings;
  CipherContext& context = outgoing ? m_outCipherContext : m_inCipherContext;
  SshChaChaPoly& chacha = outgoing ? m_outChaCha : m_inChaCha;
  delete cipher;
  cipher = nullptr;
  context.reset();
  chacha.wipe();
  settings.key.secureClear();
  settings.iv.secureClear();
  // Until the new state is complete, nothing is in force in this direction.
  (outgoing ? m_outCipherAlg : m_inCipherAlg) = SshCipher::kNone;
  (outgoing ? m_outMacAlg : m_inMacAlg) = SshMac::kNone;
  (outgoing ? m_outMacLen : m_inMacLen) = 0;
  if (!outgoing) m_inBlockSize = 4;

  const bool isChaCha = cipherId == SshCipher::kChaCha20Poly1305;
  if (isChaCha) {
    if (key.getSize() < 64) {
      log.logError(outgoing ? "chacha20 outgoing key size not equal to 64 bytes."
                            : "chacha20 incoming key size not equal to 64 bytes.");
      log.logDataUint("keySize", key.getSize());
      return false;
    }
    chachaPolySetKey(chacha, key.getData());
  } else {
    cipher = SymCipher::createById(cipherRow->symId);
    if (!cipher) {
      log.logError("Failed to create the cipher object.");
      return false;
    }
    settings.setKeyLength(cipherRow->keyBits, cipherRow->symId);
    settings.mode = cipherRow->mode;
    settings.arc4Drop1536 = cipherRow->symId == CipherId::kArc4 ? 1 : 0;
    // Packets are always whole blocks: nothing is ever padded here.
    settings.paddingScheme = 3;
    settings.key.appendBuffer(key);
    settings.setIv(iv);
    if (cipher->blockSize > 1) context.loadIv(cipher->blockSize, settings);
    if (!cipher->initCrypt(outgoing, settings, &context, log)) {
      log.logError(outgoing ? "Outgoing chacha20 init failed." : "Incoming chacha20 init failed.");
      delete cipher;
      cipher = nullptr;
      return false;
    }
    if (!outgoing) {
      m_inBlockSize = cipher->blockSize > 0 ? static_cast<std::uint32_t>(cipher->blockSize) : 4;
      if (cipher->blockSize == 0) log.logError("Encryption algorithm block size was 0?");
    }
  }
  ByteBuffer& inForce = outgoing ? m_outMacKey : m_inMacKey;
  inForce.secureClear();
  inForce.appendBuffer(macKey);
  (outgoing ? m_outHmacHash : m_inHmacHash) = static_cast<std::uint32_t>(macRow->hashId);
  (outgoing ? m_outMacLen : m_inMacLen) = isChaCha ? kTagLength : macRow->macBytes;
  (outgoing ? m_outMacAlg : m_inMacAlg) = macId;
  (outgoing ? m_outCipherAlg : m_inCipherAlg) = cipherId;
  return true;
}

bool SshTransport::packetMac(bool outgoing, std::uint32_t sequenceNumber, const std::uint8_t* lengthField,
                             const std::uint8_t* rest, std::uint32_t restLength, ByteBuffer& out, LogSink& log) {
  const SshMacRow* row = sshMacById(outgoing ? m_outMacAlg : m_inMacAlg);
  const ByteBuffer& key = outgoing ? m_outMacKey : m_inMacKey;
  if (!row) return false;
  std::uint8_t seq[4];
  crypto_bytes::store32be(seq, sequenceNumber);
  DataChunkList pieces;
  pieces.add(nullptr, 0);  // the HMAC's own inner pad goes here
  pieces.add(seq, 4);
  pieces.add(lengthField, 4);
  pieces.add(rest, restLength);
  out.clear();
  if (!Hmac::computeChunks(pieces, key.getData(), key.getSize(), row->hashId, out, log)) return false;
  if (out.getSize() > row->macBytes) out.shorten(out.getSize() - row->macBytes);
  return true;
}

// ---- writing

bool SshTransport::compressPayload(const ByteBuffer& payload, LogSink& log) {
  m_compressedOut.clear();
  if (m_outZlibBegin) {
    if (!m_outZlib.beginCompress(m_compressedOut, &log)) {
      log.logError("Failed to begin zlib compression.");
      return false;
    }
    m_outZlibBegin = false;
  }
  const bool storeOnly = m_storeOnlyCount > 0;
  if (storeOnly) --m_storeOnlyCount;
  if (!m_outZlib.moreCompress(payload, storeOnly, m_compressedOut, &log, nullptr)) {
    log.logError("Failed to compress the SSH payload.");
    return false;
  }
  // Data that hardly compresses is stored for a while: it costs little.
  const std::uint32_t p = payload.getSize();
  if (!storeOnly && p > ZlibStream::kMinCompressed && m_compressedOut.getSize() > p - p / 8) m_storeOnlyCount = 16;
  return true;
}

bool SshTransport::sendMessage(const char* name, const char* detail, const ByteBuffer& payload, SocketParams& sp,
                               LogSink& log) {
  std::uint32_t packetSize = 0;
  return sendMessageInOnePacket(name, detail, payload, packetSize, sp, log);
}

bool SshTransport::sendMessageInOnePacket(const char* name, const char* detail, const ByteBuffer& payload,
                                          std::uint32_t& packetSize, SocketParams& sp, LogSink& log) {
  LockGuard lock(this);
  packetSize = 0;
  if (m_rekeyInProgress && payloadMsgType(payload) >= kFirstServiceMsg) {
    if (m_readDepth > 0) {
      // The reader answers on the way (a CLOSE, a FAILURE): the answer
      // follows the new keys.
      m_heldMessages.setSecure(true);
      return SshWire::appendUint32(payload.getSize(), m_heldMessages) &&
             m_heldMessages.append(payload.getData(), payload.getSize());
    }
    if (!finishRekey(sp, log)) return false;
  }
  if (m_keepSessionLog && name) {
    if (!detail) {
      sessionLogAppend("TRAN> ", name, "\r\n");
    } else {
      CharBuilder line;
      line.append(name);
      line.append(": ");
      line.append(detail);
      sessionLogAppend("TRAN> ", line.getString(), line.endsWith("\r\n") ? "" : "\r\n");
    }
  }
  m_lastSendTick = tickCount();
  if (payload.getSize() == 0) {
    log.logError("An SSH message cannot be empty.");
    return false;
  }
  if (payload.getSize() > kMaxSentPayload) {
    log.logError("The message is too large for one SSH packet.");
    log.logDataUint("payloadSize", payload.getSize());
    return false;
  }
  const bool newKeys = payloadMsgType(payload) == kMsgNewKeys;

  const ByteBuffer* body = &payload;
  if (m_outCompression != SshCompression::kNone) {
    if (!compressPayload(payload, log)) return false;
    body = &m_compressedOut;
  }

  const bool isChaCha = m_outCipherAlg == SshCipher::kChaCha20Poly1305;
  const std::uint32_t bs = sshPacketBlockSize(m_outCipherAlg);
  const std::uint32_t p = body->getSize();
  // Under chacha20-poly1305 the length field is not part of what is
  // padded to the block.
  const std::uint32_t c = isChaCha ? 4 : 0;
  const std::uint32_t paddingLength = ((bs - ((p + 9 - c) % bs)) % bs) + 4;
  const std::uint32_t total = p + 5 + paddingLength;
  const std::uint32_t packetLength = total - 4;
  packetSize = total;

  ByteBuffer* wire = &m_packet;
  m_packet.clear();
  if (isChaCha) {
    std::uint8_t* w = m_packet.getAppendPtr(total + kTagLength);
    if (!w) {
      log.logError("Out of memory.");
      return false;
    }
    crypto_bytes::store32be(w, packetLength);
    chachaCryptLength(m_outChaCha, w, m_outSeqNum);
    w[4] = static_cast<std::uint8_t>(paddingLength);
    if (p) std::memcpy(w + 5, body->getData(), p);
    if (!R250::fillRandom(paddingLength, w + 5 + p)) {
      log.logError("Failed to generate random bytes.");
      return false;
    }
    chachaXor(m_outChaCha.main, w + 4, packetLength);
    polyTag(m_outChaCha, w, total, m_outSeqNum);
    m_packet.addToSize(total + kTagLength);
  } else {
    if (!m_packet.ensureCapacity(total + 64) || !m_packet.appendUInt32BE(packetLength) ||
        !m_packet.appendByte(static_cast<std::uint8_t>(paddingLength)) || !m_packet.appendBuffer(*body)) {
      log.logError("Out of memory.");
      return false;
    }
    if (!R250::randomBytes(paddingLength, m_packet)) {
      log.logError("Failed to generate random bytes.");
      return false;
    }
    if (m_outCipherAlg != SshCipher::kNone) {
      m_encryptedOut.clear();
      if (!m_outCipher) {
        log.logError("No output encryptor!");
        return false;
      }
      m_outCipher->encryptSegment(&m_outCipherContext, m_outCipherSettings, m_packet.getData(), m_packet.getSize(),
                                  m_encryptedOut, log);
      if (m_encryptedOut.getSize() != m_packet.getSize()) {
        log.logError("Size of encrypted data changed!");
        log.logDataUint("unencryptedPacketSize", m_packet.getSize());
        log.logDataUint("encryptedPacketSize", m_encryptedOut.getSize());
        sessionLogAppend("TRAN* ", "Failed to encrypt.", "\r\n");
        return false;
      }
      wire = &m_encryptedOut;
    }
    if (m_outMacAlg != SshMac::kNone) {
      if (!packetMac(true, m_outSeqNum, m_packet.getData(), m_packet.getData() + 4, m_packet.getSize() - 4, m_outMac,
                     log) ||
          !wire->appendBuffer(m_outMac)) {
        log.logError("Failed to compute the packet MAC.");
        return false;
      }
    }
  }

  std::uint32_t sent = 0;
  bool ok;
  {
    ProgressPause pause(sp.monitor);
    ok = m_endpoint.tlsSendBytes(*wire, wire->getSize(), false, atLeast(m_idleTimeoutMs, 3000), sent, &log, sp);
  }
  if (!ok) {
    if (sent) {
      log.logDataUint("packetSize", wire->getSize());
      log.logDataUint("numBytesSent", sent);
      log.logDataUint("idleTimeoutMs", m_idleTimeoutMs);
      log.logError("Failed to send entire SSH packet.");
    } else {
      log.logError("SSH SendBytes failed.");
    }
  }
  ++m_outSeqNum;
  if (newKeys && m_strictKex) m_outSeqNum = 0;
  if (!ok) sessionLogAppend("TRAN* ", "Failed to send.", "\r\n");
  return ok;
}

// ---- reading

bool SshTransport::readRawPacket(std::uint32_t count, std::uint8_t* buffer, bool poll, std::uint32_t timeoutMs,
                                 SocketParams& sp, LogSink& log) {
  if (!buffer || count >= 33) return false;
  sp.clearResults();
  if (timeoutMs == 0) timeoutMs = idleWaitMs();
  ProgressPause pause(sp.monitor);
  std::uint32_t got = count;
  bool ok = m_endpoint.recvN(buffer, got, poll, timeoutMs, sp, &log);
  if (!ok && got > 0 && got < count && sp.timedOutOnly() && timeoutMs >= 1 && timeoutMs <= 4999) {
    if (log.verbose()) log.logInfo("Retrying because not enough bytes were received.");
    std::uint32_t more = count - got;
    ok = m_endpoint.recvN(buffer + got, more, false, atLeast(m_idleTimeoutMs, 5000), sp, &log);
    got += more;
    if (!ok) log.logError("Failed to read remainder of 1st block..");
  }
  if (ok) return true;
  const bool plainTimeout = sp.timedOutOnly();
  if (got > 0) {
    log.logError("Closing SSH connection because incomplete packet received.");
    m_endpoint.terminateEndpoint(m_idleTimeoutMs, sp.monitor, &log, false);
    sp.connectionClosed = true;
    sp.fatalError = true;
  }
  if (!plainTimeout) sp.logSocketResults("sshRawPacket", &log);
  return false;
}

bool SshTransport::readSshPacket(ByteBuffer& out, bool poll, std::uint32_t timeoutMs, SocketParams& sp,
                                 LogSink& log) {
  LockGuard lock(this);
  sp.clearResults();
  out.clear();
  const bool isChaCha = m_inCipherAlg == SshCipher::kChaCha20Poly1305;
  const bool isCipher = !isChaCha && m_inCipherAlg != SshCipher::kNone;
  std::uint32_t fb = m_inBlockSize < 4 ? 4 : m_inBlockSize;
  if (fb > 32) fb = 32;
  std::uint8_t block[32];
  BlockWipe wipeBlock(block, sizeof block);
  if (!readRawPacket(fb, block, poll, timeoutMs, sp, log)) return false;

  std::uint8_t encryptedLength[4];
  if (isChaCha) {
    std::memcpy(encryptedLength, block, 4);
    chachaCryptLength(m_inChaCha, block, m_inSeqNum);
  } else if (isCipher) {
    if (!m_inCipher) return false;
    m_decrypted.clear();
    m_inCipher->decryptSegment(&m_inCipherContext, m_inCipherSettings, block, fb, m_decrypted, log);
    if (m_decrypted.getSize() != fb) {
      log.logError("Size of decrypted packet length changed!");
      return false;
    }
    std::memcpy(block, m_decrypted.getData(), fb);
    m_decrypted.secureClear();
  }

  // The length is checked before the rest is read: a wrong one would make
  // us wait for, or swallow, bytes that are not this packet's.
  const std::uint32_t packetLength = crypto_bytes::load32be(block);
  const std::uint32_t bs = sshPacketBlockSize(m_inCipherAlg);
  const bool tooLong = packetLength > kMaxPacketLength;
  const char* why = tooLong               ? nullptr
                    : packetLength < 8    ? "The packet is too short."
                    : (isChaCha ? packetLength : packetLength + 4) % bs != 0
                        ? "The packet is not a whole number of cipher blocks."
                        : nullptr;
  if (tooLong || why) {
    log.logError("Invalid packet length");
    log.logDataHexInt("packetLen", packetLength);
    if (why) log.logError(why);
    sp.fatalError = true;
    return false;
  }

  m_packet.clear();
  if (!m_packet.ensureCapacity(packetLength + m_inMacLen + 64) || !m_packet.append(block + 4, fb - 4)) {
    log.logError("Out of memory.");
    return false;
  }
  const std::uint32_t remaining = packetLength + 4 + m_inMacLen - fb;
  if (remaining > 0) {
    ByteBuffer& into = isCipher ? m_encryptedIn : m_packet;
    if (isCipher) m_encryptedIn.clear();
    const std::uint32_t had = into.getSize();
    bool ok = into.ensureCapacity(had + remaining);
    if (!ok) {
      log.logError("Out of memory.");
      return false;
    }
    {
      ProgressPause pause(sp.monitor);
      ok = m_endpoint.tlsRecvN(remaining, into, atLeast(m_idleTimeoutMs, 5000), sp, &log) &&
           into.getSize() == had + remaining;
    }
    if (!ok) {
      sp.logSocketResults("readSshPacket", &log);
      m_endpoint.terminateEndpoint(m_idleTimeoutMs, sp.monitor, &log, false);
      sp.connectionClosed = true;
      log.logDataUint("nRemaining", remaining);
      log.logError("Failed to read the remainder of the SSH packet.");
      return false;
    }
  }

  // The tag or MAC is checked before any of the plaintext is used.
  if (isChaCha) {
    if (m_packet.getSize() != packetLength + kTagLength) {
      log.logError("chacha20 packet assertion failed.");
      sp.fatalError = true;
      return false;
    }
    if (!polyVerify(m_inChaCha, encryptedLength, m_packet.getData(), packetLength, m_inSeqNum)) {
      log.logError("Poly1305 mac is invalid.");
      sp.fatalError = true;
      return false;
    }
    chachaXor(m_inChaCha.main, m_packet.getData(), packetLength);
    m_packet.shorten(kTagLength);
  } else {
    std::uint8_t receivedMac[64];
    const std::uint32_t macLen = m_inMacLen <= sizeof receivedMac ? m_inMacLen : 0;
    if (isCipher) {
      const std::uint32_t n = m_encryptedIn.getSize() - macLen;
      if (macLen) std::memcpy(receivedMac, m_encryptedIn.getData() + n, macLen);
      const std::uint32_t had = m_packet.getSize();
      if (n) m_inCipher->decryptSegment(&m_inCipherContext, m_inCipherSettings, m_encryptedIn.getData(), n, m_packet,
                                        log);
      if (m_packet.getSize() != had + n) {
        log.logError("Size of decrypted packet changed!");
        sp.fatalError = true;
        return false;
      }
    } else if (macLen) {
      std::memcpy(receivedMac, m_packet.getData() + m_packet.getSize() - macLen, macLen);
      m_packet.shorten(macLen);
    }
    if (m_inMacAlg != SshMac::kNone) {
      ByteBuffer mac;
      if (!packetMac(false, m_inSeqNum, block, m_packet.getData(), m_packet.getSize(), mac, log) ||
          mac.getSize() != macLen || !sshEqualConstantTime(mac.getData(), receivedMac, macLen)) {
        log.logError("The MAC of the incoming packet is invalid.");
        log.logDataUint("sequenceNumber", m_inSeqNum);
        sp.fatalError = true;
        return false;
      }
    }
  }
  if (m_packet.getSize() == 0) {
    log.logError("Did not receive SSH packet correctly.");
    return false;
  }
  ++m_inSeqNum;
  if (!extractPayload(out, sp, log)) return false;
  if (m_strictKex && payloadMsgType(out) == kMsgNewKeys) m_inSeqNum = 0;
  return true;
}

bool SshTransport::extractPayload(ByteBuffer& out, SocketParams& sp, LogSink& log) {
  // m_packet: padding_length, payload, padding. A payload must have its
  // message byte, and padding below 4 bytes is no SSH packet.
  const std::uint32_t size = m_packet.getSize();
  const std::uint32_t paddingLength = m_packet.getData()[0];
  if (paddingLength < 4 || paddingLength + 1 >= size) {
    log.logError("Invalid padding length");
    log.logDataUint("paddingLength", paddingLength);
    log.logDataUint("packetLen", size);
    sp.fatalError = true;
    return false;
  }
  const std::uint8_t* payload = m_packet.getData() + 1;
  const std::uint32_t n = size - 1 - paddingLength;
  if (m_inCompression == SshCompression::kNone) return out.append(payload, n);
  bool ok = decompressPayload(payload, n, out, log);
  // Compressed data that gives no byte holds no message either.
  if (ok && out.getSize() == 0) {
    log.logError("The decompressed payload is empty.");
    ok = false;
  }
  if (!ok) {
    out.secureClear();
    sp.fatalError = true;
  }
  return ok;
}

bool SshTransport::decompressPayload(const std::uint8_t* bytes, std::uint32_t count, ByteBuffer& out, LogSink& log) {
  m_inZlib.maxPieceOutput = kMaxDecompressedPayload;
  if (m_inZlibBegin) {
    m_inZlibBegin = false;
    if (!m_inZlib.beginDecompress(true, bytes, count, out, &log, nullptr)) {
      log.logError("Failed to begin zlib decompression.");
      return false;
    }
    return true;
  }
  if (!m_inZlib.moreDecompress(bytes, count, out, &log, nullptr)) {
    log.logError("Failed to continue zlib decompression.");
    return false;
  }
  return true;
}
