#include "toolkit/zip/zip_system.h"

#include <algorithm>
#include <new>

#include "toolkit/core/log_sink.h"
#include "toolkit/core/platform_utils.h"
#include "toolkit/io/memory_data.h"
#include "toolkit/zip/zip_entry.h"

ZipSystem::ZipSystem()
    : oemCodePage(static_cast<std::int32_t>(::oemCodePage())),
      passwordCharset("ansi"),
      tempDir("."),
      compressionMethodName("deflate") {
  archiveDataList.ownsElements = 1;
  entries.ownsElements = 1;
  for (const char* ext : {"zip", "gif", "jpg", "gz", "rar", "jar", "tgz", "bz2", "z", "rpm", "msi", "png"})
    m_storedExtensions.emplace_back(ext);
}

ZipSystem* ZipSystem::create() {
  ZipSystem* system = new (std::nothrow) ZipSystem();
  if (system) system->incRef();
  return system;
}

ZipSystem::~ZipSystem() {
  entries.deleteAll();
  archiveDataList.deleteAll();
  ObjectBase::checkedDelete(currentArchiveData);
}

ZipEntry* ZipSystem::entryAtLocked(std::int32_t index) {
  auto* entry = static_cast<ZipEntry*>(entries.at(index));
  return entry && entry->isValidEntry() ? entry : nullptr;
}

std::int32_t ZipSystem::numEntries() {
  LockGuard lock(this);
  return entries.size();
}

ZipEntry* ZipSystem::getEntryAt(std::int32_t index) {
  LockGuard lock(this);
  return entryAtLocked(index);
}

ZipEntry* ZipSystem::findEntryById(std::uint32_t id, std::int32_t& hint) {
  LockGuard lock(this);
  if (ZipEntry* e = entryAtLocked(hint); e && e->entryId == id) return e;
  for (std::int32_t i = 0; i < entries.size(); ++i) {
    ZipEntry* e = entryAtLocked(i);
    if (e && e->entryId == id) {
      hint = i;
      return e;
    }
  }
  return nullptr;
}

bool ZipSystem::addEntry(ZipEntry* entry) {
  if (!entry) return false;
  LockGuard lock(this);
  if (entries.append(entry)) return true;
  deleteZipEntry(entry);
  return false;
}

bool ZipSystem::replaceEntry(ZipEntry* old, ZipEntry* replacement) {
  if (old == replacement) return true;
  if (!old || !replacement) return false;
  LockGuard lock(this);
  for (std::int32_t i = 0; i < entries.size(); ++i) {
    if (entries.at(i) != old) continue;
    replacement->copyFrom(*old);
    entries.setAt(i, replacement);
    return true;
  }
  return false;
}

bool ZipSystem::deleteEntry(std::uint32_t id, std::int32_t& hint) {
  LockGuard lock(this);
  if (!findEntryById(id, hint)) return false;
  deleteZipEntry(static_cast<ZipEntry*>(entries.removeAt(hint)));
  return true;
}

bool ZipSystem::nextEntry(std::int32_t index, std::uint32_t& id, std::int32_t& outIndex) {
  for (std::int32_t i = index < 0 ? 0 : index + 1; i < entries.size(); ++i) {
    ZipEntry* e = entryAtLocked(i);
    if (e && !e->isNullEntry()) {
      id = e->entryId;
      outIndex = i;
      return true;
    }
  }
  return false;
}

bool ZipSystem::nextEntryAfter(std::uint32_t id, std::int32_t hint, std::uint32_t& outId, std::int32_t& outIndex) {
  ZipEntry* e = findEntryById(id, hint);
  if (!e || e->isNullEntry()) return false;
  return nextEntry(hint, outId, outIndex);
}

MemoryData* ZipSystem::findArchiveData(std::int32_t id) {
  LockGuard lock(this);
  if (currentArchiveData && currentArchiveData->ownerNumber == id) return currentArchiveData;
  for (std::int32_t i = 0; i < archiveDataList.size(); ++i) {
    auto* data = static_cast<MemoryData*>(archiveDataList.at(i));
    if (data && data->ownerNumber == id) return data;
  }
  return nullptr;
}

MemoryData* ZipSystem::replaceCurrentArchiveData(std::int32_t id) {
  LockGuard lock(this);
  ObjectBase::checkedDelete(currentArchiveData);
  currentArchiveData = MemoryData::create();
  if (currentArchiveData) currentArchiveData->ownerNumber = id;
  return currentArchiveData;
}

void ZipSystem::addArchiveData(MemoryData* data) {
  if (data) archiveDataList.append(data);
}

void ZipSystem::clearZipSystem(LogSink& log) {
  LogContextGuard context(&log, "clearZipSystem");
  LockGuard lock(this);
  entries.deleteAll();
  ObjectBase::checkedDelete(currentArchiveData);
  currentArchiveData = nullptr;
  archiveDataList.deleteAll();
}

std::string ZipSystem::normaliseExtension(const char* extension) {
  CharBuilder key(extension ? extension : "");
  key.trim();
  key.removeChar('.');
  key.toLowerCase();
  return key.getString();
}

void ZipSystem::addStoredExtension(const char* extension) {
  const std::string key = normaliseExtension(extension);
  LockGuard lock(this);
  if (std::find(m_storedExtensions.begin(), m_storedExtensions.end(), key) == m_storedExtensions.end())
    m_storedExtensions.push_back(key);
}

bool ZipSystem::isStoredExtension(const char* extension) {
  const std::string key = normaliseExtension(extension);
  LockGuard lock(this);
  return std::find(m_storedExtensions.begin(), m_storedExtensions.end(), key) != m_storedExtensions.end();
}

void ZipSystem::removeStoredExtension(const char* extension) {
  const std::string key = normaliseExtension(extension);
  LockGuard lock(this);
  if (key == "*") {
    m_storedExtensions.clear();
    return;
  }
  m_storedExtensions.erase(std::remove(m_storedExtensions.begin(), m_storedExtensions.end(), key),
                           m_storedExtensions.end());
}

void ZipSystem::detectEncryption(LogSink& log) {
  encryption = 0;
  for (std::int32_t i = 0;; ++i) {
    ZipEntry* e = getEntryAt(i);
    if (!e) return;
    if (e->isDirectory()) continue;
    const bool verbose = log.verbose();
    if (e->isAesEncrypted(log)) {
      encryption = 4;
      if (verbose) log.logInfo("This zip is AES encrypted.");
    } else if (e->isPasswordProtected(log)) {
      encryption = 5;
      if (verbose) log.logInfo("This zip is password protected.");
    } else if (verbose) {
      log.logInfo("The 1st non-directory entry in this zip is not encrypted.");
    }
    return;
  }
}
