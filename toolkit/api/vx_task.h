#pragma once
// The public task objects: the handle an asynchronous method returns, which
// starts its task on the pool (Run) or on the calling thread
// (RunSynchronously), waits for it, cancels it, and reads its status,
// progress and result. VxTask takes 8-bit text by its utf-8 flag, VxTaskW
// and VxTaskUtf16 UTF-16 text; the wide form's text results are never null
// for a text that cannot be converted (an empty text instead).
//
// A public task object holds one reference on its task, so the task lives
// on while the pool still runs it: deleting a queued VxTask does not stop
// the task. Members answer false, 0, -1 (GetResultInt) or null for an
// object without a valid task; the status members then answer as for a
// dead task (status 6, finished).
#include <cstdint>

#include "toolkit/api/wrapper_base.h"

class TaskImpl;
class VxByteData;
class VxString;

template <class Base, class Char>
class TaskFront : public Base {
 public:
  bool Run();
  bool RunSynchronously();
  // maxWaitMs < 0 waits up to ten minutes, 0 without limit.
  bool Wait(std::int32_t maxWaitMs);
  bool Cancel();
  void SleepMilliseconds(std::int32_t ms);

  void get_Status(VxString& out);
  const Char* status();
  std::int32_t get_StatusCode();
  bool get_NotStarted();
  bool get_InProgress();
  bool get_IsFinished();
  std::int32_t get_TaskId();
  bool get_Succeeded();
  std::int32_t get_LastPercentDone();
  std::int32_t get_HeartbeatMs();
  void put_HeartbeatMs(std::int32_t ms);
  void get_UserText(VxString& out);
  const Char* userText();
  void put_UserText(const Char* text);
  bool get_RecordProgressInfo();
  void put_RecordProgressInfo(bool on);
  std::int32_t get_ProgressInfoCount();
  bool ProgressInfoName(std::int32_t index, VxString& out);
  const Char* progressInfoName(std::int32_t index);
  bool ProgressInfoValue(std::int32_t index, VxString& out);
  const Char* progressInfoValue(std::int32_t index);
  void RemoveProgressInfoAt(std::int32_t index);
  void ClearProgressInfo();
  void get_ResultType(VxString& out);
  const Char* resultType();
  void get_ResultErrorText(VxString& out);
  const Char* resultErrorText();
  bool GetResultBool();
  std::int32_t GetResultInt();
  bool GetResultString(VxString& out);
  const Char* getResultString();
  const Char* resultString() { return getResultString(); }
  // Moves the bytes out of the task; CopyResultBytes leaves them there.
  bool GetResultBytes(VxByteData& out);
  bool CopyResultBytes(VxByteData& out);
  void dispose();

 protected:
  explicit TaskFront(TaskImpl* task);

 private:
  // The task when it is there and still a task.
  TaskImpl* liveTask() const;
  template <class R, class Fn>
  R onTask(R failed, Fn&& fn);
  template <class Fn>
  void onTaskVoid(Fn&& fn);
  template <class Fn>
  bool withResult(Fn&& fn);
};

class VxTask : public TaskFront<WrapperBase, char> {
 public:
  // A fresh empty task (none when it cannot be made).
  VxTask();
  // Over task, taking over the reference it carries.
  explicit VxTask(TaskImpl* task);
  ~VxTask() override;
  static VxTask* create();
  static VxTask* createNew() { return create(); }
  // Takes over the caller's reference on task; null or the task already
  // held change nothing.
  void attachImpl(TaskImpl* task);
};

class VxTaskW : public TaskFront<WideWrapperBase, char16_t> {
 public:
  VxTaskW();
  explicit VxTaskW(TaskImpl* task);
  ~VxTaskW() override;
  static VxTaskW* create();
  void attachImpl(TaskImpl* task);
};

class VxTaskUtf16 : public TaskFront<Utf16WrapperBase, char16_t> {
 public:
  VxTaskUtf16();
  explicit VxTaskUtf16(TaskImpl* task);
  ~VxTaskUtf16() override;
  static VxTaskUtf16* create();
  void attachImpl(TaskImpl* task);
};

extern template class TaskFront<WrapperBase, char>;
extern template class TaskFront<WideWrapperBase, char16_t>;
extern template class TaskFront<Utf16WrapperBase, char16_t>;

// The task's result object, or the implementation object it was built on,
// when it is of classId, with a new reference for the caller; null for a
// missing or dead task or another class.
ImplBase* taskResultRef(ImplBase* task, std::int32_t classId);
ImplBase* taskCallerRef(ImplBase* task, std::int32_t classId);
template <class Task>
ImplBase* takeTaskResult(Task* task, std::int32_t classId) {
  return task ? taskResultRef(task->getImplIfValid(), classId) : nullptr;
}
template <class Task>
ImplBase* takeTaskCaller(Task* task, std::int32_t classId) {
  return task ? taskCallerRef(task->getImplIfValid(), classId) : nullptr;
}
// The same for the implementation class Impl (its kClassId).
template <class Impl, class Task>
Impl* takeTaskResultAs(Task* task) {
  ImplBase* result = takeTaskResult(task, Impl::kClassId);
  Impl* impl = dynamic_cast<Impl*>(result);
  if (result && !impl) ImplBase::releaseChecked(result);
  return impl;
}
