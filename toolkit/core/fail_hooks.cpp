#include "toolkit/core/fail_hooks.h"

#include <atomic>

namespace {
std::atomic<FailHookObserver> g_observer{nullptr};

void notify(FailHook which) {
  if (FailHookObserver o = g_observer.load(std::memory_order_acquire)) o(which);
}
}  // namespace

void reportInvalidObject(std::int32_t) { notify(FailHook::InvalidObject); }

void reportAssertFailure(std::int32_t) { notify(FailHook::AssertFailure); }

std::int32_t checkInRange(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  if (v < lo || v > hi) reportInvalidObject(0);
  return v;
}

FailHookObserver setFailHookObserver(FailHookObserver observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}
