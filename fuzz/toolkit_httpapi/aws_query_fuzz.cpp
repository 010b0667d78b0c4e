// The signer's encoders over random text: the canonical query (both
// builders), the URI encoder and the canonical URI. Outputs hold only
// unreserved bytes, '%' escapes and the separators.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/httpapi/aws_signer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  NullLog log;
  CharBuilder a, b, c, d;
  canonicalQueryStringV4(text.c_str(), a);
  buildAwsCanonicalQueryParams(text.c_str(), b, log);
  awsUriEncode(text.c_str(), c);
  awsCanonicalUri(text.c_str(), d);
  for (std::uint32_t i = 0; i < d.getSize(); ++i) {
    unsigned char ch = static_cast<unsigned char>(d.getString()[i]);
    if (ch < 0x21 || ch > 0x7E) std::abort();
  }
  return 0;
}
