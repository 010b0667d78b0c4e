/*
 * Carves objects out of growing blocks by advancing a pointer, and puts an 8-byte header before
 * each object to route its release. Freeing an arena object only drops a reference; the last
 * reference frees the blocks and the arena itself. Only the count is atomic, so one thread at a
 * time may allocate.
 */
#include "toolkit/xml/xml_arena.h"

#include <new>

namespace {
constexpr std::size_t kMaxBlock = 8u << 20;
constexpr std::size_t kHeader = 8;
}  // namespace

XmlArena* XmlArena::create() { return new (std::nothrow) XmlArena; }

void* XmlArena::allocate(std::size_t n) noexcept {
  // Rounding up (13 becomes 16) keeps m_pos 8-byte aligned for the next caller.
  n = (n + 7) & ~std::size_t(7);
  if (std::size_t(m_end - m_pos) < n) {
    const std::size_t size = n > m_nextSize ? n : m_nextSize;
    Block* block = static_cast<Block*>(::operator new(sizeof(Block) + size, std::nothrow));
    if (!block) return nullptr;
    // The unused tail of the previous block is abandoned; the block stays chained for destroy.
    block->next = m_blocks;
    m_blocks = block;
    m_pos = reinterpret_cast<char*>(block + 1);
    m_end = m_pos + size;
    if (m_nextSize < kMaxBlock) m_nextSize *= 2;
  }
  void* p = m_pos;
  m_pos += n;
  return p;
}

void XmlArena::destroy() {
  for (Block* b = m_blocks; b;) {
    Block* next = b->next;
    ::operator delete(b);
    b = next;
  }
  delete this;
}

void* xmlArenaAllocate(std::size_t n, XmlArena* arena, bool counted) noexcept {
  void* block = arena ? arena->allocate(n + kHeader) : ::operator new(n + kHeader, std::nothrow);
  if (!block) return nullptr;
  if (arena && counted) arena->retain();
  *static_cast<XmlArena**>(block) = arena;
  return static_cast<char*>(block) + kHeader;
}

void xmlArenaFree(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  XmlArena* arena = *reinterpret_cast<XmlArena**>(block);
  if (arena)
    arena->release();
  else
    ::operator delete(block);
}
