/*
 * Answers the Windows clock, calendar, time-zone and tick calls from POSIX clocks and the C
 * library's zone data. Moments are 64-bit counts of 100 ns since 1601; FieldsOf and ValueOf turn
 * them into calendar fields and back. One mutex-guarded ClockState can replace the host's time,
 * zone and ticks: readers check it first, release its lock and only then ask the host. Host zone
 * lookups go through HostLocal, and GetTimeZoneInformation caches the yearly rules that
 * ReadHostZone derives by sampling.
 */
#include "platform/kernel32/win_time.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_text.h"

namespace win {
namespace {

constexpr ULONGLONG kTicksPerMs = 10000;
constexpr ULONGLONG kTicksPerSecond = 10000000;
constexpr ULONGLONG kTicksPerDay = kTicksPerSecond * 86400;
// One count is 100 ns, which is why QueryPerformanceCounter divides nanoseconds by 100.
constexpr LONGLONG kQpcFrequency = 10000000;

// The mutex guards all the other fields. The zone, the frozen time and the ticks are separate
// switches: a fixed zone can go with the host's running time when frozenUtc is empty.
struct ClockState {
  std::mutex mutex;
  bool testZone = false;
  int offsetMinutes = 0;
  std::optional<ULONGLONG> frozenUtc;
  std::optional<ULONGLONG> ticks;
};

ClockState& Clock() {
  static auto* state = new ClockState;  // used by threads that outlive static destructors
  return *state;
}

bool IsLeap(LONGLONG y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1-12, since it indexes the table; ValidFields tests the month before it calls this.
int DaysInMonth(LONGLONG y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Divides from the largest unit down, passing the remainder on. Ticks below a millisecond are
// dropped, so a round trip through SYSTEMTIME can lose up to 9999 ticks.
SYSTEMTIME FieldsOf(ULONGLONG v) {
  const ULONGLONG days = v / kTicksPerDay;
  ULONGLONG rest = v % kTicksPerDay;
  LONGLONG y;
  int m, d;
  CivilFromDays(static_cast<LONGLONG>(days), y, m, d);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st.wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
  rest %= kTicksPerSecond * 3600;
  st.wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60));
  rest %= kTicksPerSecond * 60;
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  st.wMilliseconds = static_cast<WORD>(rest / kTicksPerMs);
  return st;
}

bool ValidFields(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

// Expects fields that passed ValidFields: a year from 1601 keeps the day count from going negative
// before the unsigned cast, and the limit of 30827 keeps the result below 2^63.
ULONGLONG ValueOf(const SYSTEMTIME& st) {
  const ULONGLONG days = static_cast<ULONGLONG>(DaysFromCivil(st.wYear, st.wMonth, st.wDay));
  return days * kTicksPerDay + ULONGLONG(st.wHour) * 3600 * kTicksPerSecond +
         ULONGLONG(st.wMinute) * 60 * kTicksPerSecond + ULONGLONG(st.wSecond) * kTicksPerSecond +
         ULONGLONG(st.wMilliseconds) * kTicksPerMs;
}

ULONGLONG HostUtcNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return kUnixEpochAsFileTime + ULONGLONG(ts.tv_sec) * kTicksPerSecond + ULONGLONG(ts.tv_nsec) / 100;
}

ULONGLONG HostTickMs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);  // counts suspended time, as GetTickCount does
  return ULONGLONG(ts.tv_sec) * 1000 + ULONGLONG(ts.tv_nsec) / 1000000;
}

// The subtraction is signed because moments before 1970 must come out negative; unsigned it would
// wrap.
time_t UnixSeconds(ULONGLONG fileTime) {
  return static_cast<time_t>((static_cast<LONGLONG>(fileTime) - static_cast<LONGLONG>(kUnixEpochAsFileTime)) /
                             static_cast<LONGLONG>(kTicksPerSecond));
}


// TZ and TZDIR as they are now, and the host's second: the zone file is
// looked at again only when one of them changed, so a burst of local times
// costs no system call.
struct ZoneMoment {
  // An unset variable and one set to an empty string are different states, hence optional.
  std::optional<std::string> tz, tzdir;
  long long second = -1;
  bool operator==(const ZoneMoment&) const = default;
};

ZoneMoment ZoneMomentNow() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return ZoneMoment{env("TZ"), env("TZDIR"), static_cast<long long>(now.tv_sec)};
}

bool HostLocal(time_t t, tm& out) {
  // TZ may have changed since the last call. With TZ unset, tzset looks at
  // the zone file each time: then once a second is enough.
  static std::mutex mutex;
  static std::optional<ZoneMoment> last;
  const ZoneMoment now = ZoneMomentNow();
  {
    std::lock_guard lock(mutex);
    // localtime_r need not reread TZ itself, so tzset comes first. With TZ set it runs on each
    // call; when TZ has just been unset, `last` still holds the old value, differs, and forces one
    // more run.
    if (now.tz || !last || !(*last == now)) tzset();
    last = now;
  }
  // Null means the year does not fit in tm; callers then choose their own fallback.
  return localtime_r(&t, &out) != nullptr;
}

void CopyName(WCHAR (&dest)[32], const char* name) {
  // The zero fill and the limit of 31 units together guarantee the closing NUL; a null name leaves
  // an empty string.
  std::memset(dest, 0, sizeof dest);
  if (!name) return;
  const std::u16string wide = Utf8ToUtf16(name);
  std::copy_n(wide.begin(), std::min<size_t>(wide.size(), 31), dest);
}

// A transition moment (local clock time before the change) as the yearly
// rule "n-th weekday of the month".
SYSTEMTIME RuleOf(ULONGLONG localBefore) {
  SYSTEMTIME st = FieldsOf(localBefore);
  // Day 27 gives (27 - 1) / 7 + 1 = 4, but in October 27 + 7 passes 31, so it is the last such
  // weekday and becomes 5. This must run before wYear and wDay are overwritten, as the month
  // length depends on the year.
  WORD week = static_cast<WORD>((st.wDay - 1) / 7 + 1);
  if (st.wDay + 7 > DaysInMonth(st.wYear, st.wMonth)) week = 5;
  st.wYear = 0;
  st.wDay = week;
  st.wSecond = 0;
  st.wMilliseconds = 0;
  return st;
}

}  // namespace

// Counts years from 1 March, so that a leap day falls at the year's end, in eras of 400 years or
// 146097 days. For 1601-01-01: y = 1600, era = 4, doy = 306, and 4 * 146097 + 306 - 584694 = 0.
LONGLONG DaysFromCivil(LONGLONG y, int m, int d) {
  y -= m <= 2;
  // Rounds down for negative years too, which keeps yoe within 0-399: y = -1 gives era -1 and yoe
  // 399.
  const LONGLONG era = (y >= 0 ? y : y - 399) / 400;
  const LONGLONG yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0, 31,
  // 61, 92 and so on.
  const LONGLONG doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const LONGLONG doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 584694;  // 584694 = days from 0000-03-01 to 1601-01-01
}

void CivilFromDays(LONGLONG days, LONGLONG& y, int& m, int& d) {
  const LONGLONG z = days + 584694;
  const LONGLONG era = (z >= 0 ? z : z - 146096) / 146097;
  const LONGLONG doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on an era's final day:
  // 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const LONGLONG yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const LONGLONG doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const LONGLONG mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

void SetTestClock(std::optional<FILETIME> utcNow, int localOffsetMinutes) {
  auto& c = Clock();
  std::lock_guard lock(c.mutex);
  // The fixed zone applies even when utcNow is empty. A test tick source set earlier is left as it
  // is.
  c.testZone = true;
  c.offsetMinutes = localOffsetMinutes;
  c.frozenUtc = utcNow ? std::optional<ULONGLONG>(FileTimeValue(*utcNow)) : std::nullopt;
}

void ClearTestClock() {
  auto& c = Clock();
  std::lock_guard lock(c.mutex);
  c.testZone = false;
  c.offsetMinutes = 0;
  c.frozenUtc.reset();
  // Ends a tick source set through SetTestTickCount as well, not just what SetTestClock changed.
  c.ticks.reset();
}

void SetTestTickCount(std::optional<ULONGLONG> ticks) {
  auto& c = Clock();
  std::lock_guard lock(c.mutex);
  c.ticks = ticks;
}

void AdvanceTestClock(ULONGLONG milliseconds) {
  auto& c = Clock();
  std::lock_guard lock(c.mutex);
  // Each part moves only if it is set; with neither set the call has no effect. Both move under
  // one lock, so no reader gets in between.
  if (c.frozenUtc) c.frozenUtc = *c.frozenUtc + milliseconds * kTicksPerMs;
  if (c.ticks) c.ticks = *c.ticks + milliseconds;
}

ULONGLONG UtcNow() {
  auto& c = Clock();
  {
    std::lock_guard lock(c.mutex);
    if (c.frozenUtc) return *c.frozenUtc;
  }
  return HostUtcNow();
}

int LocalOffsetMinutesAt(ULONGLONG utcFileTime, bool* daylight) {
  // Set first, so that the early returns below leave a defined result.
  if (daylight) *daylight = false;
  auto& c = Clock();
  {
    std::lock_guard lock(c.mutex);
    if (c.testZone) return c.offsetMinutes;
  }
  tm local{};
  if (!HostLocal(UnixSeconds(utcFileTime), local)) return 0;
  if (daylight) *daylight = local.tm_isdst > 0;
  // tm_gmtoff is in seconds, positive east of Greenwich: 3600 gives 60.
  return static_cast<int>(local.tm_gmtoff / 60);
}

namespace {

ULONGLONG ShiftByMinutes(ULONGLONG v, int minutes, bool& ok) {
  const LONGLONG delta = LONGLONG(minutes) * 60 * LONGLONG(kTicksPerSecond);
  const LONGLONG shifted = static_cast<LONGLONG>(v) + delta;
  // Rejects a result before 1601: v = 0 shifted by -60 minutes would be -36000000000 ticks, so ok
  // is false and 0 is returned.
  ok = !(delta < 0 && static_cast<LONGLONG>(v) < -delta) && shifted >= 0;
  return ok ? static_cast<ULONGLONG>(shifted) : 0;
}

}  // namespace

}  // namespace win

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) *lpSystemTime = win::FieldsOf(win::UtcNow());
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  const ULONGLONG now = win::UtcNow();
  // If the shift leaves the valid range, the caller gets UTC fields instead, as this function
  // cannot report failure.
  bool ok = false;
  const ULONGLONG local = win::ShiftByMinutes(now, win::LocalOffsetMinutesAt(now), ok);
  *lpSystemTime = win::FieldsOf(ok ? local : now);
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = win::MakeFileTime(win::UtcNow());
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !win::ValidFields(*lpSystemTime)) return win::Fail(ERROR_INVALID_PARAMETER);
  *lpFileTime = win::MakeFileTime(win::ValueOf(*lpSystemTime));
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  if (!lpFileTime || !lpSystemTime) return win::Fail(ERROR_INVALID_PARAMETER);
  const ULONGLONG v = win::FileTimeValue(*lpFileTime);
  if (v >= 0x8000000000000000ull) return win::Fail(ERROR_INVALID_PARAMETER);
  *lpSystemTime = win::FieldsOf(v);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) return win::Fail(ERROR_INVALID_PARAMETER);
  bool ok = false;
  const ULONGLONG v =
      win::ShiftByMinutes(win::FileTimeValue(*lpFileTime), win::LocalOffsetMinutesAt(win::UtcNow()), ok);
  if (!ok) return win::Fail(ERROR_INVALID_PARAMETER);
  *lpLocalFileTime = win::MakeFileTime(v);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) return win::Fail(ERROR_INVALID_PARAMETER);
  bool ok = false;
  // Subtracts the same current offset that FileTimeToLocalFileTime adds, so the two undo each
  // other as long as that offset stays the same.
  const ULONGLONG v =
      win::ShiftByMinutes(win::FileTimeValue(*lpLocalFileTime), -win::LocalOffsetMinutesAt(win::UtcNow()), ok);
  if (!ok) return win::Fail(ERROR_INVALID_PARAMETER);
  *lpFileTime = win::MakeFileTime(v);
  return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, WORD* lpFatDate, WORD* lpFatTime) {
  if (!lpFileTime || !lpFatDate || !lpFatTime) return win::Fail(ERROR_INVALID_PARAMETER);
  const ULONGLONG v = win::FileTimeValue(*lpFileTime);
  if (v >= 0x8000000000000000ull) return win::Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME st = win::FieldsOf(v);
  // The year has seven bits, so 1980 + 127 = 2107 is the last one. 2024-03-31 packs to 44 << 9 | 3
  // << 5 | 31 = 0x587F; an odd second such as 59 is stored as 29 and comes back as 58.
  if (st.wYear < 1980 || st.wYear > 2107) return win::Fail(ERROR_INVALID_PARAMETER);
  *lpFatDate = static_cast<WORD>(((st.wYear - 1980) << 9) | (st.wMonth << 5) | st.wDay);
  *lpFatTime = static_cast<WORD>((st.wHour << 11) | (st.wMinute << 5) | (st.wSecond / 2));
  return TRUE;
}

BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime) {
  if (!lpFileTime) return win::Fail(ERROR_INVALID_PARAMETER);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(1980 + (wFatDate >> 9));
  st.wMonth = static_cast<WORD>((wFatDate >> 5) & 0x0F);
  st.wDay = static_cast<WORD>(wFatDate & 0x1F);
  st.wHour = static_cast<WORD>(wFatTime >> 11);
  st.wMinute = static_cast<WORD>((wFatTime >> 5) & 0x3F);
  st.wSecond = static_cast<WORD>((wFatTime & 0x1F) * 2);
  // The bit fields can hold values that are no date, such as month 0 or 15 or second 62; the
  // validation in this call rejects them.
  return SystemTimeToFileTime(&st, lpFileTime);
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  const ULONGLONG a = win::FileTimeValue(*lpFileTime1);
  const ULONGLONG b = win::FileTimeValue(*lpFileTime2);
  // Compares instead of subtracting, because a 64-bit difference need not fit in a LONG.
  return a < b ? -1 : (a > b ? 1 : 0);
}

namespace win {
namespace {

// The host's zone rules for the year of `now`; sampling a year costs a few
// hundred zone lookups.
DWORD ReadHostZone(ULONGLONG now, TIME_ZONE_INFORMATION* tzi) {
  // The zero fill has a meaning later: a transition date whose wMonth is still 0 was not found.
  std::memset(tzi, 0, sizeof *tzi);
  tm nowLocal{};
  if (!HostLocal(UnixSeconds(now), nowLocal)) return TIME_ZONE_ID_UNKNOWN;

  // Sample the current year for its standard and daylight offsets.
  const LONGLONG year = nowLocal.tm_year + 1900;
  const LONGLONG yearStart = DaysFromCivil(year, 1, 1);
  const LONGLONG yearEnd = DaysFromCivil(year + 1, 1, 1);
  auto at = [](LONGLONG unixSeconds, tm& out) { return HostLocal(static_cast<time_t>(unixSeconds), out); };
  // Turns a day number since 1601 into Unix seconds at UTC midnight; day 134774 gives 0.
  auto unixOfDay = [](LONGLONG day1601) {
    return day1601 * 86400 - static_cast<LONGLONG>(kUnixEpochAsFileTime / kTicksPerSecond);
  };

  tm first{};
  at(unixOfDay(yearStart), first);
  std::optional<long> stdOffset, dstOffset;
  (first.tm_isdst > 0 ? dstOffset : stdOffset) = first.tm_gmtoff;
  LONGLONG prev = unixOfDay(yearStart);
  int prevDst = first.tm_isdst > 0;
  // Compares the daylight flag at successive UTC midnights, up to 1 January of next year. An
  // offset change that leaves the flag alone is not recorded as a transition.
  for (LONGLONG day = yearStart + 1; day <= yearEnd; ++day) {
    const LONGLONG t = unixOfDay(day);
    tm cur{};
    if (!at(t, cur)) break;
    const int curDst = cur.tm_isdst > 0;
    if (curDst != prevDst) {
      // Narrow the change down to the second.
      LONGLONG lo = prev, hi = t;
      // lo keeps the old flag and hi the new one, so the loop ends with hi as the first second
      // after the change. A day of 86400 seconds takes at most 17 halvings.
      while (hi - lo > 1) {
        const LONGLONG mid = lo + (hi - lo) / 2;
        tm m{};
        at(mid, m);
        ((m.tm_isdst > 0) == prevDst ? lo : hi) = mid;
      }
      tm before{}, after{};
      at(lo, before);
      at(hi, after);
      // The rule is in the clock time shown before the change, hence the old offset: a change at
      // 01:00 UTC from an offset of 3600 seconds gives 02:00, while the new offset would give
      // 03:00.
      const ULONGLONG localBefore =
          kUnixEpochAsFileTime + ULONGLONG(hi + before.tm_gmtoff) * kTicksPerSecond;
      if (curDst) {
        dstOffset = after.tm_gmtoff;
        stdOffset = before.tm_gmtoff;
        tzi->DaylightDate = RuleOf(localBefore);
      } else {
        stdOffset = after.tm_gmtoff;
        dstOffset = before.tm_gmtoff;
        tzi->StandardDate = RuleOf(localBefore);
      }
      prevDst = curDst;
    }
    prev = t;
  }

  CopyName(tzi->StandardName, tzname[0]);
  // A yearly rule needs both transitions. A year with just one of them is reported as a fixed
  // offset, and the half-filled dates are cleared.
  if (!dstOffset || !stdOffset || tzi->DaylightDate.wMonth == 0 || tzi->StandardDate.wMonth == 0) {
    // No daylight saving this year: the offset now is the standard one.
    std::memset(&tzi->StandardDate, 0, sizeof tzi->StandardDate);
    std::memset(&tzi->DaylightDate, 0, sizeof tzi->DaylightDate);
    tzi->Bias = -static_cast<LONG>(nowLocal.tm_gmtoff / 60);
    return TIME_ZONE_ID_UNKNOWN;
  }
  CopyName(tzi->DaylightName, tzname[1]);
  // Bias has the opposite sign to tm_gmtoff. Offsets of 3600 and 7200 seconds give Bias -60 and
  // DaylightBias -60, so in summer UTC = local - 120 minutes.
  tzi->Bias = -static_cast<LONG>(*stdOffset / 60);
  tzi->StandardBias = 0;
  tzi->DaylightBias = -static_cast<LONG>((*dstOffset - *stdOffset) / 60);
  return nowLocal.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}


// What the host zone depends on: TZ, TZDIR and the zone file it names.
struct ZoneKey {
  std::optional<std::string> tz, tzdir;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  // Stays -1 when stat finds no file.
  long long mtimeNs = -1;
  // Takes part in the comparison, so a cached zone expires with the second and the returned id
  // follows a daylight saving change.
  ULONGLONG second = 0;
  bool operator==(const ZoneKey&) const = default;
};

std::optional<std::string> Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

ZoneKey KeyOfHostZone(ULONGLONG now) {
  ZoneKey key;
  key.tz = Env("TZ");
  key.tzdir = Env("TZDIR");
  std::string file = key.tz ? *key.tz : "/etc/localtime";
  // A TZ value may begin with a colon, which is not part of the file name.
  if (!file.empty() && file[0] == ':') file.erase(0, 1);
  // A name such as Europe/Berlin becomes a path below the zone directory. A TZ that spells out its
  // rules names no file: stat fails, and the key tells such zones apart by their text.
  if (file.empty() || file[0] != '/') file = (key.tzdir ? *key.tzdir : "/usr/share/zoneinfo") + "/" + file;
  struct stat st;
  // stat follows symbolic links, so pointing /etc/localtime at another zone changes the key.
  if (::stat(file.c_str(), &st) == 0) {
    key.device = st.st_dev;
    key.inode = st.st_ino;
    key.size = st.st_size;
    key.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  }
  key.second = now / kTicksPerSecond;
  return key;
}

// The answer is read again when the second, TZ or the zone file changes,
// so it is always the zone in force now.
DWORD CachedHostZone(ULONGLONG now, TIME_ZONE_INFORMATION& tzi) {
  static std::mutex mutex;
  static std::optional<ZoneKey> cachedKey;
  static TIME_ZONE_INFORMATION cachedZone;
  static DWORD cachedId = TIME_ZONE_ID_UNKNOWN;
  static ZoneMoment checked;
  // The fast path below also compares the caller's second, because the monotonic second does not
  // show that the date was set or a test clock moved.
  const ZoneMoment moment = ZoneMomentNow();
  std::lock_guard lock(mutex);
  // Within the same second and zone settings the zone file is not looked at.
  if (cachedKey && moment == checked && cachedKey->second == now / kTicksPerSecond) {
    tzi = cachedZone;
    return cachedId;
  }
  checked = moment;
  const ZoneKey key = KeyOfHostZone(now);
  if (!cachedKey || !(*cachedKey == key)) {
    // Runs under this function's mutex, so one thread samples while others wait for the result.
    // HostLocal takes its own mutex inside; nothing takes the two in reverse order.
    cachedId = ReadHostZone(now, &cachedZone);
    cachedKey = key;
  }
  tzi = cachedZone;
  return cachedId;
}

}  // namespace
}  // namespace win

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tzi) {
  if (!tzi) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  std::memset(tzi, 0, sizeof *tzi);
  // Must come before the lock below: UtcNow takes the same mutex, which is not recursive.
  const ULONGLONG now = win::UtcNow();
  {
    auto& c = win::Clock();
    std::lock_guard lock(c.mutex);
    if (c.testZone) {
      tzi->Bias = -c.offsetMinutes;
      return TIME_ZONE_ID_UNKNOWN;
    }
  }
  return win::CachedHostZone(now, *tzi);
}

ULONGLONG GetTickCount64() {
  auto& c = win::Clock();
  {
    std::lock_guard lock(c.mutex);
    if (c.ticks) return *c.ticks;
  }
  return win::HostTickMs();
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64() & 0xFFFFFFFFu); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) return win::Fail(ERROR_INVALID_PARAMETER);
  auto& c = win::Clock();
  {
    std::lock_guard lock(c.mutex);
    if (c.ticks) {
      // One millisecond is 10000 counts, so 1500 test ticks read as 15000000 counts, or 1.5
      // seconds.
      lpPerformanceCount->QuadPart = static_cast<LONGLONG>(*c.ticks) * (win::kQpcFrequency / 1000);
      return TRUE;
    }
  }
  timespec ts{};
  // Unlike the boot-time clock behind GetTickCount64, this one stands still while the system is
  // suspended, so the two can drift apart.
  clock_gettime(CLOCK_MONOTONIC, &ts);
  lpPerformanceCount->QuadPart = LONGLONG(ts.tv_sec) * win::kQpcFrequency + ts.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) return win::Fail(ERROR_INVALID_PARAMETER);
  lpFrequency->QuadPart = win::kQpcFrequency;
  return TRUE;
}
