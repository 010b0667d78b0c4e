#pragma once
// MD4 (RFC 1320): 16-byte digest; also the NTLM password hash.
#include <cstddef>
#include <cstdint>

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressMonitor;
class MultiString;

class Md4 {
 public:
  static constexpr std::uint32_t kDigestSize = 16;

  Md4() { init(); }
  virtual ~Md4();
  static Md4* create();

  void init();
  void update(const void* data, std::size_t n);
  // Does not reset: init starts the next message.
  void final(std::uint8_t* out);

  // Appends the MD4 of the text's UTF-16LE bytes (no terminator) to out.
  static void digestUtf16le(MultiString& text, ByteBuffer& out);
  // A null output does nothing.
  static void digestBuffer(const ByteBuffer& data, std::uint8_t* out);
  static bool digestBufferAppend(const ByteBuffer& data, ByteBuffer& out);
  // Everything the source delivers; false (no digest written) when a read
  // fails or the monitor aborts. Each piece read is appended to copy.
  static bool digestSource(DataSource& source, ProgressMonitor* monitor, LogSink& log, std::uint8_t* out,
                           ByteBuffer* copy);

 private:
  void compress(const std::uint8_t* blocks, std::size_t count);

  std::uint32_t m_state[4];
  std::uint64_t m_total;
  std::uint8_t m_block[64];
};
