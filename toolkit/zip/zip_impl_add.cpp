// Adding to the archive model: files and directories found on disk (one
// path, a pattern or a walk, with the exclusions), and entries made from
// bytes, text, encoded text or raw deflate data. Nothing is read or
// compressed here beyond listings and file information.
#include <zlib.h>

#include <memory>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/dir_scanner.h"
#include "toolkit/io/file_info.h"
#include "toolkit/io/file_match_rules.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/progress_event_sink.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/text/charset_names.h"
#include "toolkit/text/text_codec.h"
#include "toolkit/zip/zip_entry_data.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_entry_impl.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_system.h"

namespace {

// What one path given to an add member means.
struct AddPath {
  MultiString baseDir;       // where the walk starts
  MultiString inzipBase;     // put in front of every in-zip name
  MultiString filenamePart;  // the walk's pattern
  MultiString fullFilePath;
  bool isSpecificFile = false;
  bool notFound = false;
};

void stripRootOf(MultiString& path, MultiString& out) {
  out.copyFrom(path);
  FileSys::stripRoot(out);
}

// The base of in-zip names loses its root and its "." and ".." parts, so
// that no name the archive holds can lead an extractor out of its folder.
void makeContained(MultiString& base) {
  if (base.isEmpty()) return;
  MultiString none, folded;
  FileSys::combinePath(none, base, folded);
  base.copyFrom(folded);
}

void analyzeAddPath(ZipImpl& zip, MultiString& path, bool saveExtraPath, AddPath& a, LogSink& log) {
  ZipSystem& system = *zip.zipSystem();
  const bool verbose = log.verbose();
  const bool flatten = system.flattenPaths;
  MultiString prefix;
  prefix.setUtf8Sb(system.pathPrefix);

  const bool absolute = FileSys::isAbsolutePath(path.getUtf8());
  if (absolute || zip.appendFromDir.getSize() == 0) {
    FileSys::getFullPath(path, a.fullFilePath, nullptr);
  } else {
    MultiString from, fullFrom;
    from.setUtf8Sb(zip.appendFromDir);
    FileSys::getFullPath(from, fullFrom, nullptr);
    FileSys::combinePath(fullFrom, path, a.fullFilePath);
  }

  if (!path.contains("*")) {
    if (verbose) {
      log.logInfo("Is this a directory?");
      log.logDataMs("fullFilePath", a.fullFilePath);
    }
    bool failed = false;
    if (FileSys::isDirectory(a.fullFilePath, failed, nullptr)) {
      a.baseDir.copyFrom(a.fullFilePath);
      if (!saveExtraPath)
        a.inzipBase.copyFrom(prefix);
      else if (!flatten)
        stripRootOf(a.fullFilePath, a.inzipBase);
      makeContained(a.inzipBase);
      a.filenamePart.setUtf8("*");
      if (verbose) log.logInfo("This is a directory...");
      return;
    }
    if (verbose) {
      log.logInfo("Checking file existence...");
      log.logDataMs("fullFilePath", a.fullFilePath);
    }
    // A name the system cannot decide on (one with '?', say) is no file.
    bool undetermined = false;
    if (FileSys::fileExists(a.fullFilePath, undetermined, nullptr) && !undetermined)
      a.isSpecificFile = true;
    else
      a.notFound = true;
  }

  FileSys::getFilenamePart(path, a.filenamePart);
  a.baseDir.copyFrom(a.fullFilePath);
  FileSys::stripFilename(a.baseDir);

  if (absolute) {
    if (!saveExtraPath) {
      a.inzipBase.copyFrom(prefix);
    } else if (!flatten) {
      stripRootOf(a.fullFilePath, a.inzipBase);
      FileSys::stripFilename(a.inzipBase);
    }
  } else if (flatten) {
    // The prefix alone, also when it does not end in a separator.
    stripRootOf(prefix, a.inzipBase);
  } else {
    if (prefix.isEmpty()) {
      a.inzipBase.copyFrom(path);
    } else {
      MultiString rootless;
      stripRootOf(prefix, rootless);
      FileSys::combinePath(rootless, path, a.inzipBase);
    }
    FileSys::stripFilename(a.inzipBase);
  }
  makeContained(a.inzipBase);
}

void logAddPath(const char* pathName, MultiString& path, ZipImpl& zip, AddPath& a, bool withFullPath, LogSink& log) {
  log.logDataMs(pathName, path);
  log.logDataSb("AppendFromDir", zip.appendFromDir);
  log.logDataSb("PathPrefix", zip.zipSystem()->pathPrefix);
  log.logDataMs("BaseDir", a.baseDir);
  log.logDataMs("InzipBase", a.inzipBase);
  if (withFullPath) log.logDataMs("FullFilePath", a.fullFilePath);
  log.logDataMs("FilenamePart", a.filenamePart);
  log.logDataInt("IsSpecificFile", a.isSpecificFile ? 1 : 0);
}

bool isExcluded(ZipImpl& zip, MultiString& relativePath, LogSink& log) {
  if (zip.exclusions.size() == 0) return false;
  MultiString path;
  path.copyFrom(relativePath);
  path.replaceChar('\\', '/');
  const bool verbose = log.verbose();
  if (verbose) log.logDataMs("filepathExcludeCheck", path);
  for (std::int32_t i = 0; i < zip.exclusions.size(); ++i) {
    auto* pattern = static_cast<MultiString*>(zip.exclusions.at(i));
    if (!pattern || !path.matchesWildcard(pattern->getUtf8(), true)) continue;
    if (verbose) {
      LogContextGuard context(&log, "excluded");
      log.logDataMs("filename", path);
      log.logDataMs("excludePattern", *pattern);
    }
    return true;
  }
  return false;
}

void logExclusions(ZipImpl& zip, LogSink& log) {
  if (zip.exclusions.size() == 0) {
    log.logInfo("No exclusion patterns.");
    return;
  }
  LogContextGuard context(&log, "Exclusions");
  for (std::int32_t i = 0; i < zip.exclusions.size(); ++i)
    if (auto* pattern = static_cast<MultiString*>(zip.exclusions.at(i))) log.logDataMs("exclusionPattern", *pattern);
}

// zlib's inflater decides whether bytes are one complete raw deflate
// stream: ours accepts the reserved block type and other damage.
bool isCompleteDeflate(const void* bytes, std::uint32_t length) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  unsigned char discard[16384];
  z.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
  z.avail_in = length;
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = discard;
    z.avail_out = sizeof discard;
    status = inflate(&z, Z_NO_FLUSH);
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

// A text of an array that holds MultiStrings or CharBuilders.
bool itemText(const ObjectArray& items, std::int32_t i, MultiString& out) {
  if (auto* ms = dynamic_cast<MultiString*>(items.at(i)); ms && ms->isValidString()) return out.copyFrom(*ms);
  return items.getStringUtf8(i, out);
}

void fireFileAdded(ProgressEventSink* sink, const char* path, std::int64_t size, bool& abort) {
  abort = false;
  if (!sink) return;
  sink->fileAdded(path, size, &abort);
  ProgressMonitor::fireProgressInfo(sink, "fileAdded", path);
}

void fireBegin(ProgressEventSink* sink) {
  if (!sink) return;
  sink->addFilesBegin();
  ProgressMonitor::fireProgressInfo(sink, "addFilesBegin", "addFilesBegin");
}

void fireEnd(ProgressEventSink* sink) {
  if (!sink) return;
  sink->addFilesEnd();
  ProgressMonitor::fireProgressInfo(sink, "addFilesEnd", "addFilesEnd");
}

}  // namespace

void ZipImpl::SetExclusions(const ObjectArray& patterns) {
  LockGuard lock(this);
  LogContextGuard context(*this, "SetExclusions");
  exclusions.deleteAll();
  for (std::int32_t i = 0; i < patterns.size(); ++i) {
    MultiString text;
    if (!itemText(patterns, i, text)) continue;
    text.replaceChar('\\', '/');
    getLog().logDataMs("exclusion", text);
    MultiString* item = text.clone();
    if (!item) break;
    if (!exclusions.append(item)) {
      delete item;
      break;
    }
  }
}

void ZipImpl::GetExclusions(ObjectArray& out) {
  LockGuard lock(this);
  LogContextGuard context(*this, "GetExclusions");
  getLog().logDataInt("numExclusions", exclusions.size());
  for (std::int32_t i = 0; i < exclusions.size(); ++i) {
    auto* pattern = static_cast<MultiString*>(exclusions.at(i));
    if (!pattern) continue;
    getLog().logDataMs("exclusion", *pattern);
    MultiString* item = pattern->clone();
    if (!item || !out.append(item)) {
      delete item;
      return;
    }
  }
}

bool ZipImpl::appendFileEx(MultiString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                           bool includeHidden, bool includeSystem, ProgressEventSink* sink, std::int32_t& count,
                           LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "appendFileEx");
  count = 0;
  if (!m_zipSystem) return false;
  ZipSystem& system = *m_zipSystem;
  AddPath a;
  analyzeAddPath(*this, pattern, saveExtraPath, a, log);
  if (log.verbose()) log.logData("isSingleFile", a.isSpecificFile ? "True" : "False");
  if (a.isSpecificFile) return appendOneFileOrDir(pattern, saveExtraPath, sink, count, log);

  log.logDataMs("FilePattern", pattern);
  log.logDataSb("AppendFromDir", appendFromDir);
  log.logDataSb("PathPrefix", system.pathPrefix);
  log.logDataMs("BaseDir", a.baseDir);
  log.logDataMs("InzipBase", a.inzipBase);
  log.logDataMs("FilenamePart", a.filenamePart);
  log.logDataInt("IsSpecificFile", 0);
  log.logDataInt("recurse", recurse ? 1 : 0);
  log.logDataInt("saveExtraPath", saveExtraPath ? 1 : 0);
  log.logDataInt("archiveOnly", archiveOnly ? 1 : 0);
  log.logDataInt("includeHidden", includeHidden ? 1 : 0);
  log.logDataInt("includeSystem", includeSystem ? 1 : 0);
  log.logDataInt("ignoreAccessDenied", system.ignoreAccessDenied ? 1 : 0);
  if (a.notFound) {
    log.logError("File or directory not found.");
    return false;
  }

  DirScanner walk;
  walk.setBaseDir(a.baseDir);
  walk.setPattern(a.filenamePart);
  walk.setRecurse(recurse);
  walk.setArchiveOnly(archiveOnly);
  walk.setIncludeHidden(includeHidden);
  walk.setIncludeSystem(includeSystem);
  walk.ignoreAccessDenied = system.ignoreAccessDenied;
  FileMatchSpec noRules;
  noRules.compile();
  {
    ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                               static_cast<std::uint32_t>(getPercentDoneScale()), 0);
    if (!walk.addFiles(noRules, skippedDirNames, monitor.get(), log)) {
      log.logError("Failed to add files.");
      return false;
    }
  }
  logExclusions(*this, log);

  bool result = true;
  MultiString relative, name, last, fullPath;
  for (walk.rewind(); walk.hasEntry(); walk.next()) {
    const bool isDir = walk.isDirectory();
    if (isDir && system.flattenPaths) continue;
    walk.getRelativePath(relative);
    if (isExcluded(*this, relative, log)) continue;
    walk.getFullPath(fullPath);
    const std::int64_t size = walk.getSize();
    if (sink) {
      bool exclude = false;
      if (isDir)
        sink->dirToBeAdded(fullPath.getUtf8(), &exclude);
      else
        sink->toBeAdded(fullPath.getUtf8(), size, &exclude);
      if (exclude) continue;
    }
    if (system.flattenPaths) {
      FileSys::getFilenamePart(relative, last);
      FileSys::combinePath(a.inzipBase, last, name);
    } else {
      FileSys::combinePath(a.inzipBase, relative, name);
    }
    // What the walk read of the item serves; nothing is read again.
    const DirEntry& found = *walk.entry();
    FileInfo info;
    info.isDirectory = isDir;
    info.size = found.size;
    info.attributes = found.attributes;
    info.created = found.created;
    info.lastModified = found.lastModified;
    ZipEntryFile* entry = ZipEntryFile::createFromFileInfo(&system, m_instanceNumber, name, fullPath, info);
    if (!entry) {
      log.logError("Failed to create the zip file entry.");
      log.logDataMs("entryPath", a.fullFilePath);
      log.logDataInt("bIsDirectory", isDir ? 1 : 0);
      result = false;
      break;
    }
    if (!system.addEntry(entry)) {
      log.logError("Failed to insert zip entry.");
      result = false;
      break;
    }
    ++count;
    if (!isDir) {
      bool abort = false;
      fireFileAdded(sink, fullPath.getUtf8(), size, abort);
      if (abort) {
        log.logError("Aborted by application callback.");
        break;
      }
    }
  }
  log.logDataInt("numAdded", count);
  return result;
}

bool ZipImpl::appendOneFileOrDir(MultiString& path, bool saveExtraPath, ProgressEventSink* sink, std::int32_t& count,
                                 LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "appendOneFileOrDir");
  count = 0;
  if (!m_zipSystem) return false;
  AddPath a;
  analyzeAddPath(*this, path, saveExtraPath, a, log);
  logAddPath("FileNameOrDir", path, *this, a, true, log);
  if (a.notFound) {
    MultiString cwd;
    FileSys::getCurrentDir(cwd);
    log.logDataMs("currentWorkingDirectory", cwd);
    log.logError("File or directory not found.");
    return false;
  }
  a.filenamePart.removeChar('*');
  MultiString name;
  FileSys::pathInDir(a.inzipBase, a.filenamePart, name);

  if (!a.isSpecificFile) {
    // Without an in-zip base the entry takes the directory's own name, not
    // an empty one that would be written as "/".
    if (name.isEmpty() || name.equalsUtf8("\\")) {
      MultiString full;
      full.copyFrom(a.fullFilePath);
      while (full.endsWith("\\") || full.endsWith("/")) full.truncateChars(1);
      FileSys::getFilenamePart(full, name);
    }
    log.logInfo("Appending directory...");
    ZipEntryFile* dir = ZipEntryFile::createNewDir(m_zipSystem, m_instanceNumber, name);
    if (!dir || !m_zipSystem->addEntry(dir)) return false;
    count = 1;
    return true;
  }

  FileInfo info;
  if (!info.load(a.fullFilePath, &log)) return false;
  const char* full = a.fullFilePath.getUtf8();
  if (sink) {
    bool exclude = false;
    sink->toBeAdded(full, info.size, &exclude);
    // The caller's answer holds for a single file as it does in a walk.
    if (exclude) return true;
  }
  ZipEntryFile* entry =
      ZipEntryFile::createFromFile(m_zipSystem, m_instanceNumber, info.isDirectory, name, a.fullFilePath);
  if (!entry || !m_zipSystem->addEntry(entry)) return false;
  count = 1;
  bool abort = false;
  fireFileAdded(sink, full, info.size, abort);
  return true;
}

bool ZipImpl::AppendFiles(MultiString& pattern, bool recurse, ProgressEventSink* sink) {
  return appendFilesPublic("AppendFiles", pattern, recurse, false, false, true, true, sink);
}

bool ZipImpl::AppendFilesEx(MultiString& pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                            bool includeHidden, bool includeSystem, ProgressEventSink* sink) {
  return appendFilesPublic("AppendFilesEx", pattern, recurse, saveExtraPath, archiveOnly, includeHidden,
                           includeSystem, sink);
}

bool ZipImpl::appendFilesPublic(const char* method, MultiString& pattern, bool recurse, bool saveExtraPath,
                                bool archiveOnly, bool includeHidden, bool includeSystem, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, method);
  fireBegin(sink);
  std::int32_t count = 0;
  const bool ok =
      appendFileEx(pattern, recurse, saveExtraPath, archiveOnly, includeHidden, includeSystem, sink, count, getLog());
  fireEnd(sink);
  logSuccess(ok);
  return ok;
}

bool ZipImpl::AppendMultiple(const ObjectArray& patterns, bool recurse, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendMultiple");
  fireBegin(sink);
  bool ok = true;
  std::int32_t total = 0;
  MultiString pattern;
  for (std::int32_t i = 0; i < patterns.size(); ++i) {
    if (!itemText(patterns, i, pattern)) continue;
    std::int32_t count = 0;
    if (appendFileEx(pattern, recurse, false, false, true, true, sink, count, getLog()))
      total += count;
    else
      ok = false;
  }
  fireEnd(sink);
  getLog().logDataInt("totalNumFilesAdded", total);
  return ok;
}

bool ZipImpl::AppendOneFileOrDir(MultiString& path, bool saveExtraPath, ProgressEventSink* sink) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendOneFileOrDir");
  std::int32_t count = 0;
  const bool ok = appendOneFileOrDir(path, saveExtraPath, sink, count, getLog());
  logSuccess(ok);
  return ok;
}

ZipEntry* ZipImpl::createDataEntry(MultiString& name, const void* bytes, std::uint32_t length, LogSink& log) {
  LockGuard lock(this);
  if (name.isEmpty()) {
    log.logError("No filename was provided");
    return nullptr;
  }
  if (!m_zipSystem) return nullptr;
  ZipEntryData* entry = ZipEntryData::createFromData(m_zipSystem, m_instanceNumber, name, bytes, length);
  if (!entry) return nullptr;
  return m_zipSystem->addEntry(entry) ? entry : nullptr;
}

ZipEntry* ZipImpl::addDeflated(MultiString& name, const void* bytes, std::uint32_t length, LogSink& log) {
  if (!m_zipSystem) return nullptr;
  // Data that does not inflate is refused rather than kept as garbage.
  if (length == 0) {
    log.logError("There is no compressed data.");
    return nullptr;
  }
  ZipEntryData* entry =
      isCompleteDeflate(bytes, length)
          ? ZipEntryData::createFromCompressed(m_zipSystem, m_instanceNumber, name, bytes, length, nullptr, log)
          : nullptr;
  if (!entry) {
    log.logError("The data is not valid deflate data.");
    return nullptr;
  }
  return m_zipSystem->addEntry(entry) ? entry : nullptr;
}

ZipEntryImpl* ZipImpl::AppendString(MultiString& name, MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendString");
  CharsetSpec utf8;
  utf8.setByCodePage(65001);
  ByteBuffer bytes;
  if (!textToCharsetBytes(utf8, text, bytes, false, false, false, getLog())) return nullptr;
  return entryObject(createDataEntry(name, bytes.getData(), bytes.getSize(), getLog()));
}

ZipEntryImpl* ZipImpl::AppendString2(MultiString& name, MultiString& text, MultiString& charset) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendString2");
  CharsetSpec match;
  if (!match.setByName(charset.getAnsi())) {
    getLog().logError("Character encoding conversion failed.");
    getLog().logDataMs("Charset", charset);
    return nullptr;
  }
  ByteBuffer bytes;
  if (!textToCharsetBytes(match, text, bytes, false, false, false, getLog())) return nullptr;
  return entryObject(createDataEntry(name, bytes.getData(), bytes.getSize(), getLog()));
}

ZipEntryImpl* ZipImpl::AppendData(MultiString& name, const ByteBuffer& data) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendData");
  return entryObject(createDataEntry(name, data.getData(), data.getSize(), getLog()));
}

ZipEntryImpl* ZipImpl::AppendDataEncoded(MultiString& name, MultiString& encoding, MultiString& text) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendDataEncoded");
  const char* encodingName = binaryEncodingId(encoding.getUtf8()) ? encoding.getUtf8() : "base64";
  CharBuilder encoded(text.getUtf8());
  ByteBuffer bytes;
  if (!encoded.decodeBinary(encodingName, bytes, &getLog())) {
    getLog().logDataMs("filename", name);
    getLog().logDataMs("encoding", encoding);
    getLog().logError("Failed to decode input data.");
    return nullptr;
  }
  return entryObject(createDataEntry(name, bytes.getData(), bytes.getSize(), getLog()));
}

ZipEntryImpl* ZipImpl::AppendBase64(MultiString& name, MultiString& base64) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendBase64");
  ZipEntry* entry = nullptr;
  ByteBuffer bytes;
  if (name.isEmpty()) {
    getLog().logError("No filename was provided");
  } else if (base64.isEmpty()) {
    getLog().logError("Base64 data is invalid");
  } else if (!TextCodec::decodeBase64(base64.getUtf8(), base64.getUtf8Size(), bytes) || bytes.getSize() == 0) {
    getLog().logError("Base64 data size is 0");
  } else {
    entry = addDeflated(name, bytes.getData(), bytes.getSize(), getLog());
  }
  logSuccess(entry != nullptr);
  return entryObject(entry);
}

ZipEntryImpl* ZipImpl::AppendHex(MultiString& name, MultiString& hex) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendHex");
  ZipEntry* entry = nullptr;
  if (name.isEmpty()) {
    getLog().logError("No filename was provided");
  } else {
    ByteBuffer bytes;
    CharBuilder text(hex.getUtf8());
    if (text.decodeHex(bytes))
      entry = addDeflated(name, bytes.getData(), bytes.getSize(), getLog());
    else
      getLog().logError("Hex data is invalid");
  }
  logSuccess(entry != nullptr);
  return entryObject(entry);
}

ZipEntryImpl* ZipImpl::AppendCompressed(MultiString& name, const ByteBuffer& deflated) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendCompressed");
  ZipEntry* entry = nullptr;
  if (name.isEmpty())
    getLog().logError("No filename was provided.");
  else
    entry = addDeflated(name, deflated.getData(), deflated.getSize(), getLog());
  logSuccess(entry != nullptr);
  return entryObject(entry);
}

ZipEntryImpl* ZipImpl::AppendNew(MultiString& name) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendNew");
  return entryObject(addNewEntry(name));
}

ZipEntryImpl* ZipImpl::entryObject(ZipEntry* entry) {
  if (!entry || !m_zipSystem) return nullptr;
  // Just appended: the last index is where the object finds it first.
  return ZipEntryImpl::createFor(m_zipSystem, entry->entryId, m_zipSystem->numEntries() - 1);
}

ZipEntry* ZipImpl::addNewEntry(MultiString& name) {
  if (!m_zipSystem) return nullptr;
  ZipEntryData* entry = ZipEntryData::createFromData(m_zipSystem, m_instanceNumber, name, nullptr, 0);
  return entry && m_zipSystem->addEntry(entry) ? entry : nullptr;
}

ZipEntryImpl* ZipImpl::AppendNewDir(MultiString& name) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendNewDir");
  if (!m_zipSystem) return nullptr;
  ZipEntryFile* entry = ZipEntryFile::createNewDir(m_zipSystem, m_instanceNumber, name);
  return entryObject(entry && m_zipSystem->addEntry(entry) ? entry : nullptr);
}

ZipEntryImpl* ZipImpl::InsertNew(MultiString& name, std::int32_t) {
  LockGuard lock(this);
  LogContextGuard context(*this, "InsertNew");
  if (name.isEmpty()) {
    getLog().logError("empty filename");
    return nullptr;
  }
  return entryObject(addNewEntry(name));
}

bool ZipImpl::AppendZip(MultiString& path) {
  LockGuard lock(this);
  LogContextGuard context(*this, "AppendZip");
  getLog().logDataMs("zipPath", path);
  // A second zip object reads the archive into this one's model; its
  // archive data gets an id of its own and stays with the model.
  ZipImpl* reader = ZipImpl::create();
  if (!reader) return false;
  const bool ok = reader->shareZipSystem(m_zipSystem) && reader->openZip(path, true, nullptr, getLog());
  // Given up before the release, so that the release does not empty it.
  reader->dropZipSystem();
  ImplBase::releaseChecked(reader);
  if (!ok) getLog().logError("Failed to open zip.");
  return ok;
}
