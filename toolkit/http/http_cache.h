#pragma once
// CacheImpl: the file cache behind the public cache class and the HTTP
// engine's response cache. One file per key, named by the MD5 of the key
// (32 upper-case hex digits + ".dat"), under the root chosen by the first
// digest byte modulo the number of roots and 0 to 2 levels of directories
// named by the decimal values of the next digest bytes:
//
//   level 0  <root>/900150983CD24FB0D6963F7D28E17F72.dat
//   level 2  <root>/1/80/900150983CD24FB0D6963F7D28E17F72.dat   (key "abc")
//
// Roots are kept with '/' separators and a trailing '/' (either separator
// is taken on input). The file format is http_cache_file.h.
//
// A save writes a temporary file beside the entry and renames it over the
// old one, so a reader finds a whole old or a whole new entry; a fetch that
// finds a file shorter than its header says, or without the marker, takes
// it as a miss and deletes it. Directories the cache makes and every entry
// file are reachable by their owner only.
//
// Every operation holds the object's lock. Between objects and threads, the
// process-wide table of locked names (http_cache_locks.h) keeps one writer
// or reader at a time on a file: every write, fetch and expiry rewrite
// locks the file's path; FetchFromCache also locks the key text. Header
// reads (GetEtag, GetExpiration) and bulk deletions take no file lock.
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/core/object_array.h"

class CalendarTime;
struct CacheFileHeader;
class DateTimeImpl;
class LogSink;
class MultiString;

class CacheImpl : public ImplBase {
 public:
  static constexpr std::int32_t kMaxLevel = 2;

  // A new object with no roots, level 0, with one reference; null when
  // memory runs out.
  static CacheImpl* create();

  // Roots and levels.
  // Normalises the path ('\' to '/', a trailing '/') and writes it back
  // into the argument; appends it unless an equal root (ignoring case) is
  // there. An empty path is not added.
  void AddRoot(MultiString& path);
  void ClearRoots();
  bool GetRoot(std::int32_t index, MultiString& out);
  std::int32_t getNumRoots();
  // Clamped to 0..2.
  void setLevel(std::int32_t level);
  std::int32_t getLevel();
  bool GetFilename(MultiString& key, MultiString& out);

  // Saving. A date of year 0 is stored as "never expires".
  bool SaveToCache(MultiString& key, CalendarTime& expire, MultiString& etag, const ByteBuffer& data);
  bool SaveToCache(MultiString& key, DateTimeImpl& expire, MultiString& etag, const ByteBuffer& data);
  // The text as utf-8 bytes without a terminator.
  bool SaveText(MultiString& key, CalendarTime& expire, MultiString& etag, MultiString& text);
  bool SaveText(MultiString& key, DateTimeImpl& expire, MultiString& etag, MultiString& text);
  bool SaveToCacheNoExpire(MultiString& key, MultiString& etag, const ByteBuffer& data);
  bool SaveTextNoExpire(MultiString& key, MultiString& etag, MultiString& text);
  // The expiry as RFC 822 text; false when it does not parse.
  bool SaveToCacheStr(MultiString& key, MultiString& expire, MultiString& etag, const ByteBuffer& data);
  bool SaveTextStr(MultiString& key, MultiString& expire, MultiString& etag, MultiString& text);

  // Fetching. A missing file is a plain false.
  bool FetchFromCache(MultiString& key, ByteBuffer& out);
  bool FetchText(MultiString& key, MultiString& out);

  // Deleting. A file that is not there counts as deleted. The bulk forms
  // visit the directories of the current level under every root (no
  // others, and no links to directories), treat every file there as an
  // entry, and answer how many they deleted.
  bool DeleteFromCache(MultiString& key);
  std::int32_t DeleteAll();
  // Entries whose expiry is not 0 and has passed.
  std::int32_t DeleteAllExpired();
  // Files last modified before the date.
  std::int32_t DeleteOlder(CalendarTime& date);
  std::int32_t DeleteOlder(DateTimeImpl& date);
  // -1 when the text is not an RFC 822 date.
  std::int32_t DeleteOlderStr(MultiString& date);

  // Rewrites the 8 expiry bytes of an existing entry in place.
  bool UpdateExpiration(MultiString& key, CalendarTime& date);
  bool UpdateExpiration(MultiString& key, DateTimeImpl& date);
  bool UpdateExpirationStr(MultiString& key, MultiString& date);

  // Header reads.
  bool GetEtag(MultiString& key, MultiString& out);
  // The stored expiry as a UTC date (an expiry of 0 reads 1899-12-30).
  bool GetExpiration(MultiString& key, CalendarTime& out);
  // A new date object with one reference, or null.
  DateTimeImpl* GetExpiration(MultiString& key);
  bool GetExpirationStr(MultiString& key, MultiString& out);

  // What the last successful fetch found; a fetch empties it first.
  // The RFC 822 text of the last expiry; that of a cleared date when none
  // was fetched or it is 0.
  void LastExpirationFetchedStr(MultiString& out);
  bool getLastKeyFetched(MultiString& out);
  bool getLastEtagFetched(MultiString& out);

  // The engine's calls: the caller's log, no method context of their own.
  bool isCached(const char* key);
  // The fetch without the key lock.
  bool loadCacheFile(const char* key, ByteBuffer& out, LogSink& log);
  bool isLastFetchedExpired();
  // False when nothing was fetched; a cleared date for an expiry of 0.
  bool lastExpirationFetched(CalendarTime& out);
  bool lastEtagFetched(CharBuilder& out);
  bool saveToCache(const char* key, CalendarTime& expire, const char* etag, const ByteBuffer& data, LogSink& log);
  bool updateExpiration(const char* key, CalendarTime& date, LogSink& log);

 private:
  CacheImpl();

  // The path of a key, or false with the log lines of a keyed operation
  // that cannot start.
  bool entryPath(const char* key, CharBuilder& path, LogSink* log);
  bool writeEntry(const char* key, double expiry, const char* etag, std::uint32_t etagLength, const void* data,
                  std::uint32_t dataLength, LogSink& log);
  bool saveEntry(MultiString& key, double expiry, MultiString& etag, const void* data, std::uint32_t n, LogSink& log);
  bool fetchEntry(const char* key, bool lockKey, ByteBuffer& out, LogSink& log);
  bool rewriteExpiry(const char* key, double expiry, LogSink& log);
  // The header fields of a key's entry, without the file lock; false with
  // the log lines (invalidMessage for a header that is not valid).
  bool readHeader(const char* key, const char* invalidMessage, ByteBuffer& header, CacheFileHeader& fields,
                  LogSink& log);
  enum class BulkRule { kAll, kExpired, kOlder };
  // Counts the files deleted (http_cache_bulk.cpp).
  std::int32_t deleteInBulk(BulkRule rule, std::int64_t olderThanSeconds, LogSink& log);
  std::int32_t deleteOlderThan(const CalendarTime& date, LogSink& log);
  void clearLastFetched();

  CharBuilderArray m_roots;
  bool m_haveFetched = false;
  std::int32_t m_level = 0;
  CharBuilder m_lastKeyFetched;
  double m_lastExpiryFetched = 0;
  CharBuilder m_lastEtagFetched;
};
