#include "toolkit/io/thread_pool.h"

#include <mutex>
#include <new>
#include <string>

#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/toolkit_lifetime.h"
#include "toolkit/io/process_settings.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/io/semaphore.h"
#include "toolkit/io/task.h"

namespace {

// Creation, destruction and the pool pointer change under this lock; it is
// held only for short steps, never while waiting for a thread.
std::mutex g_stateLock;
// One finalization at a time.
std::mutex g_finalizeLock;

std::atomic<ThreadPool*> g_pool{nullptr};
std::atomic<bool> g_poolStarted{false};
std::atomic<bool> g_poolInitializing{false};
std::atomic<bool> g_poolDestroying{false};
std::atomic<bool> g_managerRunning{false};

constexpr std::uint32_t kWaitStepMs = 1000;
constexpr std::uint32_t kIdleStopMs = 60000;
constexpr std::int32_t kWorkersKeptIdle = 10;
constexpr std::uint32_t kShutdownTaskWaitMs = 30000;
// What a woken worker that holds no task needs to leave its loop.
constexpr std::uint32_t kWorkerExitWaitMs = 2000;

bool pristine() {
  return !g_poolStarted && !g_poolInitializing && !threadPoolFinalizing() && !g_poolDestroying &&
         !g_managerRunning && !g_pool.load();
}

void poolLine(const char* message) { threadPoolLogLine(0, message, nullptr); }

}  // namespace

bool isThreadPoolPristine() {
  std::lock_guard lock(g_stateLock);
  return pristine();
}

// ThreadPoolWorker -----------------------------------------------------------------

ThreadPoolWorker::ThreadPoolWorker(ThreadPool* pool, std::int32_t index) : m_pool(pool), m_threadIndex(index) {
  m_pool->incRef();
}

ThreadPoolWorker::~ThreadPoolWorker() {
  m_state = kWorkerDestroyed;
  delete m_greenLight;
  m_greenLight = nullptr;
  dropTask(true);
  if (m_thread) CloseHandle(m_thread);
  m_thread = nullptr;
  m_pool->decRef();
  m_tag = 0;
}

ThreadPoolWorker* ThreadPoolWorker::create(ThreadPool* pool, std::int32_t index) {
  ThreadPoolWorker* w = new (std::nothrow) ThreadPoolWorker(pool, index);
  if (!w) return nullptr;
  w->incRef();
  threadPoolLogLine(index, "New thread.", nullptr);
  w->m_greenLight = Semaphore::create(0, &w->m_logger);
  if (!w->m_greenLight) {
    threadPoolLogLine(index, "Failed to create semaphore.", nullptr);
    w->decRef();
    return nullptr;
  }
  return w;
}

bool ThreadPoolWorker::startThread() {
  incRef();  // the thread's own reference
  m_thread = CreateThread(nullptr, 0, &ThreadPoolWorker::threadProc, this, 0, nullptr);
  if (m_thread) return true;
  decRef();
  return false;
}

DWORD ThreadPoolWorker::threadProc(void* param) {
  auto* w = static_cast<ThreadPoolWorker*>(param);
  w->threadLoop();
  w->decRef();
  return 0;
}

bool ThreadPoolWorker::join(std::uint32_t maxMs) {
  return m_thread && WaitForSingleObject(m_thread, maxMs) == WAIT_OBJECT_0;
}

void ThreadPoolWorker::line(const char* message) {
  if (!threadPoolLogOn()) return;
  TaskBase* task = nullptr;
  {
    LockGuard lock(this);
    task = m_task.load(std::memory_order_acquire);
    if (task && TaskBase::hasTaskTag(task))
      task->incRef();
    else
      task = nullptr;
  }
  if (!task) {
    threadPoolLogLine(m_threadIndex, message, nullptr);
    return;
  }
  MultiString detail;
  task->getUserText(detail);
  threadPoolLogLine(m_threadIndex, message, detail.getUtf8());
  task->decRef();
}

void ThreadPoolWorker::dropTask(bool cancelQueued) {
  TaskBase* task;
  {
    LockGuard lock(this);
    task = m_task.exchange(nullptr, std::memory_order_acq_rel);
  }
  if (!task || !TaskBase::hasTaskTag(task)) return;
  if (cancelQueued && task->cancelQueued()) threadPoolLogLine(m_threadIndex, "Canceled task because thread has been told to exit.", nullptr);
  task->decRef();
}

bool ThreadPoolWorker::assignTask(TaskBase* task, std::int32_t* pending) {
  if (!isValid()) return false;
  if (pending) *pending = -1;
  if (!task || !m_greenLight) return false;
  if (!TaskBase::hasTaskTag(task)) {
    reportInvalidObject(0);
    return false;
  }
  {
    LockGuard lock(this);
    if (m_task.load(std::memory_order_acquire)) {
      // Out of the queue and held by no worker: canceled, so that no Wait
      // on it runs for ever.
      task->cancelQueued();
      task->decRef();
      threadPoolLogLine(m_threadIndex, "Task already exists!", nullptr);
      return false;
    }
    m_task.store(task, std::memory_order_release);
  }
  // A worker that cannot be given its green light keeps the task; it takes
  // it up after its next one-second wait.
  if (!m_greenLight->giveGreenLight(&m_logger)) {
    threadPoolLogLine(m_threadIndex, "Failed to give green light.", nullptr);
    return false;
  }
  if (pending) *pending = m_greenLight->pendingReleases();
  return true;
}

bool ThreadPoolWorker::wake(std::int32_t* pending) {
  if (!isValid()) return false;
  if (pending) *pending = -1;
  if (!m_greenLight) {
    threadPoolLogLine(m_threadIndex, "No semaphore to give green light.", nullptr);
    return false;
  }
  if (!m_greenLight->giveGreenLight(&m_logger)) {
    threadPoolLogLine(m_threadIndex, "Failed to give green light to worker thread.", nullptr);
    return false;
  }
  if (pending) *pending = m_greenLight->pendingReleases();
  return true;
}

// The worker's loop: wait for a green light (one second at a time), run the
// task it was handed, mark itself idle and tell the pool; leave when told
// to exit, when its pool is gone, or when a wait fails.
void ThreadPoolWorker::threadLoop() {
  if (!isValid()) return;
  line("Thread loop starting...");
  m_started = true;
  if (!m_greenLight) {
    m_state = kWorkerEnded;
    return;
  }
  while (!m_exitRequested) {
    if (g_pool.load(std::memory_order_acquire) != m_pool) {
      line("The threadPool thread is gone...");
      m_exitRequested = true;
    } else if (!hasTask()) {
      line("Waiting for green light...");
      m_state = kWorkerWaiting;
      bool timedOut = false;
      const bool woken = m_greenLight->wait(kWaitStepMs, &timedOut, &m_logger);
      if (!isValid()) return;
      m_state = kWorkerAwake;
      if (woken) {
        if (!m_exitRequested && !hasTask()) {
          line("Received green light, but there is nothing to do...");
          continue;
        }
      } else if (!timedOut) {
        m_exitRequested = true;
      } else if (!m_exitRequested) {
        continue;
      }
    }
    if (!isValid()) return;
    if (m_exitRequested) {
      line("Noticed exit-thread signal.");
      dropTask(true);
      break;
    }
    TaskBase* task = m_task.load(std::memory_order_acquire);
    if (task && !TaskBase::hasTaskTag(task)) {
      m_task.store(nullptr, std::memory_order_release);
      task = nullptr;
    }
    if (task) {
      if (task->statusCode() != kTaskQueued || task->isCanceled()) {
        threadPoolLogNameValue(m_threadIndex, "cannotRunTaskInState", task->statusWord());
        if (task->isCanceled()) task->moveStatus(kTaskQueued, kTaskCanceled);
        dropTask(false);
        continue;
      }
      line("Calling task function...");
      m_state = kWorkerRunning;
      task->run(nullptr);
      m_logger.logData("taskStatus", task->statusWord());
      dropTask(false);
    }
    m_idleSinceTick = GetTickCount();
    if (m_exitRequested) {
      line("Noticed exit-thread signal.");
      break;
    }
    // The next waiting task, taken at once: a free worker keeps no task
    // waiting, and the manager is not woken for every task that ends.
    if (m_pool->handOverNext(this)) continue;
    // Idle from here on, so that the manager woken by the signal below can
    // hand this worker the next task at once.
    m_state = kWorkerWaiting;
    m_pool->signal();
  }
  m_state = kWorkerEnded;
  line("Exiting thread procedure.");
  m_exited = true;
}

// ThreadPool -----------------------------------------------------------------------

ThreadPool::~ThreadPool() {
  cancelWaitingTasks();
  for (ThreadPoolWorker* w : m_workers) w->decRef();
  m_workers.clear();
  delete m_greenLight;
  m_greenLight = nullptr;
  if (m_managerThread) CloseHandle(m_managerThread);
  m_managerThread = nullptr;
  m_tag = 0;
}

ThreadPool* ThreadPool::create(LogSink* log) {
  ThreadPool* pool = new (std::nothrow) ThreadPool();
  if (!pool) return nullptr;
  pool->incRef();
  pool->m_greenLight = Semaphore::create(0, log);
  if (!pool->m_greenLight) {
    if (log) log->logError("Failed to create semaphore.");
    pool->decRef();
    return nullptr;
  }
  return pool;
}

bool ThreadPool::startManager(LogSink* log) {
  incRef();  // the manager thread's own reference
  // Running from here on, so that no second pool can start before this
  // manager thread has returned.
  g_managerRunning = true;
  m_managerThread = CreateThread(nullptr, 0, &ThreadPool::managerProc, this, 0, nullptr);
  if (m_managerThread) return true;
  if (log) log->logLastWindowsError();
  g_managerRunning = false;
  decRef();
  return false;
}

DWORD ThreadPool::managerProc(void* param) {
  auto* pool = static_cast<ThreadPool*>(param);
  pool->managerLoop();
  g_managerRunning = false;
  pool->decRef();
  return 0;
}

void ThreadPool::line(const char* message) { poolLine(message); }

void ThreadPool::lineInt(const char* name, std::int64_t value) {
  if (threadPoolLogOn()) poolLine((std::string(name) + ": " + std::to_string(value)).c_str());
}

// The manager: wake on a green light (a task was queued or a worker is
// free) or after each second, hand out what is waiting, and leave on the
// shutdown signal or a failure; leaving always destroys the pool.
void ThreadPool::managerLoop() {
  if (!isValid()) return;
  line("---- Starting threadPool thread ----");
  lineInt("threadPoolSize", threadPoolSize());
  bool logWaiting = true;
  while (!m_shutdownSignal) {
    if (!isValid()) return;
    if (logWaiting) line("waiting for green light...");
    bool timedOut = false;
    const bool woken = m_greenLight->wait(kWaitStepMs, &timedOut, &m_logger);
    if (!isValid()) return;
    if (m_shutdownSignal) {
      line("noticed shutdown signal...");
      break;
    }
    if (!woken && !timedOut) {
      line("failed to wait for green light...");
      break;
    }
    if (!woken) logWaiting = false;
    // Also after a time-out: a task whose green light was lost to the cap
    // on pending releases still starts.
    if (!handleNewWork()) {
      line("error returned from handling new work...");
      break;
    }
    if (woken && isValid()) stopIdleWorker();
  }
  line("---- Exiting threadPool thread ----");
  if (!isValid()) return;
  destroyThreadPool();
  g_poolStarted = false;
  g_poolInitializing = false;
}

bool ThreadPool::handleNewWork() {
  for (bool first = true;; first = false) {
    // Finalization waits for the manager: it stops handing out at once.
    if (m_shutdownSignal) return true;
    ThreadPoolWorker* worker = nullptr;
    TaskBase* task = nullptr;
    {
      LockGuard lock(this);
      if (m_waitingTasks.empty()) {
        if (first) line("No waiting tasks, nothing to do.");
        return true;
      }
      for (ThreadPoolWorker* w : m_workers)
        if (w->isIdle()) {
          worker = w;
          line("found idle thread.");
          break;
        }
      if (!worker) {
        if (static_cast<std::int32_t>(m_workers.size()) >= threadPoolSize()) {
          line("max number of thread already running.");
          lineInt("threadPoolSize", threadPoolSize());
          return true;
        }
        worker = createWorker();
        if (!worker) {
          line("failed to create worker thread.");
          return false;
        }
        try {
          m_workers.push_back(worker);
        } catch (...) {
          worker->m_exitRequested = true;
          worker->wake(nullptr);
          worker->decRef();
          return false;
        }
      }
      task = m_waitingTasks.front();
      m_waitingTasks.pop_front();
    }
    if (!TaskBase::hasTaskTag(task)) {
      reportInvalidObject(0);
      line("Internal error: invalid task object.");
      return false;
    }
    if (task->isCanceled()) {
      line("Task is already canceled, discarding it.");
      task->decRef();
      continue;
    }
    line("Starting a new task...");
    if (!worker->assignTask(task, nullptr)) {
      line("Failed to start task.");
      return false;
    }
  }
}

ThreadPoolWorker* ThreadPool::createWorker() {
  if (!isValid()) return nullptr;
  line("Creating worker thread...");
  const std::int32_t index = m_nextThreadIndex++;
  ThreadPoolWorker* w = ThreadPoolWorker::create(this, index);
  if (!w) {
    line("Failed to create worker thread object.");
    return nullptr;
  }
  if (!w->startThread()) {
    line("Failed to start worker thread.");
    w->decRef();
    line("Worker thread did not start.");
    return nullptr;
  }
  line("Waiting for worker thread to start...");
  for (int i = 0; i < 1000 && !w->started(); ++i) Sleep(1);
  line("Worker thread started.");
  return w;
}

void ThreadPool::stopIdleWorker() {
  LockGuard lock(this);
  const std::int32_t count = static_cast<std::int32_t>(m_workers.size());
  for (std::int32_t i = count - 1; i >= 0; --i) {
    ThreadPoolWorker* w = m_workers[static_cast<std::size_t>(i)];
    if (w->hasTask()) continue;
    const std::uint32_t idleSince = w->idleSinceTick();
    if (idleSince != 0 && GetTickCount() > idleSince + kIdleStopMs && count > kWorkersKeptIdle) {
      line("Stopping a thread that has been idle for too long...");
      w->m_exitRequested = true;
      w->wake(nullptr);
      lineInt("numThreadsLeft", count - 1);
      m_workers.erase(m_workers.begin() + i);
      // Kept until shutdown joins its thread.
      try {
        m_retired.push_back(w);
      } catch (...) {
        w->decRef();
      }
    }
    return;
  }
}

bool ThreadPool::handOverNext(ThreadPoolWorker* worker) {
  LockGuard lock(this);
  // A worker told to exit takes nothing more: it would only cancel it.
  if (m_closed || m_shutdownSignal || worker->m_exitRequested) return false;
  while (!m_waitingTasks.empty()) {
    TaskBase* task = m_waitingTasks.front();
    m_waitingTasks.pop_front();
    if (!TaskBase::hasTaskTag(task)) {
      reportInvalidObject(0);
      line("Internal error: invalid task object.");
      continue;
    }
    if (task->isCanceled()) {
      line("Task is already canceled, discarding it.");
      task->decRef();
      continue;
    }
    LockGuard workerLock(worker);
    worker->m_task.store(task, std::memory_order_release);
    return true;
  }
  return false;
}

bool ThreadPool::queueTask(TaskBase* task, LogSink* log) {
  if (!isValid() || !task || !TaskBase::hasTaskTag(task)) return false;
  if (!m_greenLight) {
    if (log) log->logError("No semaphore for queueing task on thread pool.");
    return false;
  }
  LockGuard lock(this);
  if (m_closed) {
    if (log) log->logError("The thread pool is shutting down.");
    return false;
  }
  try {
    m_waitingTasks.push_back(task);
  } catch (...) {
    return false;
  }
  task->incRef();
  task->setStatus(kTaskQueued);
  // While every worker is busy and no more may be made, the manager has
  // nothing to do: the next worker that finishes takes the task (and one
  // that finds nothing waiting marks itself idle before it signals).
  if (!hasFreeOrNewWorker()) return true;
  if (!m_greenLight->giveGreenLight(log)) {
    if (log) log->logError("Failed to give the green light to the thread pool thread.");
    return false;
  }
  return true;
}

bool ThreadPool::hasFreeOrNewWorker() {
  if (static_cast<std::int32_t>(m_workers.size()) < threadPoolSize()) return true;
  for (ThreadPoolWorker* w : m_workers)
    if (w->isIdle()) return true;
  return false;
}

bool ThreadPool::signal() { return isValid() && m_greenLight && m_greenLight->giveGreenLight(&m_logger); }

std::int32_t ThreadPool::workerCount() {
  LockGuard lock(this);
  return static_cast<std::int32_t>(m_workers.size());
}

std::int32_t ThreadPool::workerIndexAt(std::int32_t i) {
  LockGuard lock(this);
  if (i < 0 || i >= static_cast<std::int32_t>(m_workers.size())) return 0;
  return m_workers[static_cast<std::size_t>(i)]->threadIndex();
}

std::int32_t ThreadPool::waitingCount() {
  LockGuard lock(this);
  return static_cast<std::int32_t>(m_waitingTasks.size());
}

void ThreadPool::shutdown() {
  if (!isValid()) return;
  std::vector<ThreadPoolWorker*> workers;
  {
    LockGuard lock(this);
    line("Shutting down thread pool...");
    lineInt("numExistingThreads", static_cast<std::int64_t>(m_workers.size()));
    m_closed = true;
    workers.swap(m_workers);
    for (ThreadPoolWorker* w : workers) {
      w->m_exitRequested = true;
      // A task the worker runs now is asked to abort: it ends "aborted".
      {
        LockGuard workerLock(w);
        TaskBase* task = w->m_task.load(std::memory_order_acquire);
        if (task && TaskBase::hasTaskTag(task)) task->requestAbort();
      }
      w->wake(nullptr);
    }
    for (ThreadPoolWorker* w : m_retired) workers.push_back(w);
    m_retired.clear();
  }
  waitForTasks(workers, kShutdownTaskWaitMs);
  // Each worker's thread is joined, the wait bounded: a task method that
  // never returns keeps its worker (and, through it, this pool) alive.
  for (ThreadPoolWorker* w : workers) {
    w->join(kWorkerExitWaitMs);
    w->decRef();
  }
  cancelWaitingTasks();
  Sleep(10);
  line("Thread pool shutdown complete.");
  m_shutdownComplete = true;
}

void ThreadPool::waitForTasks(const std::vector<ThreadPoolWorker*>& workers, std::uint32_t maxMs) {
  line("Waiting for existing tasks to finish...");
  lineInt("numExistingThreads", static_cast<std::int64_t>(workers.size()));
  const std::uint32_t start = GetTickCount();
  for (std::size_t i = workers.size(); i-- > 0;) {
    lineInt("threadIndex", static_cast<std::int64_t>(i));
    lineInt("threadState", workers[i]->state());
    while (workers[i]->hasTask()) {
      if (GetTickCount() - start > maxMs) return;
      Sleep(50);
    }
  }
}

void ThreadPool::cancelWaitingTasks() {
  LockGuard lock(this);
  if (m_waitingTasks.empty()) return;
  line("Canceling waiting tasks...");
  lineInt("numWaitingTasks", static_cast<std::int64_t>(m_waitingTasks.size()));
  while (!m_waitingTasks.empty()) {
    TaskBase* task = m_waitingTasks.front();
    m_waitingTasks.pop_front();
    if (!TaskBase::hasTaskTag(task)) continue;
    task->setCanceled();
    task->moveStatus(kTaskQueued, kTaskCanceled);
    task->decRef();
  }
}

// The process-wide pool ------------------------------------------------------------

ThreadPool* getThreadPool(LogSink* log) {
  std::lock_guard lock(g_stateLock);
  if (ThreadPool* pool = g_pool.load()) {
    pool->incRef();
    return pool;
  }
  if (!pristine()) {
    if (log) log->logError("The thread pool must be in the pristine state to be created.");
    return nullptr;
  }
  g_poolInitializing = true;
  ThreadPool* pool = ThreadPool::create(log);
  if (!pool) {
    g_poolInitializing = false;
    return nullptr;
  }
  {
    LogContextGuard context(log, "startupThreadPool");
    if (!pool->startManager(log)) {
      pool->decRef();
      g_poolInitializing = false;
      if (log) log->logError("Failed to start threadPool thread.");
      return nullptr;
    }
  }
  g_pool = pool;
  g_poolStarted = true;
  g_poolInitializing = false;
  registerCleanupStep(CleanupStep::kThreadPool, &finalizeThreadPool);
  pool->incRef();
  return pool;
}

ThreadPool* currentThreadPool() {
  std::lock_guard lock(g_stateLock);
  ThreadPool* pool = g_pool.load();
  if (pool) pool->incRef();
  return pool;
}

void destroyThreadPool() {
  ThreadPool* pool;
  {
    std::lock_guard lock(g_stateLock);
    if (g_poolDestroying) return;
    g_poolDestroying = true;
    pool = g_pool.exchange(nullptr);
  }
  if (pool) {
    pool->shutdown();
    pool->decRef();
  }
  std::lock_guard lock(g_stateLock);
  g_poolDestroying = false;
}

void finalizeThreadPool() {
  std::lock_guard serial(g_finalizeLock);
  ThreadPool* pool;
  {
    std::lock_guard lock(g_stateLock);
    if (pristine()) return;
    // From here on every monitor of an asynchronous call aborts.
    setThreadPoolFinalizing(true);
    pool = g_pool.load();
    if (pool) pool->incRef();
  }
  if (pool) {
    pool->m_shutdownSignal = true;
    pool->signal();
  }
  for (int i = 0; i < 1100 && g_managerRunning; ++i) Sleep(30);
  destroyThreadPool();
  if (pool) {
    // The manager returns right after it has destroyed the pool.
    if (pool->m_managerThread) WaitForSingleObject(pool->m_managerThread, kWorkerExitWaitMs);
    pool->decRef();
  }
  MultiString none;
  setThreadPoolLogPath(none);
  std::lock_guard lock(g_stateLock);
  g_poolStarted = false;
  setThreadPoolFinalizing(false);
}
