#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/file_time.h"

namespace {

using time_test::Cal;
using time_test::PinnedClock;

constexpr std::int64_t kNow = 1704438489;  // 2024-01-05 07:08:09 UTC, a Friday

std::tm UtcTm(std::int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::string Format(const char* format, const std::tm& t) {
  char buf[512];
  const int n = formatTm(buf, sizeof buf, format, t);
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf))) << format;
  return buf;
}

TEST(FormatTmTest, EveryDirective) {
  PinnedClock clock(kNow, 60);
  const std::tm t = UtcTm(kNow);
  struct Case {
    const char* format;
    const char* want;
  } cases[] = {
      {"%a %A %b %h %B", "Fri Friday Jan Jan January"},
      {"%c", "Fri Jan 5 07:08:09 2024"},
      {nullptr, "Fri Jan 5 07:08:09 2024"},
      {"%C|%d|%D|%x|%e|%F", "20|05|01/05/24|01/05/24|5|2024-01-05"},
      {"%G|%g|%V", "2024|24|01"},
      {"%H|%I|%j|%k|%l|%m|%M", "07|07|005|7|7|01|08"},
      {"%n|%t|%p|%r|%R|%S", "\n|\t|am|07:08:09 am|07:08|09"},
      {"%T|%X|%u|%U|%v|%w|%W|%y|%Y", "07:08:09|07:08:09|5|00|5-Jan-2024|5|01|24|2024"},
      {"%e|%k", "5|7"},
      {"%z|%Z", "+0100|?"},
      {"%+", "Fri, 05 Jan 2024 07:08:09 +0100"},
      // The fields read as local time, one hour east.
      {"%s", "1704434889"},
      {"100%%|%q|end%", "100%|q|end%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, t), c.want) << (c.format ? c.format : "(null)");
}

TEST(FormatTmTest, OutOfRangeFields) {
  std::tm t = UtcTm(kNow);
  t.tm_wday = 7;
  t.tm_mon = 12;
  EXPECT_EQ(Format("%a|%A|%b|%B", t), "?|?|?|?");
  t.tm_wday = -1;
  t.tm_mon = -1;
  EXPECT_EQ(Format("%a|%b", t), "?|?");
  // A number is cut to its width.
  t = UtcTm(kNow);
  t.tm_year = 12345 - 1900;
  EXPECT_EQ(Format("%Y", t), "1234");
  struct Hour {
    int hour;
    const char* want;
  } hours[] = {{0, "12|12|am"}, {11, "11|11|am"}, {12, "12|12|pm"}, {13, "01|1|pm"}, {23, "11|11|pm"}};
  for (const auto& h : hours) {
    t.tm_hour = h.hour;
    EXPECT_EQ(Format("%I|%l|%p", t), h.want) << h.hour;
  }
  t.tm_wday = 0;
  EXPECT_EQ(Format("%u|%w", t), "7|0");
  // Extreme values neither overflow nor crash.
  t.tm_year = INT32_MAX;
  t.tm_yday = INT32_MAX;
  t.tm_wday = INT32_MIN;
  t.tm_hour = INT32_MIN;
  char buf[512];
  EXPECT_GT(formatTm(buf, sizeof buf, "%a%A%b%B%c%C%d%D%e%F%G%g%V%H%I%j%k%l%m%M%p%r%R%s%S%T%u%U%v%w%W%y%Y%z%+", t), 0);
}

TEST(FormatTmTest, ATextThatDoesNotFitGivesZero) {
  const std::tm t = UtcTm(kNow);
  char buf[8];
  EXPECT_EQ(formatTm(buf, 5, "%Y", t), 4);
  EXPECT_STREQ(buf, "2024");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(formatTm(buf, 4, "%Y", t), 0);
  EXPECT_EQ(buf[3], 0) << "the buffer is still terminated";
  EXPECT_EQ(formatTm(buf, 3, "%c", t), 0);
  EXPECT_EQ(formatTm(buf, 0, "%Y", t), 0);
  EXPECT_EQ(formatTm(nullptr, 8, "%Y", t), 0);
}

TEST(FormatTmTest, IsoWeekCornerDates) {
  struct Case {
    int y, m, d;
    const char* want;  // %G-%V %g %U %W %j %a
  } cases[] = {
      {2005, 1, 1, "2004-53 04 00 00 001 Sat"},  {2005, 1, 2, "2004-53 04 01 00 002 Sun"},
      {2005, 12, 31, "2005-52 05 52 52 365 Sat"}, {2007, 1, 1, "2007-01 07 00 01 001 Mon"},
      {2007, 12, 30, "2007-52 07 52 52 364 Sun"}, {2007, 12, 31, "2008-01 08 52 53 365 Mon"},
      {2008, 12, 28, "2008-52 08 52 51 363 Sun"}, {2008, 12, 29, "2009-01 09 52 52 364 Mon"},
      {2009, 12, 31, "2009-53 09 52 52 365 Thu"}, {2010, 1, 3, "2009-53 09 01 00 003 Sun"},
      {2010, 1, 4, "2010-01 10 01 01 004 Mon"},   {2020, 12, 31, "2020-53 20 52 52 366 Thu"},
      {2021, 1, 3, "2020-53 20 01 00 003 Sun"},   {2021, 1, 4, "2021-01 21 01 01 004 Mon"},
      {2024, 12, 30, "2025-01 25 52 53 365 Mon"}, {2026, 12, 31, "2026-53 26 52 52 365 Thu"},
      {2027, 1, 3, "2026-53 26 01 00 003 Sun"},   {2000, 1, 1, "1999-52 99 00 00 001 Sat"},
      {1999, 12, 31, "1999-52 99 52 52 365 Fri"},
  };
  for (const auto& c : cases) {
    CalendarTime day = Cal(c.y, c.m, c.d);
    const std::tm t = UtcTm(day.getUnixTime64());
    EXPECT_EQ(Format("%G-%V %g %U %W %j %a", t), c.want) << c.y << "-" << c.m << "-" << c.d;
  }
}

// Our directives next to GNU date's where the two agree; where they differ
// by design (no padding of %e, %k, %l; lower-case %p) GNU date's own
// spelling of the same output is used.
TEST(FormatTmTest, AgreesWithGnuDate) {
  if (!ks::test::haveProgram("date") || !ks::test::haveProgram("env")) GTEST_SKIP() << "date or env not installed";
  const std::string ours =
      "%a|%A|%b|%h|%B|%C|%d|%D|%x|%F|%G|%g|%V|%H|%I|%j|%m|%M|%R|%S|%T|%X|%u|%U|%w|%W|%y|%Y|%e|%k|%l|%p|%s|%z|%%|%t|"
      "%c|%r|%v|%+";
  const std::string gnu =
      "%a|%A|%b|%h|%B|%C|%d|%D|%x|%F|%G|%g|%V|%H|%I|%j|%m|%M|%R|%S|%T|%X|%u|%U|%w|%W|%y|%Y|%-e|%-k|%-l|%P|%s|%z|%%|%t|"
      "%a %b %-e %H:%M:%S %Y|%I:%M:%S %P|%-e-%b-%Y|%a, %d %b %Y %H:%M:%S %z";

  // Every day around each new year, and random moments, from 1901 to 2242.
  std::vector<std::int64_t> moments;
  for (int y = 1901; y <= 2100; ++y) {
    const std::int64_t newYear = Cal(y, 1, 1, 13, 7, 5).getUnixTime64();
    for (int d = -4; d < 4; ++d) moments.push_back(newYear + d * 86400LL);
  }
  std::mt19937_64 rng(20240105);
  for (int i = 0; i < 500; ++i) moments.push_back(static_cast<std::int64_t>(rng() % 8589934592ull) - 2147483648LL);

  const auto dir = ks::test::MakeTempDir("gnu_date");
  std::ostringstream input;
  for (auto s : moments) input << "@" << s << "\n";
  ks::test::WriteFile(dir / "moments", input.str());

  struct Zone {
    int offsetMinutes;
    const char* tz;
  } zones[] = {{0, "TZ=UTC0"}, {330, "TZ=XYZ-5:30"}, {-90, "TZ=XYZ+1:30"}};
  for (const auto& zone : zones) {
    const auto outFile = dir / "out";
    ASSERT_EQ(ks::test::runProgram({"env", "LC_ALL=C", zone.tz, "date", "-f", (dir / "moments").string(), "+" + gnu},
                                   outFile),
              0);
    std::istringstream lines(ks::test::ReadFile(outFile));
    PinnedClock clock(kNow, zone.offsetMinutes);
    for (auto s : moments) {
      std::string want;
      ASSERT_TRUE(std::getline(lines, want)) << s;
      // The local fields of the moment in that zone.
      const std::tm t = UtcTm(s + zone.offsetMinutes * 60LL);
      EXPECT_EQ(Format(ours.c_str(), t), want) << "@" << s << " " << zone.tz;
    }
  }
}

TEST(DateWriterTest, Rfc822) {
  struct Case {
    int offsetMinutes;
    CalendarTime t;
    int dayOfWeek;
    const char* want;
    int dayOfWeekAfter, monthAfter;
  } cases[] = {
      {60, Cal(2024, 1, 5, 7, 8, 9), 5, "Fri, 05 Jan 2024 07:08:09 GMT", 5, 1},
      {60, Cal(2024, 1, 5, 8, 8, 9, true), 5, "Fri, 05 Jan 2024 08:08:09 +0100", 5, 1},
      {-330, Cal(2024, 1, 5, 1, 38, 9, true), 5, "Fri, 05 Jan 2024 01:38:09 -0530", 5, 1},
      {0, Cal(2024, 1, 5, 7, 8, 9, true), 5, "Fri, 05 Jan 2024 07:08:09 GMT", 5, 1},
      // Out-of-range day of week and month are repaired in the object.
      {60, Cal(2024, 1, 5, 7, 8, 9), 9, "Sun, 05 Jan 2024 07:08:09 GMT", 0, 1},
      {60, Cal(2024, 13, 5, 7, 8, 9), 5, "Fri, 05 Jan 2024 07:08:09 GMT", 5, 1},
  };
  for (auto& c : cases) {
    PinnedClock clock(kNow, c.offsetMinutes);
    c.t.dayOfWeek = static_cast<std::uint16_t>(c.dayOfWeek);
    CharBuilder out("old");
    formatRfc822(c.t, out);
    EXPECT_STREQ(out.getString(), c.want);
    EXPECT_EQ(c.t.dayOfWeek, c.dayOfWeekAfter);
    EXPECT_EQ(c.t.month, c.monthAfter);
  }
  PinnedClock clock(kNow, 60);
  CalendarTime t = Cal(2024, 1, 5, 7, 8, 9);
  t.dayOfWeek = 5;
  MultiString text("Date: ");
  t.toRfc822String(text);
  EXPECT_STREQ(text.getUtf8(), "Date: Fri, 05 Jan 2024 07:08:09 GMT");
  CharBuilder out;
  t.formatRfc822(out);
  EXPECT_STREQ(out.getString(), "Fri, 05 Jan 2024 07:08:09 GMT");
}

TEST(DateWriterTest, Iso8601) {
  PinnedClock clock(kNow, 60);
  CharBuilder out("old");
  CalendarTime t = Cal(2024, 1, 5, 7, 8, 9);
  formatIso8601(t, false, true, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T07:08:09Z");

  t = Cal(2024, 1, 5, 8, 8, 9, true);
  formatIso8601(t, false, false, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T07:08:09Z");
  EXPECT_FALSE(t.isLocal) << "converted in place";

  t = Cal(2024, 1, 5, 8, 8, 9, true);
  t.milliseconds = 250;
  formatIso8601(t, true, true, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T08:08:09.250+01:00");
  formatIso8601(t, true, false, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T08:08:09+01:00");

  t = Cal(2024, 1, 5, 7, 8, 9);
  t.milliseconds = 250;
  formatIso8601(t, true, true, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T08:08:09.000+01:00") << "the conversion drops the milliseconds";
  EXPECT_TRUE(t.isLocal);

  // Past 2038 the local form is still right.
  t = Cal(2040, 5, 5, 23, 30, 0);
  formatIso8601(t, true, false, out);
  EXPECT_STREQ(out.getString(), "2040-05-06T00:30:00+01:00");

  t = Cal(2024, 1, 5, 8, 8, 9, true);
  formatIso8601Utc(t, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T07:08:09Z");

  PinnedClock west(kNow, -330);
  t = Cal(2024, 1, 5, 7, 8, 9);
  formatIso8601(t, true, false, out);
  EXPECT_STREQ(out.getString(), "2024-01-05T01:38:09-05:30");
}

TEST(DateWriterTest, CompactUtcLeavesTheObject) {
  PinnedClock clock(kNow, 60);
  CalendarTime t = Cal(2024, 1, 5, 8, 8, 9, true);
  CharBuilder out("x-amz-date: ");
  t.formatCompactUtc(out);
  EXPECT_STREQ(out.getString(), "x-amz-date: 20240105T070809Z");
  EXPECT_TRUE(t.isLocal);
  EXPECT_EQ(t.hour, 8);
}

TEST(DateWriterTest, CurrentTimeForms) {
  PinnedClock clock(kNow, 60);
  CharBuilder out("old");
  formatCurrentRfc822Gmt(out);
  EXPECT_STREQ(out.getString(), "Fri, 05 Jan 2024 07:08:09 +0000");
  formatCurrentRfc822Local(out);
  EXPECT_STREQ(out.getString(), "Fri, 05 Jan 2024 08:08:09 +0100");
  formatCurrentIso8601Local(out);
  EXPECT_STREQ(out.getString(), "2024-01-05T08:08:09+0100");
  formatCurrentAsctimeLocal(out);
  EXPECT_STREQ(out.getString(), "Fri Jan 05 2024 08:08:09 +0100");
}

TEST(DateWriterTest, OffsetsAndFileTimeText) {
  struct Case {
    int minutes;
    const char* hhmm;
    const char* colon;
  } cases[] = {{0, "+0000", "+00:00"}, {60, "+0100", "+01:00"}, {-330, "-0530", "-05:30"}, {765, "+1245", "+12:45"}};
  for (const auto& c : cases) {
    CharBuilder a("x"), b("y");
    appendOffsetHhmm(c.minutes, a);
    appendOffsetHhColonMm(c.minutes, b);
    EXPECT_EQ(std::string(a.getString()), std::string("x") + c.hhmm);
    EXPECT_EQ(std::string(b.getString()), std::string("y") + c.colon);
  }
  FileTime64 ft;
  ft.seconds = kNow;
  CharBuilder out("at ");
  formatFileTime64Text(ft, out);
  EXPECT_STREQ(out.getString(), "at 01/05/2024 07:08:09");
}

TEST(DateWriterTest, WrittenTextsReadBack) {
  PinnedClock clock(kNow, 60);
  for (std::int64_t s : {0LL, 784111777LL, 1704438489LL, 2219832000LL}) {
    CalendarTime t;
    t.setFromUnixTime64(true, s + 3600);  // the local fields of s
    CharBuilder rfc, iso;
    CalendarTime a = t, b = t;
    formatRfc822(a, rfc);
    formatIso8601(b, true, false, iso);
    CalendarTime fromRfc, fromIso;
    ASSERT_TRUE(parseRfc822Date(rfc.getString(), fromRfc, nullptr)) << rfc.getString();
    ASSERT_TRUE(parseIso8601(iso, fromIso)) << iso.getString();
    EXPECT_EQ(fromRfc.getUnixTime64(), s) << rfc.getString();
    EXPECT_EQ(fromIso.getUnixTime64(), s) << iso.getString();
  }
}

}  // namespace
