// INI text from outside: parsing never fails, and a parsed text written out
// and parsed again writes out the same (edits keep what they do not touch).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/advapi32/profile_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  auto parsed = win::profile::ProfileText::Parse(text);
  const std::u16string once = parsed.Serialize();
  if (win::profile::ProfileText::Parse(once).Serialize() != once) std::abort();

  // An edit reads back as written.
  const auto names = parsed.SectionNames();
  const std::u16string section = names.empty() ? u"S" : names.front();
  parsed.SetValue(section, u"fuzzkey", u"value");
  if (parsed.Value(section, u"FUZZKEY") != u"value") std::abort();
  while (parsed.DeleteKey(section, u"fuzzkey")) {
  }
  if (parsed.Value(section, u"fuzzkey")) std::abort();
  parsed.DeleteSection(section);
  parsed.Serialize();
  return 0;
}
