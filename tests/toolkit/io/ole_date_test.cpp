/*
 * Checks conversions between calendar fields, CalendarTime and the OLE day number, whose whole
 * part counts days from 1899-12-30 and whose fraction is the time of day. Results are compared
 * with fixed values or converted there and back. Tests that depend on the present time or the zone
 * offset pin both with PinnedClock, so they do not vary with the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/io/calendar_time.h"

namespace {

using time_test::Cal;
using time_test::PinnedClock;
using time_test::Show;

constexpr std::int64_t kNow = 1704438489;  // 2024-01-05 07:08:09 UTC

// Before day 0 the time of day is subtracted, not added: 1899-12-29 06:00 is -1 - 0.25 = -1.25. A
// refused date stores 2.0, which is 1900-01-01.
TEST(OleDateTest, FromFields) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool ok;
    double want;
  } cases[] = {
      {1899, 12, 30, 0, 0, 0, true, 0.0},
      {1900, 1, 1, 0, 0, 0, true, 2.0},
      {2024, 1, 5, 12, 0, 0, true, 45296.5},
      {2024, 2, 29, 0, 0, 0, true, 45351.0},
      // Out-of-range time parts count as 0.
      {2024, 2, 29, 25, 61, 61, true, 45351.0},
      {1899, 12, 29, 6, 0, 0, true, -1.25},
      {9999, 12, 31, 0, 0, 0, true, 2958465.0},
      {100, 1, 1, 0, 0, 0, true, -657434.0},
      {2023, 2, 29, 0, 0, 0, false, 2.0},
      {10000, 1, 1, 0, 0, 0, false, 2.0},
      {2024, 0, 1, 0, 0, 0, false, 2.0},
      {2024, 13, 1, 0, 0, 0, false, 2.0},
      {2024, 4, 31, 0, 0, 0, false, 2.0},
      {2024, 4, 0, 0, 0, 0, false, 2.0},
  };
  for (const auto& c : cases) {
    // No case expects -7, so a result that was never written shows.
    double x = -7;
    EXPECT_EQ(oleDateFromFields(c.y, c.mo, c.d, c.h, c.mi, c.s, x), c.ok) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_DOUBLE_EQ(x, c.want) << c.y << "-" << c.mo << "-" << c.d;
  }
}

// The sign of the fraction does not matter: -0.5 is noon of day 0, just as 0.5 would be.
// 45000.99999999 lies 86399.999 seconds into its day, which rounds to 86400 and carries into the
// next date.
TEST(OleDateTest, ToFields) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00 dow 6"},
      {-0.5, "1899-12-30 12:00:00 dow 6"},
      {-1.25, "1899-12-29 06:00:00 dow 5"},
      {45296.5, "2024-01-05 12:00:00 dow 5"},
      // Half a second rounds away from zero.
      {45000.99999999, "2023-03-16 00:00:00 dow 4"},
      {2958465.0, "9999-12-31 00:00:00 dow 5"},
      {-657434.0, "0100-01-01 00:00:00 dow 5"},
  };
  for (const auto& c : cases) {
    CalendarTime t;
    ASSERT_TRUE(t.setFromOleDate(false, c.x)) << c.x;
    EXPECT_EQ(Show(t), std::string(c.want) + " UTC") << c.x;
  }
  for (double bad : {2958465.5, -657434.5, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    // Known contents show that a refused number leaves the target alone. The weekday 0 expected
    // below is not the real one, a Saturday, so even that field was not recomputed.
    CalendarTime t = Cal(2001, 2, 3, 4, 5, 6, true);
    std::tm fields;
    EXPECT_FALSE(oleDateToTm(bad, fields)) << bad;
    EXPECT_FALSE(t.setFromOleDate(false, bad)) << bad;
    EXPECT_EQ(Show(t), "2001-02-03 04:05:06 dow 0 local") << "unchanged";
  }
}

TEST(OleDateTest, EveryKindOfDateConvertsBack) {
  // The first and last day take no time of day beyond midnight.
  for (std::int64_t day = -657433; day < 2958465; day += 37) {
    for (int secondOfDay : {0, 45296, 86399}) {
      const double fraction = secondOfDay / 86400.0;
      // The fraction points away from zero on both sides. The exact comparison below needs the
      // conversion back to build the very same double. 45296 seconds is 12:34:56.
      const double x = day >= 0 ? day + fraction : day - fraction;
      std::tm fields;
      ASSERT_TRUE(oleDateToTm(x, fields)) << x;
      double back = 0;
      ASSERT_TRUE(oleDateFromFields(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                                    fields.tm_min, fields.tm_sec, back))
          << x;
      EXPECT_EQ(back, x) << day << " " << secondOfDay;
      EXPECT_EQ(fields.tm_wday, dayOfWeek(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday)) << x;
    }
  }
  // Every February 29 of the range.
  for (int y = 104; y <= 9996; y += 4) {
    // Drops centuries such as 200 and 300 but keeps 400. February 29 is day 59 of the year counted
    // from 0 (31 + 28).
    if (!isLeapYear(y)) continue;
    double x = 0;
    ASSERT_TRUE(oleDateFromFields(y, 2, 29, 0, 0, 0, x)) << y;
    std::tm fields;
    ASSERT_TRUE(oleDateToTm(x, fields));
    EXPECT_EQ(fields.tm_mon, 1) << y;
    EXPECT_EQ(fields.tm_mday, 29) << y;
    EXPECT_EQ(fields.tm_yday, 59) << y;
  }
}

TEST(OleDateTest, ConversionsChangeTheFormAsAsked) {
  PinnedClock clock(kNow, 60);
  CalendarTime t = Cal(2024, 1, 5, 12, 0, 0);
  // The pinned zone is 60 minutes ahead of UTC, so 12:00 becomes 13:00. The call converts t
  // itself, which is why isLocal changes with each request.
  EXPECT_DOUBLE_EQ(t.toOleDate(true), 45296.0 + 13.0 / 24);
  EXPECT_TRUE(t.isLocal);
  EXPECT_DOUBLE_EQ(t.toOleDate(false), 45296.5);
  EXPECT_FALSE(t.isLocal);
  CalendarTime bad = Cal(2024, 2, 30, 0, 0, 0);
  EXPECT_DOUBLE_EQ(bad.toOleDate(false), 2.0);

  CalendarTime local = Cal(2024, 1, 5, 12, 30, 0, true), utc = Cal(2024, 1, 5, 12, 0, 0);
  EXPECT_FALSE(local.isLaterThan(utc));  // 11:30 UTC
  EXPECT_TRUE(utc.isLaterThan(local));
  EXPECT_FALSE(local.isLocal);

  CalendarTime x = Cal(2024, 1, 5, 7, 0, 0);
  EXPECT_DOUBLE_EQ(calendarTimeToOleDate(x), 45296.0 + 8.0 / 24);
  EXPECT_TRUE(x.isLocal);
}

TEST(OleDateTest, AddDaysCountsLocalCalendarDays) {
  PinnedClock clock(kNow, 60);
  struct Case {
    CalendarTime t;
    int n;
    const char* want;
  } cases[] = {
      {Cal(2024, 2, 28, 23, 30, 0), 1, "2024-03-01 00:30:00 dow 5 local"},
      {Cal(2024, 3, 1, 0, 30, 0, true), -1, "2024-02-29 00:30:00 dow 4 local"},
      {Cal(2023, 12, 31, 12, 0, 0, true), 366, "2024-12-31 12:00:00 dow 2 local"},
  };
  for (auto& c : cases) {
    // Values that addDays has to reset, set beforehand so that the reset can be seen.
    c.t.dstCache = 1;
    c.t.milliseconds = 5;
    EXPECT_TRUE(c.t.addDays(c.n));
    EXPECT_EQ(Show(c.t), c.want);
    EXPECT_EQ(c.t.dstCache, -1);
    EXPECT_EQ(c.t.milliseconds, 0);
  }
  // Out of range: the current UTC time.
  CalendarTime far = Cal(9999, 12, 31, 12, 0, 0, true);
  far.addDays(1);
  EXPECT_EQ(Show(far), "2024-01-05 07:08:09 dow 5 UTC");
}

TEST(OleDateTest, DaysUntilNowAndDosWords) {
  PinnedClock clock(kNow, 0);
  CalendarTime t = Cal(2024, 1, 1, 10, 0, 0);
  // Dates are subtracted, not elapsed hours: January 1 10:00 is less than 96 hours before the
  // pinned 07:08:09, yet counts as 4 days.
  EXPECT_EQ(t.daysUntilNow(), 4);
  t = Cal(2024, 1, 6, 0, 0, 0);
  EXPECT_EQ(t.daysUntilNow(), -1);
  t = Cal(10000, 1, 1, 0, 0, 0);
  EXPECT_EQ(t.daysUntilNow(), -9999);

  std::uint16_t date = 0, time = 0;
  oleDateToDosDateTime(45296.5, date, time);
  EXPECT_EQ(date, (2024 - 1980) << 9 | 1 << 5 | 5);
  EXPECT_EQ(time, 12 << 11);

  CalendarTime out = Cal(1, 1, 1);
  // An out-of-range number stores the current time here, unlike setFromOleDate, which leaves its
  // target unchanged.
  oleDateToCalendarTime(-1e9, out);
  EXPECT_EQ(Show(out), "2024-01-05 07:08:09 dow 5 UTC");
}

}  // namespace
