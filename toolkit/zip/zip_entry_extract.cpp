// Extraction shared by every entry kind: the confined target path, the
// directories made below the base without following links, attributes and
// deferred directory times; and the extraction of data and file entries.
#include <algorithm>
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/zip/zip_entry.h"
#include "toolkit/zip/zip_entry_data.h"
#include "toolkit/zip/zip_entry_file.h"

namespace {

// A first part such as "C:" (a drive) is a way out of the base.
bool isDrivePart(const char* part, std::size_t n) { return std::memchr(part, ':', n) != nullptr; }

}  // namespace

bool ZipExtractDirs::firstFailure(const char* utf8Dir) {
  std::string dir(utf8Dir ? utf8Dir : "");
  if (std::find(m_failed.begin(), m_failed.end(), dir) != m_failed.end()) return false;
  m_failed.push_back(std::move(dir));
  return true;
}

void ZipExtractDirs::deferTime(const char* utf8Dir, const FileTime64& time) {
  m_times.push_back({utf8Dir ? utf8Dir : "", time});
}

bool ZipExtractDirs::applyTimes(LogSink& log) {
  // Deepest first, so that no directory's time is set before one inside it.
  std::stable_sort(m_times.begin(), m_times.end(),
                   [](const DirTime& a, const DirTime& b) { return a.path.size() > b.path.size(); });
  bool ok = true;
  for (const DirTime& d : m_times) {
    MultiString path;
    path.setUtf8(d.path.c_str());
    if (!FileSys::setFileTimesByPath(path, d.time, d.time, d.time, &log)) ok = false;
  }
  m_times.clear();
  return ok;
}

bool ZipEntry::inflateEntry(MultiString&, bool, bool, ZipExtractDirs*, std::int32_t&, ProgressMonitor*, LogSink&,
                            bool) {
  return false;
}

bool ZipEntry::inflateToOutput2(Output&, ProgressMonitor*, LogSink&, bool) { return false; }

bool ZipEntry::buildSafeTargetPath(MultiString& baseDir, bool discardPath, MultiString& out, CharBuilder& relative,
                                   LogSink& log) {
  CharBuilder entryName;
  getFileName(entryName);
  return safeTargetPathFor(entryName, baseDir, discardPath, out, relative, log);
}

bool ZipEntry::safeTargetPathFor(const CharBuilder& entryName, MultiString& baseDir, bool discardPath,
                                 MultiString& out, CharBuilder& relative, LogSink& log) {
  relative.clear();
  const char* name = entryName.getString();
  const std::uint32_t length = entryName.getSize();
  bool refused = length == 0 || std::memchr(name, 0, length) != nullptr || name[0] == '/' || name[0] == '\\';
  // Every part but "." is kept; ".." and a drive refuse the name.
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; !refused && i <= length; ++i) {
    if (i < length && name[i] != '/' && name[i] != '\\') continue;
    const char* part = name + start;
    const std::size_t n = i - start;
    start = i + 1;
    if (n == 0 || (n == 1 && part[0] == '.')) continue;
    if ((n == 2 && part[0] == '.' && part[1] == '.') || (relative.getSize() == 0 && isDrivePart(part, n))) {
      refused = true;
      break;
    }
    if (discardPath) relative.clear();
    if (relative.getSize()) relative.appendChar('\\');
    relative.appendN(part, static_cast<std::uint32_t>(n));
  }
  if (refused || relative.getSize() == 0) {
    log.logError("The entry's name would place it outside the base directory.");
    CharBuilder shown;
    shown.appendN(name, static_cast<std::uint32_t>(std::strlen(name)));
    log.logDataSb("entryName", shown);
    return false;
  }
  // Characters Windows forbids in names become '_', device names such as
  // "con" get a leading '_'.
  MultiString repaired;
  repaired.setUtf8Sb(relative);
  FileSys::repairWindowsFilename(repaired, true, &log);
  relative.clear();
  relative.append(repaired.getUtf8());
  out.copyFrom(baseDir);
  if (!out.isEmpty() && !out.endsWith("\\") && !out.endsWith("/")) out.appendUtf8("\\");
  out.appendSbUtf8(relative);
  return true;
}

bool ZipEntry::makeDirsBelow(MultiString& baseDir, const CharBuilder& relative, bool includeLast,
                             MultiString& failedDir, LogSink& log) {
  MultiString current;
  current.copyFrom(baseDir);
  failedDir.clear();
  if (!current.isEmpty() && !FileSys::ensureDirUtf8(current.getUtf8(), &log)) {
    failedDir.copyFrom(current);
    return false;
  }
  const char* rel = relative.getString();
  const std::uint32_t length = relative.getSize();
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i <= length; ++i) {
    if (i < length && rel[i] != '\\') continue;
    if (i == length && !includeLast) break;
    if (!current.isEmpty() && !current.endsWith("\\") && !current.endsWith("/")) current.appendUtf8("\\");
    current.appendUtf8N(rel + start, i - start);
    start = i + 1;
    NullLog quiet;
    switch (FileSys::getFileKind(current, quiet)) {
      case 2:
        continue;
      case 0: {
        bool created = false;
        if (FileSys::ensureOneDir(current.getUtf8(), created, &log)) continue;
        break;
      }
      case 3:
      case 99:
        log.logError("A link inside the base directory is not followed.");
        log.logDataMs("link", current);
        break;
      default:
        break;
    }
    failedDir.copyFrom(current);
    return false;
  }
  return true;
}

void ZipEntry::reportFailedDir(MultiString& dir, ZipExtractDirs* dirs, LogSink& log) {
  if (dirs && !dirs->firstFailure(dir.getUtf8())) return;
  log.logDataMs("UnzipFailedDir", dir);
}

bool ZipEntry::applyAttributes(MultiString& path, std::uint32_t attributes, bool clearReadOnly, LogSink& log) {
  std::uint32_t a = attributes & 0xFF;
  if (a == 0x20) return true;
  if (clearReadOnly) a &= ~0x01u;
  if (FileSys::setFileAttributes(path, a)) return true;
  log.logError("Failed to set file attributes");
  CharBuilder text("SetFileAttributes: ");
  text.append("the attributes could not be set");
  log.logError(text.getString());
  log.logDataMs("filename", path);
  return false;
}

// Data entries: the bytes held in memory.
bool ZipEntryData::inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool) {
  out.progressByBytes = true;
  if (data.getSize() == 0) return true;
  MemDataSource source;
  source.setData(data.getData(), data.getSize());
  std::uint64_t copied = 0;
  return source.copyToOutputPM(&out, &copied, monitor, &log);
}

bool ZipEntryData::inflateEntry(MultiString& baseDir, bool discardPath, bool, ZipExtractDirs* dirs,
                                std::int32_t& count, ProgressMonitor* monitor, LogSink& log, bool) {
  if (!name || name->getSize() == 0) {
    log.logError("Zip entry has null filename.");
    return false;
  }
  LogContextGuard context(&log, "inflateDataEntry");
  MultiString target, failedDir;
  CharBuilder relative;
  if (!buildSafeTargetPath(baseDir, discardPath, target, relative, log)) return false;
  if (!makeDirsBelow(baseDir, relative, false, failedDir, log)) {
    reportFailedDir(failedDir, dirs, log);
    return false;
  }
  // A link standing where the file goes is replaced, never written through.
  FileSys::deleteFile(target, &log);
  if (!FileSys::writeFile(target, data.getData(), data.getSize(), &log)) {
    log.logDataMs("UnzipFailedFilename", target);
    return false;
  }
  ++count;
  if (monitor && monitor->consumeProgress(data.getSize(), &log)) {
    log.logError("aborted by application");
    return false;
  }
  return true;
}

// File entries: the source file on disk.
bool ZipEntryFile::inflateToOutput2(Output& out, ProgressMonitor* monitor, LogSink& log, bool) {
  out.progressByBytes = true;
  MultiString source;
  source.setUtf8Sb(path);
  FileDataSource file;
  if (!file.openFile(source, &log)) return false;
  std::uint64_t copied = 0;
  return file.copyToOutputPM(&out, &copied, monitor, &log);
}

bool ZipEntryFile::inflateEntry(MultiString& baseDir, bool discardPath, bool, ZipExtractDirs* dirs,
                                std::int32_t& count, ProgressMonitor* monitor, LogSink& log, bool) {
  LogContextGuard context(&log, "inflateFileEntry");
  if (!name || name->getSize() == 0) {
    log.logError("Zip entry has null filename.");
    return false;
  }
  MultiString target, failedDir;
  CharBuilder relative;
  if (!buildSafeTargetPath(baseDir, discardPath, target, relative, log)) return false;
  if (isDirectory()) {
    if (discardPath) return true;
    if (makeDirsBelow(baseDir, relative, true, failedDir, log)) return true;
    reportFailedDir(failedDir, dirs, log);
    return false;
  }
  if (!makeDirsBelow(baseDir, relative, false, failedDir, log)) {
    reportFailedDir(failedDir, dirs, log);
    return false;
  }
  MultiString source;
  source.setUtf8Sb(path);
  FileSys::deleteFile(target, &log);
  if (!FileSys::copyFile(source, target, false, &log)) {
    log.logDataMs("UnzipFailedFilename", target);
    return false;
  }
  ++count;
  if (monitor && monitor->consumeProgress(fileSize, &log)) {
    log.logError("aborted by application");
    return false;
  }
  return true;
}
