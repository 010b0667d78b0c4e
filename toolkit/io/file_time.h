#pragma once
// FileTime64: an instant as signed seconds since 1970-01-01 00:00:00 UTC,
// and its conversions to Windows FILETIME, .NET ticks, Unix times and
// calendar fields.
#include <cstdint>

#include "platform/kernel32/win_types.h"

class CalendarTime;
class LogSink;

class FileTime64 {
 public:
  // FILETIME counts 100 ns from 1601-01-01; .NET ticks 100 ns from 0001-01-01.
  static constexpr std::int64_t kFiletimeUnixEpoch = 116444736000000000LL;
  static constexpr std::int64_t kDotNetUnixEpoch = 621355968000000000LL;
  static constexpr std::int64_t kTicksPerSecond = 10000000LL;

  void copyFrom(const FileTime64& other) { *this = other; }

  void toFiletime(FILETIME& out) const;
  std::uint32_t filetimeLow() const;
  std::uint32_t filetimeHigh() const;
  // fromUnknownTimezone is kept.
  void setFromFiletime(const FILETIME& ft);
  void setFromFiletime(std::uint32_t high, std::uint32_t low);

  std::int64_t toDotNetTicks() const;
  void setFromDotNetTicks(std::int64_t ticks);

  // The low 32 bits of the seconds.
  std::uint32_t getUnixTime32() const { return static_cast<std::uint32_t>(seconds); }
  // Whole seconds count; nanoseconds of a second or more carry into them.
  void setFromUnixTime32(std::uint32_t unixSeconds, std::uint32_t nanoseconds);

  // Makes the value a local count: local wall-clock seconds since 1970-01-01
  // counted as if they were UTC.
  void utcToLocal();

  // The UTC fields (milliseconds 0). Outside 1601..30828 the fields stay cleared.
  void toCalendarTimeGmt(CalendarTime& out) const;
  // The same fields, marked local: for a value that is a local count.
  void toCalendarTimeAsLocal(CalendarTime& out) const;
  bool toSystemTime(SYSTEMTIME& out) const;

  // The current UTC time in whole seconds; setNowLocal as a local count.
  void setNow();
  void setNowLocal();

  // The GMT fields as a log context (see CalendarTime::logFields).
  void logAsCalendarTime(const char* contextName, LogSink* log) const;

  std::int64_t seconds = 0;
  bool fromUnknownTimezone = false;
};

// -1, 0 or 1 by the instant.
int compareFileTime64(const FileTime64& a, const FileTime64& b);
// -1, 0 or 1 by the low 32 bits of the seconds, as unsigned numbers.
int compareUnixTime32(const FileTime64& a, const FileTime64& b);
