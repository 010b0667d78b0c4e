#pragma once
// The frame of a public method of the NTLM object: its lock for the whole
// call, its log cleared and a context named after the method, left at the
// end.
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"

namespace ntlm {

class PublicMethod {
 public:
  PublicMethod(ImplBase& object, const char* method) : m_object(object), m_lock(&object), m_context(object, method) {}
  PublicMethod(const PublicMethod&) = delete;
  PublicMethod& operator=(const PublicMethod&) = delete;

  LogSink& log() { return m_object.getLog(); }
  // "Success." or "Failed." by the result.
  bool result(bool ok) {
    m_object.logSuccess(ok);
    return ok;
  }

 private:
  ImplBase& m_object;
  LockGuard m_lock;
  LogContextGuard m_context;
};

}  // namespace ntlm
