#pragma once
// The heap blocks under CharBuilder and ByteBuffer. Both types hand blocks to
// each other and to callers, so they share one allocator: malloc, realloc and
// free, so that a growing text or buffer can be extended where it lies
// instead of being copied on every step. A block handed out by either type is
// released with heapBlockFree (with the C run-time hooks, freeBytes and free
// release it as well).
//
// Tests replace the three functions to watch what is freed (wiping) or to
// make an allocation fail.
#include <cstddef>

struct HeapBlockHooks {
  void* (*allocate)(std::size_t n);
  void* (*reallocate)(void* p, std::size_t n);
  void (*release)(void* p);
};

// Installs hooks (null restores the C run-time ones); returns the previous.
const HeapBlockHooks* setHeapBlockHooks(const HeapBlockHooks* hooks);

// Null when n is 0 or memory is short.
void* heapBlockAlloc(std::size_t n);
// Null when n is 0 or memory is short; the old block is then left as it was.
void* heapBlockRealloc(void* p, std::size_t n);
// Null does nothing.
void heapBlockFree(void* p);

// Overwrites n bytes with zeros in a way the compiler does not drop.
void secureZero(void* p, std::size_t n);
