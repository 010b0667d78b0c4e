/*
 * Holds a growable run of bytes that is either an owned heap block or memory borrowed from a
 * caller, with the bytes in use counted apart from the capacity. Appends, inserts and in-place
 * edits go through a few growth helpers that end in growTo, which is also where borrowed memory is
 * turned into an owned copy before a write. Methods that hand blocks over move the pointer, both
 * counts and the borrowed mark together, so that one buffer at a time frees a block. The secure
 * flag selects wiping before release and is passed on to temporary copies. Readers take a
 * caller-held position and move it only when the read succeeds.
 */
#include "toolkit/core/byte_buffer.h"

#include <cstring>
#include <new>

#include "platform/kernel32/win_text.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/fail_hooks.h"
#include "toolkit/core/heap_block.h"

namespace {

// Growth steps for appends: the first row whose threshold the current size
// reaches while the request stays below it.
constexpr std::uint32_t kGrowthRows[] = {12000000, 8000000, 4000000, 3000000, 2000000, 1000000, 100000, 50000};
// The least step growFor takes. The first append of 10 bytes to an empty buffer thus asks for
// 20000, so a run of small appends does not reallocate each time.
constexpr std::uint32_t kMinStep = 20000;

// Sizes are 32-bit, so sums are formed in 64 bits and tested here before being narrowed. Without
// it, a size near the top plus a small count would wrap to a small total and pass the capacity
// test.
bool fits32(std::uint64_t v) { return v <= 0xFFFFFFFFull; }

}  // namespace

// The copy owns its block even when the source only borrows, and it keeps the source's capacity as
// well as its bytes. A failed allocation cannot be returned from here: the copy just stays empty,
// so a caller who must know compares the sizes.
ByteBuffer::ByteBuffer(const ByteBuffer& other) : ObjectBase() {
  m_secure = other.m_secure;
  if (other.m_data && other.m_capacity) {
    m_data = static_cast<std::uint8_t*>(heapBlockAlloc(other.m_capacity));
    if (m_data) {
      m_capacity = other.m_capacity;
      m_size = other.m_size;
      std::memcpy(m_data, other.m_data, m_size);
    }
  }
}

ByteBuffer::~ByteBuffer() {
  // The marker is compared before the block is released, so a damaged object is reported before
  // its pointer reaches the heap.
  if (m_marker != kMarker) reportAssertFailure(0);
  releaseOwned();
  m_data = nullptr;
  m_size = m_capacity = 0;
  m_marker = 0;
}

// Gives null instead of throwing when memory runs out; the caller owns the result.
ByteBuffer* ByteBuffer::createNew() { return new (std::nothrow) ByteBuffer(); }

bool ByteBuffer::reportDead() const {
  reportInvalidObject(0);
  return false;
}

// Secure buffers wipe the whole block (not only the bytes in use: a shortened
// secret leaves its tail behind the size) before it goes back to the heap.
void ByteBuffer::releaseOwned() {
  // A borrowed block is neither wiped nor freed here; only the reference to it is dropped below.
  if (m_data && !m_borrowed) {
    if (m_secure) secureZero(m_data, m_capacity);
    heapBlockFree(m_data);
  }
  m_data = nullptr;
  m_size = m_capacity = 0;
  m_borrowed = 0;
}

// Works whether or not the secure flag is set, but covers just the bytes in use. Bytes left behind
// by an earlier shortening are reached by wipeCapacity, or by releaseOwned on a secure buffer.
void ByteBuffer::wipeUsed() {
  if (m_data && !m_borrowed) secureZero(m_data, m_size);
}

// Gives the buffer an owned block of exactly newCapacity bytes with the used bytes kept. On
// failure the old block, size and borrowed mark are unchanged, so callers can simply return false.
// Calling it with the present capacity is how the in-place editors turn borrowed memory into a
// private copy.
bool ByteBuffer::growTo(std::uint32_t newCapacity) {
  // A block smaller than the used bytes would break the rule that size never exceeds capacity.
  if (newCapacity < m_size) return false;
  std::uint8_t* block;
  if (m_data && !m_borrowed && !m_secure) {
    block = static_cast<std::uint8_t*>(heapBlockRealloc(m_data, newCapacity));
    if (!block) return false;
  } else {
    // A borrowed block is left alone; a secure one is wiped, which realloc
    // could not do for the memory it gives back.
    block = static_cast<std::uint8_t*>(heapBlockAlloc(newCapacity));
    if (!block) return false;
    // The size is saved because releaseOwned sets it to zero, and the old block is released only
    // after its bytes have been copied.
    std::uint32_t size = m_size;
    if (size) std::memcpy(block, m_data, size);
    releaseOwned();
    m_size = size;
  }
  m_data = block;
  m_capacity = newCapacity;
  m_borrowed = 0;
  return true;
}

// An owned block and its capacity are kept for reuse, and its bytes are not wiped. Borrowed memory
// cannot serve as room for later writes, so it is let go altogether.
void ByteBuffer::clear() {
  if (!live()) return;
  if (m_borrowed) {
    m_data = nullptr;
    m_capacity = 0;
    m_borrowed = 0;
  }
  m_size = 0;
}

// Borrowed memory is the caller's (and may be read-only): it is dropped, not
// written.
void ByteBuffer::secureClear() {
  if (!live()) return;
  // The wipe must come before clear, which sets the size to zero and would leave nothing to wipe.
  wipeUsed();
  clear();
}

void ByteBuffer::secureClearAndFree() {
  if (!live()) return;
  // Wipes the used bytes even when the secure flag is off, which releaseOwned alone would not do.
  wipeUsed();
  releaseOwned();
}

void ByteBuffer::clearAndFree() {
  if (!live()) return;
  releaseOwned();
}

// Zeroes the whole owned block but leaves the size alone, so a buffer of 10 bytes still holds 10
// bytes afterwards, now zeros.
void ByteBuffer::wipeCapacity() {
  if (!live()) return;
  if (m_data && !m_borrowed) secureZero(m_data, m_capacity);
}

// Drops the block without freeing or wiping it. It is for use after the pointer has been handed to
// someone else; called at any other time it would leak an owned block.
void ByteBuffer::forgetData() {
  m_data = nullptr;
  m_size = m_capacity = 0;
  m_borrowed = 0;
}

// An owned block becomes the caller's to free, and a secure one is no longer wiped by this object.
// If the memory was borrowed, the pointer returned still belongs to the lender, and nothing in the
// result tells the two apart.
std::uint8_t* ByteBuffer::releaseData() {
  if (!live()) return nullptr;
  std::uint8_t* p = m_data;
  forgetData();
  return p;
}

// The lender must keep the memory alive until this buffer drops it or copies it. Capacity equals
// size, and the borrowed mark sends even a write that would fit through growTo first. A null
// pointer just leaves the buffer empty.
void ByteBuffer::borrowData(std::uint8_t* p, std::uint32_t n) {
  if (!live()) return;
  releaseOwned();
  if (!p) return;
  m_data = p;
  m_size = m_capacity = n;
  m_borrowed = 1;
}

void ByteBuffer::borrowConstData(const std::uint8_t* p, std::uint32_t n) {
  // Never written through: every change first copies into an owned block,
  // and the wiping operations leave borrowed memory alone.
  borrowData(const_cast<std::uint8_t*>(p), n);
}

void ByteBuffer::adoptData(std::uint8_t* p, std::uint32_t n) { adoptDataCap(p, n, n); }

// Takes ownership, so the block must come from the heapBlock functions: releaseOwned will later
// pass it to heapBlockFree. A size above the capacity is cut to the capacity.
void ByteBuffer::adoptDataCap(std::uint8_t* p, std::uint32_t size, std::uint32_t capacity) {
  if (!live()) return;
  releaseOwned();
  if (!p) return;
  m_data = p;
  m_capacity = capacity;
  m_size = size <= capacity ? size : capacity;
}

// Moves the block without copying. The secure flags stay where they are, so the bytes are from now
// on wiped or not according to this buffer's flag. An empty source only clears this buffer; each
// side then keeps its own block.
void ByteBuffer::takeFrom(ByteBuffer& other) {
  if (!live() || &other == this) return;
  if (other.m_size == 0) {
    clear();
    return;
  }
  releaseOwned();
  m_data = other.m_data;
  m_size = other.m_size;
  m_capacity = other.m_capacity;
  // The borrowed mark must travel with the pointer, or borrowed memory would later be freed as if
  // it were owned.
  m_borrowed = other.m_borrowed;
  other.forgetData();
}

void ByteBuffer::takeFromOrClear(ByteBuffer* other) {
  if (other)
    takeFrom(*other);
  else
    clear();
}

// Like takeFrom, but this buffer's old owned block goes to the other one as empty spare room, so
// two buffers passing data along in turn can reuse their blocks.
void ByteBuffer::exchangeData(ByteBuffer& other) {
  if (!live() || &other == this) return;
  if (other.m_size == 0) {
    clear();
    return;
  }
  // Borrowed memory is not passed on as spare room, since the other buffer would take it for its
  // own and write to it.
  std::uint8_t* old = m_borrowed ? nullptr : m_data;
  std::uint32_t oldCapacity = m_capacity;
  // The block is about to leave a secure buffer for one that may not be, so it is wiped over its
  // full capacity first.
  if (old && m_secure) secureZero(old, oldCapacity);
  m_data = other.m_data;
  m_size = other.m_size;
  m_capacity = other.m_capacity;
  m_borrowed = other.m_borrowed;
  other.forgetData();
  // forgetData has left the other buffer with size 0 and the borrowed mark off, so it now owns
  // this block and can append into it.
  if (old) {
    other.m_data = old;
    other.m_capacity = oldCapacity;
  }
}

// The secure flag is swapped too, unlike in takeFrom, so each block keeps the wiping rule it had.
void ByteBuffer::swapWith(ByteBuffer& other) {
  if (!live()) return;
  std::swap(m_size, other.m_size);
  std::swap(m_capacity, other.m_capacity);
  std::swap(m_borrowed, other.m_borrowed);
  std::swap(m_data, other.m_data);
  std::swap(m_secure, other.m_secure);
}

// Takes over the text's block without copying. The old contents are released only once a block has
// been obtained, so a false result leaves this buffer as it was.
bool ByteBuffer::takeSb(CharBuilder& sb) {
  if (!live()) return false;
  std::uint32_t length = 0, capacity = 0;
  char* block = sb.releaseBufferCap(&length, &capacity);
  if (!block) return false;
  releaseOwned();
  m_data = reinterpret_cast<std::uint8_t*>(block);
  m_size = length;
  m_capacity = capacity;
  return true;
}

// Replaces the contents with an owned copy at the source's capacity; this buffer's own secure flag
// stays. The old contents go first, so a failed allocation leaves the buffer empty rather than
// unchanged.
bool ByteBuffer::assignCopy(const ByteBuffer& other) {
  if (!live()) return false;
  if (&other == this) return true;
  releaseOwned();
  if (!other.m_data || other.m_capacity == 0) return true;
  m_data = static_cast<std::uint8_t*>(heapBlockAlloc(other.m_capacity));
  if (!m_data) return false;
  m_capacity = other.m_capacity;
  m_size = other.m_size;
  std::memcpy(m_data, other.m_data, m_size);
  return true;
}

bool ByteBuffer::setData(const void* p, std::uint32_t n) {
  if (!live()) return false;
  // The old block is gone before the copy is made, so p must not point into this buffer. Null or
  // zero length is a valid way to empty it.
  releaseOwned();
  if (!p || n == 0) return true;
  m_data = static_cast<std::uint8_t*>(heapBlockAlloc(n));
  if (!m_data) return false;
  std::memcpy(m_data, p, n);
  m_size = m_capacity = n;
  return true;
}

// For callers that need a real address even when there is no data: an absent block becomes 4 zero
// bytes of capacity with the size still 0. Null comes back only if that allocation fails.
std::uint8_t* ByteBuffer::getDataNonNull() {
  if (!m_data) {
    m_data = static_cast<std::uint8_t*>(heapBlockAlloc(4));
    if (!m_data) return nullptr;
    std::memset(m_data, 0, 4);
    m_size = 0;
    m_capacity = 4;
    m_borrowed = 0;
  }
  return m_data;
}

std::uint8_t* ByteBuffer::getDataAt(std::uint32_t i) { return m_data && i < m_size ? m_data + i : nullptr; }
const std::uint8_t* ByteBuffer::getDataAt(std::uint32_t i) const { return m_data && i < m_size ? m_data + i : nullptr; }
// Checked against the capacity and not the size, so it can also reach spare bytes that have not
// been set yet.
std::uint8_t* ByteBuffer::getBufferAt(std::uint32_t i) { return m_data && i < m_capacity ? m_data + i : nullptr; }
// Gives 0 out of range, which cannot be told from a stored zero; test the size where that matters.
std::uint8_t ByteBuffer::byteAt(std::uint32_t i) const { return m_data && i < m_size ? m_data[i] : 0; }
std::uint8_t ByteBuffer::firstByte() const { return byteAt(0); }
std::uint8_t ByteBuffer::lastByte() const { return m_size ? byteAt(m_size - 1) : 0; }

// Limits a requested count to what lies past the offset, with n of 0 meaning the rest. With 10
// bytes and offset 4, both 0 and 9 give 6, while 3 gives 3.
std::uint32_t ByteBuffer::countFrom(std::uint32_t offset, std::uint32_t n) const {
  if (offset >= m_size) return 0;
  std::uint32_t rest = m_size - offset;
  return n != 0 && n <= rest ? n : rest;
}

// First half of a direct write: reserve, write up to n bytes at the pointer, then call addToSize
// with the number written. One byte beyond n is reserved as well. The size does not change here,
// and any call that grows the buffer in between makes the pointer stale.
std::uint8_t* ByteBuffer::getAppendPtr(std::uint32_t n) {
  if (!live()) return nullptr;
  std::uint64_t need = std::uint64_t(m_size) + n + 1;
  if (!fits32(need)) return nullptr;
  if (need > m_capacity || m_borrowed) {
    if (!growFor(n + 1)) return nullptr;
  }
  return m_data + m_size;
}

void ByteBuffer::addToSize(std::uint32_t n) {
  if (!live()) return;
  // A count that does not fit the capacity is ignored without a sign; the size stays as it was.
  if (std::uint64_t(m_size) + n <= m_capacity) m_size += n;
}

// Never allocates: a size beyond the capacity is cut to it. Raising the size exposes whatever
// bytes the block already held, whereas resize fills new ones with zeros.
void ByteBuffer::setSize(std::uint32_t n) {
  if (!live()) return;
  m_size = n <= m_capacity ? n : m_capacity;
}

bool ByteBuffer::resize(std::uint32_t n) {
  if (!live()) return false;
  if (n <= m_size) {
    m_size = n;
    return true;
  }
  return appendFill(0, n - m_size);
}

bool ByteBuffer::ensureCapacity(std::uint32_t n) {
  if (!live()) return false;
  // Borrowed memory that is large enough stays borrowed here; the copy is put off until the first
  // write.
  if (n == 0 || n <= m_capacity) return true;
  return growTo(n);
}

// Sets the capacity exactly, up or down, but refuses to cut used bytes. A request for 0 passes
// only when the buffer is empty, and then frees the block.
bool ByteBuffer::reallocate(std::uint32_t n) {
  if (!live()) return false;
  if (n < m_size) return false;
  if (n == 0) {
    releaseOwned();
    return true;
  }
  return growTo(n);
}

bool ByteBuffer::shrinkToFit() {
  if (!live()) return false;
  // Up to 4 spare bytes are left alone. With 100 bytes in use, a capacity of 104 stays and 105
  // becomes 104. The comparison is done in 64 bits; once it passes, size + 4 is below the capacity
  // and cannot wrap.
  if (std::uint64_t(m_capacity) > std::uint64_t(m_size) + 4) return reallocate(m_size + 4);
  return true;
}

bool ByteBuffer::shrinkIfSpareOver(std::uint32_t n) {
  if (!live()) return false;
  if (m_capacity - m_size > n) return shrinkToFit();
  return true;
}

// Makes room for n more bytes with a step that rises with the present size. At 150000 bytes,
// adding 500 matches the 100000 row and asks for 250000. Adding 120000 at that size matches no
// row, since n must be below the threshold, so the step is n itself.
bool ByteBuffer::growFor(std::uint32_t n) {
  if (!live()) return false;
  std::uint32_t s = m_size;
  std::uint32_t step = n > kMinStep ? n : kMinStep;
  for (std::uint32_t threshold : kGrowthRows) {
    if (s >= threshold && n < threshold) {
      step = threshold;
      break;
    }
  }
  if (!fits32(std::uint64_t(s) + step)) return false;
  if (growTo(s + step)) return true;
  // If the generous step cannot be had, a second attempt asks for just n + 400, provided that is
  // less than what has already failed.
  if (std::uint64_t(n) + 400 < step) return growTo(s + n + 400);
  return false;
}

// Growth for the one- and two-byte appends, gentler than growFor so that tiny buffers stay tiny: 0
// grows to 64, 64 to 320, and 320 to 1344. The smallest addition is 64, so both callers have room
// for their bytes.
bool ByteBuffer::growSmall() {
  std::uint32_t s = m_size;
  std::uint32_t add = s < 64 ? 64 : s < 256 ? 256 : s < 1024 ? 1024 : 10000;
  if (!fits32(std::uint64_t(s) + add)) return false;
  return growTo(s + add);
}

bool ByteBuffer::append(const void* p, std::uint32_t n) {
  if (!live()) return false;
  // Nothing to add counts as success, and a null pointer is treated the same way whatever n says.
  if (!p || n == 0) return true;
  std::uint64_t total = std::uint64_t(m_size) + n;
  if (!fits32(total)) return false;
  const std::uint8_t* src = static_cast<const std::uint8_t*>(p);
  ByteBuffer keep;
  // Borrowed memory is never written: growth copies it into an owned block.
  if (total > m_capacity || m_borrowed) {
    // The source may lie in our own block, which growth moves or frees.
    bool inside = m_data && src >= m_data && src < m_data + m_capacity;
    // An offset outlives the move of the block, so the source address can be worked out again
    // after growth.
    std::uint32_t offset = inside ? std::uint32_t(src - m_data) : 0;
    // A secure block is wiped and freed while growing, so a source inside it is first saved in a
    // temporary that is secure as well.
    if (inside && m_secure) {
      keep.setSecure(true);
      if (!keep.append(src, n)) return false;
      src = keep.m_data;
      inside = false;
    }
    if (!growFor(n)) return false;
    if (inside) src = m_data + offset;
  }
  if (!m_data) return false;
  // memmove because a source in this block's spare room may overlap the destination.
  std::memmove(m_data + m_size, src, n);
  m_size += n;
  return true;
}

bool ByteBuffer::appendMaybeReversed(const void* p, std::uint32_t n, bool reverse) {
  if (!reverse) return append(p, n);
  if (!live()) return false;
  if (!p || n == 0) return true;
  // The reversal is done in a temporary, so the caller's bytes are not changed. It takes on the
  // secure flag so that a reversed secret is wiped too.
  ByteBuffer tmp;
  tmp.setSecure(m_secure);
  if (!tmp.append(p, n)) return false;
  tmp.reverseBytes();
  return append(tmp.m_data, n);
}

bool ByteBuffer::appendByte(std::uint8_t b) {
  if (!live()) return false;
  if (m_size >= m_capacity || m_borrowed) {
    // At the largest 32-bit size another byte would wrap the size to 0, so it is refused before
    // growing.
    if (m_size == 0xFFFFFFFFu || !growSmall()) return false;
  }
  m_data[m_size++] = b;
  return true;
}

bool ByteBuffer::appendTwoBytes(std::uint8_t a, std::uint8_t b) {
  if (!live()) return false;
  if (std::uint64_t(m_size) + 2 > m_capacity || m_borrowed) {
    if (!fits32(std::uint64_t(m_size) + 2) || !growSmall()) return false;
  }
  m_data[m_size++] = a;
  m_data[m_size++] = b;
  return true;
}

bool ByteBuffer::appendFill(std::uint8_t b, std::uint32_t n) {
  if (!live()) return false;
  if (n == 0) return true;
  std::uint64_t total = std::uint64_t(m_size) + n;
  if (!fits32(total)) return false;
  if (total > m_capacity || m_borrowed) {
    // Asks for 10000 bytes beyond the total to spare later appends, falling back to the exact
    // total when the extra would pass 32 bits.
    std::uint64_t cap = total + 10000;
    if (!growTo(std::uint32_t(fits32(cap) ? cap : total))) return false;
  }
  std::memset(m_data + m_size, b, n);
  m_size += n;
  return true;
}

bool ByteBuffer::appendStr(const char* s) {
  if (!s) return live();
  std::size_t n = std::strlen(s);
  if (!fits32(n)) return false;
  return append(s, std::uint32_t(n));
}

bool ByteBuffer::appendSb(const CharBuilder& sb) { return append(sb.getString(), sb.getSize()); }

bool ByteBuffer::appendBuffer(const ByteBuffer& other) { return append(other.m_data, other.m_size); }

// Takes as much of the range as exists: with 10 bytes, offset 8 and n of 5 append 2. An offset at
// or past the end fails, even for an empty source.
bool ByteBuffer::appendRangeOf(const ByteBuffer& other, std::uint32_t offset, std::uint32_t n) {
  if (!live()) return false;
  if (offset >= other.m_size) return false;
  std::uint32_t rest = other.m_size - offset;
  return append(other.m_data + offset, n < rest ? n : rest);
}

// The strict form of appendRangeOf: a range that runs past the source's end fails and nothing is
// appended.
bool ByteBuffer::appendExactRangeOf(const ByteBuffer& other, std::uint32_t offset, std::uint32_t n) {
  if (!live()) return false;
  if (offset >= other.m_size || other.m_size - offset < n) return false;
  return append(other.m_data + offset, n);
}

bool ByteBuffer::appendNonZeroBytes(const void* p, std::uint32_t n) {
  if (!live()) return false;
  if (!p || n == 0) return true;
  if (!fits32(std::uint64_t(m_size) + n)) return false;
  ByteBuffer keep;
  const std::uint8_t* src = static_cast<const std::uint8_t*>(p);
  // The source is copied out if it lies in this block, because growth may move the block and the
  // loop below writes into it.
  if (m_data && src >= m_data && src < m_data + m_capacity) {
    keep.setSecure(m_secure);
    if (!keep.append(src, n)) return false;
    src = keep.m_data;
  }
  // Room is made for all n bytes although zeros are skipped, so the loop needs no capacity test.
  if (std::uint64_t(m_size) + n > m_capacity || m_borrowed) {
    if (!growFor(n)) return false;
  }
  for (std::uint32_t i = 0; i < n; ++i)
    if (src[i]) m_data[m_size++] = src[i];
  return true;
}

// The terminating zero unit is stored too, and a null string yields just that unit. The units are
// gathered in a temporary, so a failure part way leaves this buffer unchanged.
bool ByteBuffer::appendUtf16Z(const char16_t* s) {
  if (!s) return appendTwoBytes(0, 0);
  std::size_t n = 0;
  while (s[n]) ++n;
  if (!fits32((n + 1) * 2)) return false;
  ByteBuffer tmp;
  tmp.setSecure(m_secure);
  for (std::size_t i = 0; i <= n; ++i)
    if (!tmp.appendUInt16LE(s[i])) return false;
  return appendBuffer(tmp);
}

bool ByteBuffer::appendUtf32Z(const char32_t* s) {
  if (!s) return appendUInt32LE(0);
  std::size_t n = 0;
  while (s[n]) ++n;
  if (!fits32((n + 1) * 4)) return false;
  ByteBuffer tmp;
  tmp.setSecure(m_secure);
  for (std::size_t i = 0; i <= n; ++i)
    if (!tmp.appendUInt32LE(std::uint32_t(s[i]))) return false;
  return appendBuffer(tmp);
}

namespace {
// The bytes of `v`, the least significant first unless `bigEndian`.
template <class T>
bool appendOrdered(ByteBuffer& buffer, T v, bool bigEndian) {
  std::uint8_t b[sizeof(T)];
  // Shifting rather than copying memory gives the same order on any machine: 0x0102 becomes 02 01,
  // or 01 02 when bigEndian is set.
  for (unsigned i = 0; i < sizeof(T); ++i) b[bigEndian ? sizeof(T) - 1 - i : i] = std::uint8_t(v >> (8 * i));
  return buffer.append(b, sizeof(T));
}
}  // namespace

bool ByteBuffer::appendUInt16LE(std::uint16_t v) { return appendOrdered(*this, v, false); }
bool ByteBuffer::appendUInt32LE(std::uint32_t v) { return appendOrdered(*this, v, false); }
bool ByteBuffer::appendUInt64LE(std::uint64_t v) { return appendOrdered(*this, v, false); }
bool ByteBuffer::appendUInt16BE(std::uint16_t v) { return appendOrdered(*this, v, true); }
bool ByteBuffer::appendUInt32BE(std::uint32_t v) { return appendOrdered(*this, v, true); }
bool ByteBuffer::appendUInt64BE(std::uint64_t v) { return appendOrdered(*this, v, true); }

bool ByteBuffer::appendDouble(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, 8);
  return appendUInt64LE(bits);
}

// Turns decimal text into bytes: "13, +10 007" appends 0D 0A 07. A character that is neither
// separator, sign nor digit, or a value above 255, stops with false, and the bytes appended before
// that point remain.
bool ByteBuffer::appendDecList(const char* text) {
  if (!live()) return false;
  if (!text) return true;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    if (!*p) return true;
    // One number: an optional '+', then digits (leading zeros included).
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    std::uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + std::uint32_t(*p - '0');
      // Tested after each digit, so v never goes above 2559 and a long digit run cannot overflow
      // it.
      if (v > 255) return false;
      ++p;
    }
    if (!appendByte(std::uint8_t(v))) return false;
  }
}

// Leaves exactly one zero at the end: "ab" followed by three zeros loses two of them, and "ab"
// with none gains one. An empty buffer becomes a single zero byte.
bool ByteBuffer::ensureTrailingNul() {
  if (!live()) return false;
  while (m_size > 1 && m_data[m_size - 1] == 0 && m_data[m_size - 2] == 0) --m_size;
  if (m_size > 0 && m_data[m_size - 1] == 0) return true;
  return appendByte(0);
}

bool ByteBuffer::prepend(const void* p, std::uint32_t n) {
  if (!live()) return false;
  if (!p || n == 0) return true;
  std::uint64_t total = std::uint64_t(m_size) + n;
  if (!fits32(total)) return false;
  ByteBuffer keep;
  const std::uint8_t* src = static_cast<const std::uint8_t*>(p);
  // A source inside this block would be shifted by the move below or lost in growth, so it is
  // copied out first.
  if (m_data && src >= m_data && src < m_data + m_capacity) {
    keep.setSecure(m_secure);
    if (!keep.append(src, n)) return false;
    src = keep.m_data;
  }
  if (total > m_capacity || m_borrowed) {
    if (!growTo(std::uint32_t(total))) return false;
  }
  // The old bytes must move up before the new ones are written over the front, and the two ranges
  // can overlap.
  std::memmove(m_data + n, m_data, m_size);
  std::memcpy(m_data, src, n);
  m_size += n;
  return true;
}

// A position at or past the end appends, with no gap filled in, and position 0 prepends.
bool ByteBuffer::insertAt(std::uint32_t pos, const void* p, std::uint32_t n) {
  if (!live()) return false;
  if (pos == 0) return prepend(p, n);
  if (pos >= m_size) return append(p, n);
  if (!p || n == 0) return true;
  std::uint64_t total = std::uint64_t(m_size) + n;
  if (!fits32(total)) return false;
  ByteBuffer keep;
  const std::uint8_t* src = static_cast<const std::uint8_t*>(p);
  if (m_data && src >= m_data && src < m_data + m_capacity) {
    keep.setSecure(m_secure);
    if (!keep.append(src, n)) return false;
    src = keep.m_data;
  }
  if (total > m_capacity || m_borrowed) {
    if (!growFor(n)) return false;
  }
  std::memmove(m_data + pos + n, m_data + pos, m_size - pos);
  std::memcpy(m_data + pos, src, n);
  m_size += n;
  return true;
}

// Cuts n bytes off the end and returns the new size, 0 when n covers everything. The cut bytes
// stay in the block.
std::uint32_t ByteBuffer::shorten(std::uint32_t n) {
  if (!live()) return 0;
  m_size = n >= m_size ? 0 : m_size - n;
  return m_size;
}

void ByteBuffer::removeFront(std::uint32_t n) {
  if (!live() || n == 0) return;
  if (n >= m_size) {
    m_size = 0;
    return;
  }
  // If the private copy cannot be made, the buffer is left unchanged and no error is returned.
  if (m_borrowed && !growTo(m_capacity)) return;
  std::memmove(m_data, m_data + n, m_size - n);
  m_size -= n;
}

// A count of 0 changes nothing; it does not empty the buffer.
void ByteBuffer::keepLast(std::uint32_t n) {
  if (!live() || n == 0 || n >= m_size) return;
  removeFront(m_size - n);
}

bool ByteBuffer::removeRange(std::int32_t pos, std::int32_t n) {
  if (!live()) return false;
  if (pos < 0) return false;
  if (n <= 0) return true;
  std::uint64_t end = std::uint64_t(pos) + std::uint64_t(n);
  // A range running past the end cuts the buffer at pos: with 8 bytes, pos 4 and n 10 leave 4. A
  // pos beyond the end changes nothing yet still returns true.
  if (end > m_size) {
    if (std::uint32_t(pos) < m_size) m_size = std::uint32_t(pos);
    return true;
  }
  if (m_borrowed && !growTo(m_capacity)) return false;
  std::memmove(m_data + pos, m_data + end, m_size - end);
  m_size -= std::uint32_t(n);
  return true;
}

bool ByteBuffer::setXorOf(const ByteBuffer& a, const ByteBuffer& b) {
  if (!live()) return false;
  if (a.m_size != b.m_size) return false;
  std::uint32_t n = a.m_size;
  if (n == 0) {
    clear();
    return true;
  }
  if (n > m_capacity || m_borrowed) {
    if (!growTo(n)) return false;
  }
  // Both operands are read through their own members after any growth, and each byte is read
  // before it is written, so a or b may be this buffer itself.
  for (std::uint32_t i = 0; i < n; ++i) m_data[i] = a.m_data[i] ^ b.m_data[i];
  m_size = n;
  return true;
}

// Changes in place need an owned block: a borrowed one is copied first.
void ByteBuffer::replaceByte(std::uint8_t from, std::uint8_t to) {
  if (!live() || m_size == 0) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  for (std::uint32_t i = 0; i < m_size; ++i)
    if (m_data[i] == from) m_data[i] = to;
}

void ByteBuffer::reverseBytes() {
  if (!live() || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  for (std::uint32_t i = 0, j = m_size - 1; i < j; ++i, --j) std::swap(m_data[i], m_data[j]);
}

void ByteBuffer::byteSwap16() {
  if (!live() || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  // The last byte of an odd-sized buffer stays where it is.
  for (std::uint32_t i = 0; i + 1 < m_size; i += 2) std::swap(m_data[i], m_data[i + 1]);
}

void ByteBuffer::byteSwap32() {
  if (!live() || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  std::uint32_t i = 0;
  for (; i + 4 <= m_size; i += 4) {
    std::swap(m_data[i], m_data[i + 3]);
    std::swap(m_data[i + 1], m_data[i + 2]);
  }
  // A short last group is reversed within itself: 1 2 3 4 5 6 7 becomes 4 3 2 1 7 6 5. A single
  // leftover byte stays put.
  std::uint32_t tail = m_size - i;
  if (tail == 2) std::swap(m_data[i], m_data[i + 1]);
  if (tail == 3) std::swap(m_data[i], m_data[i + 2]);
}

void ByteBuffer::dropNulAndHighBytes() {
  if (!live() || m_size == 0) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  // Filtering in place works because the write index never passes the read index.
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_size; ++i)
    if (m_data[i] != 0 && m_data[i] < 0x80) m_data[out++] = m_data[i];
  m_size = out;
}

// Keeps the bytes at indexes 0, 2, 4 and so on, which narrows UTF-16LE to one byte per unit.
// Nothing is lost when isUtf16Latin1 holds.
void ByteBuffer::keepEvenBytes() {
  if (!live() || m_size == 0) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  std::uint32_t out = 0;
  for (std::uint32_t i = 0; i < m_size; i += 2) m_data[out++] = m_data[i];
  m_size = out;
}

// Matches are taken from the left without overlap: replacing "aa" by "b" in "aaa" gives "ba" and a
// count of 1. A null or empty replacement deletes the matches. The result is built apart, so a
// failure leaves the buffer unchanged; it returns 0, just like no match.
std::uint32_t ByteBuffer::replaceAllBytes(const void* find, std::uint32_t findLen, const void* repl,
                                          std::uint32_t replLen) {
  if (!live() || !find || findLen == 0 || m_size == 0) return 0;
  const std::uint8_t* hit = findBytesIn(m_data, m_size, find, findLen);
  if (!hit) return 0;
  ByteBuffer out;
  out.setSecure(m_secure);
  if (!out.ensureCapacity(m_size)) return 0;
  std::uint32_t count = 0;
  std::uint32_t pos = 0;
  while (hit) {
    std::uint32_t at = std::uint32_t(hit - m_data);
    if (!out.append(m_data + pos, at - pos)) return 0;
    if (repl && replLen && !out.append(repl, replLen)) return 0;
    ++count;
    pos = at + findLen;
    hit = pos < m_size ? findBytesIn(m_data + pos, m_size - pos, find, findLen) : nullptr;
  }
  if (!out.append(m_data + pos, m_size - pos)) return 0;
  // Released explicitly because takeFrom only clears when the result is empty, which would keep
  // the old block and its bytes.
  releaseOwned();
  takeFrom(out);
  return count;
}

// Compares whole units rather than bytes, so a pattern cannot match across the halves of two
// neighbouring units, as a plain byte search could.
std::uint32_t ByteBuffer::replaceAllUtf16Units(const char16_t* find, std::uint32_t findUnits,
                                               const char16_t* repl, std::uint32_t replUnits) {
  if (!live() || !find || findUnits == 0 || m_size < 2) return 0;
  std::uint32_t units = m_size / 2;
  auto unitAt = [this](std::uint32_t i) { return std::uint16_t(m_data[2 * i] | (m_data[2 * i + 1] << 8)); };
  auto matchesAt = [&](std::uint32_t i) {
    if (units - i < findUnits) return false;
    for (std::uint32_t k = 0; k < findUnits; ++k)
      if (unitAt(i + k) != std::uint16_t(find[k])) return false;
    return true;
  };
  ByteBuffer out;
  out.setSecure(m_secure);
  if (!out.ensureCapacity(m_size)) return 0;
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < units;) {
    if (matchesAt(i)) {
      for (std::uint32_t k = 0; k < replUnits && repl; ++k)
        if (!out.appendUInt16LE(std::uint16_t(repl[k]))) return 0;
      ++count;
      i += findUnits;
    } else {
      if (!out.append(m_data + 2 * i, 2)) return 0;
      ++i;
    }
  }
  // With no match the rebuilt copy is dropped, and the original block stays, borrowed or not.
  if (count == 0) return 0;
  if (m_size & 1) out.appendByte(m_data[m_size - 1]);
  releaseOwned();
  takeFrom(out);
  return count;
}

namespace {
std::uint16_t unitAt(const std::uint8_t* d, std::uint32_t i) { return std::uint16_t(d[2 * i] | (d[2 * i + 1] << 8)); }
void setUnit(std::uint8_t* d, std::uint32_t i, std::uint16_t v) {
  d[2 * i] = std::uint8_t(v);
  d[2 * i + 1] = std::uint8_t(v >> 8);
}
}  // namespace

void ByteBuffer::removeUtf16Unit(std::uint16_t u) {
  if (!live() || u == 0 || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  std::uint32_t units = m_size / 2, out = 0;
  for (std::uint32_t i = 0; i < units; ++i) {
    std::uint16_t v = unitAt(m_data, i);
    if (v != u) setUnit(m_data, out++, v);
  }
  // Counts whole units only, so an odd trailing byte is dropped along with the removed units.
  m_size = out * 2;
}

// Turns the first matching unit into a terminator and keeps it in the size: cutting a/b at the
// slash leaves two units, a and zero, so the size is 4. Without a match nothing changes.
bool ByteBuffer::truncateAtUtf16Unit(std::uint16_t u) {
  if (!live() || m_size < 2) return false;
  std::uint32_t units = m_size / 2;
  for (std::uint32_t i = 0; i < units; ++i) {
    if (unitAt(m_data, i) == u) {
      if (m_borrowed && !growTo(m_capacity)) return false;
      setUnit(m_data, i, 0);
      m_size = (i + 1) * 2;
      return true;
    }
  }
  return false;
}

// Searches from the end, so a path is cut at its last separator. When there is no match, an odd
// trailing byte is still dropped.
bool ByteBuffer::truncateAtLastUtf16Unit(std::uint16_t u) {
  if (!live()) return false;
  std::uint32_t units = m_size / 2;
  for (std::uint32_t i = units; i-- > 0;) {
    if (unitAt(m_data, i) == u) {
      if (m_borrowed && !growTo(m_capacity)) return false;
      setUnit(m_data, i, 0);
      m_size = (i + 1) * 2;
      return true;
    }
  }
  m_size = units * 2;
  return false;
}

// Zero is refused on both sides, so terminators are neither replaced nor created in the middle of
// the text.
void ByteBuffer::replaceUtf16Unit(std::uint16_t u, std::uint16_t v) {
  if (!live() || u == 0 || v == 0 || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  for (std::uint32_t i = 0; i < m_size / 2; ++i)
    if (unitAt(m_data, i) == u) setUnit(m_data, i, v);
}

void ByteBuffer::toUpperUtf16() {
  if (!live() || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  const CaseMap16 map = caseMap16(true);
  // One unit is replaced by one unit, so the length cannot change, and a mapping that would need
  // more units than its source has no room here.
  for (std::uint32_t i = 0; i < m_size / 2; ++i) setUnit(m_data, i, map(unitAt(m_data, i)));
}

void ByteBuffer::toLowerUtf16() {
  if (!live() || m_size < 2) return;
  if (m_borrowed && !growTo(m_capacity)) return;
  const CaseMap16 map = caseMap16(false);
  for (std::uint32_t i = 0; i < m_size / 2; ++i) setUnit(m_data, i, map(unitAt(m_data, i)));
}

bool ByteBuffer::equals(const ByteBuffer& other) const {
  if (!live()) return false;
  // Sizes are compared first, and memcmp is skipped for empty buffers, whose pointers may be null.
  return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
}

bool ByteBuffer::equalsBytes(const void* p, std::uint32_t n) const {
  if (!live()) return false;
  if (n == 0) return m_size == 0;
  return p && m_size == n && std::memcmp(m_data, p, n) == 0;
}

// An empty prefix matches any live buffer, even when p is null.
bool ByteBuffer::beginsWith(const void* p, std::uint32_t n) const {
  if (!live()) return false;
  if (n == 0) return true;
  return p && m_size >= n && std::memcmp(m_data, p, n) == 0;
}

bool ByteBuffer::endsWithStr(const char* s) const {
  if (!live() || !s) return false;
  std::size_t n = std::strlen(s);
  if (n == 0) return true;
  return m_size >= n && std::memcmp(m_data + m_size - n, s, n) == 0;
}

// An empty pattern counts as not found, unlike in beginsWith and endsWithStr.
const std::uint8_t* ByteBuffer::findBytesIn(const void* mem, std::uint32_t memLen, const void* p, std::uint32_t n) {
  if (!mem || !p || n == 0 || memLen < n) return nullptr;
  return static_cast<const std::uint8_t*>(memmem(mem, memLen, p, n));
}

const std::uint8_t* ByteBuffer::findBytes(const void* p, std::uint32_t n) const {
  if (!live()) return nullptr;
  return findBytesIn(m_data, m_size, p, n);
}

// A result of 0 means either a match at the start or no match; pass found to tell them apart.
std::uint32_t ByteBuffer::indexOfBytes(const void* p, std::uint32_t n, bool* found) const {
  const std::uint8_t* hit = findBytes(p, n);
  if (found) *found = hit != nullptr;
  return hit ? std::uint32_t(hit - m_data) : 0;
}

// A window of 0 searches to the end, and a match must lie wholly inside the window. In "xxabc"
// from offset 2, "abc" is found with window 3 but not with 2. The index counts from the start of
// the buffer, here 2, not from the offset.
bool ByteBuffer::findStr(const char* s, std::uint32_t offset, std::uint32_t window, std::uint32_t* index) const {
  if (!live() || !s || !*s || offset >= m_size) return false;
  std::uint32_t len = m_size - offset;
  if (window != 0 && window < len) len = window;
  std::size_t n = std::strlen(s);
  if (n > len) return false;
  const std::uint8_t* hit = findBytesIn(m_data + offset, len, s, std::uint32_t(n));
  if (!hit) return false;
  if (index) *index = std::uint32_t(hit - m_data);
  return true;
}

// Here n limits how many leading bytes are searched, 0 meaning all; it is not the length of s.
bool ByteBuffer::containsStr(const char* s, std::uint32_t n) const {
  std::uint32_t index = 0;
  return findStr(s, 0, n, &index);
}

const std::uint8_t* ByteBuffer::findByte(std::uint8_t b) const {
  if (!live() || !m_data || m_size == 0) return nullptr;
  return static_cast<const std::uint8_t*>(std::memchr(m_data, b, m_size));
}

// Checks the first n bytes, or all of them when n is 0 or too large. No data counts as ASCII.
bool ByteBuffer::isAscii(std::uint32_t n) const {
  if (!m_data) return true;
  std::uint32_t len = n == 0 || n > m_size ? m_size : n;
  for (std::uint32_t i = 0; i < len; ++i)
    if (m_data[i] & 0x80) return false;
  return true;
}

// Tests that the high byte of each little-endian unit is zero. An empty buffer gives false, and
// the last byte of an odd size is not looked at.
bool ByteBuffer::isUtf16Latin1() const {
  if (m_size == 0) return false;
  for (std::uint32_t i = 1; i < m_size; i += 2)
    if (m_data[i]) return false;
  return true;
}

bool ByteBuffer::hasNonCrlfLineEnd() const {
  for (std::uint32_t i = 0; i < m_size; ++i) {
    // A carriage return as the very last byte counts as a bare line end, since no line feed
    // follows it.
    if (m_data[i] == '\r' && (i + 1 >= m_size || m_data[i + 1] != '\n')) return true;
    if (m_data[i] == '\n' && (i == 0 || m_data[i - 1] != '\r')) return true;
  }
  return false;
}

// The output is zeroed before any check, so it is defined after a failure too. A null b skips the
// byte.
bool ByteBuffer::readByte(std::uint32_t* pos, std::uint8_t* b) const {
  if (b) *b = 0;
  if (!live() || !pos || *pos >= m_size) return false;
  if (b) *b = m_data[*pos];
  ++*pos;
  return true;
}

bool ByteBuffer::expectByte(std::uint32_t* pos, std::uint8_t b) const {
  if (!live() || !pos || *pos >= m_size || m_data[*pos] != b) return false;
  ++*pos;
  return true;
}

namespace {
template <class T>
bool readInt(const std::uint8_t* data, std::uint32_t size, std::uint32_t* pos, bool littleEndian, T* v) {
  if (v) *v = 0;
  // Added in 64 bits, so a position near the 32-bit limit cannot wrap round and pass the test.
  if (!pos || std::uint64_t(*pos) + sizeof(T) > size) return false;
  T r = 0;
  for (unsigned i = 0; i < sizeof(T); ++i) {
    unsigned shift = littleEndian ? 8 * i : 8 * (sizeof(T) - 1 - i);
    r |= T(data[*pos + i]) << shift;
  }
  if (v) *v = r;
  *pos += sizeof(T);
  return true;
}
}  // namespace

bool ByteBuffer::readUInt16(std::uint32_t* pos, bool littleEndian, std::uint16_t* v) const {
  // Zeroed here as well, because readInt is not reached when live() fails.
  if (v) *v = 0;
  return live() && readInt(m_data, m_size, pos, littleEndian, v);
}
bool ByteBuffer::readUInt32(std::uint32_t* pos, bool littleEndian, std::uint32_t* v) const {
  if (v) *v = 0;
  return live() && readInt(m_data, m_size, pos, littleEndian, v);
}
bool ByteBuffer::readUInt64(std::uint32_t* pos, bool littleEndian, std::uint64_t* v) const {
  if (v) *v = 0;
  return live() && readInt(m_data, m_size, pos, littleEndian, v);
}

bool ByteBuffer::readToSb(std::uint32_t* pos, std::uint32_t n, CharBuilder& sb) const {
  if (!live() || !pos) return false;
  if (n == 0) return true;
  // The position moves only after the append has succeeded, so a failed read can be tried again
  // from the same place.
  if (std::uint64_t(*pos) + n > m_size) return false;
  if (!sb.appendN(reinterpret_cast<const char*>(m_data + *pos), n)) return false;
  *pos += n;
  return true;
}

bool ByteBuffer::readToBuffer(std::uint32_t* pos, std::uint32_t n, ByteBuffer& other) const {
  if (!live() || !pos) return false;
  if (n == 0) return true;
  if (std::uint64_t(*pos) + n > m_size) return false;
  if (!other.append(m_data + *pos, n)) return false;
  *pos += n;
  return true;
}

// Copies up to 40 bytes into a caller's array, reversed unless asStored is set: 01 02 03 arrives
// as 03 02 01. The caller must provide n bytes at dest, which is left untouched on failure.
bool ByteBuffer::copyFixed(bool asStored, std::uint32_t offset, std::uint32_t n, void* dest) const {
  if (!live() || !dest || n > 40) return false;
  if (std::uint64_t(offset) + n > m_size) return false;
  std::uint8_t* out = static_cast<std::uint8_t*>(dest);
  for (std::uint32_t i = 0; i < n; ++i) out[i] = asStored ? m_data[offset + i] : m_data[offset + n - 1 - i];
  return true;
}

bool ByteBuffer::toHex(CharBuilder& sb) const {
  if (!live()) return false;
  return encodeHex(m_data, m_size, false, sb);
}

// Writes upper-case hex through a small local array, so the text grows in batches and not digit by
// digit. With colons, 0A FF becomes "0A:FF"; the separator is written only while another byte
// follows.
bool ByteBuffer::encodeHex(const void* p, std::uint32_t n, bool colons, CharBuilder& sb) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (!p || n == 0) return true;
  const std::uint8_t* in = static_cast<const std::uint8_t*>(p);
  char stage[500];
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    // One byte can need 3 characters, so the array is flushed while a full triple no longer fits,
    // which happens at 498 of 500.
    if (used + 3 > sizeof stage) {
      if (!sb.appendN(stage, used)) return false;
      used = 0;
    }
    stage[used++] = kDigits[in[i] >> 4];
    stage[used++] = kDigits[in[i] & 15];
    if (colons && i + 1 < n) stage[used++] = ':';
  }
  return sb.appendN(stage, used);
}
