// The curves' prime fields against GMP: products, squares, sums,
// differences and inverses of edge values (0, 1, p - 1, words of all ones,
// single high bits) and random ones, where a lost carry would show.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "toolkit/pubkey/ecc_prime_fields.h"

namespace {

using EccMath::u64;

std::string hexOf(const mpz_t z) {
  std::string s(mpz_sizeinbase(z, 16) + 2, '\0');
  mpz_get_str(s.data(), 16, z);
  s.resize(std::strlen(s.c_str()));
  return s;
}

template <int N>
std::string hexOf(const u64* v) {
  mpz_t z;
  mpz_init(z);
  mpz_import(z, N, -1, sizeof(u64), 0, 0, v);
  std::string s = hexOf(z);
  mpz_clear(z);
  return s;
}

// Values below the modulus m: edges first, then random ones.
template <int N>
std::vector<std::vector<u64>> samples(const u64* m) {
  std::vector<std::vector<u64>> out;
  auto below = [&](std::vector<u64> v) {
    mpz_t z, mz;
    mpz_inits(z, mz, nullptr);
    mpz_import(z, N, -1, sizeof(u64), 0, 0, v.data());
    mpz_import(mz, N, -1, sizeof(u64), 0, 0, m);
    mpz_mod(z, z, mz);
    std::vector<u64> r(N, 0);
    mpz_export(r.data(), nullptr, -1, sizeof(u64), 0, 0, z);
    mpz_clears(z, mz, nullptr);
    out.push_back(r);
  };
  std::vector<u64> v(N, 0);
  below(v);  // 0
  v[0] = 1;
  below(v);
  v.assign(m, m + N);
  v[0] -= 1;
  below(v);  // m - 1
  v[0] -= 1;
  below(v);  // m - 2
  v.assign(N, ~0ull);
  below(v);
  for (int bit : {63, 64 * N - 2, 64 * N - 33, 32 * N}) {
    v.assign(N, 0);
    v[std::size_t(bit / 64)] = 1ull << (bit % 64);
    below(v);
  }
  std::mt19937_64 rng(N);
  for (int i = 0; i < 24; ++i) {
    for (auto& w : v) w = rng();
    // Some with long runs of one bits, where carries travel far.
    if (i % 3 == 0) v[std::size_t(i) % N] = ~0ull;
    below(v);
  }
  return out;
}

template <class F>
void checkField(const char* name) {
  constexpr int N = F::kWords;
  F f;
  f.init(nullptr, 0);
  mpz_t m, a, b, r;
  mpz_inits(m, a, b, r, nullptr);
  mpz_import(m, N, -1, sizeof(u64), 0, 0, F::m);
  // Each operation in the field's own form, and GMP's result mod m.
  struct Binary {
    const char* op;
    void (F::*ours)(u64*, const u64*, const u64*) const;
    void (*gmp)(mpz_ptr, mpz_srcptr, mpz_srcptr);
  };
  const Binary binaries[] = {{"mul", &F::mul, mpz_mul}, {"add", &F::add, mpz_add}, {"sub", &F::sub, mpz_sub}};
  const auto values = samples<N>(F::m);
  for (const auto& x : values) {
    u64 xm[N], t[N], got[N];
    f.toMont(xm, x.data());
    mpz_import(a, N, -1, sizeof(u64), 0, 0, x.data());
    for (const auto& y : values) {
      u64 ym[N];
      f.toMont(ym, y.data());
      mpz_import(b, N, -1, sizeof(u64), 0, 0, y.data());
      for (const Binary& c : binaries) {
        (f.*c.ours)(t, xm, ym);
        f.fromMont(got, t);
        c.gmp(r, a, b);
        mpz_mod(r, r, m);
        EXPECT_EQ(hexOf<N>(got), hexOf(r)) << name << " " << c.op << " " << hexOf<N>(x.data()) << " "
                                           << hexOf<N>(y.data());
      }
    }
    f.sqr(t, xm);
    f.fromMont(got, t);
    mpz_mul(r, a, a);
    mpz_mod(r, r, m);
    EXPECT_EQ(hexOf<N>(got), hexOf(r)) << name << " sqr " << hexOf<N>(x.data());
    // Zero has no inverse and stays zero.
    f.invert(t, xm);
    f.fromMont(got, t);
    if (mpz_sgn(a) == 0) {
      mpz_set_ui(r, 0);
    } else {
      mpz_invert(r, a, m);
    }
    EXPECT_EQ(hexOf<N>(got), hexOf(r)) << name << " invert " << hexOf<N>(x.data());
  }
  mpz_clears(m, a, b, r, nullptr);
}

TEST(EccPrimeField, EveryOperationMatchesGmp) {
  checkField<EccMath::P256Field>("P-256");
  checkField<EccMath::P384Field>("P-384");
  checkField<EccMath::P521Field>("P-521");
  checkField<EccMath::P256OrderField>("P-256 order");
  checkField<EccMath::P384OrderField>("P-384 order");
  checkField<EccMath::P521OrderField>("P-521 order");
}

}  // namespace
