#include "app/companion_libraries.h"

#include "app/program_log.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

template <class Fn>
Fn Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HMODULE LoadFromProgramFolder(const char16_t* name) {
  const std::u16string path = ProgramFolder() + u"\\" + name;
  return LoadLibraryW(path.c_str());
}

}  // namespace

std::u16string ProgramFolder() {
  WCHAR path[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, 1024);
  std::u16string folder(path, n);
  const size_t slash = folder.find_last_of(u'\\');
  if (slash != std::u16string::npos) folder.resize(slash);
  return folder;
}

void LoadWebLogLibrary(CompanionLibraries& libs) {
  HMODULE module = LoadFromProgramFolder(u"QVWebLog.dll");
  if (!module) {
    WriteProgramLog(u"QVWebLog.dll loading issue please check");
    return;
  }
  libs.webLog = module;
  libs.checkForFile = Resolve<CheckForFileFn>(module, "CheckForFile");
  libs.addFile = Resolve<AddFileFn>(module, "AddFile");
  libs.a2ldWww = Resolve<A2LD_WWWFn>(module, "A2LD_WWW");
  libs.removeStoredFile = Resolve<RemoveStoredFileFn>(module, "RemoveStoredFile");
  WriteProgramLog(u"QVWebLog.dll loaded success");
}

void LoadIniVaultLibrary(CompanionLibraries& libs) {
  HMODULE module = LoadFromProgramFolder(u"INIVAULT.DLL");
  if (!module) {
    WriteProgramLog(u"INIVAULT.DLL loading issue please check");
    return;
  }
  libs.iniVault = module;
  libs.writeProfileStringEnc = nullptr;
  libs.writeProfileStringEnc = Resolve<WritePrivateProfileStringEncWFn>(module, "WritePrivateProfileStringEncW");
  libs.getProfileStringEnc = nullptr;
  libs.getProfileStringEnc = Resolve<GetPrivateProfileStringEncWFn>(module, "GetPrivateProfileStringEncW");
}

void LoadDigestLibrary(CompanionLibraries& libs) {
  HMODULE module = LoadFromProgramFolder(u"qvvcapi.dll");
  if (!module) {
    WriteProgramLog(u"qvvcapi.dll loading issue please check");
    return;
  }
  libs.digest = module;
  libs.getBufferMd5 = Resolve<GetBufferMD5Fn>(module, "GetBufferMD5");
  WriteProgramLog(u"qvvcapi.dll loaded success");
}

void FreeRunLibraries(CompanionLibraries& libs) {
  if (libs.webLog) FreeLibrary(libs.webLog);
  if (libs.digest) FreeLibrary(libs.digest);
  libs.webLog = nullptr;
  libs.checkForFile = nullptr;
  libs.addFile = nullptr;
  libs.a2ldWww = nullptr;
  libs.removeStoredFile = nullptr;
  libs.digest = nullptr;
  libs.getBufferMd5 = nullptr;
}

void ForgetStoredFile(const CompanionLibraries& libs, const std::u16string& path) {
  if (libs.removeStoredFile) libs.removeStoredFile(path.c_str(), kIndexTag);
}

void RegisterServiceWithScanner(CompanionLibraries& libs, const std::u16string& productFolder) {
  HMODULE module = LoadFromProgramFolder(u"KVSCAN\\hsc_api.dll");
  if (!module) return;
  libs.scanner = module;
  libs.addToSuspiciousLog = Resolve<AddtoSuspeciousLogFn>(module, "AddtoSuspeciousLog");
  if (!libs.addToSuspiciousLog) return;

  WCHAR self[1024] = {};
  const DWORD n = GetModuleFileNameW(nullptr, self, 1024);
  const std::string servicePath = win::Utf16ToCodePage(CP_ACP, productFolder + u"\\QVBKPSRV.EXE");
  const std::string selfPath = win::Utf16ToCodePage(CP_ACP, std::u16string_view(self, n));
  libs.addToSuspiciousLog(1, "QVBKPSRV.EXE", "QVARCBKP.exe", servicePath.c_str(), selfPath.c_str(), "N/A",
                          "QvBkpSrvE_Install");
}

}  // namespace app
