// Bytes from a peer, cut into pieces by the input, read up to a match: the
// bytes handed out, followed by what stays pending, are exactly the bytes
// received, with or without a match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/byte_queue.h"
#include "toolkit/io/progress_monitor.h"
#include "toolkit/io/readable_endpoint.h"

namespace {

class PiecesEndpoint : public ReadableEndpoint {
 public:
  std::vector<std::string> pieces;
  std::size_t next = 0;
  ByteQueue pending;
  ByteQueue* pendingBuffer() override { return &pending; }
  bool receiveBytes(ByteBuffer* out, std::uint32_t, std::uint32_t, bool* end, IoParams*, LogSink*) override {
    *end = next + 1 >= pieces.size();
    if (next >= pieces.size()) return true;
    const std::string& p = pieces[next++];
    return out->append(p.data(), static_cast<std::uint32_t>(p.size()));
  }
  bool isConnected(LogSink*) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t matchLen = data[0] % 4 + 1;
  if (size < 1 + matchLen) return 0;
  const std::string match(reinterpret_cast<const char*>(data + 1), matchLen);
  PiecesEndpoint ep;
  std::string all;
  // Each piece: a length byte, then that many bytes (repeated to make big
  // inputs from small ones when the length byte's top bit is set).
  for (std::size_t at = 1 + matchLen; at < size;) {
    const std::size_t n = std::min<std::size_t>(data[at] & 0x7F, size - at - 1);
    std::string piece(reinterpret_cast<const char*>(data + at + 1), n);
    if ((data[at] & 0x80) && !piece.empty())
      while (piece.size() < 300000) piece += piece;
    ep.pieces.push_back(piece);
    all += piece;
    at += 1 + n;
  }
  ByteBuffer out;
  bool end = false;
  IoParams io;
  rumReceiveUntilMatchDb(ep, reinterpret_cast<const std::uint8_t*>(match.data()),
                         static_cast<std::uint32_t>(match.size()), nullptr, 0, &out, 1024, 0, 2, &end, &io, nullptr);
  std::string got(reinterpret_cast<const char*>(out.getData()), out.getSize());
  ByteBuffer rest;
  rest.appendQueue(ep.pending);
  got.append(reinterpret_cast<const char*>(rest.getData()), rest.getSize());
  for (std::size_t i = ep.next; i < ep.pieces.size(); ++i) got += ep.pieces[i];
  if (got != all) std::abort();
  return 0;
}
