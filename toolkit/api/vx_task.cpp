#include "toolkit/api/vx_task.h"

#include <new>

#include "toolkit/api/vx_byte_data.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/io/task.h"

// The three classes ----------------------------------------------------------

VxTask::VxTask() : TaskFront(TaskImpl::create()) {}
VxTask::VxTask(TaskImpl* task) : TaskFront(task) {}
VxTask::~VxTask() = default;
VxTask* VxTask::create() { return new (std::nothrow) VxTask; }
void VxTask::attachImpl(TaskImpl* task) { ImplHandle::attachImpl(task); }

VxTaskW::VxTaskW() : TaskFront(TaskImpl::create()) {}
VxTaskW::VxTaskW(TaskImpl* task) : TaskFront(task) {}
VxTaskW::~VxTaskW() = default;
VxTaskW* VxTaskW::create() { return new (std::nothrow) VxTaskW; }
void VxTaskW::attachImpl(TaskImpl* task) { ImplHandle::attachImpl(task); }

VxTaskUtf16::VxTaskUtf16() : TaskFront(TaskImpl::create()) {}
VxTaskUtf16::VxTaskUtf16(TaskImpl* task) : TaskFront(task) {}
VxTaskUtf16::~VxTaskUtf16() = default;
VxTaskUtf16* VxTaskUtf16::create() { return new (std::nothrow) VxTaskUtf16; }
void VxTaskUtf16::attachImpl(TaskImpl* task) { ImplHandle::attachImpl(task); }

namespace {
ImplBase* objectOfTask(ImplBase* task, std::int32_t classId, ImplBase* (TaskImpl::*get)(std::int32_t)) {
  if (!task || !ImplBase::hasValidTag(task)) return nullptr;
  auto* t = dynamic_cast<TaskImpl*>(task);
  ImplBase* object = t ? (t->*get)(classId) : nullptr;
  if (object) object->incRef();
  return object;
}
}  // namespace

ImplBase* taskResultRef(ImplBase* task, std::int32_t classId) {
  return objectOfTask(task, classId, &TaskImpl::GetResultObject);
}
ImplBase* taskCallerRef(ImplBase* task, std::int32_t classId) {
  return objectOfTask(task, classId, &TaskImpl::GetCallerObject);
}

VxTask* ImplHandle::handOutTask(TaskImpl* task, bool utf8) {
  VxTask* pub = VxTask::create();
  if (!pub) {
    task->decRef();
    return nullptr;
  }
  pub->put_Utf8(utf8);
  pub->attachImpl(task);
  return pub;
}

// The shared members -----------------------------------------------------------

template <class Base, class Char>
TaskFront<Base, Char>::TaskFront(TaskImpl* task) : Base(task) {}

template <class Base, class Char>
TaskImpl* TaskFront<Base, Char>::liveTask() const {
  return this->template usableImpl<TaskImpl>();
}

template <class Base, class Char>
template <class R, class Fn>
R TaskFront<Base, Char>::onTask(R failed, Fn&& fn) {
  return this->template useImpl<TaskImpl>(failed, [&](TaskImpl& t, PublicCall& call) -> R { return fn(t, call); });
}

template <class Base, class Char>
template <class Fn>
void TaskFront<Base, Char>::onTaskVoid(Fn&& fn) {
  this->template useImpl<TaskImpl>([&](TaskImpl& t, PublicCall& call) { fn(t, call); });
}

// A member with a result: the flag cleared, then set to the answer.
template <class Base, class Char>
template <class Fn>
bool TaskFront<Base, Char>::withResult(Fn&& fn) {
  return this->template callSync<TaskImpl>([&](TaskImpl& t, PublicCall& call) { return fn(t, call); });
}

template <class Base, class Char>
bool TaskFront<Base, Char>::Run() {
  return withResult([](TaskImpl& t, PublicCall&) { return t.Run(); });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::RunSynchronously() {
  return withResult([](TaskImpl& t, PublicCall&) { return t.RunSynchronously(); });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::Wait(std::int32_t maxWaitMs) {
  return withResult([&](TaskImpl& t, PublicCall&) { return t.Wait(maxWaitMs); });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::Cancel() {
  return onTask(false, [](TaskImpl& t, PublicCall&) { return t.Cancel(); });
}
template <class Base, class Char>
void TaskFront<Base, Char>::SleepMilliseconds(std::int32_t ms) {
  this->template callSet<TaskImpl>([&](TaskImpl&, PublicCall&) { TaskImpl::sleep(ms > 0 ? static_cast<std::uint32_t>(ms) : 0u); });
}

template <class Base, class Char>
void TaskFront<Base, Char>::get_Status(VxString& out) {
  onTaskVoid([&](TaskImpl& t, PublicCall&) { t.Status(*VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::status() {
  return this->textResult([&](VxString& out) { get_Status(out); });
}

template <class Base, class Char>
std::int32_t TaskFront<Base, Char>::get_StatusCode() {
  const TaskImpl* t = liveTask();
  return t ? t->status() : kTaskAborted;
}
template <class Base, class Char>
bool TaskFront<Base, Char>::get_NotStarted() {
  const TaskImpl* t = liveTask();
  return t && t->notStarted();
}
template <class Base, class Char>
bool TaskFront<Base, Char>::get_InProgress() {
  const TaskImpl* t = liveTask();
  return t && t->inProgress();
}
template <class Base, class Char>
bool TaskFront<Base, Char>::get_IsFinished() {
  const TaskImpl* t = liveTask();
  return !t || t->finished();
}
template <class Base, class Char>
std::int32_t TaskFront<Base, Char>::get_TaskId() {
  const TaskImpl* t = liveTask();
  return t ? t->id() : 0;
}
template <class Base, class Char>
bool TaskFront<Base, Char>::get_Succeeded() {
  const TaskImpl* t = liveTask();
  return t && t->succeeded();
}
template <class Base, class Char>
std::int32_t TaskFront<Base, Char>::get_LastPercentDone() {
  const TaskImpl* t = liveTask();
  return t ? static_cast<std::int32_t>(t->lastPercentDone()) : 0;
}
template <class Base, class Char>
std::int32_t TaskFront<Base, Char>::get_HeartbeatMs() {
  const TaskImpl* t = liveTask();
  return t ? t->getHeartbeatMs() : 0;
}
template <class Base, class Char>
void TaskFront<Base, Char>::put_HeartbeatMs(std::int32_t ms) {
  if (TaskImpl* t = liveTask()) t->setHeartbeatMs(ms);
}

template <class Base, class Char>
void TaskFront<Base, Char>::get_UserText(VxString& out) {
  onTaskVoid([&](TaskImpl& t, PublicCall&) { t.getUserText(*VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::userText() {
  return this->textResult([&](VxString& out) { get_UserText(out); });
}
template <class Base, class Char>
void TaskFront<Base, Char>::put_UserText(const Char* text) {
  onTaskVoid([&](TaskImpl& t, PublicCall& call) { t.setUserText(call.text(text)); });
}

template <class Base, class Char>
bool TaskFront<Base, Char>::get_RecordProgressInfo() {
  const TaskImpl* t = liveTask();
  return t && t->keepProgressInfo();
}
template <class Base, class Char>
void TaskFront<Base, Char>::put_RecordProgressInfo(bool on) {
  if (TaskImpl* t = liveTask()) t->setKeepProgressInfo(on);
}
template <class Base, class Char>
std::int32_t TaskFront<Base, Char>::get_ProgressInfoCount() {
  TaskImpl* t = liveTask();
  return t ? t->progressInfoCount() : 0;
}
template <class Base, class Char>
bool TaskFront<Base, Char>::ProgressInfoName(std::int32_t index, VxString& out) {
  return withResult([&](TaskImpl& t, PublicCall&) { return t.progressInfoName(index, *VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::progressInfoName(std::int32_t index) {
  return this->textResult([&](VxString& out) { return ProgressInfoName(index, out); });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::ProgressInfoValue(std::int32_t index, VxString& out) {
  return withResult([&](TaskImpl& t, PublicCall&) { return t.progressInfoValue(index, *VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::progressInfoValue(std::int32_t index) {
  return this->textResult([&](VxString& out) { return ProgressInfoValue(index, out); });
}
template <class Base, class Char>
void TaskFront<Base, Char>::RemoveProgressInfoAt(std::int32_t index) {
  this->template callSet<TaskImpl>([&](TaskImpl& t, PublicCall&) { t.removeProgressInfo(index); });
}
template <class Base, class Char>
void TaskFront<Base, Char>::ClearProgressInfo() {
  this->template callSet<TaskImpl>([](TaskImpl& t, PublicCall&) { t.clearProgressInfo(); });
}

template <class Base, class Char>
void TaskFront<Base, Char>::get_ResultType(VxString& out) {
  onTaskVoid([&](TaskImpl& t, PublicCall&) { t.ResultType(*VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::resultType() {
  return this->textResult([&](VxString& out) { get_ResultType(out); });
}
template <class Base, class Char>
void TaskFront<Base, Char>::get_ResultErrorText(VxString& out) {
  onTaskVoid([&](TaskImpl& t, PublicCall&) { t.ResultErrorText(*VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::resultErrorText() {
  return this->textResult([&](VxString& out) { get_ResultErrorText(out); });
}

template <class Base, class Char>
bool TaskFront<Base, Char>::GetResultBool() {
  return onTask(false, [](TaskImpl& t, PublicCall&) { return t.GetResultBool(); });
}
template <class Base, class Char>
std::int32_t TaskFront<Base, Char>::GetResultInt() {
  return onTask(std::int32_t{-1}, [](TaskImpl& t, PublicCall&) { return t.GetResultInt(); });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::GetResultString(VxString& out) {
  return withResult([&](TaskImpl& t, PublicCall&) { return t.GetResultString(*VxString::getImpl(out)); });
}
template <class Base, class Char>
const Char* TaskFront<Base, Char>::getResultString() {
  return this->textResult([&](VxString& out) { return GetResultString(out); });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::GetResultBytes(VxByteData& out) {
  return withResult([&](TaskImpl& t, PublicCall&) {
    ByteBuffer* bytes = out.getByteBuffer();
    return bytes && t.GetResultBytes(*bytes);
  });
}
template <class Base, class Char>
bool TaskFront<Base, Char>::CopyResultBytes(VxByteData& out) {
  return withResult([&](TaskImpl& t, PublicCall&) {
    ByteBuffer* bytes = out.getByteBuffer();
    return bytes && t.CopyResultBytes(*bytes);
  });
}
template <class Base, class Char>
void TaskFront<Base, Char>::dispose() {
  if (TaskImpl* t = liveTask()) t->dispose();
}

template class TaskFront<WrapperBase, char>;
template class TaskFront<WideWrapperBase, char16_t>;
template class TaskFront<Utf16WrapperBase, char16_t>;
