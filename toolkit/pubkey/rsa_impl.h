#pragma once
// RsaImpl: the implementation object of the public RSA class: one RSA key
// and the settings of its signatures. Signatures come out little-endian
// (the byte order of Windows CryptoAPI) unless LittleEndian is turned off.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/pubkey/rsa_key.h"

class ByteBuffer;
class LogSink;
class PrivateKeyImpl;

class RsaImpl : public ImplBase {
 public:
  // A new object without a key, with one reference; null when memory runs
  // out.
  static RsaImpl* create();
  ~RsaImpl() override;

  // ---- Public methods.
  // Takes a copy of the object's key; false when it is not an RSA key.
  bool ImportPrivateKeyObj(PrivateKeyImpl* key);
  bool get_LittleEndian() const { return m_littleEndian; }
  void put_LittleEndian(bool on) { m_littleEndian = on; }
  // PSS signatures (MGF1 over the same hash, the default salt) instead of
  // PKCS#1 v1.5.
  bool get_PssPadding() const { return m_pss; }
  void put_PssPadding(bool on) { m_pss = on; }

  // The signature of the data hashed with the named hash ("sha256" ...);
  // out is cleared first.
  bool hashAndSign(const char* hashName, const ByteBuffer& data, ByteBuffer& out, LogSink& log);

 private:
  RsaImpl() = default;

  RsaKey m_key;
  bool m_littleEndian = true;
  bool m_pss = false;
};
