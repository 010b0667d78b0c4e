// OLE Automation dates: a double counting days from 1899-12-30, whose
// fraction is the time of day and carries the sign of the day count (so
// -1.25 is 1899-12-29 06:00).
#include <cmath>

#include "platform/kernel32/win_time.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/local_time.h"

namespace {

constexpr double kOleMin = -657434.0;  // 0100-01-01
constexpr double kOleMax = 2958465.0;  // 9999-12-31
// Day numbers counted from a year 0, as the field formula gives them.
constexpr std::int64_t kDayNumberOfOleZero = 693959;

// Half a second away from zero, so 45000.99999999 is the next midnight.
double roundedToSecond(double x) { return x > 0 ? x + 1.0 / 172800 : x - 1.0 / 172800; }

bool inOleRange(double x) { return x >= kOleMin && x <= kOleMax; }  // false for NaN

std::int64_t dayNumber(double x) {
  if (!inOleRange(x)) return -1;
  return static_cast<std::int64_t>(std::trunc(roundedToSecond(x))) + kDayNumberOfOleZero;
}

// The day number of t made local; fields that form no OLE date count as out
// of range (-1), not as the 2.0 they convert to.
std::int64_t localDayNumber(CalendarTime& t) {
  t.toLocal();
  double x;
  return oleDateFromFields(t.year, t.month, t.day, t.hour, t.minute, t.second, x) ? dayNumber(x) : -1;
}

}  // namespace

bool oleDateFromFields(int year, int month, int day, int hour, int minute, int second, double& out) {
  static constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  out = 2.0;
  if (year > 9999 || month < 1 || month > 12) return false;
  if (second < 0 || second > 59) second = 0;
  if (minute < 0 || minute > 59) minute = 0;
  if (hour < 0 || hour > 23) hour = 0;
  const bool leap = isLeapYear(year);
  if (day < 1 || day > local_time::monthLength(year, month)) return false;
  // The year's own leap day is in year / 4 already; January and February
  // come before it.
  const std::int64_t days = std::int64_t(year) * 365 + year / 4 - year / 100 + year / 400 + kDaysBefore[month - 1] +
                            day - (leap && month <= 2) - kDayNumberOfOleZero;
  const double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
  out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
  return true;
}

bool oleDateToTm(double x, std::tm& out) {
  if (!inOleRange(x)) return false;
  const double rounded = roundedToSecond(x);
  const std::int64_t number = static_cast<std::int64_t>(std::trunc(rounded)) + kDayNumberOfOleZero;
  const double magnitude = std::fabs(rounded);
  const int secondsOfDay = static_cast<int>((magnitude - std::floor(magnitude)) * 86400);

  static const std::int64_t kOleZeroSince1601 = win::DaysFromCivil(1899, 12, 30);
  const std::int64_t since1601 = number - kDayNumberOfOleZero + kOleZeroSince1601;
  LONGLONG y;
  int m, d;
  win::CivilFromDays(since1601, y, m, d);
  out = std::tm{};
  out.tm_year = static_cast<int>(y - 1900);
  out.tm_mon = m - 1;
  out.tm_mday = d;
  out.tm_hour = secondsOfDay / 3600;
  out.tm_min = secondsOfDay / 60 % 60;
  out.tm_sec = secondsOfDay % 60;
  out.tm_yday = static_cast<int>(since1601 - win::DaysFromCivil(y, 1, 1));
  out.tm_wday = static_cast<int>((number - 1) % 7);
  return true;
}

double calendarTimeToOleDate(CalendarTime& t) {
  t.toLocal();
  double x;
  oleDateFromFields(t.year, t.month, t.day, t.hour, t.minute, t.second, x);
  return x;
}

void oleDateToCalendarTime(double x, CalendarTime& t) {
  std::tm fields;
  if (!oleDateToTm(x, fields)) {
    t.setCurrentGmt();
    return;
  }
  t.clear();
  t.setFromTm(true, fields);
}

void oleDateToDosDateTime(double x, std::uint16_t& date, std::uint16_t& time) {
  CalendarTime t;
  oleDateToCalendarTime(x, t);
  t.toDosDateTime(true, date, time, nullptr);
}

bool CalendarTime::addDays(std::int32_t n) {
  oleDateToCalendarTime(calendarTimeToOleDate(*this) + n, *this);
  dstCache = -1;
  return true;
}

std::int32_t CalendarTime::daysUntilNow() {
  CalendarTime now;
  now.setCurrentGmt();
  const std::int64_t today = localDayNumber(now), then = localDayNumber(*this);
  if (today < 0 || then < 0) return -9999;
  return static_cast<std::int32_t>(today - then);
}
