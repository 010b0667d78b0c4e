#pragma once
// The thread's last error (GetLastError) and the test-only fault hook.
#include <string>
#include <string_view>

#include "platform/win_types.h"

DWORD GetLastError();
void SetLastError(DWORD code);

namespace win {

// Maps an errno value to the Windows error code a Windows program would see.
DWORD ErrorFromErrno(int err);
// Sets the last error from errno and returns FALSE, for failure paths.
BOOL FailFromErrno(int err);
BOOL Fail(DWORD code);

// The English text FormatMessageW gives for a code this layer produces.
std::u16string ErrorMessage(DWORD code);

// Test-only fault injection: the next operations on a host path below
// `windowsPath` fail with `code` (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
// ERROR_NOT_READY, ERROR_DISK_FULL, ...). `operation` narrows it to one kind:
// "open", "read", "write", "delete", "move", "attributes", "list", "" = all.
void InjectFault(std::u16string_view windowsPath, DWORD code, std::string_view operation = "");
void ClearFaults();
// The code an operation on `windowsPath` must fail with, or 0.
DWORD FaultFor(std::u16string_view windowsPath, std::string_view operation);

}  // namespace win
