/*
 * Holds one private key in m_key and loads, exports and compares it under the object's lock. The
 * loaders pass their outcome through keepPrivate, so after a load m_key holds a private key or has
 * been cleared. loadPrivateKey picks the loader from the content of the bytes, while the exporters
 * leave the encoding to AsymKey and, for JKS, the encryption to a hook that may be absent.
 */
#include "toolkit/pubkey/private_key_impl.h"

#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pubkey/encrypted_pkcs8_hook.h"

namespace {

constexpr const char* kNoPkcs8Layer = "Encrypted PKCS#8 keys need the PKI library, which is not linked.";

// The first byte that is not white space or a byte-order mark.
char firstSignificant(const ByteBuffer& bytes) {
  // Skips a UTF-8 byte-order mark, then white space: EF BB BF 0A 7B gives '{'. The result is 0
  // when nothing else is there, which matches neither text form in loadPrivateKey.
  std::uint32_t i = 0;
  if (bytes.getSize() >= 3 && bytes.byteAt(0) == 0xEF && bytes.byteAt(1) == 0xBB && bytes.byteAt(2) == 0xBF) i = 3;
  for (; i < bytes.getSize(); ++i) {
    const char c = char(bytes.byteAt(i));
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return c;
  }
  return 0;
}

}  // namespace

// Returns null when memory runs out instead of throwing, so the caller must check the result.
PrivateKeyImpl* PrivateKeyImpl::create() { return new (std::nothrow) PrivateKeyImpl(); }

PrivateKeyImpl::~PrivateKeyImpl() { m_key.clear(); }

// Takes no lock itself; callers already hold it. A public key that parsed well still counts as a
// failure, and any failure clears m_key, so the key held before the load is lost too.
bool PrivateKeyImpl::keepPrivate(bool loaded, LogSink& log) {
  if (loaded && !m_key.isPrivateKey()) {
    log.logError("This is a public key, not a private key.");
    loaded = false;
  }
  if (!loaded) m_key.clear();
  return loaded;
}

bool PrivateKeyImpl::copyKeyTo(AsymKey& key, LogSink& log) {
  LockGuard lock(this);
  return key.copyFrom(m_key, log);
}

bool PrivateKeyImpl::getPkcs1Der(ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  return m_key.toPrivKeyDer(true, out, log);
}

bool PrivateKeyImpl::loadAnyDer(const ByteBuffer& der, LogSink& log) {
  LockGuard lock(this);
  return keepPrivate(m_key.loadAnyDer(der, log), log);
}

bool PrivateKeyImpl::loadJwk(const char* text, LogSink& log) {
  LockGuard lock(this);
  // A null text is passed on with length 0, which keeps strlen away from it.
  const std::uint32_t n = text ? std::uint32_t(std::strlen(text)) : 0;
  return keepPrivate(m_key.loadJwk(text, n, log), log);
}

// The unnamed int is ignored. Only the PEM and DER loaders take the password; JWK and XML are read
// without it.
bool PrivateKeyImpl::loadPrivateKey(const ByteBuffer& bytes, const char* password, int, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "loadPrivateKey");
  m_key.clear();
  const char first = firstSignificant(bytes);
  const char* text = reinterpret_cast<const char*>(bytes.getData());
  if (first == '{') return keepPrivate(m_key.loadJwk(text, bytes.getSize(), log), log);
  if (first == '<') return keepPrivate(m_key.loadAnyXml(text, bytes.getSize(), log), log);
  // Searched for anywhere in the bytes, since text such as attribute headings may stand before the
  // first block. What has no such marker is tried as DER.
  if (bytes.findBytes("-----BEGIN", 10)) {
    CharBuilder pem;
    pem.setSecure(true);
    return pem.appendN(text, bytes.getSize()) && keepPrivate(m_key.loadPem(1, pem, password, log), log);
  }
  return keepPrivate(m_key.loadAnyDerPw(bytes, password, log), log);
}

bool PrivateKeyImpl::toJksProtectedKey(const char* password, ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "toJksProtectedKey");
  // Cleared first, so a key that cannot be exported or a missing hook leaves out empty.
  out.clear();
  ByteBuffer pkcs8;
  if (!m_key.toPrivKeyDer(false, pkcs8, log)) {
    log.logError("Failed to get PKCS8 bytes.");
    return false;
  }
  const EncryptedPkcs8Hook* hook = encryptedPkcs8Hook();
  if (!hook) {
    log.logError(kNoPkcs8Layer);
    return false;
  }
  const bool ok = hook->encryptJks(pkcs8, password ? password : "", out, log);
  pkcs8.secureClearAndFree();
  return ok;
}

bool PrivateKeyImpl::toJwk(MultiString& out, LogSink& log) {
  LockGuard lock(this);
  out.setSecure(true);
  out.clear();
  CharBuilder text;
  // The JSON text holds the private key, so this working copy is marked secure as well as the
  // output.
  text.setSecure(true);
  if (!m_key.toJwk(text, log)) return false;
  return out.setUtf8Sb(text);
}

bool PrivateKeyImpl::matchesPubKey(const ByteBuffer& publicKeyDer, LogSink& log) {
  LockGuard lock(this);
  // Loaded into a local key, so the held key is not touched. DER that does not load gives false,
  // just as a different key does.
  AsymKey other;
  return other.loadAnyDer(publicKeyDer, log) && m_key.samePublicKey(other);
}

// Goes through loadAnyDer, which takes the lock and rejects public keys; the key kinds accepted
// are the ones AsymKey's loader accepts.
bool PrivateKeyImpl::LoadRsaDer(const ByteBuffer& der) {
  ImplPublicCall call(*this, "LoadRsaDer");
  return call.result(loadAnyDer(der, call.log()));
}
