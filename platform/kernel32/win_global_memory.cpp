/*
 * Serves global memory from the C heap, with the block's address as its handle, so locking returns
 * the handle itself. One table under a mutex holds the requested size and lock count of each live
 * block, and calls given a handle look it up there, so an unknown one yields ERROR_INVALID_HANDLE.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_memory.h"

namespace {

struct Block {
  SIZE_T size = 0;
  bool movable = false;
  int locks = 0;
};

struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, Block> live;
};

// Never destroyed, so static destructors can still free blocks.
Blocks& B() {
  static auto* b = new Blocks;
  return *b;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // A zero-byte block still gets an address of its own.
  void* p = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lock(B().mutex);
  B().live[p] = Block{bytes, (flags & GMEM_MOVEABLE) != 0, 0};
  return p;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  {
    std::lock_guard lock(B().mutex);
    // The entry goes before the memory does; otherwise another thread could be given the same
    // address and lose its new entry.
    if (B().live.erase(block) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return block;
    }
  }
  std::free(block);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL block) {
  std::lock_guard lock(B().mutex);
  auto it = B().live.find(block);
  if (it == B().live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Fixed blocks keep a count of 0, so unlocking them returns FALSE at once.
  if (it->second.movable) ++it->second.locks;
  return block;
}

BOOL GlobalUnlock(HGLOBAL block) {
  std::lock_guard lock(B().mutex);
  auto it = B().live.find(block);
  if (it == B().live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks > 0 && --it->second.locks > 0) return TRUE;
  SetLastError(ERROR_SUCCESS);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL block) {
  std::lock_guard lock(B().mutex);
  auto it = B().live.find(block);
  if (it == B().live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

namespace win {
size_t LiveGlobalBlocks() {
  std::lock_guard lock(B().mutex);
  return B().live.size();
}
}  // namespace win
