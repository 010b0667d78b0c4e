#pragma once
// DateTimeImpl: one instant held as a CalendarTime, readable and settable
// in every form the time layer knows. The implementation object behind the
// public date-time class, and what components hand out for their dates.
//
// Getters that take bLocal and read fields convert the held time in place
// (local or UTC), so the object keeps the form last asked for. Setters with
// bLocal take a numeric value as a local count: the fields are computed as
// if it were UTC and then marked local.
//
// Every method takes the object's lock; the accessors marked "no lock" are
// for components that own the object while they use it.
#include <cstdint>
#include <ctime>

#include "platform/kernel32/win_types.h"
#include "toolkit/core/impl_base.h"
#include "toolkit/io/calendar_time.h"

class CharBuilder;
class DateTimeFields;
class FileTime64;
class LogSink;

class DateTimeImpl : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 6;

  // A new object at the current UTC time with one reference; null when
  // memory runs out.
  static DateTimeImpl* create();

  // The local ISO 8601 text without milliseconds.
  bool toText(MultiString& out) override;
  void dispose() override {}

  // For components (no lock).
  CalendarTime& calendarTime() { return m_time; }
  void toFileTime64(FileTime64& out) const;
  bool setFromString(bool markLocal, const CharBuilder& text);

  void copyFrom(const CalendarTime& time);
  // A copy converted by bLocal; this object is not changed.
  void getAsCalendarTime(bool bLocal, CalendarTime& out);
  void setFromCalendarTime(bool bLocal, const CalendarTime& time);
  // Converts in place by bLocal, then year to second and isUtc = !bLocal.
  void fillFields(bool bLocal, DateTimeFields& fields);
  void setFromFields(const DateTimeFields& fields);

  // The public methods.
  bool SetFromCurrentSystemTime();
  // The low 32 bits of the Unix time (a local count with bLocal).
  std::uint32_t GetAsUnixTime(bool bLocal);
  // The whole 64-bit seconds: a 32-bit value would turn negative in 2038.
  std::int64_t GetAsUnixTime64(bool bLocal);
  double GetAsUnixTimeDbl(bool bLocal);
  bool GetAsUnixTimeStr(bool bLocal, MultiString& out);
  bool SetFromUnixTime(bool bLocal, std::uint32_t seconds);
  bool SetFromUnixTime64(bool bLocal, std::int64_t seconds);
  bool SetFromUnixTimeDbl(bool bLocal, double seconds);
  // Seconds since 1900 (modulo 2^32 once made Unix seconds).
  bool SetFromNtpTime(std::uint32_t ntpSeconds);
  void GetAsFileTime(bool bLocal, FILETIME& out);
  bool SetFromFileTime(bool bLocal, const FILETIME& ft);
  std::int64_t GetAsDotNetTicks(bool bLocal);
  bool SetFromDotNetTicks(bool bLocal, std::int64_t ticks);
  bool GetAsSystemTime(bool bLocal, SYSTEMTIME& out);
  bool SetFromSystemTime(bool bLocal, const SYSTEMTIME& st);
  void GetAsTmStruct(bool bLocal, std::tm& out);
  bool SetFromTmStruct(bool bLocal, const std::tm& t);
  double GetAsOleDate(bool bLocal);
  // Always true; an OLE date out of range leaves the time unchanged.
  bool SetFromOleDate(bool bLocal, double value);
  // date word << 16 | time word.
  std::uint32_t GetAsDosDate(bool bLocal);
  std::uint16_t GetDosDateHigh(bool bLocal);
  std::uint16_t GetDosDateLow(bool bLocal);
  bool SetFromDosDate(bool bLocal, std::uint32_t dateTime);
  bool SetFromDosDateWords(bool bLocal, std::uint16_t date, std::uint16_t time);
  std::int32_t GetUtcOffset();
  std::int32_t GetIsDst();
  bool AddSeconds(std::int32_t n);
  bool AddDays(std::int32_t n);
  // This time minus other's, in local counts; 0 when the difference does
  // not fit in 32 bits. The two locks are taken one after the other.
  std::int32_t DiffSeconds(DateTimeImpl& other);
  // units: "second", "minute", "hour", "day", any case, with or without one
  // trailing 's' and blanks; anything else counts seconds.
  bool ExpiresWithin(std::int32_t n, MultiString& units);
  bool OlderThan(std::int32_t n, MultiString& units);
  bool GetAsRfc822(bool bLocal, MultiString& out);
  bool SetFromRfc822(MultiString& text);
  bool GetAsTimestamp(bool bLocal, MultiString& out);
  // "YYMMDDhhmmssZ" (two-digit years up to 70 are 20xx) or ISO 8601.
  bool SetFromTimestamp(MultiString& text);
  // YYYY, MM, DD, hh, mm, ss and TZD replaced in the pattern.
  bool GetAsFormatted(MultiString& pattern, bool bLocal, MultiString& out);
  // The UTC fields as a fields line ('2024 1 5 7 8 9 1'); the object
  // becomes UTC.
  bool Serialize(MultiString& out);
  // Nothing changes for a text of fewer than seven numbers.
  void DeSerialize(MultiString& text);

 private:
  DateTimeImpl();
  void convert(bool bLocal);
  std::int64_t secondsFromNow(std::int32_t n, MultiString& units, std::int64_t& now);
  // date word << 16 | time word, converted in place by bLocal.
  std::uint32_t dosWords(bool bLocal, LogSink* log);

  CalendarTime m_time;
};
