/*
 * Answers queries about an entry of an opened archive from its central directory record, which is
 * parsed on first need and kept in centralDirInfo. The getters go through ensureCentralDirLoaded
 * and fall back to 0, false or empty text when the record cannot be read, or to the current time
 * for the file time. The local header comes second, because its loader fills in the same info
 * object. A name or comment set on the entry goes before the stored one.
 */
#include "toolkit/zip/zip_entry_mapped.h"

#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/zip/zip_system.h"

ZipEntryMapped::~ZipEntryMapped() = default;

ZipEntryMapped* ZipEntryMapped::createFromCentralDir(ZipSystem* system, std::int32_t archiveDataId, LogSink&) {
  if (!system) return nullptr;
  auto* entry = new (std::nothrow) ZipEntryMapped();
  if (!entry) return nullptr;
  if (!entry->attach(system, archiveDataId)) {
    delete entry;
    return nullptr;
  }
  entry->setReady(true);
  return entry;
}

MemoryData* ZipEntryMapped::archiveData() { return zipSystem ? zipSystem->findArchiveData(archiveDataId) : nullptr; }

bool ZipEntryMapped::loadCentralDir(LogSink& log) {
  // Later calls end here without touching the archive data, so values once loaded can still be
  // answered after that data is gone.
  if (centralDirInfo && centralDirInfo->centralLoaded) return true;
  MemoryData* data = archiveData();
  if (!data) return false;
  // An info object left by a failed load is used again; the load is repeated as long as
  // centralLoaded is not set.
  if (!centralDirInfo) centralDirInfo.reset(new (std::nothrow) ZipCentralDirInfo());
  if (!centralDirInfo) return false;
  return loadCentralDirInfo(*centralDirInfo, *data, centralRecordPos, static_cast<std::uint32_t>(zipSystem->oemCodePage),
                            log);
}

bool ZipEntryMapped::ensureCentralDirLoaded() {
  if (centralDirInfo && centralDirInfo->centralLoaded) return true;
  NullLog quiet;
  return loadCentralDir(quiet);
}

bool ZipEntryMapped::ensureLocalHeaderLoaded(LogSink& log) {
  if (!loadCentralDir(log)) return false;
  if (centralDirInfo->localLoaded) return true;
  MemoryData* data = archiveData();
  return data &&
         loadLocalFileHeader(*centralDirInfo, *data, static_cast<std::uint32_t>(zipSystem->oemCodePage), log);
}

std::uint32_t ZipEntryMapped::getCrc32() { return ensureCentralDirLoaded() ? centralDirInfo->header.crc32 : 0; }

void ZipEntryMapped::getFileName(CharBuilder& out) {
  out.clear();
  if (name)
    out.setSb(*name);
  else if (ensureCentralDirLoaded())
    out.setSb(centralDirInfo->decodedName());
}

void ZipEntryMapped::getFileNameHex(CharBuilder& out) {
  out.clear();
  // These are the raw name bytes of the record, neither decoded nor replaced by a name set later.
  if (ensureCentralDirLoaded())
    out.appendHexBytes(centralDirInfo->rawName.getString(), centralDirInfo->rawName.getSize(), false);
}

std::uint64_t ZipEntryMapped::getCompressedSize64() {
  return ensureCentralDirLoaded() ? centralDirInfo->header.compressedSize : 0;
}

std::uint64_t ZipEntryMapped::getUncompressedSize64() {
  return ensureCentralDirLoaded() ? centralDirInfo->header.uncompressedSize : 0;
}

std::int32_t ZipEntryMapped::getCompressionLevel() {
  // The level is not read from the record: an entry with method 0 reports 0, any other reports 6.
  return ensureCentralDirLoaded() && centralDirInfo->actualMethod != 0 ? 6 : 0;
}

std::int32_t ZipEntryMapped::getCompressionMethod() {
  return ensureCentralDirLoaded() ? centralDirInfo->actualMethod : 0;
}

bool ZipEntryMapped::isDirectory() {
  if (!ensureCentralDirLoaded()) return false;
  const ZipCentralDirHeader& h = centralDirInfo->header;
  // Either the DOS directory attribute 0x10 is set, or the entry is empty and its raw name ends in
  // a slash: "docs/" with size 0 is a directory even when its attributes are 0.
  return (h.externalAttributes & 0x10) || (h.uncompressedSize32 == 0 && centralDirInfo->rawName.lastChar() == '/');
}

bool ZipEntryMapped::isWinZipAesByExtra() { return ensureCentralDirLoaded() && centralDirInfo->encryption == 4; }

std::uint32_t ZipEntryMapped::getAesKeyLength() { return isWinZipAesByExtra() ? centralDirInfo->keyLength : 0; }

void ZipEntryMapped::getSourceFileTime(CalendarTime& out) {
  if (!ensureCentralDirLoaded()) {
    out.setCurrentLocal();
    return;
  }
  NullLog quiet;
  out.setFromDosDateTime(centralDirInfo->header.date, centralDirInfo->header.time, &quiet);
  normalizeCalendarTime(out);
}

void ZipEntryMapped::getComment(CharBuilder& out) {
  out.clear();
  if (comment)
    out.setSb(*comment);
  else if (ensureCentralDirLoaded() && centralDirInfo->hasComment)
    out.setSb(centralDirInfo->comment);
}

bool ZipEntryMapped::isAesEncrypted(LogSink& log) {
  return loadCentralDir(log) && centralDirInfo->header.method == kZipMethodWinZipAes;
}

bool ZipEntryMapped::isPasswordProtected(LogSink& log) {
  if (!loadCentralDir(log)) return false;
  const ZipCentralDirHeader& h = centralDirInfo->header;
  // True only for traditional PKWARE encryption. The encrypted flag is set for AES and strong
  // encryption as well, so those two are ruled out.
  return h.method != kZipMethodWinZipAes && !(h.flags & kZipFlagStrongEncryption) && (h.flags & kZipFlagEncrypted);
}
