#pragma once
// DirScanner: the breadth-first walk below a base directory that collects
// the files (or, in directory mode, the directories) whose names match a
// wildcard pattern, as a list of DirEntry records in walk order: each
// directory's pattern matches, then its subdirectories, level by level, in
// the order the system's search returns them. Links to directories are
// listed like directories but never walked into, so a link loop ends.
//
// The listing functions give the sorted full paths of the files or of the
// subdirectories of one directory.
#include <cstdint>

#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/file_time.h"

class DirFind;
class FileMatchSpec;
class LogSink;
class MultiStringArray;
class ObjectArray;
class ProgressMonitor;

class DirEntry : public NonCopyable {
 public:
  DirEntry() = default;
  ~DirEntry() override = default;
  std::uint32_t memoryUsage() const override;

  MultiString fullPath;
  MultiString name;
  // The full path without the base directory, after setBaseDir only.
  MultiString relativePath;
  std::uint32_t attributes = 0;
  FileTime64 created;
  FileTime64 lastModified;
  std::int64_t size = 0;
  DirEntry* next = nullptr;
};

class DirScanner : public NonCopyable {
 public:
  // Starts at the current directory.
  DirScanner();
  ~DirScanner() override;

  void setRecurse(bool on) { m_recurse = on; }
  // Only files whose archive attribute is set.
  void setArchiveOnly(bool on) { m_archiveOnly = on; }
  void setIncludeHidden(bool on) { m_includeHidden = on; }
  void setIncludeSystem(bool on) { m_includeSystem = on; }
  // "*.*" when empty at walk time.
  void setPattern(MultiString& pattern) { m_pattern.copyFrom(pattern); }
  void setPatternUtf8(const char* pattern) { m_pattern.setUtf8(pattern); }
  // '/' becomes '\'; relative paths are computed from then on.
  void setBaseDir(MultiString& dir);
  // false: collect files; true: collect directories.
  void setDirsMode(bool on) { m_dirsMode = on; }

  // The walk; records are appended to the list. It fails when a
  // subdirectory's search cannot be opened ("FindFirst on sub-directory
  // failed."), unless access or sharing was refused and ignoreAccessDenied
  // is set, and when the monitor reports an abort ("Aborted by application
  // callback."). maxCount (0: no limit) bounds the entries examined, kept
  // or not. excludedDirNames holds directory names to skip (case ignored).
  bool addFilesMax(std::int32_t maxCount, const FileMatchSpec& match, const MultiStringArray& excludedDirNames,
                   ProgressMonitor* monitor, LogSink& log);
  bool addFiles(const FileMatchSpec& match, const MultiStringArray& excludedDirNames, ProgressMonitor* monitor,
                LogSink& log) {
    return addFilesMax(0, match, excludedDirNames, monitor, log);
  }

  // Reading the list with the cursor.
  void rewind() { m_cursor = m_head; }
  bool hasEntry() const { return m_cursor != nullptr; }
  bool next();
  // Null without a cursor.
  DirEntry* entry() const { return m_cursor; }
  void getName(MultiString& out) const;
  void getRelativePath(MultiString& out) const;
  void getFullPath(MultiString& out) const;
  bool isDirectory() const;
  std::int64_t getSize() const;
  std::int32_t count() const;
  void clearEntries();

  // Set directly by owners: a subdirectory whose search is refused for
  // access or sharing is passed over.
  bool ignoreAccessDenied = false;

 private:
  enum class Filter { Kept, Skipped, Stop };
  Filter addEntry(MultiString& dir, const DirFind& found, const FileMatchSpec& match,
                  const MultiStringArray& excludedDirNames, ProgressMonitor* monitor, LogSink& log);
  bool dirNameExcluded(MultiString& name, const FileMatchSpec& match, const MultiStringArray& excludedDirNames) const;
  void relativeOf(MultiString& fullPath, MultiString& out);

  bool m_baseDirSet = false;
  bool m_recurse = false;
  bool m_archiveOnly = false;
  bool m_includeHidden = true;
  bool m_includeSystem = true;
  MultiString m_pattern;
  MultiString m_baseDir;
  bool m_dirsMode = false;
  MultiString m_extensionFilter;
  DirEntry* m_cursor = nullptr;
  DirEntry* m_head = nullptr;
  DirEntry* m_tail = nullptr;
};

// The full paths (utf-8) of the files of baseDir that match the pattern and
// the rules, appended to out (not cleared first) as new CharBuilders, the
// whole array sorted ascending; a missing directory gives none. A failed
// walk: "Failed to add files." and false.
bool getFilesInDirectory(MultiString& baseDir, MultiString& pattern, const FileMatchSpec& match, ObjectArray& out,
                         LogSink& log);
// The same for the subdirectories (links to directories included); a failed
// walk answers false without a message.
bool getDirsInDirectory(MultiString& baseDir, MultiString& pattern, const FileMatchSpec& match, ObjectArray& out,
                        LogSink& log);
