#pragma once
// What the task functions of the asynchronous members share. A task
// function runs on the thread that runs the task: it reads the arguments
// back by index, calls the implementation method with the task's own event
// sink and stores the method's result. It answers false, storing nothing,
// when the caller object or the task is missing or dead, or an argument is
// missing or of another kind.
//
// Each member gets a function of its own: the templates below are
// instantiated once per method.
#include <cstdint>

#include "toolkit/core/impl_base.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/task.h"

class ProgressEventSink;

// body(Impl&, TaskImpl&, ProgressEventSink*) on a live caller of class Impl.
template <class Impl, class Body>
bool runTaskOn(ImplBase* caller, TaskImpl* task, Body&& body) {
  if (!caller || !ImplBase::hasValidTag(caller) || !task || !ImplBase::hasValidTag(task)) return false;
  Impl* impl = dynamic_cast<Impl*>(caller);
  return impl && body(*impl, *task, task->progressRecord());
}

inline void storeTaskResult(TaskImpl& task, bool value) { task.setResultBool(value); }
inline void storeTaskResult(TaskImpl& task, std::int32_t value) { task.setResultInt(value); }

// The object held by cell index when it is an Impl, else null.
template <class Impl>
Impl* taskObjectArg(TaskImpl& task, std::int32_t index) {
  ImplBase* object = task.getObjectArg(index);
  return object && ImplBase::hasValidTag(object) ? dynamic_cast<Impl*>(object) : nullptr;
}

// Method(sink) of Impl; its bool or int result stored.
template <class Impl, auto Method>
bool noArgTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    storeTaskResult(t, (impl.*Method)(sink));
    return true;
  });
}

// Method(new bytes, sink); the bytes stored with the method's result as
// their success.
template <class Impl, auto Method>
bool bytesTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    ByteBuffer bytes;
    const bool ok = (impl.*Method)(bytes, sink);
    t.setResultBytes(ok, bytes);
    return true;
  });
}

// call(impl, object 0, sink) for an object argument of class Arg.
template <class Impl, class Arg, bool (*Call)(Impl&, Arg&, ProgressEventSink*)>
bool objectTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    Arg* arg = taskObjectArg<Arg>(t, 0);
    if (!arg) return false;
    t.setResultBool(Call(impl, *arg, sink));
    return true;
  });
}

// Method(text 0, sink).
template <class Impl, auto Method>
bool oneTextTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    MultiString text;
    if (!t.getStringArg(0, text)) return false;
    storeTaskResult(t, (impl.*Method)(text, sink));
    return true;
  });
}

// Method(text 0, text 1, sink).
template <class Impl, auto Method>
bool twoTextTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    MultiString first, second;
    if (!t.getStringArg(0, first) || !t.getStringArg(1, second)) return false;
    storeTaskResult(t, (impl.*Method)(first, second, sink));
    return true;
  });
}

// Method(text 0, bool 1, sink).
template <class Impl, auto Method>
bool textFlagTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    MultiString text;
    if (!t.getStringArg(0, text) || t.argKind(1) != TaskArg::kBool) return false;
    storeTaskResult(t, (impl.*Method)(text, t.getBoolArg(1), sink));
    return true;
  });
}

// Method(text 0, text 1, bool 2, sink).
template <class Impl, auto Method>
bool twoTextFlagTask(ImplBase* caller, TaskImpl* task) {
  return runTaskOn<Impl>(caller, task, [](Impl& impl, TaskImpl& t, ProgressEventSink* sink) {
    MultiString first, second;
    if (!t.getStringArg(0, first) || !t.getStringArg(1, second) || t.argKind(2) != TaskArg::kBool) return false;
    storeTaskResult(t, (impl.*Method)(first, second, t.getBoolArg(2), sink));
    return true;
  });
}
