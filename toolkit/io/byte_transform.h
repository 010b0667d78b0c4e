#pragma once
// ByteTransform: an in-place, length-preserving byte transform. A DataSource
// decodes what it reads through one; an Output encodes what it writes. The
// zip ciphers implement it. The base changes nothing.
#include <cstdint>

class LogSink;

class ByteTransform {
 public:
  ByteTransform() = default;
  ByteTransform(const ByteTransform&) = delete;
  ByteTransform& operator=(const ByteTransform&) = delete;
  virtual ~ByteTransform() = default;

  virtual bool decodeInPlace(std::uint8_t* bytes, std::uint32_t length, LogSink* log);
  virtual bool encodeInPlace(std::uint8_t* bytes, std::uint32_t length, LogSink* log);
};
