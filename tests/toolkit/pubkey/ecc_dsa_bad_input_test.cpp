// Bad EC and DSA input, one table: each case is refused (false, or a
// signature check that runs and says invalid) with its own log line. Then
// the secret-scalar paths: the same number of field operations for any
// scalar, and the API's own messages.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/toolkit/pubkey/pubkey_test_util.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/dsa_key.h"
#include "toolkit/pubkey/ecc_field.h"
#include "toolkit/pubkey/ecc_key.h"

using namespace pubkey_test;

namespace {

// The tests slice this generator by hex offset: two digits for the 04 tag of an uncompressed
// point, then 64 digits of x from offset 2 and 64 digits of y from offset 66. That makes 130
// digits, or 65 bytes, so a change of layout would break the points built from it.
const char kP256G[] =
    "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5";
const char kP256Prime[] = "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff";
// A P-256 public key with the curve's parameters written out (openssl ec
// -param_enc explicit).
const char kExplicitSpki[] =
    "3082014b3082010306072a8648ce3d02013081f7020101302c06072a8648ce3d0101022100ffffffff000000010000000000000000000000"
    "00ffffffffffffffffffffffff305b0420ffffffff00000001000000000000000000000000fffffffffffffffffffffffc04205ac635d8aa"
    "3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b031500c49d360886e704936a6678e1139d26b7819f7e900441046b17d1"
    "f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb640"
    "6837bf51f5022100ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551020101034200045cb6be9dba8415c749"
    "a1c08b0fd6ec3c5d07e3a55d2fca7efcc9e11b7be27fd4308bad69ec2ee3e99ce2c2b38e5830c0ffd86dfa9e651b91404c30eabd2ffd8b";
// The SubjectPublicKeyInfo header up to the point itself. Its closing 034200 is a bit string of
// 0x42 = 66 bytes, one for the unused-bit count and 65 for the point, so only a 65-byte
// uncompressed P-256 point may follow it.
const char kSpkiP256Prefix[] = "3059301306072a8648ce3d020106082a8648ce3d030107034200";

// A 1024-bit p with a 224-bit q dividing p - 1, and its g.
const char kDsaP[] =
    "8d1d52afee552f70173bdfd3e9a55e452b45122e629e8011f030e36ca0f0560f9a72022fb074db765d8c5725c52fc0db91a0bec5b5bd3c45"
    "911dda5ec8cf141415dc03862ee7c8ea5518e050f93ff53f3653cdb04f73770d99066521726e7ff846c2bbaf6bfac6ecf203df9648630671"
    "928f4c3da984535d65558a56e8c72d05";
const char kDsaQ[] = "a10ebeb2088d952e825134589dfbfbc2e4cc48346f447dfd42767921";
const char kDsaG[] =
    "525d0fda7de30a479439b915c2d0bac2661f79979169116e9896d3dce305dc2e08f9fe96a002b8e46af1c44cc55506d8834e9e656de683ab"
    "1668f998016e4f0ecac41ee5d51eeabbbffa7d280e9c09f1491b7d9d62ec3938aa476f14e6a9b6e30203c0e3fbbe5bcaaa4e6e3aa883964c"
    "a95c16cdd9c0df59e5469ec6443c9441";

// Passes g as the fourth number, the public value, as well. Since g = g^1, it belongs to the
// subgroup whenever g does, so a case can spoil one parameter without needing a matching key pair.
bool loadDsa(DsaKey& key, const std::string& p, const std::string& q, const std::string& g, ErrorLog& log) {
  const auto pb = unhex(p), qb = unhex(q), gb = unhex(g);
  const std::uint8_t* numbers[] = {pb.data(), qb.data(), gb.data(), gb.data()};
  const std::uint32_t lengths[] = {std::uint32_t(pb.size()), std::uint32_t(qb.size()), std::uint32_t(gb.size()),
                                   std::uint32_t(gb.size())};
  return key.loadPublicBytes(numbers, lengths, log);
}

// Goes through the SSH loader because it takes the bare point with the curve given by name. A
// refusal therefore concerns the point and not some wrapping around it.
bool loadPoint(const std::string& pointHex, ErrorLog& log) {
  const auto point = unhex(pointHex);
  EccKey key;
  return key.loadSshPubKey("secp256r1", point.data(), std::uint32_t(point.size()), log);
}

// A check that runs and finds the signature invalid counts as refused.
bool verifyP256(const std::string& sigHex, ErrorLog& log) {
  EccKey key;
  EXPECT_TRUE(key.generateNewKey_ecc("secp256r1", nullptr, log));
  const std::uint8_t digest[32] = {1, 2, 3};
  ByteBuffer sig;
  // An empty string selects the trailing-byte case, which needs a real signature: the fresh key
  // signs the digest in DER form first. The other cases give fixed bytes that are refused
  // whichever key was generated.
  if (sigHex.empty()) {
    EXPECT_TRUE(key.eccSignHash(digest, 32, nullptr, true, sig, log));
    sig.appendByte(0);  // a valid signature with one byte after it
  } else {
    const auto b = unhex(sigHex);
    sig.append(b.data(), std::uint32_t(b.size()));
  }
  // Starts as true so that a verifier that returns true without setting the flag counts as
  // accepting the signature, which fails the case.
  bool valid = true;
  return key.eccVerifyHash(sig.getData(), sig.getSize(), digest, 32, valid, log) && valid;
}

// One row of the table: run returns true only if the bad input was accepted, and message must then
// turn up in the log that was handed to run.
struct BadCase {
  const char* name;
  std::function<bool(ErrorLog&)> run;
  const char* message;
};

TEST(EccDsaBadInput, EachIsRefusedWithItsMessage) {
  // Keeps the generator's x and replaces y with 1, so both coordinates are in range and the length
  // is right. Only the curve equation can reject this point.
  const std::string offCurve = std::string("04") + std::string(kP256G + 2, 64) + std::string(63, '0') + "1";
  // Here x is the prime itself, the first value past the valid range 0 to p - 1, and y is the
  // generator's.
  const std::string big = std::string("04") + kP256Prime + std::string(kP256G + 66, 64);
  const BadCase cases[] = {
      {"point off the curve", [&](ErrorLog& log) { return loadPoint(offCurve, log); },
       "ECC point is not on the curve."},
      {"point at infinity (one zero byte)", [](ErrorLog& log) { return loadPoint("00", log); },
       "Expected an uncompressed ECC point of the curve's size."},
      {"(0, 0) for infinity", [](ErrorLog& log) { return loadPoint("04" + std::string(128, '0'), log); },
       "ECC point is not on the curve."},
      {"coordinate equal to p", [&](ErrorLog& log) { return loadPoint(big, log); }, "ECC point is not on the curve."},
      {"off-curve point in SubjectPublicKeyInfo",
       [&](ErrorLog& log) {
         AsymKey key;
         return key.loadAnyDer(buffer(unhex(kSpkiP256Prefix + offCurve)), log);
       },
       "ECC point is not on the curve."},
      {"compressed point", [](ErrorLog& log) { return loadPoint(std::string("03") + std::string(kP256G + 2, 64), log); },
       "Expected an uncompressed ECC point of the curve's size."},
      {"explicit parameters with another b",
       [](ErrorLog& log) {
         std::string der = kExplicitSpki;
         // Finds the first hex digit of b, which is 64 digits long, so offset 63 is its last
         // digit. Swapping that one digit (here b becomes c) changes the curve but leaves all DER
         // lengths intact, and the refusal has to come from comparing the parameters.
         const std::size_t b = der.find("5ac635d8");
         der[b + 63] = der[b + 63] == 'b' ? 'c' : 'b';
         AsymKey key;
         return key.loadAnyDer(buffer(unhex(der)), log);
       },
       "EC parameters must name a supported curve."},
      {"DER signature with a byte after it", [](ErrorLog& log) { return verifyP256("", log); },
       "Invalid ECDSA signature encoding."},
      {"DER signature with r = 0", [](ErrorLog& log) { return verifyP256("3006020100020101", log); },
       "ECDSA signature r or s is out of range."},
      {"BER length in a signature", [](ErrorLog& log) { return verifyP256("308106020101020101", log); },
       "Invalid ECDSA signature encoding."},
      {"DSA q not dividing p - 1",
       [](ErrorLog& log) {
         DsaKey key;
         std::string p = kDsaP;
         // q divides p - 1, so for p + 2 it would have to divide (p - 1) + 2 and hence 2, which a
         // 224-bit q cannot. The size of p stays the same, so the size check does not fire first.
         p.back() = '7';  // p + 2
         return loadDsa(key, p, kDsaQ, kDsaG, log);
       },
       "DSA q does not divide p - 1."},
      {"DSA g = 1",
       [](ErrorLog& log) {
         DsaKey key;
         return loadDsa(key, kDsaP, kDsaQ, "01", log);
       },
       "DSA g is out of range."},
      {"DSA q of 232 bits",
       [](ErrorLog& log) {
         DsaKey key;
         // Appending 01 adds one byte to the 224-bit q, giving 232 bits.
         return loadDsa(key, kDsaP, std::string(kDsaQ) + "01", kDsaG, log);
       },
       "DSA parameter sizes are out of range."},
      {"DSA signature with trailing byte",
       [](ErrorLog& log) {
         DsaKey key;
         EXPECT_TRUE(loadDsa(key, kDsaP, kDsaQ, kDsaG, log));
         // The sequence header announces six bytes, which hold r = 1 and s = 1 and end at the
         // eighth byte. The two zero bytes after that lie outside the sequence.
         const auto sig = unhex("30060201010201010000");
         const std::uint8_t digest[32] = {};
         bool valid = true;
         return dsaVerifyDerSig(sig.data(), std::uint32_t(sig.size()), digest, 32, key, valid, log) && valid;
       },
       "Invalid DSA signature encoding."},
      {"ssh-dss blob of another name",
       [](ErrorLog& log) {
         DsaKey key;
         EXPECT_TRUE(loadDsa(key, kDsaP, kDsaQ, kDsaG, log));
         // A well-formed SSH blob: length 7, the name ssh-rsa, length 40, then 40 signature bytes,
         // 55 in all. Only the name differs from what a DSA key expects.
         std::vector<std::uint8_t> blob = {0, 0, 0, 7, 's', 's', 'h', '-', 'r', 's', 'a', 0, 0, 0, 40};
         blob.resize(blob.size() + 40, 1);
         bool ok = true;
         return dssVerifySig(key, blob.data(), std::uint32_t(blob.size()), false, "x", 1, ok, log) && ok;
       },
       "Expected ssh-dss"},
      {"unknown curve name",
       [](ErrorLog& log) {
         EccKey key;
         return key.generateNewKey_ecc("secp999r1", nullptr, log);
       },
       "Failed to load curve by name."},
      {"shared secret from a public key",
       [](ErrorLog& log) {
         EccKey a, b;
         const auto g = unhex(kP256G);
         EXPECT_TRUE(a.loadSshPubKey("secp256r1", g.data(), 65, log));
         // The other side is a full key on the same curve, which leaves the missing private part
         // of a as the sole reason to refuse.
         EXPECT_TRUE(b.generateNewKey_ecc("secp256r1", nullptr, log));
         ByteBuffer out;
         return a.sharedSecret(b, out, log);
       },
       "Must be a private key."},
      {"shared secret across curves",
       [](ErrorLog& log) {
         EccKey a, b;
         EXPECT_TRUE(a.generateNewKey_ecc("secp384r1", nullptr, log));
         EXPECT_TRUE(b.generateNewKey_ecc("secp256r1", nullptr, log));
         ByteBuffer out;
         return a.sharedSecret(b, out, log);
       },
       "ECC curves are different"},
  };
  for (const BadCase& c : cases) {
    // Each case gets a fresh log, so a message left by an earlier case cannot satisfy this one.
    ErrorLog log;
    EXPECT_FALSE(c.run(log)) << c.name;
    EXPECT_TRUE(log.has(c.message)) << c.name << ": " << log.errors;
  }
}

// The field multiplications one call makes on this thread.
template <class F>
std::uint64_t fieldOps(F f) {
  const std::uint64_t before = EccMath::g_fieldMuls;
  f();
  return EccMath::g_fieldMuls - before;
}

// Counts field multiplications instead of measuring time, which gives exact, repeatable numbers. A
// shortcut that depended on the scalar, such as skipping zero bits, would make the counts of these
// very different scalars diverge.
TEST(EccConstantTime, SecretScalarPathsCountTheSameForAnyScalar) {
  for (const EccMath::CurveId id :
       {EccMath::CurveId::P256, EccMath::CurveId::P384, EccMath::CurveId::P521, EccMath::CurveId::Secp256k1}) {
    const EccMath::Group& g = EccMath::groupOf(id);
    const int len = g.byteLen();
    // Scalars with one bit, with nearly all bits (n - 1), and mixed.
    std::vector<std::vector<std::uint8_t>> scalars;
    std::vector<std::uint8_t> one(std::size_t(len), 0), top(std::size_t(len), 0), nMinus1(g.orderBytes(),
                                                                                          g.orderBytes() + len);
    one.back() = 1;
    // Sets the highest bit of the order's bit length in a big-endian array. For a 256-bit order in
    // 32 bytes, bit 255 gives index 32 - 31 - 1 = 0 and value 0x80; for P-521, bit 520 gives index
    // 66 - 65 - 1 = 0 and value 0x01.
    top[std::size_t(len - (g.orderBits() - 1) / 8 - 1)] = std::uint8_t(1 << ((g.orderBits() - 1) % 8));
    // The order is an odd prime, so its last byte is at least 1 and the subtraction needs no
    // borrow.
    nMinus1.back() -= 1;
    scalars = {one, top, nMinus1};
    std::mt19937 rng{unsigned(len)};
    std::vector<std::uint8_t> mixed(nMinus1);
    // Masking can only clear bits of n - 1, so the result never exceeds n - 1 and needs no
    // reduction. The seed is fixed by the length, which makes the scalar the same on each run.
    for (auto& b : mixed) b &= std::uint8_t(rng());
    scalars.push_back(mixed);
    // 66 bytes is the size of a P-521 number, the longest of the four curves.
    std::uint8_t gx[66], gy[66], x[66], y[66], r[66], s[66];
    // Multiplying the base point by 1 yields the generator's coordinates, which serve as the input
    // point for the general multiplication below.
    ASSERT_TRUE(g.baseMul(one.data(), gx, gy));
    std::vector<std::uint64_t> base, point, sign;
    const std::vector<std::uint8_t> digest(std::size_t(len), 0x5a);
    for (const auto& k : scalars) {
      ASSERT_TRUE(g.scalarInRange(k.data()));
      base.push_back(fieldOps([&] { g.baseMul(k.data(), x, y); }));
      point.push_back(fieldOps([&] { g.mul(k.data(), gx, gy, x, y); }));
      // The key as the secret, a fixed nonce; then the nonce as the secret.
      sign.push_back(fieldOps([&] { g.sign(k.data(), digest.data(), mixed.data(), r, s); }));
      sign.push_back(fieldOps([&] { g.sign(mixed.data(), digest.data(), k.data(), r, s); }));
    }
    for (std::size_t i = 1; i < base.size(); ++i) {
      EXPECT_EQ(base[i], base[0]) << len;
      EXPECT_EQ(point[i], point[0]) << len;
    }
    // Both roles of the scalar share one vector, so this also demands that varying the key and
    // varying the nonce cost the same.
    for (std::size_t i = 1; i < sign.size(); ++i) EXPECT_EQ(sign[i], sign[0]) << len;
    // Without this, a counter that never moved would pass all the comparisons above as zero equals
    // zero.
    EXPECT_GT(base[0], 0u);
  }
}

// Signing and verification through the forms callers use: raw r || s,
// the SSH blob, 40-byte ssh-dss, TLS 1.3 with an EC key.
TEST(EccDsaApi, SignatureFormsRoundTrip) {
  ErrorLog log;
  for (const char* curve : {"secp256r1", "secp384r1", "secp521r1", "secp256k1"}) {
    EccKey key;
    ASSERT_TRUE(key.generateNewKey_ecc(curve, nullptr, log));
    const std::uint8_t digest[32] = {9, 8, 7};
    ByteBuffer raw, ssh;
    ASSERT_TRUE(key.eccSignHash(digest, 32, nullptr, false, raw, log));
    // The raw form pads r and s to the curve's byte length: 64 bytes for the 256-bit curves, 96
    // for P-384 and 132 for P-521.
    EXPECT_EQ(raw.getSize(), std::uint32_t(2 * key.curve().byteLen()));
    bool valid = false;
    EXPECT_TRUE(key.eccVerifyHash(raw.getData(), raw.getSize(), digest, 32, valid, log));
    EXPECT_TRUE(valid) << curve;
    ASSERT_TRUE(key.eccSignHash_forSsh(digest, 32, nullptr, ssh, log));
    EXPECT_GT(ssh.getSize(), 8u);
    // The point as X9.63 and back, the curve from the length.
    ByteBuffer point;
    ASSERT_TRUE(key.exportEccPoint(point));
    EccKey pub;
    // A 65-byte point fits both P-256 and secp256k1, so the length alone cannot tell them apart.
    // The test expects P-256 for it and leaves secp256k1 out of this part.
    if (key.curve().byteLen() != 32 || std::string(curve) == "secp256r1") {
      ASSERT_TRUE(pub._loadEccPublicRaw(point.getData(), point.getSize(), log)) << curve;
      EXPECT_STREQ(pub.curve().name(), curve);
      // Reset because the earlier verification left it true, which would hide a call that never
      // sets it.
      valid = false;
      EXPECT_TRUE(pub.eccVerifyHash(raw.getData(), raw.getSize(), digest, 32, valid, log));
      EXPECT_TRUE(valid);
    }
    // A flipped digest bit fails.
    std::uint8_t other[32] = {9, 8, 6};
    // The third byte goes from 7 to 6, a change in its lowest bit. The call itself still returns
    // true, because a wrong signature is a result and not an error; the verdict is in valid alone.
    EXPECT_TRUE(key.eccVerifyHash(raw.getData(), raw.getSize(), other, 32, valid, log));
    EXPECT_FALSE(valid);
  }
  // Explicit parameters equal to P-256 load as P-256.
  AsymKey explicitKey;
  ASSERT_TRUE(explicitKey.loadAnyDer(buffer(unhex(kExplicitSpki)), log)) << log.errors;
  EXPECT_STREQ(explicitKey.getEccKey()->curve().name(), "secp256r1");
  // TLS 1.3: ECDSA over the content's SHA-256.
  AsymKey tls;
  EccKey gen;
  ASSERT_TRUE(gen.generateNewKey_ecc("secp256r1", nullptr, log));
  ByteBuffer p8;
  ASSERT_TRUE(gen.toPkcs8Der(p8, log));
  ASSERT_TRUE(tls.loadAnyDer(p8, log));
  const char content[] = "TLS 1.3, server CertificateVerify";
  std::uint8_t digest[32];
  // sizeof includes the array's terminating zero, so that byte is part of the signed content. The
  // verify calls pass the same size, and using the string length in one place only would break the
  // match.
  Hasher::hashToBuffer(content, sizeof content, HashId::kSha256, digest);
  ByteBuffer sig;
  ASSERT_TRUE(gen.eccSignHash(digest, 32, nullptr, true, sig, log));
  bool valid = false;
  EXPECT_TRUE(tls.verifyTls13Signature(1, HashId::kSha256, content, sizeof content, sig.getData(), sig.getSize(),
                                       valid, log));
  EXPECT_TRUE(valid);
  // A key object with nothing loaded must be refused with a message. It gets its own log so the
  // text cannot come from the steps before.
  AsymKey empty;
  ErrorLog emptyLog;
  EXPECT_FALSE(empty.verifyTls13Signature(1, HashId::kSha256, content, sizeof content, sig.getData(), sig.getSize(),
                                          valid, emptyLog));
  EXPECT_TRUE(emptyLog.has("Need to support non-RSA/ECC keys..."));
}

}  // namespace
