#pragma once
// The random generator interface and Fortuna: 32 entropy pools (running
// SHA-256 digests) and an AES-256 counter generator rekeyed after every
// read; and the system entropy source.
#include <cstdint>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"
#include "toolkit/crypto/aes.h"

class ByteBuffer;
class CharBuilder;
class LogSink;
class Sha2;

// A generator is its own lock. The base operations all fail.
class Prng : public CriticalSection, public ObjectBase {
 public:
  Prng() = default;
  ~Prng() override = default;

  virtual bool start(LogSink& log);
  virtual bool addEntropy(const void* data, std::uint32_t n, LogSink& log);
  virtual bool ready(LogSink& log);
  // Appends n random bytes.
  virtual bool read(std::uint32_t n, ByteBuffer& out, LogSink& log);
  virtual bool importEntropy(const CharBuilder& base64, LogSink& log);
  // Empties out first.
  virtual bool exportEntropy(CharBuilder& out, LogSink& log);
};

class Fortuna : public Prng {
 public:
  static constexpr int kPools = 32;

  Fortuna() = default;
  ~Fortuna() override;
  static Fortuna* create();

  // Zero key and counter, no pools.
  bool start(LogSink& log) override;
  // At most 32 bytes per call, into the pools in turn.
  bool addEntropy(const void* data, std::uint32_t n, LogSink& log) override;
  // A reseed from the pools.
  bool ready(LogSink& log) override;
  // Refused (false) until the generator has been reseeded once.
  bool read(std::uint32_t n, ByteBuffer& out, LogSink& log) override;
  bool importEntropy(const CharBuilder& base64, LogSink& log) override;
  bool exportEntropy(CharBuilder& out, LogSink& log) override;

  // Key := SHA-256(key || seed), for callers that bring fresh seed material
  // of their own (the global random source); false before the first reseed.
  bool mixSeed(const void* seed, std::uint32_t n, LogSink& log);

  std::uint64_t reseedCount() const { return m_reseedCount; }
  const std::uint8_t* key() const { return m_key; }
  const std::uint8_t* counter() const { return m_counter; }

 private:
  bool reseed(LogSink& log);
  bool rekey(LogSink& log);
  void incrementCounter();
  void dropPools();

  Sha2* m_pools[kPools] = {};
  AesCipher m_cipher;
  std::uint8_t m_key[32] = {};
  std::uint8_t m_counter[16] = {};
  std::uint32_t m_nextPool = 0;
  std::uint32_t m_pool0Bytes = 0;
  std::uint32_t m_reads = 0;
  std::uint64_t m_reseedCount = 0;
  bool m_started = false;
};

// n bytes of system entropy into out (the flag is ignored); false for a
// negative count, a null buffer or a failing source.
bool getEntropy(std::int32_t n, int flag, std::uint8_t* out, LogSink& log);

// Test seam: replaces the system source (null restores it); returns the
// previous replacement.
using EntropySource = bool (*)(std::uint8_t* out, std::uint32_t n);
EntropySource setEntropySourceForTesting(EntropySource source);
