/*
 * Loads, generates, exports and uses elliptic-curve keys on four curves, leaving the point
 * arithmetic to EccMath::Group. Loading ends in setPrivate, which range-checks a scalar and
 * computes the public point from it, or in EccPoint::loadEccPoint, which keeps a point once it
 * passes the curve test. The curve and the private flag are assigned last, and a failed load
 * clears the key, so no half-loaded key stays behind. The DER writers, key agreement, signing and
 * verifying then read that shared state without checking the scalar or point again.
 */
#include "toolkit/pubkey/ecc_key.h"

#include <cstring>
#include <new>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/secret_marks.h"
#include "toolkit/pubkey/signature_util.h"

namespace {

using EccMath::CurveId;

struct CurveName {
  CurveId id;
  const char* name;
  const char* oid;
  const char* alias1;
  const char* alias2;
};

// Both alias slots must hold real strings because loadCurveByName hands them to strcmp, so
// secp256k1 repeats its own name there. A new row also needs a CurveId and an answer from
// paramsOf, since curveFromExplicit asks for the numbers of each row.
constexpr CurveName kCurves[] = {
    {CurveId::P256, "secp256r1", "1.2.840.10045.3.1.7", "prime256v1", "P-256"},
    {CurveId::P384, "secp384r1", "1.3.132.0.34", "P-384", "nistp384"},
    {CurveId::P521, "secp521r1", "1.3.132.0.35", "P-521", "nistp521"},
    {CurveId::Secp256k1, "secp256k1", "1.3.132.0.10", "secp256k1", "secp256k1"},
};

const CurveName& entryOf(CurveId id) {
  for (const CurveName& c : kCurves)
    if (c.id == id) return c;
  // Not reached while each CurveId has a row, as all four do; an id added without one would
  // silently be reported as P-256.
  return kCurves[0];
}

// Tests for a universal-class node of the given tag. The last comparison ties form to tag: a
// SEQUENCE (16) must be constructed and anything else primitive, so a constructed OCTET STRING is
// refused. Null gives false, which lets callers pass getChild results straight in.
bool isA(Asn1Node* node, std::uint32_t tag) {
  return node && node->tagClass() == 0 && node->tagNumber() == tag && (tag == 16) != node->primitive();
}

bool isContext(Asn1Node* node, std::uint32_t n) {
  return node && node->tagClass() == 2 && node->tagNumber() == n && !node->primitive();
}

// The BIT STRING's bytes with no unused bits.
bool bitStringBytes(Asn1Node* node, ByteBuffer& out) {
  ByteBuffer all;
  // The first content byte counts the unused bits and must be 0; at least one byte must follow it.
  // A P-256 point therefore arrives as 66 bytes and 65 are appended.
  if (!isA(node, 3) || !node->getContentBytes(all) || all.getSize() < 2 || all.byteAt(0) != 0) return false;
  return out.append(all.getData() + 1, all.getSize() - 1);
}

}  // namespace

// ---- EccCurve

bool EccCurve::loadCurveByName(const char* name, LogSink& log) {
  // Reset first, so a failed lookup leaves the object unloaded even if it held a curve before;
  // m_id keeps its old value and means nothing until m_loaded is set.
  m_loaded = false;
  if (name) {
    for (const CurveName& c : kCurves) {
      if (!std::strcmp(name, c.name) || !std::strcmp(name, c.alias1) || !std::strcmp(name, c.alias2)) {
        m_id = c.id;
        m_loaded = true;
        return true;
      }
    }
  }
  log.logError("Unsupported curve name.");
  log.logData("curveName", name ? name : "");
  return false;
}

bool EccCurve::loadCurveByOid(const CharBuilder& oid, LogSink& log) {
  m_loaded = false;
  for (const CurveName& c : kCurves) {
    if (oid.equals(c.oid)) {
      m_id = c.id;
      m_loaded = true;
      return true;
    }
  }
  log.logError("Unsupported curve.");
  log.logDataSb("curveOid", oid);
  return false;
}

// Infers the curve from the size of an uncompressed point, 1 + 2 * len: 65 for 32-byte
// coordinates, 97 for 48, 133 for 66. A secp256k1 point also has 65 bytes, so length cannot tell
// it from P-256, and 65 is taken as P-256.
bool EccCurve::loadCurveByPointLength(std::uint32_t n) {
  m_loaded = true;
  switch (n) {
    case 65: m_id = CurveId::P256; return true;
    case 97: m_id = CurveId::P384; return true;
    case 133: m_id = CurveId::P521; return true;
    default: m_loaded = false; return false;
  }
}

const char* EccCurve::name() const { return m_loaded ? entryOf(m_id).name : ""; }
const char* EccCurve::oid() const { return m_loaded ? entryOf(m_id).oid : ""; }

// ---- EccPoint

bool EccPoint::loadEccPoint(const EccCurve& curve, const std::uint8_t* bytes, std::uint32_t n, LogSink& log) {
  clear();
  const int len = curve.byteLen();
  // The exact length is what makes the two copies below stay within both the input and the
  // coordinate arrays. Compressed points, which start with 02 or 03, are refused.
  if (!curve.isLoaded() || !bytes || n != std::uint32_t(2 * len + 1) || bytes[0] != 0x04) {
    log.logError("Expected an uncompressed ECC point of the curve's size.");
    log.logDataInt("pointLen", std::int32_t(n));
    return false;
  }
  std::memcpy(x, bytes + 1, std::size_t(len));
  std::memcpy(y, bytes + 1 + len, std::size_t(len));
  // Group::mul and Group::verify expect a point on the curve and do not report one that is not, so
  // the test has to happen here, before the point can be used.
  if (!curve.group().onCurve(x, y)) {
    log.logError("ECC point is not on the curve.");
    clear();
    return false;
  }
  return true;
}

void EccPoint::clear() {
  std::memset(x, 0, sizeof x);
  std::memset(y, 0, sizeof y);
}

// Appends 04, x and y to whatever out already holds, each coordinate at full width with its
// leading zeros. A zero curve length means there is nothing to export.
bool exportEccPoint(const EccCurve& curve, const EccPoint& point, ByteBuffer& out) {
  const int len = curve.byteLen();
  if (len == 0) return false;
  return out.appendByte(0x04) && out.append(point.x, std::uint32_t(len)) && out.append(point.y, std::uint32_t(len));
}

// ---- EccKey

EccKey* EccKey::create() { return new (std::nothrow) EccKey(); }

void EccKey::clear() {
  m_curve = EccCurve();
  m_point.clear();
  m_secret.secureClearAndFree();
  m_private = false;
}

bool EccKey::copyFrom(const EccKey& other) {
  // Without this test clear() would wipe the very key about to be copied.
  if (&other == this) return true;
  clear();
  m_curve = other.m_curve;
  m_point = other.m_point;
  m_private = other.m_private;
  if (!m_secret.assignCopy(other.m_secret)) {
    clear();
    return false;
  }
  return true;
}

// The one place where a private key is set. It clears the key before reading d, so d must not
// point into this key's own m_secret. On success m_secret holds exactly byteLen() bytes,
// left-padded, which signing and key agreement depend on because they pass the pointer on without
// a length.
bool EccKey::setPrivate(const EccCurve& curve, const std::uint8_t* d, std::uint32_t n, LogSink& log) {
  clear();
  const int len = curve.byteLen();
  std::uint8_t scalar[EccCurve::kMaxBytes];
  bool ok = SigUtil::toFixed(d, n, len, scalar) && curve.group().scalarInRange(scalar);
  // The flag was computed from the secret scalar, so it is declared public before the branch below
  // depends on it.
  publishSecretDerived(&ok, sizeof ok);
  if (!ok) {
    log.logError("Invalid ECC private key.");
  } else {
    ok = curve.group().baseMul(scalar, m_point.x, m_point.y);
    // The public key.
    publishSecretDerived(&ok, sizeof ok);
    publishSecretDerived(&m_point, sizeof m_point);
    ok = ok && m_secret.append(scalar, std::uint32_t(len));
  }
  secureZero(scalar, sizeof scalar);
  if (!ok) {
    // baseMul may already have written m_point, so a late failure has to wipe it too.
    clear();
    return false;
  }
  m_curve = curve;
  m_private = true;
  return true;
}

bool EccKey::loadPrivateScalar(const char* curveName, const std::uint8_t* d, std::uint32_t n, LogSink& log) {
  clear();
  EccCurve curve;
  return curve.loadCurveByName(curveName, log) && setPrivate(curve, d, n, log);
}

bool EccKey::generateNewKey_ecc(const char* curveName, Prng* prng, LogSink& log) {
  LogContextGuard context(&log, "generateNewKey_ecc");
  clear();
  EccCurve curve;
  if (!curve.loadCurveByName(curveName, log)) {
    log.logError("Failed to load curve by name.");
    return false;
  }
  // A uniform scalar in [1, n - 1]: whole random strings of the order's
  // bits, those not below n drawn again.
  const int len = curve.byteLen();
  const int bits = curve.group().orderBits();
  ByteBuffer random;
  // Set before any bytes arrive, because this buffer holds the future private key.
  random.setSecure(true);
  // The bound ends the loop if a generator keeps giving unusable values; a failed or short read
  // ends it at once.
  for (int round = 0; round < 256; ++round) {
    random.clear();
    const bool got = prng ? prng->read(std::uint32_t(len), random, log) && random.getSize() == std::uint32_t(len)
                          : R250::genRandomBytes(std::uint32_t(len), random, log);
    if (!got) break;
    // Clears the bits above the order's length in the top byte. For P-521 that is 8 * 66 - 521 = 7
    // bits, so the mask is 0xff >> 7 = 0x01; for the 256-bit and 384-bit curves the shift is 0 and
    // nothing changes. Without it nearly all P-521 draws would be out of range.
    random.getData()[0] &= std::uint8_t(0xff >> (8 * len - bits));
    // Drawing again keeps the scalar uniform, where reducing modulo n would favour small values.
    // Testing here also keeps setPrivate from logging an error for an ordinary redraw.
    if (!curve.group().scalarInRange(random.getData())) continue;
    const bool ok = setPrivate(curve, random.getData(), random.getSize(), log);
    random.secureClearAndFree();
    return ok;
  }
  random.secureClearAndFree();
  log.logError("Failed to generate random private key.");
  return false;
}

bool EccKey::loadSshPubKey(const char* curveName, const std::uint8_t* point, std::uint32_t n, LogSink& log) {
  clear();
  EccCurve curve;
  if (!curve.loadCurveByName(curveName, log) || !m_point.loadEccPoint(curve, point, n, log)) {
    log.logError("Failed to load ECC point.");
    clear();
    return false;
  }
  // Assigned only after the point has passed, so a failed load cannot leave a curve without its
  // point.
  m_curve = curve;
  return true;
}

bool EccKey::_loadEccPublicRaw(const std::uint8_t* point, std::uint32_t n, LogSink& log) {
  clear();
  EccCurve curve;
  if (!curve.loadCurveByPointLength(n) || !m_point.loadEccPoint(curve, point, n, log)) {
    log.logError("Failed to load ECC point.");
    clear();
    return false;
  }
  m_curve = curve;
  return true;
}

namespace {

// The node's content as lower-case hex, the magnitude of an INTEGER (its
// sign byte dropped) left-padded to len bytes; empty when longer.
std::string hexField(Asn1Node* node, std::uint32_t tag, int len) {
  ByteBuffer bytes;
  if (!isA(node, tag) || !node->getContentBytes(bytes)) return {};
  std::uint8_t fixed[2 * EccCurve::kMaxBytes + 1];
  // One helper serves field elements and the base point: an OCTET STRING of exactly 2 * len + 1
  // bytes is taken as an uncompressed point, anything else as a single number. On a 32-byte curve
  // that gives 130 hex digits or 64.
  const int want = tag == 4 && bytes.getSize() == std::uint32_t(2 * len + 1) ? 2 * len + 1 : len;
  if (!SigUtil::toFixed(bytes.getData(), bytes.getSize(), want, fixed)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < want; ++i) {
    out += kHex[fixed[i] >> 4];
    out += kHex[fixed[i] & 15];
  }
  return out;
}

// SpecifiedECDomain { 1, { prime-field, p }, { a, b, [seed] }, G, n, [h] }
// naming one of our curves exactly (seed aside; the cofactor must be
// there and be 1, as every writer puts it).
bool curveFromExplicit(Asn1Node* params, EccMath::CurveId& id) {
  std::int32_t version = 0;
  CharBuilder fieldType;
  // The six children are version, field, curve, base point, order and cofactor. The count is
  // tested before any child is fetched, and isA guards each one before it is dereferenced.
  if (!isA(params, 16) || params->numChildren() != 6 || !isA(params->getChild(0), 2) ||
      !params->getChild(0)->getInt32(version) || version != 1)
    return false;
  Asn1Node* field = params->getChild(1);
  Asn1Node* curve = params->getChild(2);
  if (!isA(field, 16) || field->numChildren() != 2 || !isA(field->getChild(0), 6) ||
      !field->getChild(0)->getOidString(fieldType) || !fieldType.equals("1.2.840.10045.1.1") || !isA(curve, 16) ||
      curve->numChildren() < 2 || curve->numChildren() > 3)
    return false;
  std::int32_t h = 0;
  if (!isA(params->getChild(5), 2) || !params->getChild(5)->getInt32(h) || h != 1) return false;
  for (const CurveName& c : kCurves) {
    const EccMath::CurveParams& k = EccMath::paramsOf(c.id);
    // Each number must match in full, so parameters that differ from a known curve in just the
    // base point are refused. A field that cannot be read yields an empty string, which equals
    // none of these values.
    if (hexField(field->getChild(1), 2, k.len) == k.p && hexField(curve->getChild(0), 4, k.len) == k.a &&
        hexField(curve->getChild(1), 4, k.len) == k.b &&
        hexField(params->getChild(3), 4, k.len) == std::string("04") + k.gx + k.gy &&
        hexField(params->getChild(4), 2, k.len) == k.n) {
      id = c.id;
      return true;
    }
  }
  return false;
}

}  // namespace

// Accepts a curve OID or explicit parameters. An explicit match is turned back into its OID, so
// both forms set the curve through loadCurveByOid and a key loaded from explicit numbers is later
// written with the short named form.
bool EccKey::curveFromParams(Asn1Node* params, EccCurve& curve, LogSink& log) {
  CharBuilder oid;
  if (isA(params, 6) && params->getOidString(oid)) return curve.loadCurveByOid(oid, log);
  EccMath::CurveId id;
  if (curveFromExplicit(params, id)) return curve.loadCurveByOid(CharBuilder(entryOf(id).oid), log);
  log.logError("EC parameters must name a supported curve.");
  return false;
}

// Reads a SEC1 ECPrivateKey. The curve in outer, when given, comes from the PKCS#8 wrapper and
// wins; without it the structure must name its own. Early failures return without clearing the
// key, which loadFromAsn does before and after the call.
bool EccKey::loadSec1(Asn1Node& seq, const EccCurve* outer, LogSink& log) {
  std::int32_t version = -1;
  Asn1Node* first = seq.getChild(0);
  Asn1Node* secret = seq.getChild(1);
  if (seq.numChildren() < 2 || seq.numChildren() > 4 || !isA(first, 2) || first->contentLength() != 1 ||
      !first->getInt32(version) || version != 1 || !isA(secret, 4)) {
    log.logError("Invalid ECC private key.");
    return false;
  }
  EccCurve curve;
  Asn1Node* pub = nullptr;
  bool haveCurve = false;
  for (std::int32_t i = 2; i < seq.numChildren(); ++i) {
    Asn1Node* c = seq.getChild(i);
    // Both optional fields may appear once, and the curve must come before the public point: the
    // !pub test rejects [1] followed by [0]. Anything else in these positions fails the load.
    if (isContext(c, 0) && !haveCurve && !pub && c->numChildren() == 1) {
      if (!curveFromParams(c->getChild(0), curve, log)) return false;
      haveCurve = true;
    } else if (isContext(c, 1) && !pub && c->numChildren() == 1) {
      pub = c->getChild(0);
    } else {
      log.logError("Invalid ECC private key.");
      return false;
    }
  }
  if (outer) {
    // A wrapped key may repeat its curve inside, but the two must agree, as the scalar is
    // interpreted on the outer one.
    if (haveCurve && !curve.sameAs(*outer)) {
      log.logError("ECC curves are different");
      return false;
    }
    curve = *outer;
  } else if (!haveCurve) {
    log.logError("ECC private key names no curve.");
    return false;
  }
  ByteBuffer d;
  d.setSecure(true);
  // A scalar shorter than the curve is allowed and padded in setPrivate; a longer one is refused
  // here, even if its extra bytes are zeros.
  bool ok = secret->getContentBytes(d) && d.getSize() <= std::uint32_t(curve.byteLen()) &&
            setPrivate(curve, d.getData(), d.getSize(), log);
  d.secureClearAndFree();
  if (!ok) {
    log.logError("Invalid ECC private key.");
    return false;
  }
  if (pub) {
    // The stored public point must be the one the scalar gives.
    ByteBuffer point, ours;
    EccPoint given;
    // Compares encodings of the stored and the computed point; m_point stays the computed one. The
    // :: is needed because the member exportEccPoint would otherwise hide the free function.
    ok = bitStringBytes(pub, point) && given.loadEccPoint(curve, point.getData(), point.getSize(), log) &&
         ::exportEccPoint(curve, m_point, ours) && ours.equals(point);
    if (!ok) {
      log.logError("ECC public key does not match the private key.");
      clear();
      return false;
    }
  }
  return true;
}

// Picks the reader by the outer structure: SPKI yields a public key, PKCS#8 unwraps to an inner
// SEC1 structure, and any other SEQUENCE is tried as bare SEC1. For the two wrapped forms the
// algorithm OID is checked before its parameters are read as a curve.
bool EccKey::loadFromAsn(Asn1Node& root, LogSink& log) {
  clear();
  CharBuilder oid;
  const KeyDer::Kind kind = KeyDer::formOf(root, oid);
  bool ok = false;
  if (kind == KeyDer::Kind::Spki || kind == KeyDer::Kind::Pkcs8) {
    EccCurve curve;
    if (!oid.equals(kEcPublicKeyOid)) {
      log.logError("Not an ECC key.");
      log.logDataSb("keyAlgOid", oid);
    } else if (curveFromParams(KeyDer::algorithmParams(root, kind), curve, log)) {
      if (kind == KeyDer::Kind::Spki) {
        ByteBuffer point;
        ok = bitStringBytes(root.getChild(1), point) &&
             m_point.loadEccPoint(curve, point.getData(), point.getSize(), log);
        if (ok) m_curve = curve;
        else log.logError("Failed to load ECC point.");
      } else {
        Asn1Node* inner = KeyDer::decodeInner(root, kind, log);
        if (inner) {
          ok = isA(inner, 16) && loadSec1(*inner, &curve, log);
          // The decoded inner tree is a separate reference owned here, so it is released whether
          // or not loadSec1 accepted it.
          inner->decRef();
        }
      }
    }
  } else if (isA(&root, 16)) {
    ok = loadSec1(root, nullptr, log);
  }
  // Covers each failing path above, including those where the readers return with the key partly
  // filled.
  if (!ok) clear();
  return ok;
}

bool EccKey::loadEccDer(const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  return KeyDer::loadWhole(*this, der, n, log);
}

// Works for private keys too, since it reads just the curve and the point; the scalar does not
// reach the output.
bool EccKey::toSpkiDer(ByteBuffer& out, LogSink& log) const {
  out.clear();
  if (isEmpty()) {
    log.logError("No public key.");
    return false;
  }
  ByteBuffer point;
  return exportEccPoint(point) && KeyDer::wrapSpki(kEcPublicKeyOid, Asn1Node::newOid(m_curve.oid()), point, out, log);
}

namespace {

// ECPrivateKey { 1, d, [0] curve (when named), [1] point }.
bool writeSec1(const EccKey& key, const ByteBuffer& secret, bool withCurve, ByteBuffer& out, LogSink& log) {
  // Marked before anything is written, because the encoding contains the private scalar.
  out.setSecure(true);
  out.clear();
  Asn1Node* seq = Asn1Node::newSequence();
  if (!seq) return false;
  ByteBuffer point;
  bool ok = key.exportEccPoint(point) && seq->appendChild(Asn1Node::newInteger(1)) &&
            seq->appendChild(Asn1Node::newOctetString(secret.getData(), secret.getSize()));
  if (ok && withCurve) {
    Asn1Node* tagged = Asn1Node::newContextConstructed(0);
    ok = tagged && tagged->appendChild(Asn1Node::newOid(key.curve().oid())) && seq->appendChild(tagged);
    // Once appended, the tagged node belongs to seq and goes with it. If a step failed before
    // that, nothing else holds the node and it must be released here; the [1] block below follows
    // the same rule.
    if (!ok && tagged) tagged->decRef();
  }
  if (ok) {
    Asn1Node* tagged = Asn1Node::newContextConstructed(1);
    ok = tagged && tagged->appendChild(Asn1Node::newBitString(point.getData(), point.getSize())) &&
         seq->appendChild(tagged);
    if (!ok && tagged) tagged->decRef();
  }
  ok = ok && seq->encodeDer(out, false, log);
  seq->decRef();
  return ok;
}

}  // namespace

bool EccKey::toSec1Der(ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  out.clear();
  if (!m_private) {
    log.logError(isEmpty() ? "No private key." : "This is a public key, not a private key.");
    return false;
  }
  return writeSec1(*this, m_secret, true, out, log);
}

bool EccKey::toPkcs8Der(ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  out.clear();
  if (!m_private) {
    log.logError(isEmpty() ? "No private key." : "This is a public key, not a private key.");
    return false;
  }
  ByteBuffer inner;
  inner.setSecure(true);
  // The curve is left out of the inner structure because the PKCS#8 algorithm identifier already
  // carries it; loadSec1 takes it from there as outer. The standalone form from toSec1Der has no
  // such wrapper and must include it.
  const bool ok = writeSec1(*this, m_secret, false, inner, log) &&
                  KeyDer::wrapPkcs8(kEcPublicKeyOid, Asn1Node::newOid(m_curve.oid()), inner, out, log);
  inner.secureClearAndFree();
  return ok;
}

// ECDH: multiplies the peer's point by our scalar and returns the x coordinate alone, at full
// curve width with leading zeros kept, so 32 bytes for P-256 and 66 for P-521. No key derivation
// is applied to it. The curves must match, because the peer's coordinates mean nothing on another
// curve.
bool EccKey::sharedSecret(const EccKey& peer, ByteBuffer& out, LogSink& log) const {
  LogContextGuard context(&log, "sharedSecret");
  out.clear();
  if (!m_private) {
    log.logError("Must be a private key.");
    return false;
  }
  if (!m_curve.sameAs(peer.m_curve)) {
    log.logError("ECC curves are different");
    return false;
  }
  std::uint8_t x[EccCurve::kMaxBytes], y[EccCurve::kMaxBytes];
  const int len = m_curve.byteLen();
  bool ok = m_curve.group().mul(m_secret.getData(), peer.m_point.x, peer.m_point.y, x, y);
  // Only a point of the wrong order gives infinity, whatever our key.
  publishSecretDerived(&ok, sizeof ok);
  if (ok) out.append(x, std::uint32_t(len));
  secureZero(x, sizeof x);
  secureZero(y, sizeof y);
  if (!ok) {
    log.logError("Point multiply failed.");
    return false;
  }
  // The append above is not checked where it happens; since out was cleared at the start, its size
  // shows whether the whole coordinate was stored.
  return out.getSize() == std::uint32_t(len);
}

// Shared core of both signing formats. It writes len bytes each to r and s, which the caller must
// provide; their contents count only when it returns true.
bool EccKey::signRaw(const void* hash, std::uint32_t n, Prng* prng, std::uint8_t* r, std::uint8_t* s,
                     LogSink& log) const {
  if (!m_private) {
    log.logError("Must be a private key.");
    return false;
  }
  if (!hash || n == 0) {
    log.logError("No hash to sign.");
    return false;
  }
  const EccMath::Group& g = m_curve.group();
  const int len = g.byteLen();
  std::uint8_t e[EccCurve::kMaxBytes], k[EccCurve::kMaxBytes];
  // ECDSA signs no more bits than the order has: on P-256 a 64-byte hash contributes its leftmost
  // 32 bytes.
  SigUtil::cutDigest(static_cast<const std::uint8_t*>(hash), n, len, g.orderBits(), e);
  bool ok = false;
  // A zero r or s calls for a fresh nonce, so each round draws a new k. That is so rare that one
  // round is the normal case; the limit merely bounds the loop. A failed draw stops it at once.
  for (int round = 0; round < 16 && !ok; ++round) {
    if (!SigUtil::draw(m_secret.getData(), e, g.orderBytes(), len, g.orderBits(), prng, k, log)) break;
    ok = g.sign(m_secret.getData(), e, k, r, s);
    // The signature, and whether this nonce gave one, are public.
    publishSecretDerived(&ok, sizeof ok);
    publishSecretDerived(r, std::size_t(len));
    publishSecretDerived(s, std::size_t(len));
  }
  // Anyone who learns k can compute the private key from the signature, so it is wiped on success
  // and failure alike.
  secureZero(k, sizeof k);
  if (!ok) log.logError("ECDSA signing failed.");
  return ok;
}

bool EccKey::eccSignHash(const void* hash, std::uint32_t n, Prng* prng, bool der, ByteBuffer& out,
                         LogSink& log) const {
  LogContextGuard context(&log, "eccSignHash");
  std::uint8_t r[EccCurve::kMaxBytes], s[EccCurve::kMaxBytes];
  if (!signRaw(hash, n, prng, r, s, log)) return false;
  const int len = m_curve.byteLen();
  if (der) return SigUtil::writeDerSig(r, s, len, out);
  // Raw form: both halves at fixed width, 64 bytes for P-256 and 132 for P-521, so a reader can
  // split it in the middle. Like the DER form, it is added after whatever out already holds.
  return out.append(r, std::uint32_t(len)) && out.append(s, std::uint32_t(len));
}

bool EccKey::eccSignHash_forSsh(const void* hash, std::uint32_t n, Prng* prng, ByteBuffer& out,
                                LogSink& log) const {
  LogContextGuard context(&log, "eccSignHash_forSsh");
  std::uint8_t r[EccCurve::kMaxBytes], s[EccCurve::kMaxBytes];
  if (!signRaw(hash, n, prng, r, s, log)) return false;
  const std::uint32_t before = out.getSize();
  // An SSH mpint has a length prefix, drops leading zeros and gains a zero byte when the top bit
  // is set, so a 32-byte r starting with 0x80 takes 33 bytes. The two numbers are written without
  // an outer length or algorithm name.
  SigUtil::appendSshMpint(out, r, std::uint32_t(m_curve.byteLen()));
  SigUtil::appendSshMpint(out, s, std::uint32_t(m_curve.byteLen()));
  return out.getSize() > before;
}

// The return value and valid answer different questions: false means the check could not be made
// (no key, signature or digest), while a malformed, out-of-range or wrong signature returns true
// with valid left false. Callers must look at both.
bool EccKey::eccVerifyHash(const void* sig, std::uint32_t n, const void* digest, std::uint32_t digestLen,
                           bool& valid, LogSink& log) const {
  valid = false;
  if (isEmpty()) {
    log.logError("No ECC key.");
    return false;
  }
  if (!sig || !digest || digestLen == 0) {
    log.logError("No signature or digest.");
    return false;
  }
  const EccMath::Group& g = m_curve.group();
  const int len = g.byteLen();
  const auto* bytes = static_cast<const std::uint8_t*>(sig);
  std::uint8_t r[EccCurve::kMaxBytes], s[EccCurve::kMaxBytes], e[EccCurve::kMaxBytes];
  bool parsed = false;
  // The listed lengths are r || s, except that one which is not the
  // curve's own raw length and reads as strict DER is DER (a P-256
  // signature with short r and s can be 48 bytes of DER).
  const bool listed = n == 48 || n == 64 || n == 96 || n == 128 || n == 132;
  // On P-256, 64 bytes are split at once as raw, 96 bytes are tried as DER first and split into
  // 48-byte halves if that fails, and 70 bytes can be DER alone. The listed lengths are all even,
  // so n / 2 divides them exactly, and the split overwrites anything a failed DER read left in r
  // and s.
  if (listed && (n == std::uint32_t(2 * len) || !SigUtil::readDerSig(bytes, n, len, r, s))) {
    parsed = SigUtil::toFixed(bytes, n / 2, len, r) && SigUtil::toFixed(bytes + n / 2, n / 2, len, s);
  } else {
    parsed = SigUtil::readDerSig(bytes, n, len, r, s);
  }
  if (!parsed) {
    log.logError("Invalid ECDSA signature encoding.");
    return true;
  }
  // Group::verify requires this range and leaves the check to its caller. Zero in particular must
  // stop here, since s has to be inverted modulo n.
  if (!g.scalarInRange(r) || !g.scalarInRange(s)) {
    log.logError("ECDSA signature r or s is out of range.");
    return true;
  }
  SigUtil::cutDigest(static_cast<const std::uint8_t*>(digest), digestLen, len, g.orderBits(), e);
  valid = g.verify(m_point.x, m_point.y, e, r, s);
  return true;
}
