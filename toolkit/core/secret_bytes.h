#pragma once
// SecretBytes and SecretString: a secret (a password, a pass phrase,
// private bytes) kept in memory only as AES-256-CBC ciphertext under a
// 32-byte key that belongs to the object owning the secret (one key per
// owner, shared by all its secrets), and wiped when done. Neither holds the
// key: every call takes it. The key and every buffer that receives
// plaintext are marked secure (wiped when freed).
//
// The cipher is the hash and cipher layer's (cipher_hook.h). In a program
// that does not link it, no secret can be stored: setting a non-empty
// secret fails with an error line and stores nothing.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/object_base.h"

class CharBuilder;
class LogSink;
class MultiString;

class SecretBytes : public ObjectBase {
 public:
  SecretBytes() { m_stored.setSecure(true); }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() override;

  // An empty key is first filled with 32 random bytes (it then stays the
  // same); null or n = 0 leaves the secret empty.
  bool setData(ByteBuffer& key, const void* p, std::uint32_t n, LogSink& log);
  bool setBuffer(ByteBuffer& key, ByteBuffer& plain, LogSink& log);
  // Replaces out with the plaintext; an empty secret gives an empty out,
  // an empty key fails, a wrong key fails when the padding does not check.
  bool getData(ByteBuffer& key, ByteBuffer& out, LogSink& log) const;
  // This secret becomes the other's (read with its key), stored under key.
  bool copyFrom(ByteBuffer& key, ByteBuffer& otherKey, const SecretBytes& other);

  bool isEmpty() const { return m_stored.isEmpty(); }
  std::uint32_t getStoredSize() const { return m_stored.getSize(); }
  void wipe() { m_stored.secureClear(); }
  // The ciphertext as stored (it reveals nothing without the key).
  const ByteBuffer& storedCiphertext() const { return m_stored; }

 private:
  ByteBuffer m_stored;
};

class SecretString : public ObjectBase {
 public:
  SecretString() = default;
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() override;

  // The text without its NUL.
  bool setString(ByteBuffer& key, const char* text, LogSink& log);
  // Replace the builder's or the string's text with the secret.
  bool getSb(ByteBuffer& key, CharBuilder& out, LogSink& log) const;
  bool getSecret(ByteBuffer& key, MultiString& out, LogSink& log) const;
  // An empty secret leaves out as it was; otherwise as SecretBytes::getData.
  bool getBytes(ByteBuffer& key, ByteBuffer& out, LogSink& log) const;

  bool isEmpty() const { return m_secret.isEmpty(); }
  std::uint32_t getStoredSize() const { return m_secret.getStoredSize(); }
  void wipe() { m_secret.wipe(); }
  const SecretBytes& bytes() const { return m_secret; }

 private:
  SecretBytes m_secret;
};
