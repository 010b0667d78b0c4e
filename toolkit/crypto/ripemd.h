#pragma once
// The RIPEMD family: RIPEMD-128 and -160 and their double-width variants
// RIPEMD-256 and -320. One template, N 32-bit state words.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;
class CharBuilder;

template <unsigned N>
class RipemdHash {
 public:
  static constexpr std::uint32_t kDigestSize = 4 * N;

  // init must follow before use.
  RipemdHash() = default;
  virtual ~RipemdHash();
  static RipemdHash* create();

  void init();
  void update(const void* data, std::size_t n);
  // A null output does nothing; does not reset.
  void final(std::uint8_t* out);

  static void digestBytes(const void* data, std::size_t n, std::uint8_t* out);
  static void digestBuffer(const ByteBuffer& data, std::uint8_t* out);
  static void digestString(const CharBuilder& text, std::uint8_t* out);
  // Everything the source delivers; false (no digest written) when a read
  // fails or the monitor aborts. Each piece read is appended to copy.
  static bool digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                           ByteBuffer* copy);

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::uint64_t m_total = 0;
  std::uint8_t m_block[64] = {};
  std::uint32_t m_state[N] = {};
};

using Ripemd128 = RipemdHash<4>;
using Ripemd160 = RipemdHash<5>;
using Ripemd256 = RipemdHash<8>;
using Ripemd320 = RipemdHash<10>;

extern template class RipemdHash<4>;
extern template class RipemdHash<5>;
extern template class RipemdHash<8>;
extern template class RipemdHash<10>;
