#pragma once
// DsaKey: a DSA public (p, q, g, y) or private (and x) key, loaded from and
// written to SubjectPublicKeyInfo, the traditional DSA private key and
// PKCS#8. Parameters from outside are bounded (p of kMinPBits to kMaxPBits,
// q of 160, 224 or 256 bits) and checked (q divides p - 1, 1 < g < p,
// 1 < y < p, a private x below q giving y) before any other use.
#include <cstdint>

#include "toolkit/pubkey/word_bignum.h"

class Asn1Node;
class ByteBuffer;
class CharBuilder;
class LogSink;
class Prng;

class DsaKey {
 public:
  static constexpr int kMinPBits = 512;
  static constexpr int kMaxPBits = 4096;

  DsaKey() = default;
  DsaKey(const DsaKey&) = delete;
  DsaKey& operator=(const DsaKey&) = delete;

  void clear();
  bool copyFrom(const DsaKey& other);
  bool isEmpty() const { return p.isZero(); }
  bool isPrivate() const { return m_private; }
  int getPBits() const { return p.bitCount(); }

  bool loadFromAsn(Asn1Node& root, LogSink& log);
  bool loadDsaDer(const std::uint8_t* der, std::uint32_t n, LogSink& log);
  // The public key from p, q, g and y as big-endian bytes (an SSH blob).
  bool loadPublicBytes(const std::uint8_t* const* numbers, const std::uint32_t* lengths, LogSink& log);

  // Each clears out first; the private forms mark it to be wiped.
  bool toSpkiDer(ByteBuffer& out, LogSink& log) const;
  bool toTraditionalDer(ByteBuffer& out, LogSink& log) const;
  bool toPkcs8Der(ByteBuffer& out, LogSink& log) const;
  // string "ssh-dss", mpint p, q, g, y (appended).
  bool toSshBlob(ByteBuffer& out) const;
  // "ssh-dss ", the bits of p, a blank and the MD5 of the SSH blob as
  // lower-case hex pairs joined by ":". Out cleared first.
  bool md5FingerprintText(CharBuilder& out) const;

  WordBignum p;
  WordBignum q;
  WordBignum g;
  WordBignum y;
  WordBignum x;

 private:
  bool checkPublic(LogSink& log) const;
  bool checkPrivate(LogSink& log) const;
  bool loadParams(Asn1Node* params, LogSink& log);

  bool m_private = false;
};

// The DSA signature of a digest as DER SEQUENCE { r, s } (appended). The
// nonce comes from prng (null: the process generator), mixed with the key
// and digest.
bool dsaSignHashDer(const void* hash, std::uint32_t n, const DsaKey& key, ByteBuffer& out, LogSink& log,
                    Prng* prng = nullptr);
// True when the check could run; valid tells the verdict. The signature
// must be strict DER with nothing after it.
bool dsaVerifyDerSig(const void* sig, std::uint32_t sigLen, const void* digest, std::uint32_t digestLen,
                     const DsaKey& key, bool& valid, LogSink& log);
// 40 bytes, r then s, each 20 bytes (a key with a 160-bit q); appended.
bool dssSignHash(const void* hash, std::uint32_t n, const DsaKey& key, ByteBuffer& out, LogSink& log,
                 Prng* prng = nullptr);
// A bare 40-byte r || s or an "ssh-dss" signature blob over the data
// (hashed with SHA-1 unless preHashed). True when the check could run.
bool dssVerifySig(const DsaKey& key, const void* sig, std::uint32_t sigLen, bool preHashed, const void* data,
                  std::uint32_t dataLen, bool& ok, LogSink& log);

// "1.2.840.10040.4.1": id-dsa.
inline constexpr const char* kDsaOid = "1.2.840.10040.4.1";
