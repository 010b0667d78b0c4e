#pragma once
// CalendarTime: a broken-down date and time, marked as local wall-clock time
// or UTC, with its conversions to seconds, SYSTEMTIME, struct tm, MS-DOS
// date and time words and OLE Automation dates, and the date texts it reads
// and writes (date_text.h). Local time is the process's zone as the
// stand-in layer reports it (local_time.h).
//
// Fields are not checked when set; conversions that need valid fields say
// what they do with invalid ones.
#include <cstdint>
#include <ctime>

#include "platform/kernel32/win_types.h"
#include "toolkit/core/object_base.h"

class ByteBuffer;
class CharBuilder;
class FileTime64;
class LogSink;
class MultiString;

class CalendarTime : public ObjectBase {
 public:
  CalendarTime() = default;
  ~CalendarTime() override = default;

  void clear();
  void copyFrom(const CalendarTime& other) { *this = other; }

  // The eight fields one to one; fromUnknownTimezone is kept.
  void setFromSystemTime(const SYSTEMTIME& st, bool local);
  void toSystemTime(SYSTEMTIME& out) const;
  void setCurrentGmt();
  void setCurrentLocal();

  // Seconds of the instant: GMT fields are read as UTC, local ones through
  // the zone's rules (-1 when they fall outside the supported range). Both
  // carry out-of-range fields into the larger ones; milliseconds vanish.
  void toFileTime64(FileTime64& out) const;
  std::uint32_t getUnixTime32() const;
  std::int64_t getUnixTime64() const;
  // The UTC fields of the seconds, then marked local without conversion
  // when asked (the seconds are then a local count).
  void setFromUnixTime(bool markLocal, std::uint32_t unixSeconds);
  void setFromUnixTime64(bool markLocal, std::int64_t unixSeconds);

  // Both leave a GMT object; addSeconds always, addDays a local one.
  bool addSeconds(std::int32_t n);
  bool addDays(std::int32_t n);

  // In place; nothing when already in that form or when the instant is
  // outside the supported range.
  void toLocal();
  void toGmt();

  // Local minus UTC at this time, positive east of Greenwich.
  std::int32_t utcOffsetSeconds() const;
  // The daylight-saving flag of the fields read as local time: positive,
  // 0, or negative when it cannot be told; cached in dstCache.
  std::int32_t isDst();

  // Fills out from the fields and normalises it as local time (tm_wday,
  // tm_yday, tm_isdst filled in); returns the UTC seconds, -1 on failure.
  std::int64_t toTm(std::tm& out) const;
  void setFromTm(bool local, const std::tm& t);

  // An invalid day or month gives the current UTC time; parts of the time
  // out of range become 0. The result is local with fromUnknownTimezone.
  void setFromDosDateTime(std::uint16_t date, std::uint16_t time, LogSink* log);
  // The year is clamped to 1980..2037 in this object; :59 is carried to the
  // next minute; odd seconds round up.
  void toDosDateTime(bool convertToLocal, std::uint16_t& date, std::uint16_t& time, LogSink* log);
  void addOneSecond();
  // Clamps month to 1..12 in place, then the month's length in year.
  std::int32_t daysInMonth();

  // Converts this object in place as asked, then the OLE date (2.0 for
  // invalid fields).
  double toOleDate(bool asLocal);
  // False (fields unchanged) outside -657434 .. 2958465.
  bool setFromOleDate(bool local, double x);
  // Both objects end up GMT.
  bool isLaterThan(CalendarTime& other);
  // Calendar days from this date to today (both local); -9999 out of range.
  std::int32_t daysUntilNow();
  std::int32_t localOffsetChangeSinceNow() const;

  // A timed context: "localDateTime" or "gmtDateTime" as "m/d/y h:mm:ss",
  // and "fromUnknownTimezone" when set.
  void logFields(const char* contextName, LogSink* log) const;

  // Date texts (date_text.cpp).
  bool parseRfc822(const char* text, LogSink* log);
  bool setFromString(bool markLocal, const CharBuilder& text);
  // YYMMDDHHMMSS or YYYYMMDDHHMMSS digits: a two-digit year below 50 is
  // 20xx. The fields become UTC.
  bool setFromAsn1Time(const char* text, bool fourDigitYear);
  void formatRfc822(CharBuilder& out);
  void toRfc822String(MultiString& out);
  // "YYYYMMDDTHHMMSSZ" of the UTC time appended; this object is not changed.
  void formatCompactUtc(CharBuilder& out) const;

  std::uint16_t year = 0;
  std::uint16_t month = 0;  // 1..12
  std::uint16_t dayOfWeek = 0;  // 0 = Sunday
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
  bool isLocal = false;
  // Set for times from MS-DOS words, whose zone is not known.
  bool fromUnknownTimezone = false;
  std::int32_t dstCache = -1;
};

bool isLeapYear(std::int64_t year);
// Proleptic Gregorian, 0 = Sunday; out-of-range months and days carry.
int dayOfWeek(std::int64_t year, std::int64_t month, std::int64_t day);
// A UTC Unix time as a local count (local wall-clock seconds read as UTC).
std::int64_t localizeUnixTime(std::int64_t t);
std::uint32_t localizeUnixTime32(std::uint32_t t);
// The fields of MS-DOS words read as UTC; the current time for an invalid
// day or month.
std::int64_t dosDateTimeToUnixTime(std::uint16_t date, std::uint16_t time);

// OLE Automation dates: days since 1899-12-30 with the time of day as the
// fraction (signed like the days).
bool oleDateFromFields(int year, int month, int day, int hour, int minute, int second, double& out);
bool oleDateToTm(double x, std::tm& out);
// Converts t to local in place first.
double calendarTimeToOleDate(CalendarTime& t);
// A local time; the current UTC time when x is out of range.
void oleDateToCalendarTime(double x, CalendarTime& t);
void oleDateToDosDateTime(double x, std::uint16_t& date, std::uint16_t& time);

// Out-of-range fields take those of the current UTC time; then a day past
// the month's end becomes 1.
void normalizeCalendarTime(CalendarTime& t);
// The buffer := the current UTC FILETIME, little-endian, low word first.
void appendCurrentFiletimeWords(ByteBuffer& buffer);
