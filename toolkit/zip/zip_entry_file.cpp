#include "toolkit/zip/zip_entry_file.h"

#include <memory>
#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_info.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/zip/zip_system.h"

ZipEntryFile::~ZipEntryFile() = default;

ZipEntryFile* ZipEntryFile::createFromFile(ZipSystem* system, std::int32_t archiveDataId, bool isDirectory,
                                           MultiString& name, MultiString& path) {
  std::unique_ptr<ZipEntryFile> entry(createUnread(system, archiveDataId, isDirectory, name, path));
  if (!entry) return nullptr;
  bool notFound = false, accessDenied = false;
  NullLog quiet;
  entry->loadFileInfo(notFound, accessDenied, quiet);
  return entry.release();
}

ZipEntryFile* ZipEntryFile::createFromFileInfo(ZipSystem* system, std::int32_t archiveDataId, MultiString& name,
                                               MultiString& path, FileInfo& info) {
  ZipEntryFile* entry = createUnread(system, archiveDataId, info.isDirectory, name, path);
  if (!entry) return nullptr;
  NullLog quiet;
  entry->takeFileInfo(info, quiet);
  return entry;
}

ZipEntryFile* ZipEntryFile::createUnread(ZipSystem* system, std::int32_t archiveDataId, bool isDirectory,
                                         MultiString& name, MultiString& path) {
  if (!system) return nullptr;
  std::unique_ptr<ZipEntryFile> entry(new (std::nothrow) ZipEntryFile(kFile));
  if (!entry || !entry->attach(system, archiveDataId) || !entry->setName(name) ||
      !entry->path.setString(path.getUtf8()))
    return nullptr;
  entry->isDir = isDirectory ? 1 : 0;
  if (system->applyMethodToNewEntries) entry->compressionMethod = static_cast<std::uint8_t>(system->compressionMethod);
  entry->setReady(false);
  return entry.release();
}

ZipEntryFile* ZipEntryFile::createNewDir(ZipSystem* system, std::int32_t archiveDataId, MultiString& name) {
  if (!system) return nullptr;
  std::unique_ptr<ZipEntryFile> entry(new (std::nothrow) ZipEntryFile(kNewDir));
  if (!entry || !entry->attach(system, archiveDataId) || !entry->setName(name)) return nullptr;
  entry->isDir = 1;
  entry->fileAttributes = 0x10;
  CalendarTime now;
  now.setCurrentLocal();
  NullLog quiet;
  now.toDosDateTime(false, entry->fileDosDate, entry->fileDosTime, &quiet);
  entry->setReady(true);
  return entry.release();
}

bool ZipEntryFile::loadFileInfo(bool& notFound, bool& accessDenied, LogSink& log) {
  FileInfo info;
  if (info.loadUtf8(path.getString(), nullptr)) {
    takeFileInfo(info, log);
    return true;
  }
  notFound = info.notFound;
  accessDenied = info.accessDenied;
  if (!notFound && !accessDenied) {
    MultiString currentDir;
    FileSys::getCurrentDir(currentDir);
    log.logDataMs("curDir", currentDir);
    log.logError("Failed to obtain file information");
    log.logDataSb("filename", path);
  }
  log.logError("Failed to get zip entry file info.");
  setReady(false);
  return false;
}

void ZipEntryFile::takeFileInfo(FileInfo& info, LogSink& log) {
  fileSize = static_cast<std::uint64_t>(info.size);
  fileAttributes = info.attributes;
  info.getDosDateTime(fileDosDate, fileDosTime, &log);
}

void ZipEntryFile::getSourceFileTime(CalendarTime& out) {
  NullLog quiet;
  out.setFromDosDateTime(fileDosDate, fileDosTime, &quiet);
  normalizeCalendarTime(out);
}

bool ZipEntryFile::writeLfhAndData(Output& out, bool& notFound, bool& accessDenied, ProgressMonitor* monitor,
                                   LogSink& log, bool verbose) {
  LogContextGuard context(&log, "file_writeLfhAndData");
  notFound = false;
  accessDenied = false;
  if (isNullEntry()) {
    if (verbose) log.logInfo("Entry is null.");
    return true;
  }
  if (!zipSystem) return false;
  if (zipSystem->resetArchiveBit && kind != kNewDir) {
    const int attributes = FileSys::getAttributesUtf8(path.getString());
    if (attributes != -1 && (attributes & 0x20)) FileSys::setAttributesUtf8(path.getString(), attributes & ~0x20);
  }
  if (fileAttributes & 0x10) {
    isDir = 1;
    if (zipSystem->flattenPaths) return true;
    MemDataSource empty;
    LogContextGuard timed(&log, "zipSourceEntry");
    return writeEntryFromSource(empty, 0, out, monitor, log);
  }
  FileDataSource source;
  if (!source.openFileUtf8(path.getString(), &log)) {
    accessDenied = source.accessDenied;
    // The open tells a missing folder from other failures, not a missing
    // file.
    notFound = source.pathNotFound || (!accessDenied && !FileSys::fileExistsUtf8(path.getString(), nullptr));
    setReady(false);
    return false;
  }
  LogContextGuard timed(&log, "zipSourceEntry");
  return writeEntryFromSource(source, fileSize, out, monitor, log);
}
