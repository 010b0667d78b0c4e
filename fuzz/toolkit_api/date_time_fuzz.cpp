// Outside text through the date-time class: timestamps, RFC 822 dates and
// serialized field lines, then every text form of what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/api/vx_date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VxDateTime t;
  t.put_Utf8(true);
  const bool read = t.SetFromTimestamp(text.c_str());
  t.getAsTimestamp(false);
  t.getAsTimestamp(true);
  t.getAsRfc822(true);
  t.getAsFormatted(text.c_str(), false);
  t.GetAsDosDate(true);
  t.GetAsOleDate(false);
  t.GetAsUnixTime64(true);
  const char* line = t.serialize();
  if (!line) std::abort();
  if (read) {
    // What a timestamp gave can be written and read again.
    VxDateTime back;
    back.SetFromTimestamp(t.getAsTimestamp(false));
    back.DiffSeconds(&t);
  }
  VxDateTime other;
  other.SetFromRfc822(text.c_str());
  other.DeSerialize(text.c_str());
  other.getAsTimestamp(false);
  return 0;
}
