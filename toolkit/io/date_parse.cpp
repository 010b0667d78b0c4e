// The date-text readers. The RFC 822 reader walks a lower-cased copy of the
// text with a cursor: optional day name, day and month in either order,
// year, time, then a zone word or offset (optionally after "am"/"pm").
#include <algorithm>
#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/number_utils.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/local_time.h"

namespace {

constexpr const char* kDayNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
// The second list holds the names mail programs in other languages send.
constexpr const char* kMonthNames[2][12] = {
    {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
    {"ian", "fev", "mar", "apr", "mai", "jun", "jul", "aug", "set", "okt", "nov", "dez"}};

struct Pair {
  const char* key;
  const char* value;
};
constexpr Pair kZoneWords[] = {{"ut", "0000"},   {"gmt", "0000"},  {"z", "0000"},    {"est", "-0500"},
                               {"edt", "-0400"}, {"cst", "-0600"}, {"cdt", "-0500"}, {"mst", "-0700"},
                               {"mdt", "-0600"}, {"pst", "-0800"}, {"pdt", "-0700"}, {"a", "-0100"},
                               {"m", "-1200"},   {"n", "0100"},    {"y", "1200"}};
constexpr Pair kLongZoneNames[] = {
    {"eastern standard time", "est"}, {"central standard time", "cst"}, {"mountain standard time", "mst"},
    {"pacific standard time", "pst"}, {"eastern daylight time", "edt"}, {"central daylight time", "cdt"},
    {"mountain daylight time", "mdt"}, {"pacific daylight time", "pdt"}};

constexpr std::size_t kWorkBufferSize = 200;
constexpr int kMaxMonthToken = 5;
constexpr int kMaxDayDigits = 3;
constexpr int kMaxYearDigits = 6;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

void skipBlanks(const char*& p) {
  while (isBlank(*p)) ++p;
}
void skipBlanksAndDashes(const char*& p) {
  while (isBlank(*p) || *p == '-') ++p;
}

// A token up to the first of the stop characters or the end.
std::string takeToken(const char*& p, const char* stops) {
  const char* start = p;
  while (*p && !std::strchr(stops, *p)) ++p;
  return std::string(start, p);
}

class Rfc822Reader {
 public:
  Rfc822Reader(CalendarTime& out, LogSink* log) : m_out(out), m_log(log) {}

  bool read(const char* text);

 private:
  // dataName, when given, adds a data line with the month token.
  bool fail(const char* message, const char* dataName = nullptr) {
    if (m_log) {
      m_log->logError(message);
      if (dataName) m_log->logData(dataName, m_month.c_str());
      m_log->logError("Returning current date/time");
    }
    m_out.setCurrentLocal();
    return false;
  }
  // Up to maxDigits digits (none gives 0); false when there are more.
  static bool takeNumber(const char*& p, int maxDigits, int& value) {
    value = 0;
    for (int n = 0; isDigit(*p); ++n, ++p) {
      if (n == maxDigits) return false;
      value = value * 10 + (*p - '0');
    }
    return true;
  }
  bool takeMonthToken(const char*& p) {
    m_month = takeToken(p, " \t\n-");
    return m_month.size() <= kMaxMonthToken;
  }
  int monthIndex() const {
    for (const auto& names : kMonthNames)
      for (int i = 0; i < 12; ++i)
        if (std::strncmp(m_month.c_str(), names[i], 3) == 0) return i;
    return -1;
  }

  CalendarTime& m_out;
  LogSink* m_log;
  std::string m_month;
};

bool Rfc822Reader::read(const char* text) {
  if (!text) return fail("parseRfc822Date: empty string");
  std::string unquoted;
  if (text[0] == '"') {
    unquoted = text;
    unquoted.erase(std::remove(unquoted.begin(), unquoted.end(), '"'), unquoted.end());
    text = unquoted.c_str();
  }
  char buf[kWorkBufferSize];
  const std::size_t len = strnlen(text, kWorkBufferSize - 1);
  std::memcpy(buf, text, len);
  buf[len] = 0;
  if (len > 10 && buf[4] == '-' && buf[7] == '-' && buf[10] == 'T') return parseIso8601(CharBuilder(text), m_out);
  for (std::size_t i = 0; i < len; ++i)
    if (buf[i] >= 'A' && buf[i] <= 'Z') buf[i] = static_cast<char>(buf[i] - 'A' + 'a');

  const char* p = buf;
  skipBlanks(p);
  if (!*p) return false;
  int dow = 0;
  for (int i = 0; i < 7; ++i) {
    if (std::strncmp(p, kDayNames[i], 3) != 0) continue;
    dow = i;
    while (*p && !isBlank(*p)) ++p;
    skipBlanks(p);
    if (!*p) return false;
    if (*p == ',') ++p;
    skipBlanks(p);
    if (!*p) return false;
    break;
  }

  int day = 0;
  if (!isDigit(*p)) {
    if (!takeMonthToken(p)) return fail("parseRfc822Date: month string is too long");
    skipBlanksAndDashes(p);
    if (!takeNumber(p, kMaxDayDigits, day)) return fail("parseRfc822Date: day part contains non-numeric chars");
  } else {
    if (!takeNumber(p, kMaxDayDigits, day)) return fail("parseRfc822Date: day part contains non-numeric chars");
    if (day < 1 || day > 31) return fail("parseRfc822Date: day out of range (1-31)");
    skipBlanksAndDashes(p);
    if (!takeMonthToken(p)) return fail("parseRfc822Date: month string is too long");
  }
  skipBlanksAndDashes(p);
  int year = 0;
  if (!takeNumber(p, kMaxYearDigits, year)) return fail("parseRfc822Date: year string is too long");
  skipBlanks(p);

  const int month = monthIndex();
  if (month < 0) return fail("parseRfc822Date: invalid month abbreviation", "monthAbbrev");
  if (year < 1900) year += year < 50 ? 2000 : 1900;

  int hour = 0, minute = 0, second = 0;
  if (scanFormat3(p, "%d:%d:%d", &hour, &minute, &second) != 3) {
    second = 0;
    if (scanFormat2(p, "%d:%d", &hour, &minute) != 2) return fail("parseRfc822Date: HH:MM:SS not found");
  }

  while (*p && !isBlank(*p)) ++p;
  skipBlanks(p);
  if (*p == '+') ++p;
  skipBlanks(p);
  std::string zone = takeToken(p, " \t\r\n");
  if (zone == "pm" || zone == "am") {
    if (zone == "pm" && hour < 12) hour += 12;
    skipBlanks(p);
    const std::string rest = p;
    if (*p == '+') ++p;
    skipBlanks(p);
    zone = takeToken(p, " \t\r\n");
    if (zone == "eastern" || zone == "central" || zone == "pacific" || zone == "mountain") {
      for (const Pair& name : kLongZoneNames)
        if (rest == name.key) zone = name.value;
    }
  }
  if (zone.empty()) zone = "gmt";
  if (zone[0] != '-' && !isDigit(zone[0])) {
    const char* offset = "0000";
    for (const Pair& word : kZoneWords)
      if (zone == word.key) offset = word.value;
    zone = offset;
  }

  const bool west = zone[0] == '-';
  const char* digits = zone.c_str() + (west ? 1 : 0);
  int zoneHours = 0, zoneMinutes = 0;
  if (scanFormat2(digits, "%02d%02d", &zoneHours, &zoneMinutes) != 2 &&
      scanFormat2(digits, "%02d:%02d", &zoneHours, &zoneMinutes) != 2) {
    zoneMinutes = 0;
    if (scanFormat1(digits, "%d", &zoneHours) != 1) return fail("parseRfc822Date: invalid timezone");
  }
  std::int64_t offset = (std::int64_t(zoneHours) * 60 + zoneMinutes) * 60;
  if (offset < 0) offset = 0;

  m_out.year = static_cast<std::uint16_t>(year);
  m_out.month = static_cast<std::uint16_t>(month + 1);
  m_out.dayOfWeek = static_cast<std::uint16_t>(dow);
  m_out.day = static_cast<std::uint16_t>(day);
  m_out.hour = static_cast<std::uint16_t>(hour);
  m_out.minute = static_cast<std::uint16_t>(minute);
  m_out.second = static_cast<std::uint16_t>(second);
  m_out.milliseconds = 0;
  m_out.isLocal = false;
  FileTime64 utc;
  utc.seconds = m_out.getUnixTime64() + (west ? offset : -offset);
  utc.toCalendarTimeGmt(m_out);
  return true;
}

// Moves year, month and day by whole days.
void shiftDays(CalendarTime& t, std::int64_t days) {
  std::tm fields;
  if (!local_time::utcFields(local_time::fieldsAsUtc(t.year, t.month, t.day, 0, 0, 0) + days * 86400, fields)) return;
  t.year = static_cast<std::uint16_t>(fields.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(fields.tm_mon + 1);
  t.day = static_cast<std::uint16_t>(fields.tm_mday);
}

// Each of n characters (not past the end) while they are digits.
int digitsValue(const char*& p, int n) {
  int value = 0;
  bool digits = true;
  for (int i = 0; i < n && *p; ++i, ++p) {
    digits = digits && isDigit(*p);
    if (digits) value = value * 10 + (*p - '0');
  }
  return value;
}

}  // namespace

bool parseRfc822Date(const char* text, CalendarTime& out, LogSink* log) { return Rfc822Reader(out, log).read(text); }

bool parseIso8601(const CharBuilder& text, CalendarTime& out, int* errorStep) {
  if (errorStep) *errorStep = 0;
  auto fail = [errorStep](int step) {
    if (errorStep) *errorStep = step;
    return false;
  };
  out.dayOfWeek = 0;
  out.milliseconds = 0;
  const std::string s = text.getString();
  const std::size_t t = s.find('T');

  std::string date = s.substr(0, t);
  std::replace(date.begin(), date.end(), '-', ' ');
  int year = 0, month = 0, day = 0;
  int n = scanFormat3(date.c_str(), "%d%d%d", &year, &month, &day);
  if (n == 1) n = scanFormat3(date.c_str(), "%04d%02d%02d", &year, &month, &day);
  if (n != 3) return fail(1);
  out.year = static_cast<std::uint16_t>(year);
  out.month = static_cast<std::uint16_t>(month);
  out.day = static_cast<std::uint16_t>(day);
  out.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek(out.year, out.month, out.day));
  out.dstCache = -1;
  if (t == std::string::npos) return fail(2);

  const std::string afterT = s.substr(t + 1);
  std::string clock = afterT.substr(0, afterT.find('-'));
  clock = clock.substr(0, clock.find('+'));
  if (!clock.empty() && clock.back() == 'Z') clock.pop_back();
  std::size_t zoneStart = afterT.find('+');
  if (zoneStart == std::string::npos) zoneStart = afterT.find('-');
  std::string zone = zoneStart == std::string::npos ? std::string() : afterT.substr(zoneStart);

  std::replace(clock.begin(), clock.end(), ':', ' ');
  int hour = 0, minute = 0, second = 0;
  if (scanFormat3(clock.c_str(), "%d%d%d", &hour, &minute, &second) != 3 &&
      scanFormat3(clock.c_str(), "%02d%02d%02d", &hour, &minute, &second) != 3)
    return fail(3);
  out.hour = static_cast<std::uint16_t>(hour);
  out.minute = static_cast<std::uint16_t>(minute);
  out.second = static_cast<std::uint16_t>(second);

  if (!zone.empty()) {
    zone.erase(std::remove_if(zone.begin(), zone.end(), [](char c) { return c == ':' || c == '+'; }), zone.end());
    // An offset east of Greenwich is subtracted to reach UTC.
    int sign = -1;
    if (!zone.empty() && zone[0] == '-') {
      sign = 1;
      zone.erase(0, 1);
    }
    int zoneHours = 0, zoneMinutes = 0;
    if (scanFormat2(zone.c_str(), "%02d%02d", &zoneHours, &zoneMinutes) != 2) {
      zoneMinutes = 0;
      if (scanFormat1(zone.c_str(), "%d", &zoneHours) != 1) return fail(4);
    }
    std::int64_t minutes =
        std::int64_t(hour) * 60 + minute + (std::int64_t(zoneHours) * 60 + zoneMinutes) * sign;
    if (minutes < 0 || minutes >= 1440) {
      const std::int64_t days = local_time::floorDiv(minutes, 1440);
      minutes -= days * 1440;
      shiftDays(out, days);
      out.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek(out.year, out.month, out.day));
    }
    out.hour = static_cast<std::uint16_t>(minutes / 60);
    out.minute = static_cast<std::uint16_t>(minutes % 60);
  }
  out.isLocal = false;
  out.fromUnknownTimezone = false;
  return true;
}

bool CalendarTime::parseRfc822(const char* text, LogSink* log) { return parseRfc822Date(text, *this, log); }

bool CalendarTime::setFromAsn1Time(const char* text, bool fourDigitYear) {
  if (!text) return false;
  const char* p = text;
  int y = digitsValue(p, fourDigitYear ? 4 : 2);
  if (!fourDigitYear) y += y < 50 ? 2000 : 1900;
  year = static_cast<std::uint16_t>(y);
  month = static_cast<std::uint16_t>(digitsValue(p, 2));
  day = static_cast<std::uint16_t>(digitsValue(p, 2));
  hour = static_cast<std::uint16_t>(digitsValue(p, 2));
  minute = static_cast<std::uint16_t>(digitsValue(p, 2));
  second = static_cast<std::uint16_t>(digitsValue(p, 2));
  dayOfWeek = static_cast<std::uint16_t>(::dayOfWeek(year, month, day));
  isLocal = false;
  dstCache = -1;
  return true;
}

namespace {

// "/Date(<ms since 1970>[+-hhmm])/". The count is UTC; the offset only says
// which zone the writer was in, so it does not move the instant.
bool setFromJsonDate(CalendarTime& t, const CharBuilder& text) {
  CharBuilder work(text);
  work.trim();
  work.collapseWhitespace();
  std::string s = work.getString();
  s.erase(s.find("Date"), 4);
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '/' || c == '(' || c == ')'; }), s.end());
  // The count's own sign is not the offset's.
  std::size_t first = s.find_first_not_of(" -");
  if (first != std::string::npos) {
    const std::size_t sign = s.find_first_of("+-", first);
    if (sign != std::string::npos) s.erase(sign);
  }
  const std::int64_t ms = parseInt64(s.c_str());
  t.setFromUnixTime64(false, local_time::floorDiv(ms, 1000));
  return true;
}

bool isDecimalCount(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isDigit(c) || c == '.'; }) &&
         std::count(s.begin(), s.end(), '.') <= 1;
}

}  // namespace

bool CalendarTime::setFromString(bool markLocal, const CharBuilder& text) {
  const std::string s = text.getString();
  if (s.find("Date(") != std::string::npos && s.find('/') != std::string::npos) return setFromJsonDate(*this, text);
  const auto colons = std::count(s.begin(), s.end(), ':');
  const auto dashes = std::count(s.begin(), s.end(), '-');
  if (s.find('T') != std::string::npos && colons == 2 && dashes >= 2 && parseIso8601(text, *this)) return true;
  if (isDecimalCount(s)) {
    // Saturates at the last representable second instead of wrapping.
    std::int64_t seconds = 0;
    for (char c : s) {
      if (c == '.') break;
      seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), local_time::kMaxSeconds);
    }
    setFromUnixTime64(markLocal, seconds);
    return true;
  }
  if (colons == 0 && dashes == 0 && !s.empty() && s.back() == 'Z') {
    if (s.size() == 13) return setFromAsn1Time(s.c_str(), false);
    if (s.size() == 15) return setFromAsn1Time(s.c_str(), true);
  }
  NullLog quiet;
  return parseRfc822Date(s.c_str(), *this, &quiet);
}
