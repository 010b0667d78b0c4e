#pragma once
// The root of the toolkit's internal objects and the small classes beside it:
// the validity tag, checked deletion, serial ids, the sort comparator
// interface, the lock that exists only on request, and the scope holders.
#include <atomic>
#include <cstddef>
#include <cstdint>

class CharBuilder;
class CriticalSection;
class ImplBase;

inline constexpr std::uint32_t kObjectBaseTag = 0x62CB09E3u;

class ObjectBase {
 public:
  // The tag sits right after the virtual table pointer (checked by a test).
  static constexpr std::size_t kTagOffset = sizeof(void*);

  ObjectBase() noexcept : m_objectTag(kObjectBaseTag) {}
  ObjectBase(const ObjectBase&) noexcept : m_objectTag(kObjectBaseTag) {}
  ObjectBase& operator=(const ObjectBase&) noexcept { return *this; }
  virtual ~ObjectBase();

  // Heap bytes the object accounts for; 0 unless a subclass owns a block.
  virtual std::uint32_t memoryUsage() const { return 0; }

  // One 32-bit comparison: the guard every container and router applies
  // before touching an object it was handed.
  bool isValidObject() const noexcept { return hasValidTag(this); }
  std::uint32_t objectTag() const noexcept { return tagOf(this); }

  // The same check on a pointer that may be stale. The tag is read as raw
  // bytes, not through a member access, so the check stays defined when the
  // object's destructor has already run on storage that is still allocated.
  // It is a guard against misuse of live objects, not a way to detect freed
  // memory.
  static std::uint32_t tagOf(const ObjectBase* object) noexcept {
    std::uint32_t tag;
    __builtin_memcpy(&tag, reinterpret_cast<const unsigned char*>(object) + kTagOffset, sizeof tag);
    return tag;
  }
  static bool hasValidTag(const ObjectBase* object) noexcept { return object && tagOf(object) == kObjectBaseTag; }

  // Deletes through the virtual destructor when the tag is right; a wrong
  // tag is reported through the hook and the object is left alone. Null
  // does nothing.
  static void checkedDelete(ObjectBase* object) noexcept;

 private:
  std::uint32_t m_objectTag;
};

class NonCopyable : public ObjectBase {
 public:
  NonCopyable() = default;
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
  ~NonCopyable() override = default;
  static NonCopyable* create();
};

// A NonCopyable with a process-wide serial number: the first is 100, each
// next one is one higher, and 0 is never handed out.
class SerialIdObject : public NonCopyable {
 public:
  SerialIdObject();
  ~SerialIdObject() override;
  std::uint64_t serialId;
};

// The comparison handed to quickSort. Slots point at two element slots of
// the array being sorted (each slot holds an element pointer). The base class
// itself orders CharBuilder elements: kind 1 ascending, kind 2 descending, in
// case-sensitive byte order; other kinds compare equal.
class SortComparator {
 public:
  SortComparator() = default;
  virtual std::int32_t compare(std::int32_t kind, const void* slotA, const void* slotB);
  virtual ~SortComparator() = default;
};

// A CriticalSection made only when createLock is called; until then lock and
// unlock do nothing.
class OptionalLock {
 public:
  OptionalLock() = default;
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;
  virtual ~OptionalLock();
  void createLock();
  void lock();
  void unlock();
  bool hasLock() const { return lockPtr != nullptr; }

 protected:
  CriticalSection* lockPtr = nullptr;
};

// One 32-bit integer that can be stored in an object array or map.
class IntBox : public NonCopyable {
 public:
  IntBox() = default;
  explicit IntBox(std::int32_t v) : value(v) {}
  static IntBox* create();
  static IntBox* create(std::int32_t v);
  std::int32_t value = 0;
};

// Scope holders: each releases its one resource at scope exit unless the
// field was set back to null to hand the resource on.

class ObjectOwner {
 public:
  ObjectOwner() = default;
  ObjectOwner(const ObjectOwner&) = delete;
  ObjectOwner& operator=(const ObjectOwner&) = delete;
  virtual ~ObjectOwner();
  ObjectBase* object = nullptr;
};

// Stores 1 into the flag at construction and 0 at destruction: marks a send,
// receive or close in progress.
class FlagGuard {
 public:
  FlagGuard() = default;
  explicit FlagGuard(std::uint8_t* f) : flag(f) {
    if (flag) *flag = 1;
  }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;
  virtual ~FlagGuard() {
    if (flag) *flag = 0;
  }
  std::uint8_t* flag = nullptr;
};

// Holds one counted reference to an implementation object and drops it
// through the implementation base's checked release. A template only so that
// the implementation base, which lives above this header, is needed where
// the holder is used rather than here.
template <class Impl = ImplBase>
class ImplOwnerT {
 public:
  ImplOwnerT() = default;
  ImplOwnerT(const ImplOwnerT&) = delete;
  ImplOwnerT& operator=(const ImplOwnerT&) = delete;
  virtual ~ImplOwnerT() {
    if (impl) {
      Impl::releaseChecked(impl);
      impl = nullptr;
    }
  }
  Impl* impl = nullptr;
};
using ImplOwner = ImplOwnerT<>;

// Owns a heap block from allocBytes (released with freeBytes).
class MemoryOwner : public ObjectBase {
 public:
  MemoryOwner() = default;
  explicit MemoryOwner(void* b) : block(b) {}
  MemoryOwner(const MemoryOwner&) = delete;
  MemoryOwner& operator=(const MemoryOwner&) = delete;
  ~MemoryOwner() override;
  void* block = nullptr;
};

// Owns a NUL-terminated heap string from allocChars (released with freeBytes;
// CharBuilder::releaseBuffer and CharBuilder::copyString use the same pair).
class OwnedCString {
 public:
  OwnedCString() = default;
  OwnedCString(const OwnedCString&) = delete;
  OwnedCString& operator=(const OwnedCString&) = delete;
  virtual ~OwnedCString();
  // Takes the builder's text (the builder is left empty); returns it.
  char* takeFrom(CharBuilder& sb);
  // Holds a copy of the builder's text; null when the copy fails.
  char* copyFrom(const CharBuilder& sb);
  void clear();
  char* text = nullptr;
};
