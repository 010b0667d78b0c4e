#include "toolkit/pubkey/asym_key.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pki/asn1/asn1_node.h"
#include "toolkit/pubkey/key_der.h"
#include "toolkit/pubkey/rsa_key.h"

namespace {

// Key algorithms this build recognises but does not load.
bool isOtherKeyKind(const CharBuilder& oid) {
  return oid.equals("1.2.840.10040.4.1") || oid.equals("1.2.840.10045.2.1") || oid.equals("1.3.101.112") ||
         oid.equals("1.3.101.110");
}

}  // namespace

AsymKey* AsymKey::create() { return new (std::nothrow) AsymKey(); }

AsymKey::~AsymKey() { clear(); }

void AsymKey::clear() {
  if (m_rsa) {
    m_rsa->clear();
    delete m_rsa;
    m_rsa = nullptr;
  }
  m_kind = Kind::None;
}

bool AsymKey::copyFrom(const AsymKey& other, LogSink& log) {
  if (&other == this) return !isEmpty();
  clear();
  if (!other.m_rsa) {
    log.logError("No key to copy.");
    return false;
  }
  m_rsa = new (std::nothrow) RsaKey();
  if (!m_rsa || !m_rsa->copyFrom(*other.m_rsa)) {
    clear();
    return false;
  }
  m_kind = Kind::Rsa;
  return true;
}

int AsymKey::getBitLength() const { return m_rsa ? m_rsa->getModulusBits() : 0; }

bool AsymKey::isPrivateKey() const { return m_rsa && m_rsa->isPrivate(); }

bool AsymKey::loadAnyDer(const ByteBuffer& der, LogSink& log) { return loadAnyDer(der.getData(), der.getSize(), log); }

bool AsymKey::loadAnyDer(const std::uint8_t* der, std::uint32_t n, LogSink& log) {
  LogContextGuard context(&log, "loadAnyDer");
  clear();
  Asn1Node* root = KeyDer::decodeWhole(der, n, log);
  if (!root) return false;
  CharBuilder oid;
  bool ok = false;
  if (KeyDer::formOf(*root, oid) != KeyDer::Kind::None && isOtherKeyKind(oid)) {
    log.logError("DSA, EC and Ed25519 keys are not supported.");
    log.logDataSb("keyAlgOid", oid);
  } else {
    m_rsa = new (std::nothrow) RsaKey();
    ok = m_rsa && m_rsa->loadFromAsn(*root, log);
  }
  root->decRef();
  if (!ok) {
    clear();
    return false;
  }
  m_kind = Kind::Rsa;
  return true;
}

bool AsymKey::toPrivKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const {
  out.setSecure(true);
  out.clear();
  if (!m_rsa) {
    log.logError("No private key.");
    return false;
  }
  return pkcs1 ? m_rsa->toPkcs1PrivateDer(out, log) : m_rsa->toPkcs8Der(out, log);
}

bool AsymKey::toPubKeyDer(bool pkcs1, ByteBuffer& out, LogSink& log) const {
  out.clear();
  if (!m_rsa) {
    log.logError("No public key.");
    return false;
  }
  return pkcs1 ? m_rsa->toPkcs1PublicDer(out, log) : m_rsa->toSpkiDer(out, log);
}

bool AsymKey::getKeyId64(CharBuilder& out, LogSink& log) const {
  out.clear();
  if (!m_rsa) {
    log.logError("No key.");
    return false;
  }
  ByteBuffer modulus;
  return m_rsa->modulus.toBigEndianBytes(modulus) && out.appendBase64(modulus.getData(), modulus.getSize());
}

bool AsymKey::getPrivateKeyFingerprint(CharBuilder& out, LogSink& log) const {
  out.clear();
  ByteBuffer der;
  if (!toPrivKeyDer(true, der, log)) return false;
  std::uint8_t digest[16];
  Hasher::hashToBuffer(der.getData(), der.getSize(), HashId::kMd5, digest);
  der.secureClearAndFree();
  return out.appendBase64(digest, sizeof digest);
}
