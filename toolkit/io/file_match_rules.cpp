#include "toolkit/io/file_match_rules.h"

#include "toolkit/core/char_builder.h"

namespace {

bool compileOne(MultiString& text, CharBuilderArray& list) {
  list.deleteAll();
  return text.getUtf8Sb().splitAndTrim(list, ';', true, true);
}

}  // namespace

FileMatchSpec::FileMatchSpec() {
  for (CharBuilderArray* list : {&m_fileInclude, &m_fileExclude, &m_dirInclude, &m_dirExclude})
    list->ownsElements = 1;
}

bool FileMatchSpec::compile() {
  compileOne(fileIncludePatterns, m_fileInclude);
  compileOne(fileExcludePatterns, m_fileExclude);
  compileOne(dirIncludePatterns, m_dirInclude);
  return compileOne(dirExcludePatterns, m_dirExclude);
}

bool FileMatchSpec::excluded(MultiString& name, const CharBuilderArray& include, const CharBuilderArray& exclude) {
  const CharBuilder& text = name.getUtf8Sb();
  if (include.size() > 0 && !matchesAnyWildcard(text, include, false)) return true;
  return matchesAnyWildcard(text, exclude, false);
}

bool FileMatchSpec::isFileExcluded(MultiString& name, LogSink*) const {
  return excluded(name, m_fileInclude, m_fileExclude);
}

bool FileMatchSpec::isDirExcluded(MultiString& name, LogSink*) const {
  return excluded(name, m_dirInclude, m_dirExclude);
}

void FileMatchSpec::copyPatternsFrom(const FileMatchSpec& other) {
  fileIncludePatterns.copyFrom(other.fileIncludePatterns);
  fileExcludePatterns.copyFrom(other.fileExcludePatterns);
  dirIncludePatterns.copyFrom(other.dirIncludePatterns);
  dirExcludePatterns.copyFrom(other.dirExcludePatterns);
}
