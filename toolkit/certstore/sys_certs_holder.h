#pragma once
// One counted reference on the certificate set of an object. Objects that
// share a set see each other's certificates.
#include "toolkit/core/log_sink.h"

class SysCerts;

class SysCertsHolder {
 public:
  // Holds a fresh, empty set (null when it cannot be made).
  SysCertsHolder();
  SysCertsHolder(const SysCertsHolder&) = delete;
  SysCertsHolder& operator=(const SysCertsHolder&) = delete;
  virtual ~SysCertsHolder();

  SysCerts* getSysCerts() const { return m_sysCerts; }
  // Shares other; nothing for null or the set already held.
  void setSysCerts(SysCerts* other);
  void reset();
  // Copies the other holder's certificates into this one's set.
  bool mergeFrom(SysCertsHolder& other, LogSink& log);

 private:
  SysCerts* m_sysCerts = nullptr;
};
