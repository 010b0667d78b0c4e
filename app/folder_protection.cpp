#include "app/folder_protection.h"

#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_handle.h"
#include "platform/kernel32/win_process.h"
#include "platform/advapi32/win_security.h"
#include "platform/kernel32/win_text.h"

namespace app {
namespace {

constexpr DWORD kReadAndExecute = GENERIC_READ | GENERIC_EXECUTE;

// The messages of one of the two operations; each has "%u" where it names a
// code and ends in a line feed of its own.
struct Messages {
  const char16_t* everyone;
  const char16_t* admin;
  const char16_t* entries;
  const char16_t* success;
  const char16_t* firstSet;
  const char16_t* token;
  const char16_t* privilege;
  const char16_t* owner;
  const char16_t* dropPrivilege;
  const char16_t* secondSet;
};

constexpr Messages kSetMessages = {
    u"SetReadOnly-AllocateAndInitializeSid (Everyone) error %u\n",
    u"SetReadOnly-AllocateAndInitializeSid (Admin) error %u\n",
    u"SetReadOnly-Failed SetEntriesInAcl\n",
    u"SetReadOnly-Successfully changed DACL\n",
    u"SetReadOnly-First SetNamedSecurityInfo call failed: %u\n",
    u"SetReadOnly-OpenProcessToken failed: %u\n",
    u"SetReadOnly-You must be logged on as Administrator.\n",
    u"SetReadOnly-Could not set owner. Error: %u\n",
    u"SetReadOnly-Failed SetPrivilege call unexpectedly.\n",
    u"SetReadOnly-Second SetNamedSecurityInfo call failed: %u\n",
};

constexpr Messages kRemoveMessages = {
    u"RemoveReadOnly-AllocateAndInitializeSid (Everyone) error %u\n",
    u"RemoveReadOnly-AllocateAndInitializeSid (Admin) error %u\n",
    u"RemoveReadOnly-Failed SetEntriesInAcl\n",
    u"RemoveReadOnly-Successfully changed DACL\n",
    u"RemoveReadOnly-First SetNamedSecurityInfo call failed: %u\n",
    u"RemoveReadOnly-OpenProcessToken failed: %u\n",
    u"RemoveReadOnly-You must be logged on as Administrator.\n",
    u"RemoveReadOnly-Could not set owner. Error: %u\n",
    u"RemoveReadOnly-Failed SetPrivilege call unexpectedly.\n",
    u"RemoveReadOnly-Second SetNamedSecurityInfo call failed: %u\n",
};

// What one call holds, released on every way out.
struct Held {
  PSID everyone = nullptr;
  PSID admins = nullptr;
  PSID system = nullptr;
  PACL acl = nullptr;
  HANDLE token = nullptr;
  ~Held() {
    if (everyone) FreeSid(everyone);
    if (admins) FreeSid(admins);
    if (system) FreeSid(system);
    if (acl) LocalFree(acl);
    if (token) CloseHandle(token);
  }
};

void Log(std::u16string& message, const char16_t* text) {
  message = text;
  WriteProtectionLog(message);
}

void Log(std::u16string& message, const char16_t* format, DWORD code) {
  message = win::Format(format, static_cast<unsigned>(code));
  WriteProtectionLog(message);
}

DWORD SetDacl(const std::u16string& path, PACL acl) {
  std::u16string name = path;
  return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, acl,
                               nullptr);
}

// The steps both operations share. The access list is set once, with its
// final rights: the tree is never left open to everyone on the way.
int ChangeAccess(std::u16string& message, std::u16string_view pathView, DWORD rights, const Messages& m,
                 bool clearAttributeAfterOwnership) {
  const std::u16string path(pathView);
  Held held;
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &held.everyone)) {
    Log(message, m.everyone, GetLastError());
    return 0;
  }
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &held.admins) ||
      !AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &held.system)) {
    Log(message, m.admin, GetLastError());
    return 0;
  }

  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = rights;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  entry.Trustee.ptstrName = static_cast<LPWSTR>(held.everyone);
  if (SetEntriesInAclW(1, &entry, nullptr, &held.acl) != ERROR_SUCCESS) {
    Log(message, m.entries);
    return 0;
  }

  const DWORD first = SetDacl(path, held.acl);
  if (first == ERROR_SUCCESS) {
    Log(message, m.success);
    return 1;
  }
  if (first != ERROR_ACCESS_DENIED) {
    Log(message, m.firstSet, first);
    return 0;
  }

  // Refused: take ownership for Local System and try again.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &held.token)) {
    held.token = nullptr;
    Log(message, m.token, GetLastError());
    return 0;
  }
  if (!SetTakeOwnershipPrivilege(true, held.token)) {
    Log(message, m.privilege);
    return 0;
  }
  std::u16string name = path;
  const DWORD owner = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, held.system,
                                            nullptr, nullptr, nullptr);
  if (owner != ERROR_SUCCESS) {
    Log(message, m.owner, owner);
    return 0;
  }
  if (!SetTakeOwnershipPrivilege(false, held.token)) {
    Log(message, m.dropPrivilege);
    return 0;
  }
  const DWORD second = SetDacl(path, held.acl);
  int result = 0;
  if (second == ERROR_SUCCESS) {
    Log(message, m.success);
    result = 1;
  } else {
    Log(message, m.secondSet, second);
  }
  if (clearAttributeAfterOwnership) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return result;
}

// 8-bit text mode: a line feed goes out as CR LF.
std::string ToLogBytes(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (char16_t c : text) {
    if (c == u'\n') out += '\r';
    out += c <= 0xFF ? static_cast<char>(c) : '?';
  }
  return out;
}

}  // namespace

int SetTakeOwnershipPrivilege(bool enable, HANDLE token) {
  TOKEN_PRIVILEGES privileges{};
  LUID luid{};
  if (!LookupPrivilegeValueW(nullptr, u"SeTakeOwnershipPrivilege", &luid)) {
    WriteProtectionLog(u"LookupPrivilegeValue error");
    return 0;
  }
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = luid;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(TOKEN_PRIVILEGES), nullptr, nullptr)) {
    WriteProtectionLog(u"AdjustTokenPrivileges error");
    return 0;
  }
  if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
    WriteProtectionLog(u"The token does not have the specified privilege. \n");
    return 0;
  }
  return 1;
}

int SetReadOnly(std::u16string& message, std::u16string_view path) {
  SetFileAttributesW(std::u16string(path).c_str(), FILE_ATTRIBUTE_READONLY);
  return ChangeAccess(message, path, kReadAndExecute, kSetMessages, false);
}

int RemoveReadOnly(std::u16string& message, std::u16string_view path) {
  return ChangeAccess(message, path, GENERIC_ALL, kRemoveMessages, true);
}

void WriteProtectionLog(std::u16string_view text) {
  HANDLE file = CreateFileW(kProtectionLog, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const std::string bytes = ToLogBytes(std::u16string(text) + u"\n");
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace app
