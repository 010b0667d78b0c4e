// The clipboard. On a display it is the display's CLIPBOARD selection:
// text this process puts on it is offered to other clients, and while
// another client holds the selection, reading the text asks that client.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_sync.h"
#include "platform/user32/win_clipboard.h"
#include "platform/user32/window_internal.h"

namespace {

struct Clipboard {
  std::mutex mutex;
  bool open = false;
  DWORD openThread = 0;
  HWND openWindow = nullptr;
  std::map<UINT, HANDLE> data;
  bool changed = false;  // emptied or given data since it was opened
  bool foreign = true;   // another client of the display may hold the selection
};

Clipboard& C() {
  static auto* c = new Clipboard;
  return *c;
}

// Whether the calling thread is the one that has it open; the lock is held.
bool OpenedHere(const Clipboard& c) { return c.open && c.openThread == GetCurrentThreadId(); }

void FreeAll(Clipboard& c) {
  for (auto& [format, block] : c.data) GlobalFree(block);
  c.data.clear();
}

HGLOBAL TextBlock(const std::u16string& text) {
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, (text.size() + 1) * sizeof(WCHAR));
  if (!block) return nullptr;
  auto* out = static_cast<WCHAR*>(GlobalLock(block));
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  GlobalUnlock(block);
  return block;
}

}  // namespace

namespace ui::detail {

bool HeldClipboardText(std::u16string* text) {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  auto it = c.data.find(CF_UNICODETEXT);
  if (c.foreign || it == c.data.end()) return false;
  const auto* p = static_cast<const WCHAR*>(it->second);
  const size_t max = GlobalSize(it->second) / sizeof(WCHAR);
  text->assign(p, std::find(p, p + max, u'\0'));
  return true;
}

void ClipboardTakenAway() {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  c.foreign = true;
}

}  // namespace ui::detail

BOOL OpenClipboard(HWND owner) {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (c.open && c.openThread != GetCurrentThreadId()) return win::Fail(ERROR_ACCESS_DENIED);
  c.open = true;
  c.openThread = GetCurrentThreadId();
  c.openWindow = owner;
  return TRUE;
}

BOOL CloseClipboard() {
  auto& c = C();
  bool claim;
  {
    std::lock_guard lock(c.mutex);
    if (!OpenedHere(c)) return win::Fail(ERROR_CLIPBOARD_NOT_OPEN);
    c.open = false;
    c.openThread = 0;
    c.openWindow = nullptr;
    claim = std::exchange(c.changed, false);
    if (claim) c.foreign = false;
  }
  if (auto take = ui::detail::Display().claimClipboard; claim && take) take();
  return TRUE;
}

BOOL EmptyClipboard() {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (!OpenedHere(c)) return win::Fail(ERROR_CLIPBOARD_NOT_OPEN);
  FreeAll(c);
  c.changed = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  auto& c = C();
  std::lock_guard lock(c.mutex);
  if (!OpenedHere(c)) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (!data || GlobalSize(data) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto& held = c.data[format];
  if (held && held != data) GlobalFree(held);
  held = data;
  c.changed = true;
  return data;
}

HANDLE GetClipboardData(UINT format) {
  auto& c = C();
  bool ask;
  {
    std::lock_guard lock(c.mutex);
    if (!OpenedHere(c)) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return nullptr;
    }
    ask = c.foreign && format == CF_UNICODETEXT;
  }
  // The text of another client, asked without the lock held (the display
  // reads it on its own thread, which may need the lock meanwhile).
  std::u16string text;
  const auto fetch = ui::detail::Display().fetchClipboard;
  const bool fetched = ask && fetch && fetch(&text);
  std::lock_guard lock(c.mutex);
  if (fetched) {
    FreeAll(c);
    if (!text.empty()) c.data[CF_UNICODETEXT] = TextBlock(text);
  }
  auto it = c.data.find(format);
  return it == c.data.end() ? nullptr : it->second;
}
