/*
 * Holds one asymmetric key of type RSA, DSA, ECC or Ed25519 and passes each operation to whichever
 * key object is set. Loading decodes the DER, works out the key type from the algorithm OID or the
 * shape of the structure, and lets that type's own loader read the tree. At most one of the four
 * pointers is set by a load, and the methods find the type by testing them in turn. A load or a
 * copy first discards the key held before, so after a failed load the object is empty.
 */
#include "toolkit/pubkey/asym_key.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/key_attributes.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

// id-X25519: a key-agreement key, which the container does not hold.
constexpr const char* kX25519Oid = "1.3.101.110";

// The kind of a decoded key tree by its algorithm OID or, for the
// traditional forms, its shape.
AsymKey::Kind kindOf(Asn1Node& root, CharBuilder& oid) {
  const KeyDer::Kind form = KeyDer::formOf(root, oid);
  if (form == KeyDer::Kind::Spki || form == KeyDer::Kind::Pkcs8) {
    // With a wrapped key the algorithm OID decides. An OID that is not listed goes to the RSA
    // loader, which then accepts or rejects the structure; None is returned only for X25519, and
    // loadAnyDer turns it into an error.
    if (oid.equals(kDsaOid)) return AsymKey::Kind::Dsa;
    if (oid.equals(kEcPublicKeyOid)) return AsymKey::Kind::Ecc;
    if (oid.equals(kEd25519Oid)) return AsymKey::Kind::Ed25519;
    if (oid.equals(kX25519Oid)) return AsymKey::Kind::None;
    return AsymKey::Kind::Rsa;
  }
  if (form != KeyDer::Kind::None) return AsymKey::Kind::Rsa;
  // DSAPrivateKey: six INTEGERs; ECPrivateKey: INTEGER 1, OCTET STRING, ...
  const std::int32_t n = root.numChildren();
  // These bare forms carry no leading algorithm OID, so child count and tags decide. Tag 2 is
  // INTEGER and tag 4 OCTET STRING: six children ending in an INTEGER are DSA, while an EC key has
  // an OCTET STRING in second place.
  if (n == 6 && KeyDer::isUniversal(root.getChild(5), 2)) return AsymKey::Kind::Dsa;
  if (n >= 2 && KeyDer::isUniversal(root.getChild(0), 2) && KeyDer::isUniversal(root.getChild(1), 4))
    return AsymKey::Kind::Ecc;
  return AsymKey::Kind::Rsa;
}

template <class Key>
Key* copyOf(const Key* other) {
  // Null stands both for nothing to copy and for a copy that failed; a half-copied key is deleted
  // and never handed out.
  if (!other) return nullptr;
  Key* key = new (std::nothrow) Key();
  if (key && !key->copyFrom(*other)) {
    delete key;
    return nullptr;
  }
  return key;
}

}  // namespace

AsymKey* AsymKey::create() { return new (std::nothrow) AsymKey(); }

AsymKey::~AsymKey() { clear(); }

// Leaves every pointer null and the kind None, so it can be called again at no cost; the
// destructor, the loader and copyFrom all rely on it.
void AsymKey::clear() {
  if (m_rsa) {
    m_rsa->clear();
    delete m_rsa;
    m_rsa = nullptr;
  }
  if (m_dsa) {
    m_dsa->clear();
    delete m_dsa;
    m_dsa = nullptr;
  }
  delete m_ecc;  // its destructor wipes the scalar
  m_ecc = nullptr;
  delete m_ed25519;  // and this one the seed
  m_ed25519 = nullptr;
  KeyAttributeList::drop(m_attributes);
  m_kind = Kind::None;
}

bool AsymKey::copyFrom(const AsymKey& other, LogSink& log) {
  // Must come before clear(), which would destroy the key that is about to be copied.
  if (&other == this) return !isEmpty();
  clear();
  if (other.isEmpty()) {
    log.logError("No key to copy.");
    return false;
  }
  m_rsa = copyOf(other.m_rsa);
  m_dsa = copyOf(other.m_dsa);
  m_ecc = copyOf(other.m_ecc);
  m_ed25519 = copyOf(other.m_ed25519);
  // The source held a key, so four null pointers mean that its copy failed.
  if (!m_rsa && !m_dsa && !m_ecc && !m_ed25519) {
    clear();
    return false;
  }
  m_kind = other.m_kind;
  return KeyAttributeList::copy(other.m_attributes, m_attributes);
}

int AsymKey::getBitLength() const {
  if (m_rsa) return m_rsa->getModulusBits();
  if (m_dsa) return m_dsa->getPBits();
  // The field size: every supported curve has cofactor 1, so its order
  // has the field's length in bits (521 for P-521, whose coordinates take
  // 66 bytes).
  if (m_ecc) return m_ecc->curve().group().orderBits();
  if (m_ed25519) return 256;
  return 0;
}

bool AsymKey::isPrivateKey() const {
  return (m_rsa && m_rsa->isPrivate()) || (m_dsa && m_dsa->isPrivate()) || (m_ecc && m_ecc->isPrivate()) ||
         (m_ed25519 && m_ed25519->hasPrivate());
}

bool AsymKey::loadAnyDer(const ByteBuffer& der, LogSink& log) { return loadAnyDer(der.getData(), der.getSize(), log); }

bool AsymKey::loadAnyDer(const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  LogContextGuard context(&log, "loadAnyDer");
  // The previous key is gone from here on, even if the new DER turns out to be unreadable.
  clear();
  Asn1Node* root = KeyDer::decodeWhole(der, n, log);
  if (!root) return false;
  CharBuilder oid;
  bool ok = false;
  const Kind kind = kindOf(*root, oid);
  switch (kind) {
    case Kind::Dsa:
      m_dsa = new (std::nothrow) DsaKey();
      ok = m_dsa && m_dsa->loadFromAsn(*root, log);
      break;
    case Kind::Ecc:
      m_ecc = new (std::nothrow) EccKey();
      ok = m_ecc && m_ecc->loadFromAsn(*root, log);
      break;
    case Kind::Ed25519:
      m_ed25519 = new (std::nothrow) Ed25519Key();
      ok = m_ed25519 && m_ed25519->loadFromAsn(*root, log);
      break;
    case Kind::None:
      log.logError("X25519 keys are not supported.");
      log.logDataSb("keyAlgOid", oid);
      break;
    default:
      m_rsa = new (std::nothrow) RsaKey();
      ok = m_rsa && m_rsa->loadFromAsn(*root, log);
      break;
  }
  // The loaders are done with the tree, so it is released here once for success and failure alike.
  root->decRef();
  if (!ok) {
    clear();
    return false;
  }
  // The kind is recorded only after a successful load, so it never names a key that is not there.
  m_kind = kind;
  return true;
}

bool AsymKey::toPrivKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const {
  // Marked secure before anything is written, because the buffer is about to receive private key
  // material.
  out.setSecure(true);
  out.clear();
  // pkcs1 asks for the traditional form of each type: PKCS #1 for RSA, the six-integer form for
  // DSA, SEC 1 for ECC. Ed25519 has only PKCS #8 here and ignores the flag, as every type but RSA
  // does in toPubKeyDer.
  if (m_rsa) return pkcs1 ? m_rsa->toPkcs1PrivateDer(out, log) : m_rsa->toPkcs8Der(out, log);
  if (m_dsa) return pkcs1 ? m_dsa->toTraditionalDer(out, log) : m_dsa->toPkcs8Der(out, log);
  if (m_ecc) return pkcs1 ? m_ecc->toSec1Der(out, log) : m_ecc->toPkcs8Der(out, log);
  if (m_ed25519) return m_ed25519->toPkcs8Der(out, log);
  log.logError("No private key.");
  return false;
}

bool AsymKey::toPubKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const {
  out.clear();
  if (m_rsa) return pkcs1 ? m_rsa->toPkcs1PublicDer(out, log) : m_rsa->toSpkiDer(out, log);
  if (m_dsa) return m_dsa->toSpkiDer(out, log);
  if (m_ecc) return m_ecc->toSpkiDer(out, log);
  if (m_ed25519) return m_ed25519->toSpkiDer(out, log);
  log.logError("No public key.");
  return false;
}

bool AsymKey::getKeyId64(CharBuilder& out, LogSink& log) const {
  out.clear();
  ByteBuffer bytes;
  bool ok = false;
  // The id is Base64 of public data that differs by type: the RSA modulus, the ECC point, the MD5
  // of the DSA key's SSH blob or the 32 Ed25519 bytes. The lengths differ too: 16 digest bytes
  // give 24 characters, 32 key bytes give 44.
  if (m_rsa) {
    ok = m_rsa->modulus.toBigEndianBytes(bytes);
  } else if (m_ecc) {
    ok = m_ecc->exportEccPoint(bytes);
  } else if (m_dsa) {
    ByteBuffer blob;
    std::uint8_t digest[16];
    ok = m_dsa->toSshBlob(blob);
    Hasher::hashToBuffer(blob.getData(), blob.getSize(), HashId::kMd5, digest);
    ok = ok && bytes.append(digest, sizeof digest);
  } else if (m_ed25519) {
    ok = bytes.append(m_ed25519->publicKey(), 32);
  } else {
    log.logError("No key.");
    return false;
  }
  return ok && out.appendBase64(bytes.getData(), bytes.getSize());
}

bool AsymKey::getPrivateKeyFingerprint(CharBuilder& out, LogSink& log) const {
  out.clear();
  ByteBuffer der;
  // The fingerprint is the MD5 of the traditional encoding, so asking for PKCS #8 here would
  // change the value for RSA, DSA and ECC keys.
  if (!toPrivKeyDer(true, der, log)) return false;
  std::uint8_t digest[16];
  Hasher::hashToBuffer(der.getData(), der.getSize(), HashId::kMd5, digest);
  // The private key bytes are wiped as soon as the digest exists.
  der.secureClearAndFree();
  return out.appendBase64(digest, sizeof digest);
}

bool AsymKey::verifyTls13Signature(int kind, int hashId, const void* content, std::uint32_t contentLen,
                                   const void* sig, std::uint32_t sigLen, bool& valid, LogSink& log) const {
  LogContextGuard context(&log, "verifyTls13Signature");
  // The return value says whether the check could run, and valid holds the verdict. It starts
  // false so that no early return leaves an old true behind.
  valid = false;
  const std::uint32_t hashLen = Hasher::outputLength(hashId);
  // Empty content may come as a null pointer, but a null pointer with a length is refused. A hash
  // of unknown length stops here, before the digest is made.
  if ((!m_rsa && !m_ecc) || hashLen == 0 || (!content && contentLen)) {
    log.logError("Need to support non-RSA/ECC keys...");
    return false;
  }
  // 64 bytes hold a SHA-512 digest; hashLen tells the verifier how many of them count.
  std::uint8_t digest[64];
  Hasher::hashToBuffer(content, contentLen, hashId, digest);
  if (m_ecc) return m_ecc->eccVerifyHash(sig, sigLen, digest, hashLen, valid, log);
  // Only RSA keys get this far, as ECC takes no padding kind. The call below passes hashId twice,
  // for the message and for the PSS mask, because TLS 1.3 uses one hash for both.
  if (kind != RsaScheme::kPkcs1v15 && kind != RsaScheme::kPss) {
    log.logError("Unsupported RSA padding for TLS 1.3 signature.");
    log.logDataInt("paddingKind", kind);
    return false;
  }
  // Kind 1 compares the whole rebuilt type-1 block, not just the digest.
  if (!verifyHash(sig, sigLen, digest, hashLen, hashId, kind, hashId, valid, *m_rsa, log)) {
    log.logError("Failed to unsign TLS 1.3 signature.");
    return false;
  }
  return true;
}
