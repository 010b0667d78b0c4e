// Loading a PFX file, ours beside OpenSSL's libcrypto in one run: a file
// in OpenSSL's default form (PBES2 AES-256, HMAC-SHA256 MAC) and one in
// the legacy form (triple-DES key, RC2-40 certificates, SHA-1 MAC), each
// with an RSA-2048 key and its certificate, made by libcrypto at start.
// Ours is pkcs12FromDb (MAC, decryption, key attached to its certificate),
// the peer d2i_PKCS12 and PKCS12_parse. Prints each ratio of operations
// per second (target: at least 0.5).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/pki/pkcs12.h"

namespace {

const char* kPassword = "bench password";
// Filled once by makeFiles before any benchmark runs and only read afterwards. The index is the
// same one that picks the label in kNames, so 0 is the AES file and 1 the triple-DES and RC2 file.
std::string g_files[2];  // default, legacy
const char* const kNames[2] = {"default", "legacy"};

// Returns a certificate the caller must free, or null when allocation or signing fails. The key
// stays with the caller.
X509* selfSigned(EVP_PKEY* key) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  // The encoded version counts from zero, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 12345);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  // Signing has to come last because the signature covers the fields set above. X509_sign returns
  // the signature size, or 0 on failure.
  if (X509_sign(cert, key, EVP_sha256()) <= 0) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

bool makeFiles() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* cert = key ? selfSigned(key) : nullptr;
  bool ok = cert != nullptr;
  for (int legacy = 0; ok && legacy < 2; ++legacy) {
    const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    // A plain cipher NID such as NID_aes_256_cbc makes libcrypto use PBES2, while the two pbe NIDs
    // select the older PKCS#12 schemes. Both files use 2048 iterations for encryption and for the
    // MAC, so they differ in algorithms and not in the iteration count.
    PKCS12* p12 = PKCS12_create(kPassword, "bench", key, cert, nullptr, keyNid, certNid, 2048, 2048, 0);
    // Replaces the MAC that PKCS12_create has just written with a SHA-1 one, so it must run before
    // the encoding below. A length of -1 means the password is null-terminated, and the null salt
    // asks for a random one.
    if (p12 && legacy) PKCS12_set_mac(p12, kPassword, -1, nullptr, 0, 2048, EVP_sha1());
    unsigned char* der = nullptr;
    // Because der starts as null, i2d_PKCS12 allocates the buffer itself, and OPENSSL_free must
    // release it.
    const int n = p12 ? i2d_PKCS12(p12, &der) : 0;
    if (n > 0) g_files[legacy].assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    PKCS12_free(p12);
    // A failed pass still reaches the frees above, which accept null, and then ends the loop
    // through its condition.
    ok = n > 0;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

void ours(benchmark::State& state, int which) {
  NullLog log;
  ByteBuffer der;
  // The input is copied before the timed loop, so the loop measures loading alone.
  der.append(g_files[which].data(), static_cast<std::uint32_t>(g_files[which].size()));
  for (auto _ : state) {
    Pkcs12 p12;
    bool systemCrypto = false;
    // A load that succeeds without yielding exactly one private key also counts as a failure,
    // since each file was made with one.
    if (!p12.pkcs12FromDb(der, kPassword, systemCrypto, log) || p12.numPrivateKeys() != 1)
      state.SkipWithError("pkcs12FromDb failed");
    benchmark::DoNotOptimize(p12.numCerts());
  }
}

void peer(benchmark::State& state, int which) {
  for (auto _ : state) {
    // d2i_PKCS12 moves p past the bytes it reads, so p is set back to the start on each pass.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(g_files[which].data());
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(g_files[which].size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    if (!p12 || PKCS12_parse(p12, kPassword, &key, &cert, &ca) != 1 || !key) state.SkipWithError("PKCS12_parse failed");
    benchmark::DoNotOptimize(key);
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // RC2 lives in the legacy provider.
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // Loading any provider explicitly stops libcrypto from loading the default one by itself, so it
  // has to be named here too. Without it AES, SHA-2 and RSA would not be found.
  OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  if (!legacy || !standard || !makeFiles()) {
    std::fprintf(stderr, "could not make the PFX files\n");
    return 1;
  }
  for (int which = 0; which < 2; ++which) {
    benchmark::RegisterBenchmark((std::string("ours/") + kNames[which]).c_str(), ours, which)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("openssl/") + kNames[which]).c_str(), peer, which)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : kNames) {
    // The keys must match the names registered above. Times are per operation, so dividing the
    // peer's time by ours gives the ratio of speeds: 4 ms for ours and 3 ms for OpenSSL print
    // 0.750.
    const double own = reporter.realTime[std::string("ours/") + name];
    const double other = reporter.realTime[std::string("openssl/") + name];
    if (own > 0 && other > 0)
      std::printf("PFX load %-8s ratio ours/OpenSSL (operations per second): %.3f (target >= 0.5)\n", name,
                  other / own);
  }
  benchmark::Shutdown();
  OSSL_PROVIDER_unload(standard);
  OSSL_PROVIDER_unload(legacy);
  return 0;
}
