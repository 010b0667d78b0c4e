/*
 * Checks conversions between SYSTEMTIME, FILETIME and DOS dates, and the clock, tick and time zone
 * functions. The conversion tests build fields with St, turn them into a count of 100-nanosecond
 * units since 1601, compare the number, and convert back. The clock tests freeze or shift a test
 * clock shared by the whole process, and the zone tests change the TZ variable. The fixtures undo
 * this after each test, even a failed one, so a test that touches TZ has to use HostZoneTest.
 */
#include "platform/kernel32/win_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_sync.h"

namespace {

// Passes month 13 or hour 24 straight through, which the rejection tests rely on. wDayOfWeek stays
// 0, whatever the date.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

std::string Show(const SYSTEMTIME& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
  return buf;
}

// Leaves out wDayOfWeek: St does not compute it, while FileTimeToSystemTime does, so equal moments
// would differ. Tests that care compare the day of the week themselves.
bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

class TimeTest : public ::testing::Test {
 protected:
  void TearDown() override { win::ClearTestClock(); }
};

// Values computed independently with Python's datetime.
TEST_F(TimeTest, SystemTimeAndFileTimeAgreeOnKnownMoments) {
  // value counts 100-nanosecond units from 1 January 1601: 1970 lies 134774 days later, and 134774
  // * 86400 * 10000000 is 116444736000000000. Days of the week run from 0 for Sunday. The row of
  // 1900 lies just after a leap day that the century year skips, the row of 2100 just before one.
  struct Case {
    SYSTEMTIME st;
    ULONGLONG value;
    WORD dayOfWeek;
  } cases[] = {
      {St(1601, 1, 1), 0ull, 1},
      {St(1970, 1, 1), 116444736000000000ull, 4},
      {St(1900, 3, 1, 12, 30, 15, 250), 94406274152500000ull, 4},
      {St(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},
      {St(2024, 2, 29, 13, 45, 31, 500), 133536879315000000ull, 4},
      {St(2100, 2, 28, 1, 2, 3, 4), 157519333230040000ull, 0},
      {St(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull, 5},
      {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << Show(c.st);
    EXPECT_EQ(win::FileTimeValue(ft), c.value) << Show(c.st);
    SYSTEMTIME back{};
    // Starts from the table's number and not from ft, so matching mistakes in the two directions
    // cannot cancel out.
    const FILETIME known = win::MakeFileTime(c.value);
    ASSERT_TRUE(FileTimeToSystemTime(&known, &back)) << Show(c.st);
    EXPECT_TRUE(SameFields(back, c.st)) << Show(back) << " vs " << Show(c.st);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << Show(c.st);
  }
}

TEST_F(TimeTest, RoundTripsAcrossTheWholeRange) {
  // Every 97th day from 1601 to 30827 (leap days included along the way):
  // the fields survive the round trip, consecutive samples are 97 days apart
  // and the day of the week advances by 97 mod 7.
  FILETIME ft{};
  SYSTEMTIME st = St(1601, 1, 1, 7, 8, 9, 10);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  ULONGLONG v = win::FileTimeValue(ft);
  const ULONGLONG step = 97ull * 86400 * 10000000;
  WORD dow = 1;
  int leapDays = 0;
  for (;;) {
    const FILETIME cur = win::MakeFileTime(v);
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&cur, &fields));
    // The loop has to leave before converting back, because SystemTimeToFileTime refuses year
    // 30828 although FileTimeToSystemTime can still produce it.
    if (fields.wYear > 30827) break;
    ASSERT_EQ(fields.wDayOfWeek, dow) << Show(fields);
    ASSERT_EQ(fields.wHour, 7);
    ASSERT_EQ(fields.wMilliseconds, 10);
    FILETIME again{};
    ASSERT_TRUE(SystemTimeToFileTime(&fields, &again)) << Show(fields);
    ASSERT_EQ(win::FileTimeValue(again), v) << Show(fields);
    if (fields.wMonth == 2 && fields.wDay == 29) ++leapDays;
    v += step;
    dow = static_cast<WORD>((dow + 97) % 7);
  }
  EXPECT_GT(leapDays, 0);
}

TEST_F(TimeTest, LeapDaysFollowTheGregorianRule) {
  // Every fourth year is leap except centuries that 400 does not divide: 1900 and 2100 fail, 2000
  // and 2400 pass. 30827 is the last year accepted at all, and is a common one.
  struct Case {
    int year;
    bool leap;
  } cases[] = {{1604, true}, {1700, false}, {1900, false}, {2000, true}, {2023, false},
               {2024, true}, {2100, false}, {2400, true}, {30824, true}, {30827, false}};
  for (const auto& c : cases) {
    const SYSTEMTIME st = St(c.year, 2, 29);
    FILETIME ft{};
    SetLastError(0);
    EXPECT_EQ(SystemTimeToFileTime(&st, &ft) != FALSE, c.leap) << c.year;
    if (!c.leap) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.year;
    }
  }
}

TEST_F(TimeTest, InvalidFieldsAreRejected) {
  // Each row is wrong in one place, just past a limit. 1600-12-31 23:59:59.999 is the last
  // millisecond before the count begins, and 30828 the first year above the range.
  const SYSTEMTIME cases[] = {
      St(2024, 2, 30),        St(2023, 4, 31),          St(2024, 0, 1),           St(2024, 13, 1),
      St(2024, 1, 0),         St(2024, 1, 32),          St(2024, 1, 1, 24),       St(2024, 1, 1, 0, 60),
      St(2024, 1, 1, 0, 0, 60), St(2024, 1, 1, 0, 0, 0, 1000), St(1600, 12, 31, 23, 59, 59, 999), St(30828, 1, 1),
  };
  for (const auto& st : cases) {
    // Recognisable content shows that a failed call leaves the output alone.
    FILETIME ft{0x1234, 0x5678};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Show(st);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << Show(st);
    EXPECT_EQ(ft.dwLowDateTime, 0x1234u) << "output untouched for " << Show(st);
  }
  // The day of the week is not checked.
  SYSTEMTIME st = St(2024, 3, 1);
  st.wDayOfWeek = 6;
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
}

TEST_F(TimeTest, FileTimesWithTheTopBitSetAreRejected) {
  const FILETIME top = win::MakeFileTime(0x8000000000000000ull);
  SYSTEMTIME st{};
  SetLastError(0);
  EXPECT_FALSE(FileTimeToSystemTime(&top, &st));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The largest accepted value falls in year 30828, so this direction reaches further than
  // SystemTimeToFileTime, which stops at 30827.
  const FILETIME last = win::MakeFileTime(0x7FFFFFFFFFFFFFFFull);
  EXPECT_TRUE(FileTimeToSystemTime(&last, &st));
  EXPECT_EQ(st.wYear, 30828);
}

TEST_F(TimeTest, CompareFileTimeOrdersBy64BitValue) {
  // The last two rows have a larger low half in the smaller value, so a comparison that looked at
  // the low half first would get them wrong.
  struct Case {
    ULONGLONG a, b;
    LONG expected;
  } cases[] = {{0, 0, 0}, {1, 2, -1}, {2, 1, 1}, {0x100000000ull, 0xFFFFFFFFull, 1}, {0xFFFFFFFFull, 0x100000000ull, -1}};
  for (const auto& c : cases) {
    const FILETIME a = win::MakeFileTime(c.a), b = win::MakeFileTime(c.b);
    EXPECT_EQ(CompareFileTime(&a, &b), c.expected) << c.a << " vs " << c.b;
  }
}

TEST_F(TimeTest, DosDateAndTimeConvert) {
  // date packs years since 1980, month and day as bits 9-15, 5-8 and 0-4; time packs hours,
  // minutes and seconds halved as bits 11-15, 5-10 and 0-4. Hence 31.999 seconds is stored as 15
  // and returns as 30, and 2107, 1980 + 127, is the last year that fits.
  struct Case {
    SYSTEMTIME st;
    WORD date, time;
    SYSTEMTIME back;  // two-second steps
  } cases[] = {
      {St(1980, 1, 1), 0x0021, 0x0000, St(1980, 1, 1)},
      {St(2024, 2, 29, 13, 45, 31, 999), WORD((44 << 9) | (2 << 5) | 29), WORD((13 << 11) | (45 << 5) | 15),
       St(2024, 2, 29, 13, 45, 30)},
      {St(2107, 12, 31, 23, 59, 59), 0xFF9F, 0xBF7D, St(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&ft, &date, &time)) << Show(c.st);
    EXPECT_EQ(date, c.date) << Show(c.st);
    EXPECT_EQ(time, c.time) << Show(c.st);
    FILETIME back{};
    ASSERT_TRUE(DosDateTimeToFileTime(date, time, &back)) << Show(c.st);
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&back, &fields));
    EXPECT_TRUE(SameFields(fields, c.back)) << Show(fields);
  }
}

TEST_F(TimeTest, DosDateOutOfRangeOrInvalidFails) {
  for (const SYSTEMTIME& st : {St(1979, 12, 31, 23, 59, 59), St(2108, 1, 1)}) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    WORD date = 0, time = 0;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToDosDateTime(&ft, &date, &time)) << Show(st);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The bit fields can hold values that are no date or time, such as month 13 in four bits. The
  // seconds field counts in twos, so 30 there means second 60.
  struct Bad {
    WORD date, time;
    const char* what;
  } bad[] = {
      {WORD((44 << 9) | (0 << 5) | 1), 0, "month 0"},
      {WORD((44 << 9) | (13 << 5) | 1), 0, "month 13"},
      {WORD((44 << 9) | (1 << 5) | 0), 0, "day 0"},
      {WORD((43 << 9) | (2 << 5) | 29), 0, "29 February of a common year"},
      {WORD((44 << 9) | (2 << 5) | 30), 0, "30 February"},
      {0x0021, WORD(24 << 11), "hour 24"},
      {0x0021, WORD(60 << 5), "minute 60"},
      {0x0021, WORD(30), "second 60"},
  };
  for (const auto& b : bad) {
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(DosDateTimeToFileTime(b.date, b.time, &ft)) << b.what;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << b.what;
  }
}

TEST_F(TimeTest, TestClockDrivesEveryClockFunction) {
  const SYSTEMTIME utc = St(2024, 3, 10, 22, 30, 0, 125);
  FILETIME ft{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  // The second argument is the local offset in minutes east of UTC. 22:30 plus 120 minutes is
  // 00:30 on the next day, so date and weekday must move too.
  win::SetTestClock(ft, 120);

  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_TRUE(SameFields(st, utc)) << Show(st);
  EXPECT_EQ(st.wDayOfWeek, 0);  // a Sunday
  GetLocalTime(&st);
  EXPECT_TRUE(SameFields(st, St(2024, 3, 11, 0, 30, 0, 125))) << Show(st);
  EXPECT_EQ(st.wDayOfWeek, 1);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(win::FileTimeValue(now), win::FileTimeValue(ft));

  FILETIME local{}, back{};
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
  EXPECT_EQ(win::FileTimeValue(local) - win::FileTimeValue(ft), 120ull * 60 * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
  EXPECT_EQ(win::FileTimeValue(back), win::FileTimeValue(ft));

  TIME_ZONE_INFORMATION tzi{};
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  // Bias is what is added to local time to reach UTC, so its sign is opposite to the offset given
  // to SetTestClock.
  EXPECT_EQ(tzi.Bias, -120);

  // The frozen clock moves only when told to, or by the time slept.
  win::AdvanceTestClock(1000);
  Sleep(20);
  GetSystemTimeAsFileTime(&now);
  EXPECT_EQ(win::FileTimeValue(now), win::FileTimeValue(ft) + 1020ull * 10000);

  // A negative offset, across a day and a year boundary.
  const SYSTEMTIME newYear = St(2025, 1, 1, 2, 0, 0);
  ASSERT_TRUE(SystemTimeToFileTime(&newYear, &ft));
  win::SetTestClock(ft, -300);
  GetLocalTime(&st);
  EXPECT_TRUE(SameFields(st, St(2024, 12, 31, 21, 0, 0))) << Show(st);
}

TEST_F(TimeTest, TestClockWithRealTimeKeepsTheFixedOffset) {
  win::SetTestClock(std::nullopt, 60);
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
  EXPECT_EQ(win::FileTimeValue(local) - win::FileTimeValue(utc), 60ull * 60 * 10000000);
  const ULONGLONG real = win::kUnixEpochAsFileTime + ULONGLONG(std::time(nullptr)) * 10000000;
  EXPECT_LT(win::FileTimeValue(utc) > real ? win::FileTimeValue(utc) - real : real - win::FileTimeValue(utc),
            120ull * 10000000);
}

TEST_F(TimeTest, TickCountWrapsAt32Bits) {
  // Ten ms on from 0xFFFFFFFA is 0x100000004: GetTickCount keeps the low 32 bits, 4, while
  // GetTickCount64 shows the full value.
  win::SetTestTickCount(0xFFFFFFFFull - 5);
  const DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFAu);
  LARGE_INTEGER qpc1{}, qpc2{}, freq{};
  ASSERT_TRUE(QueryPerformanceCounter(&qpc1));
  win::AdvanceTestClock(10);
  const DWORD after = GetTickCount();
  EXPECT_EQ(after, 4u);
  EXPECT_EQ(GetTickCount64(), 0x100000004ull);
  EXPECT_EQ(static_cast<DWORD>(after - before), 10u);  // unsigned difference across the wrap
  ASSERT_TRUE(QueryPerformanceCounter(&qpc2));
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_EQ((qpc2.QuadPart - qpc1.QuadPart) * 1000 / freq.QuadPart, 10);
}

TEST_F(TimeTest, HostTicksAndCounterMoveForward) {
  const ULONGLONG t1 = GetTickCount64();
  LARGE_INTEGER c1{}, c2{};
  QueryPerformanceCounter(&c1);
  Sleep(15);
  const ULONGLONG t2 = GetTickCount64();
  QueryPerformanceCounter(&c2);
  EXPECT_GE(t2 - t1, 15u);
  EXPECT_GE(c2.QuadPart - c1.QuadPart, 15 * 10000);
}

// Saves TZ before each test and puts it back, so tests here may set it freely. saved_ is empty
// when the variable did not exist, which is different from an empty value.
class HostZoneTest : public TimeTest {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // tzset makes the C library read the restored value. The base TearDown is hidden by this
    // override and has to be called by hand to clear the test clock.
    tzset();
    TimeTest::TearDown();
  }
  std::optional<std::string> saved_;
};

TEST_F(HostZoneTest, TimeZoneInformationFollowsTz) {
  // week counts the weekday within the month, from 1 to 5, where 5 means the last; Windows carries
  // it in wDay.
  struct Rule {
    WORD month, week, dayOfWeek, hour;
  };
  // POSIX offsets are positive west of Greenwich, like Bias: XYZ-3 is three hours ahead of UTC and
  // gives -180. M3.5.0 is the last Sunday of March, at 02:00 unless a suffix such as /3 names the
  // hour. The AEST row starts daylight saving in October and ends it in April, so its start is
  // later in the year than its end.
  struct Case {
    const char* tz;
    LONG bias;
    bool hasDst;
    LONG daylightBias;
    Rule daylight, standard;
    const char16_t* standardName;
  } cases[] = {
      {"UTC0", 0, false, 0, {}, {}, u"UTC"},
      {"XYZ-3", -180, false, 0, {}, {}, u"XYZ"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, true, -60, {3, 5, 0, 2}, {10, 5, 0, 3}, u"CET"},
      {"EST5EDT,M3.2.0,M11.1.0", 300, true, -60, {3, 2, 0, 2}, {11, 1, 0, 2}, u"EST"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, true, -60, {10, 1, 0, 2}, {4, 1, 0, 3}, u"AEST"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    TIME_ZONE_INFORMATION tzi{};
    const DWORD id = GetTimeZoneInformation(&tzi);
    EXPECT_EQ(tzi.Bias, c.bias) << c.tz;
    EXPECT_EQ(std::u16string(tzi.StandardName), c.standardName) << c.tz;
    if (!c.hasDst) {
      EXPECT_EQ(id, TIME_ZONE_ID_UNKNOWN) << c.tz;
      continue;
    }
    // Which half of the year it is depends on the day the test runs, so the expected id comes from
    // the C library under the same TZ.
    const time_t now = std::time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(id, local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD) << c.tz;
    EXPECT_EQ(tzi.DaylightBias, c.daylightBias) << c.tz;
    EXPECT_EQ(tzi.StandardBias, 0) << c.tz;
    const Rule got[2] = {{tzi.DaylightDate.wMonth, tzi.DaylightDate.wDay, tzi.DaylightDate.wDayOfWeek, tzi.DaylightDate.wHour},
                         {tzi.StandardDate.wMonth, tzi.StandardDate.wDay, tzi.StandardDate.wDayOfWeek, tzi.StandardDate.wHour}};
    const Rule want[2] = {c.daylight, c.standard};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(got[i].month, want[i].month) << c.tz << (i ? " standard" : " daylight");
      EXPECT_EQ(got[i].dayOfWeek, want[i].dayOfWeek) << c.tz;
      EXPECT_EQ(got[i].hour, want[i].hour) << c.tz;
      // A rule's week 4 and 5 ("last") can both be the last week.
      if (want[i].week == 5) {
        EXPECT_GE(got[i].week, 4) << c.tz;
      } else {
        EXPECT_EQ(got[i].week, want[i].week) << c.tz;
      }
    }
  }
}

TEST_F(HostZoneTest, LocalFileTimeUsesTheBiasInForceNow) {
  // A zone without daylight saving gives a fixed difference.
  setenv("TZ", "XYZ-3", 1);
  const SYSTEMTIME utc = St(2010, 7, 1, 23, 0, 0);
  FILETIME ft{}, local{};
  ASSERT_TRUE(SystemTimeToFileTime(&utc, &ft));
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
  EXPECT_EQ(win::FileTimeValue(local) - win::FileTimeValue(ft), 3ull * 3600 * 10000000);
  // With daylight saving, a winter and a summer moment are shifted alike:
  // the bias of the current moment applies to both.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  const SYSTEMTIME winter = St(2010, 1, 15, 12), summer = St(2010, 7, 15, 12);
  FILETIME w{}, s{}, wl{}, sl{};
  ASSERT_TRUE(SystemTimeToFileTime(&winter, &w));
  ASSERT_TRUE(SystemTimeToFileTime(&summer, &s));
  ASSERT_TRUE(FileTimeToLocalFileTime(&w, &wl));
  ASSERT_TRUE(FileTimeToLocalFileTime(&s, &sl));
  // Compares the two shifts with each other and not with a number, since they are one or two hours
  // depending on when the test runs.
  EXPECT_EQ(win::FileTimeValue(wl) - win::FileTimeValue(w), win::FileTimeValue(sl) - win::FileTimeValue(s));
  // The local time now is CET or CEST.
  SYSTEMTIME st{}, sys{};
  GetLocalTime(&st);
  GetSystemTime(&sys);
  FILETIME lt{}, ut{};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &lt));
  ASSERT_TRUE(SystemTimeToFileTime(&sys, &ut));
  const LONGLONG diffSeconds = (static_cast<LONGLONG>(win::FileTimeValue(lt)) - static_cast<LONGLONG>(win::FileTimeValue(ut))) / 10000000;
  EXPECT_TRUE(std::abs(diffSeconds - 3600) <= 1 || std::abs(diffSeconds - 7200) <= 1) << diffSeconds;
}

}  // namespace

namespace {

TEST_F(HostZoneTest, LocalOffsetTellsDaylightSavingAtThatMoment) {
  // Unlike FileTimeToLocalFileTime, the lookup uses the rule in force at the given moment: 60 in
  // January, 120 in July, whatever today is.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  const SYSTEMTIME winter = St(2010, 1, 15, 12), summer = St(2010, 7, 15, 12);
  FILETIME w{}, s{};
  ASSERT_TRUE(SystemTimeToFileTime(&winter, &w));
  ASSERT_TRUE(SystemTimeToFileTime(&summer, &s));
  bool daylight = true;
  EXPECT_EQ(win::LocalOffsetMinutesAt(win::FileTimeValue(w), &daylight), 60);
  EXPECT_FALSE(daylight);
  EXPECT_EQ(win::LocalOffsetMinutesAt(win::FileTimeValue(s), &daylight), 120);
  EXPECT_TRUE(daylight);
  // A test clock's zone has no daylight saving.
  win::SetTestClock(std::nullopt, 120);
  // Same moment and offset as before, yet no longer daylight time: the test clock takes precedence
  // over TZ.
  EXPECT_EQ(win::LocalOffsetMinutesAt(win::FileTimeValue(s), &daylight), 120);
  EXPECT_FALSE(daylight);
}

TEST_F(TimeTest, CivilDaysCoverNegativeYears) {
  EXPECT_EQ(win::DaysFromCivil(1601, 1, 1), 0);
  EXPECT_EQ(win::DaysFromCivil(1970, 1, 1), 134774);
  // Day 0 is 1 January 1601. -584695 and -584694 lie on either side of the change from February to
  // March in year 0.
  for (LONGLONG days : {-1000000LL, -584695LL, -584694LL, -1LL, 0LL, 134774LL, 3000000LL}) {
    LONGLONG y;
    int m, d;
    win::CivilFromDays(days, y, m, d);
    EXPECT_EQ(win::DaysFromCivil(y, m, d), days) << y << "-" << m << "-" << d;
  }
  LONGLONG y;
  int m, d;
  // Year 0 exists in this count and divides by 400, so it is leap and has a 29 February.
  win::CivilFromDays(-584695, y, m, d);  // the day before 0000-03-01
  EXPECT_EQ(y, 0);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 29);
}

}  // namespace
