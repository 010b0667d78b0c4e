#pragma once
// The counting semaphore behind every green light of the thread pool and
// the stream buffer. At most nine releases are ever pending: a green light
// given while nine are waiting to be taken releases nothing and still
// counts as given.
#include <atomic>
#include <cstdint>

#include "platform/kernel32/win_types.h"

class LogSink;

inline constexpr std::uint32_t kSemaphoreTag = 0x57CBF2E1u;

class Semaphore {
 public:
  static constexpr std::int32_t kMaxCount = 500;
  static constexpr std::int32_t kMaxPending = 9;

  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  virtual ~Semaphore();

  // Count 1 when initialState is 1, else 0. Null, with the last Windows
  // error and "Failed to create semaphore." in the log, when it cannot be
  // made.
  static Semaphore* create(std::int32_t initialState, LogSink* log);

  // True when a green light was taken. A time-out is no failure: false with
  // timedOut set and nothing logged.
  bool wait(std::uint32_t timeoutMs, bool* timedOut, LogSink* log);
  bool giveGreenLight(LogSink* log);

  std::int32_t pendingReleases() const { return m_pending.load(std::memory_order_relaxed); }
  bool isValid() const { return m_tag == kSemaphoreTag; }

 private:
  Semaphore(HANDLE handle, std::int32_t initial) : m_handle(handle), m_pending(initial) {}

  std::uint32_t m_tag = kSemaphoreTag;
  HANDLE m_handle;
  // Releases given minus waits that took one; it only caps the releases.
  std::atomic<std::int32_t> m_pending;
};
