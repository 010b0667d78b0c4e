#pragma once
// The log calls of the charset machinery, null-tolerant: the converter and
// its engines take a LogSink that may be null, and write their verbose-only
// lines only while the log's verbose flag is set.
#include <cstdint>

#include "toolkit/core/log_sink.h"

class CharBuilder;

namespace conv_log {

inline bool verbose(LogSink* log) { return log && log->verbose(); }
inline void error(LogSink* log, const char* text) {
  if (log) log->logError(text);
}
inline void info(LogSink* log, const char* text) {
  if (log) log->logInfo(text);
}
inline void dataInt(LogSink* log, const char* name, std::int64_t value) {
  if (log) log->logDataInt64(name, value);
}
inline void dataSb(LogSink* log, const char* name, const CharBuilder& value) {
  if (log) log->logDataSb(name, value);
}

// Enters a named context for its scope when the flag is set.
using ContextGuard = LogContextGuard;

}  // namespace conv_log
