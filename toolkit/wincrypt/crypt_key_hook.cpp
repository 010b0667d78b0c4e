// Fills the stand-in providers' hook with the toolkit's digests, ARC4,
// AES-GCM, RSA key checks and signatures, and the EC and DSA keys of the
// key storage provider.
#include <cstring>
#include <string>

#include "platform/ncrypt/win_advapi32_crypt.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/wincrypt/ms_key_blob.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/arc4.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/sha1.h"
#include "toolkit/crypto/sym_cipher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/signature_util.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

void sha1(const BYTE* data, std::size_t n, BYTE out[20]) { Sha1::digestData(data, n, out); }

// Works in place: data is overwritten only if the cipher returns exactly n bytes. The key length
// is set in bits, so a 16-byte key gives 128.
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

// One body for both directions. The tag is an output when sealing and an input when opening, which
// is why the parameter is not const.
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
  // Nothing reaches out unless the operation succeeded, which for opening includes the tag check,
  // and the length is right. With n of 0 the copy is skipped, so out is not touched.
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
  // gcm takes a writable tag, so the caller's const one is copied rather than cast.
  BYTE t[16];
  std::memcpy(t, tag, 16);
  return gcm(false, key, iv, aad, aadLen, in, n, out, t);
}

// The blob must convert to DER, load as an RSA key and hold the private part; a blob with only a
// public key fails at the last test.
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

// Both keys are brought to the same PKCS#1 public DER, so a plain byte comparison decides,
// whatever form each arrived in.
bool publicKeyMatches(const BYTE* rsaPublicKey, std::size_t n, const BYTE* publicBlob, std::size_t m) {
  NullLog log;
  ByteBuffer blob, fromKey, fromBlob;
  blob.append(publicBlob, std::uint32_t(m));
  RsaKey key;
  return key.loadRsaDer(rsaPublicKey, std::uint32_t(n), log) && key.toPkcs1PublicDer(fromKey, log) &&
         publicKeyBlobToDer(blob, fromBlob, log) && fromKey.equals(fromBlob);
}

// kNone is not an error in itself: digest answers it with 0 bytes, while rsaSignHash uses it to
// pick another way of signing.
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

// Returns the number of bytes written, and out must have room for them: 64 for SHA-512, for
// instance.
std::size_t digest(ALG_ID alg, const BYTE* data, std::size_t n, BYTE* out) {
  const int id = hashIdOf(alg);
  if (id == HashId::kNone) return 0;
  Hasher::hashToBuffer(data, n, id, out);
  return Hasher::outputLength(id);
}

// Signs with one of three schemes. PSS needs a known hash; without PSS, a known hash gets PKCS#1
// v1.5 padding under its id, and an unknown one goes to signSslSig, which is given no id.
bool rsaSignHash(const BYTE* blob, std::size_t n, ALG_ID hashAlg, bool pss, std::size_t saltLen, const BYTE* hash,
                 std::size_t hashLen, BYTE* out, std::size_t outLen) {
  NullLog log;
  ByteBuffer b, der, sig;
  b.setSecure(true);
  der.setSecure(true);
  b.append(blob, std::uint32_t(n));
  RsaKey key;
  const int hashId = hashIdOf(hashAlg);
  // outLen must equal the modulus length, for example 256 for a 2048-bit key. The 0xFFFF limits
  // keep the narrowing casts below from changing a length.
  bool ok = privateKeyBlobToDer(b, der, log) && key.loadRsaDer(der, log) && key.isPrivate() &&
            key.modulusBytes() == outLen && hashLen <= 0xFFFF && saltLen <= 0xFFFF;
  // The key bytes are wiped before ok is tested, so the early return leaves none behind; from here
  // on only key is needed.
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
    // Right-aligns a short result: 255 signature bytes in a 256-byte out leave out[0] at zero and
    // start at out[1].
    std::memset(out, 0, outLen - sig.getSize());
    std::memcpy(out + (outLen - sig.getSize()), sig.getData(), sig.getSize());
  }
  return ok;
}

// A private EC or DSA key of the PKCS#8 bytes; false for any other.
bool loadCngKey(const BYTE* pkcs8, std::size_t n, AsymKey& key) {
  NullLog log;
  // The getters are tested here as well as the key type, so factsOf and cngSignHash can use the EC
  // or DSA key without a null check.
  return pkcs8 && n && n <= 0xFFFF && key.loadAnyDer(pkcs8, std::uint32_t(n), log) && key.isPrivateKey() &&
         ((key.isEcc() && key.getEccKey()) || (key.isDsa() && key.getDsaKey()));
}

bool factsOf(const AsymKey& key, CngKeyFacts* out) {
  if (key.isDsa()) {
    // A signature is two numbers below q, each padded to q's whole bytes: a 256-bit q gives 32
    // bytes each and a signatureLength of 64.
    const DsaKey& dsa = *key.getDsaKey();
    *out = {u"DSA", u"DSA", DWORD(dsa.getPBits()), DWORD(2 * ((dsa.q.bitCount() + 7) / 8))};
    return true;
  }
  const EccCurve& curve = key.getEccKey()->curve();
  const std::string name = curve.name();
  // Again two equal halves: P-256 gives 2 * 32 = 64, and P-521, whose 521 bits take 66 bytes,
  // gives 132.
  const DWORD halves = DWORD(2 * curve.byteLen());
  if (name == "secp256r1") *out = {u"ECDSA_P256", u"ECDSA", 256, halves};
  else if (name == "secp384r1") *out = {u"ECDSA_P384", u"ECDSA", 384, halves};
  else if (name == "secp521r1") *out = {u"ECDSA_P521", u"ECDSA", 521, halves};
  else return false;  // CNG's ECDSA keys are the three NIST curves
  return true;
}

bool describeCngKey(const BYTE* pkcs8, std::size_t n, CngKeyFacts* out) {
  AsymKey key;
  return out && loadCngKey(pkcs8, n, key) && factsOf(key, out);
}

// Writes the fixed-width form, both numbers side by side without DER. outLen must be exactly the
// signatureLength that describeCngKey reports for the same key.
bool cngSignHash(const BYTE* pkcs8, std::size_t n, const BYTE* hash, std::size_t hashLen, BYTE* out,
                 std::size_t outLen) {
  AsymKey key;
  CngKeyFacts facts;
  if (!hash || !hashLen || hashLen > 0xFFFF || !loadCngKey(pkcs8, n, key) || !factsOf(key, &facts) ||
      outLen != facts.signatureLength)
    return false;
  NullLog log;
  ByteBuffer sig;
  sig.setSecure(true);
  bool ok;
  // The EC signer is expected to return the fixed-width form at once, so its length is checked and
  // the bytes are copied. The DSA signer returns DER, which readDerSig splits into the two halves
  // of out.
  if (key.isEcc()) {
    ok = key.getEccKey()->eccSignHash(hash, std::uint32_t(hashLen), nullptr, false, sig, log) &&
         sig.getSize() == outLen;
    if (ok) std::memcpy(out, sig.getData(), outLen);
  } else {
    const int half = int(outLen / 2);
    ok = dsaSignHashDer(hash, std::uint32_t(hashLen), *key.getDsaKey(), sig, log) &&
         SigUtil::readDerSig(sig.getData(), sig.getSize(), half, out, out + half);
  }
  sig.secureClear();
  return ok;
}

// The bytes inside one DER element at p: its content, or null.
const BYTE* derContent(const BYTE* p, const BYTE* end, BYTE tag, std::size_t& len) {
  // The tag and the first length byte must both be there before either is read.
  if (end - p < 2 || p[0] != tag) return nullptr;
  std::size_t n = p[1], head = 2;
  // The long form: 0x82 0x01 0x22 means two length bytes, so n = 0x0122 = 290 and head = 4. A bare
  // 0x80, the indefinite form that DER forbids, is refused, as are more than three length bytes.
  if (n & 0x80) {
    const std::size_t bytes = n & 0x7F;
    if (bytes == 0 || bytes > 3 || std::size_t(end - p) < 2 + bytes) return nullptr;
    n = 0;
    for (std::size_t i = 0; i < bytes; ++i) n = (n << 8) | p[2 + i];
    head += bytes;
  }
  // head already fits within end - p, so the subtraction cannot wrap, whereas adding n to p first
  // could run past the buffer.
  if (std::size_t(end - p) - head < n) return nullptr;
  len = n;
  return p + head;
}

bool cngPublicKeyMatches(const BYTE* subjectPublicKey, std::size_t n, const BYTE* pkcs8, std::size_t m) {
  AsymKey key;
  NullLog log;
  ByteBuffer spki;
  if (!subjectPublicKey || !loadCngKey(pkcs8, m, key) || !key.toPubKeyDer(false, spki, log)) return false;
  // SEQUENCE { AlgorithmIdentifier, BIT STRING { 0 unused bits, key } }
  const BYTE* end = spki.getData() + spki.getSize();
  std::size_t len = 0, algLen = 0, bitsLen = 0;
  // Each step runs only if the one before it succeeded, and is bounded by the outer SEQUENCE's
  // content. The BIT STRING starts right after the AlgorithmIdentifier, at alg + algLen.
  const BYTE* body = derContent(spki.getData(), end, 0x30, len);
  const BYTE* alg = body ? derContent(body, body + len, 0x30, algLen) : nullptr;
  const BYTE* bits = alg ? derContent(alg + algLen, body + len, 0x03, bitsLen) : nullptr;
  // The extra byte is the count of unused bits: a 65-byte P-256 point needs bitsLen 66. Checking
  // the length first keeps memcmp inside the element.
  return bits && bitsLen == n + 1 && bits[0] == 0 && std::memcmp(bits + 1, subjectPublicKey, n) == 0;
}

// Filled by position, so the order here must follow the field order of CryptKeyHook.
const CryptKeyHook kHook{&sha1,           &arc4,        &gcmSeal,           &gcmOpen,
                         &checkPrivateBlob, &publicKeyMatches, &digest,     &rsaSignHash,
                         &describeCngKey, &cngSignHash, &cngPublicKeyMatches};

}  // namespace

extern "C" const CryptKeyHook* ks_wincrypt_crypt_key_hook() { return &kHook; }

namespace {

// The lambda runs during static initialisation, so the hook is installed without an explicit call.
// kHook is defined earlier in the same source and is therefore ready by then.
const bool g_installed = [] {
  win::SetCryptKeyHook(ks_wincrypt_crypt_key_hook());
  return true;
}();

}  // namespace
