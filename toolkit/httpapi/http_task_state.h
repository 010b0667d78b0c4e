#pragma once
// HttpTaskState: the background task of an HTTP object. With BackgroundMode
// on, a task-capable method records its arguments and a method id, starts
// one thread and returns at once; the thread runs the method's synchronous
// body on the recorded arguments and keeps the result here until the next
// task starts. One task at a time per object.
//
// Threads: the state flags are atomics and the result slots have a lock of
// their own, so polling never waits for the object's lock, which the worker
// holds for its whole run. Every result is written before TaskFinished
// turns true (release) and is read after it (acquire). The worker also
// holds a reference on its object, so an owner that lets go of it while a
// task runs frees nothing until the task has ended.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/kernel32/win_sync.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/context_log.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/httpapi/task_event_bridge.h"

class SharedObject;
class HttpTaskState;

// The body a method id runs on the worker: it reads its arguments from the
// task, runs the synchronous method with no caller's sink and taskLog as
// its log, stores its output with the result setters and returns the
// task's success flag. Running in a task, the body leaves the abort
// request as it finds it (AbortTask may already have been called).
using HttpTaskMethod = bool (*)(HttpTaskState& task, ImplBase& owner, LogSink& taskLog);

inline constexpr std::int32_t kHttpTaskMaxMethodId = 63;
// The method of an id (1..kHttpTaskMaxMethodId); null removes it. Ids
// without a method end their task as failed.
void setHttpTaskMethod(std::int32_t id, HttpTaskMethod method);
HttpTaskMethod httpTaskMethod(std::int32_t id);

// How a task's thread is made. Tests replace it to see a thread that will
// not start; null restores CreateThread. Returns the previous one.
using HttpTaskThreadCreator = HANDLE (*)(LPTHREAD_START_ROUTINE routine, LPVOID argument);
HttpTaskThreadCreator setHttpTaskThreadCreator(HttpTaskThreadCreator creator);

class HttpTaskState {
 public:
  HttpTaskState();
  HttpTaskState(const HttpTaskState&) = delete;
  HttpTaskState& operator=(const HttpTaskState&) = delete;
  virtual ~HttpTaskState();

  bool get_BackgroundMode() const { return m_backgroundMode.load(std::memory_order_relaxed); }
  void put_BackgroundMode(bool on) { m_backgroundMode.store(on, std::memory_order_relaxed); }
  bool get_TaskRunning() const { return m_taskRunning.load(std::memory_order_acquire); }
  bool get_TaskFinished() const { return m_taskFinished.load(std::memory_order_acquire); }
  bool get_TaskSuccess() const { return m_taskSuccess.load(std::memory_order_acquire); }
  void get_TaskResultText(MultiString& out);
  // out is emptied, then gets the bytes.
  void get_TaskResultBytes(ByteBuffer& out);
  std::int32_t get_TaskResultInt();
  void get_TaskLogText(MultiString& out);
  std::int32_t methodId() const { return m_methodId; }

  // The object result of the last object-returning task; the caller owns
  // the reference it gets, and the next call gets null.
  ImplBase* takeBgResultObject();
  // Takes over the caller's reference; the previous object is released.
  void setBgResultObject(ImplBase* object);

  TaskEventBridge& bridge() { return m_bridge; }
  LogSink& taskLog() { return m_taskLog; }

  // True when no task runs; otherwise the error "Cannot do this while
  // background HTTP task on this object instance is running.", the current
  // context left, false.
  bool checkNotBusy(LogSink& log);

  // A task-capable method in background mode, under the owner's lock:
  // marks the task started (and drops a pending abort request), then the
  // caller appends the arguments and calls startTaskThread.
  void beginTask(std::int32_t methodId);
  // The arguments, in the order the method id reads them.
  void appendArgText(const char* utf8);
  void appendArgBytes(const ByteBuffer& bytes);
  // Takes over one reference the caller owns (null is recorded as absent).
  void appendArgObject(SharedObject* object);
  void appendArgInt(std::int32_t value);
  void appendArgBool(bool value);
  void clearArgs();
  std::int32_t numArgs() const { return static_cast<std::int32_t>(m_args.size()); }
  // False when the index is out of range or holds another kind.
  bool argText(std::int32_t index, MultiString& out) const;
  bool argBytes(std::int32_t index, ByteBuffer& out) const;
  // With a reference for the caller; null when absent.
  SharedObject* argObject(std::int32_t index) const;
  bool argInt(std::int32_t index, std::int32_t& out) const;
  bool argBool(std::int32_t index, bool& out) const;

  // Starts the worker on owner (the object this state belongs to), which
  // it keeps a reference on until the task has ended. A thread that cannot
  // be started logs "Failed to start thread" and leaves the task finished
  // and failed.
  bool startTaskThread(ImplBase& owner, LogSink& log);

  // Result setters for the methods the worker runs.
  void setResultText(const char* utf8);
  void setResultTextFrom(MultiString& text);
  void setResultBytes(const ByteBuffer& bytes);
  void setResultInt(std::int32_t value);

 private:
  struct Arg;
  struct WorkerStart;
  static DWORD thread_dispatch_http(LPVOID argument);
  void runTask(ImplBase& owner);
  const Arg* argAt(std::int32_t index, int kind) const;

  std::atomic<bool> m_taskRunning{false};
  std::atomic<bool> m_taskFinished{true};
  std::atomic<bool> m_taskSuccess{false};
  std::vector<std::unique_ptr<Arg>> m_args;
  std::int32_t m_methodId = 0;
  std::atomic<bool> m_backgroundMode{false};
  CriticalSection m_resultLock;
  MultiString m_resultText;
  ByteBuffer m_resultBytes;
  std::int32_t m_resultInt = 0;
  VexmoorLog m_taskLog;
  TaskEventBridge m_bridge;
  std::atomic<ImplBase*> m_bgResult{nullptr};
};

// The frame of a task-capable public method, under the owner's lock: a
// running task refuses it with the busy message; without BackgroundMode
// the synchronous body runs now and its result is returned; otherwise the
// method id is started as a task with the arguments recordArgs appends,
// and the result says whether the thread started. The synchronous body
// enters its own method context and clears a pending abort request.
template <class RecordArgs, class Body>
bool runTaskCapable(ImplBase& owner, HttpTaskState& task, const char* method, std::int32_t methodId,
                    RecordArgs recordArgs, Body body) {
  LockGuard lock(&owner);
  if (task.get_TaskRunning()) {
    owner.enterMethod(method);
    return task.checkNotBusy(owner.getLog());
  }
  if (!task.get_BackgroundMode()) return body();
  owner.enterMethod(method);
  task.beginTask(methodId);
  recordArgs(task);
  const bool started = task.startTaskThread(owner, owner.getLog());
  owner.getLog().leaveContext();
  return started;
}
