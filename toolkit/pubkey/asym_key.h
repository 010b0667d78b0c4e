#pragma once
// AsymKey: the key container of the public-key layer. It holds one key or
// none; the kinds are RSA, DSA, elliptic-curve and Ed25519, of which this
// build loads RSA, DSA and EC keys (Ed25519 keys are refused).
#include <cstdint>

class ByteBuffer;
class CharBuilder;
class LogSink;
class RsaKey;
class DsaKey;
class EccKey;
class Ed25519Key;
class KeyAttributeList;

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
  Ed25519Key* getEd25519Key() const { return nullptr; }
  // The key size in bits (the modulus for RSA, p for DSA, the field for
  // EC); 0 when empty.
  int getBitLength() const;
  bool isPrivateKey() const;

  // A key of any supported kind: PKCS#1 RSAPublicKey or RSAPrivateKey,
  // the traditional DSA private key, SEC1 ECPrivateKey,
  // SubjectPublicKeyInfo, PKCS#8 PrivateKeyInfo. False, the container
  // empty, when the DER is no key.
  bool loadAnyDer(const ByteBuffer& der, LogSink& log);
  bool loadAnyDer(const std::uint8_t* der, std::uint32_t n, LogSink& log);

  // pkcs1: the traditional form (PKCS#1 for RSA, the DSA private key,
  // SEC1 for EC), else PKCS#8. Out is marked to be wiped and cleared first.
  bool toPrivKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const;
  // pkcs1: PKCS#1 RSAPublicKey, else SubjectPublicKeyInfo. DSA and EC
  // keys have no other public form: they always give the
  // SubjectPublicKeyInfo (EC with the named curve). Out cleared first.
  bool toPubKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const;
  // The base64 key identifier (for RSA the modulus, for EC the X9.63
  // point, for DSA the MD5 of the ssh-dss public blob); the same for a
  // private key and its public half. Out cleared first.
  bool getKeyId64(CharBuilder& out, LogSink& log) const;
  // The base64 of the MD5 of the traditional private-key DER: the key
  // fingerprint of a PKCS#12 container. Out cleared first.
  bool getPrivateKeyFingerprint(CharBuilder& out, LogSink& log) const;

  // A TLS 1.3 CertificateVerify signature over content: RSA with kind 1
  // (PKCS#1 v1.5, the whole block compared) or kind 3 (PSS), or ECDSA
  // (DER). True when the check could run; valid tells the verdict.
  bool verifyTls13Signature(int kind, int hashId, const void* content, std::uint32_t contentLen, const void* sig,
                            std::uint32_t sigLen, bool& valid, LogSink& log) const;

  // ---- The text forms: JWK (asym_key_jwk.cpp), the XML key values
  // (asym_key_xml.cpp) and the "Key Attributes" lines of PEM text
  // (key_attributes.cpp); and the public-key comparison.

  // An RSA or EC key from a JWK object: the public members, and "d" (with
  // the CRT members for RSA) for a private key. Every number passes the
  // checks of the DER forms; an EC point must lie on its curve and agree
  // with "d". False, the container empty, otherwise.
  bool loadJwk(const char* text, std::uint32_t n, LogSink& log);
  // The key as compact JWK text with "kty" first; the private members
  // when the key has them. DSA keys have no JWK form. Out is marked to be
  // wiped and cleared first.
  bool toJwk(CharBuilder& out, LogSink& log) const;
  // An RSAKeyValue or DSAKeyValue element (the root or the first one
  // below it): public, or private with D (RSA) or X (DSA).
  bool loadAnyXml(const char* text, std::uint32_t n, LogSink& log);
  // <RSAKeyValue> (Modulus, Exponent, P, Q, DP, DQ, InverseQ, D) or
  // <DSAKeyValue> (P, Q, G, Y, X), each number in base64. Out is marked to
  // be wiped and cleared first.
  bool toPrivKeyXml(CharBuilder& out, LogSink& log) const;
  // Reads a "Key Attributes" section into the held RSA, DSA or EC key (the
  // attributes go with the key until it is cleared). A null text, or an
  // empty container or a key of another kind, is true with no change.
  bool setKeyAttributes(const char* text, LogSink& log);
  // Appends the "Key Attributes" lines when the key has attributes.
  bool writeKeyAttributes(CharBuilder& out, LogSink& log) const;
  // Whether other holds the same public key: every public number (modulus
  // and exponent; p, q, g and y; curve and point) compared whole.
  bool samePublicKey(const AsymKey& other) const;

 private:
  Kind m_kind = Kind::None;
  RsaKey* m_rsa = nullptr;
  DsaKey* m_dsa = nullptr;
  EccKey* m_ecc = nullptr;
  // The "Key Attributes" of the held key; null when it has none.
  KeyAttributeList* m_attributes = nullptr;
};
