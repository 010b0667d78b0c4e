/*
 * Keeps the calling thread's last error code, maps host errno values to Windows codes, turns codes
 * into English text, and holds a list of faults injected by path. A failing call goes through Fail
 * or FailFromErrno, which store the code and hand back FALSE, so a caller can fail and return in
 * one statement. Faults are shared by all threads under one mutex. FaultFor only returns the code
 * to fail with; it does not store it as the last error.
 */
#include "platform/kernel32/last_error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"

namespace {

// Each thread has its own value, starting at ERROR_SUCCESS, so a failure in one thread never shows
// in another. Reading it does not reset it.
thread_local DWORD t_lastError = ERROR_SUCCESS;

// Codes without a name in win_types.h that errno values map to.
constexpr DWORD kErrorNotSameDevice = 17;
constexpr DWORD kErrorGenFailure = 31;
constexpr DWORD kErrorBusy = 170;
constexpr DWORD kErrorCantResolveFilename = 1921;
constexpr DWORD kErrorFileTooLarge = 223;

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

namespace win {

// Several errno values may share one code, so the mapping cannot be reversed. An errno without a
// case becomes ERROR_INVALID_FUNCTION. On Linux EWOULDBLOCK equals EAGAIN and ENOTSUP equals
// EOPNOTSUPP; adding either as a case of its own would not compile.
DWORD ErrorFromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    // ENOENT does not tell whether the last name or a folder above it is missing, so both give
    // ERROR_FILE_NOT_FOUND here.
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return kErrorFileTooLarge;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EXDEV: return kErrorNotSameDevice;
    case EBUSY: return kErrorBusy;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    // A non-blocking lock request that meets another holder's lock can fail with EAGAIN, hence the
    // lock code.
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case ELOOP: return kErrorCantResolveFilename;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return kErrorGenFailure;
    default: return ERROR_INVALID_FUNCTION;
  }
}

// Takes errno as an argument, so a caller can save it before clean-up calls that might overwrite
// it.
BOOL FailFromErrno(int err) {
  SetLastError(ErrorFromErrno(err));
  return FALSE;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// `size` is the buffer's capacity on entry and the value's length on return. With a null `out` the
// call only reports the length and succeeds. With n = 8 and size = 4 nothing is copied, size
// becomes 8 and the call fails with ERROR_MORE_DATA. Success leaves the last error as it was.
BOOL AnswerBytes(const void* value, DWORD n, void* out, DWORD& size) {
  if (out && size < n) {
    size = n;
    return Fail(ERROR_MORE_DATA);
  }
  if (out && n) std::memcpy(out, value, n);
  size = n;
  return TRUE;
}

// Returns an empty string for a code that is not in the table, which FormatMessageW takes as "no
// such message"; an entry must therefore never have an empty text. The texts carry no line end,
// since FormatMessageW adds it.
std::u16string ErrorMessage(DWORD code) {
  struct Text {
    DWORD code;
    const char16_t* text;
  };
  static constexpr Text kTexts[] = {
      {ERROR_SUCCESS, u"The operation completed successfully."},
      {ERROR_INVALID_FUNCTION, u"Incorrect function."},
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
      {ERROR_TOO_MANY_OPEN_FILES, u"The system cannot open the file."},
      {ERROR_ACCESS_DENIED, u"Access is denied."},
      {ERROR_INVALID_HANDLE, u"The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory resources are available to process this command."},
      {ERROR_BAD_FORMAT, u"An attempt was made to load a program with an incorrect format."},
      {ERROR_INVALID_DATA, u"The data is invalid."},
      {ERROR_INVALID_DRIVE, u"The system cannot find the drive specified."},
      {kErrorNotSameDevice, u"The system cannot move the file to a different disk drive."},
      {ERROR_NO_MORE_FILES, u"There are no more files."},
      {ERROR_WRITE_PROTECT, u"The media is write protected."},
      {ERROR_NOT_READY, u"The device is not ready."},
      {ERROR_WRITE_FAULT, u"The system cannot write to the specified device."},
      {ERROR_READ_FAULT, u"The system cannot read from the specified device."},
      {kErrorGenFailure, u"A device attached to the system is not functioning."},
      {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
      {ERROR_LOCK_VIOLATION, u"The process cannot access the file because another process has locked a portion of the file."},
      {ERROR_HANDLE_EOF, u"Reached the end of the file."},
      {ERROR_HANDLE_DISK_FULL, u"The disk is full."},
      {ERROR_NOT_SUPPORTED, u"The request is not supported."},
      {ERROR_FILE_EXISTS, u"The file exists."},
      {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
      {ERROR_BROKEN_PIPE, u"The pipe has been ended."},
      {ERROR_DISK_FULL, u"There is not enough space on the disk."},
      {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not supported on this system."},
      {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
      {ERROR_INVALID_NAME, u"The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
      {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
      {ERROR_NEGATIVE_SEEK, u"An attempt was made to move the file pointer before the beginning of the file."},
      {ERROR_DIR_NOT_EMPTY, u"The directory is not empty."},
      {ERROR_BAD_PATHNAME, u"The specified path is invalid."},
      {kErrorBusy, u"The requested resource is in use."},
      {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
      {ERROR_FILENAME_EXCED_RANGE, u"The filename or extension is too long."},
      {kErrorFileTooLarge, u"The file size exceeds the limit allowed and cannot be saved."},
      {ERROR_MORE_DATA, u"More data is available."},
      {WAIT_TIMEOUT, u"The wait operation timed out."},
      {ERROR_NO_MORE_ITEMS, u"No more data is available."},
      {ERROR_DIRECTORY, u"The directory name is invalid."},
      {ERROR_NOT_OWNER, u"Attempt to release mutex not owned by caller."},
      {ERROR_TOO_MANY_POSTS, u"Too many posts were made to a semaphore."},
      {ERROR_INVALID_ADDRESS, u"Attempt to access invalid address."},
      {ERROR_FILE_INVALID, u"The volume for a file has been externally altered so that the opened file is no longer valid."},
      {ERROR_NO_UNICODE_TRANSLATION, u"No mapping for the Unicode character exists in the target multi-byte code page."},
      {ERROR_NOT_ALL_ASSIGNED, u"Not all privileges or groups referenced are assigned to the caller."},
      {ERROR_INVALID_OWNER, u"This security ID may not be assigned as the owner of this object."},
      {ERROR_PRIVILEGE_NOT_HELD, u"A required privilege is not held by the client."},
      {ERROR_NO_SYSTEM_RESOURCES, u"Insufficient system resources exist to complete the requested service."},
      {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
      {ERROR_RESOURCE_DATA_NOT_FOUND, u"The specified image file did not contain a resource section."},
      {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The specified resource type cannot be found in the image file."},
      {ERROR_RESOURCE_NAME_NOT_FOUND, u"The specified resource name cannot be found in the image file."},
      {kErrorCantResolveFilename, u"The name of the file cannot be resolved by the system."},
  };
  for (const auto& t : kTexts) {
    if (t.code == code) return t.text;
  }
  return {};
}

}  // namespace win

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize, va_list*) {
  // Only system messages written to the caller's own buffer are handled; the source, language and
  // argument parameters are ignored.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || (dwFlags & (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_STRING)) ||
      !lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string text = win::ErrorMessage(dwMessageId);
  if (text.empty()) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Without a width limit the text keeps its line end.
  if (!(dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK)) text += u"\r\n";
  // The terminating zero needs a place too, so equality already fails. "Access is denied." has 17
  // units, 19 with the line end: nSize must be at least 20, and the call returns 19.
  if (text.size() >= nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::copy(text.begin(), text.end(), lpBuffer);
  lpBuffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

namespace win {
namespace {

// An empty `operation` stands for every operation.
struct Fault {
  std::u16string path;  // full Windows path, upper case
  DWORD code;
  std::string operation;
};

std::mutex g_faultMutex;
std::vector<Fault> g_faults;
std::atomic<bool> g_anyFault{false};  // keeps the hook off the main road when unused

// Registered from other files' start-up code, so made on first use.
std::vector<void (*)()>& ClearFaultHooks() {
  static std::vector<void (*)()> hooks;
  return hooks;
}

// Stored faults and looked-up paths both pass through here, so they compare equal whatever their
// case or kind of slash. If no full path can be made, the text is used as given.
std::u16string FaultKey(std::u16string_view windowsPath) {
  auto full = FullWindowsPath(windowsPath);
  std::u16string key = full ? *full : std::u16string(windowsPath);
  for (auto& c : key) {
    if (c == u'/') c = u'\\';
  }
  return ToUpper(key);
}

// True when `path` is `base` or lies below it.
bool IsAtOrBelow(std::u16string_view path, std::u16string_view base) {
  // substr stops at the end of a shorter path, which then simply compares unequal.
  if (path.substr(0, base.size()) != base) return false;
  if (path.size() == base.size()) return true;
  return base.back() == u'\\' || path[base.size()] == u'\\';
}

}  // namespace

// Faults are appended and never replace one another; where several match, FaultFor returns the
// earliest.
void InjectFault(std::u16string_view windowsPath, DWORD code, std::string_view operation) {
  std::lock_guard lock(g_faultMutex);
  g_faults.push_back({FaultKey(windowsPath), code, std::string(operation)});
  g_anyFault = true;
}

void ClearFaults() {
  std::vector<void (*)()> forgets;
  {
    std::lock_guard lock(g_faultMutex);
    g_faults.clear();
    g_anyFault = false;
    // The hooks are copied and run after the lock is released, because a hook that called back
    // into these functions would otherwise deadlock on the non-recursive mutex. They stay
    // registered for the next call.
    forgets = ClearFaultHooks();
  }
  for (auto forget : forgets) forget();
}

void OnClearFaults(void (*forget)()) {
  std::lock_guard lock(g_faultMutex);
  ClearFaultHooks().push_back(forget);
}

// Returns 0 when no fault applies, so a fault injected with code 0 has no effect of its own,
// though it still hides later matching ones.
DWORD FaultFor(std::u16string_view windowsPath, std::string_view operation) {
  // A relaxed read is enough, as the list itself is read only under the mutex.
  if (!g_anyFault.load(std::memory_order_relaxed)) return 0;
  const auto key = FaultKey(windowsPath);
  std::lock_guard lock(g_faultMutex);
  for (const auto& f : g_faults) {
    if ((f.operation.empty() || f.operation == operation) && IsAtOrBelow(key, f.path)) return f.code;
  }
  return 0;
}

}  // namespace win
