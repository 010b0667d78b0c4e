#include "toolkit/pubkey/rsa_math.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pubkey/mont_engine.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/secret_marks.h"

using Mont::Limb;
using Mont::Scratch;

namespace {

using u128 = unsigned __int128;

// Big-endian bytes (at most 8 * n) into n limbs.
void bytesToLimbs(const std::uint8_t* in, std::uint32_t len, Limb* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0;
  for (std::uint32_t i = 0; i < len; ++i) {
    const std::uint32_t pos = len - 1 - i;
    out[pos / 8] |= Limb(in[i]) << (8 * (pos % 8));
  }
}

// The low k bytes of v, big-endian.
void limbsToBytes(const Limb* v, std::uint32_t k, std::uint8_t* out) {
  for (std::uint32_t i = 0; i < k; ++i) {
    const std::uint32_t pos = k - 1 - i;
    out[i] = std::uint8_t(v[pos / 8] >> (8 * (pos % 8)));
  }
}

// A random number in [1, 2^(bits - 1)), so below any modulus of that length.
bool randomBelow(int bits, Limb* out, int n) {
  const std::uint32_t k = std::uint32_t(bits + 7) / 8;
  ByteBuffer bytes;
  bytes.setSecure(true);
  for (int tries = 0; tries < 8; ++tries) {
    bytes.clear();
    if (!R250::randomBytes(k, bytes) || bytes.getSize() != k) return false;
    bytesToLimbs(bytes.getData(), k, out, n);
    for (int b = bits - 1; b < 64 * n; ++b) out[b / 64] &= ~(Limb(1) << (b % 64));
    if (!Mont::isZero(out, n)) {
      bytes.secureClearAndFree();
      return true;
    }
  }
  bytes.secureClearAndFree();
  return false;
}

// r and r^-1 mod n. The inverse is taken of r * s for another random s,
// then multiplied by s, so that the variable-time inversion sees a number
// unrelated to r.
bool blindingPair(const Mont::Modulus& mod, Limb* r, Limb* rInv) {
  const int n = mod.width();
  Scratch s{std::size_t(n)}, rs{std::size_t(n)}, t{std::size_t(n)};
  for (int tries = 0; tries < 8; ++tries) {
    if (!randomBelow(mod.bits(), r, n) || !randomBelow(mod.bits(), s.data(), n)) return false;
    mod.toMont(t.data(), r);
    mod.mul(rs.data(), t.data(), s.data());
    mpz_t x, m, inv;
    mpz_roinit_n(x, reinterpret_cast<const mp_limb_t*>(rs.data()), n);
    mpz_roinit_n(m, reinterpret_cast<const mp_limb_t*>(mod.modulus()), n);
    mpz_init(inv);
    const bool found = mpz_invert(inv, x, m) != 0 && mpz_size(inv) <= std::size_t(n);
    if (found) {
      for (int i = 0; i < n; ++i) t.data()[i] = 0;
      std::memcpy(t.data(), mpz_limbs_read(inv), mpz_size(inv) * sizeof(Limb));
    }
    mpz_clear(inv);
    if (!found) continue;
    mod.toMont(rs.data(), t.data());
    mod.mul(rInv, rs.data(), s.data());
    return true;
  }
  return false;
}

// out (2n limbs) = a * b over n limbs each.
void plainMul(const Limb* a, const Limb* b, int n, Limb* out) {
  for (int i = 0; i < 2 * n; ++i) out[i] = 0;
  for (int i = 0; i < n; ++i) {
    Limb c = 0;
    for (int j = 0; j < n; ++j) {
      const u128 p = u128(a[j]) * b[i] + out[i + j] + c;
      out[i + j] = Limb(p);
      c = Limb(p >> 64);
    }
    out[i + n] = c;
  }
}

// The public operation on limbs: out = in^e mod n. The exponent is odd:
// in^(e - 1) in Montgomery form times plain in comes out plain.
bool publicOp(const Mont::Modulus& mod, const RsaKey& key, const Limb* in, Limb* out) {
  const int n = mod.width();
  const int eLimbs = Mont::limbsOf(key.publicExponent.value());
  Scratch e{std::size_t(eLimbs > 0 ? eLimbs : 1)}, t{std::size_t(n)};
  if (eLimbs == 0 || !Mont::fromMp(key.publicExponent.value(), e.data(), eLimbs) || (e.data()[0] & 1) == 0)
    return false;
  e.data()[0] &= ~Limb(1);
  mod.toMont(t.data(), in);
  if (Mont::isZero(e.data(), eLimbs))
    std::memcpy(t.data(), mod.one(), std::size_t(n) * sizeof(Limb));
  else
    mod.powPublic(t.data(), t.data(), e.data(), eLimbs);
  mod.mul(out, t.data(), in);
  return true;
}

// m = c^d mod n by the halves mod p and q, all on limbs of one width:
// m = m2 + q * (qInv * (m1 - m2) mod p).
bool crtPrivate(const RsaKey& key, const Limb* c, int cLimbs, Limb* m, int mLimbs) {
  const int common = std::max(Mont::limbsOf(key.p.value()), Mont::limbsOf(key.q.value()));
  Mont::Modulus p, q;
  if (!p.set(key.p.value(), true, common) || !q.set(key.q.value(), true, common) || p.width() != q.width())
    return false;
  const int w = p.width();
  const std::size_t sw = std::size_t(w);
  if (cLimbs > 2 * w || mLimbs > 2 * w) return false;
  Scratch dp{sw}, dq{sw}, qInv{sw}, qLimbs{sw}, wide{2 * sw}, m1{sw}, m2{sw}, h{sw}, prod{2 * sw};
  if (!Mont::fromMp(key.dp.value(), dp.data(), w) || !Mont::fromMp(key.dq.value(), dq.data(), w) ||
      !Mont::fromMp(key.inverseQ.value(), qInv.data(), w) || !Mont::fromMp(key.q.value(), qLimbs.data(), w))
    return false;
  // m1 = c^dp mod p, kept in Montgomery form.
  std::memcpy(wide.data(), c, std::size_t(cLimbs) * sizeof(Limb));
  p.reduceWide(h.data(), wide.data());
  p.powSecret(m1.data(), h.data(), dp.data(), p.bits());
  // m2 = c^dq mod q, plain.
  for (std::size_t i = 0; i < 2 * sw; ++i) wide.data()[i] = 0;
  std::memcpy(wide.data(), c, std::size_t(cLimbs) * sizeof(Limb));
  q.reduceWide(h.data(), wide.data());
  q.powSecret(h.data(), h.data(), dq.data(), q.bits());
  q.fromMont(m2.data(), h.data());
  // h = qInv * (m1 - m2 mod p) mod p: the difference in Montgomery form
  // times plain qInv comes out plain.
  for (std::size_t i = 0; i < 2 * sw; ++i) wide.data()[i] = 0;
  std::memcpy(wide.data(), m2.data(), sw * sizeof(Limb));
  p.reduceWide(h.data(), wide.data());
  p.sub(h.data(), m1.data(), h.data());
  p.mul(h.data(), h.data(), qInv.data());
  plainMul(qLimbs.data(), h.data(), w, prod.data());
  Limb carry = 0;
  for (std::size_t i = 0; i < 2 * sw; ++i) {
    const u128 s = u128(prod.data()[i]) + (i < sw ? m2.data()[i] : 0) + carry;
    prod.data()[i] = Limb(s);
    carry = Limb(s >> 64);
  }
  std::memcpy(m, prod.data(), std::size_t(mLimbs) * sizeof(Limb));
  return true;
}

}  // namespace

namespace RsaMath {

bool fixedWindowExptmod(const mp_int& base, const mp_int& exp, const mp_int& mod, mp_int& out) {
  if (mp_iseven(&mod) || mp_cmp_mag(&base, &mod) != MP_LT) return false;
  Mont::Modulus m;
  if (!m.set(mod, false)) return false;
  const int n = m.width();
  const int expLimbs = std::max(n, Mont::limbsOf(exp));
  Scratch b{std::size_t(n)}, e{std::size_t(expLimbs)}, r{std::size_t(n)};
  if (!Mont::fromMp(base, b.data(), n) || !Mont::fromMp(exp, e.data(), expLimbs)) return false;
  m.toMont(b.data(), b.data());
  // The exponent is read over the modulus' bit length whatever its own
  // length, so that the count of steps says nothing about it.
  m.powSecret(r.data(), b.data(), e.data(), m.bits());
  m.fromMont(r.data(), r.data());
  return Mont::toMp(r.data(), n, out);
}

bool publicExptmod(const mp_int& base, const mp_int& exp, const mp_int& mod, mp_int& out) {
  if (mp_iseven(&mod) || mp_iszero(&mod) || exp.sign == MP_NEG) return false;
  WordBignum reduced;
  const mp_int* b = &base;
  if (base.sign == MP_NEG || mp_cmp_mag(&base, &mod) != MP_LT) {
    if (mp_mod(&base, &mod, &reduced.value()) != MP_OKAY) return false;
    b = &reduced.value();
  }
  Mont::Modulus m;
  if (!m.set(mod, false)) return false;
  const int n = m.width();
  const int expLimbs = std::max(1, Mont::limbsOf(exp));
  Scratch x{std::size_t(n)}, e{std::size_t(expLimbs)};
  if (!Mont::fromMp(*b, x.data(), n) || !Mont::fromMp(exp, e.data(), expLimbs)) return false;
  m.toMont(x.data(), x.data());
  m.powPublic(x.data(), x.data(), e.data(), expLimbs);
  m.fromMont(x.data(), x.data());
  return Mont::toMp(x.data(), n, out);
}

bool publicBytes(const RsaKey& key, const std::uint8_t* in, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.clear();
  const std::uint32_t k = key.modulusBytes();
  if (key.isEmpty() || n > k) {
    log.logError(key.isEmpty() ? "No RSA key." : "Input longer than the modulus.");
    return false;
  }
  Mont::Modulus mod;
  if (!mod.set(key.modulus.value(), false)) {
    log.logError("exptmod failed.");
    return false;
  }
  const int w = mod.width();
  Scratch c{std::size_t(w)}, r{std::size_t(w)};
  bytesToLimbs(in ? in : reinterpret_cast<const std::uint8_t*>(""), in ? n : 0, c.data(), w);
  if (!Mont::lessThan(c.data(), mod.modulus(), w)) {
    log.logError("Input is not below the modulus.");
    return false;
  }
  std::uint8_t* p = out.getAppendPtr(k);
  if (!p || !publicOp(mod, key, c.data(), r.data())) {
    log.logError("exptmod failed.");
    out.clear();
    return false;
  }
  limbsToBytes(r.data(), k, p);
  out.addToSize(k);
  return true;
}

bool privateBytes(const RsaKey& key, const std::uint8_t* in, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.setSecure(true);
  out.clear();
  const std::uint32_t k = key.modulusBytes();
  if (!key.isPrivate() || n > k) {
    log.logError(!key.isPrivate() ? "Must be a private key." : "Input longer than the modulus.");
    return false;
  }
  Mont::Modulus mod;
  if (!mod.set(key.modulus.value(), false)) {
    log.logError("RSA private key operation failed.");
    return false;
  }
  const int w = mod.width();
  const std::size_t sw = std::size_t(w);
  Scratch c{sw}, r{sw}, rInv{sw}, blinded{sw}, m{sw}, t{sw}, check{sw};
  bytesToLimbs(in ? in : reinterpret_cast<const std::uint8_t*>(""), in ? n : 0, c.data(), w);
  if (!Mont::lessThan(c.data(), mod.modulus(), w)) {
    log.logError("Input is not below the modulus.");
    return false;
  }
  if (!blindingPair(mod, r.data(), rInv.data())) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  // blinded = c * r^e.
  bool ok = publicOp(mod, key, r.data(), t.data());
  if (ok) {
    mod.toMont(t.data(), t.data());
    mod.mul(blinded.data(), t.data(), c.data());
  }
  if (ok && !key.p.isZero()) {
    ok = crtPrivate(key, blinded.data(), w, m.data(), w);
  } else if (ok) {
    const int dLimbs = std::max(w, Mont::limbsOf(key.d.value()));
    Scratch d{std::size_t(dLimbs)};
    ok = Mont::fromMp(key.d.value(), d.data(), dLimbs);
    if (ok) {
      mod.toMont(t.data(), blinded.data());
      mod.powSecret(t.data(), t.data(), d.data(), mod.bits());
      mod.fromMont(m.data(), t.data());
    }
  }
  if (ok) {
    mod.toMont(t.data(), m.data());
    mod.mul(m.data(), t.data(), rInv.data());
  }
  // A fault in the private operation (a bad CRT number, a flipped bit)
  // would give out a result that reveals the key: check it first. The
  // check comes back as the input unless there was a fault: public.
  ok = ok && publicOp(mod, key, m.data(), check.data());
  if (ok) publishSecretDerived(check.data(), sw * sizeof(Limb));
  ok = ok && std::memcmp(check.data(), c.data(), sw * sizeof(Limb)) == 0;
  std::uint8_t* p = ok ? out.getAppendPtr(k) : nullptr;
  if (!p) {
    log.logError("RSA private key operation failed.");
    out.clear();
    return false;
  }
  limbsToBytes(m.data(), k, p);
  out.addToSize(k);
  return true;
}

}  // namespace RsaMath
