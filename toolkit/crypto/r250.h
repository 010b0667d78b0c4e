#pragma once
// The toolkit's one process-wide random source (free functions under the
// R250 name) and its face behind the generator interface. Every random
// byte comes from a Fortuna generator keyed from the system's entropy and
// mixed with fresh system entropy as it runs; when that entropy cannot be
// had, the source is unusable: draws fail and ids are 0. Nothing is ever
// derived from the clock.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/crypto/fortuna.h"

class CharBuilder;
class LogSink;

namespace R250 {

// 0 when the source is unusable.
std::uint32_t randomUint32();
// A value in [low, high] from 24 random bits; low when unusable or equal.
std::uint32_t randomInRange(std::uint32_t low, std::uint32_t high);
// False for a null buffer or an unusable source; n = 0 is success.
bool fillRandom(std::uint32_t n, void* buffer);
// Appends n random bytes.
bool randomBytes(std::uint32_t n, ByteBuffer& out);
// As randomBytes, logging "Failed to generate random bytes." on failure.
bool genRandomBytes(std::uint32_t n, ByteBuffer& out, LogSink& log);
// n random bytes appended to text in a named binary encoding ("base64", "hex").
bool randomEncoded(std::uint32_t n, const char* encoding, CharBuilder& text);
// n random bytes, none of them zero.
bool randomNonZeroBytes(std::uint32_t n, ByteBuffer& out, LogSink& log);
// 1, 2, 3, ... for the process, never 0 on success (after 4294967295 comes
// 1); 0 when the source is unusable.
std::uint32_t nextUniqueId();
// Mixes the bytes (at most 32 count) and fresh system entropy into the
// generator.
bool reseed(const ByteBuffer& entropy);
bool importEntropyB64(const CharBuilder& base64, LogSink& log);
// Base64 of a SHA-256 over fresh generator output: it changes with every
// draw, and reveals nothing of the generator's state. Empties out first.
bool exportEntropyB64(CharBuilder& out);
// Ends the source for the rest of the process.
void finalize();

// Test seams: forget all state (the next use seeds again, the id counter
// starts at 1), set the id counter, and count the seedings so far.
void resetForTesting();
void setNextIdForTesting(std::uint32_t next);
std::uint32_t seedCountForTesting();

}  // namespace R250

class R250Prng : public Prng {
 public:
  R250Prng() { m_entropy.setSecure(true); }
  ~R250Prng() override = default;
  static R250Prng* create();

  bool start(LogSink& log) override;
  bool addEntropy(const void* data, std::uint32_t n, LogSink& log) override;
  bool ready(LogSink& log) override;
  bool read(std::uint32_t n, ByteBuffer& out, LogSink& log) override;
  bool importEntropy(const CharBuilder& base64, LogSink& log) override;
  bool exportEntropy(CharBuilder& out, LogSink& log) override;

 private:
  ByteBuffer m_entropy;
};
