/*
 * Moves a broken-down date between its forms, mostly by way of Unix seconds. GMT fields become
 * seconds by plain calendar arithmetic, local ones through the zone's rules, and FileTime64 turns
 * seconds back into fields. toLocal and toGmt rewrite the object in place, and dstCache carries
 * the daylight-saving flag from one conversion to the next, so that a repeated hour keeps its
 * meaning. MS-DOS words are packed and unpacked straight from the fields, while an OLE date is
 * made from fields that have first been brought to the wanted form.
 */
#include "toolkit/io/calendar_time.h"

#include "platform/kernel32/win_time.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/local_time.h"

namespace {

std::tm tmOf(const CalendarTime& t) {
  std::tm out{};
  out.tm_year = t.year - 1900;
  out.tm_mon = t.month - 1;
  out.tm_mday = t.day;
  out.tm_hour = t.hour;
  out.tm_min = t.minute;
  out.tm_sec = t.second;
  out.tm_wday = t.dayOfWeek;
  out.tm_isdst = -1;
  return out;
}

// Ignores isLocal: the fields are read as UTC whatever they stand for, which utcOffsetSeconds and
// dosDateTimeToUnixTime rely on.
std::int64_t gmtSeconds(const CalendarTime& t) {
  return local_time::fieldsAsUtc(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool secondsOf(const CalendarTime& t, std::int64_t& out) {
  if (!t.isLocal) {
    out = gmtSeconds(t);
    return true;
  }
  std::tm fields = tmOf(t);
  fields.tm_isdst = t.dstCache;  // -1 when unknown
  return local_time::localToUtc(fields, out);
}

}  // namespace

void CalendarTime::clear() {
  year = month = dayOfWeek = day = hour = minute = second = milliseconds = 0;
  isLocal = false;
  fromUnknownTimezone = false;
  dstCache = -1;
}

void CalendarTime::setFromSystemTime(const SYSTEMTIME& st, bool local) {
  year = st.wYear;
  month = st.wMonth;
  dayOfWeek = st.wDayOfWeek;
  day = st.wDay;
  hour = st.wHour;
  minute = st.wMinute;
  second = st.wSecond;
  milliseconds = st.wMilliseconds;
  isLocal = local;
  // The old flag belonged to the old fields.
  dstCache = -1;
}

void CalendarTime::toSystemTime(SYSTEMTIME& out) const {
  out.wYear = year;
  out.wMonth = month;
  out.wDayOfWeek = dayOfWeek;
  out.wDay = day;
  out.wHour = hour;
  out.wMinute = minute;
  out.wSecond = second;
  out.wMilliseconds = milliseconds;
}

void CalendarTime::setCurrentGmt() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  setFromSystemTime(st, false);
  fromUnknownTimezone = false;
}

void CalendarTime::setCurrentLocal() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  setFromSystemTime(st, true);
  fromUnknownTimezone = false;
}

void CalendarTime::toFileTime64(FileTime64& out) const {
  std::int64_t s;
  out.seconds = secondsOf(*this, s) ? s : -1;
  out.fromUnknownTimezone = fromUnknownTimezone;
}

std::uint32_t CalendarTime::getUnixTime32() const { return static_cast<std::uint32_t>(getUnixTime64()); }

std::int64_t CalendarTime::getUnixTime64() const {
  FileTime64 ft;
  toFileTime64(ft);
  return ft.seconds;
}

void CalendarTime::setFromUnixTime(bool markLocal, std::uint32_t unixSeconds) {
  setFromUnixTime64(markLocal, unixSeconds);
}

void CalendarTime::setFromUnixTime64(bool markLocal, std::int64_t unixSeconds) {
  FileTime64 ft;
  ft.seconds = unixSeconds;
  ft.toCalendarTimeGmt(*this);
  isLocal = markLocal;
}

bool CalendarTime::addSeconds(std::int32_t n) {
  // Zero changes nothing, so a local object then stays local.
  if (n != 0) setFromUnixTime64(false, getUnixTime64() + n);
  return true;
}

void CalendarTime::toLocal() {
  if (isLocal) return;
  std::tm local;
  if (!local_time::localFields(gmtSeconds(*this), local)) return;
  // setFromTm resets dstCache to -1, so the flag has to be stored after it.
  setFromTm(true, local);
  // Kept so that the fields of the repeated hour convert back to this moment.
  dstCache = local.tm_isdst;
}

void CalendarTime::toGmt() {
  if (!isLocal) return;
  std::int64_t s;
  if (!secondsOf(*this, s)) return;
  FileTime64 ft;
  ft.seconds = s;
  ft.fromUnknownTimezone = fromUnknownTimezone;
  ft.toCalendarTimeGmt(*this);
}

// Reads the same local fields twice, once as UTC and once through the zone, and subtracts. At two
// hours east, 14:00 local is 12:00 UTC, so the result is 7200. Works on a copy, and gives 0 when a
// conversion fails.
std::int32_t CalendarTime::utcOffsetSeconds() const {
  CalendarTime local = *this;
  local.toLocal();
  if (!local.isLocal) return 0;
  std::int64_t asLocal;
  if (!secondsOf(local, asLocal)) return 0;
  return static_cast<std::int32_t>(gmtSeconds(local) - asLocal);
}

std::int32_t CalendarTime::isDst() {
  if (dstCache == -1) {
    std::tm fields = tmOf(*this);
    std::int64_t s;
    // localToUtc fills in tm_isdst; on failure the cache stays -1 and the next call tries again.
    if (local_time::localToUtc(fields, s)) dstCache = fields.tm_isdst;
  }
  return dstCache;
}

std::int64_t CalendarTime::toTm(std::tm& out) const {
  out = tmOf(*this);
  std::int64_t s;
  return local_time::localToUtc(out, s) ? s : -1;
}

void CalendarTime::setFromTm(bool local, const std::tm& t) {
  year = static_cast<std::uint16_t>(t.tm_year + 1900);
  month = static_cast<std::uint16_t>(t.tm_mon + 1);
  dayOfWeek = static_cast<std::uint16_t>(t.tm_wday);
  day = static_cast<std::uint16_t>(t.tm_mday);
  hour = static_cast<std::uint16_t>(t.tm_hour);
  minute = static_cast<std::uint16_t>(t.tm_min);
  second = static_cast<std::uint16_t>(t.tm_sec);
  milliseconds = 0;
  dstCache = -1;
  isLocal = local;
}

void CalendarTime::setFromDosDateTime(std::uint16_t date, std::uint16_t time, LogSink*) {
  clear();
  const int d = date & 31, m = (date >> 5) & 15;
  // The five day bits cannot pass 31, so only 0 is refused; the month's length is not checked. The
  // fallback leaves isLocal false, which is how dosDateTimeToUnixTime recognises it.
  if (d == 0 || m < 1 || m > 12) {
    setCurrentGmt();
    return;
  }
  // Seven bits of years since 1980, four of month, five of day: 0x5A21 gives 45, 1 and 1, that is
  // 2025-01-01.
  year = static_cast<std::uint16_t>((date >> 9) + 1980);
  month = static_cast<std::uint16_t>(m);
  day = static_cast<std::uint16_t>(d);
  // The qualifier is needed because the field of the same name hides the function.
  dayOfWeek = static_cast<std::uint16_t>(::dayOfWeek(year, month, day));
  // Seconds are stored in units of two: 0x6C2F is 13:33:30. Units 30 and 31 would be 60 and 62 and
  // become 0.
  const int h = time >> 11, mi = (time >> 5) & 63, s = (time & 31) * 2;
  hour = static_cast<std::uint16_t>(h > 23 ? 0 : h);
  minute = static_cast<std::uint16_t>(mi > 59 ? 0 : mi);
  second = static_cast<std::uint16_t>(s > 59 ? 0 : s);
  isLocal = true;
  fromUnknownTimezone = true;
}

void CalendarTime::toDosDateTime(bool convertToLocal, std::uint16_t& date, std::uint16_t& time, LogSink* log) {
  if (convertToLocal) toLocal();
  // 2037 is the last year written: later readers take the words through
  // 32-bit Unix times.
  if (year < 1980) year = 1980;
  if (year > 2037) year = 2037;
  if (second == 59) {
    // Odd seconds round up, so :59 is the next minute's :00.
    CalendarTime next = *this;
    next.addOneSecond();
    // The copy now has second 0, so the call goes one level deep; conversion to local has already
    // been done.
    next.toDosDateTime(false, date, time, log);
    return;
  }
  date = static_cast<std::uint16_t>((day & 31) | (month & 15) << 5 | ((year - 1980) & 127) << 9);
  // 7 seconds gives 3 + 1 = 4 units, read back as 8. The largest value reaching this line from
  // valid fields is 58, or 29 units.
  const int twoSeconds = (second / 2 + (second & 1)) & 31;
  time = static_cast<std::uint16_t>(twoSeconds | (minute & 63) << 5 | (hour & 31) << 11);
}

void CalendarTime::addOneSecond() {
  if (++second < 60) return;
  second = 0;
  if (++minute < 60) return;
  minute = 0;
  if (++hour < 24) return;
  hour = 0;
  ++day;
  if (day <= daysInMonth()) return;
  day = 1;
  if (++month <= 12) return;
  month = 1;
  ++year;
}

std::int32_t CalendarTime::daysInMonth() {
  if (month < 1) month = 1;
  if (month > 12) month = 12;
  return local_time::monthLength(year, month);
}

double CalendarTime::toOleDate(bool asLocal) {
  if (asLocal) {
    toLocal();
  } else {
    toGmt();
  }
  double x;
  oleDateFromFields(year, month, day, hour, minute, second, x);
  return x;
}

bool CalendarTime::setFromOleDate(bool local, double x) {
  std::tm t;
  if (!oleDateToTm(x, t)) return false;
  setFromTm(local, t);
  return true;
}

bool CalendarTime::isLaterThan(CalendarTime& other) { return toOleDate(false) > other.toOleDate(false); }

std::int32_t CalendarTime::localOffsetChangeSinceNow() const {
  CalendarTime now;
  now.setCurrentLocal();
  return now.utcOffsetSeconds() - utcOffsetSeconds();
}

void CalendarTime::logFields(const char* contextName, LogSink* log) const {
  if (!log) return;
  LogContextGuard context(log, contextName);
  char text[64];
  bufFormat6(text, sizeof text, "%w/%w/%w %w:%02w:%02w", &month, &day, &year, &hour, &minute, &second);
  log->logData(isLocal ? "localDateTime" : "gmtDateTime", text);
  if (fromUnknownTimezone) log->logDataInt("fromUnknownTimezone", 1);
}

bool isLeapYear(std::int64_t year) { return local_time::isLeap(year); }

int dayOfWeek(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Midnight is a whole multiple of 86400, so the division is exact before 1970 too. 1969-12-31 is
  // day -1, and floorMod(3, 7) gives 3, Wednesday.
  const std::int64_t days = local_time::fieldsAsUtc(year, month, day, 0, 0, 0) / 86400;
  return static_cast<int>(local_time::floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
}

std::int64_t localizeUnixTime(std::int64_t t) { return t + local_time::offsetAt(t); }

std::uint32_t localizeUnixTime32(std::uint32_t t) { return static_cast<std::uint32_t>(localizeUnixTime(t)); }

std::int64_t dosDateTimeToUnixTime(std::uint16_t date, std::uint16_t time) {
  CalendarTime t;
  t.setFromDosDateTime(date, time, nullptr);
  if (!t.isLocal) {
    FileTime64 now;
    now.setNow();
    return now.seconds;
  }
  // No zone rule is applied, so the same words give the same seconds on any machine.
  return gmtSeconds(t);
}

void normalizeCalendarTime(CalendarTime& t) {
  CalendarTime now;
  now.setCurrentGmt();
  if (t.year < 1960 || t.year > 5000) t.year = now.year;
  if (t.month == 0 || t.month > 12) t.month = now.month;
  if (t.dayOfWeek > 6) t.dayOfWeek = now.dayOfWeek;
  if (t.hour > 23) t.hour = now.hour;
  if (t.minute > 59) t.minute = now.minute;
  if (t.second > 59) t.second = now.second;
  if (t.milliseconds > 9999) t.milliseconds = now.milliseconds;
  // Comes last, since the month's length depends on the repaired year and month: 30 February
  // becomes 1 February.
  if (t.day == 0 || t.day > t.daysInMonth()) t.day = 1;
}

void appendCurrentFiletimeWords(ByteBuffer& buffer) {
  // Earlier contents are dropped, so the buffer holds just the eight bytes added below.
  buffer.clear();
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  buffer.appendUInt32LE(ft.dwLowDateTime);
  buffer.appendUInt32LE(ft.dwHighDateTime);
}
