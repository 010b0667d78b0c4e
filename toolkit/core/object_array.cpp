#include "toolkit/core/object_array.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/quick_sort.h"

namespace {

ObjectBase** allocSlots(std::int64_t n) {
  if (n <= 0 || n > 0x7FFFFFFF) return nullptr;
  return reinterpret_cast<ObjectBase**>(allocZeroed(static_cast<std::size_t>(n) * sizeof(ObjectBase*)));
}

// A builder is recognised by its type, then by its marker; nothing is read
// from an object of another class.
CharBuilder* asBuilder(ObjectBase* obj) {
  if (!ObjectBase::hasValidTag(obj)) return nullptr;
  auto* sb = dynamic_cast<CharBuilder*>(obj);
  return (sb && sb->isValid()) ? sb : nullptr;
}

bool textEquals(const CharBuilder& sb, const char* s) { return std::strcmp(sb.getString(), s ? s : "") == 0; }

}  // namespace

ObjectArray::ObjectArray(std::int32_t initialCapacity, std::int32_t growthStep) {
  if (initialCapacity <= 0) initialCapacity = kFirstCapacity;
  m_growthStep = growthStep <= 0 ? kFirstCapacity : growthStep;
  m_items = allocSlots(initialCapacity);
  m_capacity = m_items ? initialCapacity : 0;
}

ObjectArray::~ObjectArray() {
  if (ownsElements && !neverDelete) deleteAll();
  freeBytes(m_items);
  m_items = nullptr;
  m_growthStep = m_capacity = m_count = 0;
}

ObjectArray* ObjectArray::create() { return new (std::nothrow) ObjectArray(); }

bool ObjectArray::ensureStorage() {
  if (m_items) return true;
  m_items = allocSlots(kFirstCapacity);
  m_capacity = m_items ? kFirstCapacity : 0;
  return m_items != nullptr;
}

bool ObjectArray::growByOne() {
  if (!ensureStorage()) return false;
  if (m_count + 1 <= m_capacity) {
    ++m_count;
    return true;
  }
  std::int64_t newCapacity = static_cast<std::int64_t>(m_capacity) + m_growthStep;
  if (newCapacity <= static_cast<std::int64_t>(m_count) + 1) newCapacity = static_cast<std::int64_t>(m_count) + 2;
  ObjectBase** block = allocSlots(newCapacity);
  if (!block) return false;
  std::memcpy(block, m_items, static_cast<std::size_t>(m_count) * sizeof(ObjectBase*));
  freeBytes(m_items);
  m_items = block;
  m_capacity = static_cast<std::int32_t>(newCapacity);
  ++m_count;
  if (m_growthStep < kMaxGrowthStep) m_growthStep = m_capacity < kMaxGrowthStep ? m_capacity : kMaxGrowthStep;
  return true;
}

ObjectBase* ObjectArray::at(std::int32_t i) const {
  if (i < 0 || i >= m_count || !m_items) return nullptr;
  ObjectBase* obj = m_items[i];
  return ObjectBase::hasValidTag(obj) ? obj : nullptr;
}

CharBuilder* ObjectArray::sbAt(std::int32_t i) const { return asBuilder(at(i)); }

bool ObjectArray::append(ObjectBase* object) {
  if (object && !ObjectBase::hasValidTag(object)) return false;
  if (!growByOne()) return false;
  m_items[m_count - 1] = object;
  return true;
}

bool ObjectArray::append2(ObjectBase* object) { return object && append(object); }

bool ObjectArray::appendSb(CharBuilder* sb) {
  if (sb && (!ObjectBase::hasValidTag(sb) || !sb->isValid())) return false;
  return append(sb);
}

bool ObjectArray::appendString(const char* s) {
  CharBuilder* sb = CharBuilder::createNewStr(s);
  if (!sb) return false;
  if (!appendSb(sb)) {
    // Not stored: ours to free.
    CharBuilder::deleteObject(sb);
    return false;
  }
  return true;
}

bool ObjectArray::insertAt(std::int32_t index, ObjectBase* object) {
  if (object && !ObjectBase::hasValidTag(object)) return false;
  if (index < 0) index = 0;
  if (index > m_count) index = m_count;
  if (!growByOne()) return false;
  std::memmove(m_items + index + 1, m_items + index,
               static_cast<std::size_t>(m_count - 1 - index) * sizeof(ObjectBase*));
  m_items[index] = object;
  return true;
}

void ObjectArray::setAt(std::int32_t index, ObjectBase* object) {
  if ((object && !ObjectBase::hasValidTag(object)) || index < 0) return;
  while (m_count <= index) {
    if (!growByOne()) return;
    m_items[m_count - 1] = nullptr;
  }
  m_items[index] = object;
}

void ObjectArray::appendSplit(const char* text, const char* separator) {
  if (!text || !*text) return;
  CharBuilderArray pieces;
  pieces.ownsElements = 1;
  const std::size_t sepLen = strLength(separator);
  const char* p = text;
  while (*p) {
    const char* next = sepLen ? std::strstr(p, separator) : nullptr;
    if (next == p) {
      p += sepLen;
      continue;
    }
    const std::size_t len = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
    CharBuilder* sb = CharBuilder::createNewN(p, static_cast<std::uint32_t>(len));
    if (!sb) return;
    if (!pieces.appendSb(sb)) {
      CharBuilder::deleteObject(sb);
      return;
    }
    if (!next) break;
    p = next + sepLen;
  }
  takeAllFrom(pieces);
}

bool ObjectArray::takeAllFrom(ObjectArray& other) {
  if (&other == this) return false;
  for (std::int32_t i = 0; i < other.m_count; ++i) {
    ObjectBase* obj = other.at(i);
    if (!obj) continue;
    if (!append(obj)) return false;
    other.m_items[i] = nullptr;
  }
  neverDelete = other.neverDelete;
  other.m_count = 0;
  return true;
}

ObjectBase* ObjectArray::removeAt(std::int32_t index) {
  if (!m_items || m_count == 0 || index < 0 || index >= m_count) return nullptr;
  ObjectBase* obj = m_items[index];
  std::memmove(m_items + index, m_items + index + 1,
               static_cast<std::size_t>(m_count - 1 - index) * sizeof(ObjectBase*));
  --m_count;
  m_items[m_count] = nullptr;
  if (obj && !ObjectBase::hasValidTag(obj)) {
    reportInvalidObject(0);
    return nullptr;
  }
  return obj;
}

ObjectBase* ObjectArray::pop() { return removeAt(m_count - 1); }

bool ObjectArray::popString(MultiString& out) {
  out.clear();
  if (m_count == 0) return false;
  CharBuilder* sb = asBuilder(at(m_count - 1));
  ObjectBase* obj = pop();
  if (!obj) return false;
  if (!sb) {
    // Not a builder: put it back rather than lose it.
    append(obj);
    return false;
  }
  out.setUtf8Sb(*sb);
  CharBuilder::deleteObject(sb);
  return true;
}

void ObjectArray::removeFirst(std::int32_t n) {
  if (n < 0) return;
  if (n >= m_count) {
    m_count = 0;
    return;
  }
  std::memmove(m_items, m_items + n, static_cast<std::size_t>(m_count - n) * sizeof(ObjectBase*));
  m_count -= n;
}

bool ObjectArray::moveElement(std::int32_t from, std::int32_t to) {
  if (m_count == 0) return false;
  if (to < 0) to = m_count - 1;
  if (from < 0 || from >= m_count || to >= m_count) return false;
  if (from == to) return true;
  ObjectBase* obj = removeAt(from);
  if (!obj) return false;
  return insertAt(to, obj);
}

bool ObjectArray::swap(std::int32_t i, std::int32_t j) {
  if (i == j && i >= 0) return true;
  if (i < 0 || j < 0 || i >= m_count || j >= m_count) return false;
  ObjectBase* t = m_items[i];
  m_items[i] = m_items[j];
  m_items[j] = t;
  return true;
}

void ObjectArray::clearAt(std::int32_t index) {
  if (index >= 0 && index < m_count) m_items[index] = nullptr;
}

void ObjectArray::trimTrailingNulls() {
  while (m_count > 0 && m_items[m_count - 1] == nullptr) --m_count;
}

void ObjectArray::deleteAll() {
  if (neverDelete) {
    m_count = 0;
    return;
  }
  for (std::int32_t i = 0; i < m_count; ++i) {
    if (ObjectBase* obj = m_items[i]) {
      m_items[i] = nullptr;
      ObjectBase::checkedDelete(obj);
    }
  }
  m_count = 0;
}

void ObjectArray::deleteAllStrings() {
  for (std::int32_t i = 0; i < m_count; ++i) {
    if (ObjectBase* obj = m_items[i]) {
      m_items[i] = nullptr;
      if (asBuilder(obj)) ObjectBase::checkedDelete(obj);
    }
  }
  m_count = 0;
}

void ObjectArray::join(const char* separator, MultiString& out) const {
  out.clear();
  bool first = true;
  for (std::int32_t i = 0; i < m_count; ++i) {
    CharBuilder* sb = sbAt(i);
    if (!sb) continue;
    if (!first) out.appendAnsi(separator);
    out.appendUtf8(sb->getString());
    first = false;
  }
}

bool ObjectArray::containsString(const char* s) const {
  for (std::int32_t i = 0; i < m_count; ++i)
    if (CharBuilder* sb = sbAt(i); sb && textEquals(*sb, s)) return true;
  return false;
}

bool ObjectArray::containsStringOpt(const char* s, bool ignoreCase) const {
  if (!s || !m_items) return false;
  const unsigned len = strLength(s);
  for (std::int32_t i = 0; i < m_count; ++i) {
    CharBuilder* sb = sbAt(i);
    if (!sb) continue;
    if (ignoreCase ? (sb->getSize() == len && compareNoCase(sb->getString(), s) == 0) : textEquals(*sb, s))
      return true;
  }
  return false;
}

bool ObjectArray::anyContains(const char* s, bool ignoreCase) const {
  if (!s || !m_items) return false;
  for (std::int32_t i = 0; i < m_count; ++i) {
    CharBuilder* sb = sbAt(i);
    if (!sb) continue;
    if (ignoreCase ? findNoCase(sb->getString(), s) != nullptr : std::strstr(sb->getString(), s) != nullptr)
      return true;
  }
  return false;
}

bool ObjectArray::getString(std::int32_t i, CharBuilder& out) const {
  CharBuilder* sb = sbAt(i);
  if (sb == &out) return true;
  out.clearAndFree();
  if (!sb) return false;
  return out.appendSb(*sb);
}

const char* ObjectArray::stringAt(std::int32_t i) const {
  CharBuilder* sb = sbAt(i);
  return sb ? sb->getString() : nullptr;
}

bool ObjectArray::getStringUtf8(std::int32_t i, MultiString& out) const {
  out.clearAndFree();
  CharBuilder* sb = sbAt(i);
  if (!sb) return false;
  return out.setUtf8Sb(*sb);
}

std::uint32_t ObjectArray::stringsMemoryUsage() const {
  std::uint32_t total = static_cast<std::uint32_t>(m_capacity) * static_cast<std::uint32_t>(sizeof(ObjectBase*));
  for (std::int32_t i = 0; i < m_count; ++i)
    if (CharBuilder* sb = sbAt(i)) total += sb->totalMemory();
  return total;
}

void ObjectArray::copyPointersTo(ObjectBase** buffer) const {
  if (buffer && m_count > 0 && m_items) std::memcpy(buffer, m_items, static_cast<std::size_t>(m_count) * sizeof(ObjectBase*));
}

void ObjectArray::sortStrings(bool ascending) {
  SortComparator byText;
  sort(ascending ? 1 : 2, byText);
}

void ObjectArray::sort(std::int32_t kind, SortComparator& comparator) {
  if (m_count > 0 && m_items) quickSort(m_items, static_cast<std::size_t>(m_count), sizeof(ObjectBase*), kind, comparator);
}

bool matchesAnyWildcard(const CharBuilder& text, const ObjectArray& patterns, bool caseSensitive) {
  for (std::int32_t i = 0; i < patterns.size(); ++i) {
    CharBuilder* pattern = patterns.sbAt(i);
    if (!pattern || pattern->getSize() == 0) continue;
    if (wildcardMatch(text.getString(), pattern->getString(), caseSensitive)) return true;
  }
  return false;
}

bool MultiStringArray::containsUtf8(const char* s, bool ignoreCase) const {
  if (!s || capacity() == 0) return false;
  for (std::int32_t i = 0; i < size(); ++i) {
    auto* ms = dynamic_cast<MultiString*>(at(i));
    if (!ms || !ms->isValidString()) continue;
    if (ignoreCase ? ms->equalsUtf8NoCase(s) : ms->equalsUtf8(s)) return true;
  }
  return false;
}

CharBuilderArray* CharBuilderArray::create() { return new (std::nothrow) CharBuilderArray(); }

// The default comparator orders CharBuilder elements in case-sensitive byte
// order; anything that is not a builder compares equal.
std::int32_t SortComparator::compare(std::int32_t kind, const void* slotA, const void* slotB) {
  if (!slotA || !slotB) return 0;
  CharBuilder* a = asBuilder(*static_cast<ObjectBase* const*>(slotA));
  CharBuilder* b = asBuilder(*static_cast<ObjectBase* const*>(slotB));
  if (!a || !b) return 0;
  if (kind == 1) return strCompare(a->getString(), b->getString());
  if (kind == 2) return strCompare(b->getString(), a->getString());
  return 0;
}

SharedObjectArray::SharedObjectArray() { m_holders.ownsElements = 1; }

SharedObjectArray::~SharedObjectArray() { clear(); }

SharedObjectArray* SharedObjectArray::create() { return new (std::nothrow) SharedObjectArray(); }

void SharedObjectArray::clear() {
  if (!hasLock()) {
    m_holders.deleteAll();
    return;
  }
  ObjectArray released;
  lock();
  const bool moved = released.takeAllFrom(m_holders);
  unlock();
  released.neverDelete = 0;
  released.deleteAll();
  if (!moved) {
    // Out of memory while handing over: drop the rest under the lock.
    lock();
    m_holders.deleteAll();
    unlock();
  }
}

std::int32_t SharedObjectArray::size() {
  // Read under the lock when there is one, so that a size taken beside a
  // writer is never a torn value.
  lock();
  const std::int32_t n = m_holders.size();
  unlock();
  return n;
}

SharedObject* SharedObjectArray::at(std::int32_t index) {
  lock();
  auto* holder = static_cast<SharedObjectRef*>(m_holders.at(index));
  SharedObject* obj = holder ? holder->object : nullptr;
  unlock();
  return obj;
}

SharedObject* SharedObjectArray::takeAt(std::int32_t index) {
  lock();
  auto* holder = static_cast<SharedObjectRef*>(m_holders.removeAt(index));
  unlock();
  if (!holder) return nullptr;
  SharedObject* obj = holder->object;
  holder->object = nullptr;
  delete holder;
  return obj;
}

bool SharedObjectArray::append(SharedObject* object) {
  if (!object) return false;
  SharedObjectRef* holder = SharedObjectRef::adopt(object);
  if (!holder) return false;
  lock();
  const bool ok = m_holders.append(holder);
  unlock();
  if (!ok) {
    holder->object = nullptr;  // the caller keeps its reference
    delete holder;
  }
  return ok;
}

SharedObject* SharedObjectArray::replaceAt(std::int32_t index, SharedObject* object) {
  lock();
  if (auto* holder = static_cast<SharedObjectRef*>(m_holders.at(index))) {
    SharedObject* previous = holder->object;
    holder->object = object;
    unlock();
    return previous;
  }
  SharedObjectRef* holder = SharedObjectRef::adopt(object);
  bool stored = false;
  if (holder) {
    m_holders.setAt(index, holder);
    stored = m_holders.at(index) == holder;
  }
  unlock();
  if (!stored) {
    // The reference was handed over but has nowhere to live: release it
    // outside the lock.
    if (holder) {
      holder->object = nullptr;
      delete holder;
    }
    if (object) object->decRef();
  }
  return nullptr;
}

bool SharedObjectArray::moveAllTo(SharedObjectArray& other) {
  if (&other == this) return true;
  lock();
  const bool ok = other.m_holders.takeAllFrom(m_holders);
  unlock();
  return ok;
}

void SharedObjectArray::trimTrailingNulls() { m_holders.trimTrailingNulls(); }
