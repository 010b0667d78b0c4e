#pragma once
// The process-wide thread pool that runs started tasks.
//
// One manager thread sleeps on the pool's green light. Each time it wakes
// (a task was queued, a worker finished, or a second went by) it hands the
// oldest waiting tasks to idle workers, making new workers up to
// threadPoolSize(), and stops at most one worker that has been idle for
// more than a minute while more than ten exist. Each worker sleeps on its
// own green light until it is handed a task, runs it, marks itself idle and
// gives the manager its green light.
//
// Lifetime: the pool, its manager and every worker hold counted references
// on each other where they use each other, so nothing is freed while a
// thread still uses it. Finalizing makes every monitor of an asynchronous
// call answer its abort checks with an abort, asks the running tasks to
// abort, stops the manager and the workers (joined, each wait bounded),
// cancels the tasks still waiting and leaves the pool state pristine: the
// next task starts a new pool whose first worker is worker 1 again.
//
// Lock order: a task's lock before the pool's lock. The pool's lock is
// never held while waiting for a task to end.
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/kernel32/win_types.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/thread_pool_log.h"

class LogSink;
class Semaphore;
class TaskBase;
class ThreadPool;

inline constexpr std::uint32_t kThreadPoolTag = 0xDEFE2276u;
inline constexpr std::uint32_t kThreadPoolWorkerTag = 0x9105D3BBu;

// The states of a worker.
enum WorkerState : std::int32_t {
  kWorkerConstructed = 0,
  kWorkerEnded = 1,
  kWorkerDestroyed = 2,
  kWorkerRunning = 3,
  kWorkerWaiting = 4,
  kWorkerAwake = 5,
};

class ThreadPoolWorker : public SharedObject {
 public:
  ~ThreadPoolWorker() override;

  // Hands the task over (its reference passes to the worker) and gives the
  // worker's green light; pending gets the worker's pending releases.
  bool assignTask(TaskBase* task, std::int32_t* pending);
  bool wake(std::int32_t* pending);
  bool hasTask() const { return isValid() && m_task.load(std::memory_order_acquire) != nullptr; }
  // Holds no task and waits for one (or is about to).
  bool isIdle() const { return !hasTask() && m_state.load(std::memory_order_acquire) == kWorkerWaiting; }

  bool isValid() const { return m_tag == kThreadPoolWorkerTag; }
  std::int32_t threadIndex() const { return m_threadIndex; }
  std::int32_t state() const { return m_state.load(std::memory_order_acquire); }
  std::uint32_t idleSinceTick() const { return m_idleSinceTick.load(std::memory_order_acquire); }
  bool started() const { return m_started.load(std::memory_order_acquire); }
  bool exited() const { return m_exited.load(std::memory_order_acquire); }

 private:
  friend class ThreadPool;
  ThreadPoolWorker(ThreadPool* pool, std::int32_t index);

  static ThreadPoolWorker* create(ThreadPool* pool, std::int32_t index);
  bool startThread();
  static DWORD threadProc(void* param);
  void threadLoop();
  // Ends the wait for the thread (bounded); true when it has ended.
  bool join(std::uint32_t maxMs);
  // A line with the worker's index and, as detail, the held task's text.
  void line(const char* message);
  void dropTask(bool cancelQueued);

  std::uint32_t m_tag = kThreadPoolWorkerTag;
  ThreadPoolLogger m_logger;
  std::atomic<TaskBase*> m_task{nullptr};
  Semaphore* m_greenLight = nullptr;
  ThreadPool* m_pool;  // one reference held
  const std::int32_t m_threadIndex;
  std::atomic<bool> m_exitRequested{false};
  std::atomic<bool> m_exited{false};
  std::atomic<bool> m_started{false};
  std::atomic<std::uint32_t> m_idleSinceTick{0};
  std::atomic<std::int32_t> m_state{kWorkerConstructed};
  HANDLE m_thread = nullptr;
};

class ThreadPool : public SharedObject {
 public:
  ~ThreadPool() override;

  // Appends the task to the waiting queue with status 3 "queued" and wakes
  // the manager. False (the task untouched) once the pool is shut down.
  bool queueTask(TaskBase* task, LogSink* log);
  // A worker is free.
  bool signal();

  bool isValid() const { return m_tag == kThreadPoolTag; }
  std::int32_t workerCount();
  // The index of the worker at position i, 0 when there is none.
  std::int32_t workerIndexAt(std::int32_t i);
  std::int32_t waitingCount();
  bool shutdownComplete() const { return m_shutdownComplete.load(std::memory_order_acquire); }

 private:
  friend class ThreadPoolWorker;
  friend ThreadPool* getThreadPool(LogSink* log);
  friend void finalizeThreadPool();
  friend void destroyThreadPool();
  ThreadPool() = default;

  static ThreadPool* create(LogSink* log);
  bool startManager(LogSink* log);
  static DWORD managerProc(void* param);
  void managerLoop();
  // Hands waiting tasks to idle or new workers while both exist; false on
  // a failure that ends the manager.
  bool handleNewWork();
  ThreadPoolWorker* createWorker();
  void stopIdleWorker();
  // Gives the worker that just finished a task the next waiting one; false
  // when none is waiting (or the pool is shutting down).
  bool handOverNext(ThreadPoolWorker* worker);
  // Under the pool's lock: a worker is idle, or another may be made.
  bool hasFreeOrNewWorker();
  void shutdown();
  // Waits (without the pool's lock) while one of the workers holds a task.
  void waitForTasks(const std::vector<ThreadPoolWorker*>& workers, std::uint32_t maxMs);
  void cancelWaitingTasks();
  void line(const char* message);
  void lineInt(const char* name, std::int64_t value);

  std::uint32_t m_tag = kThreadPoolTag;
  Semaphore* m_greenLight = nullptr;
  std::atomic<bool> m_shutdownSignal{false};
  std::atomic<bool> m_shutdownComplete{false};
  // Set under the pool's lock when shutdown starts: no task is queued after.
  bool m_closed = false;
  std::int32_t m_nextThreadIndex = 1;
  // Each slot holds one reference.
  std::vector<ThreadPoolWorker*> m_workers;
  // Workers stopped for being idle, until shutdown joins their threads.
  std::vector<ThreadPoolWorker*> m_retired;
  std::deque<TaskBase*> m_waitingTasks;
  ThreadPoolLogger m_logger;
  HANDLE m_managerThread = nullptr;
};

// The pool, created with its manager thread on first use, with one counted
// reference for the caller (who releases it); null on failure, with the
// reason in the log. Two threads that start the first tasks make one pool.
ThreadPool* getThreadPool(LogSink* log);
// The current pool with a reference for the caller, or null; makes none.
ThreadPool* currentThreadPool();
// Stops and deletes the pool and switches the pool's log file off; nothing
// while the pool state is pristine. Calls from several threads run one
// after the other.
void finalizeThreadPool();
// Shuts the current pool down and lets it go.
void destroyThreadPool();
bool isThreadPoolPristine();
