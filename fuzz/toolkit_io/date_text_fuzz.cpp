// The date-text readers on arbitrary text: each gives a result or false,
// an RFC 822 success leaves valid UTC fields (or the cleared fields of an
// instant outside FILETIME; ISO 8601 fields are taken as they come), and
// what it read writes out and reads back to the same instant. The text is
// also used as a strftime-style format.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/calendar_time.h"
#include "toolkit/io/date_text.h"

namespace {

// The RFC 822 reader hands texts shaped like "YYYY-MM-DDT" to the ISO 8601 one.
bool looksIso(std::string text) {
  if (!text.empty() && text[0] == '"') std::erase(text, '"');
  text = text.substr(0, std::strlen(text.c_str()));
  return text.size() > 10 && text[4] == '-' && text[7] == '-' && text[10] == 'T';
}

void checkFields(const CalendarTime& t) {
  if (t.isLocal) std::abort();
  if (t.year == 0) return;
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59 ||
      t.dayOfWeek > 6)
    std::abort();
}

void checkReadsBack(const CalendarTime& t) {
  if (t.year == 0) return;
  CalendarTime copy = t;
  CharBuilder iso;
  formatIso8601Utc(copy, iso);
  CalendarTime back;
  if (!parseIso8601(iso, back) || back.getUnixTime64() != t.getUnixTime64()) std::abort();
  if (t.year < 1900) return;  // the RFC 822 reader completes short years
  CharBuilder rfc;
  formatRfc822(copy, rfc);
  if (!parseRfc822Date(rfc.getString(), back, nullptr) || back.getUnixTime64() != t.getUnixTime64()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const CharBuilder sb(text.c_str());

  CalendarTime t;
  NullLog log;
  if (parseRfc822Date(text.c_str(), t, &log) && !looksIso(text)) {
    checkFields(t);
    checkReadsBack(t);
  }
  int step = -1;
  if (parseIso8601(sb, t, &step)) {
    if (step != 0) std::abort();
  } else if (step < 1 || step > 4) {
    std::abort();
  }
  for (bool markLocal : {false, true}) t.setFromString(markLocal, sb);

  std::tm fields{};
  t.toTm(fields);
  char out[256];
  const int n = formatTm(out, sizeof out, text.c_str(), fields);
  if (n < 0 || n >= static_cast<int>(sizeof out) || (n > 0 && std::strlen(out) != static_cast<std::size_t>(n)))
    std::abort();
  return 0;
}
