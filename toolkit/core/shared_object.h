#pragma once
// Reference-counted objects, weak references and the holders that own one
// counted reference each.
#include <atomic>
#include <cstdint>

#include "toolkit/core/critical_section.h"
#include "toolkit/core/object_base.h"

inline constexpr std::uint32_t kSharedObjectTag = 0xC64D29EAu;

// A CriticalSection with a reference count. The count starts at 0; the
// creator takes the first reference, and the release that brings it to 0
// deletes the object. The count is atomic: counted objects cross threads.
class SharedObject : public CriticalSection {
 public:
  SharedObject() = default;
  ~SharedObject() override;

  void incRef();
  // release(1).
  std::int32_t decRef();
  // Drops n references (1..10000); deletes the object when the count reaches
  // 0 and returns the count that remains (0 then). n = 0 only reads the
  // count; n above 10000, a count already at 0 and a wrong tag change nothing.
  std::int32_t release(std::uint32_t n);
  std::int32_t refCount() const;

  bool isValidShared() const noexcept { return m_sharedTag == kSharedObjectTag; }

 private:
  std::atomic<std::int32_t> m_refCount{0};
  std::uint32_t m_sharedTag = kSharedObjectTag;
};

// A shared, clearable pointer to an object that is reached without being
// kept alive. Users hold a reference on the WeakRef, not on the target, and
// bracket every use with lock/unlock; the target's destructor calls set(null)
// (which waits for current users) and then decRef.
class WeakRef : public SharedObject {
 public:
  // A WeakRef holding one reference for the caller; null when out of memory.
  static WeakRef* create(void* target);

  // The target with the WeakRef's lock held, or null (lock not held) when
  // the target is gone. Every non-null result is followed by one unlock.
  void* lock();
  void unlock();
  void set(void* target);

  ~WeakRef() override;

 private:
  WeakRef() = default;
  void* m_target = nullptr;
};

// The target of a weak reference with its lock held until the guard ends
// (also when the code using it throws); null, and no lock, when there is no
// reference or the target is gone.
class WeakRefLock {
 public:
  explicit WeakRefLock(WeakRef* ref) : m_ref(ref), m_target(ref ? ref->lock() : nullptr) {}
  WeakRefLock(const WeakRefLock&) = delete;
  WeakRefLock& operator=(const WeakRefLock&) = delete;
  ~WeakRefLock() {
    if (m_target) m_ref->unlock();
  }
  void* get() const { return m_target; }

 private:
  WeakRef* m_ref;
  void* m_target;
};

class CountedObjectHolder : public ObjectBase {
 public:
  CountedObjectHolder() = default;
  CountedObjectHolder(const CountedObjectHolder&) = delete;
  CountedObjectHolder& operator=(const CountedObjectHolder&) = delete;
  ~CountedObjectHolder() override;

  static CountedObjectHolder* create();

  SharedObject* get() const { return m_object; }
  // Holds p with a reference of its own; the previous object loses the
  // holder's reference. Nothing when p is null or already held.
  void set(SharedObject* p);
  // Holds the implementation object p, taking over the caller's reference;
  // the previous one is released through the implementation base's checked
  // release. Nothing when p is null or already held. (A template so that the
  // implementation base is needed only where this is called.)
  template <class Base = ImplBase, class P>
  void adopt(P* p) {
    Base* impl = p;
    if (!impl || static_cast<SharedObject*>(impl) == m_object) return;
    if (m_object) Base::releaseChecked(static_cast<Base*>(m_object));
    m_object = impl;
  }

 private:
  SharedObject* m_object = nullptr;
};

// The element type of the arrays and maps that hold counted objects. Users
// may read `object` and set it to null to take the reference over.
class SharedObjectRef : public NonCopyable {
 public:
  SharedObjectRef() = default;
  explicit SharedObjectRef(SharedObject* p);
  ~SharedObjectRef() override;

  // A heap holder taking over a reference the caller owns (no incRef); null
  // when out of memory.
  static SharedObjectRef* adopt(SharedObject* p);

  SharedObject* object = nullptr;
};

// A lock with a count of the operations in progress (the transport endpoint
// of the socket layer stands on it).
class UsageCountedLock : public CriticalSection {
 public:
  UsageCountedLock() = default;
  ~UsageCountedLock() override;
  void addUse();
  // Never lowers the count below 0.
  void releaseUse();
  std::int32_t useCount() const { return m_useCount; }

 private:
  std::int32_t m_useCount = 0;
};

// Releases one use of a UsageCountedLock at scope exit.
class UseGuard : public NonCopyable {
 public:
  UseGuard() = default;
  explicit UseGuard(UsageCountedLock* l) : target(l) {}
  ~UseGuard() override;
  UsageCountedLock* target = nullptr;
};
