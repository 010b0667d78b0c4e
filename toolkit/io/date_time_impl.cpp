#include "toolkit/io/date_time_impl.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/critical_section.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/io/date_text.h"
#include "toolkit/io/date_time_fields.h"
#include "toolkit/io/file_time.h"

namespace {

constexpr std::int64_t kNtpUnixOffset = 2208988800LL;

// A counted fields object released when the scope ends.
class FieldsHolder {
 public:
  FieldsHolder() : m_fields(DateTimeFields::create()) {}
  FieldsHolder(const FieldsHolder&) = delete;
  FieldsHolder& operator=(const FieldsHolder&) = delete;
  ~FieldsHolder() {
    if (m_fields) ImplBase::releaseChecked(m_fields);
  }
  DateTimeFields* get() const { return m_fields; }

 private:
  DateTimeFields* m_fields;
};

void setText(MultiString& out, const CharBuilder& text) {
  out.clear();
  out.appendSbUtf8(text);
}

// Every occurrence of token in s replaced by value.
void replaceAll(std::string& s, const char* token, const std::string& value) {
  const std::string t(token);
  for (std::size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + value.size())) s.replace(at, t.size(), value);
}

std::string zeroPadded(int value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// The compact form "YYMMDDhhmmss" and one more character: exactly six
// two-digit numbers, or false.
bool readCompactTimestamp(const std::string& s, int (&numbers)[6]) {
  if (s.size() != 13) return false;
  for (int i = 0; i < 6; ++i) {
    const char hi = s[2 * i];
    const char lo = s[2 * i + 1];
    if (!std::isdigit(static_cast<unsigned char>(hi)) || !std::isdigit(static_cast<unsigned char>(lo))) return false;
    numbers[i] = (hi - '0') * 10 + (lo - '0');
  }
  return true;
}

std::string trimmed(const char* text) {
  std::string s(text ? text : "");
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t first = 0;
  while (first < s.size() && blank(s[first])) ++first;
  return s.substr(first);
}

std::string trimmedLower(const char* text) {
  std::string s = trimmed(text);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

DateTimeImpl::DateTimeImpl() {
  setClassId(kClassId);
  m_time.setCurrentGmt();
}

DateTimeImpl* DateTimeImpl::create() { return new (std::nothrow) DateTimeImpl(); }

bool DateTimeImpl::toText(MultiString& out) {
  LockGuard lock(this);
  CharBuilder text;
  formatIso8601(m_time, true, false, text);
  setText(out, text);
  return true;
}

void DateTimeImpl::toFileTime64(FileTime64& out) const { m_time.toFileTime64(out); }

bool DateTimeImpl::setFromString(bool markLocal, const CharBuilder& text) { return m_time.setFromString(markLocal, text); }

void DateTimeImpl::convert(bool bLocal) {
  if (bLocal)
    m_time.toLocal();
  else
    m_time.toGmt();
}

void DateTimeImpl::copyFrom(const CalendarTime& time) {
  LockGuard lock(this);
  m_time.copyFrom(time);
}

void DateTimeImpl::getAsCalendarTime(bool bLocal, CalendarTime& out) {
  LockGuard lock(this);
  out.copyFrom(m_time);
  if (bLocal)
    out.toLocal();
  else
    out.toGmt();
}

void DateTimeImpl::setFromCalendarTime(bool bLocal, const CalendarTime& time) {
  LockGuard lock(this);
  m_time.copyFrom(time);
  convert(bLocal);
}

void DateTimeImpl::fillFields(bool bLocal, DateTimeFields& fields) {
  LockGuard lock(this);
  convert(bLocal);
  fields.setMonth(m_time.month);
  fields.setDay(m_time.day);
  fields.setYear(m_time.year);
  fields.setHour(m_time.hour);
  fields.setMinute(m_time.minute);
  fields.setSecond(m_time.second);
  fields.setIsUtc(!bLocal);
}

void DateTimeImpl::setFromFields(const DateTimeFields& fields) {
  LockGuard lock(this);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(fields.getYear());
  st.wMonth = static_cast<WORD>(fields.getMonth());
  st.wDay = static_cast<WORD>(fields.getDay());
  st.wHour = static_cast<WORD>(fields.getHour());
  st.wMinute = static_cast<WORD>(fields.getMinute());
  st.wSecond = static_cast<WORD>(fields.getSecond());
  m_time.setFromSystemTime(st, !fields.getIsUtc());
}

bool DateTimeImpl::SetFromCurrentSystemTime() {
  LockGuard lock(this);
  m_time.setCurrentGmt();
  return true;
}

std::uint32_t DateTimeImpl::GetAsUnixTime(bool bLocal) {
  LockGuard lock(this);
  const std::uint32_t t = m_time.getUnixTime32();
  return bLocal ? localizeUnixTime32(t) : t;
}

std::int64_t DateTimeImpl::GetAsUnixTime64(bool bLocal) {
  LockGuard lock(this);
  const std::int64_t t = m_time.getUnixTime64();
  return bLocal ? localizeUnixTime(t) : t;
}

double DateTimeImpl::GetAsUnixTimeDbl(bool bLocal) { return static_cast<double>(GetAsUnixTime64(bLocal)); }

bool DateTimeImpl::GetAsUnixTimeStr(bool bLocal, MultiString& out) {
  LockGuard lock(this);
  out.clear();
  return out.appendInt64(GetAsUnixTime64(bLocal));
}

bool DateTimeImpl::SetFromUnixTime(bool bLocal, std::uint32_t seconds) {
  LockGuard lock(this);
  m_time.setFromUnixTime(bLocal, seconds);
  return true;
}

bool DateTimeImpl::SetFromUnixTime64(bool bLocal, std::int64_t seconds) {
  LockGuard lock(this);
  m_time.setFromUnixTime64(bLocal, seconds);
  return true;
}

bool DateTimeImpl::SetFromUnixTimeDbl(bool bLocal, double seconds) {
  // A double beyond int64 (or NaN) has no instant; the nearest end is kept
  // rather than letting the conversion's undefined result through.
  std::int64_t whole = 0;
  if (seconds >= 9.2e18)
    whole = std::numeric_limits<std::int64_t>::max();
  else if (seconds <= -9.2e18)
    whole = std::numeric_limits<std::int64_t>::min();
  else if (!std::isnan(seconds))
    whole = static_cast<std::int64_t>(std::trunc(seconds));
  return SetFromUnixTime64(bLocal, whole);
}

bool DateTimeImpl::SetFromNtpTime(std::uint32_t ntpSeconds) {
  return SetFromUnixTime(false, static_cast<std::uint32_t>(ntpSeconds - static_cast<std::uint32_t>(kNtpUnixOffset)));
}

void DateTimeImpl::GetAsFileTime(bool bLocal, FILETIME& out) {
  LockGuard lock(this);
  FileTime64 t;
  m_time.toFileTime64(t);
  if (bLocal) t.utcToLocal();
  t.toFiletime(out);
}

bool DateTimeImpl::SetFromFileTime(bool bLocal, const FILETIME& ft) {
  LockGuard lock(this);
  FileTime64 t;
  t.setFromFiletime(ft);
  t.toCalendarTimeGmt(m_time);
  if (bLocal) m_time.isLocal = true;
  return true;
}

std::int64_t DateTimeImpl::GetAsDotNetTicks(bool bLocal) {
  LockGuard lock(this);
  FileTime64 t;
  m_time.toFileTime64(t);
  if (bLocal) t.utcToLocal();
  return t.toDotNetTicks();
}

bool DateTimeImpl::SetFromDotNetTicks(bool bLocal, std::int64_t ticks) {
  LockGuard lock(this);
  FileTime64 t;
  t.setFromDotNetTicks(ticks);
  t.toCalendarTimeGmt(m_time);
  m_time.isLocal = bLocal;
  return true;
}

bool DateTimeImpl::GetAsSystemTime(bool bLocal, SYSTEMTIME& out) {
  LockGuard lock(this);
  convert(bLocal);
  m_time.toSystemTime(out);
  return true;
}

bool DateTimeImpl::SetFromSystemTime(bool bLocal, const SYSTEMTIME& st) {
  LockGuard lock(this);
  m_time.setFromSystemTime(st, bLocal);
  return true;
}

void DateTimeImpl::GetAsTmStruct(bool bLocal, std::tm& out) {
  LockGuard lock(this);
  convert(bLocal);
  m_time.toTm(out);
}

bool DateTimeImpl::SetFromTmStruct(bool bLocal, const std::tm& t) {
  LockGuard lock(this);
  m_time.setFromTm(bLocal, t);
  return true;
}

double DateTimeImpl::GetAsOleDate(bool bLocal) {
  LockGuard lock(this);
  return m_time.toOleDate(bLocal);
}

bool DateTimeImpl::SetFromOleDate(bool bLocal, double value) {
  LockGuard lock(this);
  m_time.setFromOleDate(bLocal, value);
  return true;
}

std::uint32_t DateTimeImpl::dosWords(bool bLocal, LogSink* log) {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  convert(bLocal);
  m_time.toDosDateTime(false, date, time, log);
  return static_cast<std::uint32_t>(date) << 16 | time;
}

std::uint32_t DateTimeImpl::GetAsDosDate(bool bLocal) {
  LockGuard lock(this);
  LogContextGuard frame(*this, "GetAsDosDate");
  return dosWords(bLocal, &getLog());
}

std::uint16_t DateTimeImpl::GetDosDateHigh(bool bLocal) {
  LockGuard lock(this);
  return static_cast<std::uint16_t>(dosWords(bLocal, nullptr) >> 16);
}

std::uint16_t DateTimeImpl::GetDosDateLow(bool bLocal) {
  LockGuard lock(this);
  return static_cast<std::uint16_t>(dosWords(bLocal, nullptr));
}

bool DateTimeImpl::SetFromDosDate(bool bLocal, std::uint32_t dateTime) {
  return SetFromDosDateWords(bLocal, static_cast<std::uint16_t>(dateTime >> 16), static_cast<std::uint16_t>(dateTime));
}

bool DateTimeImpl::SetFromDosDateWords(bool bLocal, std::uint16_t date, std::uint16_t time) {
  LockGuard lock(this);
  m_time.setFromDosDateTime(date, time, nullptr);
  m_time.isLocal = bLocal;
  return true;
}

std::int32_t DateTimeImpl::GetUtcOffset() {
  LockGuard lock(this);
  return m_time.utcOffsetSeconds();
}

std::int32_t DateTimeImpl::GetIsDst() {
  LockGuard lock(this);
  return m_time.isDst();
}

bool DateTimeImpl::AddSeconds(std::int32_t n) {
  LockGuard lock(this);
  m_time.addSeconds(n);
  return true;
}

bool DateTimeImpl::AddDays(std::int32_t n) {
  LockGuard lock(this);
  m_time.addDays(n);
  return true;
}

std::int32_t DateTimeImpl::DiffSeconds(DateTimeImpl& other) {
  const std::int64_t mine = GetAsUnixTime64(true);
  const std::int64_t theirs = other.GetAsUnixTime64(true);
  const std::int64_t diff = mine - theirs;
  if (diff < std::numeric_limits<std::int32_t>::min() || diff > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(diff);
}

// n units in seconds, multiplied in 64 bits so that a count of days near
// the 32-bit limit does not wrap into the past; now is the current UTC time.
std::int64_t DateTimeImpl::secondsFromNow(std::int32_t n, MultiString& units, std::int64_t& now) {
  std::string unit = trimmedLower(units.getUtf8());
  if (!unit.empty() && unit.back() == 's') unit.pop_back();
  std::int64_t factor = 1;
  if (unit == "minute")
    factor = 60;
  else if (unit == "hour")
    factor = 3600;
  else if (unit == "day")
    factor = 86400;
  CalendarTime current;
  current.setCurrentGmt();
  now = current.getUnixTime64();
  return static_cast<std::int64_t>(n) * factor;
}

bool DateTimeImpl::ExpiresWithin(std::int32_t n, MultiString& units) {
  LockGuard lock(this);
  std::int64_t now = 0;
  const std::int64_t span = secondsFromNow(n, units, now);
  return m_time.getUnixTime64() <= now + span;
}

bool DateTimeImpl::OlderThan(std::int32_t n, MultiString& units) {
  LockGuard lock(this);
  std::int64_t now = 0;
  const std::int64_t span = secondsFromNow(n, units, now);
  return m_time.getUnixTime64() < now - span;
}

bool DateTimeImpl::GetAsRfc822(bool bLocal, MultiString& out) {
  LockGuard lock(this);
  convert(bLocal);
  CharBuilder text;
  formatRfc822(m_time, text);
  setText(out, text);
  return true;
}

bool DateTimeImpl::SetFromRfc822(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard frame(*this, "SetFromRfc822");
  m_time.clear();
  return parseRfc822Date(text.getUtf8(), m_time, &getLog());
}

bool DateTimeImpl::GetAsTimestamp(bool bLocal, MultiString& out) {
  LockGuard lock(this);
  CharBuilder text;
  formatIso8601(m_time, bLocal, false, text);
  setText(out, text);
  return true;
}

bool DateTimeImpl::SetFromTimestamp(MultiString& text) {
  LockGuard lock(this);
  LogContextGuard frame(*this, "SetFromTimestamp");
  const char* utf8 = text.getUtf8();
  std::string s(utf8 ? utf8 : "");
  if (s.find('-') == std::string::npos) {
    std::string compact;
    for (char c : s)
      if (c != ':') compact += c;
    compact = trimmed(compact.c_str());
    int n[6];
    if (readCompactTimestamp(compact, n)) {
      // Two-digit years pivot at 70: 70 is 2070, 71 is 1971.
      m_time.clear();
      m_time.year = static_cast<std::uint16_t>(n[0] + (n[0] <= 70 ? 2000 : 1900));
      m_time.month = static_cast<std::uint16_t>(n[1]);
      m_time.day = static_cast<std::uint16_t>(n[2]);
      m_time.hour = static_cast<std::uint16_t>(n[3]);
      m_time.minute = static_cast<std::uint16_t>(n[4]);
      m_time.second = static_cast<std::uint16_t>(n[5]);
      m_time.isLocal = false;
      return true;
    }
  }
  m_time.clear();
  return parseIso8601(CharBuilder(s.c_str()), m_time);
}

bool DateTimeImpl::GetAsFormatted(MultiString& pattern, bool bLocal, MultiString& out) {
  LockGuard lock(this);
  convert(bLocal);
  const char* p = pattern.getUtf8();
  std::string s(p ? p : "");
  replaceAll(s, "YYYY", zeroPadded(m_time.year, 4));
  replaceAll(s, "MM", zeroPadded(m_time.month, 2));
  replaceAll(s, "DD", zeroPadded(m_time.day, 2));
  replaceAll(s, "hh", zeroPadded(m_time.hour, 2));
  replaceAll(s, "mm", zeroPadded(m_time.minute, 2));
  replaceAll(s, "ss", zeroPadded(m_time.second, 2));
  if (s.find("TZD") != std::string::npos) {
    std::string zone = "Z";
    const std::int32_t minutes = m_time.isLocal ? m_time.utcOffsetSeconds() / 60 : 0;
    if (minutes != 0) {
      CharBuilder offset;
      appendOffsetHhmm(minutes, offset);
      zone = offset.getString();
    }
    replaceAll(s, "TZD", zone);
  }
  out.clear();
  return out.setUtf8(s.c_str()) || s.empty();
}

bool DateTimeImpl::Serialize(MultiString& out) {
  FieldsHolder fields;
  out.clear();
  if (!fields.get()) return true;
  fillFields(false, *fields.get());
  fields.get()->serialize(out);
  return true;
}

void DateTimeImpl::DeSerialize(MultiString& text) {
  FieldsHolder fields;
  if (fields.get() && fields.get()->deserialize(text)) setFromFields(*fields.get());
}
