// An address list parsed (the first byte picks the writer's flags and code
// page), written back as a header value, and loaded as one address; the
// domain of the text. No line break may come out but in a fold.
#include <cstdint>
#include <cstdlib>

#include "fuzz/toolkit_http/header_line_check.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/core/object_array.h"
#include "toolkit/http/email_address.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 14)) return 0;
  const std::uint8_t mode = data[0];
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data + 1), static_cast<std::uint32_t>(size - 1));
  static const int kPages[] = {65001, 28591, 932, 50220};

  NullLog log;
  ObjectArray list;
  list.ownsElements = 1;
  if (!parseEmailAddressList(text.getString(), list, &log)) std::abort();
  CharBuilder out;
  emitAsMimeField(list, kPages[(mode >> 3) & 3], (mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0, out, &log);
  if (!onlyFoldsBreakLines(out)) std::abort();
  ObjectArray again;
  again.ownsElements = 1;
  parseEmailAddressList(out.getString(), again, &log);

  EmailAddress single;
  if (single.loadSingleEmailAddr(text.getString(), &log)) {
    CharBuilder one;
    single.emitAsMimeField(0, true, true, (mode & 4) != 0, one, &log);
    if (!onlyFoldsBreakLines(one)) std::abort();
  }
  CharBuilder domain;
  getEmailDomain(text.getString(), domain, &log);
  return 0;
}
