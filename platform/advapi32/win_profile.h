#pragma once
// The INI profile functions. Every call reads the file afresh (other
// programs change the same files), under an advisory lock on the host file
// that cooperating processes share; a write reads, edits and rewrites the
// file in one locked step. A file that starts with FF FE is UTF-16LE, any
// other file 8-bit text in the ANSI code page; written lines end in CR LF.
// A file name without a folder names a file in the Windows folder.
#include "platform/kernel32/win_types.h"

// With lpKeyName null: the section's keys (a section without keys answers as
// a missing one); with lpAppName null: the section names; either list as
// NUL-terminated names followed by one more NUL. A missing file, section or
// key gives lpDefault (null = empty, trailing blanks removed). The result is
// the number of units written without the final NUL; a value cut to fit
// returns nSize - 1, a cut list nSize - 2. The last error is 0 once the file
// was read, else the reason it could not be.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);

// The leading number of the value ("12ab" is 12, "-3" is -3, "0x10" is 16,
// "0o17" 15, "0b11" 3, a value without digits 0); a missing or empty value
// gives nDefault, a null section or key 0.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Creates the file (also for a delete) and the section as needed. A null
// lpKeyName deletes the section, a null lpString deletes the key; an empty
// lpString keeps the key with an empty value. A null lpAppName fails with
// ERROR_FILE_NOT_FOUND. FALSE with the last error when the file cannot be
// written.
BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName);
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString, LPCSTR lpFileName);

DWORD GetPrivateProfileSectionNamesW(LPWSTR lpszReturnBuffer, DWORD nSize, LPCWSTR lpFileName);
// The section's "key=value" entries and its lines without '=' as a
// NUL-separated list ended by one more NUL. A null lpAppName fails with
// ERROR_INVALID_PARAMETER and leaves the buffer alone.
DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName);
// Replaces the section's lines with lpString, a NUL-separated "key=value"
// list ended by one more NUL, creating the file and the section as needed;
// an empty list leaves the section without keys, a null one deletes it.
BOOL WritePrivateProfileSectionW(LPCWSTR lpAppName, LPCWSTR lpString, LPCWSTR lpFileName);
