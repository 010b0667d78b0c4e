// AES-128 and AES-256 in CTR, CBC (encryption and decryption) and GCM over
// 16 KiB and 16 MiB, ours next to OpenSSL's EVP, and the authenticated
// ciphers one message per call: AES-GCM and ChaCha20-Poly1305 over 16 KiB
// with a new cipher object and settings per message against OpenSSL
// re-keying one context per message. Prints each throughput ratio (target:
// at least 0.9x for CTR, 0.8x for the rest, with AES-NI).
//
// The sides are timed alternately and compared by their median times
// (bench/support/paired_timing.h), so the load of a shared machine falls on
// both alike.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/paired_timing.h"
#include "bench/support/recording_reporter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/crypto/aes.h"
#include "toolkit/crypto/chacha20.h"

namespace {

// Two kinds of run are measured against EVP. The kept runs hold one cipher object or context per
// side and start it again on every pass; the message runs make everything of ours anew for each
// message. Both read the same input, key and IV, and both repeat small sizes so that a timed piece
// is long enough. main registers a run for each table row, then finds its counters again through
// the same label functions to print the ratio.
struct Case {
  const char* name;
  int bits;
  int mode;
  bool encrypt;
  // A pointer to the EVP getter, called when a pass is set up, so the table itself holds no cipher
  // object.
  const EVP_CIPHER* (*evp)();
  // Only printed beside the ratio; missing it does not fail the run.
  double target;
};
const Case kCases[] = {
    {"AES128-CTR", 128, CipherMode::kCtr, true, EVP_aes_128_ctr, 0.9},
    {"AES256-CTR", 256, CipherMode::kCtr, true, EVP_aes_256_ctr, 0.9},
    {"AES128-CBC-enc", 128, CipherMode::kCbc, true, EVP_aes_128_cbc, 0.8},
    {"AES256-CBC-enc", 256, CipherMode::kCbc, true, EVP_aes_256_cbc, 0.8},
    {"AES128-CBC-dec", 128, CipherMode::kCbc, false, EVP_aes_128_cbc, 0.8},
    {"AES256-CBC-dec", 256, CipherMode::kCbc, false, EVP_aes_256_cbc, 0.8},
    {"AES128-GCM", 128, CipherMode::kGcm, true, EVP_aes_128_gcm, 0.8},
    {"AES256-GCM", 256, CipherMode::kGcm, true, EVP_aes_256_gcm, 0.8},
};
// No size may exceed the 16 MiB that data() holds, since both sides read n bytes from its start.
const std::size_t kSizes[] = {16u << 10, 16u << 20};

// One message per call: a fresh cipher object and settings each time.
struct MessageCase {
  const char* name;
  // The zero also selects the ChaCha20 branch and a 32-byte key in oursMessage.
  int bits;  // 0: ChaCha20-Poly1305
  const EVP_CIPHER* (*evp)();
};
const MessageCase kMessageCases[] = {
    {"AES128-GCM-msg", 128, EVP_aes_128_gcm},
    {"AES256-GCM-msg", 256, EVP_aes_256_gcm},
    {"ChaCha20-Poly1305-msg", 0, EVP_chacha20_poly1305},
};
// The message label and the report spell this size out as 16KiB, so they must change with it.
constexpr std::size_t kMessageSize = 16u << 10;

const std::vector<std::uint8_t>& data() {
  static const std::vector<std::uint8_t> d = [] {
    std::vector<std::uint8_t> v(16u << 20);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::uint8_t(i * 131 + 7);
    return v;
  }();
  return d;
}
// Long enough for the largest key; AES-128 uses the first 16 bytes.
const std::uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// CTR and CBC take all 16 bytes, GCM and ChaCha20-Poly1305 the first 12, which is also EVP's
// default length for those two.
const std::uint8_t kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
// A record header's worth of additional data.
const std::uint8_t kAad[13] = {0, 0, 0, 0, 0, 0, 0, 1, 23, 3, 3, 64, 0};

// Each timed piece is about 256 KiB of work, so the clock's cost is lost.
std::size_t repeats(std::size_t n) { return n >= (256u << 10) ? 1 : (256u << 10) / n; }

// A cipher keyed once and a fresh context per pass, as a record layer uses them.
class OursKept {
 public:
  // The settings are filled once and reused by every pass. The case is held by reference and must
  // outlive this object.
  OursKept(const Case& c, std::size_t n) : m_c(c), m_n(n) {
    m_s.mode = c.mode;
    m_s.key.append(kKey, c.bits / 8);
    m_s.setKeyLength(c.bits, CipherId::kAes);
    m_s.setIvBytes(kIv, c.mode == CipherMode::kGcm ? 12 : 16);
    // Reserved ahead so that growing the buffer is not timed; the peer's vector is sized the same
    // way.
    m_out.ensureCapacity(std::uint32_t(n + 64));
  }
  bool run() {
    CipherContext ctx;
    // Loads the IV again so that each pass starts from the same state, as the peer does by passing
    // kIv to its init.
    ctx.loadIv(16, m_s);
    bool ok = m_aes.initCrypt(m_c.encrypt, m_s, &ctx, m_log);
    // GCM needs its set-up after the key is in place and before any data, and its finalize after
    // the last data.
    if (m_c.mode == CipherMode::kGcm) ok = ok && m_aes.gcm_encrypt_setup(&ctx, m_s, m_log);
    m_out.clear();
    // The decryption rows run over the same pattern as the others, not over real ciphertext. That
    // works because no padding is checked and both sizes are whole 16-byte blocks.
    if (m_c.encrypt)
      ok = ok && m_aes.encryptSegment(&ctx, m_s, data().data(), std::uint32_t(m_n), m_out, m_log);
    else
      ok = ok && m_aes.decryptSegment(&ctx, m_s, data().data(), std::uint32_t(m_n), m_out, m_log);
    if (m_c.mode == CipherMode::kGcm) ok = ok && m_aes.gcm_encrypt_finalize(&ctx, m_s, m_log);
    benchmark::DoNotOptimize(m_out.getData());
    return ok;
  }

 private:
  const Case& m_c;
  std::size_t m_n;
  NullLog m_log;
  AesCipher m_aes;
  SymCipherSettings m_s;
  ByteBuffer m_out;
};

// Owns one EVP context for all passes and sets cipher, key and IV on it each time, the counterpart
// of OursKept.
class PeerKept {
 public:
  PeerKept(const Case& c, std::size_t n) : m_c(c), m_n(n), m_ctx(EVP_CIPHER_CTX_new()), m_out(n + 64) {}
  ~PeerKept() { EVP_CIPHER_CTX_free(m_ctx); }
  // A copy would free the same context twice.
  PeerKept(const PeerKept&) = delete;
  PeerKept& operator=(const PeerKept&) = delete;
  bool run() {
    int len = 0;
    bool ok = EVP_CipherInit_ex(m_ctx, m_c.evp(), nullptr, kKey, kIv, m_c.encrypt ? 1 : 0) == 1;
    // With padding on, CBC decryption would hold back the last block until a final call, which is
    // made here for GCM alone. With it off, the update puts out every block.
    EVP_CIPHER_CTX_set_padding(m_ctx, 0);
    ok = ok && EVP_CipherUpdate(m_ctx, m_out.data(), &len, data().data(), int(m_n)) == 1;
    // For GCM the final call computes the tag and writes no text, matching gcm_encrypt_finalize on
    // our side.
    if (m_c.mode == CipherMode::kGcm) ok = ok && EVP_CipherFinal_ex(m_ctx, m_out.data() + len, &len) == 1;
    benchmark::DoNotOptimize(m_out.data());
    return ok;
  }

 private:
  const Case& m_c;
  std::size_t m_n;
  EVP_CIPHER_CTX* m_ctx;
  std::vector<std::uint8_t> m_out;
};

void BM_Kept(benchmark::State& state, const Case& c, std::size_t n) {
  OursKept ours(c, n);
  PeerKept peer(c, n);
  // 16 passes for 16 KiB, one for 16 MiB.
  const std::size_t reps = repeats(n);
  // Wraps either side in the same loop. The wrapper keeps a reference, so both sides must live
  // until timePaired returns.
  auto times = [reps](auto& side) {
    return [&side, reps] {
      bool ok = true;
      // run() stands first so that every pass is made even after a failure; the other order would
      // skip the rest and shorten the time.
      for (std::size_t i = 0; i < reps; ++i) ok = side.run() && ok;
      return ok;
    };
  };
  ks::bench::timePaired(state, double(n * reps), {{"ours_MBps", times(ours)}, {"openssl_MBps", times(peer)}});
}

// One message: cipher object, settings and context made for it, keyed,
// the additional data and the text through, the tag taken.
bool oursMessage(const MessageCase& c, ByteBuffer& out, std::uint8_t tag[16]) {
  NullLog log;
  SymCipherSettings s;
  CipherContext ctx;
  // The buffer is the caller's and keeps its capacity between messages; only its content is
  // dropped.
  out.clear();
  s.key.append(kKey, c.bits ? std::uint32_t(c.bits / 8) : 32);
  s.setIvBytes(kIv, 12);
  // The additional data has to be in the settings before the set-up call that follows the keying.
  s.aad.append(kAad, sizeof kAad);
  bool ok;
  if (c.bits) {
    AesCipher aes;
    s.mode = CipherMode::kGcm;
    s.setKeyLength(c.bits, CipherId::kAes);
    // Key, set-up, text, finalize: the chain keeps this order and stops at the first step that
    // fails.
    ok = aes.initCrypt(true, s, &ctx, log) && aes.gcm_encrypt_setup(&ctx, s, log) &&
         aes.encryptSegment(&ctx, s, data().data(), std::uint32_t(kMessageSize), out, log) &&
         aes.gcm_encrypt_finalize(&ctx, s, log);
  } else {
    ChaCha20Cipher chacha;
    s.mode = CipherMode::kAead;
    s.setKeyLength(256, CipherId::kChaCha20);
    ok = chacha.initCrypt(true, s, &ctx, log) && chacha.aeadEncryptSetup(&ctx, s, log) &&
         chacha.encryptSegment(&ctx, s, data().data(), std::uint32_t(kMessageSize), out, log) &&
         chacha.aeadEncryptFinalize(&ctx, s, log);
  }
  // The tag is left in the settings by the finalize step. Its length is checked first because the
  // copy reads exactly 16 bytes.
  ok = ok && s.authTag.getSize() == 16;
  if (ok) std::memcpy(tag, s.authTag.getData(), 16);
  return ok;
}

// Re-keys the caller's context for one message. The update with a null output passes additional
// data and must precede the text; the tag can be fetched only after the final call.
bool peerMessage(const MessageCase& c, EVP_CIPHER_CTX* ctx, std::vector<std::uint8_t>& out, std::uint8_t tag[16]) {
  int len = 0, last = 0;
  return EVP_EncryptInit_ex(ctx, c.evp(), nullptr, kKey, kIv) == 1 &&
         EVP_EncryptUpdate(ctx, nullptr, &len, kAad, int(sizeof kAad)) == 1 &&
         EVP_EncryptUpdate(ctx, out.data(), &len, data().data(), int(kMessageSize)) == 1 &&
         EVP_EncryptFinal_ex(ctx, out.data() + len, &last) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
}

void BM_Message(benchmark::State& state, const MessageCase& c) {
  ByteBuffer ours;
  ours.ensureCapacity(std::uint32_t(kMessageSize + 64));
  std::vector<std::uint8_t> peer(kMessageSize + 64);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The tags are compared before timing starts, and then serve as the place each message writes
  // its tag.
  std::uint8_t ourTag[16] = {}, peerTag[16] = {};
  // Both sides must make the same message.
  if (!oursMessage(c, ours, ourTag) || !peerMessage(c, ctx, peer, peerTag) ||
      std::memcmp(ourTag, peerTag, 16) != 0 || std::memcmp(ours.getData(), peer.data(), kMessageSize) != 0) {
    state.SkipWithError("the two sides differ");
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  // 256 KiB over 16 KiB gives 16 messages per timed piece.
  const std::size_t reps = repeats(kMessageSize);
  ks::bench::timePaired(state, double(kMessageSize * reps),
                        {{"ours_MBps",
                          [&] {
                            bool ok = true;
                            // The call comes before ok so that a failure does not cut the
                            // remaining messages out of the time.
                            for (std::size_t i = 0; i < reps; ++i) ok = oursMessage(c, ours, ourTag) && ok;
                            return ok;
                          }},
                         {"openssl_MBps", [&] {
                            bool ok = true;
                            for (std::size_t i = 0; i < reps; ++i) ok = peerMessage(c, ctx, peer, peerTag) && ok;
                            return ok;
                          }}});
  // The context is released on this path and on the early return above.
  EVP_CIPHER_CTX_free(ctx);
}

// Tells apart just the two entries of kSizes; a further size would need its own name, or two runs
// would share a label.
std::string sizeName(std::size_t n) { return n < (1u << 20) ? "16KiB" : "16MiB"; }
// Used both to register a run and to look it up, so the two cannot drift apart.
std::string label(const Case& c, std::size_t n) { return std::string("BM_Kept/") + c.name + "/" + sizeName(n); }
std::string label(const MessageCase& c) { return std::string("BM_Message/") + c.name + "/16KiB"; }

void printRatio(const ks::bench::RecordingReporter& reporter, const std::string& run, const char* name,
                const std::string& size, double target) {
  // A run that was not recorded, such as one excluded by a benchmark filter, prints no line.
  const auto found = reporter.counters.find(run);
  if (found == reporter.counters.end()) return;
  const auto& c = found->second;
  const auto ours = c.find("ours_MBps"), peer = c.find("openssl_MBps");
  // Both counters must be there and the peer's positive before dividing. For example, 4500 against
  // 5000 MB/s prints 0.900.
  if (ours == c.end() || peer == c.end() || peer->second <= 0) return;
  std::printf("%-22s %-6s ours %8.1f MB/s, OpenSSL %8.1f MB/s: ratio ours/OpenSSL %.3f (target >= %.1f)\n", name,
              size.c_str(), ours->second, peer->second, ours->second / peer->second, target);
}

}  // namespace

int main(int argc, char** argv) {
  // Eight cases at two sizes give 16 runs; the message cases add three.
  for (const Case& c : kCases)
    for (std::size_t n : kSizes)
      benchmark::RegisterBenchmark(label(c, n).c_str(), BM_Kept, c, n)->Unit(benchmark::kMicrosecond);
  for (const MessageCase& c : kMessageCases)
    benchmark::RegisterBenchmark(label(c).c_str(), BM_Message, c)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Tells the reader whether the targets apply, as they assume AES-NI.
  std::printf("AES-NI on this CPU: %s\n", AesCipher::cpuHasAesNi() ? "yes" : "no (portable code)");
  for (const Case& c : kCases)
    for (std::size_t n : kSizes) printRatio(reporter, label(c, n), c.name, sizeName(n), c.target);
  for (const MessageCase& c : kMessageCases) printRatio(reporter, label(c), c.name, "16KiB", 0.8);
  benchmark::Shutdown();
  return 0;
}
