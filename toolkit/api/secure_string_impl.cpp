/*
 * Keeps a text encrypted in m_secret under m_key and decrypts it into secure temporaries only for
 * the length of a call. An append decrypts the text, joins the new part and encrypts the whole
 * again. When m_hashId names an algorithm, m_hash holds a digest of the plain text that HashVal
 * encodes and VerifyHash compares without decrypting. Methods that take a second secure string
 * copy its text under that object's lock first and then take their own.
 */
#include "toolkit/api/secure_string_impl.h"

#include <cstring>
#include <new>

#include "toolkit/api/string_builder_impl.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/text/data_encoder.h"

namespace {

constexpr const char* kReadOnly = "Cannot append because the secure string is marked as read-only.";

}  // namespace

// Marked secure before anything is written, so the key and the digest are covered from their first
// byte.
SecureStringImpl::SecureStringImpl() {
  m_key.setSecure(true);
  m_hash.setSecure(true);
}

SecureStringImpl::~SecureStringImpl() {
  LockGuard lock(this);
  m_hash.secureClear();
  m_secret.wipe();
  m_key.secureClear();
}

SecureStringImpl* SecureStringImpl::create() { return new (std::nothrow) SecureStringImpl(); }

// The caller holds the lock. The old digest goes first, so a failure leaves an empty one and not
// that of an earlier text. With m_hashId 0 an empty digest is the right result.
bool SecureStringImpl::rehash(LogSink&) {
  m_hash.secureClear();
  if (m_hashId == 0) return true;
  ByteBuffer plain;
  plain.setSecure(true);
  NullLog quiet;
  if (!m_secret.getBytes(m_key, plain, quiet)) return false;
  return Hasher::hashBytes(plain.getData(), plain.getSize(), m_hashId, m_hash);
}

bool SecureStringImpl::LoadFile(MultiString& path, MultiString& charset) {
  LockGuard lock(this);
  LogContextGuard context(*this, "LoadFile");
  SecureMultiString text;
  // The secret is replaced only after the file was read and converted, so a failed load leaves the
  // old text in place.
  bool ok = text.loadFileCharset(path.getUtf8(), charset, &getLog()) &&
            m_secret.setString(m_key, text.getUtf8(), getLog());
  // The maintained digest follows the new text.
  if (ok) ok = rehash(getLog());
  logSuccess(ok);
  return ok;
}

// The caller holds the lock. With "abc" stored and "de" given, "abcde" is encrypted anew. The
// argument is consumed: it is cleared once joined, so the caller cannot use it afterwards.
bool SecureStringImpl::appendText(MultiString& text, LogSink& log) {
  if (getReadOnly()) {
    log.logError(kReadOnly);
    return false;
  }
  text.setSecure(true);
  SecureMultiString joined;
  if (!m_secret.getSecret(m_key, joined, log)) return false;
  joined.append(text);
  text.secureClear();
  if (!m_secret.setString(m_key, joined.getUtf8(), log)) return false;
  if (m_hashId != 0) {
    m_hash.secureClear();
    // The digest covers the whole joined text. It is still at hand in plain form here, which saves
    // the second decryption that rehash would need.
    const CharBuilder& utf8 = joined.getUtf8Sb();
    Hasher::hashBytes(utf8.getString(), utf8.getSize(), m_hashId, m_hash);
  }
  return true;
}

bool SecureStringImpl::Append(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Append");
  // Nothing would change, so an empty text succeeds even on a read-only string.
  if (text.isEmpty()) return true;
  return appendText(text, getLog());
}

bool SecureStringImpl::AppendSb(StringBuilderImpl& builder) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendSb");
  // appendText tests this too, but the builder is emptied below; without the early test a refused
  // append would lose the builder's text.
  if (getReadOnly()) {
    getLog().logError(kReadOnly);
    return false;
  }
  SecureMultiString text;
  {
    // The builder's lock is taken second and released before the encryption starts.
    LockGuard builderLock(&builder);
    builder.text().setSecure(true);
    text.copyFrom(builder.text());
    builder.text().secureClear();
  }
  return appendText(text, getLog());
}

// Locks only the other object. The stored size is reported even when decryption fails, so callers
// can tell an empty string from a failure.
bool SecureStringImpl::copySecretOf(SecureStringImpl& other, MultiString& out, std::uint32_t* storedSize) {
  LockGuard otherLock(&other);
  if (storedSize) *storedSize = other.m_secret.getStoredSize();
  NullLog quiet;
  return other.m_secret.getSecret(other.m_key, out, quiet);
}

bool SecureStringImpl::AppendSecure(SecureStringImpl& other) {
  SecureMultiString text;
  std::uint32_t otherSize = 0;
  // Done before this object's own lock, so the two locks are never held together and two strings
  // appended to each other by two threads cannot deadlock. Appending a string to itself works too:
  // "abc" becomes "abcabc".
  const bool copied = copySecretOf(other, text, &otherSize);
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendSecure");
  // Tested before copied, so an empty other string counts as success whatever the decryption
  // returned.
  if (otherSize == 0) return true;
  if (!copied) {
    getLog().logError("Failed to decrypt the other secure string.");
    return false;
  }
  return appendText(text, getLog());
}

bool SecureStringImpl::Access(MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "Access");
  out.setSecure(true);
  if (m_secret.getSecret(m_key, out, getLog())) return true;
  // Clears whatever a failed decryption may have left in the caller's string.
  out.secureClear();
  return false;
}

bool SecureStringImpl::SecStrEquals(SecureStringImpl& other) {
  SecureMultiString theirs;
  std::uint32_t otherSize = 0;
  bool ok = copySecretOf(other, theirs, &otherSize);
  LockGuard lock(this);
  LogContextGuard context(*this, "SecStrEquals");
  // Different stored sizes settle the answer before this string is decrypted.
  if (otherSize != m_secret.getStoredSize() || !ok) return false;
  SecureMultiString mine;
  if (!m_secret.getSecret(m_key, mine, getLog())) return false;
  const CharBuilder& a = mine.getUtf8Sb();
  const CharBuilder& b = theirs.getUtf8Sb();
  // Compares utf-8 bytes, so case matters. Equal sizes are needed first, as memcmp reads
  // a.getSize() bytes from both.
  return a.getSize() == b.getSize() && std::memcmp(a.getString(), b.getString(), a.getSize()) == 0;
}

bool SecureStringImpl::HashVal(MultiString& encoding, MultiString& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "HashVal");
  out.clear();
  DataEncoder encoder;
  if (!encoder.setEncodingName(encoding)) return false;
  // Encodes the digest kept so far; nothing is hashed here, and without an algorithm the digest is
  // empty.
  return encoder.encode(m_hash, out, false, &getLog());
}

bool SecureStringImpl::VerifyHash(MultiString& hashText, MultiString& encoding) {
  LockGuard lock(this);
  LogContextGuard context(*this, "VerifyHash");
  LogSink& log = getLog();
  if (m_hashId == 0) {
    log.logError("MaintainHash must first be set to the name of a hash algorithm, such as sha256.");
    return false;
  }
  hashText.setSecure(true);
  ByteBuffer decoded;
  decoded.setSecure(true);
  DataEncoder encoder;
  if (!encoder.setEncodingName(encoding) || !encoder.decode(hashText, decoded, false, nullptr)) {
    // The text may be a secret of its own: only its length goes to the log.
    log.logSecretLength("hashVal", hashText.getUtf8Size());
    log.logDataMs("encoding", encoding);
    log.logError("Decoding failed.");
    return false;
  }
  // Compares decoded bytes, not text, so different spellings of the same digest match if the
  // decoder accepts them. The size test keeps memcmp inside both buffers.
  const bool equal = decoded.getSize() == m_hash.getSize() &&
                     std::memcmp(decoded.getData(), m_hash.getData(), m_hash.getSize()) == 0;
  if (!equal) log.logError("Hashes not equal.");
  return equal;
}

void SecureStringImpl::getMaintainHash(MultiString& out) {
  LockGuard lock(this);
  out.copyFrom(m_maintainHash);
}

void SecureStringImpl::setMaintainHash(MultiString& name) {
  LockGuard lock(this);
  m_maintainHash.copyFrom(name);
  m_maintainHash.trim();
  // A name of blanks only is empty after the trim and turns the digest off.
  if (m_maintainHash.isEmpty()) {
    m_hash.secureClear();
    m_hashId = 0;
    return;
  }
  int id = Hasher::idFromName(m_maintainHash.getUtf8());
  if (id == 0) id = HashId::kSha1;
  // With the same algorithm the present digest is kept and the secret is not decrypted.
  if (id == m_hashId) return;
  m_hashId = id;
  NullLog quiet;
  rehash(quiet);
}

bool SecureStringImpl::getSecret(MultiString& out, LogSink& log) {
  LockGuard lock(this);
  return m_secret.getSecret(m_key, out, log);
}

bool SecureStringImpl::getBytes(ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  // Set before decryption so that the plain bytes only ever enter a secure buffer.
  out.setSecure(true);
  return m_secret.getBytes(m_key, out, log);
}
