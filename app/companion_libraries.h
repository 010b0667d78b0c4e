#pragma once
// The host product's libraries, loaded from the program folder at run time
// and bound name by name. Every pointer is null until its library loaded and
// the name resolved; each call site checks its pointer and goes without the
// feature when it is null.
#include <string>

#include "companions/companion_api.h"
#include "platform/kernel32/win_types.h"

namespace app {

// The tag of every call into the index of backed-up files.
inline constexpr const WCHAR* kIndexTag = u"QVARC";

struct CompanionLibraries {
  HMODULE webLog = nullptr;
  CheckForFileFn checkForFile = nullptr;
  AddFileFn addFile = nullptr;
  A2LD_WWWFn a2ldWww = nullptr;
  RemoveStoredFileFn removeStoredFile = nullptr;

  HMODULE iniVault = nullptr;
  GetPrivateProfileStringEncWFn getProfileStringEnc = nullptr;
  WritePrivateProfileStringEncWFn writeProfileStringEnc = nullptr;

  HMODULE digest = nullptr;
  GetBufferMD5Fn getBufferMd5 = nullptr;

  HMODULE scanner = nullptr;
  AddtoSuspeciousLogFn addToSuspiciousLog = nullptr;
};

// The program folder: the running executable's folder, without a trailing
// backslash.
std::u16string ProgramFolder();

void LoadWebLogLibrary(CompanionLibraries& libs);
void LoadIniVaultLibrary(CompanionLibraries& libs);
void LoadDigestLibrary(CompanionLibraries& libs);
// Frees the index and digest libraries at the end of a local backup; their
// pointers are cleared so nothing calls into an unloaded library.
void FreeRunLibraries(CompanionLibraries& libs);
// Tells the index that the stored copy or archive at `path` was deleted,
// so the file it held is stored again by the next run.
void ForgetStoredFile(const CompanionLibraries& libs, const std::u16string& path);

// Loads "\KVSCAN\hsc_api.dll" below the program folder and registers the
// scheduling service's executable (in the product folder) as trusted.
void RegisterServiceWithScanner(CompanionLibraries& libs, const std::u16string& productFolder);

}  // namespace app
