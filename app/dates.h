#pragma once
// Day-month-year texts of the INI files and whole-day differences.
#include <optional>
#include <string>
#include <string_view>

#include "platform/kernel32/win_types.h"

namespace app {

// Days since 1 January 1970 of a calendar date; nullopt unless the year is
// 1900 or later, the month 1-12 and the day within the month.
std::optional<long> CivilDayNumber(int year, int month, int day);

struct DayMonthYear {
  int day = 0, month = 0, year = 0;
};
// The date of a text that holds a two-digit day at 0, a two-digit month at
// 3 and a four-digit year at 6 (any separators); nullopt unless it is a
// valid date from 1900 on.
std::optional<DayMonthYear> ReadDate(std::u16string_view text);

// Whole days from `second` to `first`. Each text holds a two-digit day at 0,
// a two-digit month at 3 and a four-digit year at 6 (any separators).
// Calendar days are counted, so a daylight-saving change between the two
// midnights does not lose a day. nullopt when either text is not a valid date.
std::optional<int> DaysBetweenDates(std::u16string_view first, std::u16string_view second);

// "%02d/%02d/%04d" (day, month, year) of a local time.
std::u16string SlashDate(const SYSTEMTIME& t);
// "%02d-%02d-%04d" (day, month, year) of a local time.
std::u16string DashDate(const SYSTEMTIME& t);

}  // namespace app
