/*
 * Implements tag wiping, checked deletion and the release side of the small owner classes. The
 * base destructor zeroes the tag, and checkedDelete tests that tag before it runs a virtual
 * destructor. The owners set their pointer to null after releasing it, and the create functions
 * here return null when memory runs out.
 */
#include "toolkit/core/object_base.h"

#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"

ObjectBase::~ObjectBase() {
  // Through a volatile access so that the store survives even though the
  // object's lifetime ends here: a later check of still-allocated storage
  // must see the object as gone.
  *static_cast<volatile std::uint32_t*>(&m_objectTag) = 0;
}

void ObjectBase::checkedDelete(ObjectBase* object) noexcept {
  if (!object) return;
  if (!hasValidTag(object)) {
    reportInvalidObject(0);
    return;
  }
  // This function is noexcept, so an exception escaping from here would end the process.
  try {
    delete object;
  } catch (...) {
  }
}

NonCopyable* NonCopyable::create() { return new (std::nothrow) NonCopyable(); }

namespace {
std::atomic<std::uint64_t> g_nextSerialId{100};
}

SerialIdObject::SerialIdObject() {
  // Relaxed order suffices because only uniqueness matters; if the counter wraps to 0, that caller
  // gets 1.
  std::uint64_t id = g_nextSerialId.fetch_add(1, std::memory_order_relaxed);
  serialId = id == 0 ? 1 : id;
}

SerialIdObject::~SerialIdObject() { serialId = 0; }

OptionalLock::~OptionalLock() {
  if (lockPtr) {
    delete lockPtr;
    lockPtr = nullptr;
  }
}

// Call before the object is shared, since the null test itself runs unlocked.
void OptionalLock::createLock() {
  if (!lockPtr) lockPtr = CriticalSection::create();
}

void OptionalLock::lock() {
  if (lockPtr) lockPtr->enter();
}

void OptionalLock::unlock() {
  if (lockPtr) lockPtr->leave();
}

IntBox* IntBox::create() { return new (std::nothrow) IntBox(); }
IntBox* IntBox::create(std::int32_t v) { return new (std::nothrow) IntBox(v); }

ObjectOwner::~ObjectOwner() {
  if (object) {
    ObjectBase::checkedDelete(object);
    object = nullptr;
  }
}

MemoryOwner::~MemoryOwner() {
  if (block) {
    freeBytes(block);
    block = nullptr;
  }
}

OwnedCString::~OwnedCString() { clear(); }

void OwnedCString::clear() {
  if (text) {
    freeBytes(text);
    text = nullptr;
  }
}

char* OwnedCString::takeFrom(CharBuilder& sb) {
  char* taken = sb.releaseBuffer(nullptr);
  clear();
  text = taken;
  return text;
}

char* OwnedCString::copyFrom(const CharBuilder& sb) {
  // Copied before the old text is freed; a failed copy still drops the old text.
  char* copy = sb.dupString();
  clear();
  text = copy;
  return text;
}
