#pragma once
// QuietFallback: points a null log argument at a NullLog that is built only
// then, since building a log costs more than decoding a small piece.
#include <optional>

#include "toolkit/core/log_sink.h"

class QuietFallback {
 public:
  explicit QuietFallback(LogSink*& log) {
    if (log == nullptr) log = &m_quiet.emplace();
  }
  QuietFallback(const QuietFallback&) = delete;
  QuietFallback& operator=(const QuietFallback&) = delete;

 private:
  std::optional<NullLog> m_quiet;
};
