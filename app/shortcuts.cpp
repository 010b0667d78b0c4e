// The shell links the application makes: one in the backup folder to the
// program, one on the desktop.
#include "app/main_dialog.h"
#include "app/program_log.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "platform/shell32/win_shell.h"

namespace app {

HRESULT CreateShortcut(const std::u16string& target, const std::u16string& description, const std::u16string& linkPath) {
  WCHAR full[MAX_PATH] = {};
  const DWORD n = GetFullPathNameW(target.c_str(), 259, full, nullptr);
  if (n == 0 || n >= 259) {
    WriteProgramLog(win::Format(u"[ERROR][CreateShortcut][5267]%d", 0));
    return E_FAIL;
  }
  HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    WriteProgramLog(u"[ERROR][CreateShortcut][5277]");
    return hr;
  }
  IShellLinkW* link = nullptr;
  hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link));
  if (FAILED(hr)) return hr;
  IPersistFile* file = nullptr;
  hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(hr)) {
    hr = link->SetPath(full);
    if (FAILED(hr)) WriteProgramLog(u"[ERROR][CreateShortcut][5318]");
    hr = link->SetDescription(description.c_str());
    if (FAILED(hr)) WriteProgramLog(u"[ERROR][CreateShortcut][5325]");
    hr = linkPath.size() > 259 ? E_INVALIDARG : file->Save(linkPath.c_str(), TRUE);
    file->Release();
  }
  link->Release();
  return hr;
}

void CreateBackupFolderShortcut(const Configuration& config) {
  CreateShortcut(win::Format(u"%s\\qvarcbkp.exe", config.productFolder.c_str()), u"QVAV Keystone backup tool",
                 win::Format(u"%s\\qvarcbkp.lnk", config.backupFolder.c_str()));
}

void CreateDesktopShortcut(const Configuration& config) {
  WCHAR desktop[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE)) return;
  const std::u16string link = win::Format(u"%s\\Keystone Backup.lnk", desktop);
  if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  CreateShortcut(win::Format(u"%s\\QVARCBKP.EXE", config.productFolder.c_str()), u"Keystone Local Backup", link);
}

}  // namespace app
