#pragma once
// FileMatchSpec: the include and exclude rules on the names of files and
// directories that walks apply. Each rule text holds wildcard patterns
// separated by ';' ("*" any run of characters, '?' an ordinary character,
// case ignored); only a name is ever matched, never a path. A name is
// excluded when an include text has patterns and none matches, or when any
// exclude pattern matches. The owner fills the texts and then compiles.
#include "toolkit/core/multi_string.h"
#include "toolkit/core/object_array.h"
#include "toolkit/core/object_base.h"

class LogSink;

class FileMatchSpec : public NonCopyable {
 public:
  FileMatchSpec();
  ~FileMatchSpec() override = default;

  // Splits each text at ';' (quotes and backslash escapes keep a ';' in a
  // pattern) into trimmed patterns; false when a split failed.
  bool compile();
  bool isFileExcluded(MultiString& name, LogSink* log) const;
  bool isDirExcluded(MultiString& name, LogSink* log) const;
  // The four texts only: compile must follow.
  void copyPatternsFrom(const FileMatchSpec& other);

  MultiString fileIncludePatterns;
  MultiString fileExcludePatterns;
  MultiString dirIncludePatterns;
  MultiString dirExcludePatterns;

 private:
  static bool excluded(MultiString& name, const CharBuilderArray& include, const CharBuilderArray& exclude);

  CharBuilderArray m_fileInclude;
  CharBuilderArray m_fileExclude;
  CharBuilderArray m_dirInclude;
  CharBuilderArray m_dirExclude;
};
