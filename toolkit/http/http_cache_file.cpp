#include "toolkit/http/http_cache_file.h"

#include <algorithm>
#include <bit>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/calendar_time.h"

namespace {

constexpr std::uint8_t kMarkerA = 0x9A;
constexpr std::uint8_t kMarkerB = 0xFE;
constexpr double kOleDateMin = -657434.0;  // 0100-01-01
constexpr double kOleDateMax = 2958465.0;  // 9999-12-31

// Offsets within the header as loaded, which starts after the length field.
constexpr std::uint32_t kMarkerAt = 2;
constexpr std::uint32_t kExpiryAt = kCacheExpiryOffset - 4;
constexpr std::uint32_t kEtagLengthAt = 14;
constexpr std::uint32_t kEtagAt = 16;

std::uint64_t readLe(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool validExpiry(double x) { return x == 0 || (x >= kOleDateMin && x <= kOleDateMax); }  // false for NaN

}  // namespace

bool buildCacheFileHeader(double expiry, const char* etag, std::uint32_t etagLength, ByteBuffer& out) {
  out.clear();
  if (!etag) etagLength = 0;
  if (etagLength > kCacheHeaderMax - kCacheHeaderFixed) return false;
  const std::uint32_t total = kCacheHeaderFixed + etagLength;
  const bool ok = out.appendUInt32LE(total) && out.appendUInt16LE(1) && out.appendTwoBytes(kMarkerA, kMarkerB) &&
                  out.appendTwoBytes(0, 0) && out.appendDouble(expiry) &&
                  out.appendUInt16LE(static_cast<std::uint16_t>(etagLength)) && out.append(etag, etagLength) &&
                  out.appendByte(0);
  if (!ok) out.clear();
  return ok;
}

bool parseCacheFileHeader(const ByteBuffer& header, CacheFileHeader& out) {
  out = CacheFileHeader{};
  const std::uint32_t n = header.getSize();
  const std::uint8_t* h = header.getData();
  if (n + 4 < kCacheHeaderMin || !h) return false;
  const bool marker = (h[kMarkerAt] == kMarkerA && h[kMarkerAt + 1] == kMarkerB) ||
                      (h[kMarkerAt] == kMarkerB && h[kMarkerAt + 1] == kMarkerA);
  if (!marker) return false;
  const double expiry = std::bit_cast<double>(readLe(h + kExpiryAt, 8));
  const std::uint32_t etagLength = static_cast<std::uint32_t>(readLe(h + kEtagLengthAt, 2));
  if (!validExpiry(expiry) || etagLength > n - kEtagAt) return false;
  out.expiry = expiry;
  out.etag = h + kEtagAt;
  out.etagLength = etagLength;
  return true;
}

double cacheOleDateOf(const CalendarTime& date) {
  CalendarTime utc = date;
  // Clamped to what a reader turns back into a date.
  return std::clamp(utc.toOleDate(false), kOleDateMin, kOleDateMax);
}

double cacheExpiryOf(const CalendarTime& date) { return date.year == 0 ? 0 : cacheOleDateOf(date); }

double cacheTimeNow() {
  CalendarTime now;
  now.setCurrentGmt();
  return now.toOleDate(false);
}

bool cacheExpiryPassed(double expiry) { return expiry != 0 && cacheTimeNow() >= expiry; }

void cacheExpiryToDate(double expiry, CalendarTime& out) {
  out.clear();
  if (!out.setFromOleDate(false, expiry)) out.setCurrentGmt();
}
