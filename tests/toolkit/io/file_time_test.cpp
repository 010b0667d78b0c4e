#include "toolkit/io/file_time.h"

#include <gtest/gtest.h>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/calendar_time.h"
#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/io/time_test_support.h"

namespace {

using time_test::Cal;
using time_test::PinnedClock;
using time_test::Show;

// Values computed independently with Python's datetime.
TEST(FileTime64Test, ConvertsToEveryBinaryForm) {
  struct Case {
    std::int64_t seconds;
    std::uint64_t filetime;
    std::int64_t ticks;
    std::uint32_t unix32;
  } cases[] = {
      {0, 116444736000000000ull, 621355968000000000LL, 0},
      {-1, 116444735990000000ull, 621355967990000000LL, 0xFFFFFFFFu},
      {1704438489, 133489120890000000ull, 638400352890000000LL, 1704438489u},
      {2147483648LL, 137919572480000000ull, 642830804480000000LL, 2147483648u},  // 2038-01-19 03:14:08
      {4102444800LL, 157469184000000000ull, 662380416000000000LL, 4102444800u},  // 2100-01-01
      {-11644473600LL, 0, 504911232000000000LL, static_cast<std::uint32_t>(-11644473600LL)},
  };
  for (const auto& c : cases) {
    FileTime64 t;
    t.seconds = c.seconds;
    FILETIME ft;
    t.toFiletime(ft);
    EXPECT_EQ(win::FileTimeValue(ft), c.filetime) << c.seconds;
    EXPECT_EQ(t.filetimeLow(), static_cast<std::uint32_t>(c.filetime)) << c.seconds;
    EXPECT_EQ(t.filetimeHigh(), static_cast<std::uint32_t>(c.filetime >> 32)) << c.seconds;
    EXPECT_EQ(t.toDotNetTicks(), c.ticks) << c.seconds;
    EXPECT_EQ(t.getUnixTime32(), c.unix32) << c.seconds;

    FileTime64 back;
    back.setFromFiletime(ft);
    EXPECT_EQ(back.seconds, c.seconds);
    back.seconds = 7;
    back.setFromFiletime(static_cast<std::uint32_t>(c.filetime >> 32), static_cast<std::uint32_t>(c.filetime));
    EXPECT_EQ(back.seconds, c.seconds);
    back.setFromDotNetTicks(c.ticks);
    EXPECT_EQ(back.seconds, c.seconds);
  }
}

TEST(FileTime64Test, PartSecondsTruncateTowardZero) {
  FileTime64 t;
  t.setFromFiletime(win::MakeFileTime(116444736000000000ull - 5000000));  // half a second before 1970
  EXPECT_EQ(t.seconds, 0);
  t.setFromFiletime(win::MakeFileTime(116444736000000000ull - 15000000));
  EXPECT_EQ(t.seconds, -1);
  t.setFromDotNetTicks(621355968000000000LL + 19999999);
  EXPECT_EQ(t.seconds, 1);
  // Extreme tick counts do not overflow.
  t.setFromDotNetTicks(INT64_MIN);
  EXPECT_EQ(t.seconds, (static_cast<__int128>(INT64_MIN) - 621355968000000000LL) / 10000000);
}

TEST(FileTime64Test, SetFromFiletimeKeepsTheUnknownZoneFlag) {
  FileTime64 t;
  t.fromUnknownTimezone = true;
  t.setFromFiletime(time_test::FileTimeOfUnix(100));
  EXPECT_EQ(t.seconds, 100);
  EXPECT_TRUE(t.fromUnknownTimezone);
}

TEST(FileTime64Test, UnixTime32TakesNanosecondCarries) {
  FileTime64 t;
  t.setFromUnixTime32(0xFFFFFFFFu, 999999999u);
  EXPECT_EQ(t.seconds, 4294967295LL);  // unsigned, and no carry below a second
  t.setFromUnixTime32(10, 2500000000u);
  EXPECT_EQ(t.seconds, 12);
}

TEST(FileTime64Test, CalendarFieldsInUtcAndAsLocalCount) {
  FileTime64 t;
  t.seconds = 1704438489;
  t.fromUnknownTimezone = true;
  CalendarTime c = Cal(1999, 9, 9, 9, 9, 9, true);
  c.milliseconds = 123;
  t.toCalendarTimeGmt(c);
  EXPECT_EQ(Show(c), "2024-01-05 07:08:09 dow 5 UTC");
  EXPECT_EQ(c.milliseconds, 0);
  EXPECT_TRUE(c.fromUnknownTimezone);
  t.toCalendarTimeAsLocal(c);
  EXPECT_EQ(Show(c), "2024-01-05 07:08:09 dow 5 local");

  // Past 2038 and before 1970 the fields are still right.
  t.seconds = 2219832000LL;
  t.toCalendarTimeGmt(c);
  EXPECT_EQ(Show(c), "2040-05-05 12:00:00 dow 6 UTC");
  t.seconds = -86400;
  t.toCalendarTimeGmt(c);
  EXPECT_EQ(Show(c), "1969-12-31 00:00:00 dow 3 UTC");
  // Outside FILETIME the fields stay cleared.
  t.seconds = -11644473601LL;
  t.toCalendarTimeGmt(c);
  EXPECT_EQ(c.year, 0);
  SYSTEMTIME st;
  EXPECT_FALSE(t.toSystemTime(st));
  t.seconds = INT64_MAX;
  t.toCalendarTimeGmt(c);
  EXPECT_EQ(c.year, 0);
}

TEST(FileTime64Test, NowAndLocalCountFollowTheClock) {
  PinnedClock clock(1704438489, 90);
  FileTime64 t;
  t.fromUnknownTimezone = true;
  t.setNow();
  EXPECT_EQ(t.seconds, 1704438489);
  EXPECT_FALSE(t.fromUnknownTimezone);
  t.setNowLocal();
  EXPECT_EQ(t.seconds, 1704438489 + 90 * 60);
  // The local count keeps all 64 bits.
  t.seconds = 5000000000LL;
  t.utcToLocal();
  EXPECT_EQ(t.seconds, 5000000000LL + 90 * 60);
  SYSTEMTIME st;
  t.seconds = 1704438489;
  ASSERT_TRUE(t.toSystemTime(st));
  EXPECT_EQ(st.wYear, 2024);
  EXPECT_EQ(st.wSecond, 9);
}

TEST(FileTime64Test, ComparisonsByInstantAndByLow32Bits) {
  FileTime64 a, b;
  a.seconds = 10;
  b.seconds = 11;
  EXPECT_EQ(compareFileTime64(a, b), -1);
  EXPECT_EQ(compareFileTime64(b, a), 1);
  EXPECT_EQ(compareFileTime64(a, a), 0);
  // 2^32 + 1 has the low bits 1: later as an instant, earlier as 32 bits.
  b.seconds = 4294967297LL;
  EXPECT_EQ(compareFileTime64(a, b), -1);
  EXPECT_EQ(compareUnixTime32(a, b), 1);
  b.seconds = 4294967306LL;
  EXPECT_EQ(compareUnixTime32(a, b), 0);
  a.seconds = -1;
  EXPECT_EQ(compareUnixTime32(a, b), 1);
}

TEST(FileTime64Test, CurrentFiletimeWordsAreEightLittleEndianBytes) {
  PinnedClock clock(1704438489, 0);
  ByteBuffer buffer;
  buffer.append("junk", 4);
  appendCurrentFiletimeWords(buffer);
  ASSERT_EQ(buffer.getSize(), 8u);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | buffer.getData()[i];
  EXPECT_EQ(v, 133489120890000000ull);
}

TEST(FileTime64Test, LogsTheGmtFields) {
  io_test::RecordingLog log;
  FileTime64 t;
  t.seconds = 1704438489;
  t.fromUnknownTimezone = true;
  t.logAsCalendarTime("lastMod", &log);
  EXPECT_EQ(log.joined(), "enter:lastMod|gmtDateTime=1/5/2024 7:08:09|fromUnknownTimezone=1|leave|");
}

}  // namespace
