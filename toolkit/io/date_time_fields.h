#pragma once
// DateTimeFields: a date and time as seven separate fields (year, month,
// day, hour, minute, second and a UTC flag) with a one-line text form,
// "year month day hour minute second utc" ('2024 1 5 7 8 9 1'). No calendar
// logic: the fields are taken as given and only clamped to their ranges
// when serialised.
#include <cstdint>

#include "toolkit/core/impl_base.h"

class DateTimeFields : public ImplBase {
 public:
  static constexpr std::int32_t kClassId = 7;

  DateTimeFields() { setClassId(kClassId); }
  // A new object with one reference; null when memory runs out.
  static DateTimeFields* create();

  bool toText(MultiString& out) override { return serialize(out); }
  void dispose() override {}

  std::int32_t getMonth() const { return m_month; }
  void setMonth(std::int32_t v) { m_month = v; }
  std::int32_t getDay() const { return m_day; }
  void setDay(std::int32_t v) { m_day = v; }
  std::int32_t getYear() const { return m_year; }
  void setYear(std::int32_t v) { m_year = v; }
  std::int32_t getHour() const { return m_hour; }
  void setHour(std::int32_t v) { m_hour = v; }
  std::int32_t getMinute() const { return m_minute; }
  void setMinute(std::int32_t v) { m_minute = v; }
  std::int32_t getSecond() const { return m_second; }
  void setSecond(std::int32_t v) { m_second = v; }
  bool getIsUtc() const { return m_isUtc; }
  void setIsUtc(bool on) { m_isUtc = on; }
  // The C library's 0-based month and years since 1900.
  std::int32_t getTmMonth() const { return m_month - 1; }
  std::int32_t setTmMonth(std::int32_t m) { return m_month = m + 1; }
  std::int32_t getTmYear() const { return m_year - 1900; }
  std::int32_t setTmYear(std::int32_t y) { return m_year = y + 1900; }

  // Clamps the fields in place, then replaces out's text by the line.
  bool serialize(MultiString& out);
  // True only when all seven numbers were read; the fields read before a
  // shorter text ends keep their new values.
  bool deserialize(MultiString& text);

 private:
  std::int32_t m_month = 1;
  std::int32_t m_day = 1;
  std::int32_t m_year = 1900;
  std::int32_t m_hour = 0;
  std::int32_t m_minute = 0;
  std::int32_t m_second = 0;
  bool m_isUtc = false;
};
