// TLS 1.3 record protection of 16 KiB of application data with
// AES-128-GCM and ChaCha20-Poly1305: our record layer (nonce from the IV
// and sequence number, the header as additional data, the inner type, the
// tag) beside libcrypto's EVP AEAD doing the same framing. Protecting
// writes the fragment into an output buffer; unprotecting takes a copy of
// the received fragment (as a socket read leaves it) and opens it, our
// side into the record, OpenSSL's in place as its record layer does.
// Prints each throughput ratio (target: at least 0.9x).
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/tls/tls.h"

namespace {

// 2^14 bytes, the largest plaintext fragment that a TLS record may carry.
constexpr std::uint32_t kSize = 16384;
// Records per timed call: 64 * 16384 bytes is 1 MiB.
constexpr std::size_t kReps = 64;

// Ties one TLS cipher suite number to the libcrypto function that returns the matching cipher, so
// both sides are set up from the same entry.
struct Case {
  const char* name;
  std::int32_t suiteId;
  const EVP_CIPHER* (*evp)();
};
const Case kCases[] = {
    {"AES128-GCM", 0x1301, EVP_aes_128_gcm},
    {"ChaCha20-Poly1305", 0x1303, EVP_chacha20_poly1305},
};

// Splits the id into its two wire bytes, 0x1301 into 0x13 and 0x01. The result is dereferenced
// unchecked, so each id in kCases must be one that the lookup knows.
const TlsCipherSuite& suiteOf(const Case& c) {
  return *findCipherSuiteById(static_cast<std::uint8_t>(c.suiteId >> 8), static_cast<std::uint8_t>(c.suiteId));
}

ByteBuffer filled(std::uint8_t v, std::uint32_t n) {
  ByteBuffer b;
  b.appendFill(v, n);
  return b;
}

// Built on the first call and shared by both sides. The pattern starts 7, 138, 13 (269 modulo 256)
// and repeats every 256 bytes.
const std::vector<std::uint8_t>& plaintext() {
  static std::vector<std::uint8_t> d = [] {
    std::vector<std::uint8_t> v(kSize);
    for (std::uint32_t i = 0; i < kSize; ++i) v[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return v;
  }();
  return d;
}

// The peer: one context keyed once, the per-record nonce and header set
// for each record, as a TLS stack does.
struct Peer {
  // Does the work that is not repeated per record: the key schedules, the header, and the
  // plaintext with its type byte. The buffer for protect gets its full size here too.
  Peer(const Case& c, const ByteBuffer& key, const ByteBuffer& iv) : cipher(c.evp()) {
    enc = EVP_CIPHER_CTX_new();
    dec = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(enc, cipher, nullptr, key.getData(), nullptr);
    EVP_DecryptInit_ex(dec, cipher, nullptr, key.getData(), nullptr);
    // TLS 1.3 XORs the sequence number into the IV; for number 0 that leaves the IV itself, so the
    // nonce stays the same for every record this side handles.
    std::memcpy(nonce, iv.getData(), 12);  // sequence number 0
    header[0] = 23;
    header[1] = 3;
    header[2] = 3;
    // The length covers the data, 1 inner type byte and 16 tag bytes: 16384 + 17 = 16401 = 0x4011,
    // so the two bytes are 0x40 and 0x11. The five header bytes are the additional data of the
    // AEAD.
    header[3] = static_cast<std::uint8_t>((kSize + 17) >> 8);
    header[4] = static_cast<std::uint8_t>(kSize + 17);
    inner.assign(plaintext().begin(), plaintext().end());
    // TLS 1.3 encrypts the real content type behind the data; 23 is application data.
    inner.push_back(23);
    out.resize(kSize + 17);
  }
  ~Peer() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
  // The order is fixed by EVP: nonce, additional data (a null output pointer marks it), plaintext,
  // final, then the tag. The null cipher and key in the first call keep the key schedule from the
  // constructor. The tag lands at offset 16385, right after the encrypted type byte.
  bool protect() {
    int len = 0, last = 0;
    return EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce) == 1 &&
           EVP_EncryptUpdate(enc, nullptr, &len, header, 5) == 1 &&
           EVP_EncryptUpdate(enc, out.data(), &len, inner.data(), static_cast<int>(inner.size())) == 1 &&
           EVP_EncryptFinal_ex(enc, out.data() + len, &last) == 1 &&
           EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + kSize + 1) == 1;
  }
  // Succeeds only if the tag matches and the last decrypted byte is type 23. The tag has to be set
  // before EVP_DecryptFinal_ex, which is the call that checks it.
  bool unprotect(const std::vector<std::uint8_t>& fragment) {
    // Opening in place overwrites the ciphertext, so each call starts from a new copy. After the
    // first call work already has the capacity.
    work.assign(fragment.begin(), fragment.end());
    int len = 0, last = 0;
    return EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce) == 1 &&
           EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, 16, work.data() + kSize + 1) == 1 &&
           EVP_DecryptUpdate(dec, nullptr, &len, header, 5) == 1 &&
           EVP_DecryptUpdate(dec, work.data(), &len, work.data(), static_cast<int>(kSize + 1)) == 1 &&
           EVP_DecryptFinal_ex(dec, work.data() + len, &last) == 1 && work[kSize] == 23;
  }
  const EVP_CIPHER* cipher;
  EVP_CIPHER_CTX* enc;
  EVP_CIPHER_CTX* dec;
  std::uint8_t nonce[12];
  std::uint8_t header[5];
  std::vector<std::uint8_t> inner;
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> work;
};

// Our record layer with the same key and IV in both directions: writer seals, and the engine's
// currentRead opens. The version 3.4 set on the engine is TLS 1.3.
struct Ours {
  Ours(const Case& c, const ByteBuffer& key, const ByteBuffer& iv) {
    engine.negotiatedMajor = 3;
    engine.negotiatedMinor = 4;
    writer.installKeys(suiteOf(c), true, key, iv, ByteBuffer(), nullptr);
    engine.currentRead->installKeys(suiteOf(c), false, key, iv, ByteBuffer(), nullptr);
    // Room for more than the 16401 bytes of one protected fragment.
    out.ensureCapacity(kSize + 64);
  }
  bool protect() {
    out.clear();
    // Goes in as the plaintext length and comes back as the fragment length, so success also
    // requires 16384 + 17.
    std::uint32_t n = kSize;
    return writer.encryptFragment(23, 3, 4, plaintext().data(), n, out, &log) && n == kSize + 17;
  }
  bool unprotect(const std::vector<std::uint8_t>& fragment) {
    // Fills the engine's record as if it had just been read: type 23 and version 3.3, the values
    // in the peer's header. The body is rebuilt on each call because the opened data replaces it.
    TlsRecord& r = engine.record;
    r.contentType = 23;
    r.major = 3;
    r.minor = 3;
    r.body.clear();
    r.body.append(fragment.data(), static_cast<std::uint32_t>(fragment.size()));
    // Zero is the success code; the body must have shrunk from 16401 to 16384 bytes, without type
    // byte and tag.
    return engine.currentRead->unprotectRecord(engine, &log) == 0 && r.body.getSize() == kSize;
  }
  NullLog log;
  TlsSecurityParams writer;
  Tls engine;
  ByteBuffer out;
};

// Before timing, each side protects one record and the outputs are compared. Key, nonce, header
// and plaintext are equal and these ciphers are deterministic, so every byte must agree; otherwise
// the two would not be doing the same work.
void BM_Protect(benchmark::State& state, const Case& c) {
  const ByteBuffer key = filled(0x5A, static_cast<std::uint32_t>(suiteOf(c).keyLength));
  const ByteBuffer iv = filled(0xA5, 12);
  Ours ours(c, key, iv);
  Peer peer(c, key, iv);
  if (!ours.protect() || !peer.protect() || ours.out.getSize() != peer.out.size() ||
      std::memcmp(ours.out.getData(), peer.out.data(), peer.out.size()) != 0) {
    state.SkipWithError("the two sides differ");
    return;
  }
  auto loop = [](auto&& f) {
    return [f] {
      bool ok = true;
      // The call to f stands before && so that it runs even after a failure; each timed call then
      // does the full 64 records.
      for (std::size_t i = 0; i < kReps; ++i) ok = f() && ok;
      return ok;
    };
  };
  ks::bench::timePaired(state, double(kSize) * kReps,
                        {{"ours_MBps", loop([&] { return ours.protect(); })},
                         {"openssl_MBps", loop([&] { return peer.protect(); })}});
}

// The peer seals one fragment and both sides open that same one, so our side is tested against a
// record it did not make. Nothing is timed until both have recovered the plaintext.
void BM_Unprotect(benchmark::State& state, const Case& c) {
  const ByteBuffer key = filled(0x5A, static_cast<std::uint32_t>(suiteOf(c).keyLength));
  const ByteBuffer iv = filled(0xA5, 12);
  Ours ours(c, key, iv);
  Peer peer(c, key, iv);
  if (!peer.protect()) {
    state.SkipWithError("OpenSSL failed");
    return;
  }
  // A copy, which keeps the input apart from the peer's own buffers.
  const std::vector<std::uint8_t> fragment = peer.out;
  if (!ours.unprotect(fragment) || !peer.unprotect(fragment) ||
      std::memcmp(ours.engine.record.body.getData(), plaintext().data(), kSize) != 0) {
    state.SkipWithError("a side failed to open the other's record");
    return;
  }
  auto loop = [](auto&& f) {
    return [f] {
      bool ok = true;
      for (std::size_t i = 0; i < kReps; ++i) ok = f() && ok;
      return ok;
    };
  };
  ks::bench::timePaired(state, double(kSize) * kReps,
                        {{"ours_MBps", loop([&] { return ours.unprotect(fragment); })},
                         {"openssl_MBps", loop([&] { return peer.unprotect(fragment); })}});
}

// Used for registration and again for looking up the results, so the names cannot drift apart; one
// is "BM_Protect/AES128-GCM/16KiB".
std::string label(const char* what, const Case& c) { return std::string(what) + "/" + c.name + "/16KiB"; }

// Skips a run that was filtered out or lacks a counter, and a peer value of zero, which could not
// be divided by.
void printRatio(const ks::bench::RecordingReporter& reporter, const std::string& run) {
  const auto found = reporter.counters.find(run);
  if (found == reporter.counters.end()) return;
  const auto ours = found->second.find("ours_MBps"), peer = found->second.find("openssl_MBps");
  if (ours == found->second.end() || peer == found->second.end() || peer->second <= 0) return;
  std::printf("%-40s ours %8.1f MB/s, OpenSSL %8.1f MB/s: ratio ours/OpenSSL %.3f (target >= 0.9)\n", run.c_str(),
              ours->second, peer->second, ours->second / peer->second);
}

}  // namespace

int main(int argc, char** argv) {
  // No iteration count is set here, so the library adds no suffix and the plain label finds the
  // run afterwards.
  for (const Case& c : kCases) {
    benchmark::RegisterBenchmark(label("BM_Protect", c).c_str(), BM_Protect, c)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(label("BM_Unprotect", c).c_str(), BM_Unprotect, c)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Case& c : kCases) {
    printRatio(reporter, label("BM_Protect", c));
    printRatio(reporter, label("BM_Unprotect", c));
  }
  benchmark::Shutdown();
  return 0;
}
