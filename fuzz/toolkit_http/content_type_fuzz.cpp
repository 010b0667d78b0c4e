// A Content-Type value parsed and rendered back, with every mix of the
// render flags; the quoted-string protector on the same text.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/content_type.h"
#include "toolkit/http/quoted_string_protector.h"
#include "toolkit/text/charset_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));

  NullLog log;
  ContentType ct;
  CharsetSpec charset;
  ct.parse(text.getString(), charset, &log);
  for (int flags = 0; flags < 4; ++flags) {
    CharBuilder out;
    ct.render(out, charset, (flags & 1) != 0, (flags & 2) != 0);
    // A rendered value is one header line.
    if (out.containsChar('\r') || out.containsChar('\n')) std::abort();
  }

  QuotedStringProtector protector;
  protector.protect(text.getString(), true);
  CharBuilder restored(protector.skeleton());
  protector.restore(restored, true);
  return 0;
}
