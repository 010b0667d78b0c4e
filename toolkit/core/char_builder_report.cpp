/*
 * Writes a builder's state to a log without changing it; LogContextGuard encloses the three
 * entries, and a null log makes the call do nothing.
 */
#include "toolkit/core/char_builder_report.h"

#include "toolkit/core/log_sink.h"

void sbMemUsage(const CharBuilder& sb, LogSink* log) {
  if (!log) return;
  LogContextGuard context(log, "sbMemUsage");
  log->logDataUint("bufSize", sb.getCapacity());
  log->logDataUint("dataSize", sb.getSize());
  log->logData("str", sb.getString());
}
