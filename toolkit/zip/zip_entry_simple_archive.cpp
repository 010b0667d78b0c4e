// Every entry kind as one entry of a self-extractor's archive.
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_data_source.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/output_file.h"
#include "toolkit/zip/simple_archive.h"
#include "toolkit/zip/zip_entry_data.h"
#include "toolkit/zip/zip_entry_file.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_system.h"

namespace {

// Entries of an opened archive up to this size are inflated in memory,
// larger ones into a temporary file.
constexpr std::uint64_t kInMemoryLimit = 16u * 1024 * 1024;

}  // namespace

// The fallback for entry kinds that do not override this method: the entry is refused with a
// logged error.
bool ZipEntry::appendToSimpleArchive(SimpleArchive&, ProgressMonitor*, LogSink& log, bool) {
  log.logError("This entry cannot be written to an executable.");
  return false;
}

// The bytes are already in memory, so they go in with one call. The archive gets forward slashes:
// "docs\a.txt" is added as "docs/a.txt".
bool ZipEntryData::appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor*, LogSink& log, bool) {
  CharBuilder entryName;
  getFileName(entryName);
  entryName.replaceAll("\\", "/");
  return archive.addDataNow(entryName.getString(), data.getData(), data.getSize(), log);
}

// A new-directory entry has no file to read and adds only its name; for the others, path says
// where to read and entryName what to call it.
bool ZipEntryFile::appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor* monitor, LogSink& log, bool) {
  CharBuilder entryName;
  getFileName(entryName);
  entryName.replaceAll("\\", "/");
  if (kind == kNewDir) return archive.addDirectory(entryName.getString(), log);
  return archive.addFile(path.getString(), entryName.getString(), monitor, log);
}

// The entry is inflated first and then handed to the archive with its time and attributes, through
// memory or a temporary file depending on its uncompressed size.
bool ZipEntryMapped::appendToSimpleArchive(SimpleArchive& archive, ProgressMonitor* monitor, LogSink& log,
                                           bool verbose) {
  CharBuilder entryName;
  getFileName(entryName);
  CalendarTime calendar;
  getFileTime(calendar);
  FileTime64 time;
  calendar.toFileTime64(time);
  // Only the low byte holds DOS attributes; the upper bits may carry Unix modes. 0x81A40020
  // becomes 0x20.
  const std::uint32_t attributes = getFileAttributes() & 0xFF;
  if (isDirectory()) return archive.addDirectoryEntry(entryName.getString(), time, attributes, log);

  const std::uint64_t size = getUncompressedSize64();
  // An empty entry needs no inflating and no buffer.
  if (size == 0) return archive.addData(entryName.getString(), nullptr, 0, time, attributes, monitor, log);
  if (size <= kInMemoryLimit) {
    ByteBuffer bytes;
    OutputBuffer out(&bytes);
    if (!inflateToOutput2(out, nullptr, log, verbose)) return false;
    return archive.addData(entryName.getString(), bytes.getData(), bytes.getSize(), time, attributes, monitor, log);
  }

  CharBuilder tempPath;
  // The configured temporary directory is used when there is one, otherwise the system's.
  const char* dir = zipSystem && zipSystem->tempDir.getSize() ? zipSystem->tempDir.getString() : nullptr;
  const bool named = dir ? FileSys::getTempFilenameUtf8("vxsa", dir, tempPath, &log)
                         : FileSys::getTempFilenameInTempDirUtf8("vxsa", tempPath, &log);
  if (!named) return false;
  bool ok = false;
  {
    OutputFile* file = OutputFile::createFileUtf8(tempPath.getString(), &log);
    if (file) {
      ok = inflateToOutput2(*file, nullptr, log, verbose);
      // The writer has to be gone before the file is opened again for reading below.
      delete file;
    }
  }
  if (ok) {
    // Scoped to this block so that the source is destroyed before the file is deleted; Windows may
    // refuse to delete a file that is still open.
    FileDataSource source;
    ok = source.openFileUtf8(tempPath.getString(), &log) &&
         archive.addFromSource(entryName.getString(), source, time, attributes, monitor, log);
  }
  // Reached after success and after a failed inflate or add alike, so the temporary file does not
  // outlive the call.
  FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
  return ok;
}
