// The multi-delete entry parser and the list-parameter split over random
// text: the parts never hold more than the input, and the split puts the
// text back together.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/httpapi/http_s3.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cut = text.substr(0, text.find('\0'));
  CharBuilder key, version, bucket, params;
  s3SplitDeleteEntry(cut.c_str(), key, version);
  if (key.getSize() + version.getSize() > cut.size()) std::abort();
  const bool has = s3SplitListParams(cut.c_str(), bucket, params);
  if (std::string(bucket.getString()) + params.getString() != cut) std::abort();
  if (has != (params.getSize() > 0) || (has && params.getString()[0] != '?')) std::abort();
  return 0;
}
