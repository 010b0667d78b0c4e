#pragma once
// The frame of a public method of an implementation object: the object's
// lock for the whole call, its log cleared and a context named after the
// method with the opening lines, left at the end.
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"

class ImplPublicCall {
 public:
  ImplPublicCall(ImplBase& object, const char* method) : m_object(object), m_lock(&object) {
    object.enterMethod(method);
  }
  ImplPublicCall(const ImplPublicCall&) = delete;
  ImplPublicCall& operator=(const ImplPublicCall&) = delete;
  ~ImplPublicCall() { m_object.getLog().leaveContext(); }

  LogSink& log() { return m_object.getLog(); }
  // "Success." or "Failed." by the result.
  bool result(bool ok) {
    m_object.logSuccess(ok);
    return ok;
  }

 private:
  ImplBase& m_object;
  LockGuard m_lock;
};
