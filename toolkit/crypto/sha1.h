#pragma once
// SHA-1 (FIPS 180-4): 20-byte digest, incremental and one-shot. The state
// can be copied at any point, so a keyed state serves many messages.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;
class CharBuilder;
struct DataChunkList;

class Sha1 {
 public:
  static constexpr std::uint32_t kDigestSize = 20;

  // Zero state: init must follow before use.
  Sha1() = default;
  virtual ~Sha1();
  static Sha1* create();

  void init();
  void update(const void* data, std::size_t n);
  // A null output does nothing; otherwise init starts the next message.
  void final(std::uint8_t* out);
  void copyFrom(const Sha1& other);

  static void digestData(const void* data, std::size_t n, std::uint8_t* out);
  static void digestBuffer(const ByteBuffer& data, std::uint8_t* out);
  static void digestString(const CharBuilder& text, std::uint8_t* out);
  static void digestChunks(const DataChunkList& chunks, std::uint8_t* out);
  // Everything the source delivers; false (no digest written) when a read
  // fails or the monitor aborts. Each piece read is appended to copy.
  static bool digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                           ByteBuffer* copy);
  // Appends the digest of in to out; false, out unchanged, when out cannot grow.
  static bool digestBytes(const ByteBuffer& in, ByteBuffer& out);

 private:
  std::uint64_t m_total = 0;
  std::uint32_t m_state[5] = {};
  std::uint8_t m_block[64] = {};
};
