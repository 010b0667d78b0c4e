// Fills the stand-in providers' hook with the toolkit's SHA-1, ARC4,
// AES-GCM and RSA key checks.
#include <cstring>

#include "platform/win_advapi32_crypt.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/certstore/windows/ms_key_blob.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/arc4.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pubkey/rsa_key.h"

namespace {

void sha1(const BYTE* data, std::size_t n, BYTE out[20]) { Sha1::digestData(data, n, out); }

void arc4(const BYTE* key, std::size_t keyLen, BYTE* data, std::size_t n) {
  NullLog log;
  Arc4Cipher cipher;
  SymCipherSettings s;
  s.key.setSecure(true);
  s.key.append(key, std::uint32_t(keyLen));
  s.keyLength = std::int32_t(8 * keyLen);
  ByteBuffer in, out;
  in.setSecure(true);
  out.setSecure(true);
  in.append(data, std::uint32_t(n));
  if (cipher.encryptBytes(s, in, out, log) && out.getSize() == n) std::memcpy(data, out.getData(), n);
  in.secureClear();
  out.secureClear();
  s.key.secureClear();
}

bool gcm(bool seal, const BYTE key[32], const BYTE iv[12], const BYTE* aad, std::size_t aadLen, const BYTE* in,
         std::size_t n, BYTE* out, BYTE* tag) {
  NullLog log;
  ByteBuffer k, v, a, data, result, t;
  k.setSecure(true);
  result.setSecure(true);
  k.append(key, 32);
  v.append(iv, 12);
  a.append(aad, std::uint32_t(aadLen));
  data.append(in, std::uint32_t(n));
  bool ok;
  if (seal) {
    ok = aesGcmEncrypt(k, v, a, data, result, t, log) && t.getSize() == 16;
    if (ok) std::memcpy(tag, t.getData(), 16);
  } else {
    t.append(tag, 16);
    ok = aesGcmDecrypt(k, v, a, data, t, result, log);
  }
  ok = ok && result.getSize() == n;
  if (ok && n) std::memcpy(out, result.getData(), n);
  k.secureClear();
  result.secureClear();
  return ok;
}

bool gcmSeal(const BYTE key[32], const BYTE iv[12], const BYTE* aad, std::size_t aadLen, const BYTE* in,
             std::size_t n, BYTE* out, BYTE tag[16]) {
  return gcm(true, key, iv, aad, aadLen, in, n, out, tag);
}

bool gcmOpen(const BYTE key[32], const BYTE iv[12], const BYTE* aad, std::size_t aadLen, const BYTE* in,
             std::size_t n, BYTE* out, const BYTE tag[16]) {
  BYTE t[16];
  std::memcpy(t, tag, 16);
  return gcm(false, key, iv, aad, aadLen, in, n, out, t);
}

bool checkPrivateBlob(const BYTE* blob, std::size_t n) {
  NullLog log;
  ByteBuffer b, der;
  b.setSecure(true);
  b.append(blob, std::uint32_t(n));
  RsaKey key;
  const bool ok = privateKeyBlobToDer(b, der, log) && key.loadRsaDer(der, log) && key.isPrivate();
  b.secureClear();
  der.secureClear();
  return ok;
}

bool publicKeyMatches(const BYTE* rsaPublicKey, std::size_t n, const BYTE* publicBlob, std::size_t m) {
  NullLog log;
  ByteBuffer blob, fromKey, fromBlob;
  blob.append(publicBlob, std::uint32_t(m));
  RsaKey key;
  return key.loadRsaDer(rsaPublicKey, std::uint32_t(n), log) && key.toPkcs1PublicDer(fromKey, log) &&
         publicKeyBlobToDer(blob, fromBlob, log) && fromKey.equals(fromBlob);
}

const CryptKeyHook kHook{&sha1, &arc4, &gcmSeal, &gcmOpen, &checkPrivateBlob, &publicKeyMatches};

}  // namespace

extern "C" const CryptKeyHook* ks_certstore_crypt_key_hook() { return &kHook; }

namespace {

const bool g_installed = [] {
  win::SetCryptKeyHook(ks_certstore_crypt_key_hook());
  return true;
}();

}  // namespace
