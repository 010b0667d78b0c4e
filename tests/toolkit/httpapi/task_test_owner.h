#pragma once
// The object a background task runs on in these tests: the HTTP settings
// with a task state, as the HTTP object stacks them, telling when it dies.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "toolkit/httpapi/http_settings.h"
#include "toolkit/httpapi/http_task_state.h"

namespace httpapi_test {

class TaskOwner : public HttpSettings, public HttpTaskState {
 public:
  explicit TaskOwner(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~TaskOwner() override {
    if (m_destroyed) m_destroyed->fetch_add(1);
  }

 private:
  std::atomic<int>* m_destroyed;
};

// A gate a task waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_open; });
  }
  void close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = false;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Yields until the condition holds; the bound only keeps a broken build
// from hanging the run.
template <class Condition>
bool eventually(Condition condition) {
  for (long i = 0; i < 50000000L; ++i) {
    if (condition()) return true;
    std::this_thread::yield();
  }
  return condition();
}

}  // namespace httpapi_test
