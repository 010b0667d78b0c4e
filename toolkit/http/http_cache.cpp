#include "toolkit/http/http_cache.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_sync.h"
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/crypto/md5.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/http/http_cache_file.h"
#include "toolkit/http/http_cache_locks.h"
#include "toolkit/http/owner_only_access.h"

namespace {

// A rename over an entry that a header reader holds open is refused for a
// moment; it is tried again this many times, this far apart.
constexpr int kReplaceAttempts = 4;
constexpr DWORD kReplaceRetryMs = 50;

// Holds one name of the lock table until the scope ends.
class CacheFileLock {
 public:
  CacheFileLock(const char* name, LogSink& log) : m_name(name), m_log(log), m_held(lockCacheFile(name, log)) {}
  CacheFileLock(const CacheFileLock&) = delete;
  CacheFileLock& operator=(const CacheFileLock&) = delete;
  ~CacheFileLock() {
    if (m_held) unlockCacheFile(m_name, m_log);
  }
  bool held() const { return m_held; }

 private:
  const char* m_name;
  LogSink& m_log;
  bool m_held;
};

// A file whose first bytes already say that it cannot be an entry: too
// short for a length, a length outside what readers take, or past the end
// of the file. False when it cannot be read at all (that may pass).
bool headerLengthBroken(const char* path) {
  bool ok = false;
  const std::int64_t size = FileSys::fileSize64Utf8(path, nullptr, ok);
  if (!ok) return false;
  if (size < 4) return true;
  ByteBuffer first;
  if (!first.loadFileChunk(path, 0, 4, nullptr) || first.getSize() != 4) return false;
  std::uint32_t at = 0, length = 0;
  first.readUInt32(&at, true, &length);
  return length < kCacheHeaderMin || length > kCacheHeaderMax || length > size;
}

void logInvalid(const char* path, const ByteBuffer& header, const char* message, LogSink& log) {
  log.logData("cacheFilePath", path);
  log.logBytesHex("header", header);
  log.logError(message);
}

}  // namespace

CacheImpl::CacheImpl() { m_roots.ownsElements = 1; }

CacheImpl* CacheImpl::create() { return new (std::nothrow) CacheImpl(); }

// ---- roots and levels -------------------------------------------------------

void CacheImpl::AddRoot(MultiString& path) {
  ImplPublicCall call(*this, "AddRoot");
  CharBuilder root(path.getUtf8());
  if (root.getSize() == 0) return;
  root.replaceChar('\\', '/');
  if (root.lastChar() != '/') root.appendChar('/');
  path.setUtf8Sb(root);
  for (std::int32_t i = 0; i < m_roots.size(); ++i) {
    const CharBuilder* existing = m_roots.sbAt(i);
    if (existing && existing->equalsSbNoCase(root)) return;
  }
  CharBuilder* copy = CharBuilder::createNewCopy(root);
  if (!copy || !m_roots.appendSb(copy)) delete copy;
}

void CacheImpl::ClearRoots() {
  ImplPublicCall call(*this, "ClearRoots");
  m_roots.deleteAll();
}

bool CacheImpl::GetRoot(std::int32_t index, MultiString& out) {
  ImplPublicCall call(*this, "GetRoot");
  out.clear();
  const CharBuilder* root = index >= 0 ? m_roots.sbAt(index) : nullptr;
  if (!root) {
    call.log().logError("Failed to get root at index");
    call.log().logDataInt("index", index);
    return false;
  }
  out.setUtf8Sb(*root);
  return true;
}

std::int32_t CacheImpl::getNumRoots() {
  LockGuard lock(this);
  return m_roots.size();
}

void CacheImpl::setLevel(std::int32_t level) {
  LockGuard lock(this);
  m_level = level < 0 ? 0 : level > kMaxLevel ? kMaxLevel : level;
}

std::int32_t CacheImpl::getLevel() {
  LockGuard lock(this);
  return m_level;
}

bool CacheImpl::entryPath(const char* key, CharBuilder& path, LogSink* log) {
  path.clear();
  const std::int32_t roots = m_roots.size();
  if (roots == 0) {
    if (log) log->logError("No cache roots have been set.  Need to call AddRoot at least once.");
    return false;
  }
  std::uint8_t digest[Md5::kDigestSize];
  const CharBuilder* root = nullptr;
  if (key) {
    Md5::digestBytes(key, std::strlen(key), digest);
    root = m_roots.sbAt(digest[0] % roots);
  }
  bool ok = root && path.appendSb(*root);
  for (std::int32_t i = 1; ok && i <= m_level; ++i) ok = path.appendUInt(digest[i]) && path.appendChar('/');
  ok = ok && path.appendHexBytes(digest, Md5::kDigestSize, false) && path.append(".dat");
  if (!ok) {
    path.clear();
    if (log) log->logError("Failed to convert resource name to filename");
  }
  return ok;
}

bool CacheImpl::GetFilename(MultiString& key, MultiString& out) {
  ImplPublicCall call(*this, "GetFilename");
  out.clear();
  CharBuilder path;
  if (!entryPath(key.getUtf8(), path, &call.log())) return false;
  out.setUtf8Sb(path);
  return true;
}

// ---- writing ----------------------------------------------------------------

bool CacheImpl::writeEntry(const char* key, double expiry, const char* etag, std::uint32_t etagLength,
                           const void* data, std::uint32_t dataLength, LogSink& log) {
  CharBuilder path;
  if (!entryPath(key, path, &log)) return false;

  CharBuilder dir;
  CharBuilderArray created;
  created.ownsElements = 1;
  if (!ensureFile(path.getString(), dir, &created, &log)) return false;
  for (std::int32_t i = 0; i < created.size(); ++i) created.sbAt(i)->shorten(1);  // recorded as "<path>D"
  for (std::int32_t i = 0; i < created.size(); ++i) {
    if (makeOwnerOnly(created.stringAt(i), log)) continue;
    // Left in place, a directory others can read would take later entries.
    for (std::int32_t j = created.size() - 1; j >= 0; --j) {
      MultiString made(created.stringAt(j));
      FileSys::removeDir(made, nullptr);
    }
    return false;
  }

  ByteBuffer header;
  if (!buildCacheFileHeader(expiry, etag, etagLength, header)) {
    log.logError("ETag too long for a cache file.");
    log.logDataUint("etagLength", etagLength);
    return false;
  }

  CacheFileLock fileLock(path.getString(), log);
  if (!fileLock.held()) return false;

  // The new entry is written beside the old one and renamed over it.
  const char* name = std::strrchr(path.getString(), '/');
  CharBuilder tempPath;
  if (!FileSys::getTempFilenameUtf8(name ? name + 1 : path.getString(), dir.getString(), tempPath, &log))
    return false;
  MultiString temp(tempPath.getString()), target(path.getString());
  bool ok = makeOwnerOnly(tempPath.getString(), log) &&
            FileSys::writeFileWithHeader(temp, header.getData(), header.getSize(), data, dataLength, &log);
  if (ok) {
    ok = false;
    for (int attempt = 0; !ok && attempt < kReplaceAttempts; ++attempt) {
      if (attempt > 0) Sleep(kReplaceRetryMs);
      ok = FileSys::moveFileReplace(temp, target, nullptr);
      if (!ok && GetLastError() != ERROR_SHARING_VIOLATION) break;
    }
    if (!ok) {
      log.logError("Failed to replace the cache file.");
      log.logData("filename", path.getString());
      log.logLastWindowsError();
    }
  }
  if (!ok) FileSys::deleteFileUtf8(tempPath.getString(), nullptr);
  return ok;
}

bool CacheImpl::saveEntry(MultiString& key, double expiry, MultiString& etag, const void* data, std::uint32_t n,
                          LogSink& log) {
  return writeEntry(key.getUtf8(), expiry, etag.getUtf8(), etag.getUtf8Size(), data, n, log);
}

bool CacheImpl::saveToCache(const char* key, CalendarTime& expire, const char* etag, const ByteBuffer& data,
                            LogSink& log) {
  LockGuard lock(this);
  LogContextGuard context(&log, "saveToCache");
  return writeEntry(key, cacheExpiryOf(expire), etag, etag ? std::uint32_t(std::strlen(etag)) : 0, data.getData(),
                    data.getSize(), log);
}

bool CacheImpl::SaveToCache(MultiString& key, CalendarTime& expire, MultiString& etag, const ByteBuffer& data) {
  ImplPublicCall call(*this, "SaveToCache");
  return saveEntry(key, cacheExpiryOf(expire), etag, data.getData(), data.getSize(), call.log());
}

bool CacheImpl::SaveToCache(MultiString& key, DateTimeImpl& expire, MultiString& etag, const ByteBuffer& data) {
  return SaveToCache(key, expire.calendarTime(), etag, data);
}

bool CacheImpl::SaveText(MultiString& key, CalendarTime& expire, MultiString& etag, MultiString& text) {
  ImplPublicCall call(*this, "SaveText");
  return saveEntry(key, cacheExpiryOf(expire), etag, text.getUtf8(), text.getUtf8Size(), call.log());
}

bool CacheImpl::SaveText(MultiString& key, DateTimeImpl& expire, MultiString& etag, MultiString& text) {
  return SaveText(key, expire.calendarTime(), etag, text);
}

bool CacheImpl::SaveToCacheNoExpire(MultiString& key, MultiString& etag, const ByteBuffer& data) {
  ImplPublicCall call(*this, "SaveToCacheNoExpire");
  return saveEntry(key, 0, etag, data.getData(), data.getSize(), call.log());
}

bool CacheImpl::SaveTextNoExpire(MultiString& key, MultiString& etag, MultiString& text) {
  ImplPublicCall call(*this, "SaveTextNoExpire");
  return saveEntry(key, 0, etag, text.getUtf8(), text.getUtf8Size(), call.log());
}

bool CacheImpl::SaveToCacheStr(MultiString& key, MultiString& expire, MultiString& etag, const ByteBuffer& data) {
  ImplPublicCall call(*this, "SaveToCacheStr");
  CalendarTime date;
  if (!date.parseRfc822(expire.getUtf8(), &call.log())) return call.result(false);
  return call.result(saveEntry(key, cacheExpiryOf(date), etag, data.getData(), data.getSize(), call.log()));
}

bool CacheImpl::SaveTextStr(MultiString& key, MultiString& expire, MultiString& etag, MultiString& text) {
  ImplPublicCall call(*this, "SaveTextStr");
  CalendarTime date;
  if (!date.parseRfc822(expire.getUtf8(), &call.log())) return call.result(false);
  return call.result(saveEntry(key, cacheExpiryOf(date), etag, text.getUtf8(), text.getUtf8Size(), call.log()));
}

// ---- fetching ---------------------------------------------------------------

void CacheImpl::clearLastFetched() {
  m_haveFetched = false;
  m_lastKeyFetched.clear();
  m_lastEtagFetched.clear();
  m_lastExpiryFetched = 0;
}

bool CacheImpl::fetchEntry(const char* key, bool lockKey, ByteBuffer& out, LogSink& log) {
  clearLastFetched();
  CharBuilder path;
  if (!entryPath(key, path, &log)) return false;
  if (!FileSys::fileExistsUtf8(path.getString(), nullptr)) return false;
  out.clear();

  CacheFileLock keyLock(lockKey ? key : nullptr, log);
  if (lockKey && !keyLock.held()) return false;
  CacheFileLock fileLock(path.getString(), log);
  if (!fileLock.held()) return false;

  ByteBuffer header;
  CacheFileHeader fields;
  const bool loaded = out.loadFileWithHeader(path.getString(), header, kCacheHeaderMax, &log);
  const bool valid = loaded && parseCacheFileHeader(header, fields);
  if (!loaded) log.logError("Failed to load cache file");
  if (loaded && !valid) logInvalid(path.getString(), header, "Not a valid cache file. (1)", log);
  if (!valid) {
    // A broken entry (cut short, or not an entry at all) would fail every
    // later fetch too: it goes, and the next save writes a good one.
    if ((loaded || headerLengthBroken(path.getString())) && FileSys::deleteFileUtf8(path.getString(), nullptr))
      log.logInfo("Deleted the invalid cache file.");
    out.clear();
    return false;
  }
  m_lastExpiryFetched = fields.expiry;
  m_lastEtagFetched.appendN(reinterpret_cast<const char*>(fields.etag), fields.etagLength);
  m_lastKeyFetched.append(key);
  m_haveFetched = true;
  return true;
}

bool CacheImpl::FetchFromCache(MultiString& key, ByteBuffer& out) {
  ImplPublicCall call(*this, "FetchFromCache");
  return fetchEntry(key.getUtf8(), true, out, call.log());
}

bool CacheImpl::FetchText(MultiString& key, MultiString& out) {
  ImplPublicCall call(*this, "FetchText");
  out.clear();
  ByteBuffer data;
  if (!fetchEntry(key.getUtf8(), false, data, call.log())) return false;
  return out.setUtf8N(reinterpret_cast<const char*>(data.getData()), data.getSize());
}

bool CacheImpl::loadCacheFile(const char* key, ByteBuffer& out, LogSink& log) {
  LockGuard lock(this);
  return fetchEntry(key, false, out, log);
}

bool CacheImpl::isCached(const char* key) {
  LockGuard lock(this);
  CharBuilder path;
  return entryPath(key, path, nullptr) && FileSys::fileExistsUtf8(path.getString(), nullptr);
}

// ---- the last fetch ---------------------------------------------------------

bool CacheImpl::isLastFetchedExpired() {
  LockGuard lock(this);
  return m_haveFetched && cacheExpiryPassed(m_lastExpiryFetched);
}

bool CacheImpl::lastExpirationFetched(CalendarTime& out) {
  LockGuard lock(this);
  if (!m_haveFetched) return false;
  if (m_lastExpiryFetched == 0) {
    out.clear();
  } else {
    cacheExpiryToDate(m_lastExpiryFetched, out);
  }
  return true;
}

bool CacheImpl::lastEtagFetched(CharBuilder& out) {
  LockGuard lock(this);
  if (!m_haveFetched) return false;
  out.setSb(m_lastEtagFetched);
  return true;
}

void CacheImpl::LastExpirationFetchedStr(MultiString& out) {
  ImplPublicCall call(*this, "get_LastExpirationFetchedStr");
  out.clear();
  CalendarTime date;
  if (m_haveFetched && m_lastExpiryFetched != 0) cacheExpiryToDate(m_lastExpiryFetched, date);
  date.toRfc822String(out);
}

bool CacheImpl::getLastKeyFetched(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (!m_haveFetched) return false;
  out.setUtf8Sb(m_lastKeyFetched);
  return true;
}

bool CacheImpl::getLastEtagFetched(MultiString& out) {
  LockGuard lock(this);
  out.clear();
  if (!m_haveFetched) return false;
  out.setUtf8Sb(m_lastEtagFetched);
  return true;
}

// ---- deleting one entry -----------------------------------------------------

bool CacheImpl::DeleteFromCache(MultiString& key) {
  ImplPublicCall call(*this, "DeleteFromCache");
  LogSink& log = call.log();
  log.logData("key", key.getUtf8());
  CharBuilder path;
  if (!entryPath(key.getUtf8(), path, &log)) return false;
  if (!FileSys::deleteFileUtf8(path.getString(), nullptr)) {
    log.logError("Failed to delete file");
    log.logData("filename", path.getString());
    return false;
  }
  log.logData("filename", path.getString());
  return true;
}

// ---- the expiry in place ----------------------------------------------------

bool CacheImpl::rewriteExpiry(const char* key, double expiry, LogSink& log) {
  CharBuilder path;
  if (!entryPath(key, path, &log)) return false;
  CacheFileLock fileLock(path.getString(), log);
  if (!fileLock.held()) return false;
  std::FILE* f = FileSys::openStream(path.getString(), "rb+", nullptr);
  if (!f) {
    log.logError("Failed to open file");
    log.logData("filename", path.getString());
    return false;
  }
  if (std::fseek(f, kCacheExpiryOffset, SEEK_SET) != 0) {
    log.logError("Failed to seek to position in cache file.");
    log.logData("filename", path.getString());
    FileSys::closeStream(f);
    return false;
  }
  ByteBuffer bytes;
  bytes.appendDouble(expiry);
  const bool written = bytes.getSize() == 8 && std::fwrite(bytes.getData(), 1, 8, f) == 8;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    log.logError("Failed to update cache file.");
    log.logData("filename", path.getString());
    return false;
  }
  return true;
}

bool CacheImpl::updateExpiration(const char* key, CalendarTime& date, LogSink& log) {
  LockGuard lock(this);
  return rewriteExpiry(key, cacheOleDateOf(date), log);
}

bool CacheImpl::UpdateExpiration(MultiString& key, CalendarTime& date) {
  ImplPublicCall call(*this, "UpdateExpiration");
  return rewriteExpiry(key.getUtf8(), cacheOleDateOf(date), call.log());
}

bool CacheImpl::UpdateExpiration(MultiString& key, DateTimeImpl& date) {
  return UpdateExpiration(key, date.calendarTime());
}

bool CacheImpl::UpdateExpirationStr(MultiString& key, MultiString& date) {
  ImplPublicCall call(*this, "UpdateExpirationStr");
  CalendarTime parsed;
  if (!parsed.parseRfc822(date.getUtf8(), &call.log())) return call.result(false);
  return call.result(rewriteExpiry(key.getUtf8(), cacheOleDateOf(parsed), call.log()));
}

// ---- header reads -----------------------------------------------------------

bool CacheImpl::readHeader(const char* key, const char* invalidMessage, ByteBuffer& header, CacheFileHeader& fields,
                           LogSink& log) {
  CharBuilder path;
  if (!entryPath(key, path, &log)) return false;
  if (!header.loadFileHeader(path.getString(), kCacheHeaderMax, &log)) {
    log.logError("Failed to load cache file header");
    log.logData("filename", path.getString());
    return false;
  }
  if (!parseCacheFileHeader(header, fields)) {
    logInvalid(path.getString(), header, invalidMessage, log);
    return false;
  }
  return true;
}

bool CacheImpl::GetEtag(MultiString& key, MultiString& out) {
  ImplPublicCall call(*this, "GetEtag");
  out.clear();
  ByteBuffer header;
  CacheFileHeader fields;
  if (!readHeader(key.getUtf8(), "Not a valid cache file. (2)", header, fields, call.log())) return false;
  return out.setUtf8N(reinterpret_cast<const char*>(fields.etag), fields.etagLength);
}

bool CacheImpl::GetExpiration(MultiString& key, CalendarTime& out) {
  ImplPublicCall call(*this, "GetExpiration");
  ByteBuffer header;
  CacheFileHeader fields;
  if (!readHeader(key.getUtf8(), "Not a valid cache file. (3)", header, fields, call.log())) return call.result(false);
  cacheExpiryToDate(fields.expiry, out);
  return call.result(true);
}

DateTimeImpl* CacheImpl::GetExpiration(MultiString& key) {
  DateTimeImpl* date = DateTimeImpl::create();
  if (!date) return nullptr;
  if (!GetExpiration(key, date->calendarTime())) {
    date->decRef();
    return nullptr;
  }
  return date;
}

bool CacheImpl::GetExpirationStr(MultiString& key, MultiString& out) {
  ImplPublicCall call(*this, "GetExpirationStr");
  out.clear();
  ByteBuffer header;
  CacheFileHeader fields;
  if (!readHeader(key.getUtf8(), "Not a valid cache file. (3)", header, fields, call.log())) return call.result(false);
  CalendarTime date;
  cacheExpiryToDate(fields.expiry, date);
  date.toRfc822String(out);
  return call.result(true);
}
