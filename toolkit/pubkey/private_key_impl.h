#pragma once
// PrivateKeyImpl: the implementation object of the public private-key
// class. It holds one private key (RSA, DSA or EC) in a key container;
// every operation runs under the object's lock and writes to the caller's
// log, except the public LoadRsaDer, which frames itself.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/pubkey/asym_key.h"

class ByteBuffer;
class LogSink;
class MultiString;

class PrivateKeyImpl : public ImplBase {
 public:
  // A new, empty object with one reference; null when memory runs out.
  static PrivateKeyImpl* create();
  ~PrivateKeyImpl() override;

  // Copies the key into key; false when the object holds none.
  bool copyKeyTo(AsymKey& key, LogSink& log);
  // The key as traditional DER (PKCS#1 for RSA, the DSA structure, SEC1);
  // out is marked to be wiped.
  bool getPkcs1Der(ByteBuffer& out, LogSink& log);
  // DER of any private-key form; a public key is refused, leaving the
  // object empty.
  bool loadAnyDer(const ByteBuffer& der, LogSink& log);
  // An RSA or EC private key from JWK text (utf-8).
  bool loadJwk(const char* text, LogSink& log);
  // A private key from bytes of any form we read: DER (PKCS#1, SEC1,
  // PKCS#8, and EncryptedPrivateKeyInfo decrypted with the utf-8 password
  // when the PKI layer is linked), PEM (encrypted ones with the password),
  // JWK or XML key value text. The form hint does not change what is
  // tried.
  bool loadPrivateKey(const ByteBuffer& bytes, const char* password, int formHint, LogSink& log);
  // PKCS#8 DER wrapped with the JKS key protector (needs the PKI layer).
  bool toJksProtectedKey(const char* password, ByteBuffer& out, LogSink& log);
  // The private JWK text; out is marked to be wiped and cleared first.
  bool toJwk(MultiString& out, LogSink& log);
  // Whether the key is the private half of the public key DER (any public
  // form): the whole public key is compared, not an identifier.
  bool matchesPubKey(const ByteBuffer& publicKeyDer, LogSink& log);

  // ---- Public methods.
  bool LoadRsaDer(const ByteBuffer& der);

 private:
  PrivateKeyImpl() = default;
  // Keeps what loaded only when it has private parts.
  bool keepPrivate(bool loaded, LogSink& log);

  AsymKey m_key;
};
