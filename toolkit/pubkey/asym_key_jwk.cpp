// JSON Web Keys (RFC 7517, 7518) of RSA and EC keys, and Ed25519 keys as
// RFC 8037 "OKP" keys. Reading goes through
// the JSON model, and every key it finds is loaded through the DER forms'
// checks. Private numbers live in buffers wiped when freed, and the
// parsed source is wiped before the document goes.
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_model.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/key_text_numbers.h"
#include "toolkit/pubkey/rsa_key.h"

namespace {

// One row ties the name a curve has in JWK text to the name EccCurve loads it by. Reading and
// writing scan the same rows in opposite directions, so a curve added here works both ways.
struct JwkCurve {
  const char* jwkName;
  const char* curveName;
};

constexpr JwkCurve kJwkCurves[] = {
    {"P-256", "secp256r1"}, {"P-384", "secp384r1"}, {"P-521", "secp521r1"}, {"secp256k1", "secp256k1"}};

const char* curveNameOf(const CharBuilder& jwkName) {
  for (const JwkCurve& c : kJwkCurves)
    if (jwkName.equals(c.jwkName)) return c.curveName;
  // A null result is how loadJwk learns that a curve is unsupported; it also covers names that
  // EccCurve itself might know.
  return nullptr;
}

const char* jwkNameOf(const char* curveName) {
  for (const JwkCurve& c : kJwkCurves)
    if (!std::strcmp(curveName, c.curveName)) return c.jwkName;
  return nullptr;
}

// A parsed JWK object; the document's blocks are wiped when it goes (the
// bytes it parsed are secure).
class JwkReader {
 public:
  // The document may be null when memory runs out. Only parse checks for that, so text, has and
  // number may be called only after parse has returned true.
  JwkReader() : m_doc(JsonDocument::create()) {}
  JwkReader(const JwkReader&) = delete;
  JwkReader& operator=(const JwkReader&) = delete;
  ~JwkReader() {
    delete m_doc;
  }

  bool parse(const char* text, std::uint32_t n, LogSink& log) {
    ByteBuffer bytes;
    bytes.setSecure(true);
    if (!m_doc || !bytes.append(text, n)) return false;
    const bool ok = parseJsonDoc(*m_doc, bytes, true, nullptr, log);
    // The private copy of the source is wiped whether or not the parse succeeded.
    bytes.secureClearAndFree();
    return ok;
  }

  // The text of a string member; false when it is absent or no string.
  bool text(const char* name, CharBuilder& out) {
    out.clear();
    JsonObjectNode* root = m_doc->root();
    const int i = root ? root->indexOfMember(name) : -1;
    return i >= 0 && root->typeAt(i) == 1 && root->stringAt(i, out);
  }

  bool has(const char* name) { return m_doc->root() && m_doc->root()->indexOfMember(name) >= 0; }

  // A base64url number member; out is left empty when it is absent and
  // not required.
  bool number(const char* name, bool required, ByteBuffer& out, LogSink& log) {
    out.setSecure(true);
    out.clear();
    // An absent optional member is a success with out empty. Callers can take isEmpty as "absent",
    // because a member that is present but decodes to no bytes fails below.
    if (!required && !has(name)) return true;
    CharBuilder value;
    value.setSecure(true);
    if (!text(name, value)) {
      log.logError(has(name) ? "JWK member is not a string." : "JWK member is missing.");
      log.logData("member", name);
      return false;
    }
    // The size cap is applied to the decoded bytes, and a failure clears out so that no partly
    // decoded number reaches the caller.
    if (!KeyText::decodeBase64(value.getString(), value.getSize(), true, false, out) || out.isEmpty() ||
        out.getSize() > KeyText::kMaxNumberBytes) {
      log.logError("JWK member is not a valid base64url number.");
      log.logData("member", name);
      out.clear();
      return false;
    }
    return true;
  }

 private:
  JsonDocument* m_doc;
};

// The bytes left-padded with zeros to exactly len; false when longer.
bool fixedLength(ByteBuffer& bytes, std::uint32_t len) {
  // Rejecting longer input first also keeps the subtraction below from wrapping. The test is on
  // size alone: a 33-byte value for a 32-byte curve fails even if its first byte is zero, while a
  // 31-byte value gets one zero in front.
  if (bytes.getSize() > len) return false;
  ByteBuffer padded;
  padded.setSecure(true);
  if (!padded.appendFill(0, len - bytes.getSize()) || !padded.appendBuffer(bytes)) return false;
  // After the swap, padded holds the old unpadded bytes, which may be a private scalar, so it is
  // wiped explicitly.
  bytes.swapWith(padded);
  padded.secureClearAndFree();
  return true;
}

// ECPrivateKey { 1, d, [0] curve, [1] point }.
bool sec1Der(const char* curveOid, const ByteBuffer& d, const ByteBuffer& point, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  Asn1Node* seq = Asn1Node::newSequence();
  Asn1Node* curve = Asn1Node::newContextConstructed(0);
  Asn1Node* pub = Asn1Node::newContextConstructed(1);
  // The chain stops at the first null node or failed append. The point from the JWK is put in next
  // to d, so x and y still reach the DER loader when the key is private.
  bool ok = seq && curve && pub && curve->appendChild(Asn1Node::newOid(curveOid)) &&
            pub->appendChild(Asn1Node::newBitString(point.getData(), point.getSize())) &&
            seq->appendChild(Asn1Node::newInteger(1)) &&
            seq->appendChild(Asn1Node::newOctetString(d.getData(), d.getSize())) && seq->appendChild(curve);
  // Once seq has taken a child, the local pointer is dropped. The loop at the end then releases
  // seq and only those children that were never attached, so no node is released twice.
  if (ok) curve = nullptr;
  ok = ok && seq->appendChild(pub);
  if (ok) pub = nullptr;
  ok = ok && seq->encodeDer(out, false, log);
  for (Asn1Node* node : {seq, curve, pub})
    if (node) node->decRef();
  return ok;
}

}  // namespace

// Reads "kty" and takes one branch per key type. Public keys are loaded directly from their
// numbers, while RSA and EC private keys are first rebuilt as DER and passed to loadAnyDer. In the
// direct branches m_kind is set only after the load succeeded, and a failed load ends in the
// clear() at the bottom.
bool AsymKey::loadJwk(const char* text, std::uint32_t n, LogSink& log) {
  LogContextGuard context(&log, "loadJwk");
  clear();
  JwkReader jwk;
  if (!text || !jwk.parse(text, n, log)) {
    log.logError("Invalid JWK JSON.");
    return false;
  }
  CharBuilder kty;
  if (!jwk.text("kty", kty)) {
    log.logError("JWK has no kty member.");
    return false;
  }
  ByteBuffer der;
  der.setSecure(true);
  bool ok = false;
  if (kty.equals("RSA")) {
    // The name table below has room for two primes only, so a key with further primes is refused
    // rather than read without them.
    if (jwk.has("oth")) {
      log.logError("Multi-prime RSA keys are not supported.");
      return false;
    }
    ByteBuffer nums[8];
    // The order is that of the integers in a PKCS#1 RSAPrivateKey, and nums is filled by the same
    // index: 2 is d and 3 to 7 are the CRT numbers. The loops below depend on these positions.
    const char* names[8] = {"n", "e", "d", "p", "q", "dp", "dq", "qi"};
    if (!jwk.number("n", true, nums[0], log) || !jwk.number("e", true, nums[1], log)) return false;
    if (!jwk.has("d")) {
      m_rsa = new (std::nothrow) RsaKey();
      ok = m_rsa &&
           m_rsa->loadPublicBytes(nums[0].getData(), nums[0].getSize(), nums[1].getData(), nums[1].getSize(), log);
      if (ok) m_kind = Kind::Rsa;
    } else {
      // The CRT numbers come all together or not at all.
      bool crt = false;
      // One CRT member makes all five required. A JWK with "p" but no "q" sets crt, and the next
      // loop then fails on "q" as missing; with none of them, the five buffers stay empty.
      for (int i = 3; i < 8; ++i) crt = crt || jwk.has(names[i]);
      for (int i = 2; i < 8; ++i)
        if (!jwk.number(names[i], i == 2 || crt, nums[i], log)) return false;
      const ByteBuffer* fields[8];
      for (int i = 0; i < 8; ++i) fields[i] = &nums[i];
      // The parsed key has to pass rsaPrivateAgrees as well. If that fails, the container already
      // holds the key, and the clear() at the end removes it.
      ok = KeyText::privateIntegersDer(fields, 8, der, log) && loadAnyDer(der, log) && isRsa() &&
           KeyText::rsaPrivateAgrees(*m_rsa, log);
    }
  } else if (kty.equals("EC")) {
    CharBuilder crv;
    // A missing "crv" and an unlisted one both give null here and share one error.
    const char* curveName = jwk.text("crv", crv) ? curveNameOf(crv) : nullptr;
    EccCurve curve;
    if (!curveName || !curve.loadCurveByName(curveName, log)) {
      log.logError("Unsupported JWK curve.");
      log.logDataSb("crv", crv);
      return false;
    }
    const std::uint32_t len = std::uint32_t(curve.byteLen());
    ByteBuffer x, y, d, point;
    if (!jwk.number("x", true, x, log) || !jwk.number("y", true, y, log) || !jwk.number("d", false, d, log))
      return false;
    // JWK numbers may arrive without their leading zeros, so each is brought to the curve's byte
    // length. An empty d means a public key and must stay empty, since padding would turn it into
    // a zero scalar.
    if (!fixedLength(x, len) || !fixedLength(y, len) || (!d.isEmpty() && !fixedLength(d, len))) {
      log.logError("JWK coordinate is longer than the curve.");
      return false;
    }
    // This is the uncompressed X9.63 point: the byte 4, then x, then y. For P-256 that makes 1 +
    // 32 + 32 = 65 bytes. Nothing marks where x ends, which is why both were padded first.
    ok = point.appendByte(4) && point.appendBuffer(x) && point.appendBuffer(y);
    if (ok && d.isEmpty()) {
      m_ecc = new (std::nothrow) EccKey();
      ok = m_ecc && m_ecc->loadSshPubKey(curveName, point.getData(), point.getSize(), log);
      if (ok) m_kind = Kind::Ecc;
    } else if (ok) {
      ok = sec1Der(curve.oid(), d, point, der, log) && loadAnyDer(der, log) && isEcc();
    }
  } else if (kty.equals("OKP")) {
    CharBuilder crv;
    if (!jwk.text("crv", crv) || !crv.equals("Ed25519")) {
      log.logError("Unsupported JWK curve.");
      log.logDataSb("crv", crv);
      return false;
    }
    ByteBuffer x, d;
    if (!jwk.number("x", true, x, log) || !jwk.number("d", false, d, log)) return false;
    m_ed25519 = new (std::nothrow) Ed25519Key();
    if (!m_ed25519) return false;
    if (d.isEmpty()) {
      ok = m_ed25519->loadPublic(x.getData(), x.getSize(), log);
    } else {
      ok = m_ed25519->loadSeed(d.getData(), d.getSize(), log);
      // With the seed loaded, publicKey() is the key that belongs to d. Comparing it with "x"
      // refuses a JWK whose two halves come from different keys.
      if (ok && !x.equalsBytes(m_ed25519->publicKey(), 32)) {
        log.logError("Ed25519 public key does not match the private key.");
        ok = false;
      }
    }
    if (ok) m_kind = Kind::Ed25519;
  } else {
    log.logError("Unsupported JWK key type.");
    log.logDataSb("kty", kty);
    return false;
  }
  // The DER can hold the private key, so it is wiped before the result is looked at, on success
  // and failure alike.
  der.secureClearAndFree();
  if (!ok) {
    log.logError("Failed to load JWK.");
    clear();
  }
  return ok;
}

namespace {

// The members of the JWK being written, in order: fixed texts or the
// base64url of key numbers (held in wiped builders).
class JwkWriter {
 public:
  // The largest object is an RSA private key with "kty" and eight numbers, nine members in all. A
  // further member beyond the limit makes the add methods return false instead of writing past the
  // array.
  static constexpr int kMaxMembers = 10;

  bool text(const char* name, const char* value) {
    if (m_count == kMaxMembers) return false;
    Member& m = m_members[m_count++];
    m.name = name;
    m.value.setSecure(true);
    return m.value.append(value);
  }

  // Takes the bytes exactly as given, leading zeros included. EC coordinates therefore come here
  // with the curve's full length instead of going through number.
  bool bytes(const char* name, const std::uint8_t* p, std::uint32_t n) {
    if (m_count == kMaxMembers) return false;
    Member& m = m_members[m_count++];
    m.name = name;
    m.value.setSecure(true);
    return KeyText::appendBase64(p, n, true, m.value);
  }

  bool number(const char* name, const WordBignum& value) {
    ByteBuffer b;
    b.setSecure(true);
    const bool ok = KeyText::numberBytes(value, 0, b) && bytes(name, b.getData(), b.getSize());
    b.secureClearAndFree();
    return ok;
  }

  // The object through the JSON model; the values are lent to it, so no
  // copy of a private number is left behind.
  bool emit(CharBuilder& out, LogSink& log) {
    JsonDocument* doc = JsonDocument::create();
    bool ok = doc && doc->initRoot();
    for (int i = 0; ok && i < m_count; ++i) {
      // Each member is added with an empty text and then pointed at the builder's own characters.
      // The index i fits because the document starts empty and members are added in order. The
      // builders must stay unchanged until the document is deleted below.
      ok = doc->root()->addMember(-1, m_members[i].name, "", true, log);
      if (ok)
        doc->root()->valueAt(i)->setTextBorrowed(m_members[i].value.getString(), m_members[i].value.getSize(), true);
    }
    JsonEmitOptions options;
    ok = ok && doc->root()->emit(out, options);
    delete doc;
    return ok;
  }

 private:
  struct Member {
    const char* name = nullptr;
    CharBuilder value;
  };
  Member m_members[kMaxMembers];
  int m_count = 0;
};

}  // namespace

// Collects the members in a JwkWriter and writes to out only in the final emit. A failure in
// between leaves out empty, and a failed emit has its partial text cleared.
bool AsymKey::toJwk(CharBuilder& out, LogSink& log) const {
  LogContextGuard context(&log, "toJwk");
  out.setSecure(true);
  out.clear();
  JwkWriter jwk;
  bool ok = false;
  if (m_rsa) {
    const RsaKey& k = *m_rsa;
    ok = jwk.text("kty", "RSA") && jwk.number("n", k.modulus) && jwk.number("e", k.publicExponent);
    if (ok && k.isPrivate()) {
      ok = jwk.number("d", k.d);
      // A key loaded without its primes has no CRT members to write.
      if (ok && !k.p.isZero())
        ok = jwk.number("p", k.p) && jwk.number("q", k.q) && jwk.number("dp", k.dp) && jwk.number("dq", k.dq) &&
             jwk.number("qi", k.inverseQ);
    }
  } else if (m_ecc) {
    const EccKey& k = *m_ecc;
    const char* crv = jwkNameOf(k.curve().name());
    const std::uint32_t len = std::uint32_t(k.curve().byteLen());
    // The crv test comes first because a curve without a JWK name gives null, which must not reach
    // text().
    ok = crv && jwk.text("kty", "EC") && jwk.text("crv", crv) && jwk.bytes("x", k.point().x, len) &&
         jwk.bytes("y", k.point().y, len);
    if (ok && k.isPrivate()) {
      // The scalar is read back from the SEC1 form: ECPrivateKey { 1, d, ... }.
      ByteBuffer sec1, d;
      d.setSecure(true);
      // In the SEC1 sequence child 0 is the version and child 1 the scalar. The scalar is padded
      // to the curve length again, so "d" has the same width as "x" and "y".
      Asn1Node* root = k.toSec1Der(sec1, log) ? KeyDer::decodeWhole(sec1.getData(), sec1.getSize(), log) : nullptr;
      ok = root && root->getChildContentBytes(1, d) && fixedLength(d, len) && jwk.bytes("d", d.getData(), len);
      if (root) KeyDer::releaseNode(root);
      sec1.secureClearAndFree();
      d.secureClearAndFree();
    }
  } else if (m_ed25519) {
    const Ed25519Key& k = *m_ed25519;
    ok = jwk.text("kty", "OKP") && jwk.text("crv", "Ed25519") && jwk.bytes("x", k.publicKey(), 32);
    if (ok && k.hasPrivate()) {
      ByteBuffer seed;
      seed.setSecure(true);
      // For an OKP key "d" is the seed, the same value loadJwk hands to loadSeed.
      ok = k.seed(seed) && jwk.bytes("d", seed.getData(), seed.getSize());
      seed.secureClearAndFree();
    }
  } else if (m_dsa) {
    log.logError("DSA keys have no JWK form.");
    return false;
  } else {
    log.logError("No key.");
    return false;
  }
  ok = ok && jwk.emit(out, log);
  if (!ok) {
    log.logError("Failed to write JWK.");
    out.clear();
  }
  return ok;
}
