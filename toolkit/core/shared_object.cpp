#include "toolkit/core/shared_object.h"

#include <new>

#include "toolkit/core/fail_hooks.h"

namespace {
void clearTag(std::uint32_t& tag) { *static_cast<volatile std::uint32_t*>(&tag) = 0; }
constexpr std::uint32_t kMaxRelease = 10000;
}  // namespace

SharedObject::~SharedObject() {
  if (isValidShared() && m_refCount.load(std::memory_order_acquire) == 0) {
    m_refCount.store(0, std::memory_order_relaxed);
    clearTag(m_sharedTag);
  } else {
    // Deleted with references outstanding (or twice): reported, and the
    // count and tag are left as they were.
    reportInvalidObject(0);
  }
}

void SharedObject::incRef() {
  if (!isValidShared()) {
    reportInvalidObject(0);
    return;
  }
  m_refCount.fetch_add(1, std::memory_order_relaxed);
}

std::int32_t SharedObject::decRef() { return release(1); }

std::int32_t SharedObject::release(std::uint32_t n) {
  if (!isValidShared()) {
    reportInvalidObject(0);
    return 0;
  }
  std::int32_t count = m_refCount.load(std::memory_order_acquire);
  if (n == 0) return count;
  if (n > kMaxRelease) {
    reportInvalidObject(0);
    return count;
  }
  std::int32_t remaining;
  do {
    if (count <= 0) {
      reportInvalidObject(0);
      return 0;
    }
    // Dropping more references than are held stops at 0.
    remaining = static_cast<std::uint32_t>(count) > n ? count - static_cast<std::int32_t>(n) : 0;
  } while (!m_refCount.compare_exchange_weak(count, remaining, std::memory_order_acq_rel,
                                             std::memory_order_acquire));
  if (remaining == 0) {
    delete this;
    return 0;
  }
  return remaining;
}

std::int32_t SharedObject::refCount() const {
  if (!isValidShared()) {
    reportInvalidObject(0);
    return 0;
  }
  return m_refCount.load(std::memory_order_acquire);
}

WeakRef* WeakRef::create(void* target) {
  WeakRef* ref = new (std::nothrow) WeakRef();
  if (!ref) return nullptr;
  ref->incRef();
  ref->m_target = target;
  return ref;
}

void* WeakRef::lock() {
  if (!isValidShared()) {
    reportInvalidObject(0);
    return nullptr;
  }
  enter();
  void* target = m_target;
  if (!target) leave();
  return target;
}

void WeakRef::unlock() { leave(); }

void WeakRef::set(void* target) {
  if (!isValidShared()) {
    reportInvalidObject(0);
    return;
  }
  enter();
  m_target = target;
  leave();
}

WeakRef::~WeakRef() { m_target = nullptr; }

CountedObjectHolder::~CountedObjectHolder() {
  if (m_object) {
    m_object->decRef();
    m_object = nullptr;
  }
}

CountedObjectHolder* CountedObjectHolder::create() { return new (std::nothrow) CountedObjectHolder(); }

void CountedObjectHolder::set(SharedObject* p) {
  if (!p || p == m_object) return;
  if (m_object) m_object->decRef();
  p->incRef();
  m_object = p;
}

SharedObjectRef::SharedObjectRef(SharedObject* p) : object(p) {
  if (object) object->incRef();
}

SharedObjectRef::~SharedObjectRef() {
  if (object) {
    object->decRef();
    object = nullptr;
  }
}

SharedObjectRef* SharedObjectRef::adopt(SharedObject* p) {
  SharedObjectRef* ref = new (std::nothrow) SharedObjectRef();
  if (ref) ref->object = p;
  return ref;
}

UsageCountedLock::~UsageCountedLock() {
  if (m_useCount != 0) reportInvalidObject(0);
  m_useCount = 0;
}

void UsageCountedLock::addUse() {
  enter();
  ++m_useCount;
  leave();
}

void UsageCountedLock::releaseUse() {
  enter();
  if (m_useCount > 0) --m_useCount;
  leave();
}

UseGuard::~UseGuard() {
  if (target) {
    target->releaseUse();
    target = nullptr;
  }
}
