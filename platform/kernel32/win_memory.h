#pragma once
// The global memory blocks of the clipboard: GlobalAlloc and its companions.
// Every block is fixed (the handle is its address, as for GMEM_FIXED); a
// movable block is a fixed one whose lock count is kept. Handles this layer
// did not hand out are refused with ERROR_INVALID_HANDLE.
#include "platform/kernel32/win_types.h"

using HGLOBAL = HANDLE;

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_NODISCARD = 0x0020;  // accepted; blocks are never discarded
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// Null (ERROR_NOT_ENOUGH_MEMORY) when the block cannot be had.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null when the block was freed; the handle itself when it is not ours.
HGLOBAL GlobalFree(HGLOBAL block);
LPVOID GlobalLock(HGLOBAL block);
// FALSE once the last lock is gone (the last error then ERROR_SUCCESS).
BOOL GlobalUnlock(HGLOBAL block);
SIZE_T GlobalSize(HGLOBAL block);

namespace win {
// How many blocks are allocated and not freed (tests see a leak or a
// double free through it).
size_t LiveGlobalBlocks();
}  // namespace win
