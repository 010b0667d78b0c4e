#pragma once
// The process's local time, read from the stand-in layer's zone and clock
// (so a test clock pins it), on 64-bit seconds: what the C library's
// localtime, gmtime and mktime do, without their 2038 limit. Every function
// covers the range of FILETIME (1601-01-01 to 30828-09-14 UTC) and fails
// outside it.
#include <cstdint>
#include <ctime>

namespace local_time {

inline constexpr std::int64_t kMinSeconds = -11644473600LL;  // 1601-01-01 00:00:00
inline constexpr std::int64_t kMaxSeconds = 910692730085LL;  // the last second of FILETIME

// The UTC fields of a moment (tm_isdst 0).
bool utcFields(std::int64_t utcSeconds, std::tm& out);
// The local fields of a moment, tm_isdst set from the zone's rules.
bool localFields(std::int64_t utcSeconds, std::tm& out);
// local - UTC in seconds at a moment (0 outside the range).
std::int32_t offsetAt(std::int64_t utcSeconds);

// mktime: the fields are read as local time, out-of-range fields carry into
// the next larger ones (31 April is 1 May, minute 60 the next hour);
// tm_yday is not read, and tm_isdst (0 or 1) only to pick one of the two
// moments of a wall-clock time that occurs twice. On success the fields are rewritten
// normalised, with tm_wday, tm_yday and tm_isdst filled in.
bool localToUtc(std::tm& fields, std::int64_t& utcSeconds);

// The fields read as UTC, with the same carrying and no range limit.
std::int64_t fieldsAsUtc(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                         std::int64_t minute, std::int64_t second);

// Division rounding toward negative infinity, and its remainder (0..b-1).
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
std::int64_t floorMod(std::int64_t a, std::int64_t b);

bool isLeap(std::int64_t year);
// Month 1..12.
int monthLength(std::int64_t year, int month);

}  // namespace local_time
