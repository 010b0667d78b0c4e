#include "toolkit/io/progress_monitor.h"

#include <atomic>
#include <new>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"

namespace {

std::atomic<bool> g_threadPoolFinalizing{false};

constexpr std::int64_t kPercentPrecisionLimit = 1000000;

std::uint32_t clampScale(std::uint32_t scale) {
  if (scale < ProgressMonitor::kMinScale) return 100;
  return scale > ProgressMonitor::kMaxScale ? ProgressMonitor::kMaxScale : scale;
}

// The log's one-shot abort request, taken.
bool takeLogAbort(LogSink* log) {
  if (!log || !log->abortCurrent) return false;
  log->abortCurrent = 0;
  return true;
}

void logVerboseData(LogSink* log, const char* name, std::int64_t value) {
  if (log && log->verbose()) log->logDataInt64(name, value);
}

// Calls into the application's handler; its exceptions are dropped.
template <class F>
void guarded(ProgressEventSink* sink, F f) {
  if (!ProgressEventSink::isLive(sink)) return;
  try {
    f(*sink);
  } catch (...) {
  }
}

}  // namespace

bool threadPoolFinalizing() { return g_threadPoolFinalizing.load(std::memory_order_acquire); }
void setThreadPoolFinalizing(bool on) { g_threadPoolFinalizing.store(on, std::memory_order_release); }

// IoParams -------------------------------------------------------------------

IoParams::~IoParams() { monitor = nullptr; }
bool IoParams::channelEofReceived() { return false; }
bool IoParams::hasFailure() { return false; }
bool IoParams::checkAbort(LogSink* log) { return monitor ? monitor->isAborted(log) : takeLogAbort(log); }
bool IoParams::timedOut() { return false; }
void IoParams::setConnectionClosed() {}
void IoParams::setTimedOut() {}

// ProgressMonitor ------------------------------------------------------------

ProgressMonitor::ProgressMonitor() : m_sink(&m_recorder), m_lastEventTick(tickCount()) {}

ProgressMonitor::ProgressMonitor(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale,
                                 std::int64_t total)
    : m_sink(sink ? sink : &m_recorder),
      m_lastEventTick(tickCount()),
      m_totalAmount64(total < 0 ? 0 : total),
      m_heartbeatMs(heartbeatMs),
      m_percentScale(clampScale(percentScale)) {
  m_asyncCall = m_sink->isTaskSink();
}

void ProgressMonitor::restart(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale,
                              std::int64_t total) {
  if (!isValidObject()) return;
  m_sink = sink ? sink : &m_recorder;
  m_heartbeatMs = heartbeatMs;
  m_percentScale = clampScale(percentScale);
  m_totalAmount64 = total < 0 ? 0 : total;
  m_consumed64 = 0;
  m_aborted = paused = m_noHeartbeat = false;
  m_lastPercentFired = 0;
  m_lastAbortCheckTick = 0;
  m_lastEventTick = tickCount();
}

ProgressEventSink* ProgressMonitor::getEventSink() { return isValidObject() ? m_sink : nullptr; }

std::uint32_t ProgressMonitor::percentFor(std::int64_t consumed, std::int64_t total) const {
  if (!isValidObject()) return 0;
  if (total <= 0) return m_percentScale;
  while (total > kPercentPrecisionLimit) {
    total /= 10;
    consumed /= 10;
  }
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(m_percentScale) * consumed / total);
}

std::uint32_t ProgressMonitor::currentPercent() const { return percentFor(m_consumed64, m_totalAmount64); }

void ProgressMonitor::percentDoneEvent(std::uint32_t pct, bool* abort) {
  guarded(m_sink, [&](ProgressEventSink& s) { s.percentDone(pct, abort); });
}

bool ProgressMonitor::consumeProgress(std::int64_t amount, LogSink* log) {
  if (!isValidObject()) return false;
  if (amount < 0) amount = 0;
  const bool counting = !paused && m_totalAmount64 > 0;
  if (counting) logVerboseData(log, "consumeProgress", amount);
  std::uint32_t before = 0, after = 0;
  if (counting) {
    before = currentPercent();
    m_consumed64 += amount;
    if (m_consumed64 > m_totalAmount64) {
      if (log && log->verbose()) {
        log->logError("Amount consumed is greater than the total.");
        log->logDataInt64("m_consumed64", m_consumed64);
        log->logDataInt64("m_totalAmount64", m_totalAmount64);
      }
      m_consumed64 = m_totalAmount64;
    }
    after = currentPercent();
  }
  if (counting && after > before && after > m_lastPercentFired) {
    m_lastEventTick = tickCount();
    m_lastPercentFired = after;
    logVerboseData(log, "percentDoneCB", after);
    bool abort = false;
    percentDoneEvent(after, &abort);
    if (abort) m_aborted = true;
    return m_aborted;
  }
  if (!m_noHeartbeat && m_heartbeatMs != 0) {
    const std::uint32_t now = tickCount();
    if (now - m_lastEventTick > m_heartbeatMs) {
      m_lastAbortCheckTick = m_lastEventTick = now;
      bool abort = false;
      guarded(m_sink, [&](ProgressEventSink& s) { s.abortCheck(&abort); });
      if (abort) m_aborted = true;
    }
  }
  return m_aborted;
}

void ProgressMonitor::consumeProgressNoAbort(std::int64_t amount, LogSink* log) {
  if (!isValidObject() || paused || amount < 0) return;
  m_noHeartbeat = true;
  consumeProgress(amount, log);
  m_noHeartbeat = false;
}

bool ProgressMonitor::consumeProgressAlways(std::int64_t amount, LogSink* log) {
  const bool was = paused;
  paused = false;
  const bool aborted = consumeProgress(amount, log);
  paused = was;
  return aborted;
}

void ProgressMonitor::consumeRemaining(LogSink* log) {
  const std::int64_t left = m_totalAmount64 - m_consumed64;
  if (left > 0) consumeProgressNoAbort(left, log);
}

void ProgressMonitor::setAmountConsumed(std::int64_t amount, bool* abort, LogSink* log) {
  if (!isValidObject()) return;
  if (amount < 0) amount = 0;
  logVerboseData(log, "setAmountConsumed", amount);
  bool localAbort = false;
  if (!abort) abort = &localAbort;
  *abort = false;
  const std::uint32_t before = currentPercent();
  m_consumed64 = amount > m_totalAmount64 ? m_totalAmount64 : amount;
  const std::uint32_t after = currentPercent();
  if (after > before && after > m_lastPercentFired) {
    m_lastPercentFired = after;
    logVerboseData(log, "setPercentDoneCB", after);
    percentDoneEvent(after, abort);
    if (*abort) m_aborted = true;
  }
}

void ProgressMonitor::progressReset(std::int64_t total, LogSink* log) {
  if (!isValidObject()) return;
  logVerboseData(log, "progressReset", total);
  m_consumed64 = 0;
  m_totalAmount64 = total < 0 ? 0 : total;
  m_aborted = false;
  m_lastPercentFired = 0;
}

void ProgressMonitor::addToTotal(std::uint32_t amount) { m_totalAmount64 += amount; }
std::int64_t ProgressMonitor::amountRemaining() const { return m_totalAmount64 - m_consumed64; }
std::int64_t ProgressMonitor::amountConsumed() const { return m_consumed64; }

void ProgressMonitor::heartbeat(std::uint32_t now) {
  m_lastAbortCheckTick = m_lastEventTick = now;
  // The handler writes the latched flag itself, so an abort it set before
  // throwing still counts.
  if (!m_aborted) guarded(m_sink, [&](ProgressEventSink& s) { s.abortCheck(&m_aborted); });
}

bool ProgressMonitor::abortCheck(LogSink* log) {
  if (!isValidObject()) return false;
  if (m_asyncCall && threadPoolFinalizing()) {
    if (log) log->logInfo("Aborting async method call because the thread pool is being finalized.");
    // A task's own record says so too, so the task ends "aborted" even
    // when it stops before the pool's shutdown reaches its worker.
    if (m_sink != &m_recorder && ProgressEventSink::isLive(m_sink)) m_sink->abortRequested = true;
    return true;
  }
  if (takeLogAbort(log)) {
    m_aborted = true;
    return true;
  }
  if (m_aborted) return true;
  if (ProgressEventSink::isLive(m_sink) && m_sink->abortRequested) return true;
  if (m_heartbeatMs == 0) return false;
  const std::uint32_t now = tickCount();
  if (now > m_lastAbortCheckTick) {
    if (now - m_lastAbortCheckTick < m_heartbeatMs) return false;
    heartbeat(now);
    return m_aborted;
  }
  m_lastAbortCheckTick = now;
  return false;
}

bool ProgressMonitor::isAborted(LogSink* log) {
  if (!isValidObject()) {
    if (log) log->logError("Invalid ProgressMonitor Object!");
    return true;
  }
  if (takeLogAbort(log)) m_aborted = true;
  return m_aborted;
}

void ProgressMonitor::progressInfo(const char* name, const char* value) {
  if (!name || !value || !isValidObject()) return;
  guarded(m_sink, [&](ProgressEventSink& s) { s.progressInfo(name, value); });
}

void ProgressMonitor::progressInfoInt(const char* name, std::int32_t value) {
  progressInfo(name, std::to_string(value).c_str());
}

void ProgressMonitor::progressInfoInt64(const char* name, std::int64_t value) {
  progressInfo(name, std::to_string(value).c_str());
}

void ProgressMonitor::textEvent(const char* text) {
  if (text) guarded(m_sink, [&](ProgressEventSink& s) { s.textEvent(text); });
}

void ProgressMonitor::binaryEvent(const void* data, std::uint32_t length) {
  if (data && length) guarded(m_sink, [&](ProgressEventSink& s) { s.binaryEvent(data, length); });
}

void ProgressMonitor::requestAbort() { m_recorder.abortRequested = true; }

void ProgressMonitor::clearAbort() {
  m_recorder.abortRequested = false;
  m_aborted = false;
}

void ProgressMonitor::fireProgressInfo(ProgressEventSink* sink, const char* name, const char* value) {
  if (name && value) guarded(sink, [&](ProgressEventSink& s) { s.progressInfo(name, value); });
}

// ProgressMonitorPtr ---------------------------------------------------------

ProgressMonitorPtr::ProgressMonitorPtr(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale,
                                       std::int64_t total) {
  if (sink) m_monitor = new (std::nothrow) ProgressMonitor(sink, heartbeatMs, percentScale, total < 0 ? 0 : total);
}

ProgressMonitorPtr::~ProgressMonitorPtr() { ObjectBase::checkedDelete(m_monitor); }

ProgressMonitor* ProgressMonitorPtr::get() {
  if (m_monitor && !m_monitor->isValidObject()) m_monitor = nullptr;
  return m_monitor;
}

void ProgressMonitorPtr::progressReset(std::int64_t total, LogSink* log) {
  if (ProgressMonitor* m = get()) m->progressReset(total, log);
}

void ProgressMonitorPtr::consumeRemaining(LogSink* log) {
  if (ProgressMonitor* m = get()) m->consumeRemaining(log);
}

void ProgressMonitorPtr::requestAbort() {
  if (ProgressMonitor* m = get()) m->requestAbort();
}

void ProgressMonitorPtr::clearAbort() {
  if (ProgressMonitor* m = get()) m->clearAbort();
}

void ProgressMonitorPtr::restart(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale,
                                 std::int64_t total) {
  if (ProgressMonitor* m = get()) m->restart(sink, heartbeatMs, percentScale, total);
}

ProgressMonitor* ProgressMonitorPtr::recreate(std::uint32_t percentScale, std::int64_t total) {
  ObjectBase::checkedDelete(m_monitor);
  m_monitor = new (std::nothrow) ProgressMonitor(nullptr, 100, percentScale, total);
  return m_monitor;
}

bool ProgressMonitorPtr::isAborted(LogSink* log) {
  if (ProgressMonitor* m = get()) return m->isAborted(log);
  return takeLogAbort(log);
}

bool ProgressMonitorPtr::abortCheck(LogSink* log) {
  ProgressMonitor* m = get();
  if (!m) return isAborted(log);
  return m->isAborted(log) || m->abortCheck(log);
}

ProgressEventSink* ProgressMonitorPtr::eventSink() { return m_monitor ? m_monitor->getEventSink() : nullptr; }

RecordingEventSink* ProgressMonitorPtr::recorder() { return m_monitor ? &m_monitor->recorder() : nullptr; }
