// The Montgomery engine against libtommath's own exponentiation, on both
// kernels, over moduli from one limb to past the unrolled widths (odd
// limb counts are padded for the ADX kernel), with bases and exponents at
// the edges.
#include <gtest/gtest.h>

#include <random>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/pubkey/mont_engine.h"
#include "toolkit/pubkey/rsa_math.h"
#include "toolkit/pubkey/word_bignum.h"

using namespace pubkey_test;

namespace {

class MontEngine : public ::testing::TestWithParam<MathPath> {};

void randomNumber(std::mt19937_64& rng, int bits, mp_int& out) {
  std::vector<std::uint8_t> bytes(std::size_t(bits + 7) / 8);
  for (auto& b : bytes) b = std::uint8_t(rng());
  if (bits % 8) bytes[0] &= std::uint8_t((1u << (bits % 8)) - 1);
  ASSERT_EQ(mp_from_ubin(&out, bytes.data(), bytes.size()), MP_OKAY);
}

TEST_P(MontEngine, ExponentiationsMatchLibtommath) {
  USE_MATH_PATH(GetParam());
  std::mt19937_64 rng(7);
  for (int bits : {61, 64, 65, 127, 255, 256, 257, 521, 1024, 1500, 2048, 3072, 4096, 4160, 4352}) {
    WordBignum m, base, exp, want, got;
    randomNumber(rng, bits, m.value());
    ASSERT_EQ(mp_2expt(&want.value(), bits - 1), MP_OKAY);
    ASSERT_EQ(mp_add(&m.value(), &want.value(), &m.value()), MP_OKAY);  // full length
    if (mp_iseven(&m.value())) {
      ASSERT_EQ(mp_add_d(&m.value(), 1, &m.value()), MP_OKAY);
    }
    for (int round = 0; round < 4; ++round) {
      randomNumber(rng, bits, base.value());
      ASSERT_EQ(mp_mod(&base.value(), &m.value(), &base.value()), MP_OKAY);
      if (round == 0) mp_zero(&base.value());
      if (round == 1) {
        ASSERT_EQ(mp_sub_d(&m.value(), 1, &base.value()), MP_OKAY);
      }
      randomNumber(rng, round == 2 ? 17 : bits, exp.value());
      if (round == 3) mp_zero(&exp.value());
      ASSERT_EQ(mp_exptmod(&base.value(), &exp.value(), &m.value(), &want.value()), MP_OKAY);
      ASSERT_TRUE(RsaMath::fixedWindowExptmod(base.value(), exp.value(), m.value(), got.value()));
      EXPECT_EQ(mp_cmp(&got.value(), &want.value()), MP_EQ) << bits << " bits, round " << round;
      ASSERT_TRUE(RsaMath::publicExptmod(base.value(), exp.value(), m.value(), got.value()));
      EXPECT_EQ(mp_cmp(&got.value(), &want.value()), MP_EQ) << bits << " bits, round " << round << " (public)";
    }
  }
}

// A secret modulus gets R^2 by doublings and squarings, a public one by
// division: both must give the same Montgomery forms.
TEST_P(MontEngine, SecretAndPublicSetUpAgree) {
  USE_MATH_PATH(GetParam());
  std::mt19937_64 rng(11);
  for (int bits : {64, 200, 1024, 1031, 2048, 3000}) {
    WordBignum m;
    randomNumber(rng, bits, m.value());
    ASSERT_EQ(mp_add_d(&m.value(), mp_iseven(&m.value()) ? 1 : 0, &m.value()), MP_OKAY);
    Mont::Modulus secret, open;
    ASSERT_TRUE(secret.set(m.value(), true));
    ASSERT_TRUE(open.set(m.value(), false));
    ASSERT_EQ(secret.width(), open.width());
    EXPECT_EQ(std::vector<Mont::Limb>(secret.one(), secret.one() + secret.width()),
              std::vector<Mont::Limb>(open.one(), open.one() + open.width()))
        << bits;
  }
  WordBignum even;
  mp_set(&even.value(), 1024);
  Mont::Modulus m;
  EXPECT_FALSE(m.set(even.value(), true));
  EXPECT_FALSE(m.set(even.value(), false));
}

INSTANTIATE_TEST_SUITE_P(Paths, MontEngine, ::testing::Values(MathPath::Portable, MathPath::Cpu),
                         [](const auto& info) { return std::string(mathPathName(info.param)); });

}  // namespace
