#include "toolkit/core/char_builder.h"

#include <cstring>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"

// The empty hook every operation calls on a builder whose marker is wrong;
// the operation then carries on (only expand refuses).
__attribute__((noinline)) void reportMarkerFailure() { __asm__ __volatile__(""); }

CharBuilder::CharBuilder() : m_current(m_inline) { m_inline[0] = 0; }

CharBuilder::CharBuilder(const char* s) : CharBuilder() { append(s); }

CharBuilder::CharBuilder(const CharBuilder& other) : NonCopyable(), m_current(m_inline) {
  m_inline[0] = 0;
  m_secure = other.m_secure;
  appendSb(other);
}

CharBuilder::~CharBuilder() {
  freeBlock();
  m_marker = 0;
  m_secure = 0;
  m_current = nullptr;
  m_heap = nullptr;
  m_capacity = 0;
  m_length = 0;
  m_step = 0;
}

bool CharBuilder::assign(const CharBuilder& other) {
  if (&other == this) return true;
  clearAndFree();
  return appendSb(other);
}

CharBuilder* CharBuilder::createNew() { return new (std::nothrow) CharBuilder(); }

CharBuilder* CharBuilder::createNewN(const char* bytes, std::uint32_t n) {
  CharBuilder* sb = createNew();
  if (!sb) return nullptr;
  if (!sb->expand(n) || !sb->appendN(bytes, n)) {
    delete sb;
    return nullptr;
  }
  return sb;
}

CharBuilder* CharBuilder::createNewStr(const char* s) {
  CharBuilder* sb = createNew();
  if (sb && !sb->append(s)) {
    delete sb;
    return nullptr;
  }
  return sb;
}

CharBuilder* CharBuilder::createNewCopy(const CharBuilder& other) {
  CharBuilder* sb = createNew();
  if (sb && !sb->appendSbExact(other)) {
    delete sb;
    return nullptr;
  }
  return sb;
}

CharBuilder* CharBuilder::createNewWithStep(std::uint32_t step) {
  CharBuilder* sb = createNew();
  if (sb) sb->m_step = step;
  return sb;
}

void CharBuilder::deleteObject(CharBuilder* sb) {
  if (!sb) return;
  sb->checkMarker();
  ObjectBase::checkedDelete(sb);
}

bool CharBuilder::checkMarker() const {
  if (m_marker == kMarker) return true;
  reportMarkerFailure();
  return false;
}

const char* CharBuilder::getAt(std::uint32_t i) const { return i <= m_length ? m_current + i : nullptr; }
char* CharBuilder::getAt(std::uint32_t i) { return i <= m_length ? m_current + i : nullptr; }
char CharBuilder::charAt(std::uint32_t i) const { return i < m_length ? m_current[i] : 0; }
char CharBuilder::lastChar() const { return m_length ? m_current[m_length - 1] : 0; }

std::uint32_t CharBuilder::copyToBuffer(char* buffer, std::uint32_t size) const {
  if (!buffer || size == 0) return 0;
  std::uint32_t n = m_length < size - 1 ? m_length : size - 1;
  std::memcpy(buffer, m_current, n);
  buffer[n] = 0;
  return n;
}

char* CharBuilder::dupString() const { return dupStringLen(nullptr); }

char* CharBuilder::dupStringLen(std::uint32_t* length) const {
  checkMarker();
  char* p = static_cast<char*>(heapBlockAlloc(std::size_t(m_length) + 1));
  if (!p) return nullptr;
  std::memcpy(p, m_current, m_length + 1);
  if (length) *length = m_length;
  return p;
}

bool CharBuilder::expand(std::uint32_t n) {
  if (m_marker != kMarker) {
    reportMarkerFailure();
    return false;
  }
  std::uint64_t need = std::uint64_t(m_length) + n + 1;
  std::uint64_t have = m_heap ? m_capacity : kInlineSize;
  if (need <= have) return true;
  std::uint64_t newCap = need + m_step;
  if (newCap > 0xFFFFFFFFull) return false;
  if (m_heap) {
    char* block;
    if (m_secure) {
      // realloc could leave the old bytes behind in freed memory.
      block = static_cast<char*>(heapBlockAlloc(newCap));
      if (!block) return false;
      std::memcpy(block, m_heap, m_length + 1);
      freeBlock();
    } else {
      block = static_cast<char*>(heapBlockRealloc(m_heap, newCap));
      if (!block) return false;
    }
    m_heap = m_current = block;
    m_capacity = std::uint32_t(newCap);
    if (m_step < kMaxStep) {
      std::uint32_t half = m_capacity / 2;
      m_step = half < kMaxStep ? half : kMaxStep;
    }
  } else {
    char* block = static_cast<char*>(heapBlockAlloc(newCap));
    if (!block) return false;
    std::memcpy(block, m_inline, m_length + 1);
    m_heap = m_current = block;
    m_capacity = std::uint32_t(newCap);
  }
  return true;
}

void CharBuilder::minimizeMemory() {
  checkMarker();
  if (!m_heap) return;
  if (m_length < kInlineSize) {
    std::memcpy(m_inline, m_heap, m_length + 1);
    if (m_secure) secureZero(m_heap, m_capacity);
    heapBlockFree(m_heap);
    m_heap = nullptr;
    m_capacity = 0;
    m_current = m_inline;
    return;
  }
  if (std::uint64_t(m_length) + 256 < m_capacity) {
    char* block = static_cast<char*>(heapBlockAlloc(std::size_t(m_length) + 1));
    if (!block) return;
    std::memcpy(block, m_heap, m_length + 1);
    if (m_secure) secureZero(m_heap, m_capacity);
    heapBlockFree(m_heap);
    m_heap = m_current = block;
    m_capacity = m_length + 1;
  }
}

// A secure builder wipes the whole block, not only the text: a shortened
// secret leaves its tail behind the length.
void CharBuilder::wipeStorage() {
  if (m_heap)
    secureZero(m_heap, m_capacity);
  else
    secureZero(m_inline, kInlineSize);
}

void CharBuilder::freeBlock() {
  if (m_secure) wipeStorage();
  if (m_heap) heapBlockFree(m_heap);
  m_heap = nullptr;
  m_capacity = 0;
  m_current = m_inline;
}

void CharBuilder::resetToInline() {
  m_heap = nullptr;
  m_capacity = 0;
  m_current = m_inline;
  m_inline[0] = 0;
  m_length = 0;
  m_step = kInitialStep;
}

void CharBuilder::clear() {
  checkMarker();
  if (m_heap) m_heap[0] = 0;
  m_inline[0] = 0;
  m_length = 0;
  m_step = kInitialStep;
}

void CharBuilder::clearAndFree() {
  checkMarker();
  freeBlock();
  resetToInline();
}

void CharBuilder::wipeAndFree() {
  checkMarker();
  wipeStorage();
  if (m_heap) heapBlockFree(m_heap);
  resetToInline();
}

CharBuilder* CharBuilder::takeFrom(CharBuilder& other) {
  checkMarker();
  if (&other == this) return &other;
  clearAndFree();
  m_length = other.m_length;
  m_step = other.m_step;
  if (other.m_heap) {
    m_heap = m_current = other.m_heap;
    m_capacity = other.m_capacity;
  } else {
    std::memcpy(m_inline, other.m_inline, other.m_length + 1);
  }
  other.resetToInline();
  return &other;
}

bool CharBuilder::takeBuffer(ByteBuffer& buffer) {
  clearAndFree();
  if (!buffer.ensureTrailingNul()) return false;
  if (buffer.getSize() < 2) {
    buffer.clear();
    return true;
  }
  // A borrowed block cannot be taken over: copy it instead.
  if (buffer.isBorrowed()) {
    bool ok = appendN(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize() - 1);
    if (ok) buffer.clear();
    return ok;
  }
  m_capacity = buffer.getCapacity();
  m_length = buffer.getSize() - 1;
  m_heap = m_current = reinterpret_cast<char*>(buffer.getData());
  buffer.forgetData();
  return true;
}

char* CharBuilder::releaseBuffer(std::uint32_t* length) { return releaseBufferCap(length, nullptr); }

char* CharBuilder::releaseBufferCap(std::uint32_t* length, std::uint32_t* capacity) {
  checkMarker();
  char* block;
  std::uint32_t cap;
  if (m_heap) {
    block = m_heap;
    cap = m_capacity;
  } else {
    block = static_cast<char*>(heapBlockAlloc(std::size_t(m_length) + 1));
    if (!block) return nullptr;
    std::memcpy(block, m_inline, m_length + 1);
    cap = m_length + 1;
  }
  if (length) *length = m_length;
  if (capacity) *capacity = cap;
  resetToInline();
  return block;
}

void CharBuilder::appendRaw(const char* bytes, std::uint32_t n) {
  std::memcpy(m_current + m_length, bytes, n);
  m_length += n;
  m_current[m_length] = 0;
}

bool CharBuilder::setString(const char* s) {
  checkMarker();
  if (s && s >= m_current && s <= m_current + m_length) {
    CharBuilder tmp;
    tmp.setSecure(m_secure);
    if (!tmp.append(s)) {
      clear();
      return false;
    }
    clear();
    return appendN(tmp.m_current, tmp.m_length);
  }
  clear();
  return append(s);
}

bool CharBuilder::setSb(const CharBuilder& other) {
  checkMarker();
  if (&other == this) return true;
  clear();
  return appendN(other.m_current, other.m_length);
}

bool CharBuilder::append(const char* s) {
  checkMarker();
  if (!s || !*s) return true;
  std::size_t n = std::strlen(s);
  if (n > 0xFFFFFFFFu) return false;
  // s may lie inside our own text, which the growth can move.
  if (s >= m_current && s <= m_current + m_length) {
    std::uint32_t offset = std::uint32_t(s - m_current);
    if (!ensureRoom(std::uint32_t(n))) return false;
    std::memmove(m_current + m_length, m_current + offset, n);
    m_length += std::uint32_t(n);
    m_current[m_length] = 0;
    return true;
  }
  if (!ensureRoom(std::uint32_t(n))) return false;
  appendRaw(s, std::uint32_t(n));
  return true;
}

bool CharBuilder::appendN(const char* bytes, std::uint32_t n) {
  checkMarker();
  if (!bytes || n == 0) return true;
  if (bytes >= m_current && bytes <= m_current + m_length) {
    std::uint32_t offset = std::uint32_t(bytes - m_current);
    if (!ensureRoom(n)) return false;
    std::memmove(m_current + m_length, m_current + offset, n);
    m_length += n;
    m_current[m_length] = 0;
  } else {
    if (!ensureRoom(n)) return false;
    appendRaw(bytes, n);
  }
  while (m_length > 0 && m_current[m_length - 1] == 0) --m_length;
  return true;
}

bool CharBuilder::appendChar(char c) {
  checkMarker();
  if (!ensureRoom(1)) return false;
  m_current[m_length++] = c;
  m_current[m_length] = 0;
  return true;
}

bool CharBuilder::appendTwoChars(char a, char b) {
  checkMarker();
  if (!ensureRoom(2)) return false;
  m_current[m_length++] = a;
  m_current[m_length++] = b;
  m_current[m_length] = 0;
  return true;
}

bool CharBuilder::appendThreeChars(char a, char b, char c) {
  checkMarker();
  if (!ensureRoom(3)) return false;
  m_current[m_length++] = a;
  m_current[m_length++] = b;
  m_current[m_length++] = c;
  m_current[m_length] = 0;
  return true;
}

bool CharBuilder::append2(const char* s1, const char* s2) { return append(s1) && append(s2); }

bool CharBuilder::append3(const char* s1, const char* s2, const char* s3) {
  return append(s1) && append(s2) && append(s3);
}

CharBuilder& CharBuilder::appendChained(const char* s) {
  append(s);
  return *this;
}

bool CharBuilder::appendSb(const CharBuilder& other) {
  checkMarker();
  if (!other.isValidObject() || &other == this) return false;
  return appendN(other.m_current, other.m_length);
}

bool CharBuilder::appendSbExact(const CharBuilder& other) {
  checkMarker();
  if (!other.isValidObject()) return false;
  if (&other == this) return false;
  std::uint32_t step = m_step;
  m_step = 0;
  bool ok = appendN(other.m_current, other.m_length);
  m_step = step;
  return ok;
}

bool CharBuilder::appendExact(const char* s) {
  std::uint32_t step = m_step;
  m_step = 0;
  bool ok = append(s);
  m_step = step;
  return ok;
}

bool CharBuilder::appendFill(char c, std::uint32_t n) {
  checkMarker();
  if (n > 0xC00000u || (n & 0x8000000u)) return true;
  if (n == 0) return true;
  if (!ensureRoom(n)) return false;
  std::memset(m_current + m_length, static_cast<unsigned char>(c), n);
  m_length += n;
  m_current[m_length] = 0;
  return true;
}

bool CharBuilder::appendBuffer(const ByteBuffer& buffer) {
  return appendN(reinterpret_cast<const char*>(buffer.getData()), buffer.getSize());
}

bool CharBuilder::prepend(const char* s) {
  checkMarker();
  if (!s || !*s) return true;
  if (m_length == 0) return append(s);
  std::size_t n = std::strlen(s);
  if (n > 0xFFFFFFFFu) return false;
  // Keep a copy when s lies inside our text: the move below overwrites it.
  CharBuilder copy;
  copy.setSecure(m_secure);
  if (s >= m_current && s <= m_current + m_length) {
    if (!copy.appendN(s, std::uint32_t(n))) return false;
    s = copy.m_current;
  }
  if (!ensureRoom(std::uint32_t(n))) return false;
  std::memmove(m_current + n, m_current, m_length + 1);
  std::memcpy(m_current, s, n);
  m_length += std::uint32_t(n);
  return true;
}

bool CharBuilder::insertSbAt(const CharBuilder& other, std::uint32_t pos) {
  checkMarker();
  if (!other.isValidObject() || &other == this) return false;
  if (pos == 0) return prepend(other.m_current);
  if (pos >= m_length) return appendSb(other);
  if (!ensureRoom(other.m_length)) return false;
  std::memmove(m_current + pos + other.m_length, m_current + pos, m_length - pos + 1);
  std::memcpy(m_current + pos, other.m_current, other.m_length);
  m_length += other.m_length;
  return true;
}

LockedCharBuilder::~LockedCharBuilder() {
  // Wait for an operation in progress on another thread.
  LockGuard guard(this);
}

bool LockedCharBuilder::setSb(const CharBuilder& other) {
  LockGuard guard(this);
  return m_sb.setSb(other);
}

bool LockedCharBuilder::setString(const char* s) {
  LockGuard guard(this);
  return m_sb.setString(s);
}

void LockedCharBuilder::clear() {
  LockGuard guard(this);
  m_sb.clearAndFree();
}

bool LockedCharBuilder::append(const char* s) {
  LockGuard guard(this);
  return m_sb.append(s);
}

bool LockedCharBuilder::appendSb(const CharBuilder& other) {
  LockGuard guard(this);
  return m_sb.appendSb(other);
}

bool LockedCharBuilder::appendN(const char* bytes, std::uint32_t n) {
  LockGuard guard(this);
  return m_sb.appendN(bytes, n);
}

void LockedCharBuilder::shorten(std::uint32_t n) {
  LockGuard guard(this);
  m_sb.shorten(n);
}

std::uint32_t LockedCharBuilder::trim() {
  LockGuard guard(this);
  return m_sb.trim();
}

std::uint32_t LockedCharBuilder::getSize() {
  LockGuard guard(this);
  return m_sb.getSize();
}

bool LockedCharBuilder::copyTo(CharBuilder& out) {
  LockGuard guard(this);
  return out.appendSb(m_sb);
}

bool LockedCharBuilder::appendInt(std::int32_t v) {
  LockGuard guard(this);
  return m_sb.appendInt(v);
}

bool LockedCharBuilder::appendUInt(std::uint32_t v) {
  LockGuard guard(this);
  return m_sb.appendUInt(v);
}

bool LockedCharBuilder::appendInt64(std::int64_t v) {
  LockGuard guard(this);
  return m_sb.appendInt64(v);
}

bool LockedCharBuilder::endsWith(const char* s) {
  LockGuard guard(this);
  return m_sb.endsWith(s);
}

bool LockedCharBuilder::equals(const char* s) {
  LockGuard guard(this);
  return m_sb.equals(s);
}
