#pragma once
// Call signatures of the host product's companion libraries, which the
// program loads from its folder at run time and binds by name.
#include "platform/kernel32/win_types.h"

extern "C" {

// QVWebLog.dll: the index of backed-up files. Results are 1 for yes/done.
using CheckForFileFn = BYTE (*)(const WCHAR* path, const WCHAR* tag);
using AddFileFn = BYTE (*)(const WCHAR* path, const WCHAR* tag);
using A2LD_WWWFn = BYTE (*)(const WCHAR* path, const WCHAR* destination, const WCHAR* tag);
// The copy or archive at `destination` was deleted: its file is no longer
// backed up.
using RemoveStoredFileFn = BYTE (*)(const WCHAR* destination, const WCHAR* tag);

// INIVAULT.DLL: profile strings stored encrypted, in the argument order of
// the platform profile functions.
using GetPrivateProfileStringEncWFn = DWORD (*)(const WCHAR* section, const WCHAR* key, const WCHAR* defaultValue,
                                                WCHAR* buffer, DWORD size, const WCHAR* file);
using WritePrivateProfileStringEncWFn = BOOL (*)(const WCHAR* section, const WCHAR* key, const WCHAR* value,
                                                 const WCHAR* file);

// qvvcapi.dll: `digest` receives 32 lower-case hex characters and a NUL.
using GetBufferMD5Fn = void (*)(const char* data, char* digest, int length);

// KVSCAN\hsc_api.dll: registers a program with the scanner as trusted.
using AddtoSuspeciousLogFn = int (*)(int kind, const char* serviceExe, const char* callerExe, const char* servicePath,
                                     const char* callerPath, const char* detail, const char* reason);
}
