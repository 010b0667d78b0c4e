// Decoding and re-encoding a 2 KB certificate: our tree (DecodeToAsn +
// encodeDer) and its XML form (der_to_xml) next to libcrypto (d2i_X509 +
// i2d_X509) in one run; prints the throughput ratios. The certificate is
// made with libcrypto at start-up.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_node.h"
#include "toolkit/asn1/asn1_xml.h"

namespace {

// Times a decode and re-encode of one certificate through Asn1Node and through libcrypto, and its
// conversion to XML. makeCertificate() builds a self-signed certificate, which certificate() keeps
// for the whole process, so the three benchmarks work on identical bytes and the slow RSA key
// generation stays outside their loops. All three report throughput in DER bytes, which lets main
// divide the rates directly. The two round trips are checked by the length of their output, not by
// its content.
std::vector<unsigned char> makeCertificate() {
  EVP_PKEY* key = EVP_RSA_gen(4096);
  X509* cert = X509_new();
  // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x1234567);
  // Both times are offsets in seconds from now, so the certificate is valid for 365 days from the
  // start of the program.
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400L * 365);
  X509_NAME* name = X509_get_subject_name(cert);
  const char* fields[][2] = {{"C", "DE"}, {"O", "Example Backup Services"}, {"OU", "Certificate Authority"},
                             {"CN", "backup.example.org"}};
  for (auto& f : fields)
    X509_NAME_add_entry_by_txt(name, f[0], MBSTRING_ASC, reinterpret_cast<const unsigned char*>(f[1]), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  // The certificate serves as issuer and subject of the context. The "hash" key identifier below
  // is computed from the subject's public key, so X509_set_pubkey has to come first.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  const char* exts[][2] = {
      {"basicConstraints", "critical,CA:FALSE"},
      {"keyUsage", "critical,digitalSignature,keyEncipherment"},
      {"extendedKeyUsage", "serverAuth,clientAuth"},
      {"subjectKeyIdentifier", "hash"},
      {"subjectAltName",
       "DNS:backup.example.org,DNS:www.backup.example.org,DNS:mirror1.backup.example.org,"
       "DNS:mirror2.backup.example.org,DNS:mirror3.backup.example.org,DNS:mirror4.backup.example.org,"
       "DNS:mirror5.backup.example.org,DNS:mirror6.backup.example.org,DNS:mirror7.backup.example.org,"
       "DNS:archive.backup.example.org,DNS:restore.backup.example.org,DNS:status.backup.example.org,"
       "DNS:api.backup.example.org,DNS:admin.backup.example.org,IP:127.0.0.1"},
      {"crlDistributionPoints", "URI:http://crl.example.org/backup.crl"},
  };
  for (auto& e : exts) {
    X509_EXTENSION* ext = X509V3_EXT_conf(nullptr, &ctx, e[0], e[1]);
    // X509_add_ext stores a copy (-1 appends it at the end), so the extension made here still has
    // to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields and extensions set above, so signing comes last.
  X509_sign(cert, key, EVP_sha256());
  // With a null output i2d_X509 just returns the length. The second call writes the bytes and
  // advances the pointer it is given, hence the separate p.
  int n = i2d_X509(cert, nullptr);
  std::vector<unsigned char> der(static_cast<std::size_t>(n));
  unsigned char* p = der.data();
  i2d_X509(cert, &p);
  X509_free(cert);
  EVP_PKEY_free(key);
  return der;
}

const std::vector<unsigned char>& certificate() {
  static const std::vector<unsigned char> der = makeCertificate();
  return der;
}

void BM_Ours(benchmark::State& state) {
  const auto& der = certificate();
  NullLog log;
  for (auto _ : state) {
    std::uint32_t used = 0;
    Asn1Node* node = DecodeToAsn(der.data(), static_cast<std::uint32_t>(der.size()), used, log);
    ByteBuffer out;
    // The tests run from left to right, so a null node is never used and the size is compared
    // after a successful encode.
    if (!node || !node->encodeDer(out, false, log) || out.getSize() != der.size()) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(out.getData());
    node->decRef();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * der.size()));
}

void BM_OursXml(benchmark::State& state) {
  const auto& der = certificate();
  ByteBuffer in;
  // The input is copied into its ByteBuffer before the loop, so that this copy is not timed.
  in.append(der.data(), static_cast<std::uint32_t>(der.size()));
  NullLog log;
  CharBuilder xml;
  for (auto _ : state) {
    if (!der_to_xml(in, true, false, xml, nullptr, log)) {
      state.SkipWithError("der_to_xml failed");
      break;
    }
    benchmark::DoNotOptimize(xml.getString());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * der.size()));
}

void BM_Libcrypto(benchmark::State& state) {
  const auto& der = certificate();
  for (auto _ : state) {
    // d2i_X509 moves p past what it has read, so p is set back to the start in each iteration.
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    // A null out makes i2d_X509 allocate the output itself, which is why OPENSSL_free releases it.
    // A failed decode gives n = -1, which can't match the size.
    unsigned char* out = nullptr;
    const int n = cert ? i2d_X509(cert, &out) : -1;
    if (n != static_cast<int>(der.size())) {
      state.SkipWithError("libcrypto round trip failed");
      break;
    }
    benchmark::DoNotOptimize(out);
    OPENSSL_free(out);
    X509_free(cert);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * der.size()));
}

}  // namespace

// MinTime(1.0) and UseRealTime() appear in the run name as "/min_time:1.000/real_time". main looks
// the runs up by that full name, so a change here has to be made there too.
BENCHMARK(BM_Ours)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_OursXml)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Libcrypto)->UseRealTime()->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio =
      reporter.throughputRatio("BM_Ours/min_time:1.000/real_time", "BM_Libcrypto/min_time:1.000/real_time");
  // The ratio is 0 when one of the two runs was filtered out or failed, and then nothing is
  // printed.
  if (ratio > 0)
    std::printf("decode + encode a %zu-byte certificate: Asn1Node %.2fx libcrypto d2i_X509/i2d_X509 throughput\n",
                certificate().size(), ratio);
  const double xmlRatio =
      reporter.throughputRatio("BM_OursXml/min_time:1.000/real_time", "BM_Libcrypto/min_time:1.000/real_time");
  if (xmlRatio > 0)
    std::printf("der_to_xml of the %zu-byte certificate: %.2fx libcrypto d2i_X509/i2d_X509 throughput\n",
                certificate().size(), xmlRatio);
  benchmark::Shutdown();
  return 0;
}
