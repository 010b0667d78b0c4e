/*
 * Produces random bytes by encrypting a running counter under a key that is replaced after each
 * successful read. Callers feed entropy into the pools in rotation; a reseed hashes the old key
 * with some of the pool digests into a new key and loads it into the cipher. Reads trigger reseeds
 * themselves, by read count or by the amount gathered in pool 0. The public operations that change
 * the key take the object's lock, and the private helpers rely on the caller holding it. A
 * separate function fetches system entropy, or calls a replacement source if one is installed.
 */
#include "toolkit/crypto/fortuna.h"

#include <atomic>
#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/crypto/sha2.h"

// ---- Prng ---------------------------------------------------------------

bool Prng::start(LogSink&) { return false; }
bool Prng::addEntropy(const void*, std::uint32_t, LogSink&) { return false; }
bool Prng::ready(LogSink&) { return false; }
bool Prng::read(std::uint32_t, ByteBuffer&, LogSink&) { return false; }
bool Prng::importEntropy(const CharBuilder&, LogSink&) { return false; }
bool Prng::exportEntropy(CharBuilder& out, LogSink&) {
  out.clearAndFree();
  return false;
}

// ---- System entropy -----------------------------------------------------

namespace {

std::atomic<EntropySource> g_entropyOverride{nullptr};

bool systemEntropy(std::uint8_t* out, std::uint32_t n) {
  const HCRYPTPROV prov = acquireBaseCryptProvider();
  if (!prov) return false;
  const bool ok = cryptGenRandom(prov, n, out) != FALSE;
  cryptReleaseContext(prov, 0);
  return ok;
}

}  // namespace

EntropySource setEntropySourceForTesting(EntropySource source) { return g_entropyOverride.exchange(source); }

bool getEntropy(std::int32_t n, int, std::uint8_t* out, LogSink& log) {
  if (n < 0 || !out) return false;
  LogContextGuard ctx(&log, "getEntropy");
  // Loaded once, so the null test and the call see the same pointer even if another thread swaps
  // the source in between.
  const EntropySource over = g_entropyOverride.load();
  return over ? over(out, static_cast<std::uint32_t>(n)) : systemEntropy(out, static_cast<std::uint32_t>(n));
}

// ---- Fortuna ------------------------------------------------------------

Fortuna* Fortuna::create() { return new (std::nothrow) Fortuna(); }

Fortuna::~Fortuna() {
  LockGuard lock(this);
  dropPools();
  secureZero(m_key, sizeof m_key);
  secureZero(m_counter, sizeof m_counter);
}

void Fortuna::dropPools() {
  for (Sha2*& pool : m_pools) {
    ObjectBase::checkedDelete(pool);
    pool = nullptr;
  }
}

bool Fortuna::start(LogSink& log) {
  LockGuard lock(this);
  dropPools();
  m_reads = m_pool0Bytes = m_nextPool = 0;
  m_reseedCount = 0;
  secureZero(m_key, sizeof m_key);
  std::memset(m_counter, 0, sizeof m_counter);
  m_started = true;
  return rekey(log);
}

// Must follow every change to m_key, since encryptBlock works from the schedule set up here and
// not from m_key itself.
bool Fortuna::rekey(LogSink& log) {
  SymCipherSettings settings;
  settings.setKeyLength(256, CipherId::kAes);
  settings.key.append(m_key, sizeof m_key);
  settings.mode = CipherMode::kEcb;
  return m_cipher.initCrypt(true, settings, nullptr, log);
}

// Byte 0 is the least significant: FF 00 becomes 00 01, and a byte that does not wrap to zero ends
// the carry.
void Fortuna::incrementCounter() {
  for (std::uint8_t& b : m_counter)
    if (++b != 0) break;
}

bool Fortuna::addEntropy(const void* data, std::uint32_t n, LogSink& log) {
  LogContextGuard ctx(&log, "fortunaAddEntropy");
  if (!data || n == 0) return true;
  LockGuard lock(this);
  if (n > 32) n = 32;
  if (m_nextPool >= kPools) m_nextPool = 0;
  Sha2*& pool = m_pools[m_nextPool];
  if (!pool && !(pool = Sha2::newSha256())) return false;
  // The length prefix keeps input boundaries distinct, so "ab" then "c" hashes differently from
  // "a" then "bc" in one pool. The clamp above makes n fit in a byte.
  const std::uint8_t header[2] = {0, static_cast<std::uint8_t>(n)};
  pool->update(header, 2);
  pool->update(data, n);
  if (m_nextPool == 0) m_pool0Bytes += n;
  m_nextPool = (m_nextPool + 1) % kPools;
  return true;
}

bool Fortuna::ready(LogSink& log) {
  LockGuard lock(this);
  return reseed(log);
}

// Pool i takes part when 2^i divides the reseed count; a pool carries its
// digest forward as its first input.
bool Fortuna::reseed(LogSink& log) {
  LogContextGuard ctx(&log, "fortunaReseed");
  if (!m_started) return false;
  ++m_reseedCount;
  Sha2 h(256);
  // Hashing the old key in keeps earlier seeding in effect even when the pools add little.
  h.update(m_key, sizeof m_key);
  std::uint8_t digest[32];
  for (int i = 0; i < kPools; ++i) {
    // At count 4 (binary 100), bits 0 and 1 are clear and bit 2 is set, so pools 0, 1 and 2 are
    // used. An odd count uses pool 0 alone.
    if (i > 0 && ((m_reseedCount >> (i - 1)) & 1)) break;
    if (!m_pools[i]) continue;
    m_pools[i]->final(digest);
    h.update(digest, sizeof digest);
    m_pools[i]->update(digest, sizeof digest);
  }
  secureZero(digest, sizeof digest);
  h.final(m_key);
  if (!rekey(log)) return false;
  incrementCounter();
  m_pool0Bytes = 0;
  m_reads = 0;
  return true;
}

// Leaves the pools, the read count and the reseed count as they are, so the reseed schedule does
// not shift.
bool Fortuna::mixSeed(const void* seed, std::uint32_t n, LogSink& log) {
  LockGuard lock(this);
  if (m_reseedCount == 0) return false;
  Sha2 h(256);
  h.update(m_key, sizeof m_key);
  h.update(seed, n);
  h.final(m_key);
  if (!rekey(log)) return false;
  incrementCounter();
  return true;
}

bool Fortuna::read(std::uint32_t n, ByteBuffer& out, LogSink& log) {
  if (n == 0) return true;
  LockGuard lock(this);
  ++m_reads;
  // With 32-byte inputs from a fresh start, pool 0 is fed by calls 1 and 33, so the 64-byte
  // threshold is met at the 33rd.
  if ((m_reads == 10 || m_pool0Bytes >= 64) && !reseed(log)) {
    log.logError("Reseed failed.");
    return false;
  }
  // Never the keystream of the all-zero key.
  if (m_reseedCount == 0) {
    log.logError("Random generator not seeded.");
    return false;
  }
  std::uint8_t* dst = out.getAppendPtr(n);
  if (!dst) return false;
  const std::uint32_t whole = n / 16;
  for (std::uint32_t i = 0; i < whole; ++i) {
    m_cipher.encryptBlock(m_counter, dst + 16 * i);
    incrementCounter();
  }
  std::uint8_t block[16];
  if (n % 16) {
    m_cipher.encryptBlock(m_counter, block);
    std::memcpy(dst + 16 * whole, block, n % 16);
    incrementCounter();
  }
  out.addToSize(n);
  // Two further blocks under the old key become the next key, so a later key does not reveal this
  // output. For n = 40 the counter advances five times: two whole blocks, one partial, two for the
  // key.
  m_cipher.encryptBlock(m_counter, m_key);
  incrementCounter();
  m_cipher.encryptBlock(m_counter, m_key + 16);
  incrementCounter();
  secureZero(block, sizeof block);
  if (!rekey(log)) {
    log.logError("Rekey failed.");
    return false;
  }
  return true;
}

bool Fortuna::importEntropy(const CharBuilder& base64, LogSink& log) {
  ByteBuffer bytes;
  bytes.setSecure(true);
  decodeBinaryText(binaryEncodingId("base64"), base64.getString(), base64.getSize(), bytes);
  // Each 32-byte piece goes to the next pool in turn, at most 32 pieces; a shorter tail is
  // ignored.
  for (std::uint32_t off = 0, pieces = 0; off + 32 <= bytes.getSize() && pieces < 32; off += 32, ++pieces)
    if (!addEntropy(bytes.getData() + off, 32, log)) return false;
  return true;
}

bool Fortuna::exportEntropy(CharBuilder& out, LogSink&) {
  out.clearAndFree();
  ByteBuffer digests;
  digests.setSecure(true);
  std::uint8_t digest[32];
  for (Sha2* pool : m_pools) {
    if (!pool) continue;
    pool->final(digest);
    // The exported digest also becomes the pool's next input, so the pool keeps what it had
    // gathered.
    pool->update(digest, sizeof digest);
    if (!digests.append(digest, sizeof digest)) {
      secureZero(digest, sizeof digest);
      return false;
    }
  }
  secureZero(digest, sizeof digest);
  return digests.getSize() == 0 || encodeBinary(binaryEncodingId("base64"), digests.getData(), digests.getSize(), out);
}
