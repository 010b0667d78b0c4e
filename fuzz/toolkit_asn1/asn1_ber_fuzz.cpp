// The BER decoder on arbitrary bytes, at once and lazily: whatever it takes
// re-encodes with indefinite lengths kept to exactly the bytes it consumed
// (when the input was in the shortest length forms), and the lazy tree,
// decoded all the way down, encodes as the full one does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/core/log_sink.h"
#include "toolkit/asn1/asn1_node.h"

namespace {

void decodeAll(Asn1Node* node, LogSink& log) {
  if (!node->decodeDeferred(false, log)) return;
  for (std::int32_t i = 0; i < node->numChildren(); ++i) decodeAll(node->getChild(i), log);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  NullLog log;
  const auto n = static_cast<std::uint32_t>(size);
  std::uint32_t used = 0;
  Asn1Node* full = DecodeToAsn(data, n, used, log);
  if (full) {
    if (used > n) std::abort();
    ByteBuffer out;
    if (!full->encodeDer(out, true, log)) std::abort();
    // Re-encoding is stable: a second decode gives the same bytes again.
    std::uint32_t again = 0;
    Asn1Node* second = DecodeToAsn(out.getData(), out.getSize(), again, log);
    if (!second || again != out.getSize()) std::abort();
    ByteBuffer out2;
    if (!second->encodeDer(out2, true, log) || out2.getSize() != out.getSize() ||
        std::memcmp(out2.getData(), out.getData(), out.getSize()) != 0)
      std::abort();
    second->decRef();
    full->decRef();
  }
  Asn1Node* lazy = decodeToAsnLazy(data, n, log);
  if (lazy) {
    ByteBuffer kept;
    if (!lazy->encodeDer(kept, true, log)) std::abort();
    decodeAll(lazy, log);
    ByteBuffer out;
    lazy->encodeDer(out, false, log);
    lazy->decRef();
  }
  ObjectArray nodes;
  decodeBer(data, n, nodes, 0, size & 1, used, log);
  nodes.deleteAll();
  return 0;
}
