// RSA PKCS#1 v1.5 signing and verification of a SHA-256 digest at 2048,
// 3072 and 4096 bits, ours beside OpenSSL's libcrypto on one key per size
// in one run; prints each operation's rates and ratio (target: at least
// 0.8 of libcrypto).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/rsa_key.h"
#include "toolkit/pubkey/rsa_ops.h"

namespace {

// One key size's key, the same key in both libraries' forms. main frees peerKey by hand before it
// deletes the Side.
struct Side {
  EVP_PKEY* peerKey = nullptr;
  AsymKey ours;
};

// The SHA-256 digest that both sides sign and check; main fills it before anything runs.
std::uint8_t g_digest[32];

void oursSign(benchmark::State& state, Side* side) {
  NullLog log;
  const RsaKey& key = *side->ours.getRsaKey();
  for (auto _ : state) {
    ByteBuffer sig;
    // sig is new in each iteration, so our time includes the memory it takes.
    if (!padAndSignHash(g_digest, 32, 1, HashId::kSha256, -1, key, 1, false, sig, log))
      state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(sig.getData());
  }
}

void oursVerify(benchmark::State& state, Side* side) {
  NullLog log;
  const RsaKey& key = *side->ours.getRsaKey();
  ByteBuffer sig;
  // Made once, with the same arguments as in oursSign, so the loop times only the check of a
  // signature of our own.
  padAndSignHash(g_digest, 32, 1, HashId::kSha256, -1, key, 1, false, sig, log);
  for (auto _ : state) {
    bool valid = false;
    // The call can succeed and still find a mismatch, so both its return value and valid are
    // tested.
    if (!verifyHash(sig.getData(), sig.getSize(), g_digest, 32, HashId::kSha256, 1, 0, valid, key, log) || !valid)
      state.SkipWithError("verify failed");
  }
}

// Returns a context ready for EVP_PKEY_sign or EVP_PKEY_verify, but not for both; the caller frees
// it. The init call has to come first, because the padding and digest settings are accepted only
// once the operation is chosen.
EVP_PKEY_CTX* peerContext(EVP_PKEY* key, bool sign) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (sign)
    EVP_PKEY_sign_init(ctx);
  else
    EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // With the digest named, libcrypto takes the 32 bytes as a finished SHA-256 value and wraps them
  // in the DigestInfo that PKCS#1 v1.5 pads.
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  return ctx;
}

void peerSign(benchmark::State& state, Side* side) {
  EVP_PKEY_CTX* ctx = peerContext(side->peerKey, true);
  // An RSA signature is as long as the modulus, so 4096 / 8 = 512 bytes is enough for the largest
  // key here.
  std::vector<unsigned char> sig(512);
  for (auto _ : state) {
    // Carries the room in and the length out, so it starts again from the full size each time.
    std::size_t len = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &len, g_digest, 32) != 1) state.SkipWithError("openssl sign failed");
    benchmark::DoNotOptimize(sig.data());
  }
  EVP_PKEY_CTX_free(ctx);
}

void peerVerify(benchmark::State& state, Side* side) {
  // A separate signing context makes the one signature that the loop checks; it is freed before
  // the timing begins.
  EVP_PKEY_CTX* signer = peerContext(side->peerKey, true);
  std::vector<unsigned char> sig(512);
  std::size_t len = sig.size();
  EVP_PKEY_sign(signer, sig.data(), &len, g_digest, 32);
  EVP_PKEY_CTX_free(signer);
  EVP_PKEY_CTX* ctx = peerContext(side->peerKey, false);
  for (auto _ : state)
    if (EVP_PKEY_verify(ctx, sig.data(), len, g_digest, 32) != 1) state.SkipWithError("openssl verify failed");
  EVP_PKEY_CTX_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the runs, as all four benchmark functions read g_digest. 17 is the length of
  // the text.
  Hasher::hashToBuffer("benchmark message", 17, HashId::kSha256, g_digest);
  const int sizes[] = {2048, 3072, 4096};
  // Holds the Sides until the end of main, as the registered benchmarks use them by pointer.
  std::vector<Side*> sides;
  for (int bits : sizes) {
    // One key for both sides: made by libcrypto, handed to us as PKCS#8 DER.
    Side* side = new Side();
    side->peerKey = EVP_RSA_gen(unsigned(bits));
    unsigned char* der = nullptr;
    PKCS8_PRIV_KEY_INFO* info = side->peerKey ? EVP_PKEY2PKCS8(side->peerKey) : nullptr;
    // der starts as null, so i2d allocates the encoding; a key that could not be made ends up as
    // length 0 and is caught below.
    const int derLen = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
    NullLog log;
    if (derLen <= 0 || !side->ours.loadAnyDer(der, std::uint32_t(derLen), log)) {
      std::fprintf(stderr, "could not make the benchmark key\n");
      return 1;
    }
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    sides.push_back(side);
    const std::string n = "RSA-" + std::to_string(bits);
    benchmark::RegisterBenchmark(("ours/" + n + "/sign").c_str(), oursSign, side)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("openssl/" + n + "/sign").c_str(), peerSign, side)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("ours/" + n + "/verify").c_str(), oursVerify, side)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("openssl/" + n + "/verify").c_str(), peerVerify, side)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int bits : sizes) {
    for (const char* op : {"sign", "verify"}) {
      // Must spell the names as they were registered, for instance "RSA-2048/sign" after the
      // side's prefix.
      const std::string key = "RSA-" + std::to_string(bits) + "/" + op;
      reporter.printRates(key, "ours/" + key, "openssl/" + key, 0.8);
    }
  }
  benchmark::Shutdown();
  // Runs after the benchmarks and the printing, since the keys are in use until then.
  for (Side* side : sides) {
    EVP_PKEY_free(side->peerKey);
    delete side;
  }
  return 0;
}
