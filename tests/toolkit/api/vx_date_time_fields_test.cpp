// The date-time fields object: clamps on serialising, the seven numbers
// read back, the C library's month and year forms.
#include <gtest/gtest.h>

#include <string>

#include "toolkit/api/vx_date_time_fields.h"
#include "toolkit/api/vx_string.h"

namespace {

// The member order is that of the serialised line and of the brace lists in the tables; changing
// it would silently shift their values.
struct Fields {
  int year, month, day, hour, minute, second;
  bool utc;
};

Fields fieldsOf(VxDateTimeFields& f) {
  return {f.get_Year(), f.get_Month(), f.get_Day(), f.get_Hour(), f.get_Minute(), f.get_Second(), f.get_Utc()};
}

void put(VxDateTimeFields& f, const Fields& v) {
  f.put_Year(v.year);
  f.put_Month(v.month);
  f.put_Day(v.day);
  f.put_Hour(v.hour);
  f.put_Minute(v.minute);
  f.put_Second(v.second);
  f.put_Utc(v.utc);
}

// Uses the layout of serialize(), with the flag as 1 or 0, so one string comparison covers the
// whole object.
std::string text(const Fields& v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d %d %d %d %d %d %d", v.year, v.month, v.day, v.hour, v.minute, v.second,
                v.utc ? 1 : 0);
  return buf;
}

// Each field is clamped alone: year to 1..9999, month 1..12, day 1..31, hour 0..23, minute and
// second 0..59. The day is not checked against the month, so 31 February stays.
TEST(VxDateTimeFieldsTest, SerializeClamps) {
  struct Case {
    Fields given;
    const char* line;
  };
  const Case cases[] = {
      {{1900, 1, 1, 0, 0, 0, false}, "1900 1 1 0 0 0 0"},
      {{12000, 0, 40, -3, 75, 60, false}, "9999 1 31 0 59 59 0"},
      {{2024, 2, 31, 0, 0, 0, false}, "2024 2 31 0 0 0 0"},
      {{0, 13, 0, 24, -1, -9, true}, "1 12 1 23 0 0 1"},
      {{2024, 1, 5, 7, 8, 9, true}, "2024 1 5 7 8 9 1"},
  };
  for (const auto& c : cases) {
    VxDateTimeFields f;
    put(f, c.given);
    // serialize() has to run before the fields are read, since it is the call that writes the
    // clamped values back.
    EXPECT_STREQ(f.serialize(), c.line);
    EXPECT_EQ(text(fieldsOf(f)), c.line) << "the object keeps the clamped values";
  }
  VxDateTimeFields fresh;
  EXPECT_STREQ(fresh.serialize(), "1900 1 1 0 0 0 0");
}

TEST(VxDateTimeFieldsTest, DeSerialize) {
  struct Case {
    const char* line;
    bool ok;
    Fields after;
  };
  // Distinct non-zero values show which fields a line touched. "2024 1 5" fails yet sets the date,
  // keeps 11 22 33 and clears the UTC flag. Nothing is clamped here: -5 and 99 are stored as read.
  const Fields start{2000, 6, 15, 11, 22, 33, true};
  const Case cases[] = {
      {"2024 1 5", false, {2024, 1, 5, 11, 22, 33, false}},
      {"2024 1 5 7 8 9 5", true, {2024, 1, 5, 7, 8, 9, true}},
      {"2024 1 5 7 8 9 0", true, {2024, 1, 5, 7, 8, 9, false}},
      {"", false, {2000, 6, 15, 11, 22, 33, false}},
      {"1999 x", false, {1999, 6, 15, 11, 22, 33, false}},
      {"-5 99 0 0 0 0 1", true, {-5, 99, 0, 0, 0, 0, true}},
  };
  for (const auto& c : cases) {
    VxDateTimeFields f;
    f.put_Utf8(true);
    put(f, start);
    EXPECT_EQ(f.DeSerialize(c.line), c.ok) << c.line;
    EXPECT_EQ(f.get_LastMethodSuccess(), c.ok) << c.line;
    EXPECT_EQ(text(fieldsOf(f)), text(c.after)) << c.line;
  }
}

TEST(VxDateTimeFieldsTest, TmFormsAndMissingImplementation) {
  VxDateTimeFields f;
  // Years count from 1900 and months from 0, so 124 and 0 mean January 2024.
  f.put_TmYear(124);
  f.put_TmMonth(0);
  EXPECT_EQ(f.get_Year(), 2024);
  EXPECT_EQ(f.get_Month(), 1);
  EXPECT_EQ(f.get_TmYear(), 124);
  EXPECT_EQ(f.get_TmMonth(), 0);

  // Without an implementation, setters do nothing and getters answer 0, false or null.
  VxDateTimeFields none{VxDateTimeFields::NoImpl{}};
  none.put_Year(5);
  EXPECT_EQ(none.get_Year(), 0);
  EXPECT_FALSE(none.DeSerialize("1 1 1 1 1 1 1"));
  EXPECT_EQ(none.serialize(), nullptr);
}

}  // namespace
