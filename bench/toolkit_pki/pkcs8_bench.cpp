// Password-based key work, ours beside OpenSSL's libcrypto in one run: the
// PKCS#12 key derivation (SHA-1, 2000 iterations, 24 bytes) against
// EVP_KDF "PKCS12KDF", and the decryption of an EncryptedPrivateKeyInfo
// under PBES2 (AES-256-CBC, HMAC-SHA256, 2048 iterations) against
// PKCS8_decrypt, both including the DER decoding. Prints each ratio of
// operations per second (target: at least 0.8).
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/pki/asn1_tree.h"
#include "toolkit/pki/pkcs12_pbe.h"
#include "toolkit/pki/pkcs8_encrypted.h"

namespace {

const char* kPassword = "bench password";
// Salt for both derivation benchmarks and for the encrypted key, so the two sides work on
// identical input.
const unsigned char kSalt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
std::string g_encrypted;  // DER of the EncryptedPrivateKeyInfo

// Password and salt are prepared before the loop and out is reused, so the timing covers the
// derivation and little else.
void oursDerive(benchmark::State& state) {
  NullLog log;
  MultiString password(kPassword);
  ByteBuffer salt;
  salt.append(kSalt, sizeof kSalt);
  ByteBuffer out;
  for (auto _ : state) {
    // Must stay in step with peerDerive: kKey matches id 1, and the iteration count and length
    // match too. SHA-1 yields 20 bytes per block, so 24 bytes need two blocks of 2000 iterations
    // each.
    if (!deriveKey(password, false, salt, Pkcs12Purpose::kKey, 2000, "sha1", 24, out, log))
      state.SkipWithError("deriveKey failed");
    benchmark::DoNotOptimize(out.getData());
  }
}

void peerDerive(benchmark::State& state) {
  // Fetching the algorithm and creating the context happen once, outside the timed loop. If the
  // fetch fails, ctx stays null and the loop reports the error.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PKCS12KDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The BMPString with its terminator, as the derivation takes it.
  unsigned char bmp[64];
  // Each character becomes a zero byte followed by its own byte, which is correct for ASCII only.
  // The 14-character password gives 28 bytes plus a two-byte terminator, so n ends at 30. The
  // buffer has room for 31 characters.
  std::size_t n = 0;
  for (const char* p = kPassword; *p; ++p) {
    bmp[n++] = 0;
    bmp[n++] = static_cast<unsigned char>(*p);
  }
  bmp[n++] = 0;
  bmp[n++] = 0;
  // In PKCS#12, id 1 asks for key material, as opposed to an IV or a MAC key.
  int id = 1, iter = 2000;
  // The array stores pointers to bmp, iter and id and not their values, so these must stay alive
  // and unchanged until the loop ends. The length 0 on the digest name tells libcrypto to measure
  // the string.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA1"), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, bmp, n),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(kSalt), sizeof kSalt),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_ITER, &iter),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS12_ID, &id),
      OSSL_PARAM_construct_end()};
  unsigned char out[24];
  for (auto _ : state) {
    // Passing params on each call sets the context up again, so each pass performs a full
    // derivation.
    if (!ctx || EVP_KDF_derive(ctx, out, sizeof out, params) != 1) state.SkipWithError("PKCS12KDF failed");
    benchmark::DoNotOptimize(out);
  }
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
}

void oursDecrypt(benchmark::State& state) {
  NullLog log;
  MultiString password(kPassword);
  ByteBuffer out;
  for (auto _ : state) {
    std::uint32_t consumed = 0;
    AsnHold node(DecodeToAsn(reinterpret_cast<const std::uint8_t*>(g_encrypted.data()),
                             static_cast<std::uint32_t>(g_encrypted.size()), consumed, log));
    int failPoint = 0;
    // The null test comes first because the decryption dereferences the decoded node.
    if (!node || !pkcs8_decrypt(*node.get(), password, out, nullptr, failPoint, log))
      state.SkipWithError("pkcs8_decrypt failed");
    benchmark::DoNotOptimize(out.getData());
  }
}

void peerDecrypt(benchmark::State& state) {
  for (auto _ : state) {
    // Set again on each pass because d2i_X509_SIG advances it past the input.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(g_encrypted.data());
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(g_encrypted.size()));
    PKCS8_PRIV_KEY_INFO* info = sig ? PKCS8_decrypt(sig, kPassword, static_cast<int>(std::strlen(kPassword))) : nullptr;
    if (!info) state.SkipWithError("PKCS8_decrypt failed");
    benchmark::DoNotOptimize(info);
    // The decrypted key info is a separate object from sig, so both are freed. Either may be null
    // after a failure, which the free functions accept.
    PKCS8_PRIV_KEY_INFO_free(info);
    X509_SIG_free(sig);
  }
}

// OpenSSL's PBES2 form of a fresh P-256 key.
bool makeEncrypted() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  PKCS8_PRIV_KEY_INFO* info = key ? EVP_PKEY2PKCS8(key) : nullptr;
  // The null IV asks libcrypto to generate a random one. Only the salt is fixed, so the ciphertext
  // differs between runs while the work stays the same.
  X509_ALGOR* alg = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 2048, const_cast<unsigned char*>(kSalt), sizeof kSalt,
                                      nullptr, NID_hmacWithSHA256);
  // On success sig takes ownership of alg. On failure alg remains ours.
  X509_SIG* sig = info && alg ? PKCS8_set0_pbe(kPassword, static_cast<int>(std::strlen(kPassword)), info, alg) : nullptr;
  unsigned char* der = nullptr;
  const int n = sig ? i2d_X509_SIG(sig, &der) : 0;
  if (n > 0) g_encrypted.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  // Freeing sig also frees the alg inside it, so alg is freed separately only when no sig was
  // made. Freeing both would release it twice.
  if (sig)
    X509_SIG_free(sig);
  else
    X509_ALGOR_free(alg);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  return n > 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must succeed before the decrypt benchmarks run, as both read g_encrypted.
  if (!makeEncrypted()) {
    std::fprintf(stderr, "could not make the encrypted key\n");
    return 1;
  }
  benchmark::RegisterBenchmark("ours/deriveKey", oursDerive)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/deriveKey", peerDerive)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ours/pbes2Decrypt", oursDecrypt)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/pbes2Decrypt", peerDecrypt)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match the part after the slash in the registrations above. The ratio is the
  // peer's time over ours, so 500 µs for ours and 400 µs for OpenSSL give 0.800, exactly the
  // target.
  for (const char* op : {"deriveKey", "pbes2Decrypt"}) {
    const double own = reporter.realTime[std::string("ours/") + op];
    const double other = reporter.realTime[std::string("openssl/") + op];
    if (own > 0 && other > 0)
      std::printf("PKCS#8/#12 %-13s ratio ours/OpenSSL (operations per second): %.3f (target >= 0.8)\n", op,
                  other / own);
  }
  benchmark::Shutdown();
  return 0;
}
