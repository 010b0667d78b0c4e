/*
 * Encrypts and decrypts data under a password by PBES1, PBES2 or an MD5-based triple-DES scheme.
 * Each turns password, salt and iteration count into key bytes, fills CBC settings and passes a
 * copy of the input to the cipher through run. PBES1 and the triple-DES scheme also take the IV
 * from the derived bytes, while PBES2 gets it from the caller. Both directions share one body, so
 * they derive the same key. Output is cleared before the input is read, so the two must be
 * different buffers, and a failed check leaves it empty.
 */
#include "toolkit/crypto/pbes.h"

#include <cstring>
#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/crypt_alg_names.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/crypto/pbkdf.h"
#include "toolkit/crypto/sym_cipher.h"

namespace {

// The one-shot on a copy of the input (the framework may pad it in place).
bool run(SymCipher& c, SymCipherSettings& s, bool encrypt, const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  ByteBuffer copy;
  copy.setSecure(true);
  copy.appendBuffer(in);
  return encrypt ? c.encryptBytes(s, copy, out, log) : c.decryptBytes(s, copy, out, log);
}

// Checked before any derivation, so an unknown name fails with a log entry; a null name is logged
// as empty text.
bool knownHash(const char* name, LogSink& log) {
  if (CryptAlgNames::hashIdFromName(name) != CryptAlgNames::kUnknown) return true;
  log.logError("Unknown hash algorithm for the password-based key derivation.");
  log.logData("hashAlg", name ? name : "");
  return false;
}

bool pbes1(bool encrypt, const char* password, const char* hashName, int cipherId, const ByteBuffer& salt,
           std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (cipherId != CipherId::kDes && cipherId != CipherId::kRc2) {
    log.logError("Underlying decryption algorithm for PBES1 must be either DES or RC2.");
    log.logDataInt("cipherId", cipherId);
    return false;
  }
  if (!knownHash(hashName, log)) return false;
  ByteBuffer dk;
  dk.setSecure(true);
  Pbkdf1(password, hashName, salt, iterations, 16, dk, log);
  // Both halves are read below, 8 bytes of key and 8 of IV, so anything under 16 bytes must stop
  // here.
  if (dk.getSize() < 16) {
    log.logError("The derived key is too short for PBES1.");
    return false;
  }
  std::unique_ptr<SymCipher> c(SymCipher::createById(cipherId));
  if (!c) {
    log.logError(encrypt ? "Encryption algorithm ID is invalid for PBES1 encrypt"
                         : "Encryption algorithm ID is invalid for PBES1 decrypt");
    return false;
  }
  SymCipherSettings s;
  // Either cipher gets 8 key bytes; DES states its length as 56 bits, leaving out the parity bits,
  // and RC2 as 64.
  s.keyLength = cipherId == CipherId::kDes ? 56 : 64;
  s.mode = CipherMode::kCbc;
  s.paddingScheme = 0;
  s.rc2EffectiveBits = 64;
  // Bytes 0 to 7 are the key and bytes 8 to 15 the IV, so neither has to be stored with the data.
  s.key.append(dk.getData(), 8);
  s.setIvBytes(dk.getData() + 8, 8);
  return run(*c, s, encrypt, in, out, log);
}

bool pbes2(bool encrypt, const char* password, const char* prfHash, int cipherId, std::int32_t keyBits,
           std::int32_t rc2Bits, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& iv,
           const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  out.clear();
  if (!knownHash(prfHash, log)) return false;
  ByteBuffer dk;
  dk.setSecure(true);
  // Bits become whole bytes: 256 asks for 32 bytes, and a negative size is taken as 0 before the
  // cast, which would otherwise make it huge.
  Pbkdf2(password, prfHash, salt, iterations, static_cast<std::uint32_t>(keyBits < 0 ? 0 : keyBits) / 8, dk, log);
  // Key wrap uses the derived key directly and needs no cipher object; iv and rc2Bits are not used
  // on this path.
  if (cipherId == 333) return encrypt ? aesKeyWrap(dk, in, out, log) : aesKeyUnwrap(dk, in, out, log);
  std::unique_ptr<SymCipher> c(SymCipher::createById(cipherId));
  if (!c) {
    log.logError(encrypt ? "Encryption algorithm ID is invalid for PBES2 encrypt"
                         : "Encryption algorithm ID is invalid for PBES2 decrypt");
    return false;
  }
  SymCipherSettings s;
  s.keyLength = keyBits;
  s.mode = CipherMode::kCbc;
  s.paddingScheme = 0;
  s.rc2EffectiveBits = rc2Bits;
  s.key.appendBuffer(dk);
  s.setIv(iv);
  return run(*c, s, encrypt, in, out, log);
}

}  // namespace

// The unnamed argument is ignored, as PBES1 here fixes the key size by cipher.
bool pbes1Decrypt(const char* password, const char* hashName, int cipherId, std::int32_t, const ByteBuffer& salt,
                  std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  return pbes1(false, password, hashName, cipherId, salt, iterations, in, out, log);
}

bool pbes1Encrypt(const char* password, const char* hashName, int cipherId, const ByteBuffer& salt,
                  std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  return pbes1(true, password, hashName, cipherId, salt, iterations, in, out, log);
}

bool pbes2Decrypt(const char* password, const char* prfHash, int cipherId, std::int32_t keyBits,
                  std::int32_t rc2EffectiveBits, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& iv,
                  const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  return pbes2(false, password, prfHash, cipherId, keyBits, rc2EffectiveBits, salt, iterations, iv, in, out, log);
}

bool pbes2Encrypt(const char* password, const char* prfHash, int cipherId, std::int32_t keyBits,
                  std::int32_t rc2EffectiveBits, const ByteBuffer& salt, std::int32_t iterations, const ByteBuffer& iv,
                  const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  return pbes2(true, password, prfHash, cipherId, keyBits, rc2EffectiveBits, salt, iterations, iv, in, out, log);
}

// Works in both directions, as encrypt says, whatever the name suggests. Each 4-byte half of the
// salt starts its own MD5 chain with the password, and the two 16-byte results together give 24
// key bytes and 8 IV bytes.
bool PBEWithMD5AndTripleDES_decrypt(bool encrypt, const char* password, const ByteBuffer& salt,
                                    std::int32_t iterations, const ByteBuffer& in, ByteBuffer& out, LogSink& log) {
  LogContextGuard ctx(&log, "PBEWithMD5AndTripleDES_decrypt");
  out.clear();
  if (salt.getSize() != 8) {
    log.logError("Salt must be 8 bytes.");
    return false;
  }
  // With no round at all, d would be copied without ever having been set.
  if (iterations < 1) {
    log.logError("Iteration count must be at least 1.");
    return false;
  }
  std::uint8_t s[8];
  std::memcpy(s, salt.getData(), 8);
  // Equal halves: the first becomes s3 s0 s1 s3 (the scheme's own shuffle,
  // not a reversal).
  if (std::memcmp(s, s + 4, 4) == 0)
    for (int i = 0; i < 2; ++i) {
      // Salt half 1 2 3 4 goes to 4 2 1 4 and then to 4 1 2 4; the second half stays 1 2 3 4.
      // Without this, equal halves would give two equal chains and so equal derived halves. Data
      // already encrypted depends on this exact result.
      const std::uint8_t t = s[i];
      s[i] = s[3 - i];
      s[2] = t;
    }
  const std::uint32_t pwLen = password ? static_cast<std::uint32_t>(std::strlen(password)) : 0;
  std::uint8_t derived[32];
  for (int half = 0; half < 2; ++half) {
    ByteBuffer b;
    b.setSecure(true);
    b.append(s + 4 * half, 4);
    std::uint8_t d[16];
    for (std::int32_t k = 0; k < iterations; ++k) {
      // Each round hashes the previous value followed by the password. The first value is the 4
      // salt bytes, later ones the 16-byte digest.
      b.append(password, pwLen);
      Md5::digestBuffer(b, d);
      // Emptied so that the next round starts with the new digest alone.
      b.secureClear();
      b.append(d, 16);
    }
    std::memcpy(derived + 16 * half, d, 16);
    secureZero(d, sizeof d);
  }
  SymCipher* des = SymCipher::createById(CipherId::kDes);
  if (!des) return false;
  SymCipherSettings set;
  set.keyLength = 192;
  set.mode = CipherMode::kCbc;
  set.paddingScheme = 0;
  set.rc2EffectiveBits = 64;
  // Key bytes 0 to 15 come from the first chain and 16 to 23 from the second, whose last 8 bytes
  // become the IV.
  set.key.append(derived, 24);
  set.setIvBytes(derived + 24, 8);
  // Both parts have been handed to the settings by now, so the local copy can go.
  secureZero(derived, sizeof derived);
  const bool ok = run(*des, set, encrypt, in, out, log);
  // des is a plain owning pointer, so any return added after its creation must delete it too.
  delete des;
  return ok;
}
