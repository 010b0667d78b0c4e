/*
 * Checks that Windows security calls act on POSIX files as permission bits of the owner, and that
 * token and privilege calls report the right errors. The usual path is to make a SID, build an
 * access list from it, set the list on C:\tree and read the modes back with lstat. SIDs are
 * released with FreeSid and lists with LocalFree. Injected faults are state shared by the whole
 * process, so the tests that use them clear them between steps. Some expected results depend on
 * whether the process runs as root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_process.h"
#include "platform/advapi32/win_security.h"
#include "tests/platform/kernel32/file_fixture.h"

namespace {

using ks::test::FileTest;
namespace fs = std::filesystem;

// lstat describes a link itself and not its target. The mask drops the file type and keeps the
// permission bits with the set-id and sticky bits.
mode_t ModeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

PSID MakeSid(SID_IDENTIFIER_AUTHORITY authority, std::vector<DWORD> subs) {
  DWORD s[8] = {};
  // The call takes eight separate sub-authorities plus a count that says how many matter, so subs
  // may hold at most eight. {32, 544} passes a count of 2 and six unused zeros.
  for (size_t i = 0; i < subs.size(); ++i) s[i] = subs[i];
  PSID sid = nullptr;
  EXPECT_TRUE(AllocateAndInitializeSid(&authority, static_cast<BYTE>(subs.size()), s[0], s[1], s[2], s[3], s[4], s[5],
                                       s[6], s[7], &sid));
  return sid;
}

// One inheritable entry for Everyone, as the backup protection builds it.
PACL MakeAcl(DWORD rights, DWORD inheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT, ACCESS_MODE mode = SET_ACCESS) {
  PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = rights;
  e.grfAccessMode = mode;
  e.grfInheritance = inheritance;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID the name field carries the SID pointer, hence the cast.
  e.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  PACL acl = nullptr;
  EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &acl), ERROR_SUCCESS);
  // The SID is freed while the list lives on, so the list must not depend on this pointer. The
  // caller releases the list with LocalFree.
  FreeSid(everyone);
  return acl;
}

DWORD SetDacl(const char16_t* path, PACL acl) {
  // The call wants a writable string, so the path is copied. The result is the returned code, not
  // the last error.
  std::u16string name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
}

DWORD SetOwner(const char16_t* path, PSID owner) {
  std::u16string name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                               nullptr);
}

// The fixture's C: folder gets a file at the top of the tree, one a level down and an empty
// folder, so tests can tell the named folder, its subfolders and its files apart, and a refused
// folder removal cannot be put down to contents.
class SecurityTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    fs::create_directories(c_ / "tree" / "sub");
    fs::create_directories(c_ / "tree" / "empty");
    ks::test::WriteFile(c_ / "tree" / "a.zip", "a");
    ks::test::WriteFile(c_ / "tree" / "sub" / "b.zip", "b");
  }
  void TearDown() override {
    // Leave the tree removable whatever a test did to it.
    for (auto& p : fs::recursive_directory_iterator(c_)) {
      // A folder gets its rights back before the iterator goes down into it, so even one left at
      // mode 0000 can be entered. Links are skipped because chmod would change their target.
      if (!p.is_symlink()) chmod(p.path().c_str(), p.is_directory() ? 0700 : 0600);
    }
    FileTest::TearDown();
  }
};

TEST(SidTest, WellKnownSidsHaveTheirTexts) {
  struct Case {
    SID_IDENTIFIER_AUTHORITY authority;
    std::vector<DWORD> subs;
    const char16_t* text;
  } cases[] = {
      {SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}, u"S-1-1-0"},
      {SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, u"S-1-5-32-544"},
      {SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID}, u"S-1-5-18"},
  };
  for (const auto& c : cases) {
    PSID sid = MakeSid(c.authority, c.subs);
    // The text is S-1, the authority and then the sub-authorities in order.
    EXPECT_EQ(win::SidText(sid), c.text);
    EXPECT_EQ(FreeSid(sid), nullptr);
  }
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  // Eight sub-authorities are the limit, so a count of nine is refused.
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 9, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  int notASid = 0;
  // FreeSid returns null on success and the pointer itself when it refuses, as here for memory
  // that was never a SID.
  EXPECT_EQ(FreeSid(&notASid), &notASid);
  EXPECT_EQ(win::SidText(&notASid), u"");
}

TEST(AclTest, EntriesNeedSidsMadeHereAndListsAreFreedOnce) {
  int stranger = 0;
  EXPLICIT_ACCESS_W e{};
  e.grfAccessPermissions = GENERIC_ALL;
  e.grfAccessMode = SET_ACCESS;
  e.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  e.Trustee.ptstrName = reinterpret_cast<LPWSTR>(&stranger);
  PACL acl = nullptr;
  // The pointer leads to a plain int, so the entry must be refused and no list handed out.
  EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &acl), ERROR_INVALID_SID);
  EXPECT_EQ(acl, nullptr);
  // Only the form changes; the error changes with it, since trustees given by name are not
  // supported.
  e.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, &acl), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(SetEntriesInAclW(1, &e, nullptr, nullptr), ERROR_INVALID_PARAMETER);

  acl = MakeAcl(GENERIC_ALL);
  ASSERT_NE(acl, nullptr);
  EXPECT_EQ(LocalFree(acl), nullptr);
  EXPECT_EQ(LocalFree(acl), acl);  // a second free is refused, not a double delete
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
}

TEST_F(SecurityTest, InheritableRightsSetTheModesOfTheWholeTree) {
  struct Case {
    const char* name;
    DWORD rights;
    DWORD inheritance;
    // Expected modes for the named folder, the folder below it and both files. Rights go to the
    // owner's bits alone. Files never get the execute bit: read and execute gives folders 0500 but
    // files 0400, and all access gives 0700 and 0600.
    mode_t top, folder, file;
  } cases[] = {
      {"read and execute", GENERIC_READ | GENERIC_EXECUTE, SUB_CONTAINERS_AND_OBJECTS_INHERIT, 0500, 0500, 0400},
      {"all access", GENERIC_ALL, SUB_CONTAINERS_AND_OBJECTS_INHERIT, 0700, 0700, 0600},
      {"read alone", GENERIC_READ, SUB_CONTAINERS_AND_OBJECTS_INHERIT, 0400, 0400, 0400},
      // Without inheritance only the folder itself changes.
      {"not inherited", GENERIC_READ | GENERIC_EXECUTE, NO_INHERITANCE, 0500, 0755, 0644},
      // Entries for files only leave the subfolders with no rights.
      {"files only", GENERIC_ALL, OBJECT_INHERIT_ACE, 0700, 0000, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before may have left folders that cannot be entered, so the modes are reset from the
    // top down. The "not inherited" row expects these same 0755 and 0644 below the top.
    for (auto p : {c_ / "tree", c_ / "tree" / "sub"}) chmod(p.c_str(), 0755);
    for (auto p : {c_ / "tree" / "a.zip", c_ / "tree" / "sub" / "b.zip"}) chmod(p.c_str(), 0644);
    PACL acl = MakeAcl(c.rights, c.inheritance);
    EXPECT_EQ(SetDacl(u"C:\\tree", acl), ERROR_SUCCESS);
    LocalFree(acl);
    EXPECT_EQ(ModeOf(c_ / "tree"), c.top);
    EXPECT_EQ(ModeOf(c_ / "tree" / "sub"), c.folder);
    EXPECT_EQ(ModeOf(c_ / "tree" / "a.zip"), c.file);
    EXPECT_EQ(ModeOf(c_ / "tree" / "sub" / "b.zip"), c.file);
  }
}

TEST_F(SecurityTest, DenialsTakeAwayWhatGrantsGave) {
  PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  EXPLICIT_ACCESS_W e[2] = {};
  for (auto& x : e) {
    x.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    x.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    x.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
  }
  // The trustee set in the loop is kept while the other fields are replaced. Everything granted
  // less write leaves 0700 - 0200 = 0500 for folders and 0600 - 0200 = 0400 for files.
  e[0] = {GENERIC_WRITE, DENY_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT, e[0].Trustee};
  e[1] = {GENERIC_ALL, GRANT_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT, e[1].Trustee};
  PACL acl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(2, e, nullptr, &acl), ERROR_SUCCESS);
  EXPECT_EQ(SetDacl(u"C:\\tree", acl), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(c_ / "tree"), 0500);
  EXPECT_EQ(ModeOf(c_ / "tree" / "a.zip"), 0400);
  LocalFree(acl);
  FreeSid(everyone);
}

// The kernel does not hold root to mode bits, so when the tests run as root the refusals have to
// come from the file calls themselves.
TEST_F(SecurityTest, ProtectedTreeRefusesChangesEvenToRoot) {
  PACL readOnly = MakeAcl(GENERIC_READ | GENERIC_EXECUTE);
  PACL all = MakeAcl(GENERIC_ALL);
  ASSERT_EQ(SetDacl(u"C:\\tree", readOnly), ERROR_SUCCESS);

  // The same changes run twice, first all refused and later all allowed, so a refusal cannot be
  // blamed on a call that would fail anyway.
  struct Change {
    const char* name;
    std::function<BOOL()> call;
  } changes[] = {
      {"new file", [] {
         HANDLE h = CreateFileW(u"C:\\tree\\new.zip", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
         if (h == INVALID_HANDLE_VALUE) return FALSE;
         CloseHandle(h);
         return TRUE;
       }},
      {"new file below", [] {
         // This one aims at a subfolder, which is protected only because the list is inherited.
         HANDLE h = CreateFileW(u"C:\\tree\\sub\\new.zip", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
         if (h == INVALID_HANDLE_VALUE) return FALSE;
         CloseHandle(h);
         return TRUE;
       }},
      {"rewrite a file", [] {
         HANDLE h = CreateFileW(u"C:\\tree\\a.zip", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
         if (h == INVALID_HANDLE_VALUE) return FALSE;
         CloseHandle(h);
         return TRUE;
       }},
      {"new folder", [] { return CreateDirectoryW(u"C:\\tree\\newdir", nullptr); }},
      {"copy a file in", [] { return CopyFileW(u"C:\\tree\\a.zip", u"C:\\tree\\sub\\copy.zip", FALSE); }},
      {"delete a file", [] { return DeleteFileW(u"C:\\tree\\sub\\b.zip"); }},
      {"remove a folder", [] { return RemoveDirectoryW(u"C:\\tree\\empty"); }},
      {"move a file out", [] { return MoveFileW(u"C:\\tree\\a.zip", u"C:\\a.zip"); }},
      {"move a file in", [] {
         // The first pass leaves this file behind, since the move is refused. In the second pass
         // CREATE_NEW therefore fails, which is ignored, and the move takes the file already
         // there.
         HANDLE h = CreateFileW(u"C:\\outside.zip", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return MoveFileW(u"C:\\outside.zip", u"C:\\tree\\outside.zip");
       }},
      {"link in", [] { return BOOL(CreateSymbolicLinkW(u"C:\\tree\\link", u"C:\\", SYMBOLIC_LINK_FLAG_DIRECTORY)); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    // Clearing the error first keeps a code left by the previous change from passing for this
    // one's.
    SetLastError(0);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }
  // Reading stays possible.
  HANDLE h = CreateFileW(u"C:\\tree\\sub\\b.zip", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // An existing folder is still reported as existing.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\tree\\sub", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // Changing the list must still work on a tree that refuses every change above, or the protection
  // could not be lifted.
  ASSERT_EQ(SetDacl(u"C:\\tree", all), ERROR_SUCCESS);
  // Now the order of the table matters, because the changes take effect: a.zip has to be rewritten
  // and copied before it is moved out.
  for (const auto& c : changes) {
    SCOPED_TRACE(std::string("after all access: ") + c.name);
    EXPECT_TRUE(c.call()) << GetLastError();
  }
  LocalFree(readOnly);
  LocalFree(all);
}

TEST_F(SecurityTest, LinksInTheTreeAreNotFollowed) {
  fs::create_directories(c_ / "elsewhere");
  // A known mode, different from the 0500 the list would give, makes a followed link visible.
  chmod((c_ / "elsewhere").c_str(), 0755);
  fs::create_directory_symlink(c_ / "elsewhere", c_ / "tree" / "link");
  PACL readOnly = MakeAcl(GENERIC_READ | GENERIC_EXECUTE);
  // A link inside the tree is passed over without failing the call, whereas naming the link
  // itself, as below, is refused.
  EXPECT_EQ(SetDacl(u"C:\\tree", readOnly), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(c_ / "elsewhere"), 0755);
  EXPECT_EQ(SetDacl(u"C:\\tree\\link", readOnly), ERROR_ACCESS_DENIED);
  LocalFree(readOnly);
}

TEST_F(SecurityTest, NullListGivesTheOwnerEverything) {
  // Starting from 0500 makes the change visible. In Windows a null list means full access, unlike
  // a list with no entries, which grants nothing.
  chmod((c_ / "tree").c_str(), 0500);
  EXPECT_EQ(SetDacl(u"C:\\tree", nullptr), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(c_ / "tree"), 0700);
}

TEST_F(SecurityTest, OwnerIsLocalSystemOrAdministrators) {
  PSID system = MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID});
  PSID admins = MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
  PSID everyone = MakeSid(SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID});
  // Giving a folder to another owner takes root, so the expected code depends on the effective
  // user.
  const DWORD asSystem = SetOwner(u"C:\\tree", system);
  if (geteuid() == 0) {
    EXPECT_EQ(asSystem, ERROR_SUCCESS);
    EXPECT_EQ(SetOwner(u"C:\\tree", admins), ERROR_SUCCESS);
  } else {
    EXPECT_EQ(asSystem, ERROR_INVALID_OWNER);
  }
  // Everyone is refused as an owner for root too, and a null owner gets an error of its own.
  EXPECT_EQ(SetOwner(u"C:\\tree", everyone), ERROR_INVALID_OWNER);
  EXPECT_EQ(SetOwner(u"C:\\tree", nullptr), ERROR_INVALID_SID);
  // The missing path is reported even to a process that could not have set the owner.
  EXPECT_EQ(SetOwner(u"C:\\missing", system), ERROR_FILE_NOT_FOUND);
  std::u16string name = u"C:\\tree";
  // The path exists and a null list is accepted for files, so the object type alone causes the
  // refusal.
  EXPECT_EQ(SetNamedSecurityInfoW(name.data(), SE_UNKNOWN_OBJECT_TYPE, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  nullptr, nullptr),
            ERROR_NOT_SUPPORTED);
  FreeSid(system);
  FreeSid(admins);
  FreeSid(everyone);
}

TEST_F(SecurityTest, FaultsReachEachCall) {
  PACL acl = MakeAcl(GENERIC_ALL);
  PSID system = MakeSid(SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID});

  // The fault is tied to a SID's text and an operation. The NT authority with 32 and 544 spells
  // this text and fails with the given code, while S-1-5-18 does not match.
  win::InjectFault(u"S-1-5-32-544", ERROR_NOT_ENOUGH_MEMORY, "sid");
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  EXPECT_FALSE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &sid));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, &sid));  // another SID is not touched
  FreeSid(sid);

  win::InjectFault(u"ACL", ERROR_NOT_ENOUGH_MEMORY, "acl");
  PACL other = nullptr;
  EXPECT_NE(SetEntriesInAclW(0, nullptr, nullptr, &other), ERROR_SUCCESS);
  win::ClearFaults();

  // Access denied on the list holds until this process owns the folder.
  win::InjectFault(u"C:\\tree", ERROR_ACCESS_DENIED, "dacl");
  EXPECT_EQ(SetDacl(u"C:\\tree", acl), ERROR_ACCESS_DENIED);
  win::InjectFault(u"C:\\tree", ERROR_INVALID_OWNER, "owner");
  EXPECT_EQ(SetOwner(u"C:\\tree", system), ERROR_INVALID_OWNER);
  // The owner change failed, so the denial still holds.
  EXPECT_EQ(SetDacl(u"C:\\tree", acl), ERROR_ACCESS_DENIED);
  win::ClearFaults();
  // Only root can become the owner without a fault, so only there can the rest be tried.
  if (geteuid() == 0) {
    win::InjectFault(u"C:\\tree", ERROR_ACCESS_DENIED, "dacl");
    EXPECT_EQ(SetOwner(u"C:\\tree", system), ERROR_SUCCESS);
    // The "dacl" fault is still set, yet the call succeeds, because the owner change before it
    // went through.
    EXPECT_EQ(SetDacl(u"C:\\tree", acl), ERROR_SUCCESS);
    // This operation name takes effect once the owner has been set, so it reaches the list call
    // that the plain "dacl" fault now lets pass.
    win::InjectFault(u"C:\\tree", ERROR_WRITE_PROTECT, "dacl-after-owner");
    EXPECT_EQ(SetDacl(u"C:\\tree", acl), ERROR_WRITE_PROTECT);
  }
  FreeSid(system);
  LocalFree(acl);
}

TEST(TokenFaultTest, TokenAndPrivilegeCallsHonourFaults) {
  // A fault outlasts the call that meets it, so what earlier tests set is dropped first.
  win::ClearFaults();
  HANDLE token = nullptr;
  win::InjectFault(u"TOKEN", ERROR_ACCESS_DENIED, "token");
  EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  win::ClearFaults();
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));

  LUID luid{};
  win::InjectFault(u"SeTakeOwnershipPrivilege", ERROR_NO_SUCH_PRIVILEGE, "privilege");
  EXPECT_FALSE(LookupPrivilegeValueW(nullptr, u"SeTakeOwnershipPrivilege", &luid));
  EXPECT_EQ(GetLastError(), ERROR_NO_SUCH_PRIVILEGE);
  EXPECT_TRUE(LookupPrivilegeValueW(nullptr, u"SeBackupPrivilege", &luid));
  win::ClearFaults();
  // The lookup of SeBackupPrivilege overwrote luid. It is fetched again because the faults below
  // are tied to this privilege's name.
  ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeTakeOwnershipPrivilege", &luid));

  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  struct Case {
    const char* operation;
    DWORD code;
    DWORD attributes;
    // Success and last error are separate: the call may return TRUE and still report through
    // GetLastError that not all privileges were assigned.
    BOOL result;
    // Where the fault does not match the operation, the real outcome shows: root gets
    // ERROR_SUCCESS, another user ERROR_NOT_ALL_ASSIGNED.
    DWORD lastError;
  } cases[] = {
      {"enable", ERROR_NOT_ALL_ASSIGNED, SE_PRIVILEGE_ENABLED, TRUE, ERROR_NOT_ALL_ASSIGNED},
      {"enable", ERROR_INVALID_HANDLE, SE_PRIVILEGE_ENABLED, FALSE, ERROR_INVALID_HANDLE},
      {"disable", ERROR_NOT_ALL_ASSIGNED, 0, TRUE, ERROR_NOT_ALL_ASSIGNED},
      // A fault on disabling leaves enabling alone, and the other way round.
      {"disable", ERROR_NOT_ALL_ASSIGNED, SE_PRIVILEGE_ENABLED, TRUE, geteuid() == 0 ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED},
      {"enable", ERROR_INVALID_HANDLE, 0, TRUE, geteuid() == 0 ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::to_string(c.code) + " " + std::to_string(c.attributes));
    // Without this, faults from earlier rows would still be set and could answer for this one.
    win::ClearFaults();
    win::InjectFault(u"SeTakeOwnershipPrivilege", c.code, c.operation);
    tp.Privileges[0].Attributes = c.attributes;
    // The odd starting value proves that the call sets the last error even when it succeeds, since
    // ERROR_SUCCESS is expected in some rows.
    SetLastError(12345);
    EXPECT_EQ(AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr), c.result);
    EXPECT_EQ(GetLastError(), c.lastError);
  }
  win::ClearFaults();
  CloseHandle(token);
}

}  // namespace
