#pragma once
// FileList: files and directories gathered from disk for an operation that
// stores them elsewhere, each pairing its source path with the name under
// which it is to be stored. Entries come from single files or directories,
// from patterns walked with DirScanner, or from bare directory names;
// relative sources are resolved against the list's base directory.
//
// treeSize: the total size, file count and directory count of a tree.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"
#include "toolkit/io/file_match_rules.h"

class LogSink;
class ProgressEventSink;

class FileListEntry : public ObjectBase {
 public:
  std::uint32_t memoryUsage() const override;

  // Made by appendDirEntry.
  bool isDirEntry = false;
  bool isDirectory = false;
  MultiString sourcePath;
  // Content held in memory; no operation of the list fills it.
  ByteBuffer data;
  MultiString entryName;
};

class FileList : public ObjectBase {
 public:
  FileList();
  ~FileList() override = default;
  std::uint32_t memoryUsage() const override;

  std::int32_t count() const { return m_entries.size(); }
  void getBaseDir(MultiString& out) const { out.copyFrom(m_baseDir); }
  void setBaseDir(MultiString& dir) { m_baseDir.copyFrom(dir); }
  void setBaseDirUtf8(const char* dir) { m_baseDir.setUtf8(dir); }
  FileMatchSpec& matchSpec() { return m_matchSpec; }

  // False, out unchanged, for an index out of range.
  bool getSourcePath(std::int32_t index, MultiString& out) const;
  bool getEntryName(std::int32_t index, MultiString& out) const;
  bool setEntryName(std::int32_t index, MultiString& name);
  bool isDirEntry(std::int32_t index) const;
  bool isFileEntry(std::int32_t index) const;
  // Appends the entry's data to out.
  bool getEntryData(std::int32_t index, ByteBuffer& out) const;
  // Every occurrence in every entry name, case respected.
  bool replaceInEntryNames(const char* from, const char* to);

  // One existing file (named by its relative path, or by its name alone
  // when absolute) or directory (with an empty name); otherwise the error
  // "File or directory not found" and false.
  bool fileList_appendFile(MultiString& source, LogSink& log);
  // A bare directory entry named as given, its source the full path.
  bool appendDirEntry(MultiString& name, LogSink& log);
  // A file or directory as it stands, or every match of a wildcard pattern
  // (walked with the list's rules), named relative to the pattern's
  // directory. The number of entries added; 0 with "Failed to add files,
  // source directory may not exist." when the walk fails.
  std::int32_t appendFilesEx(MultiString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                             bool includeHidden, bool includeSystem, LogSink& log);
  std::int32_t appendFiles(MultiString& pattern, bool recurse, LogSink& log) {
    return appendFilesEx(pattern, recurse, false, false, true, true, log);
  }

  // The listings of the base directory with the list's rules; the
  // directory listing uses the rules as last compiled.
  bool getFilesInDirectory(MultiString& pattern, ObjectArray& out, LogSink& log);
  bool getDirsInDirectory(MultiString& pattern, ObjectArray& out, LogSink& log);

 private:
  struct Resolved {
    MultiString directory;
    MultiString extraPath;
    MultiString name;
    MultiString fullPath;
    bool isDir = false;
    bool exists = false;
  };
  void resolveSource(MultiString& source, bool saveExtraPath, Resolved& out, LogSink& log);
  FileListEntry* entryAt(std::int32_t index) const;
  bool addEntry(MultiString& sourcePath, MultiString& entryName, bool isDirectory, bool isDirEntry);

  MultiString m_baseDir;
  ObjectArray m_entries;
  FileMatchSpec m_matchSpec;
};

// Asked between directories whether treeSize goes on; the default always
// answers yes.
class TreeSizeCallback {
 public:
  virtual ~TreeSizeCallback() = default;
  virtual bool shouldContinue(LogSink& log);
};

// Adds up the sizes of the files below dir (with recurse, depth first) that
// pass the rules, and counts them and the directories. Links to directories
// are counted but not walked into. With an event sink and a heartbeat above
// 0 the sink's abort check runs at most once per heartbeat; an abort
// (aborted set) or a callback that declines answers false with the totals
// counted so far.
bool treeSize(MultiString& dir, bool recurse, const FileMatchSpec& rules, std::uint64_t& totalBytes,
              std::int32_t& fileCount, std::int32_t& dirCount, TreeSizeCallback* callback, ProgressEventSink* sink,
              std::uint32_t heartbeatMs, bool& aborted, LogSink& log);
