#include "toolkit/io/calendar_time.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/io/file_time.h"

namespace {

using time_test::Cal;
using time_test::HostZone;
using time_test::PinnedClock;
using time_test::Show;

constexpr std::int64_t kNow = 1704438489;  // 2024-01-05 07:08:09 UTC, a Friday

std::uint16_t DosDate(int y, int m, int d) { return static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d); }
std::uint16_t DosTime(int h, int mi, int twoSeconds) { return static_cast<std::uint16_t>(h << 11 | mi << 5 | twoSeconds); }

TEST(CalendarTimeTest, DosWordsToFields) {
  PinnedClock clock(kNow, 60);
  struct Case {
    std::uint16_t date, time;
    const char* want;
    bool unknownZone;
  } cases[] = {
      {DosDate(2020, 12, 31), DosTime(23, 59, 29), "2020-12-31 23:59:58 dow 4 local", true},
      {DosDate(1980, 1, 1), 0, "1980-01-01 00:00:00 dow 2 local", true},
      {DosDate(2107, 12, 31), DosTime(1, 2, 3), "2107-12-31 01:02:06 dow 6 local", true},
      // Out-of-range time parts become 0: 62 seconds, minute 63, hour 31.
      {DosDate(2024, 1, 5), DosTime(10, 20, 31), "2024-01-05 10:20:00 dow 5 local", true},
      {DosDate(2024, 1, 5), DosTime(10, 63, 1), "2024-01-05 10:00:02 dow 5 local", true},
      {DosDate(2024, 1, 5), 0xFFFF, "2024-01-05 00:00:00 dow 5 local", true},
      // The day is only checked against 31.
      {DosDate(2021, 2, 31), 0, "2021-02-31 00:00:00 dow 3 local", true},
      // An invalid day or month gives the current UTC time.
      {DosDate(2024, 3, 0), DosTime(1, 1, 1), "2024-01-05 07:08:09 dow 5 UTC", false},
      {DosDate(2024, 0, 1), 0, "2024-01-05 07:08:09 dow 5 UTC", false},
      {DosDate(2024, 13, 1), 0, "2024-01-05 07:08:09 dow 5 UTC", false},
      {0, 0, "2024-01-05 07:08:09 dow 5 UTC", false},
  };
  for (const auto& c : cases) {
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9);
    t.milliseconds = 500;
    t.setFromDosDateTime(c.date, c.time, nullptr);
    EXPECT_EQ(Show(t), c.want) << c.date << " " << c.time;
    EXPECT_EQ(t.fromUnknownTimezone, c.unknownZone) << c.date;
    EXPECT_EQ(t.milliseconds, 0) << c.date;
  }
}

TEST(CalendarTimeTest, FieldsToDosWords) {
  struct Case {
    CalendarTime t;
    std::uint16_t date, time;
    int yearAfter;
  } cases[] = {
      // Odd seconds round up; :59 carries into the next minute, day and year.
      {Cal(2024, 1, 5, 12, 30, 17), DosDate(2024, 1, 5), DosTime(12, 30, 9), 2024},
      {Cal(2024, 1, 5, 12, 30, 58), DosDate(2024, 1, 5), DosTime(12, 30, 29), 2024},
      {Cal(2024, 1, 5, 12, 30, 59), DosDate(2024, 1, 5), DosTime(12, 31, 0), 2024},
      {Cal(2020, 12, 31, 23, 59, 59), DosDate(2021, 1, 1), 0, 2020},
      {Cal(2024, 2, 28, 23, 59, 59), DosDate(2024, 2, 29), 0, 2024},
      // The year is clamped to 1980..2037 in the object itself.
      {Cal(2040, 5, 5, 12, 0, 0), DosDate(2037, 5, 5), DosTime(12, 0, 0), 2037},
      {Cal(1975, 1, 1, 0, 0, 0), DosDate(1980, 1, 1), 0, 1980},
      // The carry out of 2037 is clamped again.
      {Cal(2037, 12, 31, 23, 59, 59), DosDate(2037, 1, 1), 0, 2037},
  };
  for (auto& c : cases) {
    const std::string before = Show(c.t);
    std::uint16_t date = 0, time = 0;
    c.t.toDosDateTime(false, date, time, nullptr);
    EXPECT_EQ(date, c.date) << before;
    EXPECT_EQ(time, c.time) << before;
    EXPECT_EQ(c.t.year, c.yearAfter) << before;
    EXPECT_EQ(Show(c.t).substr(4), before.substr(4)) << "only the year changes; the carry is made on a copy";
  }
}

TEST(CalendarTimeTest, DosWordsRoundTripForEveryEvenTime) {
  for (int y = 1980; y <= 2037; y += 7) {
    for (int m = 1; m <= 12; ++m) {
      for (int twoSeconds = 0; twoSeconds < 30; twoSeconds += 29) {
        const std::uint16_t date = DosDate(y, m, 28), time = DosTime(23, 58, twoSeconds);
        CalendarTime t;
        t.setFromDosDateTime(date, time, nullptr);
        std::uint16_t d2 = 0, t2 = 0;
        t.toDosDateTime(false, d2, t2, nullptr);
        EXPECT_EQ(d2, date) << y << "-" << m;
        EXPECT_EQ(t2, time) << y << "-" << m;
      }
    }
  }
}

TEST(CalendarTimeTest, DosWordsInLocalTime) {
  PinnedClock clock(kNow, 60);
  CalendarTime t = Cal(2024, 1, 5, 23, 30, 0);
  std::uint16_t date = 0, time = 0;
  t.toDosDateTime(true, date, time, nullptr);
  EXPECT_EQ(date, DosDate(2024, 1, 6));
  EXPECT_EQ(time, DosTime(0, 30, 0));
  EXPECT_TRUE(t.isLocal);

  EXPECT_EQ(dosDateTimeToUnixTime(DosDate(2020, 12, 31), DosTime(23, 59, 29)), 1609459198);
  EXPECT_EQ(dosDateTimeToUnixTime(DosDate(2020, 12, 31), DosTime(31, 63, 31)), 1609459198 - 86398);
  EXPECT_EQ(dosDateTimeToUnixTime(DosDate(2020, 0, 31), 0), kNow);
}

TEST(CalendarTimeTest, SecondsOfGmtAndLocalFields) {
  PinnedClock clock(kNow, 120);
  struct Case {
    CalendarTime t;
    std::int64_t seconds;
  } cases[] = {
      {Cal(2024, 1, 5, 7, 8, 9), 1704438489},
      {Cal(2024, 1, 5, 9, 8, 9, true), 1704438489},
      // No limit at 2038, in either form.
      {Cal(2040, 5, 5, 12, 0, 0), 2219832000LL},
      {Cal(2040, 5, 5, 14, 0, 0, true), 2219832000LL},
      {Cal(2038, 6, 1, 14, 0, 0, true), 2159006400LL},
      {Cal(1960, 6, 1, 14, 0, 0, true), -302443200LL},
      // Out-of-range fields carry: 31 April is 1 May, minute 60 the next hour.
      {Cal(2024, 4, 31, 12, 60, 0, true), 1714561200},
      {Cal(2024, 4, 31, 10, 60, 0), 1714561200},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.getUnixTime64(), c.seconds) << Show(c.t);
    EXPECT_EQ(c.t.getUnixTime32(), static_cast<std::uint32_t>(c.seconds)) << Show(c.t);
    CalendarTime marked = c.t;
    marked.fromUnknownTimezone = true;
    FileTime64 ft;
    marked.toFileTime64(ft);
    EXPECT_TRUE(ft.fromUnknownTimezone);
  }
  // Local fields outside the supported range give -1.
  EXPECT_EQ(Cal(1500, 1, 1, 0, 0, 0, true).getUnixTime64(), -1);
}

TEST(CalendarTimeTest, ToLocalAndToGmtWithAFixedZone) {
  struct Case {
    int offsetMinutes;
    CalendarTime utc;
    const char* local;
  } cases[] = {
      {60, Cal(2024, 1, 5, 7, 8, 9), "2024-01-05 08:08:09 dow 5 local"},
      {-300, Cal(2024, 1, 5, 3, 0, 0), "2024-01-04 22:00:00 dow 4 local"},
      {330, Cal(2023, 12, 31, 20, 0, 0), "2024-01-01 01:30:00 dow 1 local"},
      {60, Cal(2040, 5, 5, 23, 30, 0), "2040-05-06 00:30:00 dow 0 local"},
      {-60, Cal(1960, 1, 1, 0, 30, 0), "1959-12-31 23:30:00 dow 4 local"},
  };
  for (const auto& c : cases) {
    PinnedClock clock(kNow, c.offsetMinutes);
    CalendarTime t = c.utc;
    t.milliseconds = 250;
    t.fromUnknownTimezone = true;
    t.toLocal();
    EXPECT_EQ(Show(t), c.local) << Show(c.utc);
    EXPECT_EQ(t.milliseconds, 0);
    EXPECT_EQ(t.utcOffsetSeconds(), c.offsetMinutes * 60);
    t.toLocal();  // already local: nothing
    EXPECT_EQ(Show(t), c.local);
    t.toGmt();
    CalendarTime want = c.utc;
    want.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek(want.year, want.month, want.day));
    EXPECT_EQ(Show(t), Show(want));
    EXPECT_TRUE(t.fromUnknownTimezone);
    EXPECT_EQ(t.utcOffsetSeconds(), c.offsetMinutes * 60) << "of a GMT object";
  }
}

TEST(CalendarTimeTest, DaylightSavingFollowsTheZoneRulesAtEachMoment) {
  HostZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  CalendarTime summer = Cal(2024, 7, 1, 12, 0, 0), winter = Cal(2024, 1, 15, 12, 0, 0);
  EXPECT_EQ(summer.utcOffsetSeconds(), 7200);
  EXPECT_EQ(winter.utcOffsetSeconds(), 3600);
  EXPECT_EQ(localizeUnixTime(1719835200), 1719835200 + 7200);
  EXPECT_EQ(localizeUnixTime32(1705320000u), 1705320000u + 3600);
  summer.toLocal();
  winter.toLocal();
  EXPECT_EQ(Show(summer), "2024-07-01 14:00:00 dow 1 local");
  EXPECT_EQ(Show(winter), "2024-01-15 13:00:00 dow 1 local");
  EXPECT_EQ(summer.isDst(), 1);
  EXPECT_EQ(summer.dstCache, 1);
  EXPECT_EQ(winter.isDst(), 0);
  EXPECT_EQ(summer.getUnixTime64(), 1719835200);

  std::tm fields{};
  EXPECT_EQ(summer.toTm(fields), 1719835200);
  EXPECT_EQ(fields.tm_isdst, 1);
  EXPECT_EQ(fields.tm_yday, 182);
  EXPECT_EQ(fields.tm_wday, 1);

  // Setting a whole time drops the cached flag.
  summer.setFromTm(true, fields);
  EXPECT_EQ(summer.dstCache, -1);

  // The change of offset since a winter date, seen from now.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(winter.localOffsetChangeSinceNow(), local.tm_gmtoff - 3600);
}


// 02:00-03:00 local occurs twice on 2024-10-27 in this zone: each moment
// made local converts back to itself and keeps its own offset.
TEST(CalendarTimeTest, TheRepeatedHourKeepsItsMoment) {
  HostZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const struct {
    std::int64_t utc;
    std::int32_t offset;
  } moments[] = {{1729989000, 7200}, {1729992600, 3600}};  // both 02:30 local
  for (const auto& m : moments) {
    SCOPED_TRACE(m.utc);
    CalendarTime t;
    t.setFromUnixTime64(false, m.utc);
    t.toLocal();
    EXPECT_EQ(Show(t), "2024-10-27 02:30:00 dow 0 local");
    EXPECT_EQ(t.utcOffsetSeconds(), m.offset);
    EXPECT_EQ(t.getUnixTime64(), m.utc);
    t.toGmt();
    EXPECT_EQ(t.getUnixTime64(), m.utc);
  }
  // Fields given without the flag take one of the two, as before.
  CalendarTime given = Cal(2024, 10, 27, 2, 30, 0, true);
  const std::int64_t s = given.getUnixTime64();
  EXPECT_TRUE(s == 1729989000 || s == 1729992600) << s;
}
TEST(CalendarTimeTest, AddSecondsGivesGmtWithoutWrapping) {
  PinnedClock clock(kNow, 60);
  struct Case {
    CalendarTime t;
    std::int32_t n;
    const char* want;
  } cases[] = {
      {Cal(1970, 1, 1, 0, 0, 50), -100, "1969-12-31 23:59:10 dow 3 UTC"},
      {Cal(2038, 1, 19, 3, 14, 7), 1, "2038-01-19 03:14:08 dow 2 UTC"},
      {Cal(2106, 2, 7, 6, 28, 15), 1, "2106-02-07 06:28:16 dow 0 UTC"},
      {Cal(2024, 1, 5, 8, 8, 9, true), 3600, "2024-01-05 08:08:09 dow 5 UTC"},
      {Cal(2024, 1, 5, 8, 8, 9, true), 0, "2024-01-05 08:08:09 dow 0 local"},
  };
  for (auto& c : cases) {
    const std::string before = Show(c.t);
    EXPECT_TRUE(c.t.addSeconds(c.n));
    EXPECT_EQ(Show(c.t), c.want) << before << " + " << c.n;
  }
}

TEST(CalendarTimeTest, UnixTimeSettersMarkWithoutConverting) {
  PinnedClock clock(kNow, 60);
  CalendarTime t;
  t.fromUnknownTimezone = true;
  t.setFromUnixTime(true, 1704438489u);
  EXPECT_EQ(Show(t), "2024-01-05 07:08:09 dow 5 local");
  EXPECT_FALSE(t.fromUnknownTimezone);
  t.setFromUnixTime64(false, 5000000000LL);
  EXPECT_EQ(Show(t), "2128-06-11 08:53:20 dow 5 UTC");
  EXPECT_EQ(t.getUnixTime64(), 5000000000LL);
}

TEST(CalendarTimeTest, CurrentTimeFromTheClock) {
  PinnedClock clock(kNow, 90);
  CalendarTime t;
  t.fromUnknownTimezone = true;
  t.setCurrentGmt();
  EXPECT_EQ(Show(t), "2024-01-05 07:08:09 dow 5 UTC");
  EXPECT_FALSE(t.fromUnknownTimezone);
  t.setCurrentLocal();
  EXPECT_EQ(Show(t), "2024-01-05 08:38:09 dow 5 local");
  EXPECT_EQ(t.utcOffsetSeconds(), 5400);
  EXPECT_EQ(t.localOffsetChangeSinceNow(), 0);
}

TEST(CalendarTimeTest, SystemTimeAndTmFieldsOneToOne) {
  CalendarTime t = Cal(2024, 1, 5, 7, 8, 9);
  t.milliseconds = 321;
  t.dayOfWeek = 5;
  t.fromUnknownTimezone = true;
  SYSTEMTIME st;
  t.toSystemTime(st);
  EXPECT_EQ(st.wMilliseconds, 321);
  EXPECT_EQ(st.wDayOfWeek, 5);
  CalendarTime back;
  back.fromUnknownTimezone = true;
  back.dstCache = 1;
  back.setFromSystemTime(st, true);
  EXPECT_EQ(Show(back), "2024-01-05 07:08:09 dow 5 local");
  EXPECT_EQ(back.milliseconds, 321);
  EXPECT_TRUE(back.fromUnknownTimezone);
  EXPECT_EQ(back.dstCache, -1);

  std::tm fields{};
  fields.tm_year = 124;
  fields.tm_mon = 0;
  fields.tm_mday = 5;
  fields.tm_hour = 7;
  fields.tm_wday = 5;
  back.setFromTm(false, fields);
  EXPECT_EQ(Show(back), "2024-01-05 07:00:00 dow 5 UTC");
  EXPECT_EQ(back.milliseconds, 0);
}

TEST(CalendarTimeTest, CalendarRules) {
  struct Month {
    int year, month, length, monthAfter;
  } months[] = {{2024, 2, 29, 2}, {2023, 2, 28, 2}, {1900, 2, 28, 2}, {2000, 2, 29, 2},
                {2024, 0, 31, 1}, {2024, 13, 31, 12}, {2024, 4, 30, 4}};
  for (const auto& m : months) {
    CalendarTime t = Cal(m.year, m.month, 1);
    EXPECT_EQ(t.daysInMonth(), m.length) << m.year << "-" << m.month;
    EXPECT_EQ(t.month, m.monthAfter);
  }
  struct Day {
    int year, month, day, dow;
  } days[] = {{2024, 1, 1, 1}, {1601, 1, 1, 1}, {1970, 1, 1, 4}, {2000, 2, 29, 2}, {1899, 12, 30, 6},
              {2107, 12, 31, 6}, {1, 1, 1, 1}, {2024, 13, 1, 3}, {2024, 3, 0, 4}};
  for (const auto& d : days) EXPECT_EQ(dayOfWeek(d.year, d.month, d.day), d.dow) << d.year << "-" << d.month << "-" << d.day;
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_FALSE(isLeapYear(2100));
  EXPECT_TRUE(isLeapYear(2024));
}

TEST(CalendarTimeTest, AddOneSecondCarriesThroughTheCalendar) {
  struct Case {
    CalendarTime t;
    const char* want;
  } cases[] = {
      {Cal(2024, 2, 29, 23, 59, 59), "2024-03-01 00:00:00"},
      {Cal(2023, 2, 28, 23, 59, 59), "2023-03-01 00:00:00"},
      {Cal(2023, 12, 31, 23, 59, 59), "2024-01-01 00:00:00"},
      {Cal(2023, 6, 30, 10, 59, 59), "2023-06-30 11:00:00"},
  };
  for (auto& c : cases) {
    c.t.dstCache = 1;
    c.t.addOneSecond();
    EXPECT_EQ(Show(c.t).substr(0, 19), c.want);
    EXPECT_EQ(c.t.dstCache, 1);
  }
}

TEST(CalendarTimeTest, NormalizeTakesTheCurrentFieldsForBadOnes) {
  PinnedClock clock(kNow, 0);
  struct Case {
    CalendarTime t;
    const char* want;
  } cases[] = {
      {Cal(2023, 2, 30, 10, 0, 0), "2023-02-01 10:00:00"},
      {Cal(1900, 3, 3, 10, 0, 0), "2024-03-03 10:00:00"},
      {Cal(5001, 13, 3, 24, 60, 60), "2024-01-03 07:08:09"},
      {Cal(2023, 4, 0, 1, 2, 3), "2023-04-01 01:02:03"},
  };
  for (auto& c : cases) {
    c.t.dayOfWeek = 7;
    normalizeCalendarTime(c.t);
    EXPECT_EQ(Show(c.t).substr(0, 19), c.want);
    EXPECT_EQ(c.t.dayOfWeek, 5);
  }
}

TEST(CalendarTimeTest, LogsLocalFields) {
  io_test::RecordingLog log;
  CalendarTime t = Cal(2020, 12, 31, 3, 4, 5, true);
  t.logFields("entryTime", &log);
  EXPECT_EQ(log.joined(), "enter:entryTime|localDateTime=12/31/2020 3:04:05|leave|");
  t.logFields("entryTime", nullptr);
}

}  // namespace
