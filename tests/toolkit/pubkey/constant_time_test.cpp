// The private operations under valgrind's memcheck with their secrets
// marked undefined, as ctgrind does: memcheck then reports every branch
// and every memory index that depends on a secret. The test runs its own
// program again under valgrind for the child below, which marks the
// secrets, runs each operation once and marks only its output defined.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pubkey/text_forms_test_keys.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/ecc_key.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"
#include "toolkit/pubkey/x25519.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// Tells only that the macros can be compiled in. Whether the valgrind program itself is installed
// is asked when the test runs.
#define HAVE_MEMCHECK 1
#else
#define HAVE_MEMCHECK 0
#endif

// valgrind cannot run a program built with a sanitizer's run time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SANITIZER_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SANITIZER_BUILD 1
#endif
#endif
#ifndef SANITIZER_BUILD
// Always defined as 0 or 1, so the test can use it in an ordinary if.
#define SANITIZER_BUILD 0
#endif

using namespace pubkey_test;

namespace {

#if HAVE_MEMCHECK
// Changes only what memcheck knows about the bytes, not the bytes themselves. Outside valgrind the
// request does nothing.
void secret(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n); }
// Must be called on an output before the test compares or verifies it. Otherwise the test's own
// branches on those bytes would be reported like a leak in the operation.
void published(const void* p, std::size_t n) { (void)VALGRIND_MAKE_MEM_DEFINED(p, n); }
// Marks the digits in use, not the count of them, so the length of a private number is treated as
// public.
void secret(const WordBignum& v) { secret(v.value().dp, std::size_t(v.value().used) * sizeof(mp_digit)); }
#endif

TEST(ConstantTime, PrivateOperationsUnderMemcheck) {
  if (!HAVE_MEMCHECK || !ks::test::haveProgram("valgrind")) GTEST_SKIP() << "valgrind is not installed";
  if (SANITIZER_BUILD) GTEST_SKIP() << "valgrind cannot run a sanitizer build";
#if HAVE_MEMCHECK
  // When the whole suite already runs under valgrind, this keeps the test from starting a second
  // one inside it.
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "already under valgrind";
#endif
  const auto dir = ks::test::MakeTempDir("constant_time");
  const auto report = dir / "memcheck.txt";
  // A memcheck report makes the child exit with 97, and a failed expectation also gives a nonzero
  // status. The child's name begins with DISABLED_ to keep it out of normal runs, so the flag for
  // disabled tests is needed along with the filter.
  const int status = ks::test::runProgram(
      {"valgrind", "--tool=memcheck", "--error-exitcode=97", "--log-file=" + report.string(),
       ks::test::OwnExecutable().string(), "--gtest_also_run_disabled_tests",
       "--gtest_filter=ConstantTimeChild.DISABLED_MarkedSecrets"},
      dir / "out.txt");
  EXPECT_EQ(status, 0) << ks::test::ReadFile(report) << ks::test::ReadFile(dir / "out.txt");
  // A zero status is not enough: a filter that matches nothing, or a child that skips itself, also
  // ends with 0. The line with one passed test proves that the operations ran.
  EXPECT_NE(ks::test::ReadFile(dir / "out.txt").find("[  PASSED  ] 1 test"), std::string::npos)
      << ks::test::ReadFile(dir / "out.txt");
}

// Run by the test above; skipped when not under valgrind.
TEST(ConstantTimeChild, DISABLED_MarkedSecrets) {
#if !HAVE_MEMCHECK
  GTEST_SKIP() << "no memcheck header";
#else
  if (!RUNNING_ON_VALGRIND) GTEST_SKIP() << "runs under valgrind only";
  NullLog log;
  // Runs everything once for each arithmetic path, since the two can differ in their branches. The
  // CPU path is passed over where it is not available.
  for (bool adx : {false, true}) {
    MathPathScope path(adx ? MathPath::Cpu : MathPath::Portable);
    if (adx && !mathPathAvailable(MathPath::Cpu)) continue;
    SCOPED_TRACE(adx ? "CPU path" : "portable path");

    // RSA: sign and decrypt with every private number marked.
    AsymKey rsa;
    ASSERT_TRUE(loadHexKey(rsa, kTextRsaKey));
    RsaKey& key = *const_cast<RsaKey*>(rsa.getRsaKey());
    // Six private numbers are marked. The modulus and the public exponent are not among them, so
    // work that depends on those alone goes unreported.
    for (const WordBignum* v : {&key.d, &key.p, &key.q, &key.dp, &key.dq, &key.inverseQ}) secret(*v);
    // The digest stays defined because the hash of a message is not a secret here.
    std::uint8_t digest[32];
    Hasher::hashToBuffer("message", 7, HashId::kSha256, digest);
    ByteBuffer sig;
    ASSERT_TRUE(padAndSignHash(digest, 32, 1, HashId::kSha256, -1, key, 1, false, sig, log));
    published(sig.getData(), sig.getSize());
    bool valid = false;
    EXPECT_TRUE(verifyHash(sig.getData(), sig.getSize(), digest, 32, HashId::kSha256, 1, 0, valid, key, log) && valid);
    const std::uint8_t plain[] = "a short secret";
    ByteBuffer encrypted, decrypted;
    // Encryption starts from an unmarked text; the operation under watch is the decryption that
    // follows.
    ASSERT_TRUE(rsaEncrypt(plain, sizeof plain, nullptr, 0, HashId::kSha256, HashId::kSha256, 2, key, false,
                           encrypted, log));
    ASSERT_TRUE(rsaDecrypt(encrypted.getData(), encrypted.getSize(), nullptr, 0, HashId::kSha256, HashId::kSha256, 2,
                           key, false, decrypted, log));
    // Without this the memcmp below would branch on bytes that came from the private key and be
    // reported.
    published(decrypted.getData(), decrypted.getSize());
    EXPECT_EQ(decrypted.getSize(), sizeof plain);
    EXPECT_EQ(std::memcmp(decrypted.getData(), plain, sizeof plain), 0);

    // ECDSA and ECDH on each NIST curve, from a marked scalar.
    for (const char* curve : {"P-256", "P-384", "P-521"}) {
      SCOPED_TRACE(curve);
      EccKey ours, peer;
      std::uint8_t d[66], e[66];
      // Fixed byte patterns, so each run uses the same scalars, and different ones, so the two
      // sides hold different keys.
      for (int i = 0; i < 66; ++i) {
        d[i] = std::uint8_t(0x11 + 3 * i);
        e[i] = std::uint8_t(0x52 + 5 * i);
      }
      // With the first byte zero, a 66-byte scalar is below 2 to the power of 520, and so below
      // the order of P-521. The shorter curves gain the same margin.
      d[0] = e[0] = 0;  // below every order
      // The scalar's length in bytes: 256 bits take 32, 384 take 48, and 521 round up to 66. Only
      // that many bytes of the arrays are loaded.
      const std::uint32_t len = std::string(curve) == "P-521" ? 66 : std::string(curve) == "P-384" ? 48 : 32;
      ASSERT_TRUE(peer.loadPrivateScalar(curve, e, len, log));
      // Marked before loading, so the load itself already works on undefined bytes. The peer's
      // scalar is left unmarked.
      secret(d, sizeof d);
      ASSERT_TRUE(ours.loadPrivateScalar(curve, d, len, log));
      ByteBuffer ecdsa;
      ASSERT_TRUE(ours.eccSignHash(digest, 32, nullptr, true, ecdsa, log));
      published(ecdsa.getData(), ecdsa.getSize());
      EXPECT_TRUE(ours.eccVerifyHash(ecdsa.getData(), ecdsa.getSize(), digest, 32, valid, log) && valid);
      ByteBuffer shared, check;
      ASSERT_TRUE(ours.sharedSecret(peer, shared, log));
      published(shared.getData(), shared.getSize());
      // The peer computes the same value from its own scalar, which shows that the watched
      // exchange was also correct.
      ASSERT_TRUE(peer.sharedSecret(ours, check, log));
      EXPECT_TRUE(shared.equals(check));
    }

    // Ed25519 signing and X25519 from marked seeds.
    std::uint8_t seed[32], pub[32], sk[64];
    for (int i = 0; i < 32; ++i) seed[i] = std::uint8_t(9 * i + 1);
    ASSERT_TRUE(ed25519KeyPairFromSeed(seed, pub, sk));
    // The key pair is made before the marking, so only signing is watched. Just the first 32 of
    // the 64 bytes are marked; the second half stays defined.
    secret(sk, 32);
    // The output is the 64-byte signature followed by the 7 bytes of the message.
    std::uint8_t signedMessage[64 + 7];
    std::size_t signedLength = 0;
    ASSERT_TRUE(ed25519Sign(signedMessage, &signedLength, reinterpret_cast<const std::uint8_t*>("message"), 7, sk));
    published(signedMessage, sizeof signedMessage);
    std::uint8_t opened[sizeof signedMessage];
    std::size_t openedLength = 0;
    EXPECT_TRUE(ed25519Verify(opened, &openedLength, signedMessage, signedLength, pub));

    std::uint8_t a[32], b[32], aPub[32], bPub[32], aKept[32], bKept[32], ab[32], ba[32];
    for (int i = 0; i < 32; ++i) {
      a[i] = std::uint8_t(3 * i + 7);
      b[i] = std::uint8_t(5 * i + 2);
    }
    ASSERT_TRUE(x25519KeyPairFromSecret(b, bPub, bKept));
    // Marked before the key pair is made, so deriving the public key is watched as well. The
    // public key is then published because the other side works with it, while the kept secret is
    // not.
    secret(a, sizeof a);
    ASSERT_TRUE(x25519KeyPairFromSecret(a, aPub, aKept));
    published(aPub, sizeof aPub);
    ASSERT_TRUE(x25519SharedSecret(aKept, bPub, ab));
    published(ab, sizeof ab);
    ASSERT_TRUE(x25519SharedSecret(bKept, aPub, ba));
    EXPECT_EQ(std::memcmp(ab, ba, 32), 0);
  }
#endif
}

}  // namespace
