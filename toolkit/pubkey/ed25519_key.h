#pragma once
// An Ed25519 key: the public key, and with a seed the secret key too (kept
// in a buffer wiped when it is cleared or freed, never logged).
#include <cstdint>

#include "toolkit/core/byte_buffer.h"

class Asn1Node;
class LogSink;

class Ed25519Key {
 public:
  Ed25519Key();
  ~Ed25519Key();
  Ed25519Key(const Ed25519Key&) = delete;
  Ed25519Key& operator=(const Ed25519Key&) = delete;

  // A private key from its 32-byte seed; the public key is derived.
  bool loadSeed(const std::uint8_t* seed, std::uint32_t n, LogSink& log);
  // A public key alone (32 bytes).
  bool loadPublic(const std::uint8_t* key, std::uint32_t n, LogSink& log);
  void clear();
  bool copyFrom(const Ed25519Key& other);
  // SubjectPublicKeyInfo or PKCS#8 PrivateKeyInfo (version 1 or 2, RFC
  // 8410); false, key cleared, for anything else.
  bool loadFromAsn(Asn1Node& root, LogSink& log);

  // Each clears out first; the private form marks it to be wiped.
  bool toSpkiDer(ByteBuffer& out, LogSink& log) const;
  bool toPkcs8Der(ByteBuffer& out, LogSink& log) const;

  bool hasPublic() const { return m_havePublic; }
  bool hasPrivate() const { return m_secret.getSize() == 64; }
  const std::uint8_t* publicKey() const { return m_public; }
  // The 32-byte seed (secure buffer expected of the caller), appended.
  bool seed(ByteBuffer& out) const;

  // Appends the 64-byte signature of the message.
  bool sign(const void* message, std::uint32_t n, ByteBuffer& signature, LogSink& log) const;
  // Whether signature (64 bytes) is a valid signature of the message.
  bool verify(const void* message, std::uint32_t n, const std::uint8_t* signature, std::uint32_t sigLength) const;

 private:
  ByteBuffer m_secret;  // seed || public key, the form ed25519Sign takes
  std::uint8_t m_public[32] = {};
  bool m_havePublic = false;
};

// "1.3.101.112": id-Ed25519.
inline constexpr const char* kEd25519Oid = "1.3.101.112";
