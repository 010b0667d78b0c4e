/*
 * Keeps an Ed25519 key as a 64-byte secret buffer (seed, then public key) beside a separate public
 * copy, so a key can be public only. Both loaders clear first, which leaves an empty key after a
 * refused load. Signing and verifying take detached signatures and repack them into the
 * signature-then-message form of ed25519Sign and ed25519Verify.
 */
#include "toolkit/pubkey/ed25519_key.h"

#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/ed25519.h"

Ed25519Key::Ed25519Key() { m_secret.setSecure(true); }

Ed25519Key::~Ed25519Key() { clear(); }

void Ed25519Key::clear() {
  m_secret.secureClearAndFree();
  std::memset(m_public, 0, sizeof m_public);
  m_havePublic = false;
}

bool Ed25519Key::loadSeed(const std::uint8_t* seed, std::uint32_t n, LogSink& log) {
  // Wipes the old key before seed is read, so seed must not point into this key's own buffer.
  clear();
  if (!seed || n != 32) {
    log.logError("An Ed25519 private key is 32 bytes.");
    log.logDataUint("numBytes", n);
    return false;
  }
  std::uint8_t* room = m_secret.getAppendPtr(64);
  if (!room) return false;
  ed25519KeyPairFromSeed(seed, m_public, room);
  // hasPrivate() tests for a size of 64, so the key counts as private only from here, once the
  // bytes are written.
  m_secret.addToSize(64);
  m_havePublic = true;
  return true;
}

bool Ed25519Key::loadPublic(const std::uint8_t* key, std::uint32_t n, LogSink& log) {
  clear();
  if (!key || n != 32) {
    log.logError("An Ed25519 public key is 32 bytes.");
    log.logDataUint("numBytes", n);
    return false;
  }
  std::memcpy(m_public, key, 32);
  m_havePublic = true;
  return true;
}

bool Ed25519Key::seed(ByteBuffer& out) const { return hasPrivate() && out.append(m_secret.getData(), 32); }

bool Ed25519Key::sign(const void* message, std::uint32_t n, ByteBuffer& signature, LogSink& log) const {
  if (!hasPrivate()) {
    log.logError("Not an Ed25519 private key.");
    return false;
  }
  // Keeps n + 64 from wrapping in 32 bits: n = 0xffffffc0 would ask for 0 bytes.
  if (n > 0xffffffffu - 64) return false;
  ByteBuffer room;
  std::uint8_t* out = room.getAppendPtr(n + 64);
  std::size_t outLength = 0;
  if (!out || !ed25519Sign(out, &outLength, static_cast<const std::uint8_t*>(message), n, m_secret.getData()))
    return false;
  return signature.append(out, 64);
}

bool Ed25519Key::verify(const void* message, std::uint32_t n, const std::uint8_t* signature,
                        std::uint32_t sigLength) const {
  if (!m_havePublic || !signature || sigLength != 64 || n > 0xffffffffu - 64) return false;
  ByteBuffer signedMessage;
  if (!signedMessage.append(signature, 64) || (n && !signedMessage.append(message, n))) return false;
  ByteBuffer opened;
  std::uint8_t* out = opened.getAppendPtr(signedMessage.getSize());
  std::size_t outLength = 0;
  return out && ed25519Verify(out, &outLength, signedMessage.getData(), signedMessage.getSize(), m_public);
}
