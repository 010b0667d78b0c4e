#pragma once
// MD5 (RFC 1321): 16-byte digest, incremental and one-shot.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;
class CharBuilder;
struct DataChunkList;

class Md5 {
 public:
  static constexpr std::uint32_t kDigestSize = 16;

  Md5() { init(); }
  virtual ~Md5();
  // Null when memory runs out.
  static Md5* create();

  void init();
  void update(const void* data, std::size_t n);
  // Does not reset: init starts the next message.
  void final(std::uint8_t* out);
  void copyFrom(const Md5& other);

  static void digestBytes(const void* data, std::size_t n, std::uint8_t* out);
  static void digestString(const CharBuilder& text, std::uint8_t* out);
  static void digestBuffer(const ByteBuffer& data, std::uint8_t* out);
  static void digestChunks(const DataChunkList& chunks, std::uint8_t* out);
  // Everything the source delivers; false (no digest written) when a read
  // fails or the monitor aborts. Each piece read is appended to copy.
  static bool digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                           ByteBuffer* copy);
  // Two lower-case hex digits per byte, appended.
  static void toHexLower(const void* data, std::size_t n, CharBuilder& out);

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::uint32_t m_state[4];
  std::uint64_t m_total;
  std::uint8_t m_block[64];
};
