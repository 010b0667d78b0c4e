#pragma once
// The thread's last error (GetLastError) and the test-only fault hook.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x0400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x0800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x00FF;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

// The system texts of the codes this layer produces, each ending in CR LF
// as on Windows (FORMAT_MESSAGE_FROM_SYSTEM into the caller's buffer; the
// other sources are not offered). Returns the length without the NUL, or 0
// with ERROR_MR_MID_NOT_FOUND, ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_PARAMETER.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

namespace win {

// Maps an errno value to the Windows error code a Windows program would see.
DWORD ErrorFromErrno(int err);
// Sets the last error from errno and returns FALSE, for failure paths.
BOOL FailFromErrno(int err);
BOOL Fail(DWORD code);
// The size protocol of the calls that fill a caller's buffer: null `out`
// asks for the size, a short buffer fails with ERROR_MORE_DATA; either way
// `size` ends as the size the value needs.
BOOL AnswerBytes(const void* value, DWORD n, void* out, DWORD& size);

// The English text FormatMessageW gives for a code this layer produces.
std::u16string ErrorMessage(DWORD code);

// Test-only fault injection: the next operations on a host path below
// `windowsPath` fail with `code` (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
// ERROR_NOT_READY, ERROR_DISK_FULL, ...). `operation` narrows it to one kind:
// "open", "read", "write", "delete", "move", "attributes", "list", "" = all.
// "partial-write" (only when asked for by name) makes a profile rewrite fail
// with ERROR_DISK_FULL after half of the new file is written. "casefold"
// makes the folders below ignore case as some host file systems do:
// FILE_FLAG_POSIX_SEMANTICS then reaches a twin as any other spelling does.
void InjectFault(std::u16string_view windowsPath, DWORD code, std::string_view operation = "");
// Also runs what the libraries above registered with OnClearFaults (the
// security calls forget which objects this process made itself owner of, so
// a test starts from the owners the files have).
void ClearFaults();
// Registers state a library above keeps for the faults' sake, forgotten on
// every ClearFaults; done once, at start-up.
void OnClearFaults(void (*forget)());
// The code an operation on `windowsPath` must fail with, or 0.
DWORD FaultFor(std::u16string_view windowsPath, std::string_view operation);

}  // namespace win
