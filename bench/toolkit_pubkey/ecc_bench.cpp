// ECDSA signing and verification of a digest and ECDH on P-256, P-384 and
// P-521, ours beside OpenSSL's libcrypto on one key per curve in one run;
// prints each operation's rates and ratio (target: at least 0.8 of
// libcrypto, 1.0 on P-384).
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/hasher.h"
#include "toolkit/pubkey/asym_key.h"
#include "toolkit/pubkey/ecc_key.h"

namespace {

// One curve's material. peerKey and ours are the same key in two forms, and so are peerOther and
// oursOther, so both libraries work on equal input. The Side owns the two EVP_PKEYs, which main
// frees by hand before deleting it.
struct Side {
  EVP_PKEY* peerKey = nullptr;
  EVP_PKEY* peerOther = nullptr;  // the other party of ECDH
  AsymKey ours;
  AsymKey oursOther;
  // 64 bytes is room for the longest digest used, SHA-512. digestLen says how much of it counts
  // and is set with the digest in main.
  std::uint8_t digest[64] = {};
  std::uint32_t digestLen = 32;
};

// Keeps the Sides reachable until the end of main, where they are freed after the benchmarks have
// run.
std::map<std::string, Side*> g_sides;

// A libcrypto key handed to us as PKCS#8 DER.
bool share(EVP_PKEY* key, AsymKey& ours) {
  // A null der makes i2d allocate the buffer and leave der at its start, so the same pointer can
  // be loaded from and freed.
  unsigned char* der = nullptr;
  PKCS8_PRIV_KEY_INFO* info = key ? EVP_PKEY2PKCS8(key) : nullptr;
  // Failures fall through: a null key gives a null info, that gives length 0, and ok becomes false
  // without loadAnyDer being called.
  const int derLen = info ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : 0;
  NullLog log;
  const bool ok = derLen > 0 && ours.loadAnyDer(der, std::uint32_t(derLen), log);
  // Both frees run on success and failure alike, and both accept null.
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  return ok;
}

void oursSign(benchmark::State& state, Side* side) {
  NullLog log;
  const EccKey& key = *side->ours.getEccKey();
  for (auto _ : state) {
    // A new buffer per iteration, so our figure includes whatever memory the signature needs.
    ByteBuffer sig;
    if (!key.eccSignHash(side->digest, side->digestLen, nullptr, true, sig, log)) state.SkipWithError("sign failed");
    benchmark::DoNotOptimize(sig.getData());
  }
}

void oursVerify(benchmark::State& state, Side* side) {
  NullLog log;
  const EccKey& key = *side->ours.getEccKey();
  ByteBuffer sig;
  // One signature made before the loop is checked again and again, so signing stays out of the
  // timing.
  key.eccSignHash(side->digest, side->digestLen, nullptr, true, sig, log);
  for (auto _ : state) {
    bool valid = false;
    // Two separate answers: the return value says whether the check could be carried out, valid
    // whether the signature matched. Both must be true.
    if (!key.eccVerifyHash(sig.getData(), sig.getSize(), side->digest, side->digestLen, valid, log) || !valid)
      state.SkipWithError("verify failed");
  }
}

void oursDerive(benchmark::State& state, Side* side) {
  NullLog log;
  for (auto _ : state) {
    ByteBuffer secret;
    if (!side->ours.getEccKey()->sharedSecret(*side->oursOther.getEccKey(), secret, log))
      state.SkipWithError("derive failed");
    benchmark::DoNotOptimize(secret.getData());
  }
}

void peerSign(benchmark::State& state, Side* side) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(side->peerKey, nullptr);
  EVP_PKEY_sign_init(ctx);
  // More than enough for a DER signature on the largest curve: on P-521 that is at most 139 bytes,
  // a 3-byte header and two integers of up to 68.
  std::vector<unsigned char> sig(256);
  for (auto _ : state) {
    // Reset for each call: it passes in the room available and returns the length written, which
    // varies with the DER encoding.
    std::size_t len = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &len, side->digest, side->digestLen) != 1)
      state.SkipWithError("openssl sign failed");
    benchmark::DoNotOptimize(sig.data());
  }
  EVP_PKEY_CTX_free(ctx);
}

void peerVerify(benchmark::State& state, Side* side) {
  // Signing and verifying need a context each, as the init call fixes what a context can do. The
  // first one makes the signature and is freed before the timing starts.
  EVP_PKEY_CTX* signer = EVP_PKEY_CTX_new(side->peerKey, nullptr);
  EVP_PKEY_sign_init(signer);
  std::vector<unsigned char> sig(256);
  // After the signing call len holds the true length of the signature; the loop passes that and
  // not the size of the vector.
  std::size_t len = sig.size();
  EVP_PKEY_sign(signer, sig.data(), &len, side->digest, side->digestLen);
  EVP_PKEY_CTX_free(signer);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(side->peerKey, nullptr);
  EVP_PKEY_verify_init(ctx);
  for (auto _ : state)
    if (EVP_PKEY_verify(ctx, sig.data(), len, side->digest, side->digestLen) != 1)
      state.SkipWithError("openssl verify failed");
  EVP_PKEY_CTX_free(ctx);
}

void peerDerive(benchmark::State& state, Side* side) {
  // The shared secret is one field element, at most 66 bytes on P-521.
  std::vector<unsigned char> secret(128);
  for (auto _ : state) {
    // A fresh context per derivation, as a handshake makes one.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(side->peerKey, nullptr);
    std::size_t len = secret.size();
    if (EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, side->peerOther) != 1 ||
        EVP_PKEY_derive(ctx, secret.data(), &len) != 1)
      state.SkipWithError("openssl derive failed");
    // Inside the loop to match the context made there, and reached after a failed derivation as
    // well.
    EVP_PKEY_CTX_free(ctx);
    benchmark::DoNotOptimize(secret.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const struct {
    const char* name;
    const char* group;
    int hashId;
  } curves[] = {{"P-256", "P-256", HashId::kSha256}, {"P-384", "P-384", HashId::kSha384},
                {"P-521", "P-521", HashId::kSha512}};
  for (const auto& c : curves) {
    // On the heap because the registered benchmarks keep this pointer and run only after the loop
    // has ended.
    Side* side = new Side();
    side->peerKey = EVP_EC_gen(c.group);
    side->peerOther = EVP_EC_gen(c.group);
    if (!share(side->peerKey, side->ours) || !share(side->peerOther, side->oursOther)) {
      std::fprintf(stderr, "could not make the benchmark keys\n");
      return 1;
    }
    // The hash follows the curve, so the length changes with it: 32 bytes for P-256, 48 for P-384
    // and 64 for P-521.
    side->digestLen = Hasher::outputLength(c.hashId);
    // 17 is the length of the text without its closing zero.
    Hasher::hashToBuffer("benchmark message", 17, c.hashId, side->digest);
    g_sides[c.name] = side;
    const std::string n = c.name;
    for (const char* op : {"sign", "verify", "ecdh"}) {
      const std::string o = op;
      // Whatever is neither sign nor verify falls to the derive pair, so a new operation name
      // needs its own branch here.
      auto ours = o == "sign" ? oursSign : o == "verify" ? oursVerify : oursDerive;
      auto peer = o == "sign" ? peerSign : o == "verify" ? peerVerify : peerDerive;
      benchmark::RegisterBenchmark(("ours/" + n + "/" + o).c_str(), ours, side)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("openssl/" + n + "/" + o).c_str(), peer, side)->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto& c : curves) {
    for (const char* op : {"sign", "verify", "ecdh"}) {
      // Rebuilds the registered name, as in "ours/P-384/sign"; a change to either loop has to be
      // made in both.
      const std::string key = std::string(c.name) + "/" + op;
      reporter.printRates(key, "ours/" + key, "openssl/" + key, std::string(c.name) == "P-384" ? 1.0 : 0.8);
    }
  }
  benchmark::Shutdown();
  // The benchmarks used these pointers, so they are released only after the runs and the printing.
  for (auto& [name, side] : g_sides) {
    EVP_PKEY_free(side->peerKey);
    EVP_PKEY_free(side->peerOther);
    delete side;
  }
  return 0;
}
