#include "toolkit/core/secret_bytes.h"

#include <cstring>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cipher_hook.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"

namespace {

const CoreCipherHook* cipherOrFail(LogSink& log) {
  const CoreCipherHook* hook = coreCipherHook();
  if (!hook) log.logError("No cipher is linked: secrets cannot be kept.");
  return hook;
}

}  // namespace

SecretBytes::~SecretBytes() { m_stored.secureClearAndFree(); }

bool SecretBytes::setData(ByteBuffer& key, const void* p, std::uint32_t n, LogSink& log) {
  key.setSecure(true);
  if (key.isEmpty() && !coreRandomBytes(32, key)) {
    key.secureClear();
    log.logError("Failed to generate 32 random bytes.");
    return false;
  }
  wipe();
  if (!p || n == 0) return true;
  const CoreCipherHook* hook = cipherOrFail(log);
  if (!hook) return false;
  ByteBuffer cipher;
  cipher.setSecure(true);
  if (!hook->aes256CbcEncrypt(key, p, n, cipher, log)) return false;
  m_stored.takeFrom(cipher);
  return true;
}

bool SecretBytes::setBuffer(ByteBuffer& key, ByteBuffer& plain, LogSink&) {
  plain.setSecure(true);
  NullLog quiet;
  return setData(key, plain.getData(), plain.getSize(), quiet);
}

bool SecretBytes::getData(ByteBuffer& key, ByteBuffer& out, LogSink& log) const {
  if (!key.checkValid() || !out.checkValid()) return false;
  key.setSecure(true);
  out.setSecure(true);
  out.secureClear();
  if (m_stored.isEmpty()) return true;
  if (key.isEmpty()) {
    log.logError("The secret's key is empty.");
    return false;
  }
  const CoreCipherHook* hook = cipherOrFail(log);
  return hook && hook->aes256CbcDecrypt(key, m_stored.getData(), m_stored.getSize(), out, log);
}

bool SecretBytes::copyFrom(ByteBuffer& key, ByteBuffer& otherKey, const SecretBytes& other) {
  if (&other == this) return true;
  if (other.isEmpty()) {
    wipe();
    return true;
  }
  NullLog quiet;
  ByteBuffer plain;
  plain.setSecure(true);
  return other.getData(otherKey, plain, quiet) && setData(key, plain.getData(), plain.getSize(), quiet);
}

SecretString::~SecretString() { m_secret.wipe(); }

bool SecretString::setString(ByteBuffer& key, const char* text, LogSink& log) {
  return m_secret.setData(key, text, text ? std::uint32_t(std::strlen(text)) : 0, log);
}

bool SecretString::getSb(ByteBuffer& key, CharBuilder& out, LogSink& log) const {
  out.setSecure(true);
  out.wipeAndFree();
  ByteBuffer plain;
  if (!m_secret.getData(key, plain, log)) return false;
  return out.appendBuffer(plain);
}

bool SecretString::getSecret(ByteBuffer& key, MultiString& out, LogSink& log) const {
  out.setSecure(true);
  out.secureClear();
  if (m_secret.isEmpty()) return true;
  ByteBuffer plain;
  if (!m_secret.getData(key, plain, log)) return false;
  return out.appendUtf8N(reinterpret_cast<const char*>(plain.getData()), plain.getSize());
}

bool SecretString::getBytes(ByteBuffer& key, ByteBuffer& out, LogSink& log) const {
  key.setSecure(true);
  out.setSecure(true);
  if (m_secret.isEmpty()) return true;
  return m_secret.getData(key, out, log);
}
