#include "toolkit/io/semaphore.h"

#include <new>

#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_sync.h"
#include "toolkit/core/log_sink.h"

Semaphore::~Semaphore() {
  if (m_handle) CloseHandle(m_handle);
  m_handle = nullptr;
  m_tag = 0;
}

Semaphore* Semaphore::create(std::int32_t initialState, LogSink* log) {
  const LONG initial = initialState == 1 ? 1 : 0;
  HANDLE h = CreateSemaphoreW(nullptr, initial, kMaxCount, nullptr);
  if (!h) {
    if (log) {
      log->logLastWindowsError();
      log->logError("Failed to create semaphore.");
    }
    return nullptr;
  }
  Semaphore* s = new (std::nothrow) Semaphore(h, initial);
  if (!s) {
    CloseHandle(h);
    if (log) log->logError("Failed to create semaphore.");
  }
  return s;
}

bool Semaphore::wait(std::uint32_t timeoutMs, bool* timedOut, LogSink* log) {
  if (!isValid()) return false;
  if (timedOut) *timedOut = false;
  if (!m_handle) {
    if (log) log->logError("No semaphore.");
    return false;
  }
  const DWORD r = WaitForSingleObject(m_handle, timeoutMs);
  if (r == WAIT_OBJECT_0) {
    m_pending.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }
  if (r == WAIT_TIMEOUT) {
    if (timedOut) *timedOut = true;
    return false;
  }
  if (log) {
    log->logDataUint("dwWaitResult", r);
    log->logLastWindowsError();
    log->logError("Wait on semaphore failed.");
  }
  return false;
}

bool Semaphore::giveGreenLight(LogSink* log) {
  if (!isValid()) return false;
  if (m_pending.load(std::memory_order_relaxed) >= kMaxPending) return true;
  if (!m_handle) {
    if (log) log->logError("No semaphore.");
    return false;
  }
  // Counted before the release, so that a waiter that takes it at once
  // never drives the count below what is really pending.
  m_pending.fetch_add(1, std::memory_order_relaxed);
  if (ReleaseSemaphore(m_handle, 1, nullptr)) return true;
  m_pending.fetch_sub(1, std::memory_order_relaxed);
  if (log) {
    log->logLastWindowsError();
    log->logError("Release semaphore failed.");
  }
  return false;
}
