// DN text to a Name and back: once through, the Name renders as text that
// parses to the same Name (the first pass may drop blanks around values).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/log_sink.h"
#include "toolkit/pki/distinguished_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (std::strlen(text.c_str()) != size) return 0;
  NullLog log;
  ByteBuffer der;
  if (!dnTextToDer(text.c_str(), der, log)) return 0;
  CharBuilder value;
  dnTextGetValue(text.c_str(), "CN", value, log);
  dnTextToShortForm(text.c_str(), value, log);
  MultiString stripped;
  stripDnLabels(text.c_str(), stripped);
  auto roundTrip = [&](const ByteBuffer& in, ByteBuffer& out) {
    DistinguishedName dn;
    MultiString rendered;
    if (!dn.loadDer(in, log) || !dn.toDnString(rendered, log)) return false;
    if (!dnTextToDer(rendered.getUtf8(), out, log)) std::abort();
    return true;
  };
  ByteBuffer once, again;
  if (!roundTrip(der, once) || !roundTrip(once, again)) return 0;
  // Values that are not valid utf-8 may be reencoded; compare only when
  // the text is plain ASCII.
  bool ascii = true;
  for (unsigned char ch : text)
    if (ch >= 0x80 || ch < 0x20) ascii = false;
  if (ascii && (again.getSize() != once.getSize() || std::memcmp(again.getData(), once.getData(), once.getSize()) != 0))
    std::abort();
  return 0;
}
