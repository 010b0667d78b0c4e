#pragma once
// MD2 (RFC 1319): 16-byte digest over 16-byte blocks.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;
class CharBuilder;
struct DataChunkList;

class Md2 {
 public:
  static constexpr std::uint32_t kDigestSize = 16;

  // init must follow before use.
  Md2() = default;
  virtual ~Md2();
  static Md2* create();

  void init();
  void update(const void* data, std::size_t n);
  // A null output does nothing; does not reset.
  void final(std::uint8_t* out);

  static void digestBytes(const void* data, std::size_t n, std::uint8_t* out);
  static void digestBuffer(const ByteBuffer& data, std::uint8_t* out);
  static void digestString(const CharBuilder& text, std::uint8_t* out);
  static void digestChunks(const DataChunkList& chunks, std::uint8_t* out);
  // Everything the source delivers; false (no digest written) when a read
  // fails or the monitor aborts. Each piece read is appended to copy.
  static bool digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                           ByteBuffer* copy);

 private:
  void compress(const std::uint8_t* block);

  std::uint8_t m_checksum[16] = {};
  std::uint8_t m_state[48] = {};
  std::uint8_t m_block[16] = {};
  std::uint32_t m_used = 0;
};
