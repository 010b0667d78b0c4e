#include "app/folder_size_popup.h"

#include <vector>

#include "platform/kernel32/win_byte_size.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"
#include "platform/shell32/win_appbar.h"

namespace app {
namespace {

constexpr int kCloseId = 1006;
constexpr int kLinkId = 1025;
constexpr int kIgnoreId = 1053;
constexpr int kHiddenStaticId = 1054;
constexpr UINT kBackgroundBitmap = 141;
constexpr UINT kCloseStrip = 102;
constexpr UINT kIgnoreStrip = 150;
constexpr int kHandCursorId = 133;
constexpr int kOwnModule = 0;

bool IsDots(const WCHAR* name) { return win::View(name) == u"." || win::View(name) == u".."; }

}  // namespace

std::u16string FormatByteSize(const std::u16string& decimalBytes) {
  WCHAR text[256] = {};
  if (!StrFormatByteSizeW(_wtoi64(decimalBytes.c_str()), text, 256)) return u"";
  return text;
}

std::u16string FreeSpaceText(const std::u16string& path) {
  ULARGE_INTEGER free{};
  if (!path.empty()) {
    const std::u16string root = win::Format(u"%c:\\", path[0]);
    if (!GetDiskFreeSpaceExW(root.c_str(), nullptr, nullptr, &free)) free.QuadPart = 0;
  }
  return FormatByteSize(win::Format(u"%llu", static_cast<unsigned long long>(free.QuadPart)));
}

POINT PopupPosition(const RECT& screen, UINT edge, int barWidth, int barHeight, int width, int height) {
  POINT at{screen.right - width - 1, screen.bottom - height};
  if (edge == ABE_RIGHT) at.x = screen.right - width - barWidth;
  if (edge == ABE_BOTTOM) at.y = screen.bottom - height - barHeight;
  return at;
}

}  // namespace app

BEGIN_MESSAGE_MAP(CFolderExtwiseSize, CDialogSK)
  ON_BN_CLICKED(1006, OnCloseButton)
  ON_BN_CLICKED(1053, OnIgnoreButton)
  ON_NOTIFY(NM_CLICK, 1025, OnFolderLink)
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
  ON_WM_SETCURSOR()
END_MESSAGE_MAP()

CFolderExtwiseSize::CFolderExtwiseSize(CWnd* parent) : CDialogSK(app::kFolderSizePopupTemplate, parent) {
  m_loStyle = 3;
  m_bEasyMove = TRUE;
  openInShell = [this](const std::u16string& folder) {
    ShellExecuteW(m_hWnd, u"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  };
  exitProcess = [](UINT code) { ExitProcess(code); };
}

ULONGLONG CFolderExtwiseSize::CalculateFolderSize(const std::u16string& folder) {
  m_totalBytes = 0;
  m_totalText.clear();
  // Folders still to list; a stack rather than recursion, so a deep tree
  // cannot exhaust the thread's stack.
  std::vector<std::u16string> pending{folder};
  while (!pending.empty()) {
    const std::u16string current = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((current + u"\\*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      if (app::IsDots(data.cFileName)) continue;
      // A link is never followed: one to a folder elsewhere would count
      // bytes that are not below this folder, one back into the tree would
      // count them again.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back(win::ToUpper(current + u"\\" + data.cFileName));
      } else {
        m_totalBytes += (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      }
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  m_totalText = win::Format(u"%llu", static_cast<unsigned long long>(m_totalBytes));
  return m_totalBytes;
}

void CFolderExtwiseSize::DoDataExchange(CDataExchange* dx) {
  CDialogSK::DoDataExchange(dx);
  DDX_Control(dx, app::kCloseId, m_close);
  DDX_Control(dx, app::kIgnoreId, m_ignore);
}

BOOL CFolderExtwiseSize::OnInitDialog() {
  CDialogSK::OnInitDialog();
  SetWindowText(u"QV Morva Backup");
  if (CWnd* hidden = GetDlgItem(app::kHiddenStaticId)) hidden->ShowWindow(SW_HIDE);
  SetBitmap(static_cast<HBITMAP>(
      LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCE(app::kBackgroundBitmap), IMAGE_BITMAP, 0, 0, 0)));
  m_ignore.ShowWindow(SW_HIDE);
  if (HMODULE library = app::ResourceLibrary()) {
    const HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(library);
    m_close.LoadBitmapStrip(app::kCloseStrip, app::kFromResourceLibrary);
    AfxSetResourceHandle(previous);
  }
  m_ignore.LoadBitmapStrip(app::kIgnoreStrip, app::kOwnModule);
  SetDlgItemText(app::kLinkId, win::Format(u"<a>%s</a>", m_folder.c_str()).c_str());
  m_whiteBrush.CreateSolidBrush(RGB(255, 255, 255));
  m_hHandCursor = LoadCursorW(AfxGetResourceHandle(), MAKEINTRESOURCE(app::kHandCursorId));
  SetTimer(app::kPopupTimer, app::kPopupTimerMs);
  PlaceBesideTaskbar();
  return TRUE;
}

void CFolderExtwiseSize::PlaceBesideTaskbar() {
  HWND tray = ::FindWindowW(u"Shell_traywnd", nullptr);
  if (!tray) return;
  RECT bar{}, screen{}, own{};
  ::GetWindowRect(tray, &bar);
  ::GetWindowRect(::GetDesktopWindow(), &screen);
  GetWindowRect(&own);
  APPBARDATA data{};
  data.cbSize = sizeof data;
  if (!SHAppBarMessage(ABM_GETTASKBARPOS, &data) || data.uEdge > ABE_BOTTOM) return;
  const int width = own.right - own.left, height = own.bottom - own.top;
  const POINT at =
      app::PopupPosition(screen, data.uEdge, bar.right - bar.left, bar.bottom - bar.top, width, height);
  MoveWindow(at.x, at.y, width, height, TRUE);
}

void CFolderExtwiseSize::OnCloseButton() { exitProcess(0); }

void CFolderExtwiseSize::OnIgnoreButton() { EndDialog(0); }

void CFolderExtwiseSize::OnFolderLink(NMHDR*, LRESULT* result) {
  openInShell(m_folder);
  *result = 0;
}

void CFolderExtwiseSize::OnTimer(UINT_PTR id) {
  if (id != app::kPopupTimer) {
    CDialogSK::OnTimer(id);
    return;
  }
  KillTimer(id);
  EndDialog(0);
}

HBRUSH CFolderExtwiseSize::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  CDialogSK::OnCtlColor(dc, wnd, ctlColor);
  if (dc) dc->SetBkMode(TRANSPARENT);
  const int id = wnd ? wnd->GetDlgCtrlID() : 0;
  if (id == app::kCloseId || id == app::kIgnoreId) return static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
  return m_whiteBrush;
}

BOOL CFolderExtwiseSize::OnSetCursor(CWnd* wnd, UINT hitTest, UINT message) {
  if (wnd && wnd->m_hWnd != m_hWnd && wnd->GetDlgCtrlID() == app::kCloseId && m_hHandCursor) {
    ::SetCursor(m_hHandCursor);
    return TRUE;
  }
  return CDialogSK::OnSetCursor(wnd, hitTest, message);
}
