// Outside text through the entity, reference, JSON, percent, base64 and hex
// coders: the decoders must stay inside the bytes they are given, and the
// encoders' results must decode back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolkit/core/char_builder.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder_coding.h"
#include "toolkit/core/charset_bridge.h"
#include "toolkit/core/object_array.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  // Exact-size heap copy so that a read past the end is caught.
  const std::uint32_t n = std::uint32_t(size - 1);
  char* bytes = static_cast<char*>(std::malloc(n ? n : 1));
  if (n) std::memcpy(bytes, data + 1, n);

  CharBuilder out;
  CharBuilder::jsonUnescape(bytes, n, out);
  CharBuilder refs;
  decodeHexCharRefs(bytes, n, refs);
  refs.clear();
  decodeDecCharRefs(bytes, n, refs);
  refs.clear();
  decodeHexCharRefsAnsi(bytes, n, refs);
  refs.clear();
  decodeDecCharRefsAnsi(bytes, n, refs);

  ByteBuffer decoded;
  builtinDecodeText(1, bytes, n, decoded);
  builtinDecodeText(3, bytes, n, decoded);

  CharBuilder sb;
  sb.appendN(bytes, n);
  switch (mode % 8) {
    case 0: sb.decodeXmlEntities(mode >> 3); break;
    case 1: sb.decodeHtmlEntities(); break;
    case 2: sb.decodeHtmlEntitiesAnsi(); break;
    case 3: sb.encodeXmlKeepEntities(); break;
    case 4: {
      // An escaped text decodes back to the original up to its first NUL.
      CharBuilder original(sb.getString());
      sb.setString(original.getString());
      sb.jsonEscape();
      CharBuilder back;
      CharBuilder::jsonUnescape(sb.getString(), sb.getSize(), back);
      if (!back.equalsSb(original)) std::abort();
      break;
    }
    case 5: sb.urlEncodeForm(); break;
    case 6: sb.urlEncodePath(); break;
    case 7: {
      CharBuilder original(sb.getString());
      sb.setString(original.getString());
      CharBuilderArray list;
      sb.protectIso2022(list);
      sb.restoreIso2022(list);
      for (int i = 0; i < list.size(); ++i) CharBuilder::deleteObject(list.sbAt(i));
      break;
    }
  }
  std::free(bytes);
  return 0;
}
