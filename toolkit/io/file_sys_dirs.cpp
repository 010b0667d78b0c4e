// FileSys: creating directory chains, deleting files and trees, moving and
// copying files.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_sys_text.h"
#include "toolkit/io/path_text.h"

namespace {

using file_sys_detail::diskPath;
using file_sys_detail::diskPathUtf8;
using file_sys_detail::longPath;
using file_sys_detail::utf8Of;

// DeleteFileW takes paths up to this long as they are.
constexpr std::size_t kPlainDeleteLength = 260;

bool startsWith(std::u16string_view s, std::u16string_view p) { return s.substr(0, p.size()) == p; }

// One DeleteFileW; a file that is not there counts as deleted.
bool deleteOnce(const std::u16string& path, LogSink* log) {
  std::u16string target = path;
  const bool plain = path.size() <= kPlainDeleteLength;
  if (!plain) {
    WCHAR full[2048];
    const DWORD n = GetFullPathNameW(path.c_str(), 2048, full, nullptr);
    if (n > 0 && n < 2048) target = u"\\\\?\\" + std::u16string(full, n);
  }
  if (DeleteFileW(target.c_str())) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  if (plain && log) {
    log->logWindowsError(error);
    log->logData("failedToDeleteFilepath", utf8Of(path).c_str());
  }
  SetLastError(error);
  return false;
}

bool deleteFileAt(const std::u16string& path, LogSink* log) {
  if (path.empty()) return false;
  if (deleteOnce(path, log)) return true;
  if (GetLastError() != ERROR_ACCESS_DENIED) return false;
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
  if (!SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY)) return false;
  if (deleteOnce(path, log)) return true;
  // Still not deleted: the file keeps its attribute.
  SetFileAttributesW(path.c_str(), attrs);
  return false;
}

bool removeDirAt(const std::u16string& path, LogSink* log) {
  if (RemoveDirectoryW(longPath(path, nullptr).c_str())) return true;
  if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
  if (log) log->logLastWindowsError();
  return false;
}

struct Entry {
  std::u16string name;
  DWORD attributes;
};

// The entries of a search, without "." and "..".
bool listEntries(const std::u16string& pattern, std::vector<Entry>& out) {
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW(longPath(pattern, nullptr).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    const std::u16string name(fd.cFileName);
    if (name != u"." && name != u"..") out.push_back({name, fd.dwFileAttributes});
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return true;
}

bool isLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A link is removed as what Windows takes it for: a folder link with
// RemoveDirectory, a file link with DeleteFile; its target is not touched.
bool removeLink(const std::u16string& path, DWORD attributes, LogSink* log) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? removeDirAt(path, log) : deleteFileAt(path, log);
}

void logVerbosePath(LogSink& log, const char* name, const std::u16string& path) {
  if (log.verbose()) log.logData(name, utf8Of(path).c_str());
}

}  // namespace

bool createDirWin32(MultiString& path, LogSink* log) {
  if (CreateDirectoryW(longPath(diskPath(path), nullptr).c_str(), nullptr)) return true;
  if (log) {
    LogContextGuard context(log, "createDirWin32");
    log->logLastWindowsError();
  }
  return false;
}

bool FileSys::ensureOneDir(const char* utf8Path, bool& created, LogSink* log) {
  created = false;
  if (!utf8Path || !*utf8Path || std::string(utf8Path) == ".") return true;
  if (fileExistsUtf8(utf8Path, nullptr)) return true;
  MultiString path(utf8Path);
  created = createDirWin32(path, nullptr);
  if (created) return true;
  const DWORD err = GetLastError();
  // Made meanwhile by another thread or process: there, as asked.
  if (fileExistsUtf8(utf8Path, nullptr)) return true;
  if (log) {
    LogContextGuard context(log, "createDirWin32");
    SetLastError(err);
    log->logLastWindowsError();
  }
  return false;
}

namespace {

bool ensureRecorded(const std::u16string& dir, ObjectArray* list, LogSink* log) {
  bool created = false;
  const std::string utf8 = utf8Of(dir);
  if (!FileSys::ensureOneDir(utf8.c_str(), created, log)) return false;
  if (created && list) {
    CharBuilder* entry = new (std::nothrow) CharBuilder((utf8 + "D").c_str());
    if (!entry || !list->append2(entry)) {
      delete entry;
      return false;
    }
  }
  return true;
}

}  // namespace

bool ensureDir(const char* utf8Path, ObjectArray* created, LogSink* log) {
  LogContextGuard context(log, "ensureDir");
  std::u16string p = diskPathUtf8(utf8Path);
  path_text::trim(p);
  if (p.empty()) return true;
  if (ensureRecorded(p, created, log)) return true;

  std::size_t at = 0;
  bool network = startsWith(p, u"\\\\");
  if (startsWith(p, u"\\\\?\\") || startsWith(p, u"\\\\.\\")) {
    at = 4;
    network = startsWith(std::u16string_view(p).substr(4), u"UNC\\");
    if (network) at += 4;
  } else if (network) {
    at = 2;
  }
  if (network) {
    // Server and share.
    const std::size_t server = p.find(u'\\', at);
    const std::size_t share = server == std::u16string::npos ? server : p.find(u'\\', server + 1);
    if (share == std::u16string::npos || share + 1 >= p.size()) return ensureRecorded(p, created, log);
    at = share;
  }
  if (p.size() >= at + 2 && p[at + 1] == u':') at += 2;
  while (at < p.size() && p[at] == u'\\') ++at;
  std::size_t sep = p.find(u'\\', at);
  if (sep == std::u16string::npos) {
    if (log) log->logError("Cannot ensure directory existence (1)");
    return false;
  }
  for (; sep != std::u16string::npos; sep = p.find(u'\\', sep + 1)) {
    const std::u16string prefix = p.substr(0, sep);
    if (sep == 0 || p[sep - 1] == u'\\') continue;
    if (!ensureRecorded(prefix, created, log)) {
      if (log) {
        log->logError("Cannot ensure directory existence (2)");
        log->logData("path", utf8Of(prefix).c_str());
      }
      return false;
    }
  }
  if (!ensureRecorded(p, created, log)) {
    if (log) {
      log->logError("Cannot ensure directory existence (3)");
      log->logData("path", utf8Of(p).c_str());
    }
    return false;
  }
  return true;
}

bool FileSys::ensureDirUtf8(const char* utf8Path, LogSink* log) { return ensureDir(utf8Path, nullptr, log); }

bool ensureFile(const char* utf8FilePath, CharBuilder& directory, ObjectArray* created, LogSink* log) {
  LogContextGuard context(log, "ensureFile");
  if (!utf8FilePath) {
    if (log) log->logError("No filePath");
    return false;
  }
  directory.setString(utf8FilePath);
  directory.replaceChar('/', '\\');
  directory.trim();
  const char* text = directory.getString();
  const char* last = std::strrchr(text, '\\');
  if (!last || last == text) return true;
  directory.shorten(static_cast<std::uint32_t>(std::strlen(last)));
  return ensureDir(directory.getString(), created, log);
}

bool FileSys::ensureFileUtf8(const char* utf8FilePath, CharBuilder& directory, LogSink* log) {
  return ensureFile(utf8FilePath, directory, nullptr, log);
}

bool FileSys::removeDir(MultiString& path, LogSink* log) { return removeDirAt(diskPath(path), log); }

bool FileSys::deleteTree(const char* utf8Directory, LogSink& log) {
  std::u16string root = diskPathUtf8(utf8Directory);
  if (root.empty()) return false;
  if (root.back() != u'\\') root += u'\\';
  if (root.find(u'*') != std::u16string::npos) {
    log.logError("Cannot use wildcards when deleting a directory tree.");
    return false;
  }
  const std::u16string rootName = root.substr(0, root.size() - 1);
  const DWORD rootAttributes = GetFileAttributesW(longPath(rootName, nullptr).c_str());
  if (isLink(rootAttributes)) return removeLink(rootName, rootAttributes, &log);

  // Walked with a list of folders rather than recursion, so that a deep
  // tree cannot exhaust the stack; each folder is removed after its content.
  struct Folder {
    std::u16string path;  // with a trailing '\'
    bool listed;
  };
  std::vector<Folder> pending{{root, false}};
  bool ok = true;
  LogSink* verboseLog = log.verbose() ? &log : nullptr;
  while (!pending.empty()) {
    Folder& top = pending.back();
    if (top.listed) {
      const std::u16string dir = top.path.substr(0, top.path.size() - 1);
      const bool isRoot = pending.size() == 1;
      if (!removeDirAt(dir, isRoot ? &log : verboseLog)) {
        ok = false;
        if (isRoot)
          log.logData("failedToDeleteDir", utf8Of(top.path).c_str());
        else
          logVerbosePath(log, "failedToDeleteDir", dir);
      }
      pending.pop_back();
      continue;
    }
    top.listed = true;
    std::vector<Entry> entries;
    listEntries(top.path + u"*.*", entries);
    const std::u16string dir = top.path;
    for (const Entry& e : entries) {
      const std::u16string full = dir + e.name;
      // The attributes again, right before acting: what the listing saw as
      // a folder may have been swapped for a link since.
      const DWORD now = (e.attributes & FILE_ATTRIBUTE_DIRECTORY) ? GetFileAttributesW(longPath(full, nullptr).c_str())
                                                                  : e.attributes;
      if (now == INVALID_FILE_ATTRIBUTES) continue;
      if (isLink(now)) {
        if (!removeLink(full, now, verboseLog)) {
          ok = false;
          logVerbosePath(log, (now & FILE_ATTRIBUTE_DIRECTORY) ? "failedToDeleteDir" : "failedToDeleteFile", full);
        }
      } else if (now & FILE_ATTRIBUTE_DIRECTORY) {
        pending.push_back({full + u"\\", false});
      } else if (!deleteFileAt(full, nullptr)) {
        ok = false;
        logVerbosePath(log, "failedToDeleteFile", full);
      }
    }
  }
  return ok;
}

void deleteMatchingPath(const char* utf8Pattern, bool dryRun, LogSink& log) {
  const std::string pattern = utf8Pattern ? utf8Pattern : "";
  if (pattern.size() < 3 || pattern.compare(pattern.size() - 3, 3, "*.*") != 0) {
    log.logError("expected wildcarded path ending in *.*");
    log.logData("deleteMatchingPath", pattern.c_str());
    return;
  }
  const std::size_t sep = pattern.find_last_of("\\/");
  const std::string folder = sep == std::string::npos ? std::string() : pattern.substr(0, sep + 1);
  std::vector<Entry> entries;
  listEntries(diskPathUtf8(pattern.c_str()), entries);
  for (const Entry& e : entries) {
    if (e.attributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::string path = folder + utf8Of(e.name);
    if (!dryRun) FileSys::deleteFileUtf8(path.c_str(), nullptr);
    log.logData("deleteFile", path.c_str());
  }
}

bool FileSys::deleteFile(MultiString& path, LogSink* log) { return deleteFileAt(diskPath(path), log); }

bool FileSys::deleteFileUtf8(const char* utf8Path, LogSink* log) {
  return utf8Path && deleteFileAt(diskPathUtf8(utf8Path), log);
}

bool FileSys::moveFile(MultiString& from, MultiString& to, LogSink* log) {
  std::u16string a = diskPath(from), b = diskPath(to);
  if (!a.empty() || !b.empty()) {
    a = longPath(a, nullptr);
    b = longPath(b, nullptr);
  }
  if (MoveFileW(a.c_str(), b.c_str())) return true;
  if (log) log->logLastWindowsError();
  return false;
}

bool FileSys::moveFileUtf8(const char* utf8From, const char* utf8To, LogSink* log) {
  MultiString from(utf8From ? utf8From : ""), to(utf8To ? utf8To : "");
  return moveFile(from, to, log);
}

bool FileSys::moveFileReplace(MultiString& from, MultiString& to, LogSink* log) {
  if (MoveFileExW(diskPath(from).c_str(), diskPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
    return true;
  if (log) log->logLastWindowsError();
  return false;
}

bool FileSys::copyFile(MultiString& from, MultiString& to, bool failIfExists, LogSink* log) {
  if (CopyFileW(diskPath(from).c_str(), diskPath(to).c_str(), failIfExists ? TRUE : FALSE)) return true;
  if (log) log->logLastWindowsError();
  return false;
}
