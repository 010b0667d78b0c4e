#include "toolkit/pubkey/rsa_math.h"

#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/word_bignum.h"

namespace {

constexpr int kWindowBits = 5;
constexpr int kTableSize = 1 << kWindowBits;

// Temporaries sized up front so that libtommath never reallocates them
// (a reallocation would leave a copy of the digits behind), wiped before
// mp_clear frees them (it does not wipe).
template <int N>
class MpTemps {
 public:
  explicit MpTemps(int digits) {
    for (int i = 0; i < N; ++i) m_ok[i] = mp_init_size(&v[i], digits) == MP_OKAY;
  }
  MpTemps(const MpTemps&) = delete;
  MpTemps& operator=(const MpTemps&) = delete;
  ~MpTemps() {
    for (int i = 0; i < N; ++i)
      if (m_ok[i]) WordBignum::wipeAndClear(v[i]);
  }
  bool ok() const {
    for (int i = 0; i < N; ++i)
      if (!m_ok[i]) return false;
    return true;
  }
  mp_int v[N];

 private:
  bool m_ok[N] = {};
};

// A flat copy of the window table, kDigits words per entry, wiped when done.
class FlatTable {
 public:
  explicit FlatTable(int digits) : m_digits(digits), m_words(std::size_t(digits) * kTableSize, 0) {}
  FlatTable(const FlatTable&) = delete;
  FlatTable& operator=(const FlatTable&) = delete;
  ~FlatTable() { secureZero(m_words.data(), m_words.size() * sizeof(mp_digit)); }

  void store(int index, const mp_int& v) {
    mp_digit* row = &m_words[std::size_t(index) * m_digits];
    for (int j = 0; j < m_digits; ++j) row[j] = j < v.used ? v.dp[j] : 0;
  }
  // Reads every entry and keeps the one asked for by masks, so that the
  // memory touched does not depend on the index.
  void select(unsigned index, mp_int& out) const {
    for (int j = 0; j < m_digits; ++j) out.dp[j] = 0;
    for (unsigned i = 0; i < unsigned(kTableSize); ++i) {
      const mp_digit mask = mp_digit(0) - mp_digit(((i ^ index) - 1u) >> 31 & 1u);
      const mp_digit* row = &m_words[std::size_t(i) * m_digits];
      for (int j = 0; j < m_digits; ++j) out.dp[j] |= row[j] & mask;
    }
    out.used = m_digits;
    out.sign = MP_ZPOS;
    mp_clamp(&out);
  }

 private:
  int m_digits;
  std::vector<mp_digit> m_words;
};

bool montMul(const mp_int& a, const mp_int& b, const mp_int& mod, mp_digit rho, mp_int& out) {
  if (mp_mul(&a, &b, &out) != MP_OKAY) return false;
  return mp_montgomery_reduce(&out, &mod, rho) == MP_OKAY;
}

bool montSqr(const mp_int& a, const mp_int& mod, mp_digit rho, mp_int& out) {
  if (mp_sqr(&a, &out) != MP_OKAY) return false;
  return mp_montgomery_reduce(&out, &mod, rho) == MP_OKAY;
}

int exponentBit(const mp_int& e, int bit) {
  if (bit < 0) return 0;
  const int digit = bit / MP_DIGIT_BIT;
  if (digit >= e.used) return 0;
  return int((e.dp[digit] >> (bit % MP_DIGIT_BIT)) & 1u);
}

bool loadNumber(const std::uint8_t* in, std::uint32_t n, mp_int& v) {
  return mp_from_ubin(&v, in ? in : reinterpret_cast<const std::uint8_t*>(""), in ? n : 0) == MP_OKAY;
}

bool storeNumber(const mp_int& v, std::uint32_t k, ByteBuffer& out) {
  const std::size_t len = mp_ubin_size(&v);
  if (len > k) return false;
  std::uint8_t* p = out.getAppendPtr(k);
  if (!p) return false;
  for (std::uint32_t i = 0; i < k - len; ++i) p[i] = 0;
  std::size_t written = 0;
  if (mp_to_ubin(&v, p + (k - len), len, &written) != MP_OKAY || written != len) return false;
  out.addToSize(k);
  return true;
}

// r below n, not zero and invertible mod n, from the process random source.
bool blindingPair(const mp_int& n, mp_int& r, mp_int& rInv) {
  const std::uint32_t k = std::uint32_t(mp_ubin_size(&n));
  ByteBuffer bytes;
  bytes.setSecure(true);
  for (int tries = 0; tries < 8; ++tries) {
    bytes.clear();
    if (!R250::randomBytes(k, bytes)) return false;
    if (mp_from_ubin(&r, bytes.getData(), k) != MP_OKAY || mp_mod(&r, &n, &r) != MP_OKAY) return false;
    if (mp_iszero(&r)) continue;
    if (mp_invmod(&r, &n, &rInv) == MP_OKAY) {
      bytes.secureClearAndFree();
      return true;
    }
  }
  bytes.secureClearAndFree();
  return false;
}

}  // namespace

namespace RsaMath {

bool fixedWindowExptmod(const mp_int& base, const mp_int& exp, const mp_int& mod, mp_int& out) {
  if (mp_iseven(&mod) || mp_cmp_mag(&base, &mod) != MP_LT) return false;
  const int digits = mod.used;
  MpTemps<4> t(2 * digits + 2);
  mp_int& one = t.v[0];
  mp_int& acc = t.v[1];
  mp_int& entry = t.v[2];
  mp_int& work = t.v[3];
  mp_digit rho = 0;
  if (!t.ok() || mp_montgomery_setup(&mod, &rho) != MP_OKAY ||
      mp_montgomery_calc_normalization(&one, &mod) != MP_OKAY)
    return false;
  FlatTable table(digits);
  // Entry i is base^i in Montgomery form (times R mod m).
  table.store(0, one);
  if (mp_mulmod(&base, &one, &mod, &entry) != MP_OKAY) return false;
  table.store(1, entry);
  if (mp_copy(&entry, &acc) != MP_OKAY) return false;
  for (int i = 2; i < kTableSize; ++i) {
    if (!montMul(acc, entry, mod, rho, work)) return false;
    mp_exch(&work, &acc);
    table.store(i, acc);
  }
  // The exponent is read over the modulus' bit length whatever its own
  // length, so that the count of steps says nothing about it.
  const int bits = mp_count_bits(&mod);
  const int windows = (bits + kWindowBits - 1) / kWindowBits;
  if (mp_copy(&one, &acc) != MP_OKAY) return false;
  for (int w = windows - 1; w >= 0; --w) {
    for (int s = 0; s < kWindowBits; ++s) {
      if (!montSqr(acc, mod, rho, work)) return false;
      mp_exch(&work, &acc);
    }
    unsigned index = 0;
    for (int b = kWindowBits - 1; b >= 0; --b) index = (index << 1) | unsigned(exponentBit(exp, w * kWindowBits + b));
    table.select(index, entry);
    if (!montMul(acc, entry, mod, rho, work)) return false;
    mp_exch(&work, &acc);
  }
  // Out of Montgomery form.
  if (mp_montgomery_reduce(&acc, &mod, rho) != MP_OKAY) return false;
  return mp_copy(&acc, &out) == MP_OKAY;
}

bool publicBytes(const RsaKey& key, const std::uint8_t* in, std::uint32_t n, ByteBuffer& out, LogSink& log) {
  out.clear();
  const std::uint32_t k = key.modulusBytes();
  if (key.isEmpty() || n > k) {
    log.logError(key.isEmpty() ? "No RSA key." : "Input longer than the modulus.");
    return false;
  }
  MpTemps<2> t(key.modulus.value().used * 2 + 2);
  if (!t.ok() || !loadNumber(in, n, t.v[0])) return false;
  if (mp_cmp(&t.v[0], &key.modulus.value()) != MP_LT) {
    log.logError("Input is not below the modulus.");
    return false;
  }
  if (mp_exptmod(&t.v[0], &key.publicExponent.value(), &key.modulus.value(), &t.v[1]) != MP_OKAY ||
      !storeNumber(t.v[1], k, out)) {
    log.logError("exptmod failed.");
    out.clear();
    return false;
  }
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
  const mp_int& modulus = key.modulus.value();
  MpTemps<8> t(modulus.used * 2 + 2);
  mp_int& c = t.v[0];
  mp_int& r = t.v[1];
  mp_int& rInv = t.v[2];
  mp_int& blinded = t.v[3];
  mp_int& m1 = t.v[4];
  mp_int& m2 = t.v[5];
  mp_int& h = t.v[6];
  mp_int& check = t.v[7];
  if (!t.ok() || !loadNumber(in, n, c)) return false;
  if (mp_cmp(&c, &modulus) != MP_LT) {
    log.logError("Input is not below the modulus.");
    return false;
  }
  if (!blindingPair(modulus, r, rInv)) {
    log.logError("Failed to generate random bytes.");
    return false;
  }
  bool ok = mp_exptmod(&r, &key.publicExponent.value(), &modulus, &h) == MP_OKAY &&
            mp_mulmod(&c, &h, &modulus, &blinded) == MP_OKAY;
  if (ok && !key.p.isZero()) {
    // m = m2 + q * (qInv * (m1 - m2) mod p), m1 and m2 the halves mod p, q.
    const mp_int& p = key.p.value();
    const mp_int& q = key.q.value();
    ok = mp_mod(&blinded, &p, &h) == MP_OKAY && RsaMath::fixedWindowExptmod(h, key.dp.value(), p, m1) &&
         mp_mod(&blinded, &q, &h) == MP_OKAY && RsaMath::fixedWindowExptmod(h, key.dq.value(), q, m2) &&
         mp_sub(&m1, &m2, &h) == MP_OKAY && mp_mulmod(&h, &key.inverseQ.value(), &p, &m1) == MP_OKAY &&
         mp_mul(&m1, &q, &h) == MP_OKAY && mp_add(&h, &m2, &m1) == MP_OKAY;
  } else if (ok) {
    ok = RsaMath::fixedWindowExptmod(blinded, key.d.value(), modulus, m1);
  }
  ok = ok && mp_mulmod(&m1, &rInv, &modulus, &m2) == MP_OKAY;
  // A fault in the private operation (a bad CRT number, a flipped bit)
  // would give out a result that reveals the key: check it first.
  ok = ok && mp_exptmod(&m2, &key.publicExponent.value(), &modulus, &check) == MP_OKAY &&
       mp_cmp(&check, &c) == MP_EQ;
  if (!ok || !storeNumber(m2, k, out)) {
    log.logError("RSA private key operation failed.");
    out.clear();
    return false;
  }
  return true;
}

}  // namespace RsaMath
