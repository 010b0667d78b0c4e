// Security identifiers, access lists and file security over POSIX modes.
#include "platform/advapi32/win_security.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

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

// A test starts from the owners the files have.
const bool g_forgetsOwnersWithFaults = [] {
  OnClearFaults([] {
    std::lock_guard lock(g_ownedMutex);
    g_owned.clear();
  });
  return true;
}();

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
// Gives every folder and file below the open folder `dirFd` its mode, each
// through the folder that holds it: links are left alone and never
// followed, even one put in an entry's place meanwhile. A folder that cannot
// be read keeps what it holds. 0 or errno.
int ApplyTreeBelow(int dirFd, const TreeModes& modes) {
  std::vector<std::string> names;
  {
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
      if (fd >= 0) close(fd);
      return 0;
    }
    while (dirent* e = readdir(d)) {
      const std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(d);
  }
  for (const auto& name : names) {
    struct stat st;
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const bool folder = S_ISDIR(st.st_mode);
    if (!folder && !S_ISREG(st.st_mode)) continue;
    const mode_t mode = folder ? modes.folder : modes.file;
    if ((st.st_mode & 07777) != mode && files::ChmodAt(dirFd, name.c_str(), mode) != 0) return errno;
    if (!folder) continue;
    const int sub = openat(dirFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    const int err = ApplyTreeBelow(sub, modes);
    close(sub);
    if (err) return err;
  }
  return 0;
}

DWORD ApplyAcl(const ResolvedPath& r, const struct stat& st, const ACL* acl) {
  const bool folder = S_ISDIR(st.st_mode);
  const std::string& host = r.host.native();
  // The entry is changed through its folder; a drive root by its path.
  std::shared_ptr<const HeldFolder> holder;
  std::string name;
  const bool held = !r.isRoot && EntryInside(r, holder, name);
  if (!r.isRoot && !held) return files::MissingOrError(host, errno);
  const auto setMode = [&](mode_t mode) {
    return held ? files::ChmodAt(holder->fd, name.c_str(), mode) : chmod(host.c_str(), mode);
  };
  if (!acl) {
    const mode_t mode = folder ? S_IRWXU : (S_IRUSR | S_IWUSR);
    if (setMode(mode) != 0) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
  }
  const mode_t top = ModeOf(RightsOf(*acl, folder, false), folder);
  if (setMode(top) != 0) return ErrorFromErrno(errno);
  if (!folder || !AppliesToTree(*acl)) return ERROR_SUCCESS;
  // Walking a tree that has just lost its owner's read right is still
  // possible for root only; anyone else keeps the rights it had below.
  const TreeModes modes = {ModeOf(RightsOf(*acl, true, true), true), ModeOf(RightsOf(*acl, false, true), false)};
  const int top_fd = held ? openat(holder->fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                          : OpenInside(r, O_PATH | O_DIRECTORY);
  if (top_fd < 0) return ErrorFromErrno(errno);
  const int err = ApplyTreeBelow(top_fd, modes);
  close(top_fd);
  return err ? ErrorFromErrno(err) : ERROR_SUCCESS;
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
  // Looked at and changed through the folder that holds it.
  std::shared_ptr<const HeldFolder> holder;
  std::string name;
  if (!r.isRoot && !EntryInside(r, holder, name)) return files::MissingOrError(r.host.native(), errno);
  const int dirFd = holder ? holder->fd : AT_FDCWD;
  const char* entry = holder ? name.c_str() : r.host.c_str();
  struct stat st;
  if (fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return files::MissingOrError(r.host.native(), errno);
  if (S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;

  if (SecurityInfo & OWNER_SECURITY_INFORMATION) {
    if (!psidOwner || !IsKnown(psidOwner, Block::Sid)) return ERROR_INVALID_SID;
    if (!IsRootSid(*static_cast<SID*>(psidOwner))) return ERROR_INVALID_OWNER;
    if (DWORD fault = FaultFor(r.windows, "owner")) return fault;
    if (st.st_uid != 0 && fchownat(dirFd, entry, 0, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) != 0) {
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
