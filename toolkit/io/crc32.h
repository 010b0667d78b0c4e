#pragma once
// Crc32: the reflected CRC-32 of zip, gzip and PNG (polynomial 0x04C11DB7,
// register started at 0xFFFFFFFF, complemented at the end).
#include <cstdint>

class LogSink;
class MultiString;
class ProgressMonitor;

class Crc32 {
 public:
  static constexpr std::uint32_t kInitial = 0xFFFFFFFFu;

  Crc32();
  virtual ~Crc32() = default;

  void reset() { m_running = kInitial; }
  // A null pointer or a length of 0 does nothing.
  void update(const void* data, std::uint32_t length);
  // The CRC of everything fed so far; more updates may follow.
  std::uint32_t getValue() const { return ~m_running; }

  // The lookup tables are constant data built by the compiler, so there is
  // nothing to build or free at run time; both stay for the process-wide
  // start and cleanup that call them.
  static void buildTable() {}
  static void freeTable() {}

  // The CRC-32 of the bytes (0 for a length of 0 or below). With a flag
  // pointer and at least one byte, also stores the zip text/binary guess:
  // 1 when the bytes 0..6 and 128..255 outnumber a quarter of the bytes
  // 7..127, else 0.
  static std::uint32_t crcWithTextFlag(const void* data, std::int32_t length, std::uint16_t* binaryFlag);

  // The low bitCount bits of value in reverse order (bitCount 0..32).
  static std::uint32_t reflectBits(std::uint32_t value, std::uint32_t bitCount);

 private:
  std::uint32_t m_running = kInitial;
};

// The CRC-32 of a whole file read through a FileDataSource, or 0 when it
// cannot be opened or read or the monitor aborts (the log says why). A
// file whose CRC-32 is 0 cannot be told from a failure.
std::uint32_t fileCRC(MultiString& path, ProgressMonitor* monitor, LogSink& log);
std::uint32_t fileCRC(MultiString& path);
