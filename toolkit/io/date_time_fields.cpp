#include "toolkit/io/date_time_fields.h"

#include <algorithm>
#include <new>

#include "toolkit/core/formatter.h"
#include "toolkit/core/multi_string.h"

namespace {
constexpr const char* kLineFormat = "%d %d %d %d %d %d %d";
}  // namespace

DateTimeFields* DateTimeFields::create() { return new (std::nothrow) DateTimeFields(); }

bool DateTimeFields::serialize(MultiString& out) {
  m_year = std::clamp(m_year, 1, 9999);
  m_month = std::clamp(m_month, 1, 12);
  m_day = std::clamp(m_day, 1, 31);
  m_hour = std::clamp(m_hour, 0, 23);
  m_minute = std::clamp(m_minute, 0, 59);
  m_second = std::clamp(m_second, 0, 59);
  const std::int32_t utc = m_isUtc ? 1 : 0;
  const void* const args[] = {&m_year, &m_month, &m_day, &m_hour, &m_minute, &m_second, &utc};
  char line[256];
  bufFormatV(line, sizeof line, kLineFormat, 7, args);
  out.setUtf8(line);
  return true;
}

bool DateTimeFields::deserialize(MultiString& text) {
  std::int32_t utc = 0;
  void* const outs[] = {&m_year, &m_month, &m_day, &m_hour, &m_minute, &m_second, &utc};
  const int read = scanFormatV(text.getUtf8(), kLineFormat, 7, outs);
  m_isUtc = read == 7 && utc != 0;
  return read == 7;
}
