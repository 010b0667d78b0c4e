// A URL loaded into a request model: the path as split and one parameter
// per query field, which both parameter renderings then write.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/http/http_request_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 14)) return 0;
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size));

  NullLog log;
  HttpRequestModel model;
  if (!model.loadFromUrl(text.getString(), true, &log)) std::abort();
  if (model.path.getSize() == 0) std::abort();
  // Never more fields than '&' separators plus one.
  if (static_cast<std::uint32_t>(model.numParams()) > text.countChar('&') + 1) std::abort();
  CharBuilder encoded, raw;
  if (!model.reqData.urlFormEncode(encoded, "utf-8") || !encoded.equalsSb(model.reqData.encodedBody)) std::abort();
  if (!model.reqData.rawParamJoin(raw, "windows-1252")) std::abort();
  return 0;
}
