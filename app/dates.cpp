#include "app/dates.h"

#include "platform/kernel32/win_text.h"

namespace app {
namespace {

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::optional<int> Digits(std::u16string_view s, size_t at, size_t count) {
  if (s.size() < at + count) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return std::nullopt;
    v = v * 10 + (s[i] - u'0');
  }
  return v;
}

std::optional<long> DayNumberOfText(std::u16string_view text) {
  const auto date = ReadDate(text);
  if (!date) return std::nullopt;
  return CivilDayNumber(date->year, date->month, date->day);
}

}  // namespace

std::optional<long> CivilDayNumber(int year, int month, int day) {
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  // Days from civil, with March as the first month of the computing year.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int mp = (month + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<long>(era) * 146097 + doe - 719468;
}

std::optional<DayMonthYear> ReadDate(std::u16string_view text) {
  const auto day = Digits(text, 0, 2), month = Digits(text, 3, 2), year = Digits(text, 6, 4);
  if (!day || !month || !year || !CivilDayNumber(*year, *month, *day)) return std::nullopt;
  return DayMonthYear{*day, *month, *year};
}

std::optional<int> DaysBetweenDates(std::u16string_view first, std::u16string_view second) {
  const auto a = DayNumberOfText(first), b = DayNumberOfText(second);
  if (!a || !b) return std::nullopt;
  return static_cast<int>(*a - *b);
}

std::u16string SlashDate(const SYSTEMTIME& t) { return win::Format(u"%02d/%02d/%04d", t.wDay, t.wMonth, t.wYear); }
std::u16string DashDate(const SYSTEMTIME& t) { return win::Format(u"%02d-%02d-%04d", t.wDay, t.wMonth, t.wYear); }

}  // namespace app
