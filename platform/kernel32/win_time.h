#pragma once
// Time services of the stand-in layer: the system and local clocks, file-time
// and calendar conversions, the time zone, tick counts and the performance
// counter. Every function here reads the one clock below, which tests can
// freeze (SetTestClock, SetTestTickCount).
#include <optional>

#include "platform/kernel32/win_types.h"

inline constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
inline constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFFu;

// UTC = local time + Bias (minutes). A transition date with wYear 0 is a
// yearly rule: wDay is the week of the month (1-4, 5 = last) of wDayOfWeek.
struct TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;
using PTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);

// Fails with ERROR_INVALID_PARAMETER unless the year is 1601-30827, the
// month 1-12, the day within the month, hour < 24, minute and second < 60 and
// milliseconds < 1000. wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
// Fills every field, wDayOfWeek included (0 = Sunday); fails with
// ERROR_INVALID_PARAMETER for a value of 2^63 or more.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);

// As on Windows, both use the bias in force now (daylight saving included),
// not the one in force at the converted moment.
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);

// MS-DOS date and time (two-second steps, 1980-2107); no zone conversion.
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, WORD* lpFatDate, WORD* lpFatTime);
BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime);

// -1, 0 or 1.
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// The host's time zone (TZ or the system zone), or the test clock's fixed
// offset without daylight saving.
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);

// Milliseconds since system start; GetTickCount wraps after about 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The frequency is fixed at 10 MHz, as on current Windows.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

namespace win {

// Test clock. With utcNow set, the system time stands still at that moment
// (until AdvanceTestClock or Sleep moves it); with nullopt it is the host's
// real time. Either way, while a test clock is set the local time is UTC +
// localOffsetMinutes, with no daylight saving.
void SetTestClock(std::optional<FILETIME> utcNow, int localOffsetMinutes);
// Back to the host's clock and time zone.
void ClearTestClock();

// Test tick source: GetTickCount64 returns `ticks` (GetTickCount its low 32
// bits, the performance counter follows) until changed; nullopt = host ticks.
void SetTestTickCount(std::optional<ULONGLONG> ticks);

// Moves a frozen test clock and a set test tick source forward. Sleep calls
// this with its duration, so code that sleeps until a time-out ends also
// under a frozen clock.
void AdvanceTestClock(ULONGLONG milliseconds);

// The current UTC time as a 64-bit FILETIME value.
ULONGLONG UtcNow();
// The local offset (local - UTC, minutes) in force at a UTC FILETIME value;
// `daylight`, when given, tells whether that offset is daylight saving time
// (never under a test clock).
int LocalOffsetMinutesAt(ULONGLONG utcFileTime, bool* daylight = nullptr);

// Proleptic Gregorian dates as days since 1601-01-01 (negative before it);
// month 1-12, day 1-31.
LONGLONG DaysFromCivil(LONGLONG y, int m, int d);
void CivilFromDays(LONGLONG days, LONGLONG& y, int& m, int& d);

// FILETIME <-> 64-bit value.
inline ULONGLONG FileTimeValue(const FILETIME& ft) {
  return (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME MakeFileTime(ULONGLONG v) {
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;

}  // namespace win
