/*
 * Keeps what zip entries have in common: name, comment, DOS time, flags and a counted reference to
 * the archive's ZipSystem, taken in attach and given back in clear. Where it has no data of its
 * own to go by, it answers with neutral values such as zero sizes and no encryption. Names are
 * held with forward slashes and become file system paths only when a target is built or checked. A
 * time stored by setFileTime takes precedence in getFileTime over the source's time.
 */
#include "toolkit/zip/zip_entry.h"

#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/r250.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

// Assigning a freshly built value restores the initial state of each member, so a member added
// later needs no line here.
void ZipWriteInfo::reset() {
  *this = ZipWriteInfo();
}

ZipEntry::ZipEntry(std::uint8_t k) : kind(k), entryId(R250::nextUniqueId()) {}

ZipEntry::~ZipEntry() {
  clear();
  entryTag = 0;
}

bool ZipEntry::attach(ZipSystem* system, std::int32_t dataId) {
  if (!system) return false;
  // This reference keeps the system alive while the entry points to it; clear gives it back. A
  // null system is refused with the entry unchanged.
  system->incRef();
  zipSystem = system;
  archiveDataId = dataId;
  return true;
}

void deleteZipEntry(ZipEntry* entry) { ObjectBase::checkedDelete(entry); }

void ZipEntry::clear() {
  if (zipSystem) {
    ZipSystem* system = zipSystem;
    // The pointer is dropped before the release, so if decRef leads back to this entry, it finds
    // no system to release a second time.
    zipSystem = nullptr;
    system->decRef();
  }
  kind = kNull;
  entryId = 0;
  archiveDataId = 0;
  timeSet = 0;
  stateBits = 0;
  dosTime = 0;
  dosDate = 0;
  textFlagSet = 0;
  textFlag = 0;
  comment.reset();
  name.reset();
}

void ZipEntry::copyFrom(ZipEntry& other) {
  if (&other == this) return;
  // The kind, the system reference and archiveDataId are not copied: this entry stays tied to its
  // own archive and takes over the other's id, times, texts and flags.
  entryId = other.entryId;
  timeSet = other.timeSet;
  dosTime = other.dosTime;
  dosDate = other.dosDate;
  comment.reset(other.comment ? CharBuilder::createNewCopy(*other.comment) : nullptr);
  if (other.name) {
    name.reset(CharBuilder::createNewCopy(*other.name));
  } else if (!name) {
    // The other entry holds no name text, so it is asked through getFileName. This happens only if
    // there is no name here either; an existing one is kept.
    name.reset(CharBuilder::createNew());
    if (name) other.getFileName(*name);
  }
  textFlagSet = other.textFlagSet;
  textFlag = other.textFlag;
  stateBits = other.stateBits;
  compressionLevel = other.compressionLevel;
}

bool ZipEntry::assignName(const char* utf8) {
  if (!name) name.reset(CharBuilder::createNew());
  // Null text is stored as an empty name, and false means that memory for the text could not be
  // had or the text could not be set.
  if (!name || !name->setString(utf8 ? utf8 : "")) return false;
  // Names are kept with '/' whatever the caller used, so "docs\a.txt" is stored as "docs/a.txt".
  name->replaceChar('\\', '/');
  return true;
}

bool ZipEntry::setName(MultiString& text) { return assignName(text.getUtf8()); }

bool ZipEntry::setNameUtf8(const char* utf8) { return assignName(utf8); }

std::uint32_t ZipEntry::getCrc32() { return 0; }

void ZipEntry::getFileName(CharBuilder& out) {
  out.clear();
  if (name) out.setSb(*name);
}

void ZipEntry::getFileNameHex(CharBuilder& out) {
  out.clear();
  if (name) out.appendHexBytes(name->getString(), name->getSize(), false);
}

std::uint64_t ZipEntry::getCompressedSize64() { return 0; }
std::uint64_t ZipEntry::getUncompressedSize64() { return 0; }
std::int32_t ZipEntry::getCompressionLevel() { return compressionLevel; }

void ZipEntry::setCompressionLevel(std::int32_t level) {
  // The limits apply before the value is narrowed to a byte: -1 gives 0 and 12 gives 9, whereas a
  // bare cast would turn 257 into 1.
  compressionLevel = static_cast<std::uint8_t>(level < 0 ? 0 : level > 9 ? 9 : level);
}

std::int32_t ZipEntry::getCompressionMethod() { return kZipMethodDeflate; }
void ZipEntry::setCompressionMethod(std::int32_t) {}
bool ZipEntry::isDirectory() { return kind == kNewDir; }
bool ZipEntry::isWinZipAesByExtra() { return false; }
std::uint32_t ZipEntry::getAesKeyLength() { return 0; }

// There is no source file to ask at this level, so the current local time stands in.
void ZipEntry::getSourceFileTime(CalendarTime& out) { out.setCurrentLocal(); }

void ZipEntry::getFileTime(CalendarTime& out) {
  if (!timeSet) {
    getSourceFileTime(out);
    return;
  }
  NullLog log;
  out.setFromDosDateTime(dosDate, dosTime, &log);
  normalizeCalendarTime(out);
}

void ZipEntry::setFileTime(CalendarTime& time) {
  CalendarTime local;
  // The conversion runs on a copy, which leaves the caller's time unchanged.
  local.copyFrom(time);
  NullLog log;
  local.toDosDateTime(true, dosDate, dosTime, &log);
  // From now on getFileTime answers from the DOS fields instead of asking the source.
  timeSet = 1;
}

void ZipEntry::getComment(CharBuilder& out) {
  out.clear();
  if (comment) out.setSb(*comment);
}

void ZipEntry::setComment(const CharBuilder& text) {
  if (!comment) comment.reset(CharBuilder::createNew());
  // If the text object could not be created, the entry simply stays without a comment.
  if (comment) comment->setSb(text);
}

std::uint32_t ZipEntry::getFileAttributes() { return 0x80; }
ZipWriteInfo* ZipEntry::getWriteInfo() { return nullptr; }
ByteBuffer* ZipEntry::getDataBuffer() { return nullptr; }
bool ZipEntry::isPasswordProtected(LogSink&) { return false; }
bool ZipEntry::isAesEncrypted(LogSink&) { return false; }

bool ZipEntry::buildUnicodePathExtra(const CharBuilder& storedName, ByteBuffer& out, LogSink&) {
  out.clear();
  if (!name) return false;
  // The field's name stands for the header's, so a folder's ends in '/'
  // there as well.
  if (storedName.lastChar() == '/' && name->lastChar() != '/') {
    // The slash is added to a copy, so the entry's own name keeps its form: a stored "docs/" with
    // the name "docs" gives "docs/" in the field.
    CharBuilder folder;
    if (!folder.setSb(*name) || !folder.appendChar('/')) return false;
    return zipAppendUnicodePathExtra(out, storedName, folder);
  }
  return zipAppendUnicodePathExtra(out, storedName, *name);
}

bool ZipEntry::writeLfhAndData(Output&, bool& notFound, bool& accessDenied, ProgressMonitor*, LogSink&, bool) {
  // Nothing is written at this level; both flags are cleared so that the caller does not read old
  // values beside the success.
  notFound = false;
  accessDenied = false;
  return true;
}

bool ZipEntry::writeCentralDirEntry(Output& out, ProgressMonitor* monitor, LogSink& log, bool verbose) {
  return base_writeCentralDirEntry(out, monitor, log, verbose);
}

void ZipEntry::buildTargetPath(MultiString& baseDir, bool stripDirectory, MultiString& out) {
  CharBuilder entryName;
  getFileName(entryName);
  if (stripDirectory) entryName.stripDirectory();
  MultiString relative;
  relative.setUtf8Sb(entryName);
  FileSys::combinePath(baseDir, relative, out);
}

bool ZipEntry::targetExists(MultiString& baseDir, LogSink&, bool discardPath) {
  MultiString target;
  CharBuilder relative;
  NullLog quiet;
  // A name that could leave the base names no file; its extraction fails.
  if (!buildSafeTargetPath(baseDir, discardPath, target, relative, quiet)) return false;
  // A missing file is the usual answer, not a fault worth a log line.
  return FileSys::fileExistsUtf8(target.getUtf8(), &quiet);
}

bool ZipEntry::isNewerThanTarget(MultiString& baseDir, bool discardPath) {
  // Only mapped entries are compared by time; the other kinds count as newer.
  if (kind != kMapped) return true;
  MultiString target;
  CharBuilder relative;
  NullLog log;
  if (!buildSafeTargetPath(baseDir, discardPath, target, relative, log)) return true;
  FileTime64 targetTime;
  // Without a usable path or a readable target time there is nothing to compare, so the entry
  // counts as newer.
  if (!FileSys::getLastModTime(target, targetTime, &log)) return true;
  CalendarTime source;
  // The source's time is used directly, so a time stored by setFileTime plays no part here.
  getSourceFileTime(source);
  FileTime64 sourceTime;
  source.toFileTime64(sourceTime);
  // Only whole seconds are compared, and equal times do not count as newer.
  return sourceTime.seconds > targetTime.seconds;
}
