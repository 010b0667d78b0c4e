#include "toolkit/httpapi/task_event_bridge.h"

#include <cinttypes>
#include <cstdio>

#include "toolkit/core/multi_string.h"

void EventPairList::add(const char* name, const char* value) {
  LockGuard lock(&m_lock);
  try {
    m_pairs.emplace_back(name ? name : "", value ? value : "");
  } catch (...) {
    // Out of memory: the event goes unrecorded, the request goes on.
  }
}

std::int32_t EventPairList::count() {
  LockGuard lock(&m_lock);
  return static_cast<std::int32_t>(m_pairs.size());
}

void EventPairList::nameAt(std::int32_t index, MultiString& out) {
  LockGuard lock(&m_lock);
  out.clear();
  if (index >= 0 && static_cast<std::size_t>(index) < m_pairs.size()) out.setUtf8(m_pairs[index].first.c_str());
}

void EventPairList::valueAt(std::int32_t index, MultiString& out) {
  LockGuard lock(&m_lock);
  out.clear();
  if (index >= 0 && static_cast<std::size_t>(index) < m_pairs.size()) out.setUtf8(m_pairs[index].second.c_str());
}

void EventPairList::clear() {
  LockGuard lock(&m_lock);
  m_pairs.clear();
}

TaskEventBridge::~TaskEventBridge() { m_callerSink.store(nullptr, std::memory_order_release); }

bool TaskEventBridge::EventLogName(std::int32_t index, MultiString& out) {
  m_eventLog.nameAt(index, out);
  return true;
}

bool TaskEventBridge::EventLogValue(std::int32_t index, MultiString& out) {
  m_eventLog.valueAt(index, out);
  return true;
}

void TaskEventBridge::record(const char* name, const char* value) {
  if (get_KeepEventLog()) m_eventLog.add(name, value);
}

template <class Call>
void TaskEventBridge::forward(Call call) {
  ProgressEventSink* sink = callerSink();
  if (!ProgressEventSink::isLive(sink)) return;
  try {
    call(*sink);
  } catch (...) {
    // The application's exception does not stop the request.
  }
}

void TaskEventBridge::percentDone(std::uint32_t pct, bool* abort) {
  if (get_KeepEventLog()) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", pct);
    m_eventLog.add("PercentDone", text);
  }
  m_lastPercentDone.store(static_cast<std::int32_t>(pct), std::memory_order_relaxed);
  if (!callerSink()) {
    if (abort) *abort = abortRequested();
    return;
  }
  forward([&](ProgressEventSink& s) { s.percentDone(pct, abort); });
}

void TaskEventBridge::abortCheck(bool* abort) {
  if (!callerSink()) {
    if (abort) *abort = abortRequested();
    return;
  }
  forward([&](ProgressEventSink& s) { s.abortCheck(abort); });
}

void TaskEventBridge::progressInfo(const char* name, const char* value) {
  if (!name || !value) return;
  record(name, value);
  forward([&](ProgressEventSink& s) { s.progressInfo(name, value); });
}

void TaskEventBridge::taskCompleted(ImplBase* task) {
  if (task) forward([&](ProgressEventSink& s) { s.taskCompleted(task); });
}

void TaskEventBridge::textEvent(const char* text) {
  if (text) forward([&](ProgressEventSink& s) { s.textEvent(text); });
}

void TaskEventBridge::binaryEvent(const void* data, std::uint32_t length) {
  if (data) forward([&](ProgressEventSink& s) { s.binaryEvent(data, length); });
}

void TaskEventBridge::sendRate(std::int64_t byteCount, std::uint32_t bytesPerSec) {
  if (get_KeepEventLog()) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, byteCount);
    m_eventLog.add("SendByteCount", text);
    std::snprintf(text, sizeof text, "%u", bytesPerSec);
    m_eventLog.add("SendBytesPerSec", text);
  }
  forward([&](ProgressEventSink& s) { s.sendRate(byteCount, bytesPerSec); });
}

void TaskEventBridge::receiveRate(std::int64_t byteCount, std::uint32_t bytesPerSec) {
  if (get_KeepEventLog()) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, byteCount);
    m_eventLog.add("RecvByteCount", text);
    std::snprintf(text, sizeof text, "%u", bytesPerSec);
    m_eventLog.add("RecvBytesPerSec", text);
  }
  forward([&](ProgressEventSink& s) { s.receiveRate(byteCount, bytesPerSec); });
}

void TaskEventBridge::componentEvent10(void* p, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent10(p, flag); });
}
void TaskEventBridge::componentEvent11(void* p, void* q, std::int32_t n) {
  forward([&](ProgressEventSink& s) { s.componentEvent11(p, q, n); });
}
void TaskEventBridge::componentEvent12(const char* text, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent12(text, flag); });
}
void TaskEventBridge::componentEvent13(const char* text, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent13(text, flag); });
}
void TaskEventBridge::componentEvent14(void* p, void* q, std::uint32_t n) {
  forward([&](ProgressEventSink& s) { s.componentEvent14(p, q, n); });
}
void TaskEventBridge::componentEvent15(const char* text, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent15(text, flag); });
}
void TaskEventBridge::componentEvent16(const char* text, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent16(text, flag); });
}
void TaskEventBridge::componentEvent17(const char* text, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent17(text, flag); });
}
void TaskEventBridge::httpChunked() {
  forward([&](ProgressEventSink& s) { s.httpChunked(); });
}
void TaskEventBridge::httpBeginReceive() {
  forward([&](ProgressEventSink& s) { s.httpBeginReceive(); });
}
void TaskEventBridge::httpEndReceive(bool success) {
  forward([&](ProgressEventSink& s) { s.httpEndReceive(success); });
}
void TaskEventBridge::httpBeginSend() {
  forward([&](ProgressEventSink& s) { s.httpBeginSend(); });
}
void TaskEventBridge::httpEndSend(bool success) {
  forward([&](ProgressEventSink& s) { s.httpEndSend(success); });
}
void TaskEventBridge::httpRedirect(const char* fromUrl, const char* redirectUrl, bool* abort) {
  forward([&](ProgressEventSink& s) { s.httpRedirect(fromUrl, redirectUrl, abort); });
}
void TaskEventBridge::componentEvent24(void* p, void* q, std::int32_t n, bool b, bool* flag) {
  forward([&](ProgressEventSink& s) { s.componentEvent24(p, q, n, b, flag); });
}
void TaskEventBridge::componentEvent25(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                       std::uint32_t e, std::uint32_t f, std::uint32_t g) {
  forward([&](ProgressEventSink& s) { s.componentEvent25(a, b, c, d, e, f, g); });
}

TaskEventBridgeScope::TaskEventBridgeScope(TaskEventBridge& bridge, ProgressEventSink* callerSink, bool clearAbort)
    : m_bridge(bridge) {
  bridge.ClearEventLog();
  if (clearAbort) bridge.clearAbortRequest();
  bridge.setCallerSink(callerSink);
}

TaskEventBridgeScope::~TaskEventBridgeScope() { m_bridge.setCallerSink(nullptr); }
