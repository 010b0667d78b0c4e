// Certificates, ours beside OpenSSL's libcrypto in one run: loading 100
// certificates with five getters each (subject, serial, validity, subject
// key identifier, public key), and the signature check of a certificate
// by its issuer (RSA-2048; P-256 where the key container loads EC keys).
// Prints each ratio of operations per second (target for loading: at
// least 0.1).
#include <benchmark/benchmark.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/pki/x509_cert.h"
#include "toolkit/pubkey/asym_key.h"

namespace {

// The 100 certificates of the load benchmarks, filled by main before they run. The loaders read
// from these strings directly, so the vector must not change during a run.
std::vector<std::string> g_certs;  // DER
// DER of a self-signed CA certificate and of a leaf signed with that CA's key.
struct Pair {
  std::string ca, leaf;
};
// The verify benchmarks receive the addresses of these objects, so they have to live for the whole
// run and be filled before it starts.
Pair g_rsa, g_ec;

// Returns an empty string when encoding fails. The certificate stays with the caller.
std::string derOf(X509* x) {
  unsigned char* p = nullptr;
  const int n = i2d_X509(x, &p);
  std::string out(reinterpret_cast<char*>(p), n > 0 ? n : 0);
  OPENSSL_free(p);
  return out;
}

// A certificate for the key, signed by signer (itself when null).
X509* makeCert(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer, EVP_PKEY* signer, bool ca) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * 30);
  // The key must be set before the extensions, because the subject key identifier below is
  // computed from it.
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Bench"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // Without an issuer the certificate's own subject is used, which makes it self-issued. The name
  // is copied, so issuer may be freed afterwards.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  // Gives the extension builder its issuer and subject certificates; a self-signed certificate
  // serves as both.
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  for (const char* ext : {ca ? "critical,CA:TRUE" : "critical,CA:FALSE"}) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, ext);
    // X509_add_ext stores a copy, so e is still ours to free. Position -1 appends.
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  // "hash" derives the identifier from the public key. Both load benchmarks read this extension
  // and report an error if it is absent.
  X509_EXTENSION* ski = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_key_identifier, "hash");
  X509_add_ext(x, ski, -1);
  X509_EXTENSION_free(ski);
  // Must be the last change to x, because the signature covers the names, key and extensions set
  // above. A null signer means the certificate's own key signs.
  X509_sign(x, signer ? signer : key, EVP_sha256());
  return x;
}

// The CA certificate must exist first, since the leaf takes its issuer name from it. Both are
// freed once encoded, and the keys stay with the caller.
Pair makePair(EVP_PKEY* caKey, EVP_PKEY* leafKey) {
  X509* ca = makeCert(caKey, "Bench CA", 1, nullptr, nullptr, true);
  X509* leaf = makeCert(leafKey, "leaf", 2, ca, caKey, false);
  Pair p{derOf(ca), derOf(leaf)};
  X509_free(ca);
  X509_free(leaf);
  return p;
}

// One iteration covers all 100 certificates, so the reported time is for the whole batch, as in
// peerLoad.
void oursLoad(benchmark::State& state) {
  NullLog log;
  for (auto _ : state) {
    for (const std::string& der : g_certs) {
      X509Cert* cert = X509Cert::create();
      // Paired with the decRef at the end of the loop body. A new object for each certificate
      // keeps parsing inside the measured time.
      cert->incRef();
      ByteBuffer in;
      in.borrowConstData(reinterpret_cast<const std::uint8_t*>(der.data()), static_cast<std::uint32_t>(der.size()));
      MultiString subject, serial;
      CalendarTime from, to;
      CharBuilder ski;
      ByteBuffer key;
      // Loading comes first because the getters read the loaded certificate. The chain stops at
      // the first call that fails.
      if (!cert->loadX509Der(in, log) || !cert->dn_getDN(true, true, subject, log, 0) ||
          !cert->getSerialNumber(serial, log) || !cert->getValidityTime(true, from, log) ||
          !cert->getValidityTime(false, to, log) || !cert->getSubjectKeyIdentifier(ski, log) ||
          !cert->x509_getPublicKey(key, log))
        state.SkipWithError("getter failed");
      benchmark::DoNotOptimize(key.getData());
      cert->decRef();
    }
  }
}

void peerLoad(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& der : g_certs) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      BIO* bio = BIO_new(BIO_s_mem());
      // Formats the subject as text, the counterpart of dn_getDN on our side.
      X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, XN_FLAG_RFC2253);
      // The null argument makes libcrypto allocate the number, which BN_free releases below. The
      // first certificate's serial, 1000, becomes the text "03E8".
      BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
      char* hex = BN_bn2hex(bn);
      std::tm from{}, to{};
      ASN1_TIME_to_tm(X509_get0_notBefore(x), &from);
      ASN1_TIME_to_tm(X509_get0_notAfter(x), &to);
      // This pointer belongs to x and must not be freed. X509_get_pubkey on the next line returns
      // a reference of its own, which has to be released.
      const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x);
      EVP_PKEY* key = X509_get_pubkey(x);
      unsigned char* keyDer = nullptr;
      const int keyLen = i2d_PublicKey(key, &keyDer);
      if (!x || !ski || keyLen <= 0 || !hex) state.SkipWithError("openssl getter failed");
      benchmark::DoNotOptimize(keyDer);
      OPENSSL_free(keyDer);
      EVP_PKEY_free(key);
      OPENSSL_free(hex);
      BN_free(bn);
      BIO_free(bio);
      X509_free(x);
    }
  }
}

// Both certificates are loaded once before the loop, so only the signature check is timed. The
// objects are reused across passes and released after the loop.
void oursVerify(benchmark::State& state, const Pair* pair) {
  NullLog log;
  X509Cert* ca = X509Cert::create();
  X509Cert* leaf = X509Cert::create();
  ca->incRef();
  leaf->incRef();
  ByteBuffer a, b;
  a.append(pair->ca.data(), static_cast<std::uint32_t>(pair->ca.size()));
  b.append(pair->leaf.data(), static_cast<std::uint32_t>(pair->leaf.size()));
  ca->loadX509Der(a, log);
  leaf->loadX509Der(b, log);
  for (auto _ : state)
    if (!leaf->verifyCertSignature(ca, log)) state.SkipWithError("verify failed");
  ca->decRef();
  leaf->decRef();
}

void peerVerify(benchmark::State& state, const Pair* pair) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pair->ca.data());
  X509* ca = d2i_X509(nullptr, &p, static_cast<long>(pair->ca.size()));
  // The first d2i_X509 moved p to the end of the CA's bytes, so it is pointed at the leaf before
  // the second call.
  p = reinterpret_cast<const unsigned char*>(pair->leaf.data());
  X509* leaf = d2i_X509(nullptr, &p, static_cast<long>(pair->leaf.size()));
  // The CA's public key is extracted once, outside the timed loop. It holds its own reference and
  // is freed separately from ca.
  EVP_PKEY* key = X509_get_pubkey(ca);
  for (auto _ : state)
    if (X509_verify(leaf, key) != 1) state.SkipWithError("openssl verify failed");
  EVP_PKEY_free(key);
  X509_free(ca);
  X509_free(leaf);
}

// Tries the steps our side needs for an EC issuer: load the certificate, get its public key and
// load that into an AsymKey. It reads g_ec, so main must fill that first.
bool oursLoadsEcKeys() {
  NullLog log;
  X509Cert* ca = X509Cert::create();
  ca->incRef();
  ByteBuffer der, key;
  der.append(g_ec.ca.data(), static_cast<std::uint32_t>(g_ec.ca.size()));
  AsymKey k;
  const bool ok = ca->loadX509Der(der, log) && ca->x509_getPublicKey(key, log) && k.loadAnyDer(key, log);
  ca->decRef();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  EVP_PKEY* rsaCa = EVP_RSA_gen(2048);
  EVP_PKEY* rsaLeaf = EVP_RSA_gen(2048);
  EVP_PKEY* ecCa = EVP_EC_gen("P-256");
  EVP_PKEY* ecLeaf = EVP_EC_gen("P-256");
  if (!rsaCa || !rsaLeaf || !ecCa || !ecLeaf) {
    std::fprintf(stderr, "could not make the benchmark keys\n");
    return 1;
  }
  X509* issuer = makeCert(rsaCa, "Bench CA", 1, nullptr, nullptr, true);
  // All 100 certificates share one leaf key, which avoids generating an RSA key for each. They
  // differ in name and serial, from host0.example with 1000 to host99.example with 1099.
  for (int i = 0; i < 100; ++i) {
    X509* x = makeCert(rsaLeaf, "host" + std::to_string(i) + ".example", 1000 + i, issuer, rsaCa, false);
    g_certs.push_back(derOf(x));
    X509_free(x);
  }
  // The issuer was needed only for its name and extension context. From here on the benchmarks use
  // the DER in g_certs.
  X509_free(issuer);
  g_rsa = makePair(rsaCa, rsaLeaf);
  g_ec = makePair(ecCa, ecLeaf);
  // Decided before registration, because it determines whether our P-256 benchmark is added at
  // all.
  const bool ec = oursLoadsEcKeys();

  benchmark::RegisterBenchmark("ours/load100", oursLoad)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/load100", peerLoad)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ours/verifyRsa2048", oursVerify, &g_rsa)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/verifyRsa2048", peerVerify, &g_rsa)->Unit(benchmark::kMicrosecond);
  // When EC keys do not load, only the OpenSSL half is registered. Our time is then missing from
  // the results, and the loop at the end prints the "not measured" line.
  if (ec) benchmark::RegisterBenchmark("ours/verifyP256", oursVerify, &g_ec)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("openssl/verifyP256", peerVerify, &g_ec)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each op must equal the part after the slash in the registered names. Only loading has a
  // target, so the other entries print an empty string in its place.
  const struct {
    const char* op;
    const char* target;
  } ops[] = {{"load100", "(target >= 0.1)"}, {"verifyRsa2048", ""}, {"verifyP256", ""}};
  for (const auto& o : ops) {
    const double own = reporter.realTime[std::string("ours/") + o.op];
    const double other = reporter.realTime[std::string("openssl/") + o.op];
    if (own > 0 && other > 0)
      std::printf("X.509 %-14s ratio ours/OpenSSL (operations per second): %.3f %s\n", o.op, other / own, o.target);
    else
      std::printf("X.509 %-14s ratio not measured (our key container loads no EC keys yet)\n", o.op);
  }
  benchmark::Shutdown();
  // The certificates were encoded to DER during setup, so no benchmark holds on to these keys.
  for (EVP_PKEY* k : {rsaCa, rsaLeaf, ecCa, ecLeaf}) EVP_PKEY_free(k);
  return 0;
}
