#pragma once
// The application object and the framework's process-wide state: the main
// window, the resource module, message boxes with the application's title.
#include "platform/mfc/cwnd.h"

// The framework's help command.
inline constexpr UINT ID_HELP = 0xE146;

class CWinApp : public CCmdTarget {
 public:
  // The one application object; made before main runs, as a global.
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;

  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override { return GetThisMessageMap(); }

  virtual BOOL InitInstance() { return TRUE; }
  // Shows the application's help file. No help file exists here, so the
  // command does nothing.
  afx_msg void OnHelp() {}
  virtual int ExitInstance() { return 0; }
  // The message loop of the main thread, until WM_QUIT.
  virtual int Run();

  // The registry key under HKEY_CURRENT_USER\Software for the profile values;
  // without one, GetProfile* read nothing and WriteProfile* fail.
  void SetRegistryKey(LPCTSTR company);
  UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
  CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
  // The bytes of a binary value: *data is allocated with new[] (the caller
  // deletes it with delete[]); false and null when there is none.
  BOOL GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes);
  BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
  BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
  BOOL WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes);

  HINSTANCE m_hInstance;
  LPTSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  CWnd* m_pMainWnd = nullptr;
  CString m_strAppName;
  const WCHAR* m_pszAppName = nullptr;
  CString m_strRegistryKey;
  const WCHAR* m_pszRegistryKey = nullptr;

 private:
  CString command_line_;
  friend int AfxWinMain(LPCWSTR commandLine);
  HKEY OpenSectionKey(LPCTSTR section, bool create);
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
// The module the framework loads dialogs, strings, bitmaps and menus from
// (the program unless a resource library was made the source).
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE module);
const WCHAR* AfxGetAppName();
void AfxEnableControlContainer();

// A message box owned by the main window and titled with the application's
// name.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = UINT(-1));

// Runs the application object: the command line, InitInstance, and Run
// when InitInstance returns TRUE. Returns the process exit code.
int AfxWinMain(LPCWSTR commandLine);
