#pragma once
// Shared pieces of the time tests: calendar values built in one line, a
// readable form for failure messages, a pinned clock and zone, a TZ guard
// and a log that keeps its lines.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/kernel32/win_time.h"
#include "toolkit/io/calendar_time.h"

namespace time_test {

inline CalendarTime Cal(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, bool local = false) {
  CalendarTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(mo);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(h);
  t.minute = static_cast<std::uint16_t>(mi);
  t.second = static_cast<std::uint16_t>(s);
  t.isLocal = local;
  return t;
}

// "2024-01-05 07:08:09 dow 5 UTC" (or "local").
inline std::string Show(const CalendarTime& t) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u dow %u %s", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.dayOfWeek, t.isLocal ? "local" : "UTC");
  return buf;
}

inline constexpr std::int64_t kSecondsTo1601 = 11644473600LL;

inline FILETIME FileTimeOfUnix(std::int64_t s) {
  return win::MakeFileTime(static_cast<ULONGLONG>((s + kSecondsTo1601) * 10000000LL));
}

// The clock stands still at a Unix second, the zone a fixed offset.
class PinnedClock {
 public:
  PinnedClock(std::int64_t unixSeconds, int offsetMinutes) { win::SetTestClock(FileTimeOfUnix(unixSeconds), offsetMinutes); }
  PinnedClock(const PinnedClock&) = delete;
  PinnedClock& operator=(const PinnedClock&) = delete;
  ~PinnedClock() { win::ClearTestClock(); }
};

// The host zone from TZ, restored afterwards; the real clock runs.
class HostZone {
 public:
  explicit HostZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_saved = old;
    win::ClearTestClock();
    setenv("TZ", tz, 1);
  }
  HostZone(const HostZone&) = delete;
  HostZone& operator=(const HostZone&) = delete;
  ~HostZone() {
    if (m_saved) {
      setenv("TZ", m_saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> m_saved;
};

}  // namespace time_test
