// The reader of the escaped form on any text: it never yields more bytes
// than the text has characters; and the escaped form of any bytes, at any
// width, reads back as those bytes.
#include <cstdint>
#include <cstdlib>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/ssh/binary_data_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 100000) return 0;
  ByteBuffer out;
  unescapeBytesN(reinterpret_cast<const char*>(data), static_cast<std::uint32_t>(size), out);
  if (out.getSize() > size) std::abort();

  ByteBuffer in;
  in.append(data, static_cast<std::uint32_t>(size));
  MultiString text;
  escapeBytesWrapped(in, text, size ? 1 + data[0] % 100 : 80);
  ByteBuffer back;
  unescapeBytes(text, back);
  if (!back.equals(in)) std::abort();
  return 0;
}
