// Security identifiers, access lists and file security over POSIX modes.
#include "platform/win_security.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/last_error.h"
#include "platform/paths.h"
#include "platform/win_files_impl.h"
#include "platform/win_text.h"

struct SID {
  SID_IDENTIFIER_AUTHORITY authority;
  std::vector<DWORD> subAuthorities;
};

struct AclEntry {
  DWORD mask;
  ACCESS_MODE mode;
  DWORD inheritance;
};

struct ACL {
  std::vector<AclEntry> entries;
};

namespace win {
namespace {

// Every block handed out by this layer, so LocalFree knows what it frees.
enum class Block { Sid, Acl };
std::mutex g_blocksMutex;
std::set<std::pair<void*, Block>> g_blocks;

void Remember(void* p, Block kind) {
  std::lock_guard lock(g_blocksMutex);
  g_blocks.insert({p, kind});
}

bool Forget(void* p, Block kind) {
  std::lock_guard lock(g_blocksMutex);
  return g_blocks.erase({p, kind}) == 1;
}

bool IsKnown(const void* p, Block kind) {
  std::lock_guard lock(g_blocksMutex);
  return g_blocks.count({const_cast<void*>(p), kind}) == 1;
}

std::u16string TextOf(const SID& sid) {
  ULONGLONG authority = 0;
  for (BYTE b : sid.authority.Value) authority = (authority << 8) | b;
  std::u16string text = Format(u"S-1-%llu", authority);
  for (DWORD s : sid.subAuthorities) text += Format(u"-%lu", s);
  return text;
}

// Objects whose owner this process set: their access list is always its to
// change (see the fault operations in the header).
std::mutex g_ownedMutex;
std::set<std::pair<dev_t, ino_t>> g_owned;

bool OwnedByUs(const struct stat& st) {
  std::lock_guard lock(g_ownedMutex);
  return g_owned.count({st.st_dev, st.st_ino}) == 1;
}

struct Rights {
  bool read = false, write = false, execute = false;
};

// Grants add up, denials are taken away afterwards, whatever their order.
Rights RightsOf(const ACL& acl, bool forFolder, bool inherited) {
  Rights grant, deny;
  for (const auto& e : acl.entries) {
    if (inherited) {
      const DWORD needed = forFolder ? CONTAINER_INHERIT_ACE : OBJECT_INHERIT_ACE;
      if (!(e.inheritance & needed)) continue;
    }
    const bool all = e.mask & GENERIC_ALL;
    Rights r;
    r.read = all || (e.mask & (GENERIC_READ | FILE_READ_DATA));
    r.write = all || (e.mask & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA));
    r.execute = all || (e.mask & (GENERIC_EXECUTE | FILE_EXECUTE));
    Rights& target = e.mode == DENY_ACCESS ? deny : grant;
    if (e.mode != GRANT_ACCESS && e.mode != SET_ACCESS && e.mode != DENY_ACCESS) continue;
    target.read |= r.read;
    target.write |= r.write;
    target.execute |= r.execute;
  }
  return {grant.read && !deny.read, grant.write && !deny.write, grant.execute && !deny.execute};
}

mode_t ModeOf(const Rights& r, bool folder) {
  mode_t mode = 0;
  if (r.read) mode |= S_IRUSR;
  if (r.write) mode |= S_IWUSR;
  if (folder && r.execute) mode |= S_IXUSR;
  return mode;
}

bool AppliesToTree(const ACL& acl) {
  for (const auto& e : acl.entries) {
    if (e.inheritance & SUB_CONTAINERS_AND_OBJECTS_INHERIT) return true;
  }
  return false;
}

struct TreeModes {
  mode_t folder, file;
};
thread_local TreeModes g_treeModes;
thread_local int g_treeError;

int ApplyTreeEntry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  if (ftw->level == 0) return 0;  // the top was set by the caller
  if (type == FTW_SL || type == FTW_SLN) return 0;
  const bool folder = type == FTW_D || type == FTW_DNR || type == FTW_DP;
  const mode_t mode = folder ? g_treeModes.folder : g_treeModes.file;
  if (!folder && !S_ISREG(st->st_mode)) return 0;
  if ((st->st_mode & 07777) != mode && chmod(path, mode) != 0) {
    g_treeError = errno;
    return 1;
  }
  return 0;
}

DWORD ApplyAcl(const ResolvedPath& r, const struct stat& st, const ACL* acl) {
  const bool folder = S_ISDIR(st.st_mode);
  const std::string& host = r.host.native();
  if (!acl) {
    const mode_t mode = folder ? S_IRWXU : (S_IRUSR | S_IWUSR);
    if (chmod(host.c_str(), mode) != 0) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }
  const mode_t top = ModeOf(RightsOf(*acl, folder, false), folder);
  if (chmod(host.c_str(), top) != 0) return ErrorFromErrno(errno);
  if (!folder || !AppliesToTree(*acl)) return ERROR_SUCCESS;
  // Walking a tree that has just lost its owner's read right is still
  // possible for root only; anyone else keeps the rights it had below.
  g_treeModes = {ModeOf(RightsOf(*acl, true, true), true), ModeOf(RightsOf(*acl, false, true), false)};
  g_treeError = 0;
  if (nftw(host.c_str(), ApplyTreeEntry, 16, FTW_PHYS) != 0) {
    return ErrorFromErrno(g_treeError ? g_treeError : errno);
  }
  return ERROR_SUCCESS;
}

bool IsRootSid(const SID& sid) {
  const std::u16string text = TextOf(sid);
  return text == u"S-1-5-18" || text == u"S-1-5-32-544";
}

}  // namespace

std::u16string SidText(PSID sid) {
  if (!sid || !IsKnown(sid, Block::Sid)) return u"";
  return TextOf(*static_cast<SID*>(sid));
}

void files::ForgetTakenOwnership() {
  std::lock_guard lock(g_ownedMutex);
  g_owned.clear();
}

bool files::FolderRefusesChanges(const std::string& hostFolder) {
  struct stat st;
  return lstat(hostFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR);
}

bool files::FolderRefusesChanges(const ResolvedPath& entry) {
  if (!entry.parentStatValid) return FolderRefusesChanges(entry.host.parent_path().native());
  return S_ISDIR(entry.parentSt.st_mode) && !(entry.parentSt.st_mode & S_IWUSR);
}

}  // namespace win

using namespace win;

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) {
  if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD all[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                        nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
  auto sid = std::make_unique<SID>();
  sid->authority = *pIdentifierAuthority;
  sid->subAuthorities.assign(all, all + nSubAuthorityCount);
  if (DWORD fault = FaultFor(TextOf(*sid), "sid")) return Fail(fault);
  *pSid = sid.release();
  Remember(*pSid, Block::Sid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

PVOID FreeSid(PSID pSid) {
  if (pSid && Forget(pSid, Block::Sid)) {
    delete static_cast<SID*>(pSid);
    return nullptr;
  }
  return pSid;
}

DWORD SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl) {
  if (!NewAcl || (cCountOfExplicitEntries && !pListOfExplicitEntries)) return ERROR_INVALID_PARAMETER;
  if (OldAcl && !IsKnown(OldAcl, Block::Acl)) return ERROR_INVALID_ACL;
  if (DWORD fault = FaultFor(u"ACL", "acl")) return fault;
  auto acl = std::make_unique<ACL>();
  if (OldAcl) acl->entries = OldAcl->entries;
  for (ULONG i = 0; i < cCountOfExplicitEntries; ++i) {
    const EXPLICIT_ACCESS_W& e = pListOfExplicitEntries[i];
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID) return ERROR_NOT_SUPPORTED;
    if (!e.Trustee.ptstrName || !IsKnown(e.Trustee.ptstrName, Block::Sid)) return ERROR_INVALID_SID;
    if (e.grfAccessMode == SET_ACCESS) acl->entries.clear();  // SET replaces what the trustee had
    acl->entries.push_back({e.grfAccessPermissions, e.grfAccessMode, e.grfInheritance});
  }
  *NewAcl = acl.release();
  Remember(*NewAcl, Block::Acl);
  return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID, PACL pDacl, PACL) {
  if (ObjectType != SE_FILE_OBJECT) return ERROR_NOT_SUPPORTED;
  if (SecurityInfo & ~(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION)) return ERROR_NOT_SUPPORTED;
  if (pDacl && !IsKnown(pDacl, Block::Acl)) return ERROR_INVALID_ACL;
  ResolvedPath r;
  if (!files::Resolve(pObjectName, "", r)) return GetLastError();
  if (r.isDevice) return ERROR_INVALID_FUNCTION;
  struct stat st;
  if (lstat(r.host.c_str(), &st) != 0) return files::MissingOrError(r.host.native(), errno);
  if (S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;

  if (SecurityInfo & OWNER_SECURITY_INFORMATION) {
    if (!psidOwner || !IsKnown(psidOwner, Block::Sid)) return ERROR_INVALID_SID;
    if (!IsRootSid(*static_cast<SID*>(psidOwner))) return ERROR_INVALID_OWNER;
    if (DWORD fault = FaultFor(r.windows, "owner")) return fault;
    if (st.st_uid != 0 && lchown(r.host.c_str(), 0, static_cast<gid_t>(-1)) != 0) {
      return errno == EPERM ? ERROR_INVALID_OWNER : ErrorFromErrno(errno);
    }
    std::lock_guard lock(g_ownedMutex);
    g_owned.insert({st.st_dev, st.st_ino});
  }
  if (SecurityInfo & DACL_SECURITY_INFORMATION) {
    const char* operation = OwnedByUs(st) ? "dacl-after-owner" : "dacl";
    if (DWORD fault = FaultFor(r.windows, operation)) return fault;
    if (DWORD err = ApplyAcl(r, st, pDacl)) return err;
  }
  return ERROR_SUCCESS;
}

HLOCAL LocalFree(HLOCAL hMem) {
  if (!hMem) return nullptr;
  if (Forget(hMem, Block::Acl)) {
    delete static_cast<ACL*>(hMem);
    return nullptr;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return hMem;
}
