#pragma once
// TaskEventBridge: the event sink of every request's progress monitor on an
// HTTP object. It forwards each event to the caller's sink of the request
// running now (guarding against a stale sink and against what the caller
// throws), records events as name/value pairs while asked to, and, when no
// caller's sink is set (every background task), answers the abort questions
// from the abort request the application sets with AbortTask.
//
// Events arrive on the thread that runs the request; the event log, the
// last percent and the abort request are read and set from other threads.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/core/critical_section.h"
#include "toolkit/io/progress_event_sink.h"

class MultiString;

// Name/value pairs under a lock of their own.
class EventPairList {
 public:
  void add(const char* name, const char* value);
  std::int32_t count();
  // Empty out of range.
  void nameAt(std::int32_t index, MultiString& out);
  void valueAt(std::int32_t index, MultiString& out);
  void clear();

 private:
  CriticalSection m_lock;
  std::vector<std::pair<std::string, std::string>> m_pairs;
};

class TaskEventBridge : public ProgressEventSink {
 public:
  TaskEventBridge() = default;
  ~TaskEventBridge() override;

  // The caller's sink for the request that starts now (null: none). Not
  // owned; see TaskEventBridgeScope, which also forgets it afterwards.
  void setCallerSink(ProgressEventSink* sink) { m_callerSink.store(sink, std::memory_order_release); }
  ProgressEventSink* callerSink() const { return m_callerSink.load(std::memory_order_acquire); }

  bool get_KeepEventLog() const { return m_keepEventLog.load(std::memory_order_relaxed); }
  void put_KeepEventLog(bool on) { m_keepEventLog.store(on, std::memory_order_relaxed); }
  void ClearEventLog() { m_eventLog.clear(); }
  std::int32_t get_EventLogCount() { return m_eventLog.count(); }
  // Always true; empty text out of range.
  bool EventLogName(std::int32_t index, MultiString& out);
  bool EventLogValue(std::int32_t index, MultiString& out);
  void AbortTask() { m_abortRequest.store(true, std::memory_order_release); }
  bool abortRequested() const { return m_abortRequest.load(std::memory_order_acquire); }
  void clearAbortRequest() { m_abortRequest.store(false, std::memory_order_release); }
  std::int32_t get_LastPercentDone() const { return m_lastPercentDone.load(std::memory_order_relaxed); }
  void resetLastPercentDone() { m_lastPercentDone.store(0, std::memory_order_relaxed); }

  void percentDone(std::uint32_t pct, bool* abort) override;
  void abortCheck(bool* abort) override;
  void progressInfo(const char* name, const char* value) override;
  void taskCompleted(ImplBase* task) override;
  void textEvent(const char* text) override;
  void binaryEvent(const void* data, std::uint32_t length) override;
  void sendRate(std::int64_t byteCount, std::uint32_t bytesPerSec) override;
  void receiveRate(std::int64_t byteCount, std::uint32_t bytesPerSec) override;
  void componentEvent10(void* p, bool* flag) override;
  void componentEvent11(void* p, void* q, std::int32_t n) override;
  void componentEvent12(const char* text, bool* flag) override;
  void componentEvent13(const char* text, bool* flag) override;
  void componentEvent14(void* p, void* q, std::uint32_t n) override;
  void componentEvent15(const char* text, bool* flag) override;
  void componentEvent16(const char* text, bool* flag) override;
  void componentEvent17(const char* text, bool* flag) override;
  void httpChunked() override;
  void httpBeginReceive() override;
  void httpEndReceive(bool success) override;
  void httpBeginSend() override;
  void httpEndSend(bool success) override;
  void httpRedirect(const char* fromUrl, const char* redirectUrl, bool* abort) override;
  void componentEvent24(void* p, void* q, std::int32_t n, bool b, bool* flag) override;
  void componentEvent25(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e,
                        std::uint32_t f, std::uint32_t g) override;

 private:
  void record(const char* name, const char* value);
  // Runs call on the caller's sink when one is set and alive; whatever the
  // caller throws stays here.
  template <class Call>
  void forward(Call call);

  EventPairList m_eventLog;
  std::atomic<bool> m_keepEventLog{false};
  std::atomic<bool> m_abortRequest{false};
  std::atomic<ProgressEventSink*> m_callerSink{nullptr};
  std::atomic<std::int32_t> m_lastPercentDone{0};
};

// What a request method does with the bridge around its run: the event
// log emptied, the caller's sink stored for the request, and forgotten
// when the request returns, so that no event reaches a sink afterwards.
// Task-capable methods also drop a pending abort request, so that an abort
// meant for one task never stops the next.
class TaskEventBridgeScope {
 public:
  TaskEventBridgeScope(TaskEventBridge& bridge, ProgressEventSink* callerSink, bool clearAbort);
  TaskEventBridgeScope(const TaskEventBridgeScope&) = delete;
  TaskEventBridgeScope& operator=(const TaskEventBridgeScope&) = delete;
  ~TaskEventBridgeScope();

 private:
  TaskEventBridge& m_bridge;
};
