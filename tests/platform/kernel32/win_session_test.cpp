/*
 * Checks the calls that report the Windows version, WOW64 state, console session, its user and the
 * system folders. The session tests point KEYSTONE_ROOT at a temporary folder and describe the
 * machine in a sessions.ini there. The calls answer from the table as it stands, so a test can
 * rewrite it and ask again without reloading anything.
 */
#include "platform/kernel32/win_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_process.h"
#include "tests/support/test_root.h"

namespace {

class SessionTest : public ::testing::Test {
 protected:
  // The old root is kept so that TearDown can put it back. The namespace is reloaded after the
  // variable changes, so that paths are then resolved under the new folder.
  void SetUp() override {
    if (const char* root = std::getenv("KEYSTONE_ROOT")) previous_ = root;
    setenv("KEYSTONE_ROOT", ks::test::MakeTempDir("sessions").c_str(), 1);
    win::ReloadNamespace();
  }
  void TearDown() override {
    // One test takes wtsapi32.dll away; registering the libraries again restores it even if that
    // test stopped halfway.
    win::RegisterSystemLibraries();
    setenv("KEYSTONE_ROOT", previous_.c_str(), 1);
    win::ReloadNamespace();
  }
  void Describe(const std::string& table) { ks::test::WriteFile(win::RootFolder() / "sessions.ini", table); }
  std::string previous_;
};

TEST_F(SessionTest, TheMachineAsTheSessionTableDescribesIt) {
  struct Case {
    const char* table;
    DWORD major, minor;
    BOOL wow64;
    DWORD console;
    bool token;
    DWORD tokenError;
  };
  // An empty table gives version 6.2 and session 1 with a user. A version without a minor part
  // gets 0, and an unreadable one becomes 6.0. An empty user means there is no token to hand out,
  // and tokenerror then replaces the usual error code. A session of none means no console session,
  // while -1 is ignored and leaves session 1.
  const Case cases[] = {
      {"", 6, 2, FALSE, 1, true, 0},
      {"[system]\nversion=5.1\nwow64=1\n", 5, 1, TRUE, 1, true, 0},
      {"[system]\nversion=10\n", 10, 0, FALSE, 1, true, 0},
      {"[system]\nversion=junk\n", 6, 0, FALSE, 1, true, 0},
      {"[console]\nsession=3\n", 6, 2, FALSE, 3, true, 0},
      {"[console]\nuser=\n", 6, 2, FALSE, 1, false, ERROR_NO_TOKEN},
      {"[console]\nuser=\ntokenerror=0\n", 6, 2, FALSE, 1, false, 0},
      {"[console]\nuser=\ntokenerror=5\n", 6, 2, FALSE, 1, false, 5},
      {"[console]\nsession=none\n", 6, 2, FALSE, kNoConsoleSession, false, ERROR_INVALID_PARAMETER},
      {"[console]\nsession=-1\n", 6, 2, FALSE, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    Describe(c.table);
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExA(&version));
    EXPECT_EQ(version.dwMajorVersion, c.major);
    EXPECT_EQ(version.dwMinorVersion, c.minor);
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
    // Neither TRUE nor FALSE, so the comparison shows that the call wrote its answer.
    BOOL wow64 = 2;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
    EXPECT_EQ(wow64, c.wow64);
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), c.console);
    // Starts as a non-null value, because a failed query is expected to reset it to null.
    HANDLE token = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(WTSQueryUserToken(WTSGetActiveConsoleSessionId(), &token) != FALSE, c.token);
    if (c.token) {
      // A token of the machine's user: it can be duplicated as a primary one.
      HANDLE primary = nullptr;
      EXPECT_TRUE(DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary));
      CloseHandle(primary);
      CloseHandle(token);
    } else {
      EXPECT_EQ(GetLastError(), c.tokenError);
      EXPECT_EQ(token, nullptr);
    }
  }
  // Only the console session has a user.
  Describe("");
  // With the empty table the console session is 1, so asking for 2 must fail.
  HANDLE token = nullptr;
  EXPECT_FALSE(WTSQueryUserToken(2, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  OSVERSIONINFOA small{};
  // Too small for the structure, so the call has to refuse it.
  small.dwOSVersionInfoSize = 8;
  EXPECT_FALSE(GetVersionExA(&small));
}

TEST_F(SessionTest, TheLibrariesOfferTheRunTimeBoundFunctions) {
  HMODULE wts = LoadLibraryA("C:\\Windows\\System32\\wtsapi32.dll");
  ASSERT_NE(wts, nullptr);
  for (const char* name : {"WTSQueryUserToken", "WTSSendMessageA", "WTSQuerySessionInformationA", "WTSFreeMemory"}) {
    EXPECT_NE(GetProcAddress(wts, name), nullptr) << name;
  }
  FreeLibrary(wts);
  HMODULE kernel = GetModuleHandleW(u"kernel32");
  ASSERT_NE(kernel, nullptr);
  // The address looked up by name must be that of the very function linked into this program, not
  // merely some function that was found.
  EXPECT_EQ(win::ProcAs<DWORD (*)()>(GetProcAddress(kernel, "WTSGetActiveConsoleSessionId")),
            &WTSGetActiveConsoleSessionId);
  EXPECT_EQ(win::ProcAs<BOOL (*)(HANDLE, LPBOOL)>(GetProcAddress(kernel, "IsWow64Process")), &IsWow64Process);
  EXPECT_NE(GetProcAddress(kernel, "GetFinalPathNameByHandleW"), nullptr);

  // Taken away, the library is not there at all (no such file on C:).
  win::UnregisterInProcessLibrary(u"wtsapi32.dll");
  EXPECT_EQ(LoadLibraryA("C:\\Windows\\System32\\wtsapi32.dll"), nullptr);
  win::RegisterSystemLibraries();
  wts = LoadLibraryA("C:\\Windows\\System32\\wtsapi32.dll");
  EXPECT_NE(wts, nullptr);
  FreeLibrary(wts);
}

TEST_F(SessionTest, SessionInformationAndMessages) {
  Describe("[console]\nsession=4\nuser=Ann\n");
  LPSTR buffer = nullptr;
  DWORD bytes = 0;
  ASSERT_TRUE(WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, 4, WTSUserName, &buffer, &bytes));
  EXPECT_STREQ(buffer, "Ann");
  // The count includes the terminator: three letters and a zero make 4.
  EXPECT_EQ(bytes, 4u);
  // The buffer of a successful query belongs to the caller and goes back through WTSFreeMemory
  // before the pointer is used again.
  WTSFreeMemory(buffer);
  ASSERT_TRUE(WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, 4, WTSSessionId, &buffer, &bytes));
  // The session id comes back as a raw DWORD, not as text, and is therefore copied out by its
  // bytes.
  ASSERT_EQ(bytes, sizeof(DWORD));
  DWORD id = 0;
  std::memcpy(&id, buffer, sizeof id);
  EXPECT_EQ(id, 4u);
  WTSFreeMemory(buffer);
  EXPECT_FALSE(WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, 4, WTSDomainName, &buffer, &bytes));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(WTSQuerySessionInformationA(WTS_CURRENT_SERVER_HANDLE, 5, WTSUserName, &buffer, &bytes));

  char title[] = "Backup", text[] = "Done";
  DWORD response = 0;
  // The lengths 6 and 4 leave out the terminators. With the last argument FALSE the call does not
  // wait for an answer, so the response is IDASYNC.
  ASSERT_TRUE(WTSSendMessageA(WTS_CURRENT_SERVER_HANDLE, 4, title, 6, text, 4, 0, 0, &response, FALSE));
  EXPECT_EQ(response, static_cast<DWORD>(IDASYNC));
  EXPECT_EQ(ks::test::ReadFile(win::RootFolder() / "session-messages.log"), "Backup: Done\n");
  Describe("[console]\nsession=4\nuser=\n");
  // Without a user there is nobody to show the message to.
  EXPECT_FALSE(WTSSendMessageA(WTS_CURRENT_SERVER_HANDLE, 4, title, 6, text, 4, 0, 0, &response, TRUE));
}

TEST_F(SessionTest, SystemFolders) {
  char buffer[64] = {};
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 19u);
  EXPECT_STREQ(buffer, "C:\\Windows\\System32");
  EXPECT_EQ(GetSystemWow64DirectoryA(buffer, sizeof buffer), 19u);
  EXPECT_STREQ(buffer, "C:\\Windows\\SysWOW64");
  // The path has 19 characters, so this buffer is one short for the terminator. Success returns
  // the length without it, failure the size with it, hence 20.
  char small[19] = {};
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), 20u);  // the size it needs
  EXPECT_EQ(small[0], 0);
}

}  // namespace

namespace {

// The size counts the terminator, so a three-letter name needs 4. The first call learns the size,
// the second is one character short and must report the full size again, and the third fits.
TEST(UserName, GetUserNameWTellsTheSizeItNeeds) {
  DWORD size = 0;
  EXPECT_FALSE(GetUserNameW(nullptr, &size));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(size, 1u);
  // Filled with question marks, so a zero in the last place must have been written by the call.
  std::u16string name(size, u'?');
  DWORD small = size - 1;
  EXPECT_FALSE(GetUserNameW(name.data(), &small));
  EXPECT_EQ(small, size);
  EXPECT_TRUE(GetUserNameW(name.data(), &size));
  EXPECT_EQ(name[size - 1], u'\0');
  EXPECT_EQ(std::u16string(name.c_str()).size(), size - 1);
  EXPECT_FALSE(GetUserNameW(name.data(), nullptr));
}

}  // namespace
