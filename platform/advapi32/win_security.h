#pragma once
// Security identifiers, access lists and the security of named files,
// mapped onto POSIX modes.
//
// This machine has one user, so an access list says only what the owner may
// do: its grants for any trustee are added up (denials taken away) into read,
// write and execute, and a file or folder gets those rights in its owner bits
// and nothing for group and others. Folders keep the execute (search) bit of
// the rights, files never get one. An entry that is inherited by subfolders
// and files is applied to the whole tree below a folder (symbolic links are
// not followed). The owner can be Local System or Administrators, both root.
//
// The layer enforces the mode even for root: a folder without its owner's
// write bit refuses new entries and the removal or renaming of the ones it
// holds with ERROR_ACCESS_DENIED (files without it are read-only already).
//
// Test faults (win::InjectFault in last_error.h): SetNamedSecurityInfoW
// honours faults on the object's path with the operation "dacl" or "owner";
// once this process has made itself owner of an object, its access list is
// set under the operation "dacl-after-owner" instead (Windows lets an owner
// change the access list whatever it says). AllocateAndInitializeSid honours
// faults at the SID's text ("S-1-1-0") with the operation "sid";
// SetEntriesInAclW at "ACL" with "acl".
#include <string>

#include "platform/kernel32/win_types.h"

struct SID;
using PSID = void*;

struct SID_IDENTIFIER_AUTHORITY {
  BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};
inline constexpr DWORD SECURITY_WORLD_RID = 0;
inline constexpr DWORD SECURITY_LOCAL_SYSTEM_RID = 18;
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;

struct ACL;
using PACL = ACL*;
using PSECURITY_DESCRIPTOR = void*;
using HLOCAL = void*;

enum ACCESS_MODE { NOT_USED_ACCESS, GRANT_ACCESS, SET_ACCESS, DENY_ACCESS, REVOKE_ACCESS, SET_AUDIT_SUCCESS,
                   SET_AUDIT_FAILURE };
enum MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_IMPERSONATE };
enum TRUSTEE_FORM { TRUSTEE_IS_SID, TRUSTEE_IS_NAME, TRUSTEE_BAD_FORM };
enum TRUSTEE_TYPE { TRUSTEE_IS_UNKNOWN, TRUSTEE_IS_USER, TRUSTEE_IS_GROUP, TRUSTEE_IS_DOMAIN, TRUSTEE_IS_ALIAS,
                    TRUSTEE_IS_WELL_KNOWN_GROUP };

struct TRUSTEE_W {
  TRUSTEE_W* pMultipleTrustee;
  MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
  TRUSTEE_FORM TrusteeForm;
  TRUSTEE_TYPE TrusteeType;
  LPWSTR ptstrName;  // with TRUSTEE_IS_SID, the PSID
};

struct EXPLICIT_ACCESS_W {
  DWORD grfAccessPermissions;
  ACCESS_MODE grfAccessMode;
  DWORD grfInheritance;
  TRUSTEE_W Trustee;
};
using PEXPLICIT_ACCESS_W = EXPLICIT_ACCESS_W*;

inline constexpr DWORD NO_INHERITANCE = 0x0;
inline constexpr DWORD OBJECT_INHERIT_ACE = 0x1;
inline constexpr DWORD CONTAINER_INHERIT_ACE = 0x2;
inline constexpr DWORD SUB_CONTAINERS_AND_OBJECTS_INHERIT = 0x3;

enum SE_OBJECT_TYPE { SE_UNKNOWN_OBJECT_TYPE, SE_FILE_OBJECT };
using SECURITY_INFORMATION = DWORD;
inline constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
inline constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
inline constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;

inline constexpr DWORD ERROR_INVALID_SID = 1337;
inline constexpr DWORD ERROR_INVALID_ACL = 1336;

// Up to 8 sub-authorities; the SID is freed with FreeSid.
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid);
PVOID FreeSid(PSID pSid);

// A new list of `OldAcl`'s entries followed by the given ones (SID trustees
// only); freed with LocalFree. Returns ERROR_SUCCESS or the error.
DWORD SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl);

// Only SE_FILE_OBJECT with the owner and the access list. A null access
// list grants the owner everything, as it grants everyone everything on
// Windows. Returns ERROR_SUCCESS or the error.
DWORD SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl);

// Frees what this layer's security calls allocate; null is accepted.
HLOCAL LocalFree(HLOCAL hMem);

namespace win {

// "S-1-5-32-544" of a SID made here; empty for anything else.
std::u16string SidText(PSID sid);

}  // namespace win

