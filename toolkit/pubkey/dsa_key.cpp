/*
 * Holds DSA keys, moves them between DER, raw numbers and SSH form, and signs and verifies with
 * them. Loaders empty the key, read the numbers, then check the public part before any
 * exponentiation with the private one; a failure leaves the key empty. The private flag is set
 * only after x has passed its checks, and the private writers and signing depend on it. Both
 * signature formats share one signing and one verifying routine and differ only in how r and s are
 * packed. Verifying reports its verdict through a reference, apart from the return value, so
 * callers must look at both.
 */
#include "toolkit/pubkey/dsa_key.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/rsa_math.h"
#include "toolkit/pubkey/signature_util.h"

namespace {

// The extra byte is for the leading zero that DER puts before a number whose top bit is set: 3072
// bits then take 385 bytes.
constexpr std::uint32_t kMaxIntegerBytes = DsaKey::kMaxPBits / 8 + 1;
// Enough for the largest q that checkPublic admits, 256 bits; the stack buffers for r, s, k and x
// depend on that limit.
constexpr int kMaxQBytes = 32;

bool isA(Asn1Node* node, std::uint32_t tag) {
  // Only universal tags match. A SEQUENCE (16) must be constructed and any other tag primitive,
  // which the inequality expresses in one test.
  return node && node->tagClass() == 0 && node->tagNumber() == tag && (tag == 16) != node->primitive();
}

// Fields before the failing one are already overwritten, so the caller has to clear the key;
// loadFromAsn does so at its end.
bool readAll(Asn1Node& seq, int first, WordBignum* const* out, int count) {
  for (int i = 0; i < count; ++i)
    if (!KeyDer::readUnsigned(seq.getChild(first + i), kMaxIntegerBytes, *out[i])) return false;
  return true;
}

// The fixed width matters because mp_to_ubin writes no leading zeros: a 160-bit r whose top byte
// is zero comes out as 19 bytes, while the signature needs 20.
bool toBytes(const mp_int& v, int n, std::uint8_t* out) {
  std::uint8_t buf[kMaxIntegerBytes];
  const std::size_t len = mp_ubin_size(&v);
  std::size_t written = 0;
  if (len > sizeof buf || mp_to_ubin(&v, buf, sizeof buf, &written) != MP_OKAY) return false;
  const bool ok = SigUtil::toFixed(buf, std::uint32_t(written), n, out);
  std::memset(buf, 0, written);
  return ok;
}

void appendMpint(ByteBuffer& out, const WordBignum& v) {
  ByteBuffer bytes;
  v.toBigEndianBytes(bytes);
  SigUtil::appendSshMpint(out, bytes.getData(), bytes.getSize());
}

}  // namespace

void DsaKey::clear() {
  for (WordBignum* v : {&p, &q, &g, &y, &x}) v->clear();
  m_private = false;
}

bool DsaKey::copyFrom(const DsaKey& other) {
  // Without this test, copying a key onto itself would clear the source first.
  if (&other == this) return true;
  clear();
  if (!p.copyFrom(other.p) || !q.copyFrom(other.q) || !g.copyFrom(other.g) || !y.copyFrom(other.y) ||
      !x.copyFrom(other.x)) {
    clear();
    return false;
  }
  // Set last, so a partly copied key is never marked private.
  m_private = other.m_private;
  return true;
}

// Needs p, q, g and y all filled in. Passing it gives the callers an odd p and a nonzero q, on
// which the reductions and exponentiations that follow rely.
bool DsaKey::checkPublic(LogSink& log) const {
  const int pBits = p.bitCount();
  const int qBits = q.bitCount();
  // The sizes are settled before the division below, so q cannot be zero there and the work is
  // bounded by kMaxPBits.
  if (pBits < kMinPBits || pBits > kMaxPBits || (qBits != 160 && qBits != 224 && qBits != 256) ||
      mp_iseven(&p.value()) || mp_iseven(&q.value())) {
    log.logError("DSA parameter sizes are out of range.");
    log.logDataInt("pBits", pBits);
    log.logDataInt("qBits", qBits);
    return false;
  }
  WordBignum pm1, rem;
  // A subgroup of order q exists modulo p only if q divides p - 1. With p = 23 and q = 11, 22 mod
  // 11 is 0 and the pair passes.
  if (mp_sub_d(&p.value(), 1, &pm1.value()) != MP_OKAY ||
      mp_mod(&pm1.value(), &q.value(), &rem.value()) != MP_OKAY || !rem.isZero()) {
    log.logError("DSA q does not divide p - 1.");
    return false;
  }
  if (mp_cmp_d(&g.value(), 1) != MP_GT || mp_cmp(&g.value(), &p.value()) != MP_LT) {
    log.logError("DSA g is out of range.");
    return false;
  }
  if (mp_cmp_d(&y.value(), 1) != MP_GT || mp_cmp(&y.value(), &p.value()) != MP_LT) {
    log.logError("DSA public key is out of range.");
    return false;
  }
  return true;
}

// Run it after checkPublic, since it takes p, q, g and y as checked. Besides 0 < x < q it
// recomputes g^x mod p, so an x that belongs to another y is refused. The fixed-window routine is
// used because x is secret.
bool DsaKey::checkPrivate(LogSink& log) const {
  WordBignum check;
  if (x.isZero() || mp_cmp(&x.value(), &q.value()) != MP_LT ||
      !RsaMath::fixedWindowExptmod(g.value(), x.value(), p.value(), check.value()) ||
      mp_cmp(&check.value(), &y.value()) != MP_EQ) {
    log.logError("Invalid DSA private key.");
    return false;
  }
  return true;
}

bool DsaKey::loadParams(Asn1Node* params, LogSink& log) {
  WordBignum* fields[] = {&p, &q, &g};
  if (!isA(params, 16) || params->numChildren() != 3 || !readAll(*params, 0, fields, 3)) {
    log.logError("Invalid DSA parameters.");
    return false;
  }
  return true;
}

// Takes three forms: SPKI, PKCS#8 and the traditional sequence of six integers. The first two
// carry p, q and g in the algorithm parameters and only y or x inside; the third carries
// everything and so can be checked against its own y.
bool DsaKey::loadFromAsn(Asn1Node& root, LogSink& log) {
  clear();
  CharBuilder oid;
  const KeyDer::Kind kind = KeyDer::formOf(root, oid);
  bool ok = false;
  if (kind == KeyDer::Kind::Spki || kind == KeyDer::Kind::Pkcs8) {
    if (!oid.equals(kDsaOid)) {
      log.logError("Not a DSA key.");
      log.logDataSb("keyAlgOid", oid);
    } else if (loadParams(KeyDer::algorithmParams(root, kind), log)) {
      Asn1Node* inner = KeyDer::decodeInner(root, kind, log, true);
      if (inner) {
        if (kind == KeyDer::Kind::Spki) {
          ok = KeyDer::readUnsigned(inner, kMaxIntegerBytes, y) && checkPublic(log);
        } else {
          // y is not stored: the parameters are checked with a stand-in y
          // of 2, then y = g^x.
          ok = KeyDer::readUnsigned(inner, kMaxIntegerBytes, x);
          // checkPublic insists on a y between 1 and p, and 2 satisfies that for any p of an
          // accepted size. The real y replaces it in the exponentiation below.
          if (ok) mp_set_u32(&y.value(), 2);
          ok = ok && checkPublic(log) && !x.isZero() && mp_cmp(&x.value(), &q.value()) == MP_LT &&
               RsaMath::fixedWindowExptmod(g.value(), x.value(), p.value(), y.value());
          if (ok) m_private = true;
          else log.logError("Invalid DSA private key.");
        }
        // The decoded inner node is released here whether or not the key was accepted.
        inner->decRef();
      }
    }
  } else if (isA(&root, 16) && root.numChildren() == 6) {
    WordBignum version;
    WordBignum* fields[] = {&p, &q, &g, &y, &x};
    // The version is limited to one byte and must be zero; the five numbers follow from child 1
    // on.
    ok = KeyDer::readUnsigned(root.getChild(0), 1, version) && version.isZero() && readAll(root, 1, fields, 5);
    if (!ok) log.logError("Invalid DSA private key.");
    ok = ok && checkPublic(log) && checkPrivate(log);
    if (ok) m_private = true;
  } else {
    log.logError("Not a DSA key DER.");
  }
  if (!ok) clear();
  return ok;
}

bool DsaKey::loadDsaDer(const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  return KeyDer::loadWhole(*this, der, n, log);
}

// numbers and lengths must each hold four entries in the order p, q, g, y, the order in which the
// XML loader fills them. The key stays public, since clear dropped the flag.
bool DsaKey::loadPublicBytes(const std::uint8_t* const* numbers, const std::uint32_t* lengths, LogSink& log) {
  clear();
  WordBignum* fields[] = {&p, &q, &g, &y};
  for (int i = 0; i < 4; ++i) {
    if (lengths[i] > kMaxIntegerBytes || !fields[i]->fromBigEndianBytes(numbers[i], lengths[i])) {
      log.logError("Invalid DSA public key.");
      clear();
      return false;
    }
  }
  if (!checkPublic(log)) {
    clear();
    return false;
  }
  return true;
}

namespace {

// The result is a new reference, or null on failure. The two writers below pass it straight to the
// wrapping call and keep no pointer to it.
Asn1Node* paramsNode(const DsaKey& key, LogSink& log) {
  Asn1Node* seq = Asn1Node::newSequence();
  if (!seq) return nullptr;
  for (const WordBignum* v : {&key.p, &key.q, &key.g}) {
    if (!seq->appendChild(Asn1Node::newIntegerFromBignum(v->value(), log))) {
      seq->decRef();
      return nullptr;
    }
  }
  return seq;
}

bool integerDer(const WordBignum& v, bool secure, ByteBuffer& out, LogSink& log) {
  // Marked before anything is encoded, so the private x never goes into a buffer not yet set to
  // secure.
  out.setSecure(secure);
  Asn1Node* node = Asn1Node::newIntegerFromBignum(v.value(), log);
  if (!node) return false;
  const bool ok = node->encodeDer(out, false, log);
  node->decRef();
  return ok;
}

}  // namespace

bool DsaKey::toSpkiDer(ByteBuffer& out, LogSink& log) const {
  out.clear();
  if (isEmpty()) {
    log.logError("No public key.");
    return false;
  }
  ByteBuffer inner;
  return integerDer(y, false, inner, log) && KeyDer::wrapSpki(kDsaOid, paramsNode(*this, log), inner, out, log);
}

bool DsaKey::toTraditionalDer(ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  out.clear();
  if (!m_private) {
    log.logError(isEmpty() ? "No private key." : "This is a public key, not a private key.");
    return false;
  }
  // The fresh number stands for version 0, the only one loadFromAsn accepts. The field order must
  // match the one read there.
  WordBignum version;
  const WordBignum* fields[] = {&version, &p, &q, &g, &y, &x};
  return KeyDer::writeIntegers(fields, 6, true, out, log);
}

bool DsaKey::toPkcs8Der(ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  out.clear();
  if (!m_private) {
    log.logError(isEmpty() ? "No private key." : "This is a public key, not a private key.");
    return false;
  }
  ByteBuffer inner;
  inner.setSecure(true);
  // Only x goes into the inner part. y is left out, and loadFromAsn computes it again from g and
  // x.
  const bool ok =
      integerDer(x, true, inner, log) && KeyDer::wrapPkcs8(kDsaOid, paramsNode(*this, log), inner, out, log);
  inner.secureClearAndFree();
  return ok;
}

// Appends to out without clearing it, unlike the DER writers. The SSH order is the name, then p,
// q, g, y.
bool DsaKey::toSshBlob(ByteBuffer& out) const {
  if (isEmpty()) return false;
  SigUtil::appendSshString(out, "ssh-dss", 7);
  for (const WordBignum* v : {&p, &q, &g, &y}) appendMpint(out, *v);
  return true;
}

namespace {

// r and s as qLen bytes each.
bool signRaw(const void* hash, std::uint32_t n, const DsaKey& key, Prng* prng, std::uint8_t* r, std::uint8_t* s,
             int& qLen, LogSink& log) {
  if (!key.isPrivate()) {
    log.logError("Must be a private key.");
    return false;
  }
  if (!hash || n == 0) {
    log.logError("No hash to sign.");
    return false;
  }
  const int qBits = key.q.bitCount();
  // Rounds up to bytes: 160, 224 and 256 bits give 20, 28 and 32.
  qLen = (qBits + 7) / 8;
  std::uint8_t qBytes[kMaxQBytes], xBytes[kMaxQBytes], h[kMaxQBytes], k[kMaxQBytes];
  WordBignum hv, kv, rv, sv, kinv, qm2, t;
  // Room up front: libtommath's reallocation would leave secret digits
  // behind; WordBignum wipes what it holds.
  const int digits = 2 * key.p.value().used + 2;
  for (WordBignum* v : {&hv, &kv, &rv, &sv, &kinv, &qm2, &t})
    if (mp_grow(&v->value(), digits) != MP_OKAY) return false;
  bool ok = toBytes(key.q.value(), qLen, qBytes) && toBytes(key.x.value(), qLen, xBytes);
  SigUtil::cutDigest(static_cast<const std::uint8_t*>(hash), n, qLen, qBits, h);
  // The cut digest can still be q or more, so it is reduced and written back to h, and both the
  // draw of k and the sum below use the reduced value.
  ok = ok && hv.fromBigEndianBytes(h, std::uint32_t(qLen)) &&
       mp_mod(&hv.value(), &key.q.value(), &hv.value()) == MP_OKAY && toBytes(hv.value(), qLen, h) &&
       mp_sub_d(&key.q.value(), 2, &qm2.value()) == MP_OKAY;
  bool done = false;
  for (int round = 0; ok && !done && round < 16; ++round) {
    // Computes r = (g^k mod p) mod q and s = k^-1 * (h + x*r) mod q. The inverse is k^(q-2) mod q,
    // which holds for prime q and lets the secret k go through the fixed-window routine. With q =
    // 11 and k = 3, 3^9 mod 11 is 4, and 3 * 4 = 12 leaves 1.
    ok = SigUtil::draw(xBytes, h, qBytes, qLen, qBits, prng, k, log) &&
         kv.fromBigEndianBytes(k, std::uint32_t(qLen)) &&
         RsaMath::fixedWindowExptmod(key.g.value(), kv.value(), key.p.value(), t.value()) &&
         mp_mod(&t.value(), &key.q.value(), &rv.value()) == MP_OKAY &&
         RsaMath::fixedWindowExptmod(kv.value(), qm2.value(), key.q.value(), kinv.value()) &&
         mp_mulmod(&key.x.value(), &rv.value(), &key.q.value(), &t.value()) == MP_OKAY &&
         mp_addmod(&t.value(), &hv.value(), &key.q.value(), &t.value()) == MP_OKAY &&
         mp_mulmod(&t.value(), &kinv.value(), &key.q.value(), &sv.value()) == MP_OKAY;
    // A zero r or s is no usable signature, and verifyRaw refuses it, so another round is made.
    // After 16 rounds without success the signing fails.
    done = ok && !rv.isZero() && !sv.isZero();
  }
  ok = done && toBytes(rv.value(), qLen, r) && toBytes(sv.value(), qLen, s);
  std::memset(k, 0, sizeof k);
  std::memset(xBytes, 0, sizeof xBytes);
  if (!ok) log.logError("DSA signing failed.");
  return ok;
}

// r and s as big-endian bytes of qLen, already known to be of that size.
bool verifyRaw(const std::uint8_t* r, const std::uint8_t* s, int qLen, const void* digest, std::uint32_t digestLen,
               const DsaKey& key, bool& valid, LogSink& log) {
  // False from this function means the calculation could not be done; a signature that is merely
  // wrong returns true with valid left false.
  valid = false;
  const int qBits = key.q.bitCount();
  std::uint8_t h[kMaxQBytes];
  SigUtil::cutDigest(static_cast<const std::uint8_t*>(digest), digestLen, qLen, qBits, h);
  WordBignum rv, sv, hv, w, u1, u2, a, b;
  if (!rv.fromBigEndianBytes(r, std::uint32_t(qLen)) || !sv.fromBigEndianBytes(s, std::uint32_t(qLen)) ||
      !hv.fromBigEndianBytes(h, std::uint32_t(qLen)))
    return false;
  // r and s must lie between 1 and q - 1. A zero s would also have no inverse.
  if (rv.isZero() || sv.isZero() || mp_cmp(&rv.value(), &key.q.value()) != MP_LT ||
      mp_cmp(&sv.value(), &key.q.value()) != MP_LT) {
    log.logError("DSA signature r or s is out of range.");
    return true;
  }
  // With w = s^-1 mod q, the signature holds if (g^(h*w) * y^(r*w) mod p) mod q equals r. All
  // inputs are public, so the exponentiations use the public routine.
  const bool ok = mp_invmod(&sv.value(), &key.q.value(), &w.value()) == MP_OKAY &&
                  mp_mulmod(&hv.value(), &w.value(), &key.q.value(), &u1.value()) == MP_OKAY &&
                  mp_mulmod(&rv.value(), &w.value(), &key.q.value(), &u2.value()) == MP_OKAY &&
                  RsaMath::publicExptmod(key.g.value(), u1.value(), key.p.value(), a.value()) &&
                  RsaMath::publicExptmod(key.y.value(), u2.value(), key.p.value(), b.value()) &&
                  mp_mulmod(&a.value(), &b.value(), &key.p.value(), &a.value()) == MP_OKAY &&
                  mp_mod(&a.value(), &key.q.value(), &a.value()) == MP_OKAY;
  if (!ok) return false;
  valid = mp_cmp(&a.value(), &rv.value()) == MP_EQ;
  return true;
}

}  // namespace

bool dsaSignHashDer(const void* hash, std::uint32_t n, const DsaKey& key, ByteBuffer& out, LogSink& log,
                    Prng* prng) {
  LogContextGuard context(&log, "dsaSignHashDer");
  std::uint8_t r[kMaxQBytes], s[kMaxQBytes];
  int qLen = 0;
  return signRaw(hash, n, key, prng, r, s, qLen, log) && SigUtil::writeDerSig(r, s, qLen, out);
}

bool dsaVerifyDerSig(const void* sig, std::uint32_t sigLen, const void* digest, std::uint32_t digestLen,
                     const DsaKey& key, bool& valid, LogSink& log) {
  valid = false;
  if (key.isEmpty() || !digest || digestLen == 0) {
    log.logError(key.isEmpty() ? "No DSA key." : "No digest.");
    return false;
  }
  const int qLen = (key.q.bitCount() + 7) / 8;
  std::uint8_t r[kMaxQBytes], s[kMaxQBytes];
  if (!SigUtil::readDerSig(static_cast<const std::uint8_t*>(sig), sigLen, qLen, r, s)) {
    log.logError("Invalid DSA signature encoding.");
    // A malformed encoding counts as an invalid signature, not as a failed call: the result is
    // true and valid stays false.
    return true;
  }
  return verifyRaw(r, s, qLen, digest, digestLen, key, valid, log);
}

bool dssSignHash(const void* hash, std::uint32_t n, const DsaKey& key, ByteBuffer& out, LogSink& log, Prng* prng) {
  LogContextGuard context(&log, "dssSignHash");
  // The SSH form has fixed 20-byte halves with no lengths of their own, so only a 160-bit q fits.
  // The output is the bare 40 bytes, without the algorithm name.
  if (key.q.bitCount() != 160) {
    log.logError("ssh-dss needs a 160-bit q.");
    return false;
  }
  std::uint8_t r[kMaxQBytes], s[kMaxQBytes];
  int qLen = 0;
  return signRaw(hash, n, key, prng, r, s, qLen, log) && out.append(r, 20) && out.append(s, 20);
}

bool dssVerifySig(const DsaKey& key, const void* sig, std::uint32_t sigLen, bool preHashed, const void* data,
                  std::uint32_t dataLen, bool& ok, LogSink& log) {
  ok = false;
  // Null data is accepted with a length of 0, which stands for an empty message.
  if (key.isEmpty() || !sig || (!data && dataLen)) {
    log.logError("No DSA key or signature.");
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(sig);
  const std::uint8_t* rs = bytes;
  // Two shapes are taken: the bare 40 bytes that dssSignHash writes, or 55 bytes with a 15-byte
  // header of two lengths and the name. Any other size or header returns false, unlike a bad DER
  // encoding in dsaVerifyDerSig.
  if (sigLen != 40) {
    // string "ssh-dss", string (40 bytes).
    static const std::uint8_t kName[] = {0, 0, 0, 7, 's', 's', 'h', '-', 'd', 's', 's', 0, 0, 0, 40};
    if (sigLen != sizeof kName + 40 || std::memcmp(bytes, kName, sizeof kName) != 0) {
      log.logError("Expected ssh-dss");
      return false;
    }
    rs = bytes + sizeof kName;
  }
  if (key.q.bitCount() != 160) {
    log.logError("ssh-dss needs a 160-bit q.");
    return false;
  }
  std::uint8_t digest[20];
  if (preHashed) {
    // This test also keeps the copy below from reading null data, since a null pointer gets this
    // far only with length 0.
    if (dataLen != 20) {
      log.logError("Expected a 20-byte hash.");
      return false;
    }
    std::memcpy(digest, data, 20);
  } else {
    Hasher::hashToBuffer(data, dataLen, HashId::kSha1, digest);
  }
  return verifyRaw(rs, rs + 20, 20, digest, 20, key, ok, log);
}
