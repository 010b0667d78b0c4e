// VxDateTime: the edge cases of each form as tables, the task result, and
// random instants of 1970-2100 in two zones against Python and GNU date.
#include "toolkit/api/vx_date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/io/time_test_support.h"
#include "toolkit/api/string_array_impl.h"
#include "toolkit/api/vx_date_time_fields.h"
#include "toolkit/api/vx_string.h"
#include "toolkit/api/vx_string_array.h"
#include "toolkit/api/vx_task.h"
#include "toolkit/io/date_time_impl.h"
#include "toolkit/io/task.h"

namespace fs = std::filesystem;

namespace {

// Makes a null result visible and distinct from an empty string; building a std::string straight
// from null is undefined.
std::string text(const char* s) { return s ? s : "(null)"; }

// The UTC fields "2024-01-05 07:08:09".
std::string utcFields(VxDateTime& t) {
  SYSTEMTIME st{};
  t.GetAsSystemTime(false, st);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                st.wSecond);
  return buf;
}

// gtest builds a new fixture object for each test, so the zone is set before each body runs.
class VxDateTimeTest : public ::testing::Test {
 protected:
  // UTC everywhere unless a test says otherwise.
  time_test::HostZone zone{"UTC0"};
};

TEST_F(VxDateTimeTest, ANewObjectHoldsTheCurrentUtcTime) {
  // The clock is read on both sides of the construction, so the check holds even when the second
  // changes in between.
  const std::time_t before = std::time(nullptr);
  VxDateTime t;
  const std::time_t after = std::time(nullptr);
  const std::int32_t got = t.GetAsUnixTime(false);
  EXPECT_GE(got, static_cast<std::int32_t>(before));
  EXPECT_LE(got, static_cast<std::int32_t>(after));
}

// One setter, then what the getters read.
TEST_F(VxDateTimeTest, FormsOfTheInstant) {
  // Setter and getter are separate, so a row can write one form and read another. utcFields serves
  // as the getter wherever only the resulting instant matters.
  struct Case {
    const char* name;
    std::function<void(VxDateTime&)> set;
    std::function<std::string(VxDateTime&)> get;
    std::string expected;
  };
  // NTP counts from 1900, 2208988800 seconds before 1970: 3913056000 - 2208988800 = 1704067200,
  // the start of 2024. NTP 0 gives a negative number that wraps modulo 2^32 to 2085978496, in
  // February 2036. The low 32 bits of 4102444800, read as signed, are 4102444800 - 4294967296 =
  // -192522496. .NET ticks are 100 ns steps from year 1: 638400352890000000 / 10^7 - 62135596800 =
  // 1704438489, which is 2024-01-05 07:08:09.
  const Case cases[] = {
      {"Unix 0 as a timestamp", [](VxDateTime& t) { t.SetFromUnixTime(false, 0); },
       [](VxDateTime& t) { return text(t.getAsTimestamp(false)); }, "1970-01-01T00:00:00Z"},
      {"NTP 3913056000", [](VxDateTime& t) { t.SetFromNtpTime(3913056000u); }, utcFields, "2024-01-01 00:00:00"},
      {"NTP 0 (seconds before 1970 wrap)", [](VxDateTime& t) { t.SetFromNtpTime(0); }, utcFields,
       "2036-02-07 06:28:16"},
      {"Unix64 of 2100 stays 64-bit", [](VxDateTime& t) { t.SetFromUnixTime64(false, 4102444800LL); },
       [](VxDateTime& t) { return std::to_string(t.GetAsUnixTime64(false)); }, "4102444800"},
      {"Unix32 of 2100 is its low 32 bits", [](VxDateTime& t) { t.SetFromUnixTime64(false, 4102444800LL); },
       [](VxDateTime& t) { return std::to_string(t.GetAsUnixTime(false)); }, "-192522496"},
      {"Unix text of 2100", [](VxDateTime& t) { t.SetFromUnixTime64(false, 4102444800LL); },
       [](VxDateTime& t) { return text(t.getAsUnixTimeStr(false)); }, "4102444800"},
      {"Unix double truncates toward zero", [](VxDateTime& t) { t.SetFromUnixTimeDbl(false, 86400.9); },
       [](VxDateTime& t) { return std::to_string(t.GetAsUnixTimeDbl(false)); }, "86400.000000"},
      {"Unix double NaN is 1970", [](VxDateTime& t) { t.SetFromUnixTimeDbl(false, std::nan("")); }, utcFields,
       "1970-01-01 00:00:00"},
      {"DOS date of 2024-01-05 07:08:09",
       [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) { return std::to_string(t.GetAsDosDate(false)); }, "1478834437"},
      {"DOS words of it", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) {
         // The high word is the date: (2024 - 1980) * 512 + 1 * 32 + 5 = 22565. The low word is
         // the time: 7 * 2048 + 8 * 32 + 5 = 14597. Seconds are stored in steps of two and the odd
         // 9 is rounded up to 5 steps, which is why the next row reads back 10 seconds.
         return std::to_string(t.GetDosDateHigh(false)) + " " + std::to_string(t.GetDosDateLow(false));
       },
       "22565 14597"},
      {"DOS date back", [](VxDateTime& t) { t.SetFromDosDate(false, 1478834437u); }, utcFields,
       "2024-01-05 07:08:10"},
      {"compact timestamp", [](VxDateTime& t) { t.SetFromTimestamp("240105073000Z"); }, utcFields,
       "2024-01-05 07:30:00"},
      {"compact year 70 is 2070", [](VxDateTime& t) { t.SetFromTimestamp("700105073000Z"); }, utcFields,
       "2070-01-05 07:30:00"},
      {"compact year 71 is 1971", [](VxDateTime& t) { t.SetFromTimestamp("710105073000Z"); }, utcFields,
       "1971-01-05 07:30:00"},
      {"compact with colons", [](VxDateTime& t) { t.SetFromTimestamp(" 24:01:05:07:30:00Z "); }, utcFields,
       "2024-01-05 07:30:00"},
      {"ISO with an offset", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:30:00+01:00"); }, utcFields,
       "2024-01-05 06:30:00"},
      {"formatted", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) { return text(t.getAsFormatted("DD/MM/YYYY", false)); }, "05/01/2024"},
      {"formatted, every token", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) { return text(t.getAsFormatted("YYYY-MM-DDThh:mm:ssTZD", false)); },
       "2024-01-05T07:08:09Z"},
      {"pattern without tokens", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) { return text(t.getAsFormatted("no tokens here", false)); }, "no tokens here"},
      {"RFC 822 out", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) { return text(t.getAsRfc822(false)); }, "Fri, 05 Jan 2024 07:08:09 GMT"},
      {"RFC 822 in", [](VxDateTime& t) { t.SetFromRfc822("Fri, 05 Jan 2024 08:08:09 +0100"); }, utcFields,
       "2024-01-05 07:08:09"},
      {"serialized", [](VxDateTime& t) { t.SetFromTimestamp("2024-01-05T07:08:09Z"); },
       [](VxDateTime& t) { return text(t.serialize()); }, "2024 1 5 7 8 9 1"},
      {"deserialized", [](VxDateTime& t) { t.DeSerialize("2023 12 31 23 59 58 1"); }, utcFields,
       "2023-12-31 23:59:58"},
      {"six numbers change nothing", [](VxDateTime& t) {
         // A known time is set first, so that a partial write would show. Unlike the fields
         // object, which keeps the numbers it could read, this class needs all seven before it
         // changes anything.
         t.SetFromTimestamp("2024-01-05T07:08:09Z");
         t.DeSerialize("2023 12 31 23 59 58");
       },
       utcFields, "2024-01-05 07:08:09"},
      {"FILETIME", [](VxDateTime& t) { t.SetFromFileTime(false, time_test::FileTimeOfUnix(1704438489)); },
       utcFields, "2024-01-05 07:08:09"},
      {".NET ticks", [](VxDateTime& t) { t.SetFromDotNetTicks(false, 638400352890000000LL); }, utcFields,
       "2024-01-05 07:08:09"},
      {".NET ticks out", [](VxDateTime& t) { t.SetFromUnixTime(false, 1704438489u); },
       [](VxDateTime& t) { return std::to_string(t.GetAsDotNetTicks(false)); }, "638400352890000000"},
      {"OLE date", [](VxDateTime& t) { t.SetFromOleDate(false, 45296.25); }, utcFields, "2024-01-05 06:00:00"},
      {"OLE date out of range changes nothing", [](VxDateTime& t) {
         // OLE dates count days from 30 December 1899, with the time as a fraction: 45296.25 in
         // the row above is 2024-01-05 at 06:00. A count of 1e12 days is far outside the range,
         // and the setter still answers true while the time set here stays.
         t.SetFromTimestamp("2024-01-05T07:08:09Z");
         EXPECT_TRUE(t.SetFromOleDate(false, 1e12));
       },
       utcFields, "2024-01-05 07:08:09"},
      {"add seconds over a year end", [](VxDateTime& t) {
         // One second before the new year plus two lands one second after it, so every field has
         // to carry.
         t.SetFromTimestamp("2023-12-31T23:59:59Z");
         t.AddSeconds(2);
       },
       utcFields, "2024-01-01 00:00:01"},
      {"add days", [](VxDateTime& t) {
         // 2024 is a leap year, so two days after 28 February is 1 March; the 29th lies between.
         t.SetFromTimestamp("2024-02-28T12:00:00Z");
         t.AddDays(2);
       },
       utcFields, "2024-03-01 12:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row keeps one setter's result from leaking into the next.
    VxDateTime t;
    c.set(t);
    EXPECT_EQ(c.get(t), c.expected);
  }
}

TEST_F(VxDateTimeTest, DosDateZeroIsTheCurrentTime) {
  // The fixture's zone is UTC, so both values of the flag must give the same instant.
  for (bool local : {false, true}) {
    VxDateTime t;
    const std::time_t before = std::time(nullptr);
    t.SetFromDosDate(local, 0);
    SYSTEMTIME st{};
    t.GetAsSystemTime(false, st);
    // One second of slack on either side allows for rounding and for the clock moving on during
    // the test.
    EXPECT_GE(t.GetAsUnixTime64(false), before - 1) << local;
    EXPECT_LE(t.GetAsUnixTime64(false), std::time(nullptr) + 1) << local;
  }
}

TEST_F(VxDateTimeTest, SpansFromNow) {
  // The clock is read once, and the offsets stay at least ten seconds away from their limits, so a
  // short delay before the check cannot flip an answer.
  const std::int64_t now = std::time(nullptr);
  struct Case {
    const char* name;
    std::int64_t offset;
    bool older;  // else ExpiresWithin
    std::int32_t n;
    // Case, surrounding spaces and a plural s do not matter. An unknown word counts as seconds: 30
    // s ahead is not within "20 fortnights", because that is taken as 20 s.
    const char* units;
    bool expected;
  };
  // For the two huge counts, (2^31 - 1) * 86400 would wrap in 32 bits to -86400, a limit one day
  // on the wrong side of now.
  const Case cases[] = {
      {"47 h ahead within 2 days", 47 * 3600, false, 2, "days", true},
      {"49 h ahead not within 2 days", 49 * 3600, false, 2, "days", false},
      {"the past is within", -10, false, 0, "seconds", true},
      {"61 min ago older than 1 Hour", -61 * 60, true, 1, "Hour ", true},
      {"59 min ago not older than 1 hour", -59 * 60, true, 1, " HOURS", false},
      {"30 s ahead within 1 minute", 30, false, 1, "Minute", true},
      {"unknown units count seconds", 30, false, 20, "fortnights", false},
      // 2^31 - 1 days: multiplied in 64 bits, a time far ahead is within it
      // and nothing is older than it (in 32 bits both answers flip).
      {"huge day count", 400LL * 365 * 86400, false, 2147483647, "days", true},
      {"huge day count, older", -10, true, 2147483647, "days", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VxDateTime t;
    t.SetFromUnixTime64(false, now + c.offset);
    // The flag is set by hand first, so the check below sees the call clear it. It ends up false
    // whether the answer is true or false, so only the return value carries the answer.
    t.put_LastMethodSuccess(true);
    EXPECT_EQ(c.older ? t.OlderThan(c.n, c.units) : t.ExpiresWithin(c.n, c.units), c.expected);
    EXPECT_FALSE(t.get_LastMethodSuccess());
  }
}

TEST_F(VxDateTimeTest, DifferenceInSeconds) {
  VxDateTime a;
  VxDateTime b;
  a.SetFromUnixTime64(false, 1704438489);
  b.SetFromUnixTime64(false, 1704438489 - 3723);
  // The result is this object minus the argument, so the later time gives a positive number; 3723
  // s is 1 h 2 min 3 s.
  EXPECT_EQ(a.DiffSeconds(&b), 3723);
  EXPECT_EQ(b.DiffSeconds(&a), -3723);
  b.SetFromUnixTime64(false, 1704438489 - (1LL << 32));
  EXPECT_EQ(a.DiffSeconds(&b), 0);  // does not fit in 32 bits
  // A null argument or a missing implementation on either side also gives 0, so 0 does not prove
  // that two times are equal.
  VxDateTime none(VxDateTime::NoImpl{});
  EXPECT_EQ(a.DiffSeconds(&none), 0);
  EXPECT_EQ(a.DiffSeconds(nullptr), 0);
  EXPECT_EQ(none.DiffSeconds(&a), 0);
}

TEST_F(VxDateTimeTest, ObjectsWithoutAnImplementationAnswerNeutrally) {
  VxDateTime t(VxDateTime::NoImpl{});
  EXPECT_FALSE(t.SetFromUnixTime(false, 5));
  EXPECT_EQ(t.GetAsUnixTime64(false), 0);
  EXPECT_FALSE(t.ExpiresWithin(1, "day"));
  EXPECT_FALSE(t.OlderThan(1, "day"));
  EXPECT_EQ(t.GetAsFields(false), nullptr);
  EXPECT_EQ(t.serialize(), nullptr);
  // The timestamp is an empty string here, where serialize() gives null; text() would turn a null
  // into "(null)" and fail.
  EXPECT_EQ(text(t.getAsTimestamp(false)), "");
  // There is no result to check: the call only has to return without touching the missing
  // implementation.
  t.DeSerialize("2024 1 5 7 8 9 1");
  VxDateTime other;
  EXPECT_FALSE(other.SetFromFields(nullptr));
}

TEST_F(VxDateTimeTest, FieldsBothWays) {
  VxDateTime t;
  t.SetFromTimestamp("2024-01-05T07:08:09Z");
  // The fields come back as a new object that the caller must delete, hence the unique_ptr.
  std::unique_ptr<VxDateTimeFields> f(t.GetAsFields(false));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(text(f->serialize()), "2024 1 5 7 8 9 1");
  f->put_Hour(23);
  // The edited fields go into a second object, so the new hour can only have come through
  // SetFromFields, with minute and second carried over.
  VxDateTime u;
  EXPECT_TRUE(u.SetFromFields(f.get()));
  EXPECT_EQ(utcFields(u), "2024-01-05 23:08:09");
}

// A local time serialises as UTC with the flag 1, one hour east.
TEST_F(VxDateTimeTest, SerializeOfALocalTimeWritesUtc) {
  // POSIX zone strings count westward, so "XYZ-1" is one hour east of UTC. It replaces the
  // fixture's zone for the rest of this test.
  time_test::HostZone east("XYZ-1");
  VxDateTime t;
  t.SetFromTimestamp("2024-01-05T07:08:09Z");
  SYSTEMTIME st{};
  t.GetAsSystemTime(true, st);
  EXPECT_EQ(st.wHour, 8);
  // A local time writes its offset for TZD, without a colon; the same pattern in UTC wrote "Z".
  EXPECT_EQ(text(t.getAsFormatted("YYYY-MM-DDThh:mm:ssTZD", true)), "2024-01-05T08:08:09+0100");
  EXPECT_EQ(text(t.serialize()), "2024 1 5 7 8 9 1");
}

TEST_F(VxDateTimeTest, LoadTaskResultTakesOnlyADateTime) {
  // Wraps an implementation object in a task as its result. Since the parameter is the common base
  // class, the same helper can offer a result of the right class or the wrong one.
  auto taskWith = [](ImplBase* result) {
    TaskImpl* task = TaskImpl::create();
    task->setResultObject(result, true);
    return std::make_unique<VxTask>(task);
  };
  VxDateTime t;
  // A recognisable value, far from the current time a new object holds, so a refused load that
  // reset the object would show.
  t.SetFromUnixTime64(false, 1000);

  auto arrayTask = taskWith(StringArrayImpl::create());
  EXPECT_FALSE(t.LoadTaskResult(arrayTask.get()));
  EXPECT_EQ(t.GetAsUnixTime64(false), 1000);
  EXPECT_FALSE(t.LoadTaskResult(nullptr));
  // A task without any result must be refused as well.
  VxTask empty;
  EXPECT_FALSE(t.LoadTaskResult(&empty));

  DateTimeImpl* made = DateTimeImpl::create();
  // The object is filled before the task gets it; from then on the test no longer uses this
  // pointer.
  made->SetFromUnixTime64(false, 1704438489);
  auto dateTask = taskWith(made);
  EXPECT_TRUE(t.LoadTaskResult(dateTask.get()));
  EXPECT_EQ(t.GetAsUnixTime64(false), 1704438489);
  dateTask.reset();  // the object lives on in t
  EXPECT_EQ(text(t.getAsTimestamp(false)), "2024-01-05T07:08:09Z");

  // The string array takes its own class only.
  VxStringArray a;
  // One entry is enough to show that a refused load leaves the list alone.
  a.Append("kept");
  auto dateTask2 = taskWith(DateTimeImpl::create());
  EXPECT_FALSE(a.LoadTaskResult(dateTask2.get()));
  EXPECT_EQ(a.get_Count(), 1);
  StringArrayImpl* list = StringArrayImpl::create();
  MultiString s;
  s.setUtf8("from the task");
  list->Append(s);
  auto arrayTask2 = taskWith(list);
  EXPECT_TRUE(a.LoadTaskResult(arrayTask2.get()));
  // Index 0 is now the task's entry, so a successful load replaces the old list and does not
  // append to it.
  EXPECT_EQ(text(a.getString(0)), "from the task");
}

// Random instants of 1970-2100 in a zone with daylight saving and in one
// half an hour off the hour: the UTC and local ISO texts, the offset, the
// local count and the RFC 822 text against Python's time and email
// modules, the local text against GNU date, and the local text read back.
TEST(VxDateTimePeers, RandomInstantsAgainstPythonAndGnuDate) {
  if (!ks::test::haveProgram("python3") || !ks::test::haveProgram("date")) GTEST_SKIP() << "python3 or date missing";
  // The fixed seed repeats the same instants on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937_64 rng(20260105);
  std::uniform_int_distribution<std::int64_t> pick(0, 4102444800LL);
  // The fixed entries are edges: the epoch, both sides of the signed 32-bit limit, and the last
  // second before 2100. The last two are the changes of 2024 in the first zone below: 10 March
  // 07:00 UTC, when 02:00 becomes 03:00, and 3 November 06:00 UTC, when 02:00 becomes 01:00.
  std::vector<std::int64_t> instants = {0, 2147483647, 2147483648LL, 4102444799LL, 1710054000, 1730613600};
  while (instants.size() < 400) instants.push_back(pick(rng));

  const fs::path dir = ks::test::MakeTempDir("dt_peers");
  std::ostringstream list, atList;
  // Both files list the instants in the same order, because the outputs are later read in step
  // with this vector. GNU date needs the "@" to take a number as seconds since 1970.
  for (std::int64_t t : instants) {
    list << t << "\n";
    atList << "@" << t << "\n";
  }
  ks::test::WriteFile(dir / "in", list.str());
  ks::test::WriteFile(dir / "at", atList.str());
  // Prints five words per instant. The spaces inside the RFC 822 text become underscores so that
  // it stays one word for the stream reads below. The offset is split from its absolute value
  // because // rounds down: -19800 // 3600 would give -6 for 5 hours 30.
  const char* script =
      "import os, sys, time, email.utils\n"
      "os.environ['TZ'] = sys.argv[2]; time.tzset()\n"
      "for line in open(sys.argv[1]):\n"
      "    t = int(line)\n"
      "    u = time.gmtime(t); l = time.localtime(t); off = l.tm_gmtoff\n"
      "    sign = '+' if off >= 0 else '-'; a = abs(off)\n"
      "    print(time.strftime('%Y-%m-%dT%H:%M:%SZ', u), time.strftime('%Y-%m-%dT%H:%M:%S', l) +\n"
      "          '%s%02d:%02d' % (sign, a // 3600, a % 3600 // 60), off, t + off,\n"
      "          email.utils.formatdate(t, usegmt=True).replace(' ', '_'))\n";

  // The first zone spells out its rules: daylight saving from the second Sunday of March to the
  // first Sunday of November. They hold for any year and need no zone database. The second is 5 h
  // 30 min east, an offset of 19800 s all year.
  for (const char* tz : {"EST5EDT,M3.2.0,M11.1.0", "IST-5:30"}) {
    SCOPED_TRACE(tz);
    const fs::path py = dir / "py", gnu = dir / "gnu";
    ASSERT_EQ(ks::test::runProgram({"python3", "-c", script, (dir / "in").string(), tz}, py), 0);
    // env sets the zone for the date process alone; this process changes its own below.
    ASSERT_EQ(ks::test::runProgram({"env", std::string("TZ=") + tz, "date", "-f", (dir / "at").string(),
                                    "+%Y-%m-%dT%H:%M:%S%:z"},
                                   gnu),
              0);
    std::istringstream pyLines(ks::test::ReadFile(py)), gnuLines(ks::test::ReadFile(gnu));
    time_test::HostZone zone(tz);
    for (std::int64_t t : instants) {
      SCOPED_TRACE(t);
      std::string utcIso, localIso, rfc, gnuIso;
      std::int64_t offset = 0, localCount = 0;
      // The reads must succeed before anything is compared, as a missing word would shift all
      // later lines against their instants.
      ASSERT_TRUE(pyLines >> utcIso >> localIso >> offset >> localCount >> rfc);
      ASSERT_TRUE(gnuLines >> gnuIso);
      for (char& c : rfc)
        if (c == '_') c = ' ';
      VxDateTime d;
      d.SetFromUnixTime64(false, t);
      EXPECT_EQ(text(d.getAsTimestamp(false)), utcIso);
      EXPECT_EQ(text(d.getAsRfc822(false)), rfc);
      EXPECT_EQ(text(d.getAsTimestamp(true)), localIso);
      // Compares the two peers with each other, so a disagreement between them is not mistaken for
      // an error in the class.
      EXPECT_EQ(localIso, gnuIso);
      EXPECT_EQ(d.GetUtcOffset(), offset);
      // The local count is the instant plus the offset: 1710054000 in the first zone has offset
      // -14400 and gives 1710039600.
      EXPECT_EQ(d.GetAsUnixTime64(true), localCount);
      VxDateTime back;
      // The offset in the text makes the way back unambiguous: in the first zone 01:30 occurs
      // twice on the November change day, once with -04:00 and once with -05:00.
      back.SetFromTimestamp(localIso.c_str());
      EXPECT_EQ(back.GetAsUnixTime64(false), t);
    }
  }
}

}  // namespace
