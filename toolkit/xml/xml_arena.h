#pragma once
// The blocks a parsed tree's element nodes and attribute lists come from,
// all freed at once. Each node or list taken from them holds a reference,
// as does the tree that parsed them, so the blocks go with the last: a
// subtree split off into a tree of its own keeps its blocks.
#include <atomic>
#include <cstddef>

class XmlArena {
 public:
  // One reference, the caller's; null when memory runs out.
  static XmlArena* create();
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // 8-byte aligned; null when memory runs out.
  void* allocate(std::size_t n) noexcept;
  // Several references at once keep a parse to one atomic step.
  void retain(std::size_t n = 1) { m_refs.fetch_add(n, std::memory_order_relaxed); }
  void release(std::size_t n = 1) {
    if (m_refs.fetch_sub(n, std::memory_order_acq_rel) == n) destroy();
  }

 private:
  XmlArena() = default;
  ~XmlArena() = default;
  void destroy();
  struct Block {
    Block* next;
  };
  Block* m_blocks = nullptr;
  char* m_pos = nullptr;
  char* m_end = nullptr;
  std::size_t m_nextSize = 64 * 1024;
  std::atomic<std::size_t> m_refs{1};
};

// Memory for an object: from the arena when one is given, else the heap;
// the word before the object names its arena so that delete gives the
// memory back to the right place. An uncounted object's reference is the
// caller's to add. Null when memory runs out.
void* xmlArenaAllocate(std::size_t n, XmlArena* arena, bool counted) noexcept;
void xmlArenaFree(void* p) noexcept;
