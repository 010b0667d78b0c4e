// The JSON parser on arbitrary bytes: a text it takes emits, in both forms,
// a text it takes again and emits the same; copies and substitution end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/hash_map.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/json/json_model.h"

namespace {

// Loads the emitted text into a fresh document and emits that under the same options. The && means
// root() is reached only after a successful parse, and the document is deleted on both outcomes.
bool reparse(const CharBuilder& text, CharBuilder& again, const JsonEmitOptions& options) {
  JsonDocument* doc = JsonDocument::create();
  ByteBuffer bytes;
  bytes.append(text.getString(), text.getSize());
  LogSink log;
  const bool ok = parseJsonDoc(*doc, bytes, true, nullptr, log) && doc->root()->emit(again, options);
  delete doc;
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  JsonDocument* doc = JsonDocument::create();
  ByteBuffer bytes;
  bytes.append(data, std::uint32_t(size));
  LogSink log;
  if (parseJsonDoc(*doc, bytes, false, nullptr, log)) {
    for (bool compact : {true, false}) {
      JsonEmitOptions options;
      options.compact = compact;
      CharBuilder first, second;
      if (!doc->root()->emit(first, options) || !reparse(first, second, options)) std::abort();
      // Equal sizes are checked first, so memcmp never reads past the shorter text.
      if (first.getSize() != second.getSize() || std::memcmp(first.getString(), second.getString(), first.getSize()))
        std::abort();
    }
    // Substituted text may differ from the input, so it only has to parse and emit again; its
    // bytes are not compared.
    HashMap map;
    map.putString("a", "1");
    JsonEmitOptions subs;
    subs.substitute = true;
    subs.omitEmpty = true;
    subs.map = &map;
    CharBuilder substituted, again;
    if (!doc->root()->emit(substituted, subs) || !reparse(substituted, again, JsonEmitOptions{})) std::abort();
    // The root is its own source here, and nothing checks the result beyond the call returning.
    // Inputs of 4096 bytes or more skip it.
    if (size < 4096) doc->root()->appendCopiesOf(*doc->root());
  }
  delete doc;
  return 0;
}
