#pragma once
// Elliptic-curve keys on the named curves secp256r1 (P-256), secp384r1,
// secp521r1 and secp256k1: the curve, the public point and, for a private
// key, the scalar (in a buffer wiped when freed, never logged). Every point
// from outside is checked to lie on its curve before it is kept.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/pubkey/ecc_group.h"

class Asn1Node;
class CharBuilder;
class LogSink;
class Prng;

class EccCurve {
 public:
  static constexpr int kMaxBytes = 66;

  // "secp256r1" (also "prime256v1", "P-256"), "secp384r1" ("P-384"),
  // "secp521r1" ("P-521"), "secp256k1"; false for any other name.
  bool loadCurveByName(const char* name, LogSink& log);
  bool loadCurveByOid(const CharBuilder& oid, LogSink& log);
  // The curve whose uncompressed point has n bytes (65: P-256).
  bool loadCurveByPointLength(std::uint32_t n);
  bool isLoaded() const { return m_loaded; }
  bool sameAs(const EccCurve& other) const { return m_loaded && other.m_loaded && m_id == other.m_id; }
  const char* name() const;
  const char* oid() const;
  int byteLen() const { return m_loaded ? group().byteLen() : 0; }
  int bits() const { return 8 * byteLen(); }
  const EccMath::Group& group() const { return EccMath::groupOf(m_id); }

 private:
  EccMath::CurveId m_id = EccMath::CurveId::P256;
  bool m_loaded = false;
};

// An affine point as its two coordinates.
class EccPoint {
 public:
  // An uncompressed ANSI X9.63 point (04 || X || Y) on the curve, checked
  // to lie on it; false (logged) for anything else.
  bool loadEccPoint(const EccCurve& curve, const std::uint8_t* bytes, std::uint32_t n, LogSink& log);
  void clear();

  std::uint8_t x[EccCurve::kMaxBytes] = {};
  std::uint8_t y[EccCurve::kMaxBytes] = {};
};

// Appends 04 || X || Y.
bool exportEccPoint(const EccCurve& curve, const EccPoint& point, ByteBuffer& out);

class EccKey {
 public:
  static EccKey* create();
  EccKey() { m_secret.setSecure(true); }
  EccKey(const EccKey&) = delete;
  EccKey& operator=(const EccKey&) = delete;
  ~EccKey() { clear(); }

  void clear();
  bool copyFrom(const EccKey& other);
  bool isEmpty() const { return !m_curve.isLoaded(); }
  bool isPrivate() const { return m_private; }
  const EccCurve& curve() const { return m_curve; }
  const EccPoint& point() const { return m_point; }
  // Eight times the coordinate length.
  int getCurveBits() const { return m_curve.bits(); }

  // A new key pair on the named curve from the generator (null: the
  // process generator).
  bool generateNewKey_ecc(const char* curveName, Prng* prng, LogSink& log);
  // The public key: an X9.63 point on the named curve.
  bool loadSshPubKey(const char* curveName, const std::uint8_t* point, std::uint32_t n, LogSink& log);
  // The public key from an X9.63 point, the curve from its length.
  bool _loadEccPublicRaw(const std::uint8_t* point, std::uint32_t n, LogSink& log);
  // SubjectPublicKeyInfo, SEC1 ECPrivateKey or PKCS#8 PrivateKeyInfo.
  bool loadFromAsn(Asn1Node& root, LogSink& log);
  bool loadEccDer(const std::uint8_t* der, std::uint32_t n, LogSink& log);
  // A private key from its big-endian scalar on the named curve (the
  // public point computed from it).
  bool loadPrivateScalar(const char* curveName, const std::uint8_t* d, std::uint32_t n, LogSink& log);

  bool exportEccPoint(ByteBuffer& out) const { return ::exportEccPoint(m_curve, m_point, out); }
  // Each clears out first; the private forms mark it to be wiped.
  bool toSpkiDer(ByteBuffer& out, LogSink& log) const;
  bool toSec1Der(ByteBuffer& out, LogSink& log) const;
  bool toPkcs8Der(ByteBuffer& out, LogSink& log) const;

  // The X coordinate of our scalar times the peer's point (out cleared).
  bool sharedSecret(const EccKey& peer, ByteBuffer& out, LogSink& log) const;
  // Appends the ECDSA signature of the digest: DER SEQUENCE { r, s } or,
  // with der false, r || s of the coordinate length each.
  bool eccSignHash(const void* hash, std::uint32_t n, Prng* prng, bool der, ByteBuffer& out, LogSink& log) const;
  // Appends the SSH inner blob: mpint r, mpint s.
  bool eccSignHash_forSsh(const void* hash, std::uint32_t n, Prng* prng, ByteBuffer& out, LogSink& log) const;
  // True when the check could run; valid tells the verdict. A signature of
  // 48, 64, 96, 128 or 132 bytes is r || s in equal halves, any other
  // length DER.
  bool eccVerifyHash(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen, bool& valid,
                     LogSink& log) const;

 private:
  bool loadSec1(Asn1Node& seq, const EccCurve* outer, LogSink& log);
  bool curveFromParams(Asn1Node* params, EccCurve& curve, LogSink& log);
  bool setPrivate(const EccCurve& curve, const std::uint8_t* d, std::uint32_t n, LogSink& log);
  bool signRaw(const void* hash, std::uint32_t n, Prng* prng, std::uint8_t* r, std::uint8_t* s, LogSink& log) const;

  EccCurve m_curve;
  EccPoint m_point;
  ByteBuffer m_secret;
  bool m_private = false;
};

// "1.2.840.10045.2.1": id-ecPublicKey.
inline constexpr const char* kEcPublicKeyOid = "1.2.840.10045.2.1";
