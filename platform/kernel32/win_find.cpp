// Folder searches: FindFirstFileW / FindNextFileW / FindClose.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/kernel32/folder_names.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_files_internal.h"
#include "platform/kernel32/win_text.h"

namespace win {
namespace {

// '*' any run of characters, '?' exactly one; both sides upper case.
bool Match(std::u16string_view pattern, std::u16string_view name) {
  // Keeps only the latest star as a point to return to: on a mismatch that star takes one more
  // unit of the name and matching resumes behind it. With "A*C" and "ABCC" the star first takes
  // nothing, then "B", then "BC", and the last "C" meets the end of both.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// The Windows reading of a search pattern (both upper case): "*" and "*.*"
// take every name; a trailing '.' asks for names without a dot (and for "."
// and ".."); a trailing ".*" may also match nothing, so "x.*" takes "x" and
// "?.*" takes ".".
bool MatchesPattern(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  // "*." takes "README" but not "A.TXT", because the dot is cut from the pattern once the name is
  // known to have none. A pattern ending in two dots is left to the plain match below.
  if (pattern.size() > 1 && pattern.back() == u'.' && pattern[pattern.size() - 2] != u'.') {
    const bool dots = name == u"." || name == u"..";
    return (dots || name.find(u'.') == std::u16string_view::npos) && Match(pattern.substr(0, pattern.size() - 1), name);
  }
  if (Match(pattern, name)) return true;
  // "X.*" fails on "X" above, as the dot has no partner; without its last two units the pattern is
  // "X" and matches.
  return pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*" &&
         Match(pattern.substr(0, pattern.size() - 2), name);
}

// A pattern that needs matching rather than a comparison of names.
bool HasWildcards(std::u16string_view s) {
  // A trailing dot counts as well: "FOO." has to find "FOO", which a comparison for equality would
  // miss.
  return s.find_first_of(u"*?") != std::u16string_view::npos || (s.size() > 1 && s.back() == u'.');
}

// The finished result of one search. FindFirstFileW fills it completely, so changes made to the
// folder later do not show; `next` is the index of the entry FindNextFileW hands out.
struct FindObject : HandleObject {
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Turns one host file into a Windows record. A name that does not fit together with its terminator
// returns false and leaves `out` untouched; the memset supplies that terminator and zeroes the
// fields not set here.
bool FillEntry(const std::string& host, files::EntryAt at, const std::u16string& name, const struct stat& st,
               const FILETIME& created, WIN32_FIND_DATAW& out) {
  if (name.size() >= MAX_PATH) return false;  // no room in cFileName
  std::memset(&out, 0, sizeof out);
  out.dwFileAttributes = files::AttributesOf(host, st, at);
  out.ftCreationTime = created;
  out.ftLastAccessTime = files::ToFileTime(st.st_atim);
  out.ftLastWriteTime = files::ToFileTime(st.st_mtim);
  // Anything but a regular file reports size 0. A file of 0x140000000 bytes is split into high 1
  // and low 0x40000000.
  const auto size = S_ISREG(st.st_mode) ? static_cast<ULONGLONG>(st.st_size) : 0;
  out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  if (S_ISLNK(st.st_mode)) out.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  std::copy(name.begin(), name.end(), out.cFileName);
  return true;
}

}  // namespace
}  // namespace win

using namespace win;

// Does the whole search at once: splits the name into folder and pattern, reads and filters the
// folder, sorts the matches, then builds their records. The caller's record is written only on
// success, with the first entry.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // The folder part is a path; the last component is the pattern and is not
  // normalised.
  std::u16string text(View(lpFileName));
  if (text.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // With a single kind of separator, the searches for the last backslash below also split names
  // written with '/'.
  for (auto& c : text) {
    if (c == u'/') c = u'\\';
  }
  // "x\." and "x\.." name a folder: its entry is found by its name in the
  // folder that holds it.
  const size_t last = text.rfind(u'\\');
  const std::u16string_view leaf = std::u16string_view(text).substr(last == std::u16string::npos ? 0 : last + 1);
  if (leaf == u"." || leaf == u"..") {
    std::u16string full;
    if (DWORD err = NormalizeWindowsPath(text, full)) {
      SetLastError(err);
      return INVALID_HANDLE_VALUE;
    }
    while (full.size() > 3 && full.back() == u'\\') full.pop_back();
    if (full.size() <= 3) {
      SetLastError(ERROR_FILE_NOT_FOUND);  // a drive root has no entry
      return INVALID_HANDLE_VALUE;
    }
    // `leaf` points into the old text and must not be used after this. The new text ends in a real
    // folder name, which now serves as the pattern.
    text = std::move(full);
  }
  const auto sep = text.rfind(u'\\');
  std::u16string folder, pattern;
  if (sep == std::u16string::npos) {
    // A drive without a backslash: "C:*.TXT" becomes folder "C:" and pattern "*.TXT".
    if (text.size() >= 2 && text[1] == u':') {
      folder = text.substr(0, 2);
      pattern = text.substr(2);
    } else {
      folder = u".";
      pattern = text;
    }
  } else {
    // The separator stays with the folder, so "C:\*" lists "C:\" and not "C:", which has another
    // meaning.
    folder = text.substr(0, sep + 1);
    pattern = text.substr(sep + 1);
  }
  // A name ending in a separator leaves no pattern, hence nothing to find.
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  ResolvedPath dir;
  if (!files::Resolve(folder.c_str(), "list", dir)) return INVALID_HANDLE_VALUE;
  if (dir.isDevice) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string upperPattern = ToUpper(pattern);
  const bool wildcards = HasWildcards(pattern);

  const auto& host = dir.host.native();
  // O_DIRECTORY makes the open fail with ENOTDIR when the path is a plain file. Once fdopendir
  // succeeds, the stream owns the descriptor and closedir closes it.
  const int dirFd = OpenInside(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = dirFd >= 0 ? fdopendir(dirFd) : nullptr;
  if (!d) {
    // Saved first, because close may overwrite errno. The descriptor is still ours to close when
    // only fdopendir failed.
    const int err = errno;
    if (dirFd >= 0) close(dirFd);
    SetLastError(err == ENOTDIR  ? ERROR_INVALID_NAME
                 : err == ENOENT ? ERROR_PATH_NOT_FOUND
                 : err == EXDEV  ? ERROR_ACCESS_DENIED
                                 : ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }

  // `upper` is for matching and sorting, `name` is what the caller sees, and `hostName` keeps the
  // exact bytes needed to reach the file again.
  struct Item {
    std::u16string upper;
    std::u16string name;
    std::string hostName;
  };
  std::vector<Item> items;
  // Drive roots have no "." and ".." on Windows; every other folder does.
  const bool dots = !(dir.isRoot && dir.windows.size() == 3);
  std::vector<std::pair<std::u16string, std::string>> listing;
  while (dirent* e = readdir(d)) {
    const std::string_view hostName = e->d_name;
    // The host's own dot entries are dropped here; the ones Windows would show are put in front
    // after the sort.
    if (hostName == "." || hostName == "..") continue;
    auto name = Utf8ToUtf16(hostName);
    auto upper = ToUpper(name);
    // Recorded before the filter and before the private-use mapping, so the listing covers the
    // whole folder whatever the pattern was.
    listing.emplace_back(upper, std::string(hostName));
    // Characters no Windows name holds are shown in their private-use form.
    if (hostName.find_first_of(":*?\"<>|\\") != std::string_view::npos) {
      name = HostNameToWindows(std::move(name));
      upper = HostNameToWindows(std::move(upper));
    }
    // Without wildcards the names must be equal in upper case, so host files that differ only in
    // case are both kept.
    if (wildcards ? !MatchesPattern(upperPattern, upper) : upper != upperPattern) continue;
    items.push_back({std::move(upper), std::move(name), std::string(hostName)});
  }
  // The walk that lists a folder opens its files next.
  folder_names::RememberListing(host, std::move(listing));
  // Has to come before closedir, which closes this descriptor.
  HoldListedFolder(dir, dirFd);
  // Names equal in upper case are ordered by their host bytes, so the result does not depend on
  // the order readdir gives.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.upper != b.upper ? a.upper < b.upper : a.hostName < b.hostName;
  });
  if (dots) {
    std::vector<Item> front;
    for (const char16_t* dot : {u".", u".."}) {
      const std::u16string name = dot;
      // "C:." has no backslash and so passes the leaf step above; its pattern "." is compared
      // here.
      if (wildcards ? MatchesPattern(upperPattern, name) : name == pattern) {
        front.push_back({name, name, Utf16ToUtf8(name)});
      }
    }
    items.insert(items.begin(), front.begin(), front.end());
  }

  auto find = std::make_shared<FindObject>();
  find->entries.reserve(items.size());
  // Files are examined relative to the open folder, so the stream must stay open until the loop
  // ends.
  const int fd = dirfd(d);
  for (const auto& item : items) {
    struct stat st;
    FILETIME created;
    if (!files::StatWithCreation(fd, item.hostName.c_str(), st, created)) continue;  // gone meanwhile
    WIN32_FIND_DATAW data;
    if (FillEntry(host + "/" + item.hostName, {fd, item.hostName.c_str()}, item.name, st, created, data))
      find->entries.push_back(data);
  }
  closedir(d);
  // Also reached when there were matches but each one vanished or had a name too long for the
  // record.
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *lpFindFileData = find->entries[0];
  // Entry 0 has just been delivered, so the next call starts at 1. A handle therefore exists only
  // for a search with at least one entry.
  find->next = 1;
  return MakeHandle(find);
}

// Walks the stored entries without reading the folder again. A live handle of another kind fails
// the cast in HandleAs and counts as invalid.
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = HandleAs<FindObject>(hFindFile);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!lpFindFileData) return Fail(ERROR_INVALID_PARAMETER);
  // `next` stays at the end, so further calls keep failing in the same way.
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *lpFindFileData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type is checked before the release, so a live handle of another kind is refused and stays
  // open.
  if (!HandleAs<FindObject>(hFindFile)) return Fail(ERROR_INVALID_HANDLE);
  ReleaseHandle(hFindFile);
  return TRUE;
}
