#pragma once
// Shared by the task and thread-pool tests: an implementation object whose
// one method waits at a gate (checking for aborts), the task function that
// calls it, and a fixture that leaves the process-wide pool pristine.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "toolkit/core/impl_base.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/task.h"

namespace io_test {

// The method waits until the gate opens, checking for an abort between
// steps, and fails (with an error in its log) when told to.
class GateImpl : public ImplBase {
 public:
  bool work(ProgressEventSink* sink);

  std::atomic<bool> open{true};
  std::atomic<bool> fail{false};
  // Waits for the gate even when asked to abort.
  std::atomic<bool> ignoreAbort{false};
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  // Set for every call that stopped on an abort.
  std::atomic<int> aborted{0};
};

// Owns the creation reference of a counted object.
template <class T>
class Ref {
 public:
  explicit Ref(T* p = new T) : m_p(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (m_p) m_p->decRef();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }

 private:
  T* m_p;
};

// Calls GateImpl::work with the task's sink and stores its bool.
bool gateTaskFunction(ImplBase* caller, TaskImpl* task);

// A loaded task on the gate, with the creation reference.
TaskImpl* makeGateTask(GateImpl& gate);

// A sink whose task-completed event runs a function.
class CompletionSink : public ProgressEventSink {
 public:
  explicit CompletionSink(std::function<void(TaskImpl&)> onDone) : m_onDone(std::move(onDone)) {}
  void taskCompleted(ImplBase* task) override;

 private:
  std::function<void(TaskImpl&)> m_onDone;
};

// Polls (1 ms steps) until done() or the bound; answers done().
bool waitUntil(const std::function<bool()>& done, int maxMs = 10000);

// Puts the pool's size back, finalizes the pool and checks it is pristine.
class PoolTest : public ::testing::Test {
 protected:
  void TearDown() override;
};

// Moves its clock by `stepMs` per sleep (after a real 1 ms), and runs
// `atMs` once the clock passes `triggerMs`.
class FastClock : public WaitClock {
 public:
  std::uint32_t now() override { return m_now; }
  void sleep(std::uint32_t ms) override;

  std::uint32_t stepMs = 1000;
  std::uint32_t triggerMs = 0;
  std::function<void()> atMs;
  std::uint32_t m_now = 5000;
  std::uint32_t sleeps = 0;
};

}  // namespace io_test
