#include "toolkit/io/local_time.h"

#include "platform/kernel32/win_time.h"

namespace local_time {

std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
std::int64_t floorMod(std::int64_t a, std::int64_t b) { return a - floorDiv(a, b) * b; }

namespace {

constexpr std::int64_t kDaysTo1970 = 134774;  // 1601-01-01 .. 1970-01-01

bool inRange(std::int64_t s) { return s >= kMinSeconds && s <= kMaxSeconds; }

void fieldsOf(std::int64_t s, std::tm& out) {
  const std::int64_t days = floorDiv(s, 86400);
  const std::int64_t rest = s - days * 86400;
  LONGLONG y;
  int m, d;
  win::CivilFromDays(days + kDaysTo1970, y, m, d);
  out = std::tm{};
  out.tm_year = static_cast<int>(y - 1900);
  out.tm_mon = m - 1;
  out.tm_mday = d;
  out.tm_hour = static_cast<int>(rest / 3600);
  out.tm_min = static_cast<int>(rest / 60 % 60);
  out.tm_sec = static_cast<int>(rest % 60);
  out.tm_wday = static_cast<int>(floorMod(days + 4, 7));  // 1970-01-01 was a Thursday
  out.tm_yday = static_cast<int>(days + kDaysTo1970 - win::DaysFromCivil(y, 1, 1));
}

int offsetMinutes(std::int64_t utcSeconds, bool* daylight) {
  if (utcSeconds < kMinSeconds) utcSeconds = kMinSeconds;
  if (utcSeconds > kMaxSeconds) utcSeconds = kMaxSeconds;
  const auto fileTime = static_cast<ULONGLONG>(utcSeconds - kMinSeconds) * 10000000ull;
  return win::LocalOffsetMinutesAt(fileTime, daylight);
}

}  // namespace

bool utcFields(std::int64_t utcSeconds, std::tm& out) {
  if (!inRange(utcSeconds)) return false;
  fieldsOf(utcSeconds, out);
  return true;
}

bool localFields(std::int64_t utcSeconds, std::tm& out) {
  if (!inRange(utcSeconds)) return false;
  bool daylight = false;
  const int minutes = offsetMinutes(utcSeconds, &daylight);
  fieldsOf(utcSeconds + minutes * 60LL, out);
  out.tm_isdst = daylight ? 1 : 0;
  return true;
}

std::int32_t offsetAt(std::int64_t utcSeconds) {
  return inRange(utcSeconds) ? offsetMinutes(utcSeconds, nullptr) * 60 : 0;
}

std::int64_t fieldsAsUtc(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                         std::int64_t minute, std::int64_t second) {
  const std::int64_t months = month - 1;
  const std::int64_t y = year + floorDiv(months, 12);
  const int m = static_cast<int>(floorMod(months, 12)) + 1;
  const std::int64_t days = win::DaysFromCivil(y, m, 1) - kDaysTo1970 + (day - 1);
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

bool localToUtc(std::tm& fields, std::int64_t& utcSeconds) {
  const std::int64_t asUtc = fieldsAsUtc(fields.tm_year + 1900LL, fields.tm_mon + 1LL, fields.tm_mday, fields.tm_hour,
                                         fields.tm_min, fields.tm_sec);
  // The offset at the wall-clock time read as UTC is right except near a
  // change of offset; a second look at the moment found settles that.
  const std::int64_t guess = asUtc - offsetMinutes(asUtc, nullptr) * 60LL;
  std::int64_t utc = asUtc - offsetMinutes(guess, nullptr) * 60LL;
  // The hour repeated when the clock goes back has two moments; a tm_isdst
  // of 0 or 1 picks the one with that flag, as mktime does, so a local time
  // made from a moment in that hour converts back to the same moment.
  if (fields.tm_isdst >= 0) {
    bool daylight = false;
    offsetMinutes(utc, &daylight);
    if (daylight != (fields.tm_isdst > 0)) {
      for (const std::int64_t near : {utc - 86400, utc + 86400}) {
        const int other = offsetMinutes(near, nullptr);
        const std::int64_t candidate = asUtc - other * 60LL;
        bool candidateDaylight = false;
        if (candidate != utc && offsetMinutes(candidate, &candidateDaylight) == other &&
            candidateDaylight == (fields.tm_isdst > 0)) {
          utc = candidate;
          break;
        }
      }
    }
  }
  if (!localFields(utc, fields)) return false;
  utcSeconds = utc;
  return true;
}

bool isLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int monthLength(std::int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace local_time
