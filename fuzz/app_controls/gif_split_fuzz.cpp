// Any bytes given to the animated picture's block walk: the split ends
// without reading past the data, and every piece is the file's header and
// global table, the frame's blocks (no longer than the data) and a trailer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/picture_ex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  app::GifBlockWalk walk(bytes);
  int frames = 0;
  while (walk.SkipNextGraphicBlock()) ++frames;
  const auto pieces = app::SplitGif(bytes);
  for (const auto& piece : pieces) {
    if (piece.bytes.size() > size + 1 || piece.bytes.size() < 14) std::abort();
    if (piece.bytes.compare(0, 13, bytes.substr(0, 13)) != 0 || piece.bytes.back() != '\x3B') std::abort();
  }
  if (pieces.size() > size_t(frames)) std::abort();
  return 0;
}
