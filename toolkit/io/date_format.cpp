// The date-text writers and the strftime-style formatter.
#include <charconv>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/formatter.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/file_time.h"
#include "toolkit/io/local_time.h"

namespace {

constexpr const char* kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

std::int64_t yearLength(std::int64_t year) { return local_time::isLeap(year) ? 366 : 365; }

// Days from the Monday of ISO week 1 (the week holding 4 January) to the
// day with this day of the year and weekday; negative before week 1.
std::int64_t isoWeekDays(std::int64_t yday, std::int64_t wday) { return yday - 3 + local_time::floorMod(wday - yday + 2, 7); }

void isoWeek(const std::tm& t, std::int64_t& year, std::int64_t& week) {
  year = t.tm_year + 1900LL;
  std::int64_t days = isoWeekDays(t.tm_yday, t.tm_wday);
  if (days < 0) {
    --year;
    days = isoWeekDays(t.tm_yday + yearLength(year), t.tm_wday);
  } else {
    const std::int64_t next = isoWeekDays(t.tm_yday - yearLength(year), t.tm_wday);
    if (next >= 0) {
      ++year;
      days = next;
    }
  }
  week = days / 7 + 1;
}

const char* nameOf(const char* const* names, int count, int index) {
  return index >= 0 && index < count ? names[index] : "?";
}

// Writes into a fixed buffer; what does not fit is dropped and remembered.
class TmWriter {
 public:
  TmWriter(char* buffer, std::uint32_t size) : m_buffer(buffer), m_size(size) {}

  void put(char c) {
    if (m_length < m_size)
      m_buffer[m_length++] = c;
    else
      m_overflow = true;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  // A number through the toolkit formatter, whose width also cuts.
  void number(const char* format, std::int64_t value) {
    const auto v = static_cast<std::int32_t>(value < INT32_MIN ? INT32_MIN : (value > INT32_MAX ? INT32_MAX : value));
    char text[16];
    bufFormat1(text, sizeof text, format, &v);
    put(text);
  }
  void format(const char* format, const std::tm& t);
  int finish() {
    if (m_overflow || m_length == m_size) {
      if (m_size > 0) m_buffer[m_size - 1] = 0;  // never leave an unterminated text behind
      return 0;
    }
    m_buffer[m_length] = 0;
    return static_cast<int>(m_length);
  }

 private:
  void directive(char c, const std::tm& t);

  char* m_buffer;
  std::uint32_t m_size;
  std::uint32_t m_length = 0;
  bool m_overflow = false;
};

void TmWriter::format(const char* format, const std::tm& t) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      put(*p);
    } else if (p[1] == 0) {
      put('%');
    } else {
      directive(*++p, t);
    }
  }
}

void TmWriter::directive(char c, const std::tm& t) {
  const std::int64_t year = t.tm_year + 1900LL;
  const std::int64_t hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  switch (c) {
    case 'a': put(nameOf(kShortDays, 7, t.tm_wday)); break;
    case 'A': put(nameOf(kLongDays, 7, t.tm_wday)); break;
    case 'b':
    case 'h': put(nameOf(kShortMonths, 12, t.tm_mon)); break;
    case 'B': put(nameOf(kLongMonths, 12, t.tm_mon)); break;
    case 'c': format("%a %b %e %H:%M:%S %Y", t); break;
    case 'C': number("%02d", year / 100); break;
    case 'd': number("%02d", t.tm_mday); break;
    case 'D':
    case 'x': format("%m/%d/%y", t); break;
    case 'e': number("%d", t.tm_mday); break;
    case 'F': format("%Y-%m-%d", t); break;
    case 'G':
    case 'g':
    case 'V': {
      std::int64_t isoYear, week;
      isoWeek(t, isoYear, week);
      if (c == 'G') number("%04d", isoYear);
      if (c == 'g') number("%02d", isoYear % 100);
      if (c == 'V') number("%02d", week);
      break;
    }
    case 'H': number("%02d", t.tm_hour); break;
    case 'I': number("%02d", hour12); break;
    case 'j': number("%03d", t.tm_yday + 1LL); break;
    case 'k': number("%d", t.tm_hour); break;
    case 'l': number("%d", hour12); break;
    case 'm': number("%02d", t.tm_mon + 1LL); break;
    case 'M': number("%02d", t.tm_min); break;
    case 'n': put('\n'); break;
    case 'p': put(t.tm_hour < 12 ? "am" : "pm"); break;
    case 'r': format("%I:%M:%S %p", t); break;
    case 'R': format("%H:%M", t); break;
    case 's': {
      std::tm copy = t;
      std::int64_t seconds = -1;
      local_time::localToUtc(copy, seconds);
      char text[24];
      *std::to_chars(text, text + sizeof text - 1, seconds).ptr = 0;
      put(text);
      break;
    }
    case 'S': number("%02d", t.tm_sec); break;
    case 't': put('\t'); break;
    case 'T':
    case 'X': format("%H:%M:%S", t); break;
    case 'u': number("%d", t.tm_wday == 0 ? 7 : t.tm_wday); break;
    case 'U': number("%02d", (t.tm_yday - std::int64_t(t.tm_wday) + 7) / 7); break;
    case 'v': format("%e-%b-%Y", t); break;
    case 'w': number("%d", t.tm_wday); break;
    case 'W': number("%02d", (t.tm_yday - (std::int64_t(t.tm_wday) + 6) % 7 + 7) / 7); break;
    case 'y': number("%02d", year % 100); break;
    case 'Y': number("%04d", year); break;
    case 'z': {
      CalendarTime now;
      now.setCurrentLocal();
      const std::int32_t offset = now.utcOffsetSeconds();
      put(offset < 0 ? '-' : '+');
      number("%02d", std::abs(offset) / 3600);
      number("%02d", std::abs(offset) / 60 % 60);
      break;
    }
    case 'Z': put('?'); break;
    case '+': format("%a, %d %b %Y %H:%M:%S %z", t); break;
    default: put(c); break;
  }
}

void appendOffset(std::int32_t minutes, const char* format, CharBuilder& out) {
  out.appendChar(minutes < 0 ? '-' : '+');
  const std::int64_t magnitude = std::abs(std::int64_t(minutes));
  const auto hours = static_cast<std::int32_t>(magnitude / 60), rest = static_cast<std::int32_t>(magnitude % 60);
  char text[32];
  bufFormat2(text, sizeof text, format, &hours, &rest);
  out.append(text);
}

void setFormatted(const char* format, const std::tm& t, CharBuilder& out) {
  char text[256];
  formatTm(text, sizeof text, format, t);
  out.setString(text);
}

// The current local time in format, then the offset as +hhmm.
void formatCurrentLocal(const char* format, CharBuilder& out) {
  FileTime64 now;
  now.setNow();
  std::tm fields{};
  local_time::localFields(now.seconds, fields);
  setFormatted(format, fields, out);
  appendOffsetHhmm(local_time::offsetAt(now.seconds) / 60, out);
}

}  // namespace

int formatTm(char* buffer, std::uint32_t size, const char* format, const std::tm& t) {
  if (!buffer || size == 0) return 0;
  TmWriter writer(buffer, size);
  writer.format(format ? format : "%c", t);
  return writer.finish();
}

void appendOffsetHhmm(std::int32_t minutes, CharBuilder& out) { appendOffset(minutes, "%02d%02d", out); }

void appendOffsetHhColonMm(std::int32_t minutes, CharBuilder& out) { appendOffset(minutes, "%02d:%02d", out); }

void formatRfc822(CalendarTime& t, CharBuilder& out) {
  CharBuilder zone;
  const std::int32_t minutes = t.isLocal ? t.utcOffsetSeconds() / 60 : 0;
  if (minutes == 0) {
    zone.append("GMT");
  } else {
    appendOffsetHhmm(minutes, zone);
  }
  if (t.dayOfWeek > 6) t.dayOfWeek = 0;
  if (t.month < 1 || t.month > 12) t.month = 1;
  char day[8], rest[48];
  bufFormat1(day, sizeof day, "%02w", &t.day);
  bufFormat4(rest, sizeof rest, "%w %02w:%02w:%02w ", &t.year, &t.hour, &t.minute, &t.second);
  out.clear();
  out.append3(kShortDays[t.dayOfWeek], ", ", day);
  out.append3(" ", kShortMonths[t.month - 1], " ");
  out.append(rest);
  out.appendSb(zone);
}

void formatIso8601Utc(CalendarTime& t, CharBuilder& out) {
  out.clear();
  t.toGmt();
  char text[64];
  bufFormat6(text, sizeof text, "%w-%02w-%02wT%02w:%02w:%02wZ", &t.year, &t.month, &t.day, &t.hour, &t.minute,
             &t.second);
  out.append(text);
}

void formatIso8601(CalendarTime& t, bool asLocal, bool withMilliseconds, CharBuilder& out) {
  if (!asLocal) {
    formatIso8601Utc(t, out);
    return;
  }
  t.toLocal();
  CharBuilder offset;
  appendOffsetHhColonMm(t.utcOffsetSeconds() / 60, offset);
  std::tm fields;
  t.toTm(fields);
  setFormatted("%Y-%m-%dT%H:%M:%S", fields, out);
  if (withMilliseconds) {
    const std::int32_t ms = t.milliseconds;
    char text[16];
    bufFormat1(text, sizeof text, ".%03d", &ms);
    out.append(text);
  }
  out.appendSb(offset);
}

void formatCurrentRfc822Gmt(CharBuilder& out) {
  FileTime64 now;
  now.setNow();
  std::tm fields{};
  local_time::utcFields(now.seconds, fields);
  setFormatted("%a, %d %b %Y %H:%M:%S +0000", fields, out);
}

void formatCurrentRfc822Local(CharBuilder& out) { formatCurrentLocal("%a, %d %b %Y %H:%M:%S ", out); }

void formatCurrentIso8601Local(CharBuilder& out) { formatCurrentLocal("%Y-%m-%dT%H:%M:%S", out); }

void formatCurrentAsctimeLocal(CharBuilder& out) { formatCurrentLocal("%a %b %d %Y %H:%M:%S ", out); }

void formatFileTime64Text(const FileTime64& t, CharBuilder& out) {
  CalendarTime c;
  t.toCalendarTimeGmt(c);
  char text[64];
  bufFormat6(text, sizeof text, "%02w/%02w/%04w %02w:%02w:%02w", &c.month, &c.day, &c.year, &c.hour, &c.minute,
             &c.second);
  out.append(text);
}

void CalendarTime::formatRfc822(CharBuilder& out) { ::formatRfc822(*this, out); }

void CalendarTime::toRfc822String(MultiString& out) {
  CharBuilder text;
  ::formatRfc822(*this, text);
  out.appendSbUtf8(text);
}

void CalendarTime::formatCompactUtc(CharBuilder& out) const {
  CalendarTime utc = *this;
  utc.toGmt();
  char text[64];
  bufFormat6(text, sizeof text, "%04w%02w%02wT%02w%02w%02wZ", &utc.year, &utc.month, &utc.day, &utc.hour,
             &utc.minute, &utc.second);
  out.append(text);
}
