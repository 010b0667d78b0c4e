/*
 * Draws the one-time secret k for a signature and converts r, s and digests between fixed-width
 * big-endian arrays and their DER or SSH forms. draw seeds a Drbg from key, digest and random
 * bytes, then takes candidates from it until lessThan finds one strictly between zero and q.
 * readDerSig and writeDerSig are built on the length and integer helpers, and toFixed brings a
 * number of varying length to the n-byte width used elsewhere here. Nothing is kept between calls:
 * a Drbg lives only as long as one draw.
 */
#include "toolkit/pubkey/signature_util.h"

#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/fortuna.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/crypto/hmac.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pubkey/secret_marks.h"

namespace {

// Bounds the seed in draw: with qLen at most 512 / 4 = 128, two values and kExtra bytes take 288.
constexpr int kMaxLen = 512;  // the largest DSA q is 32 bytes, EC orders 66
constexpr int kExtra = 32;

// The HMAC_DRBG state K and V. The constructor only sets fixed start values, so update must run
// with a seed before generate gives anything unpredictable.
class Drbg {
 public:
  Drbg(int hashId) : m_hashId(hashId), m_len(int(Hasher::outputLength(hashId))) {
    std::memset(m_k, 0, sizeof m_k);
    std::memset(m_v, 1, sizeof m_v);
  }
  ~Drbg() {
    secureZero(m_k, sizeof m_k);
    secureZero(m_v, sizeof m_v);
  }
  // K = HMAC(K, V || marker || seed); V = HMAC(K, V).
  void update(std::uint8_t marker, const std::uint8_t* seed, int n) {
    ByteBuffer msg;
    msg.setSecure(true);
    msg.append(m_v, std::uint32_t(m_len));
    msg.appendByte(marker);
    if (seed) msg.append(seed, std::uint32_t(n));
    std::uint8_t mac[64];
    Hmac::compute(msg.getData(), msg.getSize(), m_k, std::size_t(m_len), m_hashId, mac);
    std::memcpy(m_k, mac, sizeof mac);
    // V is renewed under the K just stored, so these two steps cannot change places.
    Hmac::compute(m_v, std::size_t(m_len), m_k, std::size_t(m_len), m_hashId, mac);
    std::memcpy(m_v, mac, sizeof mac);
    secureZero(mac, sizeof mac);
    msg.secureClearAndFree();
  }
  // Each pass replaces V by HMAC(K, V) and hands out its leading bytes, the last pass cut to what
  // is left: with SHA-512 and n = 66 the passes give 64 and 2 bytes.
  void generate(std::uint8_t* out, int n) {
    for (int done = 0; done < n; done += m_len) {
      std::uint8_t mac[64];
      Hmac::compute(m_v, std::size_t(m_len), m_k, std::size_t(m_len), m_hashId, mac);
      std::memcpy(m_v, mac, sizeof mac);
      std::memcpy(out + done, m_v, std::size_t(n - done < m_len ? n - done : m_len));
    }
  }

 private:
  int m_hashId;
  int m_len;
  std::uint8_t m_k[64];
  std::uint8_t m_v[64];
};

}  // namespace

namespace SigUtil {

bool lessThan(const std::uint8_t* a, const std::uint8_t* b, int n) {
  // From the lowest byte up: the borrow of a - b.
  unsigned borrow = 0;
  // A negative difference wraps, so bit 31 is the borrow: 3 - 5 gives 0xfffffffe and borrow 1, 5 -
  // 3 gives 2 and borrow 0.
  for (int i = n - 1; i >= 0; --i) borrow = (unsigned(a[i]) - b[i] - borrow) >> 31 & 1;
  return borrow != 0;
}

bool draw(const std::uint8_t* x, const std::uint8_t* h, const std::uint8_t* q, int qLen, int qBits, Prng* prng,
          std::uint8_t* k, LogSink& log) {
  if (qLen <= 0 || qLen > kMaxLen / 4) return false;
  ByteBuffer extra;
  extra.setSecure(true);
  const bool gotRandom =
      prng ? prng->read(kExtra, extra, log) && extra.getSize() == kExtra : R250::genRandomBytes(kExtra, extra, log);
  if (!gotRandom) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  std::uint8_t seed[kMaxLen];
  std::memcpy(seed, x, std::size_t(qLen));
  std::memcpy(seed + qLen, h, std::size_t(qLen));
  std::memcpy(seed + 2 * qLen, extra.getData(), kExtra);
  extra.secureClearAndFree();
  const int seedLen = 2 * qLen + kExtra;
  Drbg drbg(qLen > 32 ? HashId::kSha512 : HashId::kSha256);
  // Both passes take the same seed; the marker byte, 0 and then 1, sets them apart as HMAC_DRBG
  // requires.
  drbg.update(0, seed, seedLen);
  drbg.update(1, seed, seedLen);
  secureZero(seed, sizeof seed);
  // Spare bits at the top of k[0]. A 521-bit q in 66 bytes gives 7, and 0xff >> 7 keeps one bit;
  // unmasked, nearly every candidate would exceed q. qLen must be qBits rounded up to whole bytes,
  // so that this stays within 0 to 7.
  const int excess = 8 * qLen - qBits;
  std::uint8_t zero[kMaxLen / 4] = {};
  // A candidate is refused with probability below one half; a thousand
  // refusals in a row mean the order is not what it claims.
  for (int round = 0; round < 1000; ++round) {
    drbg.generate(k, qLen);
    k[0] &= std::uint8_t(0xff >> excess);
    // A refused candidate says nothing about the one kept.
    bool inRange = static_cast<bool>(unsigned(lessThan(k, q, qLen)) & unsigned(lessThan(zero, k, qLen)));
    // The flag was joined with & so that both comparisons run whatever the first one yields; it is
    // the only thing about k that the loop branches on.
    publishSecretDerived(&inRange, sizeof inRange);
    if (inRange) return true;
    // The seedless update moves K and V on, so the next candidate comes from a new K.
    drbg.update(0, nullptr, 0);
  }
  secureZero(k, std::size_t(qLen));
  log.logError("Failed to generate a nonce.");
  return false;
}

namespace {

// A DER length at p (strict: the shortest form), advancing p.
bool readLength(const std::uint8_t*& p, const std::uint8_t* end, std::uint32_t& len) {
  if (p >= end) return false;
  const std::uint8_t first = *p++;
  if (first < 0x80) {
    len = first;
  } else if (first == 0x81) {
    // A length below 0x80 has to use the one-byte form: 81 05 is refused, 81 80 means 128.
    if (p >= end || *p < 0x80) return false;
    len = *p++;
  } else if (first == 0x82) {
    if (end - p < 2 || p[0] == 0) return false;
    len = std::uint32_t(p[0]) << 8 | p[1];
    p += 2;
  } else {
    return false;
  }
  // readInteger and readDerSig add len to p without a further check, so it has to fit here.
  return len <= std::uint32_t(end - p);
}

// p may already have moved when this returns false, so a caller has to give up then. Zero is
// accepted as 02 01 00.
bool readInteger(const std::uint8_t*& p, const std::uint8_t* end, int n, std::uint8_t* out) {
  std::uint32_t len = 0;
  if (p >= end || *p++ != 0x02 || !readLength(p, end, len) || len == 0) return false;
  const std::uint8_t* c = p;
  p += len;
  if (c[0] & 0x80) return false;                          // negative
  if (len > 1 && c[0] == 0 && !(c[1] & 0x80)) return false;  // not minimal
  return toFixed(c, len, n, out);
}

// Lengths up to 0xffff: 44 is written as 2c, 200 as 81 c8, 300 as 82 01 2c.
void appendLength(ByteBuffer& out, std::uint32_t len) {
  if (len >= 0x100) {
    out.appendByte(0x82);
    out.appendByte(std::uint8_t(len >> 8));
  } else if (len >= 0x80) {
    out.appendByte(0x81);
  }
  out.appendByte(std::uint8_t(len));
}

void appendInteger(ByteBuffer& out, const std::uint8_t* v, int n) {
  int skip = 0;
  while (skip < n - 1 && v[skip] == 0) ++skip;
  // A set top bit would read as negative, so the value 80 is written as 02 02 00 80.
  const bool pad = v[skip] & 0x80;
  out.appendByte(0x02);
  appendLength(out, std::uint32_t(n - skip + (pad ? 1 : 0)));
  if (pad) out.appendByte(0);
  out.append(v + skip, std::uint32_t(n - skip));
}

}  // namespace

void appendSshString(ByteBuffer& out, const void* p, std::uint32_t n) {
  const std::uint8_t header[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8),
                                  std::uint8_t(n)};
  out.append(header, 4);
  if (n) out.append(p, n);
}

void appendSshMpint(ByteBuffer& out, const std::uint8_t* v, std::uint32_t n) {
  std::uint32_t skip = 0;
  while (skip < n && v[skip] == 0) ++skip;
  if (skip == n) {
    appendSshString(out, v, 0);
    return;
  }
  // The length in front counts the pad byte, so the body is put together first: 00 00 80 becomes
  // length 2 and then 00 80.
  ByteBuffer body;
  if (v[skip] & 0x80) body.appendByte(0);
  body.append(v + skip, n - skip);
  appendSshString(out, body.getData(), body.getSize());
  body.secureClear();
}

// For n = 32, a 33-byte input starting with 00 loses that byte, and a 20-byte input gets 12 zeros
// in front.
bool toFixed(const std::uint8_t* in, std::uint32_t len, int n, std::uint8_t* out) {
  while (len > std::uint32_t(n) && *in == 0) {
    ++in;
    --len;
  }
  if (len > std::uint32_t(n)) return false;
  std::memset(out, 0, std::size_t(n) - len);
  if (len) std::memcpy(out + (n - len), in, len);
  return true;
}

bool readDerSig(const std::uint8_t* der, std::uint32_t len, int n, std::uint8_t* r, std::uint8_t* s) {
  if (!der) return false;
  const std::uint8_t* p = der;
  const std::uint8_t* end = der + len;
  std::uint32_t seqLen = 0;
  if (p >= end || *p++ != 0x30 || !readLength(p, end, seqLen) || p + seqLen != end) return false;
  return readInteger(p, end, n, r) && readInteger(p, end, n, s) && p == end;
}

bool writeDerSig(const std::uint8_t* r, const std::uint8_t* s, int n, ByteBuffer& out) {
  ByteBuffer body;
  appendInteger(body, r, n);
  appendInteger(body, s, n);
  const std::uint32_t before = out.getSize();
  out.appendByte(0x30);
  appendLength(out, body.getSize());
  return out.append(body.getData(), body.getSize()) && out.getSize() > before;
}

void cutDigest(const std::uint8_t* digest, std::uint32_t len, int n, int bits, std::uint8_t* out) {
  const std::uint32_t keep = std::uint32_t((bits + 7) / 8);
  std::memset(out, 0, std::size_t(n));
  // A digest with no more bits than the order is taken whole: 32 bytes for 521 bits and n = 66
  // stand behind 34 zeros. n must be at least keep.
  if (len <= keep && 8 * len <= std::uint32_t(bits)) {
    std::memcpy(out + (n - len), digest, len);
    return;
  }
  // Take the first keep bytes and shift right to drop the bits past 'bits'.
  const std::uint32_t take = len < keep ? len : keep;
  std::memcpy(out + (n - take), digest, take);
  // For a 32-byte digest and 250 bits, keep is 32 and the shift 6. Digests shorter than keep have
  // returned above, so the shift is at most 7.
  const int shift = int(8 * take) - bits;
  if (shift <= 0) return;
  // Runs from the last byte down because each byte needs its left neighbour before that one is
  // shifted.
  for (int i = n - 1; i >= 0; --i)
    out[i] = std::uint8_t(out[i] >> shift | (i > 0 ? out[i - 1] << (8 - shift) : 0));
}

}  // namespace SigUtil
