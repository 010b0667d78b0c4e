/*
 * Replaces the access list of a file or directory by one built from a single entry for the owner.
 * makeOwnerOnly checks the path and logs, while setOwnerOnlyAcl makes the system calls and returns
 * a Windows error code.
 */
#include "toolkit/http/owner_only_access.h"

#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/advapi32/win_security.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/file_sys_text.h"

namespace {

constexpr SID_IDENTIFIER_AUTHORITY kCreatorAuthority = {{0, 0, 0, 0, 0, 3}};
constexpr DWORD kOwnerRightsRid = 4;  // S-1-3-4

DWORD setOwnerOnlyAcl(const char* utf8Path) {
  SID_IDENTIFIER_AUTHORITY authority = kCreatorAuthority;
  PSID owner = nullptr;
  if (!AllocateAndInitializeSid(&authority, 1, kOwnerRightsRid, 0, 0, 0, 0, 0, 0, 0, &owner)) return GetLastError();
  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = SET_ACCESS;
  // The entry is not passed on to children, so granting it on a directory does not grant it on the
  // files inside.
  entry.grfInheritance = NO_INHERITANCE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  // With TRUSTEE_IS_SID this field carries the SID pointer, not a name.
  entry.Trustee.ptstrName = static_cast<LPWSTR>(owner);
  PACL acl = nullptr;
  // No old list is given, so the new one starts from this entry alone.
  DWORD err = SetEntriesInAclW(1, &entry, nullptr, &acl);
  if (err == ERROR_SUCCESS) {
    std::u16string path = file_sys_detail::diskPathUtf8(utf8Path);
    err = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                                nullptr);
  }
  // Both are released on success and failure alike; acl is still null if building it failed, which
  // LocalFree accepts.
  LocalFree(acl);
  FreeSid(owner);
  return err;
}

}  // namespace

bool makeOwnerOnly(const char* utf8Path, LogSink& log) {
  if (!utf8Path || !*utf8Path) return false;
  const DWORD err = setOwnerOnlyAcl(utf8Path);
  if (err == ERROR_SUCCESS) return true;
  log.logError("Failed to restrict access to the owner.");
  log.logData("path", utf8Path);
  log.logWindowsError(err);
  return false;
}
