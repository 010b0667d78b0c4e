// The shell's folder browser: a modal window with the caller's title text,
// a tree of the machine's drives and their folders under "This PC", OK and
// Cancel, and with BIF_EDITBOX (part of BIF_USENEWUI) a field for the
// folder's name or path. The tree is driven as Windows' is: a click on a
// row chooses it, a click on its mark (or a double click) opens or closes
// it; Up and Down move, Right opens (or steps into) and Left closes (or
// steps out), Home and End go to the ends; Enter is OK and Escape Cancel.
// A tree longer than its window has a scroll bar. The caller's callback
// hears BFFM_INITIALIZED once the window is made and BFFM_SELCHANGED at
// every choice, and may send BFFM_SETSELECTION and BFFM_ENABLEOK.
// With BIF_RETURNONLYFSDIRS only a folder (not "This PC") can be taken.
//
// An item list here is a block holding the folder's path as UTF-16 text
// (empty for "This PC", which has no path).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi32/gdi_driver.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/user32/control_paint.h"
#include "platform/user32/display.h"
#include "platform/user32/message_box.h"
#include "platform/user32/scroll_bar.h"
#include "platform/user32/win_folder_browser.h"
#include "platform/user32/window_internal.h"

// Runs a modal browse around one Browser object on the stack of SHBrowseForFolderW, which both
// window procedures reach through their window's user data. Clicks, keys and callback messages end
// in Choose, Open or TakeChoice: the first two change the node tree and the choice, the last
// writes the answer that ends the message loop. The rows on screen are not stored; Rows walks the
// opened nodes afresh, so a row index holds only until something opens or closes. Folders are read
// from the disk on demand by List, which has to run before a node's children are used. The result
// leaves as a heap block that SHGetPathFromIDListW reads and CoTaskMemFree releases.
struct ITEMIDLIST {
  // Ends in a zero, since NewList fills at most MAX_PATH - 1 characters of a zeroed block.
  char16_t path[MAX_PATH];
};

namespace {

using ui::detail::ScrollBar;

constexpr const char16_t* kBrowserClass = u"KsFolderBrowser";
constexpr const char16_t* kTreeClass = u"KsFolderTree";
// Painting, hit testing, paging and the answer to TVM_GETITEMHEIGHT all use this height, so they
// stay in step.
constexpr int kRowHeight = 20;
// Both the shift for each level of depth and the width of the cell that holds a row's mark.
constexpr int kIndent = 16;

// A parent owns its children through unique_ptr and nodes are not removed while the browser lives,
// so raw pointers such as parent and Browser::selected stay good even when a children vector
// grows.
struct Node {
  std::u16string name;  // as shown
  std::u16string path;  // "C:\", "C:\Users"; empty for the root
  Node* parent = nullptr;
  int depth = 0;
  // Set once and not cleared: a folder made on the disk after its parent was read does not appear
  // in this browse.
  bool listed = false;    // the children have been read
  bool expanded = false;
  bool openable = false;  // it holds folders (known before it is listed)
  std::vector<std::unique_ptr<Node>> children;
};

// Hidden and system folders are left out of the tree, so ChoosePath stops at the parent of such a
// folder.
bool Visible(const WIN32_FIND_DATAW& d) {
  const std::u16string_view name = win::View(d.cFileName);
  return (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != u"." && name != u".." &&
         !(d.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}

// Drive paths end in a backslash and deeper ones do not, so one is added only where it lacks:
// "C:\" and "Users" give "C:\Users", and that with "Bob" gives "C:\Users\Bob". An empty folder
// gives the name alone.
std::u16string Join(const std::u16string& folder, std::u16string_view name) {
  std::u16string path = folder;
  if (!path.empty() && path.back() != u'\\') path += u'\\';
  return path + std::u16string(name);
}

// The folders shown below `folder`, by name; with `first`, the first only.
std::vector<std::u16string> FoldersIn(const std::u16string& folder, bool first = false) {
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW d;
  HANDLE find = FindFirstFileW(Join(folder, u"*").c_str(), &d);
  // A folder that cannot be read counts as one without folders, so its row gets no mark.
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    // With `first` the loop ends at the first visible folder, which keeps the probe in List short
    // for large folders.
    if (Visible(d)) names.emplace_back(win::View(d.cFileName));
  } while ((!first || names.empty()) && FindNextFileW(find, &d));
  FindClose(find);
  // The search returns names in the file system's own order, so they are sorted here without
  // regard to case.
  std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return win::CompareNoCase(a, b) < 0; });
  return names;
}

// The letter C on a fixed drive gives "Local Disk (C:)"; a type not named below keeps the plain
// "Drive".
std::u16string DriveName(char16_t letter) {
  const std::u16string root{letter, u':', u'\\'};
  const char16_t* kind = u"Drive";
  switch (GetDriveTypeW(root.c_str())) {
    case DRIVE_FIXED: kind = u"Local Disk"; break;
    case DRIVE_REMOVABLE: kind = u"Removable Disk"; break;
    case DRIVE_CDROM: kind = u"CD Drive"; break;
    case DRIVE_REMOTE: kind = u"Network Drive"; break;
    default: break;
  }
  return std::u16string(kind) + u" (" + letter + u":)";
}

// Reads a node's children the first time it is called and does nothing after that.
void List(Node& n) {
  if (n.listed) return;
  // Set before the reading, so a folder that yields nothing is not searched again at each call.
  n.listed = true;
  auto add = [&](std::u16string name, std::u16string path) {
    auto child = std::make_unique<Node>();
    child->name = std::move(name);
    child->path = std::move(path);
    child->parent = &n;
    child->depth = n.depth + 1;
    // One look into each child tells whether its row wears a mark, without listing the whole level
    // below.
    child->openable = !FoldersIn(child->path, true).empty();
    n.children.push_back(std::move(child));
  };
  // Only the root has an empty path; its children are the drives instead of folders.
  if (n.path.empty()) {
    const DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
      // Bit 0 stands for A, so a mask with bits 2 and 3 set gives C and D.
      if (drives & (1u << i)) {
        const char16_t letter = char16_t(u'A' + i);
        add(DriveName(letter), std::u16string{letter, u':', u'\\'});
      }
    }
  } else {
    for (const auto& name : FoldersIn(n.path)) add(name, Join(n.path, name));
  }
  // The earlier probe may be out of date by now; from here on the mark follows the children really
  // read.
  n.openable = !n.children.empty();
}

// The browser's window ids, as the shell's.
constexpr int kTreeId = 0x3741, kTitleId = 0x3742, kFolderLabelId = 0x3744, kFolderId = 0x3745;

// Both windows hold a bare pointer to this object, so it must outlive them or be detached from
// them first, as SHBrowseForFolderW does at its end.
struct Browser {
  BROWSEINFOW* info = nullptr;
  // `folder` stays null without BIF_EDITBOX, and the code that uses it tests for that.
  HWND window = nullptr, tree = nullptr, folder = nullptr;
  Node root;
  Node* selected = nullptr;
  // The first row shown; SyncBar keeps it within the range the scroll bar allows.
  int top = 0;
  ScrollBar bar;
  int answer = 0;  // IDOK or IDCANCEL once ended
  std::u16string chosen;
  // False when "This PC" was taken, which then gives an item list with an empty path.
  bool chosenHasPath = false;
  std::u16string chosenName;
};

// Null until Make has stored the pointer and again once the browse is over; both window procedures
// then fall back to the default handling.
Browser* Of(HWND hwnd) { return reinterpret_cast<Browser*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// Walks the tree depth first, parents before children, and enters only expanded nodes. With C:
// open over A and B, the rows are root, C:, A, B, D:.
std::vector<Node*> Rows(Browser& b) {
  std::vector<Node*> rows;
  std::vector<Node*> stack{&b.root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    rows.push_back(n);
    if (n->expanded) {
      // Pushed last to first, so that the first child is popped next and the order on screen is
      // kept.
      for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
  }
  return rows;
}

int PageRows(const Browser& b) {
  RECT rc;
  GetClientRect(b.tree, &rc);
  // One pixel at the top and one at the bottom belong to the frame: a client 270 high holds 268 /
  // 20 = 13 rows. The floor of one keeps the page from being zero in a tiny window.
  return std::max(1, int(rc.bottom - 2) / kRowHeight);
}

// Needed after every change to the rows or to `top`. Count and page are set before the clamp,
// because the clamp asks the bar for its last position.
void SyncBar(Browser& b) {
  b.bar.count = int(Rows(b).size());
  b.bar.page = PageRows(b);
  b.top = std::clamp(b.top, 0, b.bar.Last());
  b.bar.pos = b.top;
}

RECT BarArea(const Browser& b) {
  RECT rc;
  GetClientRect(b.tree, &rc);
  // The right and bottom pixels and the top one are left to the frame that PaintTree draws last.
  return ui::detail::ScrollBarArea(RECT{rc.left, rc.top, rc.right - 1, rc.bottom - 1}, 1);
}

// Scrolls no further than needed: with 13 rows to a page and row 0 on top, showing row 15 makes
// row 3 the top one. The node's parents must be open, or it is not among the rows.
void ShowRow(Browser& b, Node* n) {
  const std::vector<Node*> rows = Rows(b);
  const int i = int(std::find(rows.begin(), rows.end(), n) - rows.begin());
  SyncBar(b);
  if (i < b.top) b.top = i;
  else if (i >= b.top + b.bar.page) b.top = i - b.bar.page + 1;
  // The second call clamps the new `top` and hands it to the bar.
  SyncBar(b);
}

// The zeroed block supplies the terminator; a path of MAX_PATH characters or more is cut. The
// caller owns the result, which is null when memory runs out.
PIDLIST_ABSOLUTE NewList(const std::u16string& path) {
  auto* list = static_cast<ITEMIDLIST*>(std::calloc(1, sizeof(ITEMIDLIST)));
  if (list) std::copy_n(path.data(), std::min<size_t>(path.size(), MAX_PATH - 1), list->path);
  return list;
}

void Callback(Browser& b, UINT msg, LPARAM lParam) {
  if (b.info->lpfn) b.info->lpfn(b.window, msg, lParam, b.info->lParam);
}

bool TakesOnlyFolders(const Browser& b) { return (b.info->ulFlags & BIF_RETURNONLYFSDIRS) != 0; }

std::u16string Typed(const Browser& b) {
  if (!b.folder) return u"";
  // One character more than the text, because GetWindowTextW counts the terminator in the size it
  // is given; the resize below drops it again.
  std::u16string typed(size_t(GetWindowTextLengthW(b.folder)) + 1, u'\0');
  typed.resize(size_t(GetWindowTextW(b.folder, typed.data(), int(typed.size()))));
  return typed;
}

// OK takes a folder typed in the field, or the chosen row where that may
// be taken.
void UpdateOk(Browser& b) {
  // The root's empty path marks it as no folder, so it does not enable OK when only folders may be
  // taken.
  const bool row = b.selected && !(TakesOnlyFolders(b) && b.selected->path.empty());
  // Any typed text enables OK; whether it names a folder is tested only in TakeChoice.
  EnableWindow(GetDlgItem(b.window, IDOK), row || !Typed(b).empty());
}

void Choose(Browser& b, Node* n) {
  // Choosing the same row again does nothing, so the callback hears each change once.
  if (!n || n == b.selected) return;
  b.selected = n;
  ShowRow(b, n);
  InvalidateRect(b.tree, nullptr, TRUE);
  // The field gets the short name, not the path; TakeChoice compares against that name to see
  // whether the user typed something else.
  if (b.folder) SetWindowTextW(b.folder, n->path.empty() ? u"" : n->name.c_str());
  UpdateOk(b);
  ITEMIDLIST* list = NewList(n->path);
  // Comes after UpdateOk, so a BFFM_ENABLEOK sent from the callback has the last word. The list is
  // freed on return, so the callback must not keep the pointer.
  Callback(b, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
  std::free(list);
}

void Open(Browser& b, Node* n, bool open) {
  // Must precede the test of `openable`, which List corrects from the children it finds.
  if (open) List(*n);
  if (open && !n->openable) return;
  if (n->expanded == open) return;
  n->expanded = open;
  // A row that closes over the chosen one takes the choice.
  if (!open) {
    for (Node* s = b.selected; s; s = s->parent) {
      if (s->parent == n) {
        Choose(b, n);
        break;
      }
    }
  }
  SyncBar(b);
  InvalidateRect(b.tree, nullptr, TRUE);
}

// Opens the tree down to `path` and chooses its deepest folder found.
void ChoosePath(Browser& b, std::u16string_view path) {
  Node* at = &b.root;
  List(*at);
  // Each pass goes down one level and the loop ends when no child lies on the path. A path that
  // matches no drive therefore chooses the root.
  for (bool moved = true; moved;) {
    moved = false;
    for (auto& child : at->children) {
      const std::u16string& p = child->path;
      // The match must end at a whole name: "C:\Users2" starts with "C:\Users", but its next
      // character is "2" and not a backslash. A drive's path already ends in one.
      const bool prefix = path.size() >= p.size() && win::EqualsNoCase(path.substr(0, p.size()), p) &&
                          (path.size() == p.size() || p.back() == u'\\' || path[p.size()] == u'\\');
      if (!prefix) continue;
      // Only the parent of a match is opened, so the folder chosen in the end is shown but not
      // opened by this walk.
      Open(b, at, true);
      at = child.get();
      List(*at);
      moved = true;
      break;
    }
  }
  Choose(b, at);
}

// ---- the tree window

int RowAt(const Browser& b, POINT pt) { return pt.y >= 1 ? b.top + (pt.y - 1) / kRowHeight : -1; }

// The mark's cell for depth 2 runs from x = 36 to 52 and is as high as the row; painting and
// clicks share it.
RECT MarkOf(const Node& n, int y) {
  const int x = 4 + n.depth * kIndent;
  return RECT{x, y, x + kIndent, y + kRowHeight};
}

void PaintTree(Browser& b, HDC dc) {
  RECT rc;
  GetClientRect(b.tree, &rc);
  HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
  FillRect(dc, &rc, white);
  DeleteObject(white);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  SyncBar(b);
  const std::vector<Node*> rows = Rows(b);
  // Rows stop at the scroll bar when there is one, so that long names end in an ellipsis before
  // it.
  const int right = b.bar.Shown() ? int(BarArea(b).left) : int(rc.right) - 1;
  const bool focused = GetFocus() == b.tree;
  for (int i = b.top; i < int(rows.size()); ++i) {
    const int y = 1 + (i - b.top) * kRowHeight;
    if (y >= rc.bottom) break;
    const Node& n = *rows[size_t(i)];
    if (&n == b.selected) {
      HBRUSH fill = CreateSolidBrush(focused ? RGB(204, 228, 247) : RGB(229, 231, 234));
      const RECT line{1, y, right, y + kRowHeight};
      FillRect(dc, &line, fill);
      DeleteObject(fill);
    }
    const RECT mark = MarkOf(n, y);
    const int cx = (mark.left + mark.right) / 2, cy = (mark.top + mark.bottom) / 2;
    if (n.expanded) {
      const POINT down[] = {{cx - 4, cy - 2}, {cx, cy + 2}, {cx + 4, cy - 2}};
      ui::detail::PaintPolyline(dc, down, 3, 1.3, RGB(96, 102, 110));
    } else if (n.openable) {
      const POINT side[] = {{cx - 2, cy - 4}, {cx + 2, cy}, {cx - 2, cy + 4}};
      ui::detail::PaintPolyline(dc, side, 3, 1.3, RGB(96, 102, 110));
    }
    // A folder (or, for "This PC" and the drives, a box) before the name.
    const int ix = mark.right + 2;
    const COLORREF tint = n.depth == 0 ? RGB(0, 103, 192) : n.depth == 1 ? RGB(110, 118, 128) : RGB(232, 182, 64);
    ui::detail::PaintRoundRect(dc, RECT{ix, cy - 5, ix + 16, cy + 6}, 2, tint, ui::detail::kNoColour);
    // A small tab above the box makes it look like a folder; the root and the drives go without.
    if (n.depth >= 2) ui::detail::PaintRoundRect(dc, RECT{ix, cy - 7, ix + 7, cy - 4}, 1, tint, ui::detail::kNoColour);
    SetTextColor(dc, RGB(32, 33, 36));
    RECT text{ix + 22, y, right - 2, y + kRowHeight};
    // DT_NOPREFIX keeps an ampersand in a folder's name from being drawn as an underline.
    DrawTextW(dc, n.name.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  }
  // The bar and then the frame are painted after the rows, so no row covers them.
  ui::detail::PaintScrollBar(dc, b.bar, BarArea(b));
  ui::detail::PaintRoundRect(dc, rc, 0, ui::detail::kNoColour, ui::detail::kBorder);
}

void TreeKey(Browser& b, UINT key) {
  const std::vector<Node*> rows = Rows(b);
  const int at = int(std::find(rows.begin(), rows.end(), b.selected) - rows.begin());
  Node* n = b.selected;
  switch (key) {
    case VK_UP: if (at > 0) Choose(b, rows[size_t(at - 1)]); return;
    case VK_DOWN: if (at + 1 < int(rows.size())) Choose(b, rows[size_t(at + 1)]); return;
    // The root is among the rows in every state of the tree, so front and back exist.
    case VK_HOME: Choose(b, rows.front()); return;
    case VK_END: Choose(b, rows.back()); return;
    case VK_RIGHT:
      if (!n) return;
      // On a folder without folders Open finds no children and leaves everything as it was.
      if (!n->expanded) Open(b, n, true);
      else if (!n->children.empty()) Choose(b, n->children.front().get());
      return;
    case VK_LEFT:
      if (!n) return;
      if (n->expanded) Open(b, n, false);
      else if (n->parent) Choose(b, n->parent);
      return;
    default: return;
  }
}

void TreePress(Browser& b, POINT pt, bool twice) {
  if (GetFocus() != b.tree) SetFocus(b.tree);
  SyncBar(b);
  const RECT area = BarArea(b);
  // Tested before the rows, since the bar lies over their right end. The capture below lets a drag
  // of the thumb go on outside the window.
  if (ui::detail::OnScrollBar(b.bar, area, pt)) {
    if (ui::detail::PressScrollBar(b.bar, area, pt)) b.top = b.bar.pos;
    SetCapture(b.tree);
    InvalidateRect(b.tree, nullptr, TRUE);
    return;
  }
  const std::vector<Node*> rows = Rows(b);
  const int i = RowAt(b, pt);
  if (i < 0 || i >= int(rows.size())) return;
  Node* n = rows[size_t(i)];
  const RECT mark = MarkOf(*n, 1 + (i - b.top) * kRowHeight);
  // A single press on the mark opens or closes without moving the choice, unless the chosen row is
  // hidden by the closing.
  if (pt.x >= mark.left && pt.x < mark.right && !twice) {
    Open(b, n, !n->expanded);
    return;
  }
  Choose(b, n);
  // Windows sends an ordinary press before the double click, so this acts on top of what the first
  // press did.
  if (twice) Open(b, n, !n->expanded);
}

LRESULT CALLBACK TreeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Browser* b = Of(hwnd);
  if (!b) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  switch (msg) {
    // Keeps IsDialogMessageW from using the arrow keys to move between controls; Tab, Enter and
    // Escape still go to the dialog.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_KEYDOWN: TreeKey(*b, UINT(wParam)); return 0;
    case WM_LBUTTONDOWN: TreePress(*b, pt, false); return 0;
    case WM_LBUTTONDBLCLK: TreePress(*b, pt, true); return 0;
    case WM_MOUSEMOVE:
      if (b->bar.dragging && ui::detail::DragScrollBar(b->bar, BarArea(*b), pt)) {
        b->top = b->bar.pos;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == hwnd) ReleaseCapture();
      if (b->bar.dragging) {
        b->bar.dragging = false;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_MOUSEWHEEL:
      SyncBar(*b);
      // A turn away from the user is positive and moves up three rows a notch; a turn of less than
      // one notch divides to zero.
      b->top = std::clamp(b->top - 3 * (SHORT(HIWORD(DWORD(wParam))) / WHEEL_DELTA), 0, b->bar.Last());
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETFOCUS:
    // The chosen row's colour depends on the focus, so the tree is repainted both ways.
    case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); return 0;
    case TVM_GETITEMHEIGHT: return kRowHeight;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintTree(*b, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

// ---- the browser window

// OK: the folder typed in the field (a path, or a name below the chosen
// folder) when there is one, else the chosen row.
void TakeChoice(Browser& b) {
  const std::u16string typed = Typed(b);
  Node* n = b.selected;
  // Text equal to the row's name is what Choose put there, so the row itself is taken and not a
  // folder of that name below it.
  if (n && (typed.empty() || typed == n->name)) {
    // Returns without an answer, which leaves the window open.
    if (TakesOnlyFolders(b) && n->path.empty()) return;
    b.chosen = n->path;
    b.chosenHasPath = !n->path.empty();
    b.chosenName = n->name;
    b.answer = IDOK;
    return;
  }
  const bool absolute = typed.size() >= 2 && typed[1] == u':';
  // "Bob" typed with C:\Users chosen means C:\Users\Bob; with the root chosen the text stands
  // alone.
  std::u16string path = absolute ? typed : Join(n ? n->path : u"", typed);
  // "D:" by itself means the current folder of that drive, so it becomes the drive's root.
  if (absolute && path.size() == 2) path += u'\\';
  // "." and ".." resolved, as the shell gives a folder back.
  WCHAR full[MAX_PATH] = {};
  const DWORD length = path.size() >= 3 ? GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr) : 0;
  // A result of MAX_PATH or more is the size needed and not a filled buffer; the path then stays
  // as it was.
  if (length > 0 && length < MAX_PATH) path = full;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (path.size() < 3 || path.size() >= MAX_PATH || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    const std::u16string text = u"The folder \"" + typed + u"\" cannot be used.\nPlease choose another folder.";
    MessageBoxW(b.window, text.c_str(), u"Browse For Folder", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // Spelt as the tree spells it, where the tree reaches it.
  ChoosePath(b, path);
  // Where the tree stops short, as at a hidden folder, the resolved path is kept.
  if (b.selected && win::EqualsNoCase(b.selected->path, path)) path = b.selected->path;
  b.chosen = path;
  b.chosenHasPath = true;
  // The search starts before the last character, so a closing backslash is not the one found:
  // "C:\Users" gives "Users", while "C:\" finds none and stays whole. The path has at least 3
  // characters here, so the subtraction cannot wrap.
  const size_t slash = path.find_last_of(u'\\', path.size() - 2);
  b.chosenName = slash == std::u16string::npos ? path : path.substr(slash + 1);
  b.answer = IDOK;
}

LRESULT CALLBACK BrowserProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Browser* b = Of(hwnd);
  if (!b) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(DWORD(wParam)) == EN_CHANGE && LOWORD(DWORD(wParam)) == kFolderId) UpdateOk(*b);
      if (HIWORD(DWORD(wParam)) == BN_CLICKED && LOWORD(DWORD(wParam)) == IDOK) TakeChoice(*b);
      if (HIWORD(DWORD(wParam)) == BN_CLICKED && LOWORD(DWORD(wParam)) == IDCANCEL) b->answer = IDCANCEL;
      return 0;
    // Only the answer is set; SHBrowseForFolderW destroys the window after its loop has seen it.
    case WM_CLOSE: b->answer = IDCANCEL; return 0;
    case BFFM_SETSELECTIONW:
      if (!lParam) return 0;
      // A non-zero wParam says that lParam is text, zero that it is an item list.
      ChoosePath(*b, wParam ? std::u16string_view(win::View(reinterpret_cast<LPCWSTR>(lParam)))
                            : std::u16string_view(reinterpret_cast<const ITEMIDLIST*>(lParam)->path));
      return 0;
    case BFFM_ENABLEOK: EnableWindow(GetDlgItem(hwnd, IDOK), lParam != 0); return 0;
    case WM_ERASEBKGND: {
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

HWND Child(HWND parent, const char16_t* cls, const char16_t* text, DWORD style, RECT r, int id) {
  // `r` holds edges, not a size. For a child window the menu argument carries its id, by which
  // GetDlgItem and WM_COMMAND know it.
  HWND h = CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, parent, reinterpret_cast<HMENU>(UINT_PTR(id)), nullptr, nullptr);
  SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return h;
}

// Makes the window (hidden) and its children.
bool Make(Browser& b) {
  // The static makes the registration run once for the process, at the first browse.
  static const bool registered =
      ui::RegisterWindowClass(kBrowserClass, BrowserProc, CS_DBLCLKS) && ui::RegisterWindowClass(kTreeClass, TreeProc, CS_DBLCLKS);
  (void)registered;
  const bool field = (b.info->ulFlags & BIF_EDITBOX) != 0;
  constexpr int kWidth = 340, kMargin = 12, kButtonWidth = 75, kButtonHeight = 24;
  const int treeTop = 52, treeHeight = 270;
  const int fieldTop = treeTop + treeHeight + 10;
  // Without the field the buttons stand at 52 + 270 + 12 = 334, with it at 332 + 32 = 364.
  const int buttonsTop = (field ? fieldTop + 32 : treeTop + treeHeight + 12);
  const int height = buttonsTop + kButtonHeight + kMargin;
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  RECT outer{0, 0, kWidth, height};
  // The layout is in client coordinates; this adds the caption and borders around it.
  AdjustWindowRectEx(&outer, style, FALSE, 0);
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  // The owner given may be a child control, so the window is centred over its top-level window, or
  // over the screen when there is none.
  if (b.info->hwndOwner && IsWindow(b.info->hwndOwner)) GetWindowRect(GetAncestor(b.info->hwndOwner, GA_ROOT), &area);
  const int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
  b.window = CreateWindowExW(0, kBrowserClass, u"Browse For Folder", style, x, y, w, h,
                             b.info->hwndOwner ? GetAncestor(b.info->hwndOwner, GA_ROOT) : nullptr, nullptr, nullptr,
                             nullptr);
  if (!b.window) return false;
  SendMessageW(b.window, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  // Stored only after the window exists, so messages sent during its creation get the default
  // handling.
  SetWindowLongPtrW(b.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&b));
  const char16_t* title = b.info->lpszTitle ? b.info->lpszTitle : u"";
  Child(b.window, WC_STATIC, title, SS_NOPREFIX, RECT{kMargin, 12, kWidth - kMargin, treeTop - 6}, kTitleId);
  b.tree = Child(b.window, kTreeClass, u"", WS_TABSTOP | WS_BORDER,
                 RECT{kMargin, treeTop, kWidth - kMargin, treeTop + treeHeight}, kTreeId);
  SetWindowLongPtrW(b.tree, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&b));
  if (field) {
    Child(b.window, WC_STATIC, u"Folder:", SS_NOPREFIX, RECT{kMargin, fieldTop + 4, kMargin + 48, fieldTop + 20},
          kFolderLabelId);
    b.folder = Child(b.window, WC_EDIT, u"", WS_TABSTOP | ES_AUTOHSCROLL | WS_BORDER,
                     RECT{kMargin + 52, fieldTop, kWidth - kMargin, fieldTop + 22}, kFolderId);
  }
  const int okLeft = kWidth - kMargin - 2 * kButtonWidth - 8;
  Child(b.window, WC_BUTTON, u"OK", WS_TABSTOP | BS_DEFPUSHBUTTON,
        RECT{okLeft, buttonsTop, okLeft + kButtonWidth, buttonsTop + kButtonHeight}, IDOK);
  Child(b.window, WC_BUTTON, u"Cancel", WS_TABSTOP,
        RECT{okLeft + kButtonWidth + 8, buttonsTop, okLeft + 2 * kButtonWidth + 8, buttonsTop + kButtonHeight}, IDCANCEL);
  b.root.name = u"This PC";
  List(b.root);
  // Set directly, because Open refuses a node without children, and the root is to be open even
  // with no drives.
  b.root.expanded = true;
  return true;
}

}  // namespace

// Shown where someone can see it (on a display, or to a hook that watches
// the windows, as tests drive it); with neither, as in an unattended run,
// the browse ends as cancelled.
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (!info) return nullptr;
  if (!ui::DisplayConnected() && !ui::detail::WatchedByHook()) return nullptr;
  Browser b;
  b.info = info;
  if (!Make(b)) return nullptr;
  const HWND owner = info->hwndOwner && IsWindow(info->hwndOwner) ? GetAncestor(info->hwndOwner, GA_ROOT) : nullptr;
  // Remembers whether the owner was enabled, so that one the caller had disabled is not enabled at
  // the end.
  const bool ownerEnabled = owner && IsWindowEnabled(owner);
  if (ownerEnabled) EnableWindow(owner, FALSE);
  // The root is chosen first; the callback may choose another.
  b.selected = &b.root;
  UpdateOk(b);
  Callback(b, BFFM_INITIALIZED, 0);
  // If the callback chose another row, Choose has already reported it; otherwise the root's choice
  // is reported here.
  if (b.selected == &b.root) {
    ITEMIDLIST* list = NewList(u"");
    Callback(b, BFFM_SELCHANGED, reinterpret_cast<LPARAM>(list));
    std::free(list);
  }
  SetFocus(b.tree);
  ShowWindow(b.window, SW_SHOW);
  MSG msg;
  while (IsWindow(b.window) && b.answer == 0) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      // WM_QUIT is meant for the caller's loop as well, so it is posted again; the browse ends as
      // cancelled.
      PostQuitMessage(int(msg.wParam));
      break;
    }
    if (IsDialogMessageW(b.window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Comes before the window is destroyed, so that Windows can activate the owner again instead of
  // some other window.
  if (ownerEnabled) EnableWindow(owner, TRUE);
  if (IsWindow(b.window)) {
    // Messages sent while the windows are destroyed then no longer reach the Browser.
    SetWindowLongPtrW(b.tree, GWLP_USERDATA, 0);
    SetWindowLongPtrW(b.window, GWLP_USERDATA, 0);
    DestroyWindow(b.window);
  }
  if (b.answer != IDOK) return nullptr;
  if (info->pszDisplayName) {
    // The caller's buffer must hold MAX_PATH characters; a longer name is cut.
    const size_t n = std::min<size_t>(b.chosenName.size(), MAX_PATH - 1);
    std::copy_n(b.chosenName.data(), n, info->pszDisplayName);
    info->pszDisplayName[n] = 0;
  }
  return NewList(b.chosenHasPath ? b.chosen : u"");
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (!list || !path) return FALSE;
  if (list->path[0] == 0) {
    path[0] = 0;
    return FALSE;  // "This PC" is no folder
  }
  // Copies the whole array and not just the text, so `path` needs room for MAX_PATH characters.
  std::memcpy(path, list->path, sizeof list->path);
  path[MAX_PATH - 1] = u'\0';
  return TRUE;
}

// Pairs with the calloc in NewList.
void CoTaskMemFree(LPVOID block) { std::free(block); }
