#pragma once
// Tasks: one call of a toolkit method packed with its arguments, so that it
// can run later on a pool worker (Run) or on the calling thread
// (RunSynchronously) and hand back its result.
//
// An asynchronous method builds a TaskImpl on the caller's thread: it pushes
// the arguments, attaches an event router and sets the implementation
// object and the task function (status 2 "loaded"). When the task runs, the
// task function reads the arguments back, calls the synchronous method with
// the task's recording sink as its event sink and stores the result with a
// setter. The status then moves on once and only forward:
//
//   1 empty -> 2 loaded -> 3 queued -> 4 running -> 6 aborted | 7 completed
//                             \-> 5 canceled (Cancel, pool shutdown)
//
// Every status change is one atomic step, so a cancel and a worker that
// starts the task never both win. The final status is published after the
// result, `succeeded` and the error text, so whoever sees it (Wait, the
// small accessors) also sees them.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/progress_event_sink.h"

class CountedObjectHolder;
class LogSink;
class TaskImpl;

inline constexpr std::uint32_t kTaskBaseTag = 0xB92A11CEu;

enum TaskStatus : std::int32_t {
  kTaskEmpty = 1,
  kTaskLoaded = 2,
  kTaskQueued = 3,
  kTaskRunning = 4,
  kTaskCanceled = 5,
  kTaskAborted = 6,
  kTaskCompleted = 7,
};

// "empty" ... "completed"; null outside 1..7.
const char* taskStatusWord(std::int32_t code);
// "TASK_STATUS_EMPTY" ... "TASK_STATUS_COMPLETED"; null outside 1..7.
const char* taskStatusLogName(std::int32_t code);

// One typed argument or result cell. Kinds 1 and 3 mean different things
// as arguments (an implementation object, any pointer, both unowned) and as
// results (int32, uint32); kinds 5, 6 and 7 own what `value` points to.
class TaskArg : public ObjectBase {
 public:
  enum Kind : std::int32_t {
    kNone = 0,
    kImplOrInt = 1,
    kInt64 = 2,
    kPointerOrUlong = 3,
    kBool = 4,
    kString = 5,
    kBytes = 6,
    kObject = 7,
  };

  TaskArg() = default;
  TaskArg(const TaskArg&) = delete;
  TaskArg& operator=(const TaskArg&) = delete;
  ~TaskArg() override;

  // Null when out of memory.
  static TaskArg* create();

  // Frees an owned value; the cell is empty (kind 0) afterwards.
  void reset();
  // The owned value of a kind-5, -6 or -7 cell, else null.
  MultiString* text() const { return kind == kString ? static_cast<MultiString*>(pointer()) : nullptr; }
  ByteBuffer* bytes() const { return kind == kBytes ? static_cast<ByteBuffer*>(pointer()) : nullptr; }
  CountedObjectHolder* holder() const {
    return kind == kObject ? static_cast<CountedObjectHolder*>(pointer()) : nullptr;
  }
  void* pointer() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)); }
  void setPointer(const void* p) { value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)); }

  std::uint64_t value = 0;
  std::int32_t kind = kNone;
};

// What the thread pool knows of a task.
class TaskBase : public ImplBase {
 public:
  TaskBase();
  ~TaskBase() override;

  // Does nothing and answers false; TaskImpl runs its method.
  virtual bool run(LogSink* log);
  // Asks a running task to stop at its next abort check.
  virtual void requestAbort() {}

  // The tag read as raw bytes: false for null and for anything that is no
  // (longer a) task.
  static bool hasTaskTag(const TaskBase* task);
  bool hasTaskTag() const { return hasTaskTag(this); }

  std::int32_t taskId() const { return m_taskId; }
  std::int32_t statusCode() const { return m_status.load(std::memory_order_acquire); }
  // The lower-case word of the current status.
  const char* statusWord() const;
  // Stores the status (and so its word) in one step.
  void setStatus(std::int32_t code) { m_status.store(code, std::memory_order_release); }
  // Moves from `from` to `to` only when the status is still `from`.
  bool moveStatus(std::int32_t from, std::int32_t to);
  // 3 "queued" -> 5 "canceled", with the canceled flag; false when the task
  // is no longer queued.
  bool cancelQueued();

  bool isCanceled() const { return m_canceled.load(std::memory_order_acquire); }
  void setCanceled() { m_canceled.store(true, std::memory_order_release); }

  // A copy of the free text (empties out first); set copies under the lock.
  void getUserText(MultiString& out);
  void setUserText(const MultiString& text);
  // One data line whose value is the status's log name, or the plain number
  // for a code outside 1..7.
  void logTaskStatus(const char* name, LogSink& log) const;

 private:
  std::uint32_t m_taskTag = kTaskBaseTag;
  std::int32_t m_taskId = 0;
  MultiString m_userText;
  std::atomic<std::int32_t> m_status{kTaskEmpty};
  std::atomic<bool> m_canceled{false};
};

// The adapter an asynchronous method supplies: it reads the arguments back,
// calls the synchronous method with task->progressRecord() as its sink and
// stores the result. Its result says that the method was called.
using TaskFunction = bool (*)(ImplBase* caller, TaskImpl* task);

// The source of time for Wait: the tick count and a sleep, replaceable so
// that long waits can be tested without waiting.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::uint32_t now();
  virtual void sleep(std::uint32_t ms);
};

class TaskImpl : public TaskBase {
 public:
  // A new task holding one reference for the caller, status 1; null when
  // out of memory.
  static TaskImpl* create();
  ~TaskImpl() override;

  // Preparation, before the task is handed out. Each appends one cell and
  // answers false, args unchanged, when it cannot be made.
  bool pushStringArg(const char* text, bool utf8);
  bool pushWideStringArg(const char16_t* text);
  bool pushUtf16StringArg(const char16_t* text);
  // Takes over a heap string (also when the push fails: it is then freed).
  bool adoptStringArg(MultiString* text);
  bool pushBoolArg(bool b);
  bool pushInt64Arg(std::int64_t n);
  bool pushImplArg(ImplBase* impl);
  bool pushPointerArg(void* p);
  // Moves the bytes in: the caller's buffer is left empty.
  bool pushBytesArg(ByteBuffer& bytes);
  bool pushBytesCopyArg(const ByteBuffer& bytes);
  // Holds a reference of its own; a null object gives an empty holder.
  bool pushObjectArg(ImplBase* object);

  // Takes ownership of the sink (the call's router); a different one
  // already attached is deleted first.
  bool setEventRouter(ProgressEventSink* router);
  // Holds a reference on caller (dropping a previous caller) and stores the
  // function; the status becomes 2 with a caller, else 1.
  void setTaskFunction(ImplBase* caller, TaskFunction fn);
  // The sink the task function hands to the synchronous method.
  ProgressEventSink* progressRecord() { return &m_events; }
  RecordingEventSink& events() { return m_events; }

  // Unpacking, on the thread that runs the task: false, 0 or null for a
  // missing index or a cell of another kind.
  std::int32_t argKind(std::int32_t index) const;
  std::int32_t argCount() const { return static_cast<std::int32_t>(m_args.size()); }
  bool getStringArg(std::int32_t index, MultiString& out) const;
  bool getBoolArg(std::int32_t index) const;
  std::int64_t getInt64Arg(std::int32_t index) const;
  ImplBase* getImplArg(std::int32_t index) const;
  void* getPointerArg(std::int32_t index) const;
  // Moves the bytes out: the argument is left empty.
  bool getBytesArg(std::int32_t index, ByteBuffer& out);
  // The held object, without a new reference.
  ImplBase* getObjectArg(std::int32_t index) const;

  // Result setters; each replaces the value and the kind of the result.
  void setResultInt(std::int32_t n);
  void setResultInt64(std::int64_t n);
  void setResultUlong(std::uint32_t n);
  void setResultBool(bool b);
  // A copy of the text when ok, else no value.
  void setResultString(bool ok, const MultiString& text);
  // Takes the bytes over (bytes is left empty), whatever ok says.
  void setResultBytes(bool ok, ByteBuffer& bytes);
  // adopt: the result takes over the caller's reference on an object the
  // method made for it; otherwise it holds a reference of its own on an
  // object that lives on elsewhere. Null stores no value.
  void setResultObject(ImplBase* object, bool adopt);

  // Runs the method on the calling thread: the pool's workers call it with
  // no log, RunSynchronously with the task's own log.
  bool run(LogSink* log) override;
  void requestAbort() override { m_events.abortRequested = true; }

  // Control, from the application's threads.
  bool Run();
  bool RunSynchronously();
  bool Cancel();
  // maxWaitMs < 0 waits up to 600000 ms, 0 without limit. True once the
  // task has reached a final status; false for a task never started, after
  // the time-out, and from inside the task's own completion callback.
  bool Wait(std::int32_t maxWaitMs);
  bool Wait(std::int32_t maxWaitMs, WaitClock& clock);

  // Readers ("Invalid task object" into the text outputs of a dead task).
  void Status(MultiString& out);
  void ResultType(MultiString& out);
  void ResultErrorText(MultiString& out);
  bool GetResultBool();
  std::int32_t GetResultInt();
  bool GetResultString(MultiString& out);
  // Moves the bytes out: a second call gives true with no bytes.
  bool GetResultBytes(ByteBuffer& out);
  bool CopyResultBytes(ByteBuffer& out);
  ImplBase* GetResultObject(std::int32_t classId);
  ImplBase* GetCallerObject(std::int32_t classId);

  // Small accessors.
  std::int32_t status() const { return hasTaskTag() ? statusCode() : kTaskAborted; }
  std::int32_t id() const { return hasTaskTag() ? taskId() : 0; }
  bool succeeded() const { return m_succeeded.load(std::memory_order_acquire); }
  std::uint32_t lastPercentDone() const { return m_events.lastPercentDone; }
  bool notStarted() const;
  bool inProgress() const;
  bool finished() const;
  bool inCompletionCallback() const { return m_inCompletionCallback.load(std::memory_order_acquire); }
  void setInCompletionCallback(bool on) { m_inCompletionCallback.store(on, std::memory_order_release); }
  bool keepProgressInfo() const { return m_events.keepProgressInfo; }
  void setKeepProgressInfo(bool on) { m_events.keepProgressInfo = on; }
  // The recorded progress-information pairs (recording is off at start).
  // Name and value answer false, "Invalid task object" in out for a dead
  // task, and false for an index out of range.
  std::int32_t progressInfoCount();
  bool progressInfoName(std::int32_t index, MultiString& out);
  bool progressInfoValue(std::int32_t index, MultiString& out);
  void removeProgressInfo(std::int32_t index);
  void clearProgressInfo();
  static void sleep(std::uint32_t ms);

 private:
  TaskImpl() = default;
  bool pushCell(std::int32_t kind, std::uint64_t value);
  // Replaces the result (freeing an owned value) under the task's lock.
  void storeResult(std::int32_t kind, std::uint64_t value);
  bool progressInfoPart(std::int32_t index, bool value, MultiString& out);
  // Empties out; for a dead task writes "Invalid task object" and answers true.
  bool invalidInto(MultiString& out) const;
  const TaskArg* argAt(std::int32_t index, std::int32_t kind) const;
  bool runTask(LogSink& log);
  // Run, RunSynchronously, Cancel and Wait answer false at once when called
  // from inside this task's completion callback, so that the callback
  // cannot wait for the very run that calls it. Other threads are not
  // turned away: for them the task has finished.
  bool refusedInCallback() const;
  // 2 or 3 -> 4; false when the task was canceled or started meanwhile.
  bool beginRunning();

  ImplBase* m_callerImpl = nullptr;
  TaskFunction m_taskFunction = nullptr;
  std::vector<std::unique_ptr<TaskArg>> m_args;
  // Written by the running thread under the task's lock.
  TaskArg m_result;
  MultiString m_resultErrorText;
  std::atomic<bool> m_succeeded{false};
  RecordingEventSink m_events;
  std::atomic<bool> m_inCompletionCallback{false};
  std::atomic<std::uint32_t> m_callbackThread{0};
};

// The id source of new tasks (1, 2, 3 ... from the random source's counter
// when the hash and cipher layer is linked, else from a counter of its own).
std::int32_t nextTaskId();
