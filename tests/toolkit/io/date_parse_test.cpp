/*
 * Runs date texts in RFC 822, ISO 8601, ASN.1, JSON and Unix-seconds form through the parsers and
 * compares the resulting CalendarTime as one line of text made by Show. The table tests start from
 * a CalendarTime filled with 1999-09-09 09:09:09, so a field that a parser did not write is easy
 * to spot. Tests in which a failure falls back to the current time hold a PinnedClock for their
 * whole body, which makes that time a constant.
 */
#include <gtest/gtest.h>

#include "tests/toolkit/io/io_test_helpers.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"

namespace {

using time_test::Cal;
using io_test::RecordingLog;
using time_test::PinnedClock;
using time_test::Show;

constexpr std::int64_t kNow = 1704438489;  // 2024-01-05 07:08:09 UTC
// The current local time under the pinned clock (one hour east).
constexpr const char* kNowLocal = "2024-01-05 08:08:09 dow 5 local";
// The last entry of a logged failure; the failure table appends it to the reason given for each
// case.
constexpr const char* kReturning = "error:Returning current date/time|";

// Results are moved to UTC: 08:49:37 EST becomes 13:49:37, while the letter y moves twelve hours
// back, onto the day before. A bare 5 counts as five hours east and gives 03:49:37. Missing
// seconds become zero and a missing zone means UTC.
TEST(Rfc822DateTest, ReadsTheFormsServersSend) {
  PinnedClock clock(kNow, 60);
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37 dow 0 UTC"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 +0000", "1994-11-06 08:49:37 dow 0 UTC"},
      {"SUN, 06 NOV 1994 08:49:37 GMT\r\n", "1994-11-06 08:49:37 dow 0 UTC"},
      {"\"Sun, 06 Nov 1994 08:49:37 GMT\"", "1994-11-06 08:49:37 dow 0 UTC"},
      // The day of the week is recomputed, not trusted.
      {"Tue, 06 Nov 1994 08:49:37 GMT", "1994-11-06 08:49:37 dow 0 UTC"},
      {"Nov 6 1994 08:49:37 EST", "1994-11-06 13:49:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 pdt", "1994-11-06 15:49:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 m", "1994-11-06 20:49:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 y", "1994-11-05 20:49:37 dow 6 UTC"},
      // Unknown zone words count as UTC.
      {"06 Nov 94 08:49:37 CET", "1994-11-06 08:49:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 -05:30", "1994-11-06 14:19:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 +05:30", "1994-11-06 03:19:37 dow 0 UTC"},
      {"06 Nov 1994 08:49:37 5", "1994-11-06 03:49:37 dow 0 UTC"},
      {"06 Nov 1994 08:49", "1994-11-06 08:49:00 dow 0 UTC"},
      // am/pm, and the long zone names only after them.
      {"6 Nov 2020 10:00 pm eastern standard time", "2020-11-07 03:00:00 dow 6 UTC"},
      {"6 Nov 2020 10:00 pm pacific daylight time", "2020-11-07 05:00:00 dow 6 UTC"},
      {"6 Nov 2020 10:00 pm eastern time", "2020-11-06 22:00:00 dow 5 UTC"},
      {"6 Nov 2020 12:00 am GMT", "2020-11-06 12:00:00 dow 5 UTC"},
      {"6 Nov 2020 12:30 pm", "2020-11-06 12:30:00 dow 5 UTC"},
      // The second list of month names.
      {"6 dez 2020 10:00:00 +0100", "2020-12-06 09:00:00 dow 0 UTC"},
      {"1 mai 2020 10:00:00", "2020-05-01 10:00:00 dow 5 UTC"},
      {"1 okt 2020 10:00:00", "2020-10-01 10:00:00 dow 4 UTC"},
      // Two-digit years: below 50 are 20xx.
      {"01 Jan 49 00:00:00", "2049-01-01 00:00:00 dow 5 UTC"},
      {"01 Jan 50 00:00:00", "1950-01-01 00:00:00 dow 0 UTC"},
      // An ISO 8601 text is recognised by its shape.
      {"2024-01-05T23:30:00-05:00", "2024-01-06 04:30:00 dow 6 UTC"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    // The start value is marked local and of unknown zone, so a successful parse has to reset both
    // marks, not merely leave them alone.
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9, true);
    t.fromUnknownTimezone = true;
    EXPECT_TRUE(parseRfc822Date(c.text, t, &log)) << c.text << "\n" << log.joined();
    EXPECT_EQ(Show(t), c.want) << c.text;
    EXPECT_FALSE(t.fromUnknownTimezone) << c.text;
    EXPECT_EQ(log.joined(), "") << c.text;
  }
}

// The specific reason is logged before the note about the current time. The output is overwritten
// too: a caller that ignores the return value gets the pinned local time, not its old date.
TEST(Rfc822DateTest, FailuresLogAndGiveTheCurrentLocalTime) {
  PinnedClock clock(kNow, 60);
  struct Case {
    const char* text;
    std::string log;
  } cases[] = {
      {nullptr, "error:parseRfc822Date: empty string|"},
      // The asctime form: the year is taken from "08".
      {"Sun Nov  6 08:49:37 1994", "error:parseRfc822Date: HH:MM:SS not found|"},
      {"6 Abc 2020 10:00:00", "error:parseRfc822Date: invalid month abbreviation|monthAbbrev=abc|"},
      {"6 No 2020 10:00:00", "error:parseRfc822Date: invalid month abbreviation|monthAbbrev=no|"},
      {"32 Nov 1994 08:49:37", "error:parseRfc822Date: day out of range (1-31)|"},
      {"0 Nov 1994 08:49:37", "error:parseRfc822Date: day out of range (1-31)|"},
      {"1234 Nov 1994 08:49:37", "error:parseRfc822Date: day part contains non-numeric chars|"},
      {"Nov 1994 08:49:37", "error:parseRfc822Date: day part contains non-numeric chars|"},
      {"06 Novemb 1994 08:49:37", "error:parseRfc822Date: month string is too long|"},
      {"Novemb 06 1994 08:49:37", "error:parseRfc822Date: month string is too long|"},
      {"06 Nov 1234567 08:49:37", "error:parseRfc822Date: year string is too long|"},
      {"06 Nov 1994 08:49:37 -x", "error:parseRfc822Date: invalid timezone|"},
      {"06 Nov 1994 08:49:37 -", "error:parseRfc822Date: invalid timezone|"},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9);
    EXPECT_FALSE(parseRfc822Date(c.text, t, &log)) << (c.text ? c.text : "(null)");
    EXPECT_EQ(log.joined(), c.log + kReturning) << (c.text ? c.text : "(null)");
    EXPECT_EQ(Show(t), kNowLocal) << (c.text ? c.text : "(null)");
  }
}

// Blanks, or a weekday with nothing after it, return false but neither log nor set the current
// time. The expected day 0 is the value Cal left: 1999-09-09 was a Thursday, so a recomputed day
// would be 4.
TEST(Rfc822DateTest, EmptyTextsFailSilentlyAndLeaveTheOutput) {
  PinnedClock clock(kNow, 60);
  for (const char* text : {"", "   ", " \t ", "Sun", "Sunday, ", "sun ,  "}) {
    RecordingLog log;
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9);
    EXPECT_FALSE(parseRfc822Date(text, t, &log)) << text;
    EXPECT_EQ(log.joined(), "") << text;
    EXPECT_EQ(Show(t), "1999-09-09 09:09:09 dow 0 UTC") << text;
  }
  // Without a log the same failures are quiet.
  CalendarTime t;
  EXPECT_FALSE(t.parseRfc822("6 Abc 2020 10:00:00", nullptr));
  EXPECT_EQ(Show(t), kNowLocal);
}

TEST(Rfc822DateTest, OnlyTheFirst199BytesAreRead) {
  std::string text = "06 Nov 1994 08:49:37 GMT";
  text += std::string(300, ' ');
  CalendarTime t;
  EXPECT_TRUE(parseRfc822Date(text.c_str(), t, nullptr));
  EXPECT_EQ(Show(t), "1994-11-06 08:49:37 dow 0 UTC");
  // A zone beyond the 199th byte is not seen.
  text = "06 Nov 1994 08:49:37" + std::string(190, ' ') + "EST";
  // EST starts at offset 210, after 20 characters of date and time and 190 blanks. Were it read,
  // the hour would be 13.
  EXPECT_TRUE(parseRfc822Date(text.c_str(), t, nullptr));
  EXPECT_EQ(Show(t), "1994-11-06 08:49:37 dow 0 UTC");
}

// Applying the offset may carry through day, month and year: 00:30 at +01:00 on 1 March 2024
// becomes 23:30 on 29 February, and the day of the week follows the moved date.
TEST(Iso8601DateTest, ExtendedAndCompactForms) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"2024-01-05T23:30:00-05:00", "2024-01-06 04:30:00 dow 6 UTC"},
      {"20240105T233000Z", "2024-01-05 23:30:00 dow 5 UTC"},
      {"2024-01-05T08:49:37.250Z", "2024-01-05 08:49:37 dow 5 UTC"},
      {"2024-01-05T08:49:37", "2024-01-05 08:49:37 dow 5 UTC"},
      {"2024-01-05T01:00:00+02:00", "2024-01-04 23:00:00 dow 4 UTC"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29 23:30:00 dow 4 UTC"},
      {"2024-12-31T23:00:00-01:30", "2025-01-01 00:30:00 dow 3 UTC"},
      {"2024-01-05T10:00:00+05", "2024-01-05 05:00:00 dow 5 UTC"},
      {"2024-01-05T10:00:00+0530", "2024-01-05 04:30:00 dow 5 UTC"},
      {"20240105T100000+0100", "2024-01-05 09:00:00 dow 5 UTC"},
  };
  for (const auto& c : cases) {
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9, true);
    // The nonzero start value shows that milliseconds are cleared; even the .250 in the third text
    // is dropped, not stored.
    t.milliseconds = 7;
    int step = -1;
    EXPECT_TRUE(parseIso8601(CharBuilder(c.text), t, &step)) << c.text;
    EXPECT_EQ(step, 0);
    EXPECT_EQ(Show(t), c.want) << c.text;
    EXPECT_EQ(t.milliseconds, 0);
  }
}

// The step tells where reading stopped: 1 the date, 2 the T, 3 the time, 4 the zone. Finished
// parts are already stored, so step 3 leaves the new date with the old 09:09:09, and step 4 leaves
// the new time without any shift.
TEST(Iso8601DateTest, FailuresNameTheirStepAndKeepEarlierFields) {
  struct Case {
    const char* text;
    int step;
    const char* fields;
  } cases[] = {
      {"2024-01-05", 2, "2024-01-05 09:09:09 dow 5 UTC"},
      {"2024-01", 1, "1999-09-09 09:09:09 dow 0 UTC"},
      {"xyz", 1, "1999-09-09 09:09:09 dow 0 UTC"},
      {"T10:00:00", 1, "1999-09-09 09:09:09 dow 0 UTC"},
      {"2024-01-05T10:00", 3, "2024-01-05 09:09:09 dow 5 UTC"},
      {"2024-01-05T", 3, "2024-01-05 09:09:09 dow 5 UTC"},
      {"2024-01-05T10:00:00+", 4, "2024-01-05 10:00:00 dow 5 UTC"},
      {"2024-01-05T10:00:00-xx", 4, "2024-01-05 10:00:00 dow 5 UTC"},
  };
  for (const auto& c : cases) {
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9);
    int step = -1;
    EXPECT_FALSE(parseIso8601(CharBuilder(c.text), t, &step)) << c.text;
    EXPECT_EQ(step, c.step) << c.text;
    EXPECT_EQ(Show(t), c.fields) << c.text;
  }
  CalendarTime t;
  EXPECT_FALSE(parseIso8601(CharBuilder("2024-01-05"), t));
}

// In these cases markLocal changes the result for plain Unix seconds alone, and there just the
// label, not the clock fields. An empty text counts as zero seconds and succeeds. A count of -1500
// milliseconds rounds down to -2 seconds, hence 23:59:58.
TEST(DateStringTest, EveryKindOfDateText) {
  PinnedClock clock(kNow, 60);
  struct Case {
    const char* text;
    bool markLocal;
    bool ok;
    const char* want;
  } cases[] = {
      {"1700000000", false, true, "2023-11-14 22:13:20 dow 2 UTC"},
      {"1700000000.75", false, true, "2023-11-14 22:13:20 dow 2 UTC"},
      {"1700000000", true, true, "2023-11-14 22:13:20 dow 2 local"},
      {"", false, true, "1970-01-01 00:00:00 dow 4 UTC"},
      // Unix times past 32 bits, and a count beyond every date, saturate.
      {"4102444800", false, true, "2100-01-01 00:00:00 dow 5 UTC"},
      {"99999999999999999999", false, true, "30828-09-14 02:48:05 dow 4 UTC"},
      {"240105123000Z", true, true, "2024-01-05 12:30:00 dow 5 UTC"},
      {"990105123000Z", false, true, "1999-01-05 12:30:00 dow 2 UTC"},
      {"20240105123000Z", true, true, "2024-01-05 12:30:00 dow 5 UTC"},
      {"2024-01-05T23:30:00-05:00", true, true, "2024-01-06 04:30:00 dow 6 UTC"},
      {"Sun, 06 Nov 1994 08:49:37 GMT", false, true, "1994-11-06 08:49:37 dow 0 UTC"},
      // JSON dates: the count is UTC milliseconds, the offset only a note.
      {"/Date(1700000000000)/", true, true, "2023-11-14 22:13:20 dow 2 UTC"},
      {" /Date( 1700000000000-0500 )/ ", false, true, "2023-11-14 22:13:20 dow 2 UTC"},
      {"/Date(0+0100)/", false, true, "1970-01-01 00:00:00 dow 4 UTC"},
      {"/Date(-86400000)/", false, true, "1969-12-31 00:00:00 dow 3 UTC"},
      {"/Date(-1500+0100)/", false, true, "1969-12-31 23:59:58 dow 3 UTC"},
      // Nothing fits: the RFC 822 reader's failure, without a log.
      {"1.2.3", false, false, kNowLocal},
      {"garbage", false, false, kNowLocal},
      // A failing ISO 8601 text keeps the date it read.
      {"2024-01-05T1x:00:00", false, false, "2024-01-05 09:09:09 dow 5 local"},
  };
  for (const auto& c : cases) {
    CalendarTime t = Cal(1999, 9, 9, 9, 9, 9, true);
    // Planted so that the check below can see a cached value from the old date being dropped.
    t.dstCache = 1;
    EXPECT_EQ(t.setFromString(c.markLocal, CharBuilder(c.text)), c.ok) << c.text;
    EXPECT_EQ(Show(t), c.want) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.dstCache, -1) << c.text;
    }
  }
}

// Digits are read in pairs, and a pair that is missing counts as zero: 2401 gives year 2024, month
// 1, day 0 and still succeeds. A true result therefore does not mean that month and day are in
// range.
TEST(DateStringTest, Asn1DigitsStopAtTheEnd) {
  CalendarTime t;
  EXPECT_TRUE(t.setFromAsn1Time("2401", false));
  EXPECT_EQ(Show(t), "2024-01-00 00:00:00 dow 0 UTC");
  // The pair a1 yields month 0, yet the reader keeps its place and takes the next pair, 05, as the
  // day.
  EXPECT_TRUE(t.setFromAsn1Time("24a105123000", false));
  EXPECT_EQ(t.month, 0);
  EXPECT_EQ(t.day, 5);
  EXPECT_FALSE(t.setFromAsn1Time(nullptr, true));
}

}  // namespace
