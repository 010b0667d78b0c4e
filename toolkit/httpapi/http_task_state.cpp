#include "toolkit/httpapi/http_task_state.h"

#include <new>

#include "platform/kernel32/win_time.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"

namespace {

std::atomic<HttpTaskMethod> g_methods[kHttpTaskMaxMethodId + 1];

HANDLE createWithCreateThread(LPTHREAD_START_ROUTINE routine, LPVOID argument) {
  return CreateThread(nullptr, 0, routine, argument, 0, nullptr);
}

std::atomic<HttpTaskThreadCreator> g_threadCreator{createWithCreateThread};

enum ArgKind { kArgText = 1, kArgBytes, kArgObject, kArgInt };

}  // namespace

void setHttpTaskMethod(std::int32_t id, HttpTaskMethod method) {
  if (id < 1 || id > kHttpTaskMaxMethodId) return;
  g_methods[id].store(method, std::memory_order_release);
}

HttpTaskMethod httpTaskMethod(std::int32_t id) {
  if (id < 1 || id > kHttpTaskMaxMethodId) return nullptr;
  return g_methods[id].load(std::memory_order_acquire);
}

HttpTaskThreadCreator setHttpTaskThreadCreator(HttpTaskThreadCreator creator) {
  return g_threadCreator.exchange(creator ? creator : createWithCreateThread, std::memory_order_acq_rel);
}

struct HttpTaskState::Arg {
  int kind = 0;
  CharBuilder text;
  ByteBuffer bytes;
  SharedObject* object = nullptr;
  std::int32_t number = 0;
  ~Arg() {
    if (object) object->decRef();
  }
};

struct HttpTaskState::WorkerStart {
  ImplBase* owner;
  HttpTaskState* state;
};

HttpTaskState::HttpTaskState() = default;

HttpTaskState::~HttpTaskState() {
  clearArgs();
  if (ImplBase* kept = m_bgResult.exchange(nullptr)) ImplBase::releaseChecked(kept);
}

void HttpTaskState::get_TaskResultText(MultiString& out) {
  LockGuard lock(&m_resultLock);
  out.copyFrom(m_resultText);
}

void HttpTaskState::get_TaskResultBytes(ByteBuffer& out) {
  LockGuard lock(&m_resultLock);
  out.clear();
  out.appendBuffer(m_resultBytes);
}

std::int32_t HttpTaskState::get_TaskResultInt() {
  LockGuard lock(&m_resultLock);
  return m_resultInt;
}

void HttpTaskState::get_TaskLogText(MultiString& out) {
  CharBuilder text;
  m_taskLog.getText(text);
  out.setUtf8Sb(text);
}

void HttpTaskState::setResultText(const char* utf8) {
  LockGuard lock(&m_resultLock);
  m_resultText.setUtf8(utf8 ? utf8 : "");
}

void HttpTaskState::setResultTextFrom(MultiString& text) {
  LockGuard lock(&m_resultLock);
  m_resultText.copyFrom(text);
}

void HttpTaskState::setResultBytes(const ByteBuffer& bytes) {
  LockGuard lock(&m_resultLock);
  m_resultBytes.clear();
  m_resultBytes.appendBuffer(bytes);
}

void HttpTaskState::setResultInt(std::int32_t value) {
  LockGuard lock(&m_resultLock);
  m_resultInt = value;
}

ImplBase* HttpTaskState::takeBgResultObject() { return m_bgResult.exchange(nullptr, std::memory_order_acq_rel); }

void HttpTaskState::setBgResultObject(ImplBase* object) {
  ImplBase* previous = m_bgResult.exchange(object, std::memory_order_acq_rel);
  if (previous && previous != object) ImplBase::releaseChecked(previous);
}

bool HttpTaskState::checkNotBusy(LogSink& log) {
  if (!get_TaskRunning()) return true;
  log.logError("Cannot do this while background HTTP task on this object instance is running.");
  log.leaveContext();
  return false;
}

void HttpTaskState::beginTask(std::int32_t methodId) {
  m_taskRunning.store(true, std::memory_order_release);
  m_taskFinished.store(false, std::memory_order_release);
  m_bridge.resetLastPercentDone();
  m_bridge.clearAbortRequest();
  clearArgs();
  m_methodId = methodId;
}

void HttpTaskState::clearArgs() { m_args.clear(); }

void HttpTaskState::appendArgText(const char* utf8) {
  auto arg = std::make_unique<Arg>();
  arg->kind = kArgText;
  arg->text.setString(utf8 ? utf8 : "");
  m_args.push_back(std::move(arg));
}

void HttpTaskState::appendArgBytes(const ByteBuffer& bytes) {
  auto arg = std::make_unique<Arg>();
  arg->kind = kArgBytes;
  arg->bytes.appendBuffer(bytes);
  m_args.push_back(std::move(arg));
}

void HttpTaskState::appendArgObject(SharedObject* object) {
  auto arg = std::make_unique<Arg>();
  arg->kind = object ? kArgObject : 0;
  arg->object = object;
  m_args.push_back(std::move(arg));
}

void HttpTaskState::appendArgInt(std::int32_t value) {
  auto arg = std::make_unique<Arg>();
  arg->kind = kArgInt;
  arg->number = value;
  m_args.push_back(std::move(arg));
}

void HttpTaskState::appendArgBool(bool value) { appendArgInt(value ? -1 : 0); }

const HttpTaskState::Arg* HttpTaskState::argAt(std::int32_t index, int kind) const {
  if (index < 0 || static_cast<std::size_t>(index) >= m_args.size()) return nullptr;
  const Arg* arg = m_args[index].get();
  return arg && arg->kind == kind ? arg : nullptr;
}

bool HttpTaskState::argText(std::int32_t index, MultiString& out) const {
  const Arg* arg = argAt(index, kArgText);
  if (!arg) return false;
  out.setUtf8Sb(arg->text);
  return true;
}

bool HttpTaskState::argBytes(std::int32_t index, ByteBuffer& out) const {
  const Arg* arg = argAt(index, kArgBytes);
  if (!arg) return false;
  out.clear();
  out.appendBuffer(arg->bytes);
  return true;
}

SharedObject* HttpTaskState::argObject(std::int32_t index) const {
  const Arg* arg = argAt(index, kArgObject);
  if (!arg) return nullptr;
  arg->object->incRef();
  return arg->object;
}

bool HttpTaskState::argInt(std::int32_t index, std::int32_t& out) const {
  const Arg* arg = argAt(index, kArgInt);
  if (!arg) return false;
  out = arg->number;
  return true;
}

bool HttpTaskState::argBool(std::int32_t index, bool& out) const {
  std::int32_t n = 0;
  if (!argInt(index, n)) return false;
  out = n != 0;
  return true;
}

bool HttpTaskState::startTaskThread(ImplBase& owner, LogSink& log) {
  const DWORD start = GetTickCount();
  WorkerStart* record = new (std::nothrow) WorkerStart{&owner, this};
  HANDLE thread = nullptr;
  if (record) {
    owner.incRef();
    thread = g_threadCreator.load(std::memory_order_acquire)(thread_dispatch_http, record);
  }
  if (!thread) {
    if (record) {
      delete record;
      owner.decRef();
    }
    // Finished and failed, so that a caller polling TaskFinished is not
    // left waiting for ever.
    m_taskSuccess.store(false, std::memory_order_relaxed);
    m_taskRunning.store(false, std::memory_order_release);
    m_taskFinished.store(true, std::memory_order_release);
    log.logError("Failed to start thread");
    return false;
  }
  CloseHandle(thread);
  log.logInfo("Task started in background thread.");
  log.logElapsedMs("createThread", start);
  return true;
}

DWORD HttpTaskState::thread_dispatch_http(LPVOID argument) {
  WorkerStart* record = static_cast<WorkerStart*>(argument);
  if (!record) return 0;
  ImplBase* owner = record->owner;
  HttpTaskState* state = record->state;
  delete record;
  if (!ImplBase::hasValidTag(owner)) return 0;
  state->runTask(*owner);
  ImplBase::releaseChecked(owner);
  return 0;
}

void HttpTaskState::runTask(ImplBase& owner) {
  LockGuard lock(&owner);
  bool success = false;
  try {
    {
      LockGuard results(&m_resultLock);
      m_resultText.clear();
      m_resultBytes.clear();
    }
    m_taskSuccess.store(false, std::memory_order_relaxed);
    if (HttpTaskMethod method = httpTaskMethod(m_methodId)) success = method(*this, owner, m_taskLog);
  } catch (...) {
    success = false;
  }
  m_taskSuccess.store(success, std::memory_order_relaxed);
  m_taskFinished.store(true, std::memory_order_release);
  m_taskRunning.store(false, std::memory_order_release);
}
