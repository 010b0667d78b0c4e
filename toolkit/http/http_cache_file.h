#pragma once
// The cache file: a little-endian header, then the cached bytes.
//
//   offset 0   4  header length H (counting these 4 bytes) = 21 + E
//          4   2  format version, 1
//          6   2  marker 9A FE (readers take FE 9A too)
//          8   2  reserved, 0
//         10   8  expiry: an OLE date (IEEE double) of the UTC time, 0 = never
//         18   2  ETag length E
//         20   E  ETag bytes (utf-8), then one 0 byte
//          H      the data
//
// Expiry is kept and judged in UTC, so an entry's freshness does not move
// with the machine's time zone.
#include <cstdint>

class ByteBuffer;
class CalendarTime;

inline constexpr std::uint32_t kCacheHeaderMax = 8000;  // readers load no more
inline constexpr std::uint32_t kCacheHeaderMin = 20;    // the fields up to the ETag
inline constexpr std::uint32_t kCacheHeaderFixed = 21;  // with the 0 after the ETag
inline constexpr std::uint32_t kCacheExpiryOffset = 10;

// Out := the whole header, length patched in; false (out empty) when the
// ETag would make it longer than readers load.
bool buildCacheFileHeader(double expiry, const char* etag, std::uint32_t etagLength, ByteBuffer& out);

struct CacheFileHeader {
  double expiry = 0;
  const std::uint8_t* etag = nullptr;  // into the parsed buffer
  std::uint32_t etagLength = 0;
};

// The fields of a header as the header loaders hand it out (without its
// length field). False when the marker is wrong, a field lies outside the
// header, or the expiry is neither 0 nor an OLE date. The version is not
// checked.
bool parseCacheFileHeader(const ByteBuffer& header, CacheFileHeader& out);

// The OLE date of a date's UTC fields (milliseconds dropped), within the
// years 100 to 9999; 2.0 for fields that form no date.
double cacheOleDateOf(const CalendarTime& date);
// The expiry a save stores: 0 for a date of year 0, else cacheOleDateOf.
double cacheExpiryOf(const CalendarTime& date);
// The current UTC time in the same form.
double cacheTimeNow();
// An entry with this expiry has expired now (at or after it); never for 0.
bool cacheExpiryPassed(double expiry);
// The UTC date of a stored expiry (0 gives 1899-12-30 00:00).
void cacheExpiryToDate(double expiry, CalendarTime& out);
