// Menus as trees of items; TrackPopupMenu asks the installed handler which
// command the user picks.
#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/last_error.h"
#include "platform/ui/harness.h"
#include "platform/ui/win_user.h"
#include "platform/win_text.h"

namespace {

// `flags` keeps the MF_ bits given at insertion, later changed by EnableMenuItem and
// CheckMenuItem. An item has either a command id or a popup: for a popup `id` stays 0, which is
// why searches by id test for a popup as well.
struct Item {
  std::u16string text;
  UINT id = 0;
  UINT flags = 0;
  HMENU popup = nullptr;
};

struct Menu {
  std::vector<Item> items;
};

// The mutex is recursive because DeleteMenu and DestroyMenu call DestroyMenu while they already
// hold it.
struct Menus {
  std::recursive_mutex mutex;
  std::unordered_map<UINT_PTR, std::unique_ptr<Menu>> menus;
  // Handles are counter values, not pointers: 0x90000, then 0x90004 and so on. They are not
  // reused, so a stale handle fails the lookup instead of reaching a newer menu.
  UINT_PTR next = 0x90000;
  ui::PopupMenuHandler handler;
};

Menus& M() {
  static auto* m = new Menus;
  return *m;
}

// The caller must hold the lock, and the pointer is good only until that menu is destroyed.
Menu* Find(HMENU h) {
  auto it = M().menus.find(reinterpret_cast<UINT_PTR>(h));
  return it == M().menus.end() ? nullptr : it->second.get();
}

HMENU NewMenu() {
  auto& m = M();
  std::lock_guard lock(m.mutex);
  UINT_PTR v = m.next;
  m.next += 4;
  m.menus.emplace(v, std::make_unique<Menu>());
  return reinterpret_cast<HMENU>(v);
}

// The item that `item` names (by command id, searched through popups, or by
// position), and its menu.
Item* Locate(HMENU menu, UINT item, UINT flags, int depth = 0) {
  Menu* m = Find(menu);
  // Nothing on insertion stops a menu from being nested inside itself, so the depth limit is what
  // ends the recursion in such a loop.
  if (!m || depth > 16) return nullptr;
  if (flags & MF_BYPOSITION) return item < m->items.size() ? &m->items[item] : nullptr;
  // The menu's own items are tried before its popups, so when an id occurs at both levels the
  // outer item wins.
  for (auto& i : m->items) {
    if (!(i.flags & MF_POPUP) && !(i.flags & MF_SEPARATOR) && i.id == item) return &i;
  }
  for (auto& i : m->items) {
    // A popup destroyed on its own leaves its old handle here; the nested call then finds no menu
    // and the search moves on.
    if (i.popup) {
      if (Item* found = Locate(i.popup, item, flags, depth + 1)) return found;
    }
  }
  return nullptr;
}

}  // namespace

HMENU CreateMenu() { return NewMenu(); }
HMENU CreatePopupMenu() { return NewMenu(); }

BOOL DestroyMenu(HMENU menu) {
  auto& m = M();
  std::lock_guard lock(m.mutex);
  Menu* found = Find(menu);
  if (!found) return win::Fail(1401);  // ERROR_INVALID_MENU_HANDLE
  // The popup handles are copied out first because erasing the menu frees its items. Erasing
  // before descending also ends a loop of nested menus: the second visit finds nothing and fails
  // harmlessly.
  std::vector<HMENU> popups;
  for (auto& i : found->items) {
    if (i.popup) popups.push_back(i.popup);
  }
  m.menus.erase(reinterpret_cast<UINT_PTR>(menu));
  for (HMENU p : popups) DestroyMenu(p);
  return TRUE;
}

BOOL IsMenu(HMENU menu) {
  std::lock_guard lock(M().mutex);
  return Find(menu) != nullptr;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m) return win::Fail(1401);
  Item i;
  // MF_BYPOSITION says how to read `position` in this call and is no property of the item.
  i.flags = flags & ~MF_BYPOSITION;
  if (flags & MF_POPUP) {
    i.popup = reinterpret_cast<HMENU>(idOrPopup);
    if (!Find(i.popup)) return win::Fail(1401);
  } else {
    i.id = UINT(idOrPopup);
  }
  if (!(flags & MF_SEPARATOR)) i.text = std::u16string(win::View(text));
  size_t at = m->items.size();
  // UINT(-1) appends. A position past the end is clamped, so 9 in a menu of three items gives 3; a
  // command id that is not found also leaves `at` at the end.
  if (position != UINT(-1)) {
    if (flags & MF_BYPOSITION) {
      at = std::min<size_t>(position, m->items.size());
    } else {
      for (size_t k = 0; k < m->items.size(); ++k) {
        if (m->items[k].id == position && !m->items[k].popup) at = k;
      }
    }
  }
  m->items.insert(m->items.begin() + long(at), std::move(i));
  return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCWSTR text) {
  return InsertMenuW(menu, UINT(-1), flags | MF_BYPOSITION, idOrPopup, text);
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m) return win::Fail(1401);
  for (size_t k = 0; k < m->items.size(); ++k) {
    bool match = (flags & MF_BYPOSITION) ? k == position : (!m->items[k].popup && m->items[k].id == position);
    if (match) {
      // The handle is saved because the erase destroys the item; the popup goes with the item that
      // opened it.
      HMENU popup = m->items[k].popup;
      m->items.erase(m->items.begin() + long(k));
      if (popup) DestroyMenu(popup);
      return TRUE;
    }
  }
  return win::Fail(1456);  // ERROR_MENU_ITEM_NOT_FOUND
}

HMENU GetSubMenu(HMENU menu, int position) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m || position < 0 || size_t(position) >= m->items.size()) return nullptr;
  return m->items[size_t(position)].popup;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  return m ? int(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard lock(M().mutex);
  Menu* m = Find(menu);
  if (!m || position < 0 || size_t(position) >= m->items.size()) return UINT(-1);
  const Item& i = m->items[size_t(position)];
  return i.popup ? UINT(-1) : i.id;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, flags);
  if (!i) return 0;
  // Without a buffer the full length is returned. With size 5 and a text of eight characters, four
  // are copied, the terminator takes the fifth place, and 4 is returned.
  if (!buffer || size <= 0) return int(i->text.size());
  int n = std::min<int>(int(i->text.size()), size - 1);
  std::copy_n(i->text.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, flags);
  return i ? (i->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR)) : UINT(-1);
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, enable & MF_BYPOSITION);
  if (!i) return -1;
  // The former state is the return value, so 0 means the item was enabled and -1 that it was not
  // found.
  UINT old = i->flags & (MF_GRAYED | MF_DISABLED);
  i->flags = (i->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return BOOL(old);
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
  std::lock_guard lock(M().mutex);
  Item* i = Locate(menu, item, check & MF_BYPOSITION);
  if (!i) return DWORD(-1);
  DWORD old = i->flags & MF_CHECKED;
  i->flags = (i->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

HMENU GetSystemMenu(HWND hwnd, BOOL revert);  // window.cpp keeps the window's own

BOOL TrackPopupMenu(HMENU menu, UINT flags, int, int, int, HWND owner, const RECT*) {
  ui::PopupMenuHandler handler;
  {
    std::lock_guard lock(M().mutex);
    if (!Find(menu)) return win::Fail(1401);
    // The handler is copied and then run without the lock, so a thread it waits for can still use
    // the menu functions.
    handler = M().handler;
  }
  UINT chosen = handler ? handler(menu, owner) : 0;
  if (chosen) {
    std::lock_guard lock(M().mutex);
    // The lookup is repeated after the handler returns, since the handler may have changed or
    // destroyed the menu.
    Item* i = Locate(menu, chosen, 0);
    // A command that is not in the menu, or is greyed, cannot be chosen.
    if (!i || (i->flags & (MF_GRAYED | MF_DISABLED))) chosen = 0;
  }
  // With TPM_RETURNCMD the caller gets the command and nothing is posted. Otherwise the owner gets
  // WM_COMMAND, whose zero lParam marks it as coming from a menu, not a control.
  if (flags & TPM_RETURNCMD) return BOOL(chosen);
  if (chosen && owner) PostMessageW(owner, WM_COMMAND, MAKEWPARAM(WORD(chosen), 0), 0);
  return TRUE;
}

namespace ui {
PopupMenuHandler SetPopupMenuHandler(PopupMenuHandler handler) {
  std::lock_guard lock(M().mutex);
  PopupMenuHandler old = std::move(M().handler);
  M().handler = std::move(handler);
  return old;
}
}  // namespace ui
