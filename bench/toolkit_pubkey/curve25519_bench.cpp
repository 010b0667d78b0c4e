// X25519 (key pair and shared secret) and Ed25519 (sign and verify of a
// 64-byte message), ours beside OpenSSL's libcrypto on the same keys in one
// run; prints each operation's rates and ratio (target: at least 1.0).
// Diffie-Hellman in the 2048-bit group 14 (our secret and e, then K) is
// printed beside libcrypto's with no target.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pubkey/diffie_hellman.h"
#include "toolkit/pubkey/ed25519.h"
#include "toolkit/pubkey/x25519.h"

namespace {

// g_secret serves twice: as our X25519 private key and as the seed of the Ed25519 pair. The peer
// arrays give the other party, of which the shared-secret benchmarks use just the public half.
// main fills them all before a benchmark runs, and the benchmark bodies only read them.
std::uint8_t g_secret[32], g_peerSecret[32], g_peerPublic[32];
// g_edSecret must begin with the 32-byte seed: peerEdSign hands libcrypto its first 32 bytes as
// the raw private key, and libcrypto takes an Ed25519 private key to be the seed.
std::uint8_t g_edPublic[32], g_edSecret[64], g_message[64];

void oursX25519KeyPair(benchmark::State& state) {
  std::uint8_t pub[32], kept[32];
  for (auto _ : state) {
    x25519KeyPairFromSecret(g_secret, pub, kept);
    benchmark::DoNotOptimize(pub);
  }
}

void oursX25519Shared(benchmark::State& state) {
  std::uint8_t out[32];
  for (auto _ : state) {
    // A failed call marks the run as an error in the report, so a rate measured on failures does
    // not pass for a result.
    if (!x25519SharedSecret(g_secret, g_peerPublic, out)) state.SkipWithError("shared secret failed");
    benchmark::DoNotOptimize(out);
  }
}

void oursEdSign(benchmark::State& state) {
  // Room for the signed message in one piece: 64 bytes of signature followed by the 64-byte
  // message, 128 in all.
  std::uint8_t out[128];
  std::size_t n = 0;
  for (auto _ : state) {
    ed25519Sign(out, &n, g_message, sizeof g_message, g_edSecret);
    benchmark::DoNotOptimize(out);
  }
}

void oursEdVerify(benchmark::State& state) {
  std::uint8_t sm[128], out[128];
  std::size_t n = 0;
  // Signed once before the loop, so the timing covers verification alone. The result fills sm,
  // signature first, and sizeof sm is then exactly the signed length.
  ed25519Sign(sm, &n, g_message, sizeof g_message, g_edSecret);
  for (auto _ : state)
    if (!ed25519Verify(out, &n, sm, sizeof sm, g_edPublic)) state.SkipWithError("verify failed");
}

void peerX25519KeyPair(benchmark::State& state) {
  std::uint8_t pub[32];
  for (auto _ : state) {
    // The import is where libcrypto computes the public half from the secret, so it has to stay in
    // the loop. The cost of making and freeing the key object is timed with it.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, g_secret, 32);
    std::size_t len = 32;
    EVP_PKEY_get_raw_public_key(key, pub, &len);
    EVP_PKEY_free(key);
    benchmark::DoNotOptimize(pub);
  }
}

void peerX25519Shared(benchmark::State& state) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, g_secret, 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, g_peerPublic, 32);
  // Context, key and peer are set up once and reused, which leaves little more than the derivation
  // itself in the timed loop.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  std::uint8_t out[32];
  for (auto _ : state) {
    // len goes in as the room in out and comes back as the bytes written, so it is set afresh
    // before each call.
    std::size_t len = 32;
    if (EVP_PKEY_derive(ctx, out, &len) != 1) state.SkipWithError("openssl derive failed");
    benchmark::DoNotOptimize(out);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(key);
}

void peerEdSign(benchmark::State& state) {
  // Takes the seed half of the 64-byte secret; libcrypto works out the public half by itself.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, g_edSecret, 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::uint8_t sig[64];
  for (auto _ : state) {
    std::size_t len = 64;
    // The context is set up again for each signature, because the one-shot EVP_DigestSign finishes
    // the operation. The digest argument is null since Ed25519 does its own hashing and accepts no
    // digest choice.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    if (EVP_DigestSign(ctx, sig, &len, g_message, sizeof g_message) != 1) state.SkipWithError("openssl sign failed");
    benchmark::DoNotOptimize(sig);
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
}

void peerEdVerify(benchmark::State& state) {
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, g_edPublic, 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::uint8_t sm[128];
  std::size_t n = 0;
  // libcrypto checks a signature made by our code, so this run also shows that the two sides agree
  // on key and format. The signature is the first 64 bytes of sm, which is why 64 is passed below.
  ed25519Sign(sm, &n, g_message, sizeof g_message, g_edSecret);
  for (auto _ : state) {
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key);
    if (EVP_DigestVerify(ctx, sm, 64, g_message, sizeof g_message) != 1) state.SkipWithError("openssl verify failed");
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
}

void oursDh14(benchmark::State& state) {
  NullLog log;
  DiffieHellman peer;
  peer.setGroup(14);
  // The other party's e is made once, outside the timing. An iteration then costs two
  // exponentiations: one for a fresh e, one for K from the peer's e.
  peer.create_E(2048, log);
  for (auto _ : state) {
    DiffieHellman dh;
    dh.setGroup(14);
    // computeK needs the secret that create_E draws, so the order matters; the || also stops
    // before computeK if create_E fails.
    if (!dh.create_E(2048, log) || !dh.computeK(peer.e(), log)) state.SkipWithError("DH failed");
  }
}

// Makes a new key pair in the named 2048-bit group. The caller owns the result and must free it;
// null means that a step failed.
EVP_PKEY* peerDhKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  // A writable array, because OSSL_PARAM_construct_utf8_string takes a plain char pointer. The
  // length 0 passed with it makes OpenSSL measure the string itself.
  char group[] = "modp_2048";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                               OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  // The group can be set only once keygen_init has put the context into key generation, and
  // generate needs the group, so these three steps keep their order.
  if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_params(ctx, params) != 1 ||
      EVP_PKEY_generate(ctx, &key) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return key;
}

void peerDh14(benchmark::State& state) {
  // Made once as the fixed other party, like peer in oursDh14; the loop pays for its own key pair
  // and one derivation.
  EVP_PKEY* other = peerDhKey();
  // 256 bytes hold a 2048-bit shared value: 2048 / 8.
  std::uint8_t out[256];
  for (auto _ : state) {
    EVP_PKEY* key = peerDhKey();
    // A failed key generation leaves ctx null, and the test below stops there before any derive
    // call.
    EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
    std::size_t len = sizeof out;
    if (!ctx || EVP_PKEY_derive_init(ctx) != 1 || EVP_PKEY_derive_set_peer(ctx, other) != 1 ||
        EVP_PKEY_derive(ctx, out, &len) != 1)
      state.SkipWithError("openssl DH failed");
    // Reached after a failure too, as SkipWithError does not leave the loop body; both free
    // functions accept null.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
  EVP_PKEY_free(other);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < 32; ++i) {
    // Fixed patterns, so runs use the same keys. The cast keeps the low 8 bits: for i = 31 the
    // peer's byte is 31 * 13 + 5 = 408, stored as 152.
    g_secret[i] = std::uint8_t(i * 7 + 1);
    g_peerSecret[i] = std::uint8_t(i * 13 + 5);
  }
  for (int i = 0; i < 64; ++i) g_message[i] = std::uint8_t(i);
  std::uint8_t kept[32];
  // The public values are derived from the arrays filled just above, so this must follow the
  // loops. The third output is not needed here.
  x25519KeyPairFromSecret(g_peerSecret, g_peerPublic, kept);
  ed25519KeyPairFromSeed(g_secret, g_edPublic, g_edSecret);

  // The three arrays run in parallel: index i must name the same operation in ops, ours and peer,
  // or a rate is printed under the wrong name.
  const char* ops[] = {"x25519-keypair", "x25519-shared", "ed25519-sign", "ed25519-verify"};
  benchmark::internal::Function* ours[] = {oursX25519KeyPair, oursX25519Shared, oursEdSign, oursEdVerify};
  benchmark::internal::Function* peer[] = {peerX25519KeyPair, peerX25519Shared, peerEdSign, peerEdVerify};
  for (int i = 0; i < 4; ++i) {
    benchmark::RegisterBenchmark((std::string("ours/") + ops[i]).c_str(), ours[i])->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("openssl/") + ops[i]).c_str(), peer[i])->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("ours/dh-group14", oursDh14)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/dh-group14", peerDh14)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names are put together exactly as at registration, since the reporter is asked for the two
  // runs by name.
  for (const char* op : ops) reporter.printRates(op, std::string("ours/") + op, std::string("openssl/") + op, 1.0);
  reporter.printRates("dh-group14", "ours/dh-group14", "openssl/dh-group14", 0);
  benchmark::Shutdown();
  return 0;
}
