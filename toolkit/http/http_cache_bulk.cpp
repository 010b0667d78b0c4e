// The bulk deletions of CacheImpl: every file in the directories of the
// current level under every root, without the file lock.
#include "toolkit/core/impl_public_call.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/io/dir_scanner.h"
#include "toolkit/io/file_match_rules.h"
#include "toolkit/io/file_sys.h"
#include "toolkit/io/file_time.h"
#include "toolkit/http/http_cache.h"
#include "toolkit/http/http_cache_file.h"

namespace {

// The sub-directories of each directory of `dirs`, links to directories
// left out: a link would lead the deletion out of the cache.
void subDirectories(const CharBuilderArray& dirs, CharBuilderArray& out, LogSink& log) {
  FileMatchSpec everything;
  MultiString all("*");
  for (std::int32_t i = 0; i < dirs.size(); ++i) {
    MultiString dir(dirs.stringAt(i));
    CharBuilderArray found;
    found.ownsElements = 1;
    getDirsInDirectory(dir, all, everything, found, log);
    for (std::int32_t j = 0; j < found.size(); ++j) {
      MultiString sub(found.stringAt(j));
      if (FileSys::getFileKind(sub, log) == 2) out.appendString(found.stringAt(j));
    }
  }
}

bool expiredEntry(const char* path) {
  ByteBuffer header;
  CacheFileHeader fields;
  return header.loadFileHeader(path, kCacheHeaderMax, nullptr) && parseCacheFileHeader(header, fields) &&
         cacheExpiryPassed(fields.expiry);
}

bool modifiedBefore(const char* path, std::int64_t seconds) {
  MultiString p(path);
  FileTime64 modified;
  return FileSys::getLastModTime(p, modified, nullptr) && modified.seconds < seconds;
}

}  // namespace

std::int32_t CacheImpl::deleteInBulk(BulkRule rule, std::int64_t olderThanSeconds, LogSink& log) {
  CharBuilderArray dirs;
  dirs.ownsElements = 1;
  for (std::int32_t i = 0; i < m_roots.size(); ++i) dirs.appendString(m_roots.stringAt(i));
  for (std::int32_t level = 0; level < m_level; ++level) {
    CharBuilderArray deeper;
    deeper.ownsElements = 1;
    subDirectories(dirs, deeper, log);
    dirs.deleteAll();
    dirs.takeAllFrom(deeper);
  }

  FileMatchSpec everything;
  MultiString all("*");
  std::int32_t deleted = 0;
  for (std::int32_t i = 0; i < dirs.size(); ++i) {
    MultiString dir(dirs.stringAt(i));
    CharBuilderArray files;
    files.ownsElements = 1;
    getFilesInDirectory(dir, all, everything, files, log);
    for (std::int32_t j = 0; j < files.size(); ++j) {
      const char* file = files.stringAt(j);
      const bool doomed = rule == BulkRule::kAll       ? true
                          : rule == BulkRule::kExpired ? expiredEntry(file)
                                                       : modifiedBefore(file, olderThanSeconds);
      if (doomed && FileSys::deleteFileUtf8(file, nullptr)) ++deleted;
    }
  }
  return deleted;
}

std::int32_t CacheImpl::DeleteAll() {
  ImplPublicCall call(*this, "DeleteAll");
  const std::int32_t n = deleteInBulk(BulkRule::kAll, 0, call.log());
  call.log().logDataInt("numFilesDeleted", n);
  return n;
}

std::int32_t CacheImpl::DeleteAllExpired() {
  ImplPublicCall call(*this, "DeleteAllExpired");
  const std::int32_t n = deleteInBulk(BulkRule::kExpired, 0, call.log());
  call.log().logDataInt("NumFilesDeleted", n);
  return n;
}

std::int32_t CacheImpl::deleteOlderThan(const CalendarTime& date, LogSink& log) {
  LogContextGuard context(&log, "deleteOlder");
  FileTime64 threshold;
  date.toFileTime64(threshold);
  const std::int32_t n = deleteInBulk(BulkRule::kOlder, threshold.seconds, log);
  log.logDataInt("NumFilesDeleted", n);
  return n;
}

std::int32_t CacheImpl::DeleteOlder(CalendarTime& date) {
  ImplPublicCall call(*this, "DeleteOlder");
  return deleteOlderThan(date, call.log());
}

std::int32_t CacheImpl::DeleteOlder(DateTimeImpl& date) { return DeleteOlder(date.calendarTime()); }

std::int32_t CacheImpl::DeleteOlderStr(MultiString& date) {
  ImplPublicCall call(*this, "DeleteOlderStr");
  CalendarTime parsed;
  if (!parsed.parseRfc822(date.getUtf8(), &call.log())) return -1;
  return deleteOlderThan(parsed, call.log());
}
