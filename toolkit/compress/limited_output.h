#pragma once
// LimitedOutput: an Output that passes writes on to a target Output until
// a byte limit. A write that would pass the limit is refused whole, so a
// decoder fed hostile data (a zip entry whose data inflates far beyond its
// declared size) fails instead of filling memory or the disk.
#include <cstdint>

#include "toolkit/io/output.h"

class LimitedOutput : public Output {
 public:
  // The target is not owned.
  LimitedOutput(Output* target, std::uint64_t limit) : target(target), limit(limit) {}

  bool writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) override;
  bool seekToEnd(LogSink* log) override;
  bool seekAbsolute(std::int64_t position, LogSink* log) override;
  std::int64_t getPosition() override;
  bool resetOutput(LogSink* log) override;

  Output* target;
  std::uint64_t limit;
  // Bytes passed on so far.
  std::uint64_t passed = 0;
};
