#include "toolkit/io/dir_scanner.h"

#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel32/win_files.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/io/dir_find.h"
#include "toolkit/io/file_match_rules.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_monitor.h"

namespace {

// The search text of a directory: dir, a '\' where neither side brings a
// separator, and the pattern.
void searchText(MultiString& dir, const char* pattern, MultiString& out) {
  out.copyFrom(dir);
  if (!out.endsWith("\\") && !out.endsWith("/") && *pattern != '/' && *pattern != '\\') out.appendUtf8("\\");
  out.appendUtf8(pattern);
}

bool isDots(MultiString& name) { return name.equalsUtf8(".") || name.equalsUtf8(".."); }

// A directory search that failed without ending the walk: no entries at
// all (the system's "no more files", or "file not found" for an empty drive
// root), or, when asked, access or sharing refused.
bool passOver(DWORD error, bool ignoreAccessDenied) {
  if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) return true;
  return ignoreAccessDenied &&
         (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION);
}

}  // namespace

std::uint32_t DirEntry::memoryUsage() const {
  return fullPath.memoryUsage() + name.memoryUsage() + relativePath.memoryUsage();
}

DirScanner::DirScanner() { FileSys::getCurrentDir(m_baseDir); }

DirScanner::~DirScanner() { clearEntries(); }

void DirScanner::setBaseDir(MultiString& dir) {
  m_baseDir.copyFrom(dir);
  m_baseDir.replaceChar('/', '\\');
  m_baseDirSet = true;
}

bool DirScanner::addFilesMax(std::int32_t maxCount, const FileMatchSpec& match,
                             const MultiStringArray& excludedDirNames, ProgressMonitor* monitor, LogSink& log) {
  LogContextGuard context(&log, "addFilesMax");
  if (m_pattern.isEmpty()) m_pattern.setUtf8("*.*");
  m_extensionFilter.clear();
  const char* pattern = m_pattern.getUtf8();
  if (const char* dot = std::strrchr(pattern, '.'); dot && !std::strpbrk(dot, "*?")) m_extensionFilter.setUtf8(dot);
  if (!m_baseDirSet) FileSys::getCurrentDir(m_baseDir);

  LogContextGuard walk(&log, "addDirNonRecursive");
  // Breadth-first with an explicit queue, so that depth costs no stack.
  std::deque<std::u16string> queue;
  queue.emplace_back(m_baseDir.getWide());
  std::int32_t examined = 0;
  const auto counted = [&] { return maxCount != 0 && ++examined >= maxCount; };
  NullLog quiet;
  MultiString dir, search, name;
  // With "*" both passes would list the same names: the pattern pass keeps
  // the folders it saw, and the subdirectory pass takes them from there.
  const bool onePass = m_recurse && m_pattern.equalsUtf8("*");
  std::vector<WIN32_FIND_DATAW> seenDirs;
  while (!queue.empty()) {
    dir.setUtf16(queue.front().c_str());
    queue.pop_front();

    // Pattern pass: a directory without matches is silent.
    searchText(dir, m_pattern.getUtf8(), search);
    DirFind found;
    bool matched = true;
    seenDirs.clear();
    const bool listed = found.findFirst(search, quiet);
    for (bool more = listed; more; more = found.findNext(matched, quiet)) {
      const bool isDir = found.isDirectory();
      if (onePass && isDir) seenDirs.push_back(found.entryData());
      if (isDir != m_dirsMode || (!isDir && !matched)) continue;
      if (addEntry(dir, found, match, excludedDirNames, monitor, log) == Filter::Stop) return false;
      if (counted()) return true;
    }
    if (!m_recurse) continue;

    // Subdirectory pass. In directory mode the pattern pass has already
    // listed the directories, so this pass only queues them.
    DirFind subdirs;
    const bool replay = onePass && listed;
    std::size_t held = 0;
    const auto nextDir = [&] {
      if (!replay) return subdirs.findNext(matched, quiet);
      if (held == seenDirs.size()) return false;
      subdirs.holdEntry(seenDirs[held++]);
      return true;
    };
    if (replay) {
      if (!nextDir()) continue;
    } else {
      searchText(dir, "*", search);
      if (!subdirs.findFirst(search, log)) {
        if (passOver(subdirs.lastError(), ignoreAccessDenied)) continue;
        log.logError("FindFirst on sub-directory failed.");
        log.logDataMs("dir", search);
        CharBuilder error;
        error.appendWindowsError(subdirs.lastError());
        log.logDataSb("winError", error);
        return false;
      }
    }
    for (bool more = true; more; more = nextDir()) {
      if (!subdirs.isDirectory()) continue;
      subdirs.getName(name);
      if (isDots(name) || dirNameExcluded(name, match, excludedDirNames)) continue;
      if (!m_dirsMode) {
        if (addEntry(dir, subdirs, match, excludedDirNames, monitor, log) == Filter::Stop) return false;
        if (counted()) return true;
      }
      // A link to a directory is listed but not walked into: it may lead
      // back up the tree or anywhere else.
      if (subdirs.getAttributes() & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      MultiString sub;
      FileSys::combinePath(dir, name, sub);
      queue.emplace_back(sub.getWide());
    }
  }
  return true;
}

bool DirScanner::dirNameExcluded(MultiString& name, const FileMatchSpec& match,
                                 const MultiStringArray& excludedDirNames) const {
  return match.isDirExcluded(name, nullptr) || excludedDirNames.containsUtf8(name.getUtf8(), true);
}

DirScanner::Filter DirScanner::addEntry(MultiString& dir, const DirFind& found, const FileMatchSpec& match,
                                        const MultiStringArray& excludedDirNames, ProgressMonitor* monitor,
                                        LogSink& log) {
  if (monitor && monitor->abortCheck(&log)) {
    log.logError("Aborted by application callback.");
    return Filter::Stop;
  }
  MultiString name;
  found.getName(name);
  if (isDots(name)) return Filter::Skipped;
  if (!m_extensionFilter.isEmpty()) {
    const char* dot = std::strrchr(name.getUtf8(), '.');
    if (!dot || compareNoCase(dot, m_extensionFilter.getUtf8()) != 0) return Filter::Skipped;
  }
  const DWORD attributes = found.getAttributes();
  const bool isDir = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isDir ? dirNameExcluded(name, match, excludedDirNames) : match.isFileExcluded(name, &log)) return Filter::Skipped;
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) && !m_includeHidden) return Filter::Skipped;
  if ((attributes & FILE_ATTRIBUTE_SYSTEM) && !m_includeSystem) return Filter::Skipped;
  if (!isDir && m_archiveOnly && !(attributes & FILE_ATTRIBUTE_ARCHIVE)) return Filter::Skipped;
  if (attributes & FILE_ATTRIBUTE_OFFLINE) return Filter::Skipped;

  auto* entry = new (std::nothrow) DirEntry;
  if (!entry) return Filter::Stop;
  entry->name.copyFrom(name);
  FileSys::pathInDir(dir, name, entry->fullPath);
  relativeOf(entry->fullPath, entry->relativePath);
  entry->attributes = attributes;
  found.getCreateTime(entry->created);
  found.getLastWriteTime(entry->lastModified);
  entry->size = found.getSize();
  entry->fullPath.minimizeMemory();
  entry->name.minimizeMemory();
  entry->relativePath.minimizeMemory();
  if (m_tail)
    m_tail->next = entry;
  else
    m_head = entry;
  m_tail = entry;
  return Filter::Kept;
}

// The base directory is removed from the front of the path once (a base
// text that recurs further down the path stays there), then one '\'.
void DirScanner::relativeOf(MultiString& fullPath, MultiString& out) {
  const std::string full = fullPath.getUtf8();
  const std::string base = m_baseDir.getUtf8();
  if (!m_baseDirSet || base.empty() || full.compare(0, base.size(), base) != 0) {
    out.copyFrom(fullPath);
    return;
  }
  std::size_t start = base.size();
  if (start < full.size() && full[start] == '\\') ++start;
  out.setUtf8(full.c_str() + start);
}

bool DirScanner::next() {
  if (m_cursor) m_cursor = m_cursor->next;
  return m_cursor != nullptr;
}

void DirScanner::getName(MultiString& out) const {
  if (m_cursor)
    out.copyFrom(m_cursor->name);
  else
    out.clear();
}

void DirScanner::getRelativePath(MultiString& out) const {
  if (m_cursor)
    out.copyFrom(m_cursor->relativePath);
  else
    out.clear();
}

void DirScanner::getFullPath(MultiString& out) const {
  if (m_cursor)
    out.copyFrom(m_cursor->fullPath);
  else
    out.clear();
}

bool DirScanner::isDirectory() const { return m_cursor && (m_cursor->attributes & FILE_ATTRIBUTE_DIRECTORY); }

std::int64_t DirScanner::getSize() const { return m_cursor ? m_cursor->size : 0; }

std::int32_t DirScanner::count() const {
  std::int32_t n = 0;
  for (const DirEntry* e = m_head; e; e = e->next) ++n;
  return n;
}

void DirScanner::clearEntries() {
  while (m_head) {
    DirEntry* next = m_head->next;
    delete m_head;
    m_head = next;
  }
  m_cursor = m_tail = nullptr;
}

namespace {

bool listDirectory(MultiString& baseDir, MultiString& pattern, const FileMatchSpec& match, bool dirs, ObjectArray& out,
                   LogSink& log) {
  DirScanner scanner;
  scanner.setBaseDir(baseDir);
  scanner.setPattern(pattern);
  scanner.setDirsMode(dirs);
  const MultiStringArray noExclusions;
  if (!scanner.addFiles(match, noExclusions, nullptr, log)) {
    if (!dirs) log.logError("Failed to add files.");
    return false;
  }
  for (scanner.rewind(); scanner.hasEntry(); scanner.next()) {
    DirEntry* e = scanner.entry();
    const bool isDir = (e->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir != dirs || e->fullPath.isEmpty() || (dirs && isDots(e->name))) continue;
    CharBuilder* path = CharBuilder::createNewStr(e->fullPath.getUtf8());
    if (!path || !out.appendSb(path)) {
      delete path;
      return false;
    }
  }
  if (out.size() > 0) out.sortStrings(true);
  return true;
}

}  // namespace

bool getFilesInDirectory(MultiString& baseDir, MultiString& pattern, const FileMatchSpec& match, ObjectArray& out,
                         LogSink& log) {
  LogContextGuard context(&log, "getFilesInDirectory");
  return listDirectory(baseDir, pattern, match, false, out, log);
}

bool getDirsInDirectory(MultiString& baseDir, MultiString& pattern, const FileMatchSpec& match, ObjectArray& out,
                        LogSink& log) {
  LogContextGuard context(&log, "getDirsInDirectory");
  return listDirectory(baseDir, pattern, match, true, out, log);
}
