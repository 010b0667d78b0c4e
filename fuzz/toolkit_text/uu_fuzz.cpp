// uudecoding of arbitrary text: every section of it, one section, and the
// header-less form; at most 63 bytes per line, and what a section gives
// survives an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/object_array.h"
#include "toolkit/text/uu_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';

  UuCodec uu;
  ByteBuffer bytes;
  CharBuilder mode, name;
  if (uu.decodeSection(text.c_str(), bytes, mode, name, nullptr)) {
    if (bytes.getSize() > 63 * lines) std::abort();
    CharBuilder again;
    uu.encode(bytes, mode.getString(), "x", again);
    ByteBuffer back;
    CharBuilder mode2, name2;
    if (bytes.getSize() && (!uu.decodeSection(again.getString(), back, mode2, name2, nullptr) || !back.equals(bytes)))
      std::abort();
  }
  ByteBuffer plain;
  uu.decode(text.c_str(), false, plain);
  if (plain.getSize() > 63 * lines) std::abort();

  ObjectArray buffers, names;
  buffers.ownsElements = names.ownsElements = 1;
  const int count = uu.decodeAll(text.c_str(), buffers, names, nullptr);
  if (count != buffers.size() || count != names.size()) std::abort();
  return 0;
}
