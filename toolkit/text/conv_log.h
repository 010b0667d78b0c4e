#pragma once
// The log calls of the charset machinery. The toolkit's LogSink is not in
// the core layer yet; until it is, these forward to nothing and report the
// log as not verbose, so that the converter's code already reads as it will
// once the lines are recorded. Only this file changes when LogSink lands.
#include <cstdint>

class CharBuilder;
class LogSink;

namespace conv_log {

inline bool verbose(LogSink*) { return false; }
inline void error(LogSink*, const char*) {}
inline void info(LogSink*, const char*) {}
inline void dataInt(LogSink*, const char*, std::int64_t) {}
inline void dataSb(LogSink*, const char*, const CharBuilder&) {}

// Enters a named context for its scope when the flag is set.
class ContextGuard {
 public:
  ContextGuard(LogSink*, const char*, bool) {}
  ContextGuard(const ContextGuard&) = delete;
  ContextGuard& operator=(const ContextGuard&) = delete;
};

}  // namespace conv_log
