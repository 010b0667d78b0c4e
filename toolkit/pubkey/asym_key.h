#pragma once
// AsymKey: the key container of the public-key layer. It holds one key or
// none; the kinds are RSA, DSA, elliptic-curve and Ed25519.
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class RsaKey;
class DsaKey;
class EccKey;
class Ed25519Key;

class AsymKey {
 public:
  enum class Kind { None, Rsa, Dsa, Ecc, Ed25519 };

  // Null when memory runs out.
  static AsymKey* create();

  AsymKey() = default;
  AsymKey(const AsymKey&) = delete;
  AsymKey& operator=(const AsymKey&) = delete;
  ~AsymKey();

  // Deletes the held key (its numbers wiped).
  void clear();
  bool isEmpty() const { return m_kind == Kind::None; }
  // Replaces the held key by a copy of the other's; false when it has none.
  bool copyFrom(const AsymKey& other, LogSink& log);

  Kind kind() const { return m_kind; }
  bool isRsa() const { return m_kind == Kind::Rsa; }
  bool isDsa() const { return m_kind == Kind::Dsa; }
  bool isEcc() const { return m_kind == Kind::Ecc; }
  bool isEd25519() const { return m_kind == Kind::Ed25519; }
  RsaKey* getRsaKey() const { return m_rsa; }
  DsaKey* getDsaKey() const { return m_dsa; }
  EccKey* getEccKey() const { return m_ecc; }
  Ed25519Key* getEd25519Key() const { return m_ed25519; }
  // The key size in bits (the modulus for RSA, p for DSA, the field for
  // EC, 256 for Ed25519); 0 when empty.
  int getBitLength() const;
  bool isPrivateKey() const;

  // A key of any supported kind: PKCS#1 RSAPublicKey or RSAPrivateKey,
  // the traditional DSA private key, SEC1 ECPrivateKey,
  // SubjectPublicKeyInfo, PKCS#8 PrivateKeyInfo (Ed25519 keys come only in
  // these two). False, the container empty, when the DER is no key.
  bool loadAnyDer(const ByteBuffer& der, LogSink& log);
  bool loadAnyDer(const std::uint8_t* der, std::uint32_t n, LogSink& log);

  // pkcs1: the traditional form (PKCS#1 for RSA, the DSA private key,
  // SEC1 for EC), else PKCS#8; Ed25519 keys are PKCS#8 in both. Out is
  // marked to be wiped and cleared first.
  bool toPrivKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const;
  // pkcs1: PKCS#1 RSAPublicKey, else SubjectPublicKeyInfo. DSA, EC and
  // Ed25519 keys have no other public form: they always give the
  // SubjectPublicKeyInfo (EC with the named curve). Out cleared first.
  bool toPubKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const;
  // The base64 key identifier (for RSA the modulus, for EC the X9.63
  // point, for DSA the MD5 of the ssh-dss public blob, for Ed25519 the
  // 32-byte public key); the same for a private key and its public half.
  // Out cleared first.
  bool getKeyId64(CharBuilder& out, LogSink& log) const;
  // The base64 of the MD5 of the traditional private-key DER: the key
  // fingerprint of a PKCS#12 container. Out cleared first.
  bool getPrivateKeyFingerprint(CharBuilder& out, LogSink& log) const;

  // A TLS 1.3 CertificateVerify signature over content: RSA with kind 1
  // (PKCS#1 v1.5, the whole block compared) or kind 3 (PSS), or ECDSA
  // (DER). True when the check could run; valid tells the verdict.
  bool verifyTls13Signature(int kind, int hashId, const void* content, std::uint32_t contentLen, const void* sig,
                            std::uint32_t sigLen, bool& valid, LogSink& log) const;

 private:
  Kind m_kind = Kind::None;
  RsaKey* m_rsa = nullptr;
  DsaKey* m_dsa = nullptr;
  EccKey* m_ecc = nullptr;
  Ed25519Key* m_ed25519 = nullptr;
};
