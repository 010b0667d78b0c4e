// Opening an archive: finding the end record (and the Zip64 end records)
// near the end of the archive data, then one mapped entry per central
// record. Entry data is never read here.
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/zip/zip_entry_mapped.h"
#include "toolkit/zip/zip_impl.h"
#include "toolkit/zip/zip_records.h"
#include "toolkit/zip/zip_system.h"

namespace {

// The end record, its comment (at most 65,535 bytes) and whatever a writer
// put after it lie within this many bytes of the end.
constexpr std::uint32_t kEndSearchWindow = 0x10400;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

bool hasSignature(const std::uint8_t* p, std::uint32_t signature) { return p && le32(p) == signature; }

// What one end-record candidate says, with its Zip64 records resolved.
struct EndRecord {
  std::uint64_t pos = 0;
  std::uint64_t locatorPos = 0;
  std::uint64_t zip64Pos = 0;
  std::uint64_t count = 0;
  std::uint64_t dirSize = 0;
  std::uint64_t dirPos = 0;
  std::uint16_t commentLength = 0;
  // Where the central directory must end: the first end record after it.
  std::uint64_t dirLimit() const { return zip64Pos ? zip64Pos : pos; }
};

// Reads of the archive data near its end, served from one copy of the
// search window where they fall inside it (a pointer from the archive
// data lasts only until its next read).
class TailReader {
 public:
  TailReader(MemoryData& data, std::uint64_t size) : m_data(data), m_size(size) {}

  bool load(LogSink& log) {
    const std::uint32_t window = m_size < kEndSearchWindow ? static_cast<std::uint32_t>(m_size) : kEndSearchWindow;
    m_base = m_size - window;
    const std::uint8_t* bytes = m_data.getBytesAt(m_base, window, &log);
    return bytes && m_tail.append(bytes, window);
  }
  std::uint64_t base() const { return m_base; }
  std::uint64_t size() const { return m_size; }
  const std::uint8_t* inTail(std::uint64_t pos) const { return m_tail.getData() + (pos - m_base); }

  // n bytes at pos, or null (logged by the archive data when outside it).
  const std::uint8_t* at(std::uint64_t pos, std::uint32_t n, LogSink& log) {
    if (pos > m_size || n > m_size - pos) return nullptr;
    if (pos >= m_base) return inTail(pos);
    return m_data.getBytesAt(pos, n, &log);
  }

 private:
  MemoryData& m_data;
  std::uint64_t m_size;
  std::uint64_t m_base = 0;
  ByteBuffer m_tail;
};

// Reads the Zip64 locator and record in front of the end record at pos.
// False only when their bytes cannot be read; a wrong signature or an
// offset that does not lie before the locator means there are none.
bool readZip64(TailReader& tail, EndRecord& end, ByteBuffer& zip64, LogSink& log) {
  if (end.pos < kZip64LocatorSize + kZip64EndSize) return true;
  const std::uint64_t locatorPos = end.pos - kZip64LocatorSize;
  const std::uint8_t* locator = tail.at(locatorPos, kZip64LocatorSize, log);
  if (!locator) {
    log.logError("Failed to check for Zip64 end-of-central-dir-locator.");
    return false;
  }
  if (!hasSignature(locator, kZip64LocatorSig)) return true;
  const std::uint64_t recordPos = le64(locator + 8);
  if (recordPos > locatorPos - kZip64EndSize) return true;
  const std::uint8_t* record = tail.at(recordPos, kZip64EndSize, log);
  if (!record) {
    log.logError("Failed to read the Zip64 end-of-central-dir-record.");
    return false;
  }
  if (!hasSignature(record, kZip64EndSig)) return true;
  end.locatorPos = locatorPos;
  end.zip64Pos = recordPos;
  zip64.clear();
  return zip64.append(record, kZip64EndSize);
}

// The counts and positions of the candidate at end.pos, the Zip64 values
// where the end record's fields are marked for them.
void readEndFields(const std::uint8_t* e, const ByteBuffer& zip64, EndRecord& end) {
  const std::uint8_t* z = end.zip64Pos ? zip64.getData() : nullptr;
  const std::uint16_t onDisk = le16(e + 8);
  if (z && onDisk == 0xFFFF) {
    end.count = le64(z + 32);
  } else {
    end.count = onDisk;
    if (end.count == 0) end.count = le16(e + 10);
  }
  const std::uint32_t size32 = le32(e + 12);
  end.dirSize = z && size32 == 0xFFFFFFFFu ? le64(z + 40) : size32;
  const std::uint32_t pos32 = le32(e + 16);
  end.dirPos = z && pos32 == 0xFFFFFFFFu ? le64(z + 48) : pos32;
  end.commentLength = le16(e + 20);
}

// How well a candidate stands. It is refused when the directory it names
// does not fit before it (each record takes at least 46 bytes, so a count
// of billions in a small file is refused here). It is sure when its
// directory starts with a central header (or, empty, lies where the end
// records start), and only plausible when its comment just ends the
// archive: an archive with bytes in front of it has offsets that miss,
// but a record planted in a comment ends the archive too.
enum class Standing { kRefused, kPlausible, kSure };

Standing candidateStanding(TailReader& tail, const EndRecord& end, LogSink& log) {
  const std::uint64_t limit = end.dirLimit();
  if (end.dirPos > limit || end.count > (limit - end.dirPos) / kZipCentralHeaderSize) {
    log.logInfo("An end-of-central-dir record names a directory that does not fit in the archive.");
    log.logDataInt64("filePos", static_cast<std::int64_t>(end.pos));
    log.logDataInt64("numCentralDirEntries", static_cast<std::int64_t>(end.count));
    log.logDataInt64("posCentralDir", static_cast<std::int64_t>(end.dirPos));
    return Standing::kRefused;
  }
  NullLog quiet;
  if (end.count == 0 ? end.dirPos == limit : hasSignature(tail.at(end.dirPos, 4, quiet), kZipCentralHeaderSig))
    return Standing::kSure;
  return end.pos + kZipEndSize + end.commentLength == tail.size() ? Standing::kPlausible : Standing::kRefused;
}

// The walk's step past a header: it stops at a data descriptor (the
// data's length is unknown) or a name it cannot read.
bool walkName(MemoryData& data, std::uint64_t pos, std::uint16_t flags, std::uint16_t nameLength, LogSink& log) {
  if (flags & kZipFlagDataDescriptor) {
    log.logInfo("Has data descriptor.");
    return false;
  }
  const std::uint8_t* name = nameLength ? data.getBytesAt(pos, nameLength, &log) : nullptr;
  if (nameLength && !name) {
    log.logError("Failed to get filename data.");
    return false;
  }
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(name), nameLength);
  log.logDataSb("filename", text);
  return true;
}

}  // namespace

void ZipImpl::resetPositions() {
  endRecordPos = zip64LocatorPos = zip64EndPos = 0;
  centralDirPos = centralDirCount = centralDirSize = 0;
}

bool ZipImpl::openZip(MultiString& path, bool keepExisting, ProgressMonitor* monitor, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "openZip");
  log.logDataMs("zipPath", path);
  log.logDataInt("oemCodePage", m_zipSystem ? m_zipSystem->oemCodePage : 0);
  const std::uint32_t start = tickCount();
  resetPositions();
  openedPath.clear();
  if (!keepExisting && m_zipSystem) m_zipSystem->clearZipSystem(log);
  fileName.copyFrom(path);
  if (!m_zipSystem) return false;

  MemoryData* data = nullptr;
  {
    LockGuard systemLock(m_zipSystem);
    if (keepExisting) {
      // A further archive in the same model gets an id of its own, so that
      // its entries never read the bytes of the first.
      data = MemoryData::create();
      if (data) {
        data->ownerNumber = nextInstanceNumber();
        m_zipSystem->addArchiveData(data);
        if (m_zipSystem->findArchiveData(data->ownerNumber) != data) {
          ObjectBase::checkedDelete(data);
          data = nullptr;
        }
      }
    } else {
      data = m_zipSystem->replaceCurrentArchiveData(m_instanceNumber);
    }
  }
  if (!data) {
    log.logError("No mapped zip (4)");
    return false;
  }
  if (!data->setFromFile(path.getUtf8(), &log) || !openFromMemData(*data, monitor, log)) return false;
  log.logElapsedMs("timeToOpenMillisec", start);
  if (m_zipSystem->encryption != 0) {
    log.logDataInt("encryption", m_zipSystem->encryption);
    log.logDataInt("keyLength", m_zipSystem->cipherKeyLength);
  }
  return true;
}

bool ZipImpl::openZipImage(const void* bytes, std::uint32_t length, ProgressMonitor* monitor, LogSink& log) {
  LockGuard lock(this);
  if (!m_zipSystem) return false;
  if (length == 0 || !bytes) {
    log.logError("Data length must be > 0");
    return false;
  }
  log.logDataInt("oemCodePage", m_zipSystem->oemCodePage);
  auto* copy = static_cast<std::uint8_t*>(heapBlockAlloc(static_cast<std::size_t>(length) + 32));
  if (!copy) {
    log.logError("Failed to copy zip in-memory zip image.");
    log.logDataUint("numBytes", length);
    return false;
  }
  std::memcpy(copy, bytes, length);
  clearArchive(log);
  MemoryData* data = nullptr;
  {
    LockGuard systemLock(m_zipSystem);
    data = m_zipSystem->replaceCurrentArchiveData(m_instanceNumber);
  }
  if (!data) {
    heapBlockFree(copy);
    return false;
  }
  data->setData(copy, length);
  data->setOwned(true);
  if (!openFromMemData(*data, monitor, log)) return false;
  if (m_zipSystem->encryption != 0) {
    log.logDataInt("encryption", m_zipSystem->encryption);
    log.logDataInt("keyLength", m_zipSystem->cipherKeyLength);
  }
  return true;
}

bool ZipImpl::openFromMemData(MemoryData& data, ProgressMonitor*, LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "openFromMemData");
  if (!m_zipSystem) return false;
  if (!locateCentralDir(data, log)) {
    log.logError("Failed to get central dir locations.");
    return false;
  }
  const std::uint64_t limit = zip64EndPos ? zip64EndPos : endRecordPos;
  std::uint64_t pos = centralDirPos;
  for (std::uint64_t i = 0; i < centralDirCount; ++i) {
    // Records must stay in front of the end records.
    const std::uint8_t* record =
        pos <= limit && limit - pos >= kZipCentralHeaderSize ? data.getBytesAt(pos, kZipCentralHeaderSize, &log)
                                                             : nullptr;
    if (!record) {
      log.logError("Failed to access Nth central directory header.");
      log.logDataInt64("index", static_cast<std::int64_t>(i));
      log.logDataInt64("filePos", static_cast<std::int64_t>(pos));
      return false;
    }
    if (!hasSignature(record, kZipCentralHeaderSig)) {
      log.logInfo("Did not find central file header signature.");
      log.logDataInt64("index", static_cast<std::int64_t>(i));
      log.logDataInt64("filePos", static_cast<std::int64_t>(pos));
      return false;
    }
    const std::uint64_t next = pos + kZipCentralHeaderSize + le16(record + 28) + le16(record + 30) + le16(record + 32);
    ZipEntryMapped* entry = ZipEntryMapped::createFromCentralDir(m_zipSystem, data.ownerNumber, log);
    if (!entry) return false;
    entry->centralRecordPos = pos;
    if (!m_zipSystem->addEntry(entry)) return false;
    pos = next;
    if (log.verbose()) {
      LogContextGuard preload(&log, "preLoadEntryInfo");
      log.logDataInt64("index", static_cast<std::int64_t>(i));
      entry->ensureLocalHeaderLoaded(log);
    }
  }
  m_zipSystem->detectEncryption(log);
  return true;
}

bool ZipImpl::locateCentralDir(LogSink& log) {
  LockGuard lock(this);
  if (!m_zipSystem) return false;
  MemoryData* data = m_zipSystem->findArchiveData(m_instanceNumber);
  if (!data) {
    log.logError("No mapped zip (2)");
    return false;
  }
  return locateCentralDir(*data, log);
}

bool ZipImpl::locateCentralDir(MemoryData& data, LogSink& log) {
  resetPositions();
  TailReader tail(data, data.size());
  if (tail.size() < kZipEndSize) {
    log.logError("Failed to find end-of-central-directory-record.");
    return false;
  }
  if (!tail.load(log)) {
    log.logError("Failed to read end chunk.");
    return false;
  }

  // Backwards from the last place a whole end record fits: the first sure
  // candidate is the end record, else the first plausible one.
  EndRecord end;
  ByteBuffer zip64;
  bool found = false;
  EndRecord plausible;
  bool havePlausible = false;
  for (std::uint64_t p = tail.size() - kZipEndSize + 1; p-- > tail.base();) {
    const std::uint8_t* e = tail.inTail(p);
    if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6) continue;
    EndRecord candidate;
    candidate.pos = p;
    if (!readZip64(tail, candidate, zip64, log)) return false;
    readEndFields(e, zip64, candidate);
    const Standing standing = candidateStanding(tail, candidate, log);
    if (standing == Standing::kSure) {
      end = candidate;
      found = true;
      break;
    }
    if (standing == Standing::kPlausible && !havePlausible) {
      plausible = candidate;
      havePlausible = true;
    }
  }
  if (!found && havePlausible) {
    end = plausible;
    found = true;
  }
  if (!found) {
    log.logError("Failed to find end-of-central-directory-record.");
    return false;
  }

  endRecordPos = end.pos;
  zip64LocatorPos = end.locatorPos;
  zip64EndPos = end.zip64Pos;
  if (zip64LocatorPos) log.logInfo("Found Zip64 end-of-central-dir-locator.");
  if (zip64EndPos) log.logInfo("Found Zip64 end-of-central-dir-record.");
  centralDirCount = end.count;
  centralDirSize = end.dirSize;
  centralDirPos = end.dirPos;
  log.logDataInt64(zip64EndPos ? "numCentralDirEntries64" : "numCentralDirEntries",
                   static_cast<std::int64_t>(centralDirCount));
  log.logDataInt64(zip64EndPos ? "szCentralDir64" : "szCentralDir", static_cast<std::int64_t>(centralDirSize));
  log.logDataInt64(zip64EndPos ? "posCentralDir64" : "posCentralDir", static_cast<std::int64_t>(centralDirPos));

  if (end.commentLength != 0) {
    log.logDataInt("commentLen", end.commentLength);
    const std::uint8_t* text = tail.at(end.pos + kZipEndSize, end.commentLength, log);
    if (!text) {
      log.logError("Failed to read the zip file comment.");
      return false;
    }
    comment.clear();
    comment.appendN(reinterpret_cast<const char*>(text), end.commentLength);
    log.logDataSb("comment", comment);
  }
  return true;
}

bool ZipImpl::forwardWalk(LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "forwardWalk");
  if (!m_zipSystem) return false;
  MemoryData* data = m_zipSystem->findArchiveData(m_instanceNumber);
  if (!data) {
    log.logError("No mapped zip (3)");
    return false;
  }
  std::uint64_t pos = 0;
  for (const std::uint8_t* sig; (sig = data->getBytesAt(pos, 4, nullptr)) != nullptr;) {
    const std::uint32_t signature = le32(sig);
    if (signature == kZipLocalHeaderSig) {
      LogContextGuard record(&log, "LocalFileHeader");
      log.logDataInt64("pos64", static_cast<std::int64_t>(pos));
      const std::uint8_t* bytes = data->getBytesAt(pos, kZipLocalHeaderSize, &log);
      if (!bytes) break;
      ZipLocalFileHeader h;
      h.parse(bytes);
      log.logDataInt("compressionMethod", h.method);
      log.logDataInt64("compressedSize", static_cast<std::int64_t>(h.compressedSize32));
      pos += kZipLocalHeaderSize;
      if (!walkName(*data, pos, h.flags, h.nameLength, log)) break;
      pos += static_cast<std::uint64_t>(h.nameLength) + h.extraLength + h.compressedSize32;
    } else if (signature == kZipCentralHeaderSig) {
      LogContextGuard record(&log, "CentralDirHeader");
      log.logDataInt64("pos64", static_cast<std::int64_t>(pos));
      const std::uint8_t* bytes = data->getBytesAt(pos, kZipCentralHeaderSize, &log);
      if (!bytes) break;
      ZipCentralDirHeader h;
      h.parse(bytes);
      log.logDataInt("compressionMethod", h.method);
      log.logDataInt64("localHeaderOffset", static_cast<std::int64_t>(h.localHeaderOffset32));
      pos += kZipCentralHeaderSize;
      if (!walkName(*data, pos, h.flags, h.nameLength, log)) break;
      pos += static_cast<std::uint64_t>(h.nameLength) + h.extraLength + h.commentLength;
      const std::uint8_t* local = data->getBytesAt(h.localHeaderOffset32, kZipLocalHeaderSize, &log);
      if (!local) {
        log.logError("Failed to get local file header as referenced from the central dir header.");
        break;
      }
      LogContextGuard referenced(&log, "referencedLfh");
      ZipLocalFileHeader l;
      l.parse(local);
      log.logDataInt("compressionMethod", l.method);
    } else if (signature == kZipEndSig) {
      LogContextGuard record(&log, "CentralDirHeader");
      log.logDataInt64("pos64", static_cast<std::int64_t>(pos));
      const std::uint8_t* bytes = data->getBytesAt(pos, kZipEndSize, &log);
      if (!bytes) break;
      pos += kZipEndSize;
      log.logDataInt64("centralDirLoc", le32(bytes + 16));
    } else {
      log.logDataHexInt("unrecognizedSignature", signature);
      log.logDataInt64("pos64", static_cast<std::int64_t>(pos));
      break;
    }
  }
  return true;
}

bool ZipImpl::newZip(MultiString& path, LogSink& log) {
  LockGuard lock(this);
  clearArchive(log);
  fileName.copyFrom(path);
  return true;
}

std::int32_t ZipImpl::getNumEntries() {
  LockGuard lock(this);
  return m_zipSystem ? m_zipSystem->numEntries() : 0;
}
