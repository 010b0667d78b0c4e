// Bytes from outside through the text conversions of ByteBuffer: the
// code-page guess, XML to utf-8, the encoding value, terminal escapes,
// accent composition, UTF-16 to utf-8, hex and decimal lists.
#include <cstddef>
#include <cstdint>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 20) return 0;
  const std::uint32_t n = std::uint32_t(size);

  ByteBuffer b;
  b.append(data, n);
  b.detectUnicodeCodePage();
  CharBuilder enc;
  b.getXmlEncoding(enc);
  CharBuilder utf8;
  b.utf16ToUtf8(utf8);

  ByteBuffer xml;
  xml.append(data, n);
  xml.convertXmlToUtf8(nullptr);

  ByteBuffer esc;
  esc.append(data, n);
  esc.stripTerminalEscapes();
  if (esc.getSize() > n) __builtin_trap();

  ByteBuffer acc;
  acc.append(data, n);
  acc.composeLatin1Accents();
  if (acc.getSize() > n) __builtin_trap();

  // As text: hex digits and decimal byte lists.
  CharBuilder text;
  text.appendN(reinterpret_cast<const char*>(data), n);
  ByteBuffer decoded;
  text.decodeHex(decoded);
  ByteBuffer list;
  list.appendDecList(text.getString());
  text.isValidUtf8();
  return 0;
}
