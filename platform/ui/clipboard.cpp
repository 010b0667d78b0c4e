/*
 * Holds a process-wide clipboard as a map from format to memory block, guarded by one mutex. A
 * thread has to open it before the other calls work, and other threads are refused until it closes
 * it. Blocks outlive the closing and belong to the clipboard until EmptyClipboard or a replacement
 * frees them.
 */
#include <map>
#include <mutex>

#include "platform/last_error.h"
#include "platform/ui/win_clipboard.h"
#include "platform/win_sync.h"

namespace {

struct Clipboard {
  std::mutex mutex;
  bool open = false;
  DWORD openThread = 0;
  HWND openWindow = nullptr;
  std::map<UINT, HANDLE> data;
};

Clipboard& C() {
  static auto* c = new Clipboard;
  return *c;
}

// Whether the calling thread is the one that has it open; the lock is held.
bool OpenedHere(const Clipboard& c) { return c.open && c.openThread == GetCurrentThreadId(); }

}  // namespace

BOOL OpenClipboard(HWND owner) {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  // The same thread may open it again; that only replaces the window, and a single close ends it.
  if (c.open && c.openThread != GetCurrentThreadId()) return win::Fail(ERROR_ACCESS_DENIED);
  c.open = true;
  c.openThread = GetCurrentThreadId();
  c.openWindow = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (!OpenedHere(c)) return win::Fail(ERROR_CLIPBOARD_NOT_OPEN);
  c.open = false;
  c.openThread = 0;
  c.openWindow = nullptr;
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (!OpenedHere(c)) return win::Fail(ERROR_CLIPBOARD_NOT_OPEN);
  for (auto& [format, block] : c.data) GlobalFree(block);
  c.data.clear();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // Keeps null blocks out of the map.
  if (!data || GlobalSize(data) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto& held = c.data[format];
  // Setting the same block again must not free it.
  if (held && held != data) GlobalFree(held);
  held = data;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  auto it = c.data.find(format);
  // The clipboard still owns the block, so the caller must not free it.
  return it == c.data.end() ? nullptr : it->second;
}
