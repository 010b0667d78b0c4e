/*
 * Routes block allocation, resizing and release through one atomically swapped table of three
 * functions, which starts out as the C run-time's. Zero sizes and null pointers are settled before
 * the table is consulted, so installed hooks do not see them. The zeroing helper works apart from
 * the table.
 */
#include "toolkit/core/heap_block.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

void* crtAllocate(std::size_t n) { return std::malloc(n); }
void* crtReallocate(void* p, std::size_t n) { return std::realloc(p, n); }
void crtRelease(void* p) { std::free(p); }

const HeapBlockHooks kCrtHooks = {crtAllocate, crtReallocate, crtRelease};
std::atomic<const HeapBlockHooks*> g_hooks{&kCrtHooks};

}  // namespace

const HeapBlockHooks* setHeapBlockHooks(const HeapBlockHooks* hooks) {
  const HeapBlockHooks* previous = g_hooks.exchange(hooks ? hooks : &kCrtHooks);
  // The built-in table is reported as null, so the result can be passed straight back to this
  // function to restore what was installed before.
  return previous == &kCrtHooks ? nullptr : previous;
}

void* heapBlockAlloc(std::size_t n) {
  if (n == 0) return nullptr;
  return g_hooks.load(std::memory_order_relaxed)->allocate(n);
}

void* heapBlockRealloc(void* p, std::size_t n) {
  if (n == 0) return nullptr;
  if (!p) return heapBlockAlloc(n);
  return g_hooks.load(std::memory_order_relaxed)->reallocate(p, n);
}

void heapBlockFree(void* p) {
  if (p) g_hooks.load(std::memory_order_relaxed)->release(p);
}

void secureZero(void* p, std::size_t n) {
  if (!p || n == 0) return;
  std::memset(p, 0, n);
  // The block is about to be freed: keep the stores the optimiser would drop.
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
