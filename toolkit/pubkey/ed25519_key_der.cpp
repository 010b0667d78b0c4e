// The DER forms of an Ed25519 key (RFC 8410): SubjectPublicKeyInfo with
// the raw 32-byte key in the BIT STRING, and PrivateKeyInfo whose OCTET
// STRING holds the seed as another OCTET STRING. The algorithm identifier
// carries no parameters, so both forms have one fixed prefix each.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/pubkey/ed25519_key.h"
#include "toolkit/pubkey/key_der.h"

namespace {

constexpr std::uint8_t kSpkiPrefix[] = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::uint8_t kPkcs8Prefix[] = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                         0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

// The 32 key bytes of a BIT STRING (or of the [1] IMPLICIT one of PKCS#8
// version 2) with no unused bits.
bool bitStringKey(Asn1Node* node, ByteBuffer& out) {
  ByteBuffer all;
  if (!node || !node->primitive() || !node->getContentBytes(all) || all.getSize() != 33 || all.byteAt(0) != 0)
    return false;
  return out.append(all.getData() + 1, 32);
}

bool isContextPrimitive(Asn1Node* node, std::uint32_t tag) {
  return node && node->tagClass() == 2 && node->tagNumber() == tag;
}

}  // namespace

bool Ed25519Key::copyFrom(const Ed25519Key& other) {
  if (&other == this) return true;
  clear();
  if (!m_secret.append(other.m_secret.getData(), other.m_secret.getSize())) return false;
  std::memcpy(m_public, other.m_public, sizeof m_public);
  m_havePublic = other.m_havePublic;
  return true;
}

bool Ed25519Key::loadFromAsn(Asn1Node& root, LogSink& log) {
  clear();
  CharBuilder oid;
  const KeyDer::Kind kind = KeyDer::formOf(root, oid);
  if ((kind != KeyDer::Kind::Spki && kind != KeyDer::Kind::Pkcs8) || !oid.equals(kEd25519Oid)) {
    log.logError("Not an Ed25519 key.");
    if (oid.getSize()) log.logDataSb("keyAlgOid", oid);
    return false;
  }
  if (KeyDer::algorithmParams(root, kind)) {
    log.logError("Ed25519 algorithm parameters must be absent.");
    return false;
  }
  ByteBuffer key;
  key.setSecure(true);
  if (kind == KeyDer::Kind::Spki) {
    if (!bitStringKey(root.getChild(1), key)) {
      log.logError("Invalid Ed25519 public key.");
      return false;
    }
    return loadPublic(key.getData(), key.getSize(), log);
  }
  // PrivateKeyInfo: version, algorithm, key, then [0] attributes and, in
  // version 2 only, [1] the public key.
  std::int32_t version = -1;
  Asn1Node* first = root.getChild(0);
  const bool versionOk = first->contentLength() == 1 && first->getInt32(version) && (version == 0 || version == 1);
  Asn1Node* inner = versionOk ? KeyDer::decodeInner(root, kind, log, true) : nullptr;
  bool ok = inner && KeyDer::isUniversal(inner, 4) && inner->primitive() && inner->contentLength() == 32 &&
            inner->getContentBytes(key) && key.getSize() == 32;
  KeyDer::releaseNode(inner);
  Asn1Node* stated = nullptr;
  std::int32_t next = 3;
  if (ok && next < root.numChildren() && root.getChild(next)->tagClass() == 2 &&
      root.getChild(next)->tagNumber() == 0 && !root.getChild(next)->primitive())
    ++next;
  if (ok && next < root.numChildren() && version == 1 && isContextPrimitive(root.getChild(next), 1))
    stated = root.getChild(next++);
  ok = ok && next == root.numChildren();
  if (!ok) {
    log.logError("Invalid Ed25519 private key.");
    return false;
  }
  ok = loadSeed(key.getData(), 32, log);
  key.secureClearAndFree();
  if (ok && stated) {
    // A stated public key must be the one the seed gives.
    ByteBuffer given;
    if (!bitStringKey(stated, given) || std::memcmp(given.getData(), m_public, 32) != 0) {
      log.logError("Ed25519 public key does not match the private key.");
      clear();
      return false;
    }
  }
  return ok;
}

bool Ed25519Key::toSpkiDer(ByteBuffer& out, LogSink& log) const {
  out.clear();
  if (!m_havePublic) {
    log.logError("No public key.");
    return false;
  }
  return out.append(kSpkiPrefix, sizeof kSpkiPrefix) && out.append(m_public, 32);
}

bool Ed25519Key::toPkcs8Der(ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  out.clear();
  if (!hasPrivate()) {
    log.logError(m_havePublic ? "This is a public key, not a private key." : "No private key.");
    return false;
  }
  return out.append(kPkcs8Prefix, sizeof kPkcs8Prefix) && out.append(m_secret.getData(), 32);
}
