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
  // The SSH fingerprint text of any kind: the blob's type name, the key's
  // bits and its MD5 in hex pairs, e.g. "ssh-ed25519 256 3a:...". Out
  // cleared first.
  bool sshFingerprint(CharBuilder& out) const;

  // A TLS 1.3 CertificateVerify signature over content: RSA with kind 1
  // (PKCS#1 v1.5, the whole block compared) or kind 3 (PSS), or ECDSA
  // (DER). True when the check could run; valid tells the verdict.
  bool verifyTls13Signature(int kind, int hashId, const void* content, std::uint32_t contentLen, const void* sig,
                            std::uint32_t sigLen, bool& valid, LogSink& log) const;

  // Text forms: PEM, traditional encrypted PEM and "openssh-key-v1"
  // (asym_key_pem.cpp, openssh_key_v1.cpp). Writers append to out. Key
  // passwords are utf-8 text.
  // "RSA PRIVATE KEY" or "DSA PRIVATE KEY" (traditional DER) when pkcs1,
  // else "PRIVATE KEY" (PKCS#8); EC keys are always "PRIVATE KEY" with
  // PKCS#8 inside, so the label tells what the block holds.
  bool toPrivateKeyPem(bool pkcs1, CharBuilder& out, LogSink& log) const;
  // "RSA PUBLIC KEY" (PKCS#1) for RSA when pkcs1, else "PUBLIC KEY".
  bool toPublicKeyPem(bool pkcs1, CharBuilder& out, LogSink& log) const;
  // The private form when the key has private parts, else the public one.
  bool toKeyPem(bool pkcs1, CharBuilder& out, LogSink& log) const;
  // The private key encrypted under the password: with pkcs1 an RSA or DSA
  // key gets the traditional "Proc-Type"/"DEK-Info" block in the cipher
  // given (AES of 128, 192 or 256 bits, or triple DES, in CBC); otherwise,
  // and for EC keys, an "ENCRYPTED PRIVATE KEY" block (PKCS#8 under PBES2,
  // which the PKI layer provides). False with "Not a private key." for a
  // public key.
  bool toPrivateKeyEncryptedPem(bool pkcs1, const char* password, int cipherId, int keyBits, int blockSize,
                                CharBuilder& out, LogSink& log) const;
  // One key from PEM text: the first private-key block (any label holding
  // "PRIVATE KEY": traditional, SEC1, PKCS#8, encrypted PKCS#8,
  // "Proc-Type: 4,ENCRYPTED" with "DEK-Info", openssh-key-v1), else the
  // first "PUBLIC KEY" or "RSA PUBLIC KEY" block; a text without BEGIN
  // lines is read as the base64 of one DER key. The flag has no effect:
  // every value reads the same.
  bool loadPem(int flag, const CharBuilder& text, LogSink& log);
  bool loadPem(int flag, const CharBuilder& text, const char* password, LogSink& log);
  // The key of the body of a private-key block (header lines mean the
  // traditional encryption; an openssh-key-v1 key is recognised by its
  // first bytes), or of a public-key block.
  bool loadPrivateKeyPemBody(const CharBuilder& body, const char* password, LogSink& log);
  bool loadPublicKeyPemBody(const CharBuilder& body, LogSink& log);
  // As loadAnyDer; a PKCS#8 EncryptedPrivateKeyInfo is decrypted with the
  // password through the PKI layer (one error line when it is not linked).
  bool loadAnyDerPw(const ByteBuffer& der, const char* password, LogSink& log);
  // A private key in the "openssh-key-v1" binary form (the bytes of an
  // "OPENSSH PRIVATE KEY" block), decrypted with the password when it is
  // encrypted. False on a wrong password or a damaged form.
  bool loadOpenSshKeyV1(const ByteBuffer& bytes, const char* password, LogSink& log);

  // ---- The text forms: JWK (asym_key_jwk.cpp), the XML key values
  // (asym_key_xml.cpp) and the "Key Attributes" lines of PEM text
  // (key_attributes.cpp); and the public-key comparison.

  // An RSA, EC or Ed25519 (RFC 8037 "OKP") key from a JWK object: the
  // public members, and "d" (with the CRT members for RSA) for a private
  // key. Every number passes the checks of the DER forms; an EC point must
  // lie on its curve, and an EC or Ed25519 public key must agree with "d".
  // False, the container empty, otherwise.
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
  // and exponent; p, q, g and y; curve and point; the Ed25519 key) compared
  // whole.
  bool samePublicKey(const AsymKey& other) const;

 private:
  Kind m_kind = Kind::None;
  RsaKey* m_rsa = nullptr;
  DsaKey* m_dsa = nullptr;
  EccKey* m_ecc = nullptr;
  Ed25519Key* m_ed25519 = nullptr;
  // The "Key Attributes" of the held key; null when it has none.
  KeyAttributeList* m_attributes = nullptr;
};

// Text forms: the cipher of a name of the PEM writers (trimmed, any case):
// "aes128", "aes192", "aes256" give AES (id 2) with 16-byte blocks,
// "3des" and "des3" triple DES (id 7, 192 bits, 8-byte blocks). Any other
// name gives id 0 (and 0 bits and block size) and false.
bool cipherFromName(const char* name, int& cipherId, int& keyBits, int& blockSize);
