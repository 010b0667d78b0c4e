// Writing the whole archive: every entry's local header and data, then the
// central directory, the Zip64 end records when needed, the end record and
// the comment; to a file through a temporary file beside it, or into
// memory.
#include <memory>

#include "toolkit/compress/chunked_output.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/file_handle.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

constexpr std::uint32_t kWriteGathering = 256 * 1024;

void fireInfo(ProgressEventSink* sink, const char* name, const char* value) {
  ProgressMonitor::fireProgressInfo(sink, name, value);
}

// Entries the archive pass writes at all.
bool isWritable(ZipEntry* e, const ZipSystem& system) {
  return e && !e->isNullEntry() && !(system.flattenPaths && e->isDirectory());
}

}  // namespace

bool ZipImpl::writeZipToOutput(Output& out, bool stopAfterCentralDir, std::uint64_t& centralDirOffset,
                               std::uint32_t& centralDirSize, std::uint32_t& numRecords, ProgressEventSink* sink,
                               LogSink& log, bool verbose) {
  centralDirOffset = 0;
  centralDirSize = 0;
  numRecords = 0;
  if (!m_zipSystem) return false;
  ZipSystem& system = *m_zipSystem;
  log.logDataInt("oemCodePage", system.oemCodePage);
  log.logDataInt("encryption", getEncryption());
  log.logDataInt("passwordProtected", getTraditionalEncryption() ? 1 : 0);

  if (system.encryption != 0 && system.encryptPassword.isEmpty()) {
    if (system.decryptPassword.isEmpty()) {
      log.logError("Cannot create encrypted zip without a password.");
      return false;
    }
    log.logInfo("No encrypt password, using decrypt password for encryption.");
    system.encryptPassword.copyFrom(system.decryptPassword);
  }

  if (system.encryption >= 1 && system.encryption <= 3) {
    log.logInfo("This kind of encryption is written as WinZip AES.");
    log.logDataInt("cipherKeyLength", system.cipherKeyLength);
  }

  const std::uint64_t total = totalUncompressedSize();
  log.logDataInt64("totalSize64", static_cast<std::int64_t>(total));
  ProgressMonitorPtr monitor(sink, static_cast<std::uint32_t>(getHeartbeatMs()),
                             static_cast<std::uint32_t>(getPercentDoneScale()), static_cast<std::int64_t>(total));
  const std::int32_t n = system.numEntries();
  if (verbose) log.logDataInt("numEntries", n);

  std::uint32_t numFailed = 0;
  CharBuilder entryName;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = system.getEntryAt(i);
    if (!isWritable(e, system)) continue;
    e->setSkipped(false);
    e->getFileName(entryName);
    const bool dir = e->isDirectory();
    if (sink && !dir) {
      bool exclude = false;
      sink->toBeZipped(entryName.getString(), static_cast<std::int64_t>(e->getUncompressedSize64()), &exclude);
      if (exclude) {
        e->setSkipped(true);
        continue;
      }
    }
    if (!e->textFlagSet) e->textFlag = system.defaultTextFlag ? 1 : 0;
    if (e->getCompressionLevel() == 6) e->setCompressionLevel(system.compressionLevel);

    bool notFound = false, accessDenied = false;
    const bool written = e->writeLfhAndData(out, notFound, accessDenied, monitor.get(), log, verbose);
    if (out.failed) {
      log.logError("Output failed.");
      return false;
    }
    if (!written) {
      e->setReady(false);
      if (accessDenied) fireInfo(sink, "fileAccessDenied", entryName.getString());
      if (notFound) fireInfo(sink, "fileNotFound", entryName.getString());
      if (accessDenied && system.ignoreAccessDenied) {
        log.logInfo("File skipped because access denied");
        log.logDataSb("skippedEntry", entryName);
      } else {
        log.logError(notFound ? "Source file not found." : accessDenied ? "Access to the source file denied."
                                                                        : "Failed to write entry.");
        log.logDataSb("failedEntry", entryName);
        ++numFailed;
      }
    }
    if (monitor.abortCheck(&log)) return false;
    if (written && sink && !dir) {
      // What the writer measured, where it keeps a record of it.
      const ZipWriteInfo* info = e->getWriteInfo();
      const std::uint64_t size = info ? info->uncompressedSize : e->getUncompressedSize64();
      const std::uint64_t compressed = info ? info->compressedSize : e->getCompressedSize64();
      bool abort = false;
      sink->fileZipped(entryName.getString(), static_cast<std::int64_t>(size), static_cast<std::int64_t>(compressed),
                       &abort);
      if (abort) return false;
      fireInfo(sink, "fileZipped", entryName.getString());
    }
  }

  if (verbose) {
    log.logInfo("----------------------------");
    log.logInfo("Writing central directory...");
    log.logInfo("----------------------------");
  }
  const std::uint64_t start = static_cast<std::uint64_t>(out.getPosition());
  centralDirOffset = start;
  std::uint16_t version = kZipVersionZip64;
  std::uint64_t count = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    ZipEntry* e = system.getEntryAt(i);
    if (!isWritable(e, system) || !e->isReady() || e->isSkipped()) continue;
    const ZipWriteInfo* info = e->getWriteInfo();
    const std::uint16_t needed = info ? info->versionNeeded : 0;
    if (!e->writeCentralDirEntry(out, monitor.get(), log, verbose) || out.failed) return false;
    if (needed > version) version = needed;
    ++count;
  }
  const std::uint64_t end = static_cast<std::uint64_t>(out.getPosition());
  centralDirSize = static_cast<std::uint32_t>(end - start);
  numRecords = static_cast<std::uint32_t>(count);
  log.logDataUint("szCentralDir", centralDirSize);
  log.logDataInt64("numCentralDirRecords", static_cast<std::int64_t>(count));
  if (stopAfterCentralDir) {
    log.logInfo("Returning after writing central dir.");
    return numFailed == 0;
  }

  bool zip64 = false;
  if (count > 0xFFFF) {
    log.logInfo("Need ZIP64 extension because dirCount > 65535");
    zip64 = true;
  } else if (zipNeeds64(start)) {
    log.logInfo("Need ZIP64 extension because offset to central directory too large for 32-bit.");
    zip64 = true;
  }
  ByteBuffer tail;
  if (zip64) {
    const std::uint64_t p = end;
    log.logDataInt64("Zip64EOD_offset", static_cast<std::int64_t>(p));
    Zip64EndOfCentralDir record;
    record.versionMadeBy = version;
    record.versionNeeded = version;
    record.entriesOnDisk = count;
    record.totalEntries = count;
    record.centralDirSize = p - start;
    record.centralDirOffset = start;
    record.writeTo(tail);
    Zip64EndLocator locator;
    locator.zip64EndOffset = p;
    locator.writeTo(tail);
  }

  // The comment in the ANSI code page, copied here; a comment that code
  // page cannot hold whole is left out rather than written changed.
  ByteBuffer ansi;
  if (comment.getSize() != 0) {
    log.logDataSb("zipComment", comment);
    MultiString commentText;
    commentText.setUtf8Sb(comment);
    const CharBuilder& form = commentText.getAnsiSb();
    if (!commentText.isAnsiValid() || form.getSize() == 0)
      log.logError("Zip comment has non-ANSI characters that will be lost.");
    else
      ansi.append(form.getString(), form.getSize());
  }
  // The record has 16 bits for it.
  const std::uint32_t commentLength = ansi.getSize() > 0xFFFF ? 0xFFFF : ansi.getSize();
  ZipEndOfCentralDir endRecord;
  endRecord.entriesOnDisk = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(count);
  endRecord.totalEntries = endRecord.entriesOnDisk;
  endRecord.centralDirSize = centralDirSize;
  endRecord.centralDirOffset = start;
  endRecord.commentLength = static_cast<std::uint16_t>(commentLength);
  endRecord.writeTo(tail);
  tail.append(ansi.getData(), commentLength);
  if (!out.writeDbPM(tail, monitor.get(), &log)) return false;
  if (verbose) log.logInfo("Finished writing zip");
  if (out.failed) {
    log.logError("Output error.");
    return false;
  }
  if (numFailed) {
    log.logError("Not every entry was written.");
    log.logDataUint("numFailedEntries", numFailed);
    return false;
  }
  system.decryptPassword.copyFrom(system.encryptPassword);
  return true;
}

bool ZipImpl::writeToTempThenReplace(MultiString& tempPath, LogSink& log) {
  tempPath.clear();
  CharBuilder folder;
  if (!FileSys::ensureFileUtf8(fileName.getUtf8(), folder, &log)) {
    log.logError("Error in auto-creating directories to target zip path.");
    return false;
  }
  MultiString dir;
  dir.copyFrom(fileName);
  FileSys::stripFilename(dir);
  log.logDataMs("tempDir_ifNeeded", dir);
  CharBuilder path;
  if (!FileSys::getTempFilenameUtf8("vxz", dir.getUtf8(), path, &log)) {
    log.logError("Failed to get temporary filename (A)");
    return false;
  }
  tempPath.setUtf8Sb(path);
  log.logDataSb("tempZipPath", path);
  return true;
}

bool ZipImpl::moveFromTempZipToTarget(MultiString& tempPath, LogSink& log) {
  log.logInfo("Moving just-created temp zip to target...");
  log.logDataMs("tempZipPath", tempPath);
  log.logDataMs("targetZipPath", fileName);
  const bool existed = FileSys::fileExistsUtf8(fileName.getUtf8(), nullptr);
  if (!existed) log.logInfo("Moving temp zip to target zip...");
  // One rename either way: the target is never missing or half written.
  if (FileSys::moveFileReplace(tempPath, fileName, &log)) {
    if (!existed) log.logInfo("Successfully moved temp zip to target zip.");
    return true;
  }
  if (existed) {
    log.logError("Unable to replace the existing zip with the new zip.");
    log.logError("One possibility is that an anti-virus program, such as McAfee, currently has the zip open.");
    // The new archive stays in the temporary file: the model it came from
    // may have been released already.
    return false;
  }
  log.logError("Failed to move temp zip to target.");
  log.logInfo("Removing temp zip...");
  FileSys::deleteFile(tempPath, nullptr);
  return false;
}

bool ZipImpl::writeZipToFile(ProgressEventSink* sink, LogSink& log) {
  log.logDataMs("targetZipPath", fileName);
  if (!openedPath.isEmpty()) log.logDataMs("openedZipPath", openedPath);
  const bool replacesOpened = !openedPath.isEmpty() && FileSys::isSameFile(fileName, openedPath);

  MultiString tempPath;
  if (!writeToTempThenReplace(tempPath, log)) return false;
  int kind = 0;
  std::unique_ptr<FileHandle> handle(FileSys::openForWrite(tempPath, true, false, kind, &log));
  if (!handle) {
    log.logError("Failed to create output file.");
    FileSys::deleteFile(tempPath, nullptr);
    return false;
  }
  bool ok = false;
  {
    OutputFile out(tempPath.getUtf8(), *handle);
    if (sink) {
      sink->writeZipBegin();
      fireInfo(sink, "writeZipBegin", "writeZipBegin");
    }
    std::uint64_t offset = 0;
    std::uint32_t size = 0, records = 0;
    {
      LogContextGuard context(&log, "writeZipToOutput");
      // Small entries go out in large writes rather than one or two each.
      ChunkedOutput gathered;
      gathered.setThreshold(kWriteGathering);
      gathered.setTarget(&out);
      ok = writeZipToOutput(gathered, false, offset, size, records, sink, log, log.verbose());
      if (ok && !gathered.flush(nullptr, &log)) {
        log.logError("Output failed.");
        ok = false;
      }
    }
    if (sink) {
      sink->writeZipEnd();
      fireInfo(sink, "writeZipEnd", "writeZipEnd");
    }
    out.closeFile();
  }
  if (!ok) {
    // The target and the archive in memory stay as they were.
    FileSys::deleteFile(tempPath, nullptr);
    return false;
  }
  if (replacesOpened) clearArchive(log);
  LogContextGuard context(&log, "moveFromTempZipToTarget");
  return moveFromTempZipToTarget(tempPath, log);
}

bool ZipImpl::writeZipToSink(ByteBuffer& buffer, ProgressEventSink* sink, LogSink& log) {
  OutputBuffer out(&buffer);
  log.logDataMs("targetZipPath", fileName);
  if (sink) {
    sink->writeZipBegin();
    fireInfo(sink, "writeZipBegin", "writeZipBegin");
  }
  std::uint64_t offset = 0;
  std::uint32_t size = 0, records = 0;
  bool ok;
  {
    LogContextGuard context(&log, "writeZipToOutput");
    ok = writeZipToOutput(out, false, offset, size, records, sink, log, log.verbose());
  }
  if (sink) {
    sink->writeZipEnd();
    fireInfo(sink, "writeZipEnd", "writeZipEnd");
  }
  return ok;
}
