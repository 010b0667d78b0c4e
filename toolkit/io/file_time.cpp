#include "toolkit/io/file_time.h"

#include "platform/kernel32/win_time.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/local_time.h"

namespace {

// 64-bit formulas wrap like the unsigned arithmetic of the FILETIME form
// instead of overflowing.
std::uint64_t filetimeOf(std::int64_t seconds) {
  return (static_cast<std::uint64_t>(seconds) + 11644473600ull) * 10000000ull;
}

std::int64_t secondsFromTicks(std::int64_t ticks, std::int64_t epoch) {
  return static_cast<std::int64_t>((static_cast<__int128>(ticks) - epoch) / FileTime64::kTicksPerSecond);
}

bool inFiletimeRange(std::int64_t seconds) {
  return seconds >= local_time::kMinSeconds && seconds <= local_time::kMaxSeconds;
}

}  // namespace

void FileTime64::toFiletime(FILETIME& out) const { out = win::MakeFileTime(filetimeOf(seconds)); }

std::uint32_t FileTime64::filetimeLow() const { return static_cast<std::uint32_t>(filetimeOf(seconds)); }

std::uint32_t FileTime64::filetimeHigh() const { return static_cast<std::uint32_t>(filetimeOf(seconds) >> 32); }

void FileTime64::setFromFiletime(const FILETIME& ft) {
  seconds = secondsFromTicks(static_cast<std::int64_t>(win::FileTimeValue(ft)), kFiletimeUnixEpoch);
}

void FileTime64::setFromFiletime(std::uint32_t high, std::uint32_t low) { setFromFiletime(FILETIME{low, high}); }

std::int64_t FileTime64::toDotNetTicks() const {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) * 10000000ull +
                                   static_cast<std::uint64_t>(kDotNetUnixEpoch));
}

void FileTime64::setFromDotNetTicks(std::int64_t ticks) { seconds = secondsFromTicks(ticks, kDotNetUnixEpoch); }

void FileTime64::setFromUnixTime32(std::uint32_t unixSeconds, std::uint32_t nanoseconds) {
  seconds = static_cast<std::int64_t>(unixSeconds) + nanoseconds / 1000000000u;
}

void FileTime64::utcToLocal() { seconds = localizeUnixTime(seconds); }

void FileTime64::toCalendarTimeGmt(CalendarTime& out) const {
  out.clear();
  FILETIME ft;
  toFiletime(ft);
  SYSTEMTIME st;
  if (inFiletimeRange(seconds) && FileTimeToSystemTime(&ft, &st)) {
    out.setFromSystemTime(st, false);
    out.milliseconds = 0;
  }
  out.fromUnknownTimezone = fromUnknownTimezone;
}

void FileTime64::toCalendarTimeAsLocal(CalendarTime& out) const {
  toCalendarTimeGmt(out);
  out.isLocal = true;
}

bool FileTime64::toSystemTime(SYSTEMTIME& out) const {
  if (!inFiletimeRange(seconds)) return false;
  FILETIME ft;
  toFiletime(ft);
  return FileTimeToSystemTime(&ft, &out) != FALSE;
}

void FileTime64::setNow() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  setFromFiletime(ft);
  fromUnknownTimezone = false;
}

void FileTime64::setNowLocal() {
  setNow();
  utcToLocal();
}

void FileTime64::logAsCalendarTime(const char* contextName, LogSink* log) const {
  CalendarTime t;
  toCalendarTimeGmt(t);
  t.logFields(contextName, log);
}

int compareFileTime64(const FileTime64& a, const FileTime64& b) {
  return a.seconds < b.seconds ? -1 : (a.seconds > b.seconds ? 1 : 0);
}

int compareUnixTime32(const FileTime64& a, const FileTime64& b) {
  const std::uint32_t x = a.getUnixTime32(), y = b.getUnixTime32();
  return x < y ? -1 : (x > y ? 1 : 0);
}
