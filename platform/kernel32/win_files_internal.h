#pragma once
// Pieces shared by the file, search and drive functions of the stand-in
// layer; private to them (what other libraries may call is in win_files.h).
#include <sys/stat.h>

#include <string>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"

namespace win::files {

// Resolve (win_files.h) for a call that changes the entry: the folder that
// holds it must also really lie inside the drive (links followed), else
// ERROR_ACCESS_DENIED.
// `out.parent` then holds that folder (AtOf gives the entry in it); it is
// null only where the folder is missing, and the call fails with
// NoFolderFor rather than going by the path.
bool ResolveForChange(LPCWSTR path, std::string_view operation, ResolvedPath& out);
DWORD NoFolderFor(const ResolvedPath& r);

// An entry reached through the folder that holds it, held open: `dirFd`
// and the entry's name there; with the name "" `dirFd` is the entry's own
// open descriptor (not O_PATH). With dirFd -1 the entry's host path is used.
struct EntryAt {
  int dirFd = -1;
  const char* name = nullptr;
};
// The entry of `r` in the folder its lookup held, when it held one.
EntryAt AtOf(const ResolvedPath& r);

// The Windows attributes of a host entry whose lstat is `st`.
DWORD AttributesOf(const std::string& host, const struct stat& st, EntryAt at = {});
// Stores the flags that have no place in the mode bits (hidden, system,
// archive, ...; read-only too for folders). False with errno on failure.
bool StoreFlags(const std::string& host, const struct stat& st, DWORD attributes, EntryAt at = {});
// Sets the archive flag of an open file whose data changed.
void MarkArchive(int fd);
// Forgets what the in-memory fallback holds for an entry that was removed.
void ForgetFlags(const struct stat& st);

FILETIME ToFileTime(const struct timespec& ts);
// lstat of `name` in the folder `dirFd` together with its creation time, in
// one call; with the name "" of the open descriptor `dirFd` itself.
bool StatWithCreation(int dirFd, const char* name, struct stat& st, FILETIME& created);
// Creation time (birth time where the file system keeps it, else the change
// time) of a host entry.
FILETIME CreationTime(const std::string& host, const struct stat& st, EntryAt at = {});

// The share-mode locks of an open file (see win_files.h). `access` and `share`
// are masks of FILE_SHARE_READ/WRITE/DELETE: the kinds the opener uses and the
// kinds it lets others use. False with ERROR_SHARING_VIOLATION in `error` when
// another handle conflicts; file systems without locks do not take part.
// `fresh`: the descriptor's open made the file, so no other handle can
// conflict and nothing is tested.
bool TakeShareLocks(int fd, DWORD access, DWORD share, DWORD& error, bool fresh = false);

// Checks that nothing holds `host` open without sharing `access` (a mask as
// above): the check DeleteFileW and MoveFileW make. 0 or the error.
// `known`, when given, is an lstat of `host` made just before.
DWORD CheckShareFor(const std::string& host, DWORD access, const struct stat* known = nullptr, EntryAt at = {});

// The host path an open descriptor names (links resolved); empty when unknown.
std::string RealPathOf(int fd);

// The descriptor behind a file handle of CreateFileW, or -1.
int DescriptorOf(HANDLE h);

// True when the host folder exists and lacks its owner's write bit: the
// layer then refuses to add, remove or rename entries in it (even for root;
// an access list set with SetNamedSecurityInfoW makes such folders).
bool FolderRefusesChanges(const std::string& hostFolder);
// The same for the folder holding a resolved entry, by the lstat the lookup
// made of it when it has one (unless `fresh`), else by the folder held open.
bool FolderRefusesChanges(const ResolvedPath& entry, bool fresh = false);

}  // namespace win::files
