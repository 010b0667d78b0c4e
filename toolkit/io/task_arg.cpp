// Argument and result cells, the task's identity and status.
#include <cstring>
#include <new>

#include "toolkit/core/cipher_hook.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/shared_object.h"
#include "toolkit/io/task.h"

namespace {

// Maps status codes to words and log names, hands out task ids, and frees what an argument cell
// owns according to its kind. A task takes its id at construction and then changes status by
// compare-and-exchange, so competing threads cannot both make the same move. Its user text is
// copied in and out under the task's own lock.
struct StatusNames {
  const char* word;
  const char* logName;
};

// Row order must follow the status codes, because namesOf indexes with code - 1: code 3 reads row
// 2, "queued".
constexpr StatusNames kStatusNames[] = {
    {"empty", "TASK_STATUS_EMPTY"},         {"loaded", "TASK_STATUS_LOADED"},
    {"queued", "TASK_STATUS_QUEUED"},       {"running", "TASK_STATUS_RUNNING"},
    {"canceled", "TASK_STATUS_CANCELED"},   {"aborted", "TASK_STATUS_ABORTED"},
    {"completed", "TASK_STATUS_COMPLETED"},
};

const StatusNames* namesOf(std::int32_t code) {
  return code >= kTaskEmpty && code <= kTaskCompleted ? &kStatusNames[code - 1] : nullptr;
}

}  // namespace

const char* taskStatusWord(std::int32_t code) {
  const StatusNames* n = namesOf(code);
  return n ? n->word : nullptr;
}

const char* taskStatusLogName(std::int32_t code) {
  const StatusNames* n = namesOf(code);
  return n ? n->logName : nullptr;
}

std::int32_t nextTaskId() {
  // The counter's absolute value as a signed number: ids past 2^31 would
  // otherwise be negative.
  const std::int32_t id = static_cast<std::int32_t>(coreNextUniqueId());
  // INT32_MIN has no positive counterpart and negating it would overflow, so it becomes INT32_MAX;
  // -5 simply becomes 5.
  return id == INT32_MIN ? INT32_MAX : id < 0 ? -id : id;
}

// TaskArg --------------------------------------------------------------------

TaskArg::~TaskArg() { reset(); }

TaskArg* TaskArg::create() { return new (std::nothrow) TaskArg(); }

void TaskArg::reset() {
  // The kind selects the type to delete through; other kinds own nothing on the heap.
  switch (kind) {
    case kString: delete text(); break;
    case kBytes: delete bytes(); break;
    case kObject: delete holder(); break;
    default: break;
  }
  // Clearing both fields lets reset run again, as the destructor does, without a second delete.
  value = 0;
  kind = kNone;
}

// TaskBase -------------------------------------------------------------------

TaskBase::TaskBase() : m_taskId(nextTaskId()) {}

TaskBase::~TaskBase() { m_taskTag = 0; }

bool TaskBase::run(LogSink*) { return false; }

bool TaskBase::hasTaskTag(const TaskBase* task) {
  if (!task) return false;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr std::size_t offset = offsetof(TaskBase, m_taskTag);
#pragma GCC diagnostic pop
  std::uint32_t tag;
  std::memcpy(&tag, reinterpret_cast<const unsigned char*>(task) + offset, sizeof tag);
  return tag == kTaskBaseTag;
}

const char* TaskBase::statusWord() const {
  const char* w = taskStatusWord(statusCode());
  return w ? w : "";
}

bool TaskBase::moveStatus(std::int32_t from, std::int32_t to) {
  // A failed exchange writes the status it found into the by-value from, so callers learn only
  // that the move failed.
  return m_status.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

bool TaskBase::cancelQueued() {
  // A task that has already left the queued state keeps its status and its cancel flag untouched.
  if (!moveStatus(kTaskQueued, kTaskCanceled)) return false;
  setCanceled();
  return true;
}

void TaskBase::getUserText(MultiString& out) {
  out.clear();
  LockGuard lock(this);
  out.copyFrom(m_userText);
}

void TaskBase::setUserText(const MultiString& text) {
  LockGuard lock(this);
  m_userText.copyFrom(text);
}

void TaskBase::logTaskStatus(const char* name, LogSink& log) const {
  // Read once, so the name lookup and the numeric fallback describe the same status even if
  // another thread changes it.
  const std::int32_t code = statusCode();
  if (const char* n = taskStatusLogName(code))
    log.logData(name, n);
  else
    log.logDataInt(name, code);
}
