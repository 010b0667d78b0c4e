/*
 * Reads RSA keys from DER, checks their numbers and writes them back. loadFromAsn finds the form,
 * unwraps PKCS#8 or SubjectPublicKeyInfo down to the inner PKCS#1 sequence and gives it to one of
 * two loaders, which fill the number fields directly and check them afterwards. A failed load
 * therefore clears the key, and m_private is set only once the checks have passed. The writers go
 * the other way, building the PKCS#1 form first and wrapping it when asked.
 */
#include "toolkit/pubkey/rsa_key.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/key_der.h"

namespace {

// An INTEGER no longer than the largest modulus allows (and one sign
// byte): bigger numbers are refused before libtommath sees them.
constexpr std::uint32_t kMaxIntegerBytes = RsaKey::kMaxModulusBits / 8 + 1;

// The limit works out at 16384 / 8 + 1 = 2049 bytes and holds for each INTEGER read here, the
// version and the exponents included.
bool readUnsigned(Asn1Node* node, WordBignum& out) { return KeyDer::readUnsigned(node, kMaxIntegerBytes, out); }

// True for a universal-class node with this tag. A SEQUENCE (16) must be constructed and any other
// tag primitive; a null node gives false.
bool isA(Asn1Node* node, std::uint32_t tag) {
  return node && node->tagClass() == 0 && node->tagNumber() == tag && (tag == 16) != node->primitive();
}

}  // namespace

void RsaKey::clear() {
  for (WordBignum* v : {&modulus, &publicExponent, &p, &q, &dp, &dq, &inverseQ, &d}) v->clear();
  m_private = false;
}

bool RsaKey::copyFrom(const RsaKey& other) {
  // Without this test, copying a key to itself would clear the source before reading it.
  if (&other == this) return true;
  clear();
  bool ok = modulus.copyFrom(other.modulus) && publicExponent.copyFrom(other.publicExponent) && p.copyFrom(other.p) &&
            q.copyFrom(other.q) && dp.copyFrom(other.dp) && dq.copyFrom(other.dq) &&
            inverseQ.copyFrom(other.inverseQ) && d.copyFrom(other.d);
  if (!ok) {
    clear();
    return false;
  }
  // The flag follows only after all eight numbers are copied, so a half-copied key never counts as
  // private.
  m_private = other.m_private;
  return true;
}

bool RsaKey::checkPublic(LogSink& log) const {
  const int bits = modulus.bitCount();
  if (bits < kMinModulusBits || bits > kMaxModulusBits) {
    log.logError("RSA modulus size is out of range.");
    log.logDataInt("modulusBits", bits);
    return false;
  }
  // The Montgomery arithmetic behind the key operations needs an odd modulus.
  if (mp_iseven(&modulus.value())) {
    log.logError("RSA modulus is even.");
    return false;
  }
  const int eBits = publicExponent.bitCount();
  // Fewer than 2 bits rules out 0 and 1, and the parity test rules out 2, so 3 is the smallest
  // exponent accepted. The common 65537 has 17 bits.
  if (eBits < 2 || eBits > kMaxExponentBits || mp_iseven(&publicExponent.value())) {
    log.logError("RSA public exponent must be odd, from 3 to 64 bits.");
    log.logDataInt("exponentBits", eBits);
    return false;
  }
  return true;
}

bool RsaKey::checkPrivate(LogSink& log) const {
  // d below n and, when the CRT numbers are given, p * q = n with each CRT
  // number below its modulus: a key that breaks these would compute
  // garbage, or leak through a faulty signature.
  if (d.isZero() || mp_cmp_mag(&d.value(), &modulus.value()) != MP_LT) {
    log.logError("Invalid RSA private exponent.");
    return false;
  }
  // A key without both primes is accepted: RsaMath::privateBytes then raises to d modulo n instead
  // of using the CRT. A key with just one prime fails the next test.
  if (p.isZero() && q.isZero()) return true;
  WordBignum pq;
  // The product is compared only after mp_mul has succeeded. As a toy case, p = 11, q = 3, n = 33
  // with dp = 7, dq = 1 and inverseQ = 4 passes, since 33 = 33, 7 < 11, 1 < 3 and 4 < 11.
  if (p.isZero() || q.isZero() || mp_mul(&p.value(), &q.value(), &pq.value()) != MP_OKAY ||
      mp_cmp(&pq.value(), &modulus.value()) != MP_EQ || mp_cmp_mag(&dp.value(), &p.value()) != MP_LT ||
      mp_cmp_mag(&dq.value(), &q.value()) != MP_LT || mp_cmp_mag(&inverseQ.value(), &p.value()) != MP_LT ||
      dp.isZero() || dq.isZero() || inverseQ.isZero()) {
    log.logError("RSA private key numbers do not agree with the modulus.");
    return false;
  }
  return true;
}

bool RsaKey::loadPkcs1Public(Asn1Node& seq, LogSink& log) {
  if (seq.numChildren() != 2 || !readUnsigned(seq.getChild(0), modulus) ||
      !readUnsigned(seq.getChild(1), publicExponent)) {
    log.logError("Invalid RSA public key.");
    return false;
  }
  return checkPublic(log);
}

bool RsaKey::loadPkcs1Private(Asn1Node& seq, LogSink& log) {
  WordBignum version;
  // Only the two-prime form passes: version 0 and exactly nine elements. A multi-prime key has
  // version 1 and a tenth element.
  if (seq.numChildren() != 9 || !readUnsigned(seq.getChild(0), version) || !version.isZero()) {
    log.logError("Invalid RSA private key.");
    return false;
  }
  // This is the PKCS#1 order, in which d comes before the primes, unlike the order of the class's
  // fields. Child 0 is the version, hence i + 1 below.
  WordBignum* fields[] = {&modulus, &publicExponent, &d, &p, &q, &dp, &dq, &inverseQ};
  for (int i = 0; i < 8; ++i) {
    if (!readUnsigned(seq.getChild(i + 1), *fields[i])) {
      log.logError("Invalid RSA private key.");
      return false;
    }
  }
  // checkPublic goes first because checkPrivate measures d and the primes against the modulus.
  if (!checkPublic(log) || !checkPrivate(log)) return false;
  m_private = true;
  return true;
}

bool RsaKey::loadFromAsn(Asn1Node& root, LogSink& log) {
  clear();
  bool ok = false;
  if (!isA(&root, 16)) {
    log.logError("Expected an ASN.1 sequence.");
  } else {
    CharBuilder oid;
    const KeyDer::Kind kind = KeyDer::formOf(root, oid);
    switch (kind) {
      case KeyDer::Kind::Pkcs1Public: ok = loadPkcs1Public(root, log); break;
      case KeyDer::Kind::Pkcs1Private: ok = loadPkcs1Private(root, log); break;
      case KeyDer::Kind::Spki:
      case KeyDer::Kind::Pkcs8: {
        // A key marked for PSS holds the same PKCS#1 numbers. The mark is not kept: toSpkiDer and
        // toPkcs8Der write kRsaEncryptionOid for either kind.
        if (!oid.equals(kRsaEncryptionOid) && !oid.equals(kRsaPssOid)) {
          log.logError("Not an RSA key.");
          log.logDataSb("keyAlgOid", oid);
          break;
        }
        Asn1Node* inner = KeyDer::decodeInner(root, kind, log);
        if (!inner) break;
        if (isA(inner, 16))
          ok = kind == KeyDer::Kind::Spki ? loadPkcs1Public(*inner, log) : loadPkcs1Private(*inner, log);
        else
          log.logError("Invalid RSA key.");
        // The reference from decodeInner is released here whether or not the inner sequence
        // loaded.
        inner->decRef();
        break;
      }
      default: log.logError("Not an RSA key DER."); break;
    }
  }
  if (!ok) clear();
  return ok;
}

bool RsaKey::loadRsaDer(const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  return KeyDer::loadWhole(*this, der, n, log);
}

bool RsaKey::loadRsaDer(const ByteBuffer& der, LogSink& log) { return loadRsaDer(der.getData(), der.getSize(), log); }

bool RsaKey::loadPublicBytes(const std::uint8_t* n, std::uint32_t nLen, const std::uint8_t* e, std::uint32_t eLen,
                             LogSink& log) {
  clear();
  // The lengths are tested before the conversions, so oversized input never becomes a bignum.
  if (nLen > kMaxIntegerBytes || eLen > kMaxIntegerBytes || !modulus.fromBigEndianBytes(n, nLen) ||
      !publicExponent.fromBigEndianBytes(e, eLen) || !checkPublic(log)) {
    clear();
    return false;
  }
  return true;
}

bool RsaKey::toPkcs1PublicDer(ByteBuffer& out, LogSink& log) const {
  out.clear();
  if (isEmpty()) {
    log.logError("No public key.");
    return false;
  }
  const WordBignum* fields[] = {&modulus, &publicExponent};
  return KeyDer::writeIntegers(fields, 2, false, out, log);
}

bool RsaKey::toSpkiDer(ByteBuffer& out, LogSink& log) const {
  ByteBuffer inner;
  return toPkcs1PublicDer(inner, log) && KeyDer::wrapSpki(kRsaEncryptionOid, inner, out, log);
}

bool RsaKey::toPkcs1PrivateDer(ByteBuffer& out, LogSink& log) const {
  // The buffer is marked before private numbers are written to it.
  out.setSecure(true);
  out.clear();
  if (!m_private) {
    log.logError(isEmpty() ? "No private key." : "This is a public key, not a private key.");
    return false;
  }
  // version is left at zero, the value loadPkcs1Private insists on.
  WordBignum version;
  const WordBignum* fields[] = {&version, &modulus, &publicExponent, &d, &p, &q, &dp, &dq, &inverseQ};
  return KeyDer::writeIntegers(fields, 9, true, out, log);
}

bool RsaKey::toPkcs8Der(ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  ByteBuffer inner;
  inner.setSecure(true);
  const bool ok = toPkcs1PrivateDer(inner, log) && KeyDer::wrapPkcs8(kRsaEncryptionOid, inner, out, log);
  // inner holds the unwrapped private key and is wiped on failure too.
  inner.secureClearAndFree();
  return ok;
}
