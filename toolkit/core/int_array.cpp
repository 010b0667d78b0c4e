/*
 * Keeps 32-bit integers in one heap block, described by a count and a capacity. push and insertAt
 * obtain their slot from growByOne, which raises the count itself and moves to a larger block when
 * the old one is full, so they store only after it succeeds. Reading or popping where there is no
 * element gives 0. Removing elements lowers the count and keeps the block for later use.
 */
#include "toolkit/core/int_array.h"

#include <cstring>
#include <new>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/number_utils.h"

namespace {
constexpr std::int32_t kMaxStep = 500000;
constexpr std::int32_t kFallbackStep = 20;
}  // namespace

IntArray::~IntArray() {
  freeBytes(m_items);
  m_items = nullptr;
  m_growthStep = m_capacity = m_count = 0;
}

// Gives null instead of throwing when memory is short.
IntArray* IntArray::create() { return new (std::nothrow) IntArray(); }

bool IntArray::reserve(std::int32_t capacity, std::int32_t growthStep) {
  m_growthStep = growthStep;
  if (m_items) return true;
  if (capacity <= 0) capacity = 2;
  m_items = allocInt32Array(static_cast<std::size_t>(capacity));
  m_capacity = m_items ? capacity : 0;
  return m_items != nullptr;
}

bool IntArray::growByOne() {
  if (m_count + 1 <= m_capacity) {
    ++m_count;
    return true;
  }
  std::int32_t step = m_growthStep < 4 ? 4 : m_growthStep;
  if (step > 0x7FFFFFFF - m_capacity) step = 0x7FFFFFFF - m_capacity;
  std::int32_t* block = allocInt32Array(static_cast<std::size_t>(m_capacity) + static_cast<std::size_t>(step));
  // A step above 1000 that cannot be met is tried once more with 20 slots; a smaller step fails at
  // once.
  if (!block && step > 1000) {
    step = kFallbackStep;
    block = allocInt32Array(static_cast<std::size_t>(m_capacity) + static_cast<std::size_t>(step));
  }
  // No member has changed yet, so a failure leaves the values, count and capacity as they were.
  if (!block) return false;
  m_growthStep = step;
  m_capacity += step;
  if (m_count > 0) std::memcpy(block, m_items, static_cast<std::size_t>(m_count) * sizeof(std::int32_t));
  freeBytes(m_items);
  m_items = block;
  ++m_count;
  // With the initial step of 50 the capacity runs 50, 100, 200, 400, because each step becomes the
  // capacity just reached. After a fallback to 20 the step is raised again here.
  if (m_growthStep < kMaxStep) m_growthStep = m_capacity < kMaxStep ? m_capacity : kMaxStep;
  return true;
}

std::int32_t IntArray::at(std::int32_t i) const {
  if (!m_items || i < 0 || i >= m_count) return 0;
  return m_items[i];
}

std::int32_t IntArray::last() const { return m_count > 0 ? m_items[m_count - 1] : 0; }

bool IntArray::push(std::int32_t value) {
  if (!growByOne()) return false;
  m_items[m_count - 1] = value;
  return true;
}

std::int32_t IntArray::pop() {
  if (m_count <= 0) return 0;
  return m_items[--m_count];
}

bool IntArray::insertAt(std::int32_t i, std::int32_t value) {
  // Positions outside the array are clamped against the count before growth: a negative one
  // inserts at the front, one past the end appends.
  if (i < 0) i = 0;
  if (i > m_count) i = m_count;
  if (!growByOne()) return false;
  // growByOne has already counted the new slot, hence the minus 1. Inserting at 1 into three
  // values makes the count 4 and moves 4 - 1 - 1 = 2 values up.
  std::memmove(m_items + i + 1, m_items + i, static_cast<std::size_t>(m_count - 1 - i) * sizeof(std::int32_t));
  m_items[i] = value;
  return true;
}

bool IntArray::setAt(std::int32_t i, std::int32_t value) {
  if (i < 0) return false;
  // Setting index 4 in an array of two values first appends zeros at 2, 3 and 4. If a push fails,
  // the zeros already added remain.
  while (m_count <= i)
    if (!push(0)) return false;
  m_items[i] = value;
  return true;
}

bool IntArray::addAt(std::int32_t i, std::int32_t delta) {
  if (i < 0) return false;
  while (m_count <= i)
    if (!push(0)) return false;
  // Adding as unsigned makes an overflow wrap instead of being undefined: 2147483647 plus 1 gives
  // -2147483648.
  m_items[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_items[i]) + static_cast<std::uint32_t>(delta));
  return true;
}

void IntArray::removeAt(std::int32_t i) {
  if (!m_items || i < 0 || i >= m_count) return;
  std::memmove(m_items + i, m_items + i + 1, static_cast<std::size_t>(m_count - 1 - i) * sizeof(std::int32_t));
  --m_count;
}

void IntArray::removeValue(std::int32_t value) {
  // Compacts in place and keeps the order. kept does not run ahead of i, so an unread value is not
  // overwritten: removing 5 from 5, 2, 5, 7 leaves 2, 7.
  std::int32_t kept = 0;
  for (std::int32_t i = 0; i < m_count; ++i)
    if (m_items[i] != value) m_items[kept++] = m_items[i];
  m_count = kept;
}

std::int32_t IntArray::indexOf(std::int32_t value) const { return indexOfFrom(value, 0); }

std::int32_t IntArray::indexOfFrom(std::int32_t value, std::int32_t start) const {
  if (!m_items) return -1;
  for (std::int32_t i = start < 0 ? 0 : start; i < m_count; ++i)
    if (m_items[i] == value) return i;
  return -1;
}

std::int32_t IntArray::countGreaterThan(std::int32_t value) const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < m_count; ++i)
    if (m_items[i] > value) ++n;
  return n;
}

void IntArray::appendParsedList(const char* text, char separator) {
  if (!text) return;
  // "3,7" pushes 3 and then 7. A trailing separator adds nothing, since the loop stops at the
  // terminator, but an empty field between two separators still pushes one value.
  while (*text) {
    push(parseSignedStr(text));
    const char* next = strchrSafe(text, separator);
    if (!next) return;
    text = next + 1;
  }
}

void IntArray::joinTo(CharBuilder& out, char separator) const {
  if (!m_items) return;
  // The longest value, -2147483648, takes 11 characters plus the terminator.
  char digits[12];
  for (std::int32_t i = 0; i < m_count; ++i) {
    if (i > 0) out.appendChar(separator);
    intToDecimal(m_items[i], digits);
    out.append(digits);
  }
}

// The buffer must have room for size() values; its length is not passed.
void IntArray::copyTo(std::int32_t* buffer) const {
  if (buffer && m_items && m_count > 0)
    std::memcpy(buffer, m_items, static_cast<std::size_t>(m_count) * sizeof(std::int32_t));
}

bool IntArray::copyFrom(const IntArray& other) {
  if (&other == this) return true;
  // A block that is large enough is reused, though the recorded capacity becomes the other
  // array's, so it does not exceed the real block. The new block is obtained before the old one is
  // freed, which keeps this array intact on failure.
  if (m_capacity < other.m_capacity) {
    std::int32_t* block = allocInt32Array(static_cast<std::size_t>(other.m_capacity));
    if (!block) return false;
    freeBytes(m_items);
    m_items = block;
  }
  m_growthStep = other.m_growthStep;
  m_capacity = other.m_capacity;
  m_count = other.m_count;
  if (m_count > 0) std::memcpy(m_items, other.m_items, static_cast<std::size_t>(m_count) * sizeof(std::int32_t));
  return true;
}
