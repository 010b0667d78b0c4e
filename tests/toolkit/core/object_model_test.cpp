#include <gtest/gtest.h>

// Tags are read back from storage that stays allocated after a destructor ran.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <new>
#include <thread>
#include <vector>

#include "tests/toolkit/core/hook_watch.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/object_base.h"
#include "toolkit/core/shared_object.h"

namespace {

struct Tracked : ObjectBase {
  explicit Tracked(int* d) : destroyed(d) {}
  ~Tracked() override { ++*destroyed; }
  int* destroyed;
};

struct Counted : SharedObject {
  explicit Counted(int* d) : destroyed(d) {}
  ~Counted() override { ++*destroyed; }
  int* destroyed;
};

// Raw storage that outlives the object built in it, so the tag can be read
// after the destructor without touching freed memory.
template <class T>
struct Storage {
  alignas(T) unsigned char bytes[sizeof(T)];
};

TEST(ObjectBase, TagIsSetByConstructorAndClearedByDestructor) {
  Storage<Tracked> s;
  int destroyed = 0;
  auto* obj = new (s.bytes) Tracked(&destroyed);
  EXPECT_EQ(obj->objectTag(), kObjectBaseTag);
  EXPECT_EQ(ObjectBase::tagOf(obj), kObjectBaseTag);  // the raw read finds the field
  EXPECT_EQ(obj->memoryUsage(), 0u);
  obj->~Tracked();
  EXPECT_EQ(ObjectBase::tagOf(obj), 0u);
  EXPECT_FALSE(ObjectBase::hasValidTag(obj));
}

TEST(ObjectBase, CheckedDeleteOfNullCallsNoHook) {
  HookWatch hooks;
  ObjectBase::checkedDelete(nullptr);
  EXPECT_EQ(hooks.invalidCount(), 0);
}

TEST(ObjectBase, CheckedDeleteOfDestroyedObjectReportsAndDoesNotDestroyAgain) {
  Storage<Tracked> s;
  int destroyed = 0;
  auto* obj = new (s.bytes) Tracked(&destroyed);
  obj->~Tracked();
  HookWatch hooks;
  ObjectBase::checkedDelete(obj);
  EXPECT_EQ(hooks.invalidCount(), 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectBase, CheckedDeleteDeletesValidObject) {
  int destroyed = 0;
  HookWatch hooks;
  ObjectBase::checkedDelete(new Tracked(&destroyed));
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(hooks.invalidCount(), 0);
}

TEST(SerialIdObject, IdsRiseByOneAndNeverZero) {
  SerialIdObject a;
  SerialIdObject b;
  EXPECT_GE(a.serialId, 100u);
  EXPECT_EQ(b.serialId, a.serialId + 1);
}

TEST(ScopeHolders, FlagGuardSetsAndClears) {
  std::uint8_t flag = 0;
  {
    FlagGuard g(&flag);
    EXPECT_EQ(flag, 1);
    flag = 7;
  }
  EXPECT_EQ(flag, 0);
  flag = 5;
  { FlagGuard none; }
  EXPECT_EQ(flag, 5);
}

TEST(ScopeHolders, ObjectOwnerDeletesUnlessHandedOn) {
  int destroyed = 0;
  { ObjectOwner o; o.object = new Tracked(&destroyed); }
  EXPECT_EQ(destroyed, 1);
  auto* kept = new Tracked(&destroyed);
  {
    ObjectOwner o;
    o.object = kept;
    o.object = nullptr;
  }
  EXPECT_EQ(destroyed, 1);
  delete kept;
}

TEST(ScopeHolders, OwnedCStringTakesOrCopiesAndFreesThePrevious) {
  CharBuilder a("first"), b("second");
  OwnedCString owned;
  char* taken = owned.takeFrom(a);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(owned.text, "first");
  EXPECT_EQ(a.getSize(), 0u);
  char* copied = owned.copyFrom(b);  // frees "first" (LeakSanitizer would see it)
  ASSERT_NE(copied, nullptr);
  EXPECT_STREQ(owned.text, "second");
  EXPECT_STREQ(b.getString(), "second");
  EXPECT_NE(copied, b.getString());
  owned.clear();
  EXPECT_EQ(owned.text, nullptr);
  owned.copyFrom(b);
}

TEST(ScopeHolders, MemoryOwnerFreesItsBlockAndIntBoxHoldsAValue) {
  { MemoryOwner m(allocBytes(32)); }
  {
    MemoryOwner m;
    m.block = allocBytes(8);
  }
  IntBox* box = IntBox::create(-7);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->value, -7);
  EXPECT_TRUE(box->isValidObject());
  ObjectBase::checkedDelete(box);
  IntBox* zero = IntBox::create();
  EXPECT_EQ(zero->value, 0);
  delete zero;
  NonCopyable* plain = NonCopyable::create();
  ASSERT_NE(plain, nullptr);
  ObjectBase::checkedDelete(plain);
}

// Stands in for the implementation base, which lives above this layer.
struct FakeImpl : SharedObject {
  static int released;
  static void releaseChecked(FakeImpl* impl) {
    ++released;
    impl->decRef();
  }
};
int FakeImpl::released = 0;

TEST(ScopeHolders, ImplementationReferencesAreReleasedThroughTheCheckedRelease) {
  FakeImpl::released = 0;
  auto* first = new FakeImpl;
  first->incRef();
  auto* second = new FakeImpl;
  second->incRef();
  {
    CountedObjectHolder holder;
    holder.adopt<FakeImpl>(first);
    EXPECT_EQ(first->refCount(), 1);  // no reference added
    holder.adopt<FakeImpl>(first);    // already held: nothing
    EXPECT_EQ(FakeImpl::released, 0);
    holder.adopt<FakeImpl>(second);   // the first goes through the checked release
    EXPECT_EQ(FakeImpl::released, 1);
    EXPECT_EQ(holder.get(), second);
    second->incRef();
  }
  EXPECT_EQ(second->refCount(), 1);
  {
    ImplOwnerT<FakeImpl> owner;
    owner.impl = second;
  }
  EXPECT_EQ(FakeImpl::released, 2);
}

TEST(OptionalLock, NoLockUntilCreatedAndSecondCreateKeepsFirst) {
  struct Probe : OptionalLock {
    CriticalSection* ptr() const { return lockPtr; }
  } probe;
  probe.lock();
  probe.unlock();
  EXPECT_FALSE(probe.hasLock());
  probe.createLock();
  CriticalSection* first = probe.ptr();
  ASSERT_NE(first, nullptr);
  probe.createLock();
  EXPECT_EQ(probe.ptr(), first);
  probe.lock();
  probe.lock();  // recursive
  probe.unlock();
  probe.unlock();
}

TEST(SharedObject, ReleaseCases) {
  struct Case {
    const char* name;
    int start;
    std::uint32_t n;
    int result;
    bool deleted;
    int hooks;
  };
  const Case cases[] = {
      {"n=0 reads only", 2, 0, 2, false, 0},
      {"n=10001 refused", 2, 10001, 2, false, 1},
      {"n=10000 allowed", 2, 10000, 0, true, 0},
      {"n=1 of 3", 3, 1, 2, false, 0},
      {"n=2 to zero", 2, 2, 0, true, 0},
      {"n=3 of 2 stops at zero", 2, 3, 0, true, 0},
      {"count already 0", 0, 1, 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int destroyed = 0;
    auto* obj = new Counted(&destroyed);
    for (int i = 0; i < c.start; ++i) obj->incRef();
    HookWatch hooks;
    EXPECT_EQ(obj->release(c.n), c.result);
    EXPECT_EQ(destroyed, c.deleted ? 1 : 0);
    EXPECT_EQ(hooks.invalidCount(), c.hooks);
    if (!c.deleted) {
      EXPECT_EQ(obj->refCount(), c.result);
      const int left = obj->refCount();
      for (int i = 0; i < left; ++i) obj->decRef();
      if (left == 0) delete obj;  // never referenced
      EXPECT_EQ(destroyed, 1);
    }
  }
}

TEST(SharedObject, DecRefOnZeroCountDoesNotDeleteAgain) {
  int destroyed = 0;
  auto* obj = new Counted(&destroyed);
  HookWatch hooks;
  EXPECT_EQ(obj->decRef(), 0);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(hooks.invalidCount(), 1);
  delete obj;
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedObject, DestroyedWithReferencesOutstandingIsReported) {
  Storage<Counted> s;
  int destroyed = 0;
  auto* obj = new (s.bytes) Counted(&destroyed);
  obj->incRef();
  HookWatch hooks;
  obj->~Counted();
  EXPECT_EQ(hooks.invalidCount(), 1);
}

TEST(WeakRef, LockAfterClearReturnsNullAndLeavesLockFree) {
  int target = 42;
  WeakRef* ref = WeakRef::create(&target);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->refCount(), 1);
  void* p = ref->lock();
  EXPECT_EQ(p, &target);
  ref->unlock();
  ref->set(nullptr);
  EXPECT_EQ(ref->lock(), nullptr);
  // The lock is free: another thread can take it at once.
  bool taken = false;
  std::thread([&] {
    taken = ref->enter();
    ref->leave();
  }).join();
  EXPECT_TRUE(taken);
  ref->decRef();
}

TEST(WeakRef, SetWaitsForUserBetweenLockAndUnlock) {
  int target = 1;
  WeakRef* ref = WeakRef::create(&target);
  std::atomic<bool> cleared{false};
  ASSERT_EQ(ref->lock(), &target);
  std::thread clearer([&] {
    ref->set(nullptr);
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());
  ref->unlock();
  clearer.join();
  EXPECT_TRUE(cleared.load());
  ref->decRef();
}

TEST(CountedObjectHolder, SetSameObjectKeepsCount) {
  int destroyed = 0;
  auto* obj = new Counted(&destroyed);
  obj->incRef();
  {
    CountedObjectHolder h;
    h.set(obj);
    EXPECT_EQ(obj->refCount(), 2);
    h.set(obj);
    EXPECT_EQ(obj->refCount(), 2);
    h.set(nullptr);
    EXPECT_EQ(h.get(), obj);
  }
  EXPECT_EQ(obj->refCount(), 1);
  obj->decRef();
  EXPECT_EQ(destroyed, 1);
}

TEST(CountedObjectHolder, SetReplacesAndDropsPrevious) {
  int destroyedA = 0, destroyedB = 0;
  auto* a = new Counted(&destroyedA);
  auto* b = new Counted(&destroyedB);
  {
    CountedObjectHolder h;
    h.set(a);
    h.set(b);
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(b->refCount(), 1);
  }
  EXPECT_EQ(destroyedB, 1);
}

TEST(SharedObjectRef, OwnsOneReference) {
  int destroyed = 0;
  auto* obj = new Counted(&destroyed);
  obj->incRef();
  { SharedObjectRef r(obj); EXPECT_EQ(obj->refCount(), 2); }
  EXPECT_EQ(obj->refCount(), 1);
  SharedObjectRef* adopted = SharedObjectRef::adopt(obj);
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(obj->refCount(), 1);
  delete adopted;
  EXPECT_EQ(destroyed, 1);
}

TEST(UsageCountedLock, ReleaseNeverGoesBelowZeroAndGuardReleases) {
  UsageCountedLock lock;
  lock.releaseUse();
  EXPECT_EQ(lock.useCount(), 0);
  lock.addUse();
  lock.addUse();
  { UseGuard g(&lock); }
  EXPECT_EQ(lock.useCount(), 1);
  lock.releaseUse();
  HookWatch hooks;
  {
    UsageCountedLock busy;
    busy.addUse();
  }
  EXPECT_EQ(hooks.invalidCount(), 1);
}

TEST(CriticalSection, RecursiveAndExcludesOtherThreads) {
  CriticalSection cs;
  ASSERT_TRUE(cs.enter());
  ASSERT_TRUE(cs.enter());
  cs.leave();
  std::atomic<bool> got{false};
  std::thread t([&] {
    cs.enter();
    got = true;
    cs.leave();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(got.load());
  cs.leave();
  t.join();
  EXPECT_TRUE(got.load());
}

TEST(CriticalSection, SingleThreadedOptionBypassesPlatformLock) {
  setSingleThreadedOption(true);
  {
    CriticalSection cs;
    EXPECT_FALSE(cs.hasPlatformLock());
    EXPECT_TRUE(cs.enter());
    cs.leave();
    LockGuard g(&cs);
  }
  setSingleThreadedOption(false);
  CriticalSection cs;
  EXPECT_TRUE(cs.hasPlatformLock());
}

TEST(LockGuard, HoldsForScopeAndEmptyGuardHoldsNothing) {
  CriticalSection cs;
  { LockGuard empty; EXPECT_EQ(empty.section(), nullptr); }
  std::atomic<bool> got{false};
  std::thread t;
  {
    LockGuard g(&cs);
    t = std::thread([&] {
      LockGuard inner(&cs);
      got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load());
  }
  t.join();
  EXPECT_TRUE(got.load());
}

// Two threads share counted objects through holders: a plain counter would
// lose updates here and double-free or leak.
TEST(SharedObjectThreadStress, TwoThreadsCountingOneObject) {
  int destroyed = 0;
  auto* obj = new Counted(&destroyed);
  obj->incRef();
  auto work = [obj] {
    for (int i = 0; i < 20000; ++i) {
      SharedObjectRef r(obj);
      CountedObjectHolder h;
      h.set(obj);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(obj->refCount(), 1);
  EXPECT_EQ(destroyed, 0);
  obj->decRef();
  EXPECT_EQ(destroyed, 1);
}

TEST(SharedObjectThreadStress, LastReleaseFromEitherThreadDeletesOnce) {
  for (int round = 0; round < 200; ++round) {
    int destroyed = 0;
    auto* obj = new Counted(&destroyed);
    obj->incRef();
    obj->incRef();
    std::thread a([obj] { obj->decRef(); }), b([obj] { obj->decRef(); });
    a.join();
    b.join();
    ASSERT_EQ(destroyed, 1);
  }
}

}  // namespace
