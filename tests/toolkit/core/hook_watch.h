/*
 * Installs an observer that sorts failure hooks into two process-wide atomic counters, and puts
 * the previous observer back on destruction. A new watch zeroes both counters, so a nested one
 * would wipe the counts of the watch around it.
 */
#pragma once
// Counts the failure hooks for the duration of one test.
#include <atomic>

#include "toolkit/core/fail_hooks.h"

class HookWatch {
 public:
  HookWatch() {
    invalid() = 0;
    asserts() = 0;
    m_previous = setFailHookObserver(&HookWatch::observe);
  }
  ~HookWatch() { setFailHookObserver(m_previous); }
  int invalidCount() const { return invalid().load(); }
  int assertCount() const { return asserts().load(); }

 private:
  static std::atomic<int>& invalid() {
    static std::atomic<int> n{0};
    return n;
  }
  static std::atomic<int>& asserts() {
    static std::atomic<int> n{0};
    return n;
  }
  static void observe(FailHook which) {
    (which == FailHook::InvalidObject ? invalid() : asserts()).fetch_add(1);
  }
  FailHookObserver m_previous;
};
