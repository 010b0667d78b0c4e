#include "toolkit/io/task.h"

#include <new>

#include "platform/kernel32/win_sync.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/thread_pool.h"

namespace {

constexpr const char* kInvalidTask = "Invalid task object";
constexpr const char* kNotLoaded = "A task can only be run when it is in the loaded state.";
constexpr std::int32_t kDefaultMaxWaitMs = 600000;

// The lighter frame of the result readers: the log cleared, the method's
// context and the version line.
class LightFrame {
 public:
  LightFrame(ImplBase& impl, const char* method) : m_log(impl.getLog()) {
    m_log.clear();
    m_log.enterContext(method, true);
    m_log.logData("VexmoorVersion", toolkitVersionText());
  }
  LightFrame(const LightFrame&) = delete;
  LightFrame& operator=(const LightFrame&) = delete;
  ~LightFrame() { m_log.leaveContext(); }

 private:
  LogSink& m_log;
};

// Holds one reference on each object until the scope ends.
class HeldRefs {
 public:
  HeldRefs(SharedObject* a, SharedObject* b) : m_a(a), m_b(b) {
    m_a->incRef();
    m_b->incRef();
  }
  HeldRefs(const HeldRefs&) = delete;
  HeldRefs& operator=(const HeldRefs&) = delete;
  ~HeldRefs() {
    m_b->decRef();
    m_a->decRef();
  }

 private:
  SharedObject* m_a;
  SharedObject* m_b;
};

}  // namespace

std::uint32_t WaitClock::now() { return GetTickCount(); }
void WaitClock::sleep(std::uint32_t ms) { Sleep(ms); }

// The implementation base's constructor takes the creation reference.
TaskImpl* TaskImpl::create() { return new (std::nothrow) TaskImpl(); }

TaskImpl::~TaskImpl() {
  if (m_callerImpl && hasValidTag()) ImplBase::releaseChecked(m_callerImpl);
  m_callerImpl = nullptr;
}

// Preparation ------------------------------------------------------------------

bool TaskImpl::pushCell(std::int32_t kind, std::uint64_t value) {
  TaskArg* cell = TaskArg::create();
  if (!cell) return false;
  cell->kind = kind;
  cell->value = value;
  try {
    m_args.emplace_back(cell);
  } catch (...) {
    delete cell;
    return false;
  }
  return true;
}

bool TaskImpl::adoptStringArg(MultiString* text) {
  if (!text) return false;
  if (!pushCell(TaskArg::kString, 0)) {
    delete text;
    return false;
  }
  m_args.back()->setPointer(text);
  return true;
}

bool TaskImpl::pushStringArg(const char* text, bool utf8) {
  MultiString* s = new (std::nothrow) MultiString();
  if (!s) return false;
  if (text && !s->setString(text, utf8)) {
    delete s;
    return false;
  }
  return adoptStringArg(s);
}

bool TaskImpl::pushUtf16StringArg(const char16_t* text) {
  MultiString* s = new (std::nothrow) MultiString();
  if (!s) return false;
  if (text && !s->setUtf16(text)) {
    delete s;
    return false;
  }
  return adoptStringArg(s);
}

bool TaskImpl::pushWideStringArg(const char16_t* text) { return pushUtf16StringArg(text); }

bool TaskImpl::pushBoolArg(bool b) { return pushCell(TaskArg::kBool, b ? 1 : 0); }

bool TaskImpl::pushInt64Arg(std::int64_t n) { return pushCell(TaskArg::kInt64, static_cast<std::uint64_t>(n)); }

bool TaskImpl::pushImplArg(ImplBase* impl) {
  if (!pushCell(TaskArg::kImplOrInt, 0)) return false;
  m_args.back()->setPointer(impl);
  return true;
}

bool TaskImpl::pushPointerArg(void* p) {
  if (!pushCell(TaskArg::kPointerOrUlong, 0)) return false;
  m_args.back()->setPointer(p);
  return true;
}

bool TaskImpl::pushBytesArg(ByteBuffer& bytes) {
  ByteBuffer* b = ByteBuffer::createNew();
  if (!b) return false;
  if (!pushCell(TaskArg::kBytes, 0)) {
    delete b;
    return false;
  }
  b->takeFrom(bytes);
  m_args.back()->setPointer(b);
  return true;
}

bool TaskImpl::pushBytesCopyArg(const ByteBuffer& bytes) {
  ByteBuffer* b = ByteBuffer::createNew();
  if (!b) return false;
  if (bytes.getSize() && !b->append(bytes.getData(), bytes.getSize())) {
    delete b;
    return false;
  }
  if (!pushCell(TaskArg::kBytes, 0)) {
    delete b;
    return false;
  }
  m_args.back()->setPointer(b);
  return true;
}

bool TaskImpl::pushObjectArg(ImplBase* object) {
  CountedObjectHolder* h = CountedObjectHolder::create();
  if (!h) return false;
  if (!pushCell(TaskArg::kObject, 0)) {
    delete h;
    return false;
  }
  if (object) h->set(object);
  m_args.back()->setPointer(h);
  return true;
}

bool TaskImpl::setEventRouter(ProgressEventSink* router) {
  if (router != m_events.getInnerSink()) m_events.setInnerSink(router);
  return true;
}

void TaskImpl::setTaskFunction(ImplBase* caller, TaskFunction fn) {
  if (!hasValidTag()) return;
  if (caller != m_callerImpl) {
    if (m_callerImpl) ImplBase::releaseChecked(m_callerImpl);
    m_callerImpl = caller;
    if (caller) caller->incRef();
  }
  m_taskFunction = fn;
  setStatus(m_callerImpl ? kTaskLoaded : kTaskEmpty);
}

// Unpacking ----------------------------------------------------------------------

const TaskArg* TaskImpl::argAt(std::int32_t index, std::int32_t kind) const {
  if (!hasValidTag() || index < 0 || index >= argCount()) return nullptr;
  const TaskArg* cell = m_args[static_cast<std::size_t>(index)].get();
  return cell->kind == kind ? cell : nullptr;
}

std::int32_t TaskImpl::argKind(std::int32_t index) const {
  if (!hasValidTag() || index < 0 || index >= argCount()) return 0;
  return m_args[static_cast<std::size_t>(index)]->kind;
}

bool TaskImpl::getStringArg(std::int32_t index, MultiString& out) const {
  out.clear();
  const TaskArg* cell = argAt(index, TaskArg::kString);
  return cell && cell->text() && out.copyFrom(*cell->text());
}

bool TaskImpl::getBoolArg(std::int32_t index) const {
  const TaskArg* cell = argAt(index, TaskArg::kBool);
  return cell && cell->value != 0;
}

std::int64_t TaskImpl::getInt64Arg(std::int32_t index) const {
  const TaskArg* cell = argAt(index, TaskArg::kInt64);
  return cell ? static_cast<std::int64_t>(cell->value) : 0;
}

ImplBase* TaskImpl::getImplArg(std::int32_t index) const {
  const TaskArg* cell = argAt(index, TaskArg::kImplOrInt);
  return cell ? static_cast<ImplBase*>(cell->pointer()) : nullptr;
}

void* TaskImpl::getPointerArg(std::int32_t index) const {
  const TaskArg* cell = argAt(index, TaskArg::kPointerOrUlong);
  return cell ? cell->pointer() : nullptr;
}

bool TaskImpl::getBytesArg(std::int32_t index, ByteBuffer& out) {
  out.clear();
  const TaskArg* cell = argAt(index, TaskArg::kBytes);
  if (!cell || !cell->bytes()) return false;
  out.takeFrom(*cell->bytes());
  return true;
}

ImplBase* TaskImpl::getObjectArg(std::int32_t index) const {
  const TaskArg* cell = argAt(index, TaskArg::kObject);
  if (!cell || !cell->holder()) return nullptr;
  return static_cast<ImplBase*>(cell->holder()->get());
}

// Results ------------------------------------------------------------------------

void TaskImpl::storeResult(std::int32_t kind, std::uint64_t value) {
  LockGuard lock(this);
  m_result.reset();
  m_result.kind = kind;
  m_result.value = value;
}

void TaskImpl::setResultInt(std::int32_t n) { storeResult(TaskArg::kImplOrInt, static_cast<std::uint32_t>(n)); }
void TaskImpl::setResultInt64(std::int64_t n) { storeResult(TaskArg::kInt64, static_cast<std::uint64_t>(n)); }
void TaskImpl::setResultUlong(std::uint32_t n) { storeResult(TaskArg::kPointerOrUlong, n); }
void TaskImpl::setResultBool(bool b) { storeResult(TaskArg::kBool, b ? 1 : 0); }

void TaskImpl::setResultString(bool ok, const MultiString& text) {
  MultiString* copy = nullptr;
  if (ok) {
    copy = new (std::nothrow) MultiString();
    if (copy && !copy->copyFrom(text)) {
      delete copy;
      copy = nullptr;
    }
  }
  storeResult(TaskArg::kString, reinterpret_cast<std::uintptr_t>(copy));
}

void TaskImpl::setResultBytes(bool, ByteBuffer& bytes) {
  ByteBuffer* b = ByteBuffer::createNew();
  if (b) b->takeFrom(bytes);
  storeResult(TaskArg::kBytes, reinterpret_cast<std::uintptr_t>(b));
}

void TaskImpl::setResultObject(ImplBase* object, bool adopt) {
  CountedObjectHolder* h = nullptr;
  if (object) {
    h = CountedObjectHolder::create();
    if (h) {
      if (adopt)
        h->adopt(object);
      else
        h->set(object);
    } else if (adopt) {
      ImplBase::releaseChecked(object);
    }
  }
  storeResult(TaskArg::kObject, reinterpret_cast<std::uintptr_t>(h));
}

// Running ------------------------------------------------------------------------

bool TaskImpl::beginRunning() {
  for (;;) {
    const std::int32_t s = statusCode();
    if (s != kTaskLoaded && s != kTaskQueued) return false;
    if (moveStatus(s, kTaskRunning)) return true;
  }
}

bool TaskImpl::run(LogSink* log) {
  if (!hasTaskTag() || !hasValidTag() || !ImplBase::hasValidTag(m_callerImpl)) return false;
  // Neither object may go while the method runs, even when the application
  // lets go of its public objects meanwhile.
  HeldRefs refs(this, m_callerImpl);
  if (log && log->verbose()) log->logInfo("About to call task function...");
  m_succeeded.store(false, std::memory_order_release);
  if (isCanceled()) {
    if (log) log->logInfo("Task already canceled.");
    return true;
  }
  if (!m_taskFunction) {
    if (log) log->logError("Internal error -- missing caller object or async function.");
    return false;
  }
  if (!beginRunning()) {
    // Canceled between the check above and the start.
    if (log) log->logInfo("Task already canceled.");
    return true;
  }
  const bool r = m_taskFunction(m_callerImpl, this);
  bool ok;
  {
    LockGuard lock(this);
    ok = m_result.kind == TaskArg::kBool ? m_result.value != 0 : m_callerImpl->getLastMethodSuccess();
  }
  MultiString errorText;
  m_callerImpl->getLastErrorText(errorText);
  {
    LockGuard lock(this);
    m_resultErrorText.copyFrom(errorText);
  }
  m_succeeded.store(ok, std::memory_order_release);
  // Set before the final status, so that whoever sees that status also
  // sees whether the callback has ended.
  m_callbackThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
  setInCompletionCallback(true);
  // Published after the result: whoever sees the final status sees it too.
  setStatus(m_events.abortRequested ? kTaskAborted : kTaskCompleted);
  m_events.taskCompleted(this);
  setInCompletionCallback(false);
  return r;
}

bool TaskImpl::refusedInCallback() const {
  return inCompletionCallback() && m_callbackThread.load(std::memory_order_relaxed) == GetCurrentThreadId();
}

bool TaskImpl::Run() {
  if (!hasTaskTag() || !hasValidTag() || refusedInCallback()) return false;
  LockGuard lock(this);
  LogContextGuard frame(*this, "Run");
  return runTask(getLog());
}

bool TaskImpl::runTask(LogSink& log) {
  LogContextGuard context(&log, "runTask");
  logTaskStatus("initialTaskStatus", log);
  if (isCanceled()) {
    log.logError("This task has already been canceled.");
    return false;
  }
  if (statusCode() != kTaskLoaded) {
    log.logError(kNotLoaded);
    log.logData("taskState", statusWord());
    return false;
  }
  ThreadPool* pool = getThreadPool(&log);
  if (!pool) {
    log.logError("Failed to get thread pool.");
    return false;
  }
  const bool ok = pool->queueTask(this, &log);
  pool->decRef();
  return ok;
}

bool TaskImpl::RunSynchronously() {
  if (!hasTaskTag() || !hasValidTag() || refusedInCallback()) return false;
  LockGuard lock(this);
  LogContextGuard frame(*this, "RunSynchronously");
  if (statusCode() != kTaskLoaded) {
    getLog().logError(kNotLoaded);
    getLog().logData("taskState", statusWord());
    return false;
  }
  return run(&getLog());
}

bool TaskImpl::Cancel() {
  if (!hasTaskTag() || !hasValidTag() || refusedInCallback()) return false;
  LogContextGuard frame(*this, "Cancel");
  logTaskStatus("currentTaskStatus", getLog());
  for (;;) {
    const std::int32_t s = statusCode();
    if (s == kTaskQueued) {
      if (!moveStatus(kTaskQueued, kTaskCanceled)) continue;  // a worker started it meanwhile
      setCanceled();
      m_events.abortRequested = true;
      return true;
    }
    if (s == kTaskRunning) {
      m_events.abortRequested = true;
      return true;
    }
    return false;
  }
}

bool TaskImpl::Wait(std::int32_t maxWaitMs) {
  WaitClock clock;
  return Wait(maxWaitMs, clock);
}

bool TaskImpl::Wait(std::int32_t maxWaitMs, WaitClock& clock) {
  if (!hasTaskTag() || !hasValidTag() || refusedInCallback()) return false;
  const std::uint32_t limit = maxWaitMs < 0 ? kDefaultMaxWaitMs : static_cast<std::uint32_t>(maxWaitMs);
  LogContextGuard frame(*this, "Wait");
  logTaskStatus("initialTaskStatus", getLog());
  std::int32_t s = statusCode();
  if (s == kTaskEmpty || s == kTaskLoaded) return false;
  std::uint32_t start = clock.now();
  while (s == kTaskQueued || s == kTaskRunning) {
    if (limit != 0) {
      const std::uint32_t now = clock.now();
      if (now < start) start = now;  // the tick count wrapped
      if (now > start && now - start >= limit) return false;
    }
    clock.sleep(2);
    s = statusCode();
  }
  logTaskStatus("endingTaskStatus", getLog());
  return true;
}

// Readers ------------------------------------------------------------------------

bool TaskImpl::invalidInto(MultiString& out) const {
  out.clear();
  if (hasTaskTag() && hasValidTag()) return false;
  out.appendUtf8(kInvalidTask);
  return true;
}

void TaskImpl::Status(MultiString& out) {
  if (invalidInto(out)) return;
  LightFrame frame(*this, "Status");
  out.appendUtf8(statusWord());
}

void TaskImpl::ResultType(MultiString& out) {
  if (invalidInto(out)) return;
  LightFrame frame(*this, "ResultType");
  static constexpr const char* kTypes[] = {"int", "int64", "ulong", "bool", "string", "bytes", "object"};
  std::int32_t kind;
  {
    LockGuard lock(this);
    kind = m_result.kind;
  }
  out.appendUtf8(kind >= 1 && kind <= 7 ? kTypes[kind - 1] : "void");
}

void TaskImpl::ResultErrorText(MultiString& out) {
  if (invalidInto(out)) return;
  LightFrame frame(*this, "ResultErrorText");
  LockGuard lock(this);
  out.copyFrom(m_resultErrorText);
}

bool TaskImpl::GetResultBool() {
  if (!hasTaskTag() || !hasValidTag()) return false;
  LockGuard lock(this);
  LightFrame frame(*this, "GetResultBool");
  switch (m_result.kind) {
    case TaskArg::kBool:
    case TaskArg::kImplOrInt: return m_result.value != 0;
    case TaskArg::kString:
    case TaskArg::kBytes:
    case TaskArg::kObject: return m_result.pointer() != nullptr;
    default: return false;
  }
}

std::int32_t TaskImpl::GetResultInt() {
  if (!hasTaskTag() || !hasValidTag()) return 0;
  LockGuard lock(this);
  LightFrame frame(*this, "GetResultInt");
  return m_result.kind == TaskArg::kImplOrInt ? static_cast<std::int32_t>(m_result.value) : 0;
}

bool TaskImpl::GetResultString(MultiString& out) {
  if (invalidInto(out)) return true;
  LockGuard lock(this);
  LightFrame frame(*this, "GetResultString");
  MultiString* text = m_result.text();
  return text && out.copyFrom(*text);
}

bool TaskImpl::GetResultBytes(ByteBuffer& out) {
  out.clear();
  if (!hasTaskTag() || !hasValidTag()) return false;
  LockGuard lock(this);
  LightFrame frame(*this, "GetResultBytes");
  ByteBuffer* bytes = m_result.bytes();
  if (!bytes) return false;
  out.takeFrom(*bytes);
  return true;
}

bool TaskImpl::CopyResultBytes(ByteBuffer& out) {
  out.clear();
  if (!hasTaskTag() || !hasValidTag()) return false;
  LockGuard lock(this);
  LightFrame frame(*this, "CopyResultBytes");
  ByteBuffer* bytes = m_result.bytes();
  if (!bytes) return false;
  return bytes->getSize() == 0 || out.append(bytes->getData(), bytes->getSize());
}

ImplBase* TaskImpl::GetResultObject(std::int32_t classId) {
  if (!hasTaskTag() || !hasValidTag()) return nullptr;
  LockGuard lock(this);
  LightFrame frame(*this, "GetResultObject");
  CountedObjectHolder* h = m_result.holder();
  ImplBase* object = h ? static_cast<ImplBase*>(h->get()) : nullptr;
  return object && object->classId() == classId ? object : nullptr;
}

ImplBase* TaskImpl::GetCallerObject(std::int32_t classId) {
  if (!hasTaskTag() || !hasValidTag()) return nullptr;
  LockGuard lock(this);
  LightFrame frame(*this, "GetCallerObject");
  return m_callerImpl && m_callerImpl->classId() == classId ? m_callerImpl : nullptr;
}

bool TaskImpl::notStarted() const {
  const std::int32_t s = status();
  return s == kTaskEmpty || s == kTaskLoaded;
}

bool TaskImpl::inProgress() const {
  const std::int32_t s = status();
  return s == kTaskQueued || s == kTaskRunning;
}

bool TaskImpl::finished() const {
  const std::int32_t s = status();
  return s == kTaskCanceled || s == kTaskAborted || s == kTaskCompleted;
}

std::int32_t TaskImpl::progressInfoCount() { return hasTaskTag() ? m_events.progressInfoCount() : 0; }

bool TaskImpl::progressInfoPart(std::int32_t index, bool value, MultiString& out) {
  if (invalidInto(out)) return false;
  return value ? m_events.progressInfoValue(index, &out) : m_events.progressInfoName(index, &out);
}

bool TaskImpl::progressInfoName(std::int32_t index, MultiString& out) { return progressInfoPart(index, false, out); }
bool TaskImpl::progressInfoValue(std::int32_t index, MultiString& out) { return progressInfoPart(index, true, out); }

void TaskImpl::removeProgressInfo(std::int32_t index) {
  if (hasTaskTag()) m_events.removeProgressInfo(index);
}

void TaskImpl::clearProgressInfo() {
  if (hasTaskTag()) m_events.clearProgressInfo();
}

void TaskImpl::sleep(std::uint32_t ms) { Sleep(ms); }
