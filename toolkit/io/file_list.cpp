#include "toolkit/io/file_list.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_time.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/dir_scanner.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_event_sink.h"

std::uint32_t FileListEntry::memoryUsage() const {
  return sourcePath.memoryUsage() + entryName.memoryUsage() + data.getSize();
}

FileList::FileList() {
  m_baseDir.setUtf8(".");
  m_entries.ownsElements = 1;
}

std::uint32_t FileList::memoryUsage() const {
  std::uint32_t n = m_baseDir.memoryUsage();
  for (std::int32_t i = 0; i < m_entries.size(); ++i)
    if (const ObjectBase* e = m_entries.at(i)) n += e->memoryUsage();
  return n;
}

FileListEntry* FileList::entryAt(std::int32_t index) const { return static_cast<FileListEntry*>(m_entries.at(index)); }

bool FileList::getSourcePath(std::int32_t index, MultiString& out) const {
  FileListEntry* e = entryAt(index);
  if (!e) return false;
  out.copyFrom(e->sourcePath);
  return true;
}

bool FileList::getEntryName(std::int32_t index, MultiString& out) const {
  FileListEntry* e = entryAt(index);
  if (!e) return false;
  out.copyFrom(e->entryName);
  return true;
}

bool FileList::setEntryName(std::int32_t index, MultiString& name) {
  FileListEntry* e = entryAt(index);
  if (!e) return false;
  e->entryName.copyFrom(name);
  return true;
}

bool FileList::isDirEntry(std::int32_t index) const {
  const FileListEntry* e = entryAt(index);
  return e && e->isDirEntry;
}

bool FileList::isFileEntry(std::int32_t index) const {
  const FileListEntry* e = entryAt(index);
  return e && !e->isDirEntry;
}

bool FileList::getEntryData(std::int32_t index, ByteBuffer& out) const {
  const FileListEntry* e = entryAt(index);
  return e && out.append(e->data.getData(), e->data.getSize());
}

bool FileList::replaceInEntryNames(const char* from, const char* to) {
  for (std::int32_t i = 0; i < m_entries.size(); ++i)
    if (FileListEntry* e = entryAt(i)) e->entryName.replaceAll(from, to, false);
  return true;
}

bool FileList::addEntry(MultiString& sourcePath, MultiString& entryName, bool isDirectory, bool isDirEntry) {
  auto* e = new (std::nothrow) FileListEntry;
  if (!e) return false;
  e->sourcePath.copyFrom(sourcePath);
  e->entryName.copyFrom(entryName);
  e->isDirectory = isDirectory;
  e->isDirEntry = isDirEntry;
  if (m_entries.append2(e)) return true;
  delete e;
  return false;
}

void FileList::resolveSource(MultiString& source, bool saveExtraPath, Resolved& out, LogSink& log) {
  const bool absolute = FileSys::isAbsolutePath(source.getUtf8());
  if (absolute || m_baseDir.isEmpty()) {
    FileSys::toFullPath(source, out.fullPath);
  } else {
    MultiString combined;
    FileSys::combinePath(m_baseDir, source, combined);
    FileSys::toFullPath(combined, out.fullPath);
  }
  const char* text = source.getUtf8();
  if (!std::strpbrk(text, "*?")) {
    bool failed = false;
    if (FileSys::isDirectory(out.fullPath, failed, nullptr)) {
      out.isDir = true;
      out.directory.copyFrom(out.fullPath);
      if (saveExtraPath) {
        out.extraPath.copyFrom(out.fullPath);
        FileSys::stripRoot(out.extraPath);
      }
      return;
    }
    if (FileSys::fileExistsUtf8(out.fullPath.getUtf8(), nullptr)) {
      log.logDataMs("fileExists", out.fullPath);
      out.exists = true;
    }
  }
  FileSys::getFilenamePart(source, out.name);
  out.directory.copyFrom(out.fullPath);
  FileSys::stripFilename(out.directory);
  if (!absolute) {
    out.extraPath.copyFrom(source);
    FileSys::stripFilename(out.extraPath);
  }
}

bool FileList::fileList_appendFile(MultiString& source, LogSink& log) {
  LogContextGuard context(&log, "fileList_appendFile");
  log.logDataMs("FileOrDirName", source);
  Resolved r;
  resolveSource(source, false, r, log);
  if (r.isDir) {
    addEntry(r.fullPath, r.extraPath, true, false);
    return true;
  }
  if (!r.exists) {
    log.logError("File or directory not found");
    return false;
  }
  MultiString entryName;
  FileSys::pathInDir(r.extraPath, r.name, entryName);
  addEntry(r.fullPath, entryName, false, false);
  return true;
}

bool FileList::appendDirEntry(MultiString& name, LogSink& log) {
  LogContextGuard context(&log, "appendDirEntry");
  log.logDataMs("path", name);
  MultiString full;
  FileSys::toFullPath(name, full);
  addEntry(full, name, true, true);
  return true;
}

std::int32_t FileList::appendFilesEx(MultiString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                                     bool includeHidden, bool includeSystem, LogSink& log) {
  LogContextGuard context(&log, "appendFilesEx");
  log.logDataMs("FilePattern", pattern);
  log.logDataInt("Recurse", recurse);
  log.logDataInt("SaveExtraPath", saveExtraPath);
  log.logDataInt("ArchiveOnly", archiveOnly);
  log.logDataInt("IncludeHidden", includeHidden);
  log.logDataInt("IncludeSystem", includeSystem);
  Resolved r;
  resolveSource(pattern, saveExtraPath, r, log);
  if (r.isDir) {
    addEntry(r.fullPath, r.extraPath, true, false);
    return 1;
  }
  if (r.exists) {
    MultiString entryName;
    FileSys::pathInDir(r.extraPath, r.name, entryName);
    addEntry(r.fullPath, entryName, false, false);
    return 1;
  }
  DirScanner scanner;
  scanner.setArchiveOnly(archiveOnly);
  scanner.setIncludeHidden(includeHidden);
  scanner.setIncludeSystem(includeSystem);
  scanner.setBaseDir(r.directory);
  scanner.setPattern(r.name);
  scanner.setRecurse(recurse);
  m_matchSpec.compile();
  const MultiStringArray noExclusions;
  if (!scanner.addFiles(m_matchSpec, noExclusions, nullptr, log)) {
    log.logError("Failed to add files, source directory may not exist.");
    return 0;
  }
  std::int32_t added = 0;
  for (scanner.rewind(); scanner.hasEntry(); scanner.next()) {
    DirEntry* e = scanner.entry();
    if (addEntry(e->fullPath, e->relativePath, (e->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, false)) ++added;
  }
  return added;
}

bool FileList::getFilesInDirectory(MultiString& pattern, ObjectArray& out, LogSink& log) {
  m_matchSpec.compile();
  return ::getFilesInDirectory(m_baseDir, pattern, m_matchSpec, out, log);
}

bool FileList::getDirsInDirectory(MultiString& pattern, ObjectArray& out, LogSink& log) {
  return ::getDirsInDirectory(m_baseDir, pattern, m_matchSpec, out, log);
}

bool TreeSizeCallback::shouldContinue(LogSink&) { return true; }

namespace {

// A directory as treeSize keeps it: trimmed, with '/' separators and one
// at the end.
std::string treeDirText(const char* utf8) {
  CharBuilder text(utf8);
  text.trim();
  std::string s = text.getString();
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

}  // namespace

bool treeSize(MultiString& dir, bool recurse, const FileMatchSpec& rules, std::uint64_t& totalBytes,
              std::int32_t& fileCount, std::int32_t& dirCount, TreeSizeCallback* callback, ProgressEventSink* sink,
              std::uint32_t heartbeatMs, bool& aborted, LogSink& log) {
  LogContextGuard context(&log, "treeSize");
  const DWORD startTick = GetTickCount();
  aborted = false;
  totalBytes = 0;
  fileCount = dirCount = 0;
  FileList list;
  list.matchSpec().copyPatternsFrom(rules);
  list.matchSpec().compile();

  DWORD lastCheck = GetTickCount();
  // True when the walk must stop for an abort.
  const auto abortRequested = [&] {
    if (!sink || heartbeatMs == 0) return false;
    const DWORD now = GetTickCount();
    if (now < lastCheck) {
      lastCheck = now;  // the tick count wrapped
    } else if (now - lastCheck > heartbeatMs) {
      sink->abortCheck(&aborted);
      if (aborted) return true;
      lastCheck = now;
    }
    return false;
  };

  MultiString all, current;
  all.setUtf8("*");
  std::vector<std::string> stack{treeDirText(dir.getUtf8())};
  while (!stack.empty()) {
    if (abortRequested()) return false;
    current.setUtf8(stack.back().c_str());
    stack.pop_back();
    list.setBaseDir(current);

    ObjectArray files;
    files.ownsElements = 1;
    list.getFilesInDirectory(all, files, log);
    fileCount += files.size();
    for (std::int32_t i = 0; i < files.size(); ++i) {
      bool ok = false;
      const std::int64_t size = FileSys::fileSize64Utf8(files.stringAt(i), nullptr, ok);
      if (ok && size > 0) totalBytes += static_cast<std::uint64_t>(size);
    }
    if (abortRequested()) return false;
    if (callback && !callback->shouldContinue(log)) return false;
    if (!recurse) continue;

    ObjectArray dirs;
    dirs.ownsElements = 1;
    list.getDirsInDirectory(all, dirs, log);
    dirCount += dirs.size();
    for (std::int32_t i = 0; i < dirs.size(); ++i) {
      const int attributes = FileSys::getAttributesUtf8(dirs.stringAt(i));
      if (attributes != -1 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      stack.push_back(treeDirText(dirs.stringAt(i)));
    }
  }
  log.logElapsedMs("treeSize", startTick);
  return true;
}
