// The inflate engine on arbitrary bytes, as raw deflate, zlib and Deflate64
// streams. Fed whole and in pieces (sizes taken from the first byte) it
// must agree with itself; on raw deflate, whatever zlib decodes completely
// must decode to the same bytes (we accept more than zlib, never less).
// Decoded into lent memory instead of an Output, whole and in pieces, it
// must give the same bytes and errors. Output is bounded so that bombs
// stay cheap.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/inflate_memory.h"
#include "toolkit/compress/limited_output.h"
#include "toolkit/core/log_sink.h"

namespace {

constexpr std::uint64_t kMaxOutput = 1u << 18;

class StringOutput : public Output {
 public:
  bool writeToSink(const std::uint8_t* p, std::uint32_t n, IoParams*, LogSink*) override {
    data.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  std::string data;
};

struct Run {
  bool ok;
  bool outputRefused;
  bool done;
  std::int32_t unused;
  std::int32_t errorNum;
  std::string out;
};

Run inflate(const std::uint8_t* data, std::size_t size, bool zlib, bool deflate64, std::size_t piece,
            bool lent = false) {
  InflateEngine e;
  e.startWith(zlib);
  e.setDeflate64(deflate64);
  StringOutput target;
  LimitedOutput out(&target, kMaxOutput);
  static std::string array;
  array.assign(kMaxOutput, '\0');
  FixedMemory memory(array.data(), array.size());
  if (lent) e.lendOutput(&memory);
  NullLog log;
  Run r{true, false, false, 0, 0, {}};
  for (std::size_t at = 0; at < size && r.ok && !e.done; at += piece) {
    const std::size_t n = size - at < piece ? size - at : piece;
    r.ok = e.inflateBlock(data + at, static_cast<std::int32_t>(n), &r.unused, lent ? nullptr : &out, nullptr, &log);
    // Bytes of later pieces are all unused.
    if (e.done) r.unused += static_cast<std::int32_t>(size - at - n);
  }
  r.outputRefused = out.failed;
  r.done = e.done;
  r.errorNum = e.errorNum;
  r.out = lent ? array.substr(0, e.lentSize()) : std::move(target.data);
  return r;
}

bool isPrefix(const std::string& a, const std::string& b) { return b.compare(0, a.size(), a) == 0; }

// The lent runs against the Output's: an Output is handed bytes only at
// the end of a piece, so before an error it may have fewer.
void checkLent(const Run& output, const Run& lent) {
  if (lent.out.size() > kMaxOutput || !isPrefix(output.out, lent.out)) std::abort();
  if (output.outputRefused) {
    if (lent.ok) std::abort();
    return;
  }
  // The lent memory full: the Output may still hold those bytes in its
  // window when a later decode error stops it.
  const bool full = lent.out.size() == kMaxOutput && (lent.errorNum == InflateEngine::kWindowWriteLiteral ||
                                                      lent.errorNum == InflateEngine::kWindowWriteMatch ||
                                                      lent.errorNum == InflateEngine::kWindowWriteStored);
  if (full) {
    if (output.ok) std::abort();
    return;
  }
  if (output.ok != lent.ok || output.done != lent.done) std::abort();
  if (output.ok && output.out != lent.out) std::abort();
  if (output.errorNum != lent.errorNum) std::abort();
  if (output.done && output.unused != lent.unused) std::abort();
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] % 3;
  const std::size_t piece = 1 + (data[0] >> 2);
  ++data;
  --size;
  const bool zlib = mode == 1, deflate64 = mode == 2;
  const Run whole = inflate(data, size, zlib, deflate64, size ? size : 1);
  const Run pieces = inflate(data, size, zlib, deflate64, piece);
  if (whole.out.size() > kMaxOutput || pieces.out.size() > kMaxOutput) std::abort();
  const Run lentWhole = inflate(data, size, zlib, deflate64, size ? size : 1, true);
  const Run lentPieces = inflate(data, size, zlib, deflate64, piece, true);
  checkLent(whole, lentWhole);
  checkLent(pieces, lentPieces);
  // Lent memory holds every byte decoded, so whole and in pieces agree
  // exactly, up to an error too.
  if (lentWhole.ok != lentPieces.ok || lentWhole.done != lentPieces.done ||
      lentWhole.errorNum != lentPieces.errorNum || lentWhole.out != lentPieces.out)
    std::abort();
  // A bomb fails either way, at whichever write reaches the limit.
  if (whole.outputRefused || pieces.outputRefused) {
    if (whole.ok || pieces.ok) std::abort();
    return 0;
  }
  // Before an error, an Output has what was handed on at the ends of
  // pieces and when the window slid, which falls at other places whole
  // and in pieces: either may have more.
  if (whole.ok != pieces.ok || whole.done != pieces.done || whole.errorNum != pieces.errorNum) std::abort();
  if (whole.ok ? whole.out != pieces.out : !isPrefix(whole.out, pieces.out) && !isPrefix(pieces.out, whole.out))
    std::abort();
  if (whole.done && whole.unused != pieces.unused) std::abort();

  if (mode == 0) {
    static std::string peer;
    peer.resize(kMaxOutput);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return 0;
    z.next_in = const_cast<std::uint8_t*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(peer.data());
    z.avail_out = static_cast<uInt>(peer.size());
    const int rc = inflate(&z, Z_FINISH);
    const uLong consumed = z.total_in, produced = z.total_out;
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
      if (!whole.ok || !whole.done || whole.out.size() != produced || whole.out.compare(0, produced, peer, 0, produced) != 0)
        std::abort();
      if (static_cast<uLong>(size) - consumed != static_cast<uLong>(whole.unused)) std::abort();
    }
  }
  return 0;
}
