// Fills the stand-in providers' hook with the toolkit's digests, ARC4,
// AES-GCM, RSA key checks and RSA signatures.
#include <cstring>

#include "platform/win_advapi32_crypt.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/certstore/windows/ms_key_blob.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/arc4.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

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

int hashIdOf(ALG_ID alg) {
  switch (alg) {
    case CALG_MD5: return HashId::kMd5;
    case CALG_SHA1: return HashId::kSha1;
    case CALG_SHA_256: return HashId::kSha256;
    case CALG_SHA_384: return HashId::kSha384;
    case CALG_SHA_512: return HashId::kSha512;
    default: return HashId::kNone;
  }
}

std::size_t digest(ALG_ID alg, const BYTE* data, std::size_t n, BYTE* out) {
  const int id = hashIdOf(alg);
  if (id == HashId::kNone) return 0;
  Hasher::hashToBuffer(data, n, id, out);
  return Hasher::outputLength(id);
}

bool rsaSignHash(const BYTE* blob, std::size_t n, ALG_ID hashAlg, bool pss, std::size_t saltLen, const BYTE* hash,
                 std::size_t hashLen, BYTE* out, std::size_t outLen) {
  NullLog log;
  ByteBuffer b, der, sig;
  b.setSecure(true);
  der.setSecure(true);
  b.append(blob, std::uint32_t(n));
  RsaKey key;
  const int hashId = hashIdOf(hashAlg);
  bool ok = privateKeyBlobToDer(b, der, log) && key.loadRsaDer(der, log) && key.isPrivate() &&
            key.modulusBytes() == outLen && hashLen <= 0xFFFF && saltLen <= 0xFFFF;
  b.secureClear();
  der.secureClear();
  if (!ok) return false;
  if (pss)
    ok = hashId != HashId::kNone && signPss(hash, std::uint32_t(hashLen), key, hashId, int(saltLen), sig, log);
  else if (hashId == HashId::kNone)
    ok = signSslSig(hash, std::uint32_t(hashLen), key, sig, log);
  else
    ok = padAndSignHash(hash, std::uint32_t(hashLen), RsaScheme::kPkcs1v15, hashId, -1, key, 1, false, sig, log);
  // The private operation gives the modulus length, leading zeros kept.
  ok = ok && sig.getSize() <= outLen;
  if (ok) {
    std::memset(out, 0, outLen - sig.getSize());
    std::memcpy(out + (outLen - sig.getSize()), sig.getData(), sig.getSize());
  }
  return ok;
}

const CryptKeyHook kHook{&sha1,     &arc4,   &gcmSeal,     &gcmOpen, &checkPrivateBlob, &publicKeyMatches,
                         &digest, &rsaSignHash};

}  // namespace

extern "C" const CryptKeyHook* ks_certstore_crypt_key_hook() { return &kHook; }

namespace {

const bool g_installed = [] {
  win::SetCryptKeyHook(ks_certstore_crypt_key_hook());
  return true;
}();

}  // namespace
