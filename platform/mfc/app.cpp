#include "platform/mfc/app.h"

#include <vector>

#include "platform/kernel32/win_library.h"
#include "platform/advapi32/win_registry.h"

namespace {
CWinApp* g_app = nullptr;
HINSTANCE g_resources = nullptr;  // null: the program itself

// Strings up to this size are read from the registry; longer values are
// refused rather than truncated silently.
constexpr DWORD kMaxProfileBytes = 1 << 20;
}  // namespace

const AFX_MSGMAP* CWinApp::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
  return &map;
}

CWinApp::CWinApp(LPCTSTR appName) : m_hInstance(ui::ProgramInstance()) {
  if (appName) m_strAppName = appName;
  m_pszAppName = m_strAppName.GetString();
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::Run() {
  MSG msg;
  for (;;) {
    BOOL r = ::GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) break;
    if (!CWnd::WalkPreTranslateTree(nullptr, &msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  return ExitInstance();
}

void CWinApp::SetRegistryKey(LPCTSTR company) {
  m_strRegistryKey = company ? company : u"";
  m_pszRegistryKey = m_strRegistryKey.GetString();
}

namespace {
// Without a name of its own the application is named after its program file.
void EnsureAppName(CWinApp& app) {
  if (!app.m_strAppName.IsEmpty()) return;
  auto exe = win::ModuleHostPath(nullptr);
  app.m_strAppName = exe ? CString(win::Utf8ToUtf16(exe->stem().string())) : CString(u"App");
  app.m_pszAppName = app.m_strAppName.GetString();
}
}  // namespace

HKEY CWinApp::OpenSectionKey(LPCTSTR section, bool create) {
  if (m_strRegistryKey.IsEmpty() || !section) return nullptr;
  EnsureAppName(*this);
  CString path = CString(u"Software\\") + m_strRegistryKey + u"\\" + m_strAppName + u"\\" + section;
  HKEY key = nullptr;
  LSTATUS r = create ? RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                                       nullptr, &key, nullptr)
                     : RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE, &key);
  return r == ERROR_SUCCESS ? key : nullptr;
}

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue) {
  HKEY key = OpenSectionKey(section, false);
  if (!key) return UINT(defaultValue);
  DWORD type = 0, value = 0, size = sizeof(value);
  LSTATUS r = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof(value) ? UINT(value) : UINT(defaultValue);
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue) {
  CString fallback = defaultValue ? defaultValue : u"";
  HKEY key = OpenSectionKey(section, false);
  if (!key) return fallback;
  DWORD type = 0, size = 0;
  LSTATUS r = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS || type != REG_SZ || size > kMaxProfileBytes) {
    RegCloseKey(key);
    return fallback;
  }
  std::vector<WCHAR> buf(size / 2 + 1, 0);
  r = RegQueryValueExW(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return fallback;
  buf[size / 2] = 0;
  return CString(buf.data());
}

BOOL CWinApp::GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes) {
  if (!data || !bytes) return FALSE;
  *data = nullptr;
  *bytes = 0;
  HKEY key = OpenSectionKey(section, false);
  if (!key) return FALSE;
  DWORD type = 0, size = 0;
  LSTATUS r = RegQueryValueExW(key, entry, nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS || type != REG_BINARY || size > kMaxProfileBytes) {
    RegCloseKey(key);
    return FALSE;
  }
  auto* buf = new BYTE[size ? size : 1];
  r = RegQueryValueExW(key, entry, nullptr, &type, buf, &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    delete[] buf;
    return FALSE;
  }
  *data = buf;
  *bytes = size;
  return TRUE;
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value) {
  HKEY key = OpenSectionKey(section, true);
  if (!key) return FALSE;
  DWORD v = DWORD(value);
  LSTATUS r = RegSetValueExW(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
  HKEY key = OpenSectionKey(section, true);
  if (!key) return FALSE;
  LSTATUS r;
  if (!value) {
    r = RegDeleteValueW(key, entry);
  } else {
    std::u16string_view v = win::View(value);
    r = RegSetValueExW(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), DWORD((v.size() + 1) * 2));
  }
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes) {
  HKEY key = OpenSectionKey(section, true);
  if (!key) return FALSE;
  LSTATUS r = RegSetValueExW(key, entry, 0, REG_BINARY, data, bytes);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return ui::ProgramInstance(); }
HINSTANCE AfxGetResourceHandle() { return g_resources ? g_resources : ui::ProgramInstance(); }
void AfxSetResourceHandle(HINSTANCE module) { g_resources = module; }
const WCHAR* AfxGetAppName() {
  if (!g_app) return u"";
  EnsureAppName(*g_app);
  return g_app->m_pszAppName;
}
void AfxEnableControlContainer() {}

int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
  CWnd* main = AfxGetMainWnd();
  return ::MessageBoxW(main ? main->m_hWnd : nullptr, text, AfxGetAppName(), type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT) {
  CString text;
  text.LoadString(promptId);
  return AfxMessageBox(text, type);
}

int AfxWinMain(LPCWSTR commandLine) {
  CWinApp* app = AfxGetApp();
  if (!app) return -1;
  app->command_line_ = commandLine ? commandLine : u"";
  app->m_lpCmdLine = app->command_line_.GetBuffer(0);
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
