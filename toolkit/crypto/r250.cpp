/*
 * Serves random bytes and unique ids to the whole process from one Fortuna generator, which is
 * started from system entropy on first use. Requests for bytes go through drawLocked, which makes
 * sure the source is running, takes the lock and lets draw copy from a buffered batch. Reseeding
 * and id allocation use the same lock. After finalize the source stays off, and calls fail or
 * return a fallback such as 0. R250Prng is a thin adapter over this shared source, so its
 * instances do not have separate streams.
 */
#include "toolkit/crypto/r250.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/crypto/hasher.h"

namespace {

// Output is drawn from the generator in batches and served from here; each
// byte served is wiped. Fresh system entropy is mixed in after every
// kReseedBytes drawn and after a fork (the child must not repeat the
// parent's stream).
constexpr std::uint32_t kBatch = 512;
// Equals 2048 batches. The count grows when a batch is drawn and is tested when a draw begins.
constexpr std::uint64_t kReseedBytes = 1u << 20;

// The lock guards the generator, the batch with its counters, and nextId. The atomics are also
// read without it. Once finalized is set, nothing clears it in the same Source.
struct Source {
  std::once_flag once;
  CriticalSection* lock = nullptr;
  Fortuna* generator = nullptr;
  std::atomic<bool> usable{false};
  std::atomic<bool> finalized{false};
  std::uint32_t nextId = 1;
  std::uint8_t batch[kBatch] = {};
  std::uint32_t batchLeft = 0;
  std::uint64_t drawn = 0;
  std::atomic<std::uint32_t> seedings{0};
};

Source* g_source = new Source();  // never freed: it must outlive every static user
std::atomic<bool> g_forked{false};

// Runs in the child process. It only sets a flag, which the next draw consumes.
void onFork() { g_forked.store(true); }

// The seed is 32 system bytes followed by at most 32 bytes of extra: 10 extra bytes make a 42-byte
// seed, 100 make a 64-byte one. Callers hold the lock.
bool mixSystemEntropy(Fortuna& gen, const void* extra, std::uint32_t extraLen, LogSink& log) {
  std::uint8_t seed[64] = {};
  bool ok = getEntropy(32, 1, seed, log);
  if (ok) {
    if (extra && extraLen) std::memcpy(seed + 32, extra, extraLen < 32 ? extraLen : 32);
    ok = gen.mixSeed(seed, 32 + (extraLen < 32 ? extraLen : 32), log);
  }
  secureZero(seed, sizeof seed);
  return ok;
}

// The first use: the lock, then a generator keyed from 32 bytes of system
// entropy. Any failure leaves the source unusable for good.
void initialize(Source& s) {
  NullLog log;
  s.lock = CriticalSection::create();
  if (!s.lock) return;
  Fortuna* gen = Fortuna::create();
  if (!gen) return;
  std::uint8_t seed[32];
  const bool ok = getEntropy(32, 1, seed, log) && gen->start(log) && gen->addEntropy(seed, 32, log) && gen->ready(log);
  secureZero(seed, sizeof seed);
  if (!ok) {
    delete gen;
    return;
  }
  // Kept apart from Source::once because resetForTesting makes a new Source and so a second
  // initialize, while a registered fork handler cannot be removed.
  static std::once_flag atfork;
  std::call_once(atfork, [] { pthread_atfork(nullptr, nullptr, onFork); });
  s.generator = gen;
  s.seedings.fetch_add(1);
  // Set only once the generator is stored, since draw uses that pointer unchecked on the strength
  // of this flag.
  s.usable.store(true);
  registerCleanupStep(CleanupStep::kRandomSource, R250::finalize);
}

bool ensureInit() {
  Source& s = *g_source;
  if (s.finalized.load()) return false;
  std::call_once(s.once, [&] { initialize(s); });
  return s.usable.load() && !s.finalized.load();
}

// Copies n bytes of generator output; the lock is held.
bool draw(Source& s, std::uint8_t* out, std::uint32_t n) {
  NullLog log;
  if (g_forked.exchange(false) || s.drawn >= kReseedBytes) {
    // The old batch goes first: after a fork the child holds the same unserved bytes as the
    // parent.
    s.batchLeft = 0;
    secureZero(s.batch, sizeof s.batch);
    if (!mixSystemEntropy(*s.generator, nullptr, 0, log)) return false;
    s.drawn = 0;
  }
  while (n) {
    if (s.batchLeft == 0) {
      ByteBuffer fresh;
      fresh.setSecure(true);
      // A failure here can leave out partly filled, so callers must not use it; randomBytes, for
      // one, leaves the buffer's size unchanged.
      if (!s.generator->read(kBatch, fresh, log) || fresh.getSize() != kBatch) return false;
      std::memcpy(s.batch, fresh.getData(), kBatch);
      s.batchLeft = kBatch;
      s.drawn += kBatch;
    }
    const std::uint32_t take = n < s.batchLeft ? n : s.batchLeft;
    // The batch is used from front to back: with 500 bytes left, the next one is at offset 12.
    std::uint8_t* from = s.batch + (kBatch - s.batchLeft);
    std::memcpy(out, from, take);
    secureZero(from, take);
    s.batchLeft -= take;
    out += take;
    n -= take;
  }
  return true;
}

bool drawLocked(std::uint8_t* out, std::uint32_t n) {
  if (!ensureInit()) return false;
  Source& s = *g_source;
  LockGuard lock(s.lock);
  // Tested again because finalize may have run while this thread waited for the lock.
  if (s.finalized.load()) return false;
  return draw(s, out, n);
}

}  // namespace

namespace R250 {

// Returns 0 on failure, which is also a possible draw; a caller that must tell them apart needs
// fillRandom.
std::uint32_t randomUint32() {
  std::uint8_t b[4];
  if (!drawLocked(b, 4)) return 0;
  std::uint32_t v;
  std::memcpy(&v, b, 4);
  secureZero(b, 4);
  return v;
}

std::uint32_t randomInRange(std::uint32_t low, std::uint32_t high) {
  if (low == high || !ensureInit()) return low;
  const double span = static_cast<double>(high - low + 1);
  std::uint8_t b[4];
  if (!drawLocked(b, 4)) return low;
  // Three of the four bytes form a fraction of 2^24 that scales the span. For 10 to 19 the span is
  // 10, and r = 8388608 gives 0.5 * 10 = 5, so 15.
  const std::uint32_t r = (std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16) & 0xFFFFFF;
  const double c = static_cast<double>(low) + static_cast<std::uint32_t>(r / 16777216.0 * span);
  if (c < low) return low;
  if (c > high) return high;
  return static_cast<std::uint32_t>(c);
}

bool fillRandom(std::uint32_t n, void* buffer) {
  if (!buffer) return false;
  if (n == 0) return true;
  return drawLocked(static_cast<std::uint8_t*>(buffer), n);
}

// Appends to out. The size is raised only after the draw succeeds, so a failure adds no bytes to
// it.
bool randomBytes(std::uint32_t n, ByteBuffer& out) {
  if (n == 0) return true;
  std::uint8_t* room = out.getAppendPtr(n);
  if (!room || !fillRandom(n, room)) return false;
  out.addToSize(n);
  return true;
}

bool genRandomBytes(std::uint32_t n, ByteBuffer& out, LogSink& log) {
  if (randomBytes(n, out)) return true;
  log.logError("Failed to generate random bytes.");
  return false;
}

// n counts bytes before encoding; in base64 every 3 of them become 4 characters.
bool randomEncoded(std::uint32_t n, const char* encoding, CharBuilder& text) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  if (!randomBytes(n, bytes)) return false;
  return encodeBinary(binaryEncodingId(encoding), bytes.getData(), bytes.getSize(), text);
}

bool randomNonZeroBytes(std::uint32_t n, ByteBuffer& out, LogSink& log) {
  if (g_source->finalized.load()) {
    log.logError("Already finalized.");
    log.logCleanupWarning(1);
    return false;
  }
  if (!ensureInit()) {
    log.logError("Initialize failed.");
    return false;
  }
  if (n == 0) return true;
  std::uint8_t* room = out.getAppendPtr(n);
  if (!room) return false;
  if (!drawLocked(room, n)) return false;
  // Each zero byte is replaced by a fresh draw; a generator that keeps
  // giving zeros is broken.
  std::uint32_t rejects = 0;
  // Drawing again, rather than mapping zero to a fixed value, keeps 1 to 255 equally likely. The
  // reject count covers the whole call, not one position.
  for (std::uint32_t i = 0; i < n; ++i) {
    while (room[i] == 0) {
      if (++rejects > 1000) {
        log.logError("Generated zeros instead of random bytes.");
        return false;
      }
      if (!drawLocked(room + i, 1)) return false;
    }
  }
  out.addToSize(n);
  return true;
}

std::uint32_t nextUniqueId() {
  if (!ensureInit()) return 0;
  Source& s = *g_source;
  LockGuard lock(s.lock);
  if (s.finalized.load()) return 0;
  std::uint32_t id = s.nextId++;
  // 0 is reserved for failure. After 4294967295 the counter wraps to 0, which is skipped, so the
  // next id is 1.
  if (id == 0) id = s.nextId++;
  return id;
}

bool reseed(const ByteBuffer& entropy) {
  if (!ensureInit()) return false;
  Source& s = *g_source;
  LockGuard lock(s.lock);
  if (s.finalized.load()) return false;
  NullLog log;
  // Without dropping the batch, up to 512 bytes made before the reseed would still be served.
  s.batchLeft = 0;
  secureZero(s.batch, sizeof s.batch);
  return mixSystemEntropy(*s.generator, entropy.getData(), entropy.getSize(), log);
}

bool importEntropyB64(const CharBuilder& base64, LogSink& log) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  // Text that yields no bytes at all is not entropy either (the decoder
  // may skip what is not base64).
  if (!decodeBinaryText(binaryEncodingId("base64"), base64.getString(), base64.getSize(), bytes) ||
      (base64.getSize() != 0 && bytes.getSize() == 0)) {
    log.logError("Failed to import base64 entropy for R250");
    return false;
  }
  return reseed(bytes);
}

// The text encodes the SHA-256 digest of 32 newly drawn bytes, so neither generator state nor
// bytes served to other callers appear in it.
bool exportEntropyB64(CharBuilder& out) {
  out.clearAndFree();
  std::uint8_t fresh[32];
  if (!drawLocked(fresh, sizeof fresh)) return false;
  ByteBuffer digest;
  const bool ok = Hasher::hashBytes(fresh, sizeof fresh, HashId::kSha256, digest) &&
                  encodeBinary(binaryEncodingId("base64"), digest.getData(), digest.getSize(), out);
  secureZero(fresh, sizeof fresh);
  return ok;
}

void finalize() {
  Source& s = *g_source;
  // Before first use there is no lock, so the call does nothing and the source can still start
  // later.
  if (s.finalized.load() || !s.lock) return;
  s.finalized.store(true);
  // Entering and leaving waits out a thread already drawing. Later holders see the flag and back
  // off, which is why the batch can be wiped below without the lock.
  s.lock->enter();
  s.lock->leave();
  // The lock and generator stay allocated: a thread that passed its check
  // just before the flag was set may still be waiting for the lock.
  secureZero(s.batch, sizeof s.batch);
  s.batchLeft = 0;
}

// Takes no lock and frees the old source, so no other thread may be using it.
void resetForTesting() {
  Source* old = g_source;
  g_source = new Source();
  g_source->nextId = 1;
  if (old->generator) delete old->generator;
  delete old->lock;
  delete old;
}

void setNextIdForTesting(std::uint32_t next) {
  if (!ensureInit()) return;
  LockGuard lock(g_source->lock);
  g_source->nextId = next;
}

// Counts successful initializations only; reseeds do not raise it.
std::uint32_t seedCountForTesting() { return g_source->seedings.load(); }

}  // namespace R250

// ---- R250Prng -----------------------------------------------------------

R250Prng* R250Prng::create() { return new (std::nothrow) R250Prng(); }

// Nothing to set up: the shared source starts itself on first use.
bool R250Prng::start(LogSink&) { return true; }

bool R250Prng::addEntropy(const void* data, std::uint32_t n, LogSink&) { return m_entropy.append(data, n); }

// Hands the collected bytes to the shared source, where the first 32 count. They are cleared even
// on failure, so a retry has to add entropy again.
bool R250Prng::ready(LogSink&) {
  const bool ok = R250::reseed(m_entropy);
  m_entropy.secureClear();
  return ok;
}

bool R250Prng::read(std::uint32_t n, ByteBuffer& out, LogSink& log) { return R250::genRandomBytes(n, out, log); }

bool R250Prng::importEntropy(const CharBuilder& base64, LogSink& log) { return R250::importEntropyB64(base64, log); }

bool R250Prng::exportEntropy(CharBuilder& out, LogSink&) { return R250::exportEntropyB64(out); }
