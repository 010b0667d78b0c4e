#pragma once
// PublicKeyImpl: the implementation object of the public public-key
// class. It holds one public key (RSA, DSA or EC); every operation runs
// under the object's lock and writes to the caller's log.
#include "toolkit/core/impl_base.h"
#include "toolkit/pubkey/asym_key.h"

class ByteBuffer;
class LogSink;

class PublicKeyImpl : public ImplBase {
 public:
  // A new, empty object with one reference; null when memory runs out.
  static PublicKeyImpl* create();

  // Public-key DER of any form. Private-key DER gives its public half
  // only: the object never keeps private numbers.
  bool loadAnyDer(const ByteBuffer& der, LogSink& log);
  // PKCS#1 RSAPublicKey for RSA, SubjectPublicKeyInfo for DSA and EC.
  bool getPublicKeyDer(ByteBuffer& out, LogSink& log);

 private:
  PublicKeyImpl() = default;
  AsymKey m_key;
};
