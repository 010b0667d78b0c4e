#pragma once
// ProgressMonitor measures one long operation: it turns amounts of work
// into percent-done events (only when the scaled value grows), asks the
// application whether to abort at most once per heartbeat, and latches an
// abort once it happened. ProgressMonitorPtr makes a monitor only when there
// is a sink to report to. IoParams is the abort-check context that every
// source read and output write receives.
#include <cstdint>

#include "toolkit/core/object_base.h"
#include "toolkit/io/progress_event_sink.h"

class LogSink;
class ProgressMonitor;

// The thread pool sets this while it is being finalized; every monitor of
// an asynchronous call then answers its abort checks with an abort.
bool threadPoolFinalizing();
void setThreadPoolFinalizing(bool on);

class IoParams {
 public:
  IoParams() = default;
  explicit IoParams(ProgressMonitor* m) : monitor(m) {}
  IoParams(const IoParams&) = delete;
  IoParams& operator=(const IoParams&) = delete;
  virtual ~IoParams();

  virtual bool channelEofReceived();
  virtual bool hasFailure();
  // With a monitor its isAborted; without one, the log's abort request
  // (taken: the flag is cleared).
  virtual bool checkAbort(LogSink* log);
  virtual bool timedOut();
  virtual void setConnectionClosed();
  virtual void setTimedOut();

  ProgressMonitor* monitor = nullptr;
  std::int32_t kind = 0;
};

class ProgressMonitor : public ObjectBase {
 public:
  static constexpr std::uint32_t kMinScale = 10;
  static constexpr std::uint32_t kMaxScale = 100000;

  ProgressMonitor();
  // A null sink reports to the built-in recorder (which counts as the sink
  // of an asynchronous call). A negative total is 0; a scale below 10 is
  // 100 and above 100000 is 100000.
  ProgressMonitor(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale, std::int64_t total);
  ~ProgressMonitor() override = default;

  void restart(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale, std::int64_t total);
  ProgressEventSink* getEventSink();
  bool isAsyncCall() const { return m_asyncCall; }
  std::uint32_t heartbeatMs() const { return m_heartbeatMs; }
  RecordingEventSink& recorder() { return m_recorder; }

  // percentScale for a total of 0 or below.
  std::uint32_t percentFor(std::int64_t consumed, std::int64_t total) const;
  std::uint32_t currentPercent() const;

  // Adds the amount (capped at the total) and fires percent-done when the
  // scaled percent grows; otherwise runs the heartbeat. True when the
  // operation must stop.
  bool consumeProgress(std::int64_t amount, LogSink* log);
  void consumeProgressNoAbort(std::int64_t amount, LogSink* log);
  bool consumeProgressAlways(std::int64_t amount, LogSink* log);
  void consumeRemaining(LogSink* log);
  void setAmountConsumed(std::int64_t amount, bool* abort, LogSink* log);
  void progressReset(std::int64_t total, LogSink* log);
  void addToTotal(std::uint32_t amount);
  std::int64_t amountRemaining() const;
  std::int64_t amountConsumed() const;

  // The check between units of work: the application is asked at most once
  // per heartbeat (never without one).
  bool abortCheck(LogSink* log);
  // The latched abort, after taking the log's abort request.
  bool isAborted(LogSink* log);

  void progressInfo(const char* name, const char* value);
  void progressInfoInt(const char* name, std::int32_t value);
  void progressInfoInt64(const char* name, std::int64_t value);
  void textEvent(const char* text);
  void binaryEvent(const void* data, std::uint32_t length);
  // Seen by abortCheck only while the recorder is the sink.
  void requestAbort();
  void clearAbort();

  static void fireProgressInfo(ProgressEventSink* sink, const char* name, const char* value);

  // While set, consumed amounts are neither counted nor reported.
  bool paused = false;

 private:
  void heartbeat(std::uint32_t now);
  void percentDoneEvent(std::uint32_t pct, bool* abort);

  RecordingEventSink m_recorder;
  std::uint32_t m_lastPercentFired = 0;
  ProgressEventSink* m_sink = nullptr;
  bool m_asyncCall = false;
  bool m_aborted = false;
  std::uint32_t m_lastEventTick = 0;
  std::int64_t m_totalAmount64 = 0;
  std::int64_t m_consumed64 = 0;
  std::uint32_t m_heartbeatMs = 0;
  std::uint32_t m_percentScale = 100;
  std::uint32_t m_lastAbortCheckTick = 0;
  bool m_noHeartbeat = false;
};

class ProgressMonitorPtr {
 public:
  // Without a sink no monitor is made and the operation runs unmonitored.
  ProgressMonitorPtr(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale,
                     std::int64_t total);
  ProgressMonitorPtr(const ProgressMonitorPtr&) = delete;
  ProgressMonitorPtr& operator=(const ProgressMonitorPtr&) = delete;
  ~ProgressMonitorPtr();

  // Null when there is none or it is no longer a valid object.
  ProgressMonitor* get();
  void progressReset(std::int64_t total, LogSink* log);
  void consumeRemaining(LogSink* log);
  void requestAbort();
  void clearAbort();
  void restart(ProgressEventSink* sink, std::uint32_t heartbeatMs, std::uint32_t percentScale, std::int64_t total);
  // A new monitor without a sink, with a heartbeat of 100 ms.
  ProgressMonitor* recreate(std::uint32_t percentScale, std::int64_t total);
  bool isAborted(LogSink* log);
  bool abortCheck(LogSink* log);
  ProgressEventSink* eventSink();
  RecordingEventSink* recorder();
  void detach() { m_monitor = nullptr; }

 private:
  ProgressMonitor* m_monitor = nullptr;
};
