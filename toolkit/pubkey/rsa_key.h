#pragma once
// RsaKey: an RSA public or private key as its eight numbers, loaded from
// and written to the PKCS#1, PKCS#8 and SubjectPublicKeyInfo DER forms.
// Keys from outside are bounded before any arithmetic (kMinModulusBits to
// kMaxModulusBits, odd; an odd public exponent of 3 to 64 bits).
#include <cstdint>

#include "toolkit/pubkey/word_bignum.h"

class Asn1Node;
class ByteBuffer;
class CharBuilder;
class LogSink;

class RsaKey {
 public:
  static constexpr int kMinModulusBits = 512;
  static constexpr int kMaxModulusBits = 16384;
  static constexpr int kMaxExponentBits = 64;

  RsaKey() = default;
  RsaKey(const RsaKey&) = delete;
  RsaKey& operator=(const RsaKey&) = delete;
  ~RsaKey() = default;

  void clear();
  bool copyFrom(const RsaKey& other);
  bool isPrivate() const { return m_private; }
  bool isEmpty() const { return modulus.isZero(); }
  int getModulusBits() const { return modulus.bitCount(); }
  std::uint32_t modulusBytes() const { return std::uint32_t((getModulusBits() + 7) / 8); }

  // PKCS#1 RSAPrivateKey or RSAPublicKey, PKCS#8 PrivateKeyInfo or
  // SubjectPublicKeyInfo; false, key cleared, for anything else.
  bool loadRsaDer(const ByteBuffer& der, LogSink& log);
  bool loadRsaDer(const std::uint8_t* der, std::uint32_t n, LogSink& log);
  // The same from a decoded tree.
  bool loadFromAsn(Asn1Node& root, LogSink& log);
  // The public half from the two numbers as big-endian bytes.
  bool loadPublicBytes(const std::uint8_t* n, std::uint32_t nLen, const std::uint8_t* e, std::uint32_t eLen,
                       LogSink& log);

  // Each clears out first; the private forms mark out to be wiped.
  bool toPkcs1PublicDer(ByteBuffer& out, LogSink& log) const;
  bool toSpkiDer(ByteBuffer& out, LogSink& log) const;
  bool toPkcs1PrivateDer(ByteBuffer& out, LogSink& log) const;
  bool toPkcs8Der(ByteBuffer& out, LogSink& log) const;
  // "ssh-rsa ", the modulus bits, a blank and the MD5 of the ssh-rsa public
  // blob as lower-case hex pairs joined by ":". Out cleared first.
  bool md5FingerprintText(CharBuilder& out, LogSink& log) const;

  WordBignum modulus;
  WordBignum publicExponent;
  WordBignum p;
  WordBignum q;
  WordBignum dp;
  WordBignum dq;
  WordBignum inverseQ;
  WordBignum d;

 private:
  bool loadPkcs1Private(Asn1Node& seq, LogSink& log);
  bool loadPkcs1Public(Asn1Node& seq, LogSink& log);
  bool checkPublic(LogSink& log) const;
  bool checkPrivate(LogSink& log) const;

  bool m_private = false;
};

// "1.2.840.113549.1.1.1" and RSASSA-PSS "1.2.840.113549.1.1.10".
inline constexpr const char* kRsaEncryptionOid = "1.2.840.113549.1.1.1";
inline constexpr const char* kRsaPssOid = "1.2.840.113549.1.1.10";
