#include "app/folder_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"
#include "tests/app/app_machine_helpers.h"

namespace {

namespace fs = std::filesystem;
using apptest::Host;

constexpr const WCHAR* kVersion = u"D:\\QV DATA BACKUP\\KCLOUD\\01";

mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct Fault {
  const char16_t* place;  // null: the version folder
  DWORD code;
  const char* operation;
};

class ProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::SetUpMachine();
    win::ClearFaults();
    for (const WCHAR* f : {u"D:\\QV DATA BACKUP", u"D:\\QV DATA BACKUP\\KCLOUD", kVersion,
                           u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C"}) {
      ASSERT_TRUE(CreateDirectoryW(f, nullptr));
    }
    apptest::WriteWin(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\a.doc.zip", "zip");
  }
  void TearDown() override {
    win::ClearFaults();
    for (auto& p : fs::recursive_directory_iterator(Host(u"D:\\"))) {
      if (!p.is_symlink()) chmod(p.path().c_str(), p.is_directory() ? 0700 : 0600);
    }
  }
  static void Inject(const std::vector<Fault>& faults) {
    for (const auto& f : faults) win::InjectFault(f.place ? f.place : kVersion, f.code, f.operation);
  }
  static std::string ProtectionLog() {
    return apptest::ExistsWin(app::kProtectionLog) ? apptest::ReadWin(app::kProtectionLog) : "";
  }
  static void ClearLog() { DeleteFileW(app::kProtectionLog); }
};

// Each case is run for both operations; "X" in the expected log stands for
// the operation's name.
TEST_F(ProtectionTest, EachStepWritesItsMessage) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    int result;
    const char* log;
  };
  const Case cases[] = {
      {"changeable folder", {}, 1, "X-Successfully changed DACL\r\n\r\n"},
      {"Everyone SID", {{u"S-1-1-0", ERROR_NOT_ENOUGH_MEMORY, "sid"}}, 0,
       "X-AllocateAndInitializeSid (Everyone) error 8\r\n\r\n"},
      {"Administrators SID", {{u"S-1-5-32-544", ERROR_NOT_ENOUGH_MEMORY, "sid"}}, 0,
       "X-AllocateAndInitializeSid (Admin) error 8\r\n\r\n"},
      {"Local System SID", {{u"S-1-5-18", ERROR_INVALID_PARAMETER, "sid"}}, 0,
       "X-AllocateAndInitializeSid (Admin) error 87\r\n\r\n"},
      {"access list", {{u"ACL", ERROR_NOT_ENOUGH_MEMORY, "acl"}}, 0, "X-Failed SetEntriesInAcl\r\n\r\n"},
      {"first set, not access denied", {{nullptr, ERROR_WRITE_PROTECT, "dacl"}}, 0,
       "X-First SetNamedSecurityInfo call failed: 19\r\n\r\n"},
      {"missing folder", {{nullptr, ERROR_FILE_NOT_FOUND, "dacl"}}, 0,
       "X-First SetNamedSecurityInfo call failed: 2\r\n\r\n"},
      {"token", {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {u"TOKEN", ERROR_ACCESS_DENIED, "token"}}, 0,
       "X-OpenProcessToken failed: 5\r\n\r\n"},
      {"privilege not held",
       {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {u"SeTakeOwnershipPrivilege", ERROR_NOT_ALL_ASSIGNED, "enable"}}, 0,
       "The token does not have the specified privilege. \r\n\r\nX-You must be logged on as Administrator.\r\n\r\n"},
      {"privilege lookup",
       {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {u"SeTakeOwnershipPrivilege", ERROR_NO_SUCH_PRIVILEGE, "privilege"}},
       0, "LookupPrivilegeValue error\r\nX-You must be logged on as Administrator.\r\n\r\n"},
      {"privilege adjustment",
       {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {u"SeTakeOwnershipPrivilege", ERROR_INVALID_HANDLE, "enable"}}, 0,
       "AdjustTokenPrivileges error\r\nX-You must be logged on as Administrator.\r\n\r\n"},
      {"ownership", {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {nullptr, ERROR_INVALID_OWNER, "owner"}}, 0,
       "X-Could not set owner. Error: 1307\r\n\r\n"},
      {"dropping the privilege",
       {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {u"SeTakeOwnershipPrivilege", ERROR_NOT_ALL_ASSIGNED, "disable"}}, 0,
       "The token does not have the specified privilege. \r\n\r\nX-Failed SetPrivilege call unexpectedly.\r\n\r\n"},
      {"second set", {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {nullptr, ERROR_WRITE_PROTECT, "dacl-after-owner"}}, 0,
       "X-Second SetNamedSecurityInfo call failed: 19\r\n\r\n"},
      {"second set refused too",
       {{nullptr, ERROR_ACCESS_DENIED, "dacl"}, {nullptr, ERROR_ACCESS_DENIED, "dacl-after-owner"}}, 0,
       "X-Second SetNamedSecurityInfo call failed: 5\r\n\r\n"},
  };
  const bool root = geteuid() == 0;
  struct Operation {
    const char* name;
    std::function<int(std::u16string&, std::u16string_view)> call;
  } operations[] = {{"SetReadOnly", app::SetReadOnly}, {"RemoveReadOnly", app::RemoveReadOnly}};
  for (const auto& op : operations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.name);
      win::ClearFaults();
      ClearLog();
      Inject(c.faults);
      std::u16string message;
      EXPECT_EQ(op.call(message, kVersion), c.result);
      std::string expected = c.log;
      for (size_t at; (at = expected.find("X-")) != std::string::npos;) expected.replace(at, 1, op.name);
      EXPECT_EQ(ProtectionLog(), expected);
      // The buffer holds the last message of the operation itself.
      const size_t last = expected.rfind(op.name);
      ASSERT_NE(last, std::string::npos);
      std::string tail = expected.substr(last, expected.size() - last - 2);  // less the log's own line end
      for (size_t at; (at = tail.find("\r\n")) != std::string::npos;) tail.replace(at, 2, "\n");
      EXPECT_EQ(win::Utf16ToUtf8(message), tail);
    }
    // With every fault gone, the ownership steps lead to success.
    if (root) {
      SCOPED_TRACE(std::string(op.name) + ": after ownership");
      win::ClearFaults();
      ClearLog();
      Inject({{nullptr, ERROR_ACCESS_DENIED, "dacl"}});
      std::u16string message;
      EXPECT_EQ(op.call(message, kVersion), 1);
      EXPECT_EQ(ProtectionLog(), std::string(op.name) + "-Successfully changed DACL\r\n\r\n");
    }
  }
}

TEST_F(ProtectionTest, ProtectedFolderRefusesWritesUntilOpenedAgain) {
  std::u16string message;
  ASSERT_EQ(app::SetReadOnly(message, kVersion), 1);
  EXPECT_EQ(ModeOf(Host(kVersion)), 0500);
  EXPECT_EQ(ModeOf(Host(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C")), 0500);
  EXPECT_EQ(ModeOf(Host(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\a.doc.zip")), 0400);
  EXPECT_TRUE(GetFileAttributesW(kVersion) & FILE_ATTRIBUTE_READONLY);

  for (const WCHAR* path : {u"D:\\QV DATA BACKUP\\KCLOUD\\01\\new.zip", u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\new.zip",
                            u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\a.doc.zip"}) {
    SCOPED_TRACE(win::Utf16ToUtf8(path));
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_FALSE(DeleteFileW(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\a.doc.zip"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Opened directly, the folder keeps its read-only attribute while its
  // rights are all given back.
  ASSERT_EQ(app::RemoveReadOnly(message, kVersion), 1);
  EXPECT_TRUE(GetFileAttributesW(kVersion) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ModeOf(Host(kVersion)), 0700);
  EXPECT_EQ(ModeOf(Host(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C")), 0700);
  EXPECT_EQ(ModeOf(Host(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\a.doc.zip")), 0600);
  HANDLE h = CreateFileW(u"D:\\QV DATA BACKUP\\KCLOUD\\01\\C\\new.zip", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ProtectionLog(),
            "SetReadOnly-Successfully changed DACL\r\n\r\nRemoveReadOnly-Successfully changed DACL\r\n\r\n");
}

TEST_F(ProtectionTest, OpeningThroughOwnershipClearsTheReadOnlyAttribute) {
  if (geteuid() != 0) GTEST_SKIP() << "taking ownership needs root";
  std::u16string message;
  ASSERT_EQ(app::SetReadOnly(message, kVersion), 1);
  win::InjectFault(kVersion, ERROR_ACCESS_DENIED, "dacl");
  ASSERT_EQ(app::RemoveReadOnly(message, kVersion), 1);
  EXPECT_FALSE(GetFileAttributesW(kVersion) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(ModeOf(Host(kVersion)), 0700);

  // Even a failed second attempt clears it.
  win::ClearFaults();
  ASSERT_EQ(app::SetReadOnly(message, kVersion), 1);
  win::InjectFault(kVersion, ERROR_ACCESS_DENIED, "dacl");
  win::InjectFault(kVersion, ERROR_WRITE_PROTECT, "dacl-after-owner");
  EXPECT_EQ(app::RemoveReadOnly(message, kVersion), 0);
  EXPECT_FALSE(GetFileAttributesW(kVersion) & FILE_ATTRIBUTE_READONLY);
}

TEST_F(ProtectionTest, ProtectionNeverOpensTheTreeToOtherAccounts) {
  // Whatever the step, no entry of the tree is ever given to group or others.
  std::u16string message;
  app::RemoveReadOnly(message, kVersion);
  for (auto& p : fs::recursive_directory_iterator(Host(kVersion))) EXPECT_EQ(ModeOf(p.path()) & 077, 0u) << p.path();
  EXPECT_EQ(ModeOf(Host(kVersion)) & 077, 0u);
  app::SetReadOnly(message, kVersion);
  for (auto& p : fs::recursive_directory_iterator(Host(kVersion))) EXPECT_EQ(ModeOf(p.path()) & 077, 0u) << p.path();
}

TEST_F(ProtectionTest, LogThatCannotBeOpenedLosesTheEntry) {
  win::InjectFault(app::kProtectionLog, ERROR_ACCESS_DENIED, "open");
  std::u16string message;
  EXPECT_EQ(app::SetReadOnly(message, kVersion), 1);
  win::ClearFaults();
  EXPECT_EQ(ProtectionLog(), "");
  app::WriteProtectionLog(u"line");
  app::WriteProtectionLog(u"two\nlines");
  EXPECT_EQ(ProtectionLog(), "line\r\ntwo\r\nlines\r\n");
}

}  // namespace
