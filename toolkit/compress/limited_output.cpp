/*
 * Forwards each call to a target Output while counting the bytes written, and refuses a write that
 * would exceed the limit.
 */
#include "toolkit/compress/limited_output.h"

#include "toolkit/core/log_sink.h"

bool LimitedOutput::writeToSink(const std::uint8_t* bytes, std::uint32_t n, IoParams* io, LogSink* log) {
  if (target == nullptr) return false;
  // With limit 100 and passed 90, 11 bytes are refused whole. The subtraction avoids an
  // overflowing sum.
  if (n > limit - passed) {
    if (log != nullptr) {
      log->logError("Output exceeds its size limit.");
      log->logDataInt64("sizeLimit", static_cast<std::int64_t>(limit));
    }
    return false;
  }
  if (!target->writeBytes(bytes, n, io, log)) return false;
  // Failed writes do not count.
  passed += n;
  return true;
}

bool LimitedOutput::seekToEnd(LogSink* log) { return target != nullptr && target->seekToEnd(log); }

bool LimitedOutput::seekAbsolute(std::int64_t position, LogSink* log) {
  return target != nullptr && target->seekAbsolute(position, log);
}

std::int64_t LimitedOutput::getPosition() { return target != nullptr ? target->getPosition() : 0; }

bool LimitedOutput::resetOutput(LogSink* log) {
  passed = 0;
  return target != nullptr && target->resetOutput(log);
}
