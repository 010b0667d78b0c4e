/*
 * Checks four things: the last-error value kept per thread, the translation of errno into Windows
 * codes, the text belonging to those codes, and faults injected for chosen paths. The last-error
 * value survives from one call to the next, so checks that read it often plant another value
 * first. Injected faults also outlive a single call, so the last test reloads the namespace before
 * adding its own and clears them at the end.
 */
#include "platform/kernel32/last_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_text.h"

namespace {

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 because ERROR_SUCCESS is 0: a lambda that never stored anything would then fail
  // the check below.
  DWORD seen = 1;
  std::thread t([&] {
    seen = GetLastError();
    SetLastError(ERROR_FILE_NOT_FOUND);
  });
  // The join has to come before `seen` is read, and it also guarantees that the thread's own
  // SetLastError has already happened when the parent's value is checked.
  t.join();
  EXPECT_EQ(seen, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoMapping) {
  struct Case {
    int err;
    DWORD code;
  };
  const Case cases[] = {
      {0, ERROR_SUCCESS},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {EEXIST, ERROR_ALREADY_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ETXTBSY, ERROR_SHARING_VIOLATION},
      {EROFS, ERROR_WRITE_PROTECT},
      {ENOMEDIUM, ERROR_NOT_READY},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {EBADF, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::ErrorFromErrno(c.err), c.code) << c.err;
    // No row expects 12345, so a FailFromErrno that returned false without setting a code would be
    // noticed, even in the row where errno 0 must give ERROR_SUCCESS.
    SetLastError(12345);
    EXPECT_FALSE(win::FailFromErrno(c.err));
    EXPECT_EQ(GetLastError(), c.code) << c.err;
  }
  // Fail takes a Windows code directly; like FailFromErrno it stores the code and returns false.
  EXPECT_FALSE(win::Fail(ERROR_HANDLE_EOF));
  EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
}

TEST(LastError, MessagesOfTheCodesWeProduce) {
  struct Case {
    DWORD code;
    const char16_t* text;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
      {ERROR_ACCESS_DENIED, u"Access is denied."},
      {ERROR_SHARING_VIOLATION, u"The process cannot access the file because it is being used by another process."},
      {ERROR_DISK_FULL, u"There is not enough space on the disk."},
      {ERROR_ALREADY_EXISTS, u"Cannot create a file when that file already exists."},
      {ERROR_NOT_READY, u"The device is not ready."},
  };
  for (const auto& c : cases) EXPECT_EQ(win::ErrorMessage(c.code), c.text) << c.code;
  const DWORD produced[] = {ERROR_FILE_EXISTS, ERROR_DIR_NOT_EMPTY, ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME,
                            ERROR_NO_MORE_FILES, ERROR_INVALID_HANDLE, ERROR_HANDLE_EOF, ERROR_INSUFFICIENT_BUFFER,
                            ERROR_INVALID_PARAMETER, ERROR_DIRECTORY, ERROR_WRITE_PROTECT, ERROR_NEGATIVE_SEEK};
  // For these codes only the presence of a text is required, not its wording.
  for (DWORD code : produced) EXPECT_FALSE(win::ErrorMessage(code).empty()) << code;
  EXPECT_TRUE(win::ErrorMessage(99999).empty());

  WCHAR buf[128];
  // The 17 characters of the sentence plus CR and LF make 19; the terminating NUL is not counted.
  // ErrorMessage above returns the same sentence without the line break.
  ASSERT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0,
                           buf, 128, nullptr),
            19u);
  EXPECT_EQ(std::u16string(buf), u"Access is denied.\r\n");
  SetLastError(0);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, buf, 128, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // Five units cannot hold the 19 characters, and the call must fail with 0 rather than return a
  // shortened text.
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buf, 5, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FaultHook, MatchesThePathAndWhatIsBelowIt) {
  win::ReloadNamespace();
  win::InjectFault(u"C:\\Data\\Locked", ERROR_SHARING_VIOLATION, "open");
  // With no operation named, the fault applies to "write" as well as "attributes" below, and the
  // lower-case, forward-slash spelling still matches D:\FULL\a.
  win::InjectFault(u"d:/full", ERROR_DISK_FULL);
  struct Case {
    const char16_t* path;
    const char* operation;
    DWORD code;
  };
  // Matching goes by whole components: Locked\f.txt is below the faulted path, while LockedX only
  // shares its first letters and C:\Data is its parent. A code of 0 means no fault applies.
  const Case cases[] = {
      {u"C:\\Data\\Locked", "open", ERROR_SHARING_VIOLATION},
      {u"c:\\data\\locked\\f.txt", "open", ERROR_SHARING_VIOLATION},
      {u"C:/DATA/LOCKED/sub/f.txt", "open", ERROR_SHARING_VIOLATION},
      {u"C:\\Data\\Locked\\f.txt", "delete", 0},
      {u"C:\\Data\\LockedX", "open", 0},
      {u"C:\\Data", "open", 0},
      {u"D:\\FULL\\a", "write", ERROR_DISK_FULL},
      {u"D:\\full", "attributes", ERROR_DISK_FULL},
      {u"D:\\fuller", "write", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::FaultFor(c.path, c.operation), c.code) << win::Utf16ToUtf8(c.path) << " " << c.operation;
  }
  win::ClearFaults();
  EXPECT_EQ(win::FaultFor(u"D:\\full\\a", "write"), 0u);
}

}  // namespace
