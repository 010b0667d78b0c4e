// Outside text through every scan of the cursor that the XML, HTML and
// MIME scanners drive: each stays inside the text, never moves back, and
// copies no more than it passed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/text_cursor.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > (1u << 16)) return 0;
  const char stop = char(data[0]);
  ByteBuffer bytes;
  bytes.append(data + 1, std::uint32_t(size - 1));
  TextCursor t(bytes);
  const std::int32_t length = std::int32_t(t.getText().getSize());
  CharBuilder out;
  // Each round takes the next scan by the byte under the cursor, so the
  // input chooses the order.
  for (int round = 0; round < 64 && !t.atEnd(); ++round) {
    const std::int32_t before = t.position();
    const std::uint32_t copiedBefore = out.getSize();
    std::int32_t n = 0;
    switch (std::uint8_t(t.getText().getString()[before]) % 12) {
      case 0: t.captureUntilCharUnquoted(stop, out); break;
      case 1: t.captureUntilCharUnquotedJis(stop, out); break;
      case 2: t.captureUntilCharEscaped(stop, out); break;
      case 3: t.captureUntilIn("\"'; ", out); break;
      case 4: t.captureBalanced('<', '>', 1, out); break;
      case 5: t.captureUntilAny7(" \t\r\n/>>", out); break;
      case 6: n = t.captureToken(" =", out); break;
      case 7: t.captureThroughNoCase("-->", out); break;
      case 8: t.skipToCloseParen(); break;
      case 9: t.seekCharBefore('>', '<'); break;
      case 10: t.skipPastNoCase("<!--"); break;
      default: {
        std::int32_t v = 0;
        t.readInt(v);
        break;
      }
    }
    check(t.position() >= before && t.position() <= length);
    check(out.getSize() - copiedBefore <= std::uint32_t(t.position() - before));
    check(n >= 0 && n <= t.position() - before);
    // A scan that stopped where it began is passed by one character.
    if (t.position() == before) t.nextChar();
  }
  return 0;
}
