// Quoted-printable and Q decoding of arbitrary text: never more bytes than
// the text (plus one CR per LF), and what the strict decoder produced
// encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/text/text_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  // The first byte picks the encoder's line length.
  TextCodec codec;
  codec.setLineLength(data[0]);
  const auto* text = reinterpret_cast<const char*>(data + 1);
  const auto n = static_cast<std::uint32_t>(size - 1);

  ByteBuffer decoded;
  const bool ok = TextCodec::decodeQuotedPrintable(text, n, decoded);
  if (ok != (n > 0 && text[0] != 0)) std::abort();
  if (decoded.getSize() > 2ull * n) std::abort();
  CharBuilder again;
  if (!codec.encodeQuotedPrintable(decoded.getData(), decoded.getSize(), again)) std::abort();
  if (decoded.getSize()) {
    ByteBuffer back;
    if (!TextCodec::decodeQuotedPrintable(again.getString(), again.getSize(), back)) std::abort();
    if (!back.equals(decoded)) std::abort();
  }

  ByteBuffer loose;
  if (!TextCodec::decodeQuotedPrintableLoose(text, n, loose) || loose.getSize() > n) std::abort();

  // A length of 0 means "up to the NUL", which this input does not have.
  if (n == 0) return 0;
  std::uint32_t count = 0;
  std::uint8_t* q = TextCodec::decodeQToBlock(text, n, &count);
  if (q && count > n) std::abort();
  std::uint32_t length = 0;
  char* encoded = TextCodec::encodeQToBlock(q, count, &length);
  std::uint32_t backCount = 0;
  std::uint8_t* qBack = TextCodec::decodeQToBlock(encoded, length, &backCount);
  if (count && (backCount != count || std::memcmp(qBack, q, count) != 0)) std::abort();
  heapBlockFree(q);
  heapBlockFree(encoded);
  heapBlockFree(qBack);
  return 0;
}
