#pragma once
// SecureStringImpl: the implementation of the public secure string, a
// secret text kept only encrypted in memory (the core's SecretString under
// a random key of the object's own), with an optional digest of the
// current text that a caller can verify a digest against without seeing
// the text. Every plain copy made during a call is marked secure, so it is
// wiped before its memory goes.
//
// Two objects never hold each other's lock: AppendSecure and SecStrEquals
// copy the other's text under its lock first, then work under their own, so
// two threads that combine the same pair in opposite directions cannot
// deadlock.
#include <atomic>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/secret_bytes.h"

class LogSink;
class StringBuilderImpl;

class SecureStringImpl : public ImplBase {
 public:
  SecureStringImpl();
  ~SecureStringImpl() override;
  static SecureStringImpl* create();

  // Replaces the text with the file's text in the charset; the maintained
  // digest follows it.
  bool LoadFile(MultiString& path, MultiString& charset);
  bool Append(MultiString& text);
  // The builder is left empty.
  bool AppendSb(StringBuilderImpl& builder);
  bool AppendSecure(SecureStringImpl& other);
  // False, out empty, when the text cannot be decrypted.
  bool Access(MultiString& out);
  bool SecStrEquals(SecureStringImpl& other);
  bool HashVal(MultiString& encoding, MultiString& out);
  bool VerifyHash(MultiString& hashText, MultiString& encoding);
  void getMaintainHash(MultiString& out);
  // A name the hash layer does not know maintains a SHA-1 digest; an empty
  // name maintains none.
  void setMaintainHash(MultiString& name);
  bool getReadOnly() const { return m_readOnly.load(std::memory_order_relaxed); }
  void setReadOnly(bool on) { m_readOnly.store(on, std::memory_order_relaxed); }

  // For other components (lock only, no log frame): the text as utf-8, or
  // its bytes, in an output marked secure.
  bool getSecret(MultiString& out, LogSink& log);
  bool getBytes(ByteBuffer& out, LogSink& log);

 private:
  bool appendText(MultiString& text, LogSink& log);
  // The digest of the current text with the hash id, or none for id 0.
  bool rehash(LogSink& log);
  // The other's text, taken under its own lock only.
  bool copySecretOf(SecureStringImpl& other, MultiString& out, std::uint32_t* storedSize);

  ByteBuffer m_key;
  SecretString m_secret;
  MultiString m_maintainHash;
  int m_hashId = 0;
  ByteBuffer m_hash;
  std::atomic<bool> m_readOnly{false};
};
