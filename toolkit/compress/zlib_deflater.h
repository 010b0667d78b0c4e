#pragma once
// ZlibDeflater: zlib's deflate stream with the settings of every toolkit
// compressor (raw deflate, 15-bit window, memory level 8, default
// strategy; a level outside 0..9 means 6). The zlib framing is ours, so it
// keeps the Adler-32 of the input itself when asked.
#include <zlib.h>

#include <cstdint>

class ZlibDeflater {
 public:
  enum Result { kDone, kZlibError, kSinkFailed, kStopped };

  ZlibDeflater() = default;
  ZlibDeflater(const ZlibDeflater&) = delete;
  ZlibDeflater& operator=(const ZlibDeflater&) = delete;
  ~ZlibDeflater();

  static int effectiveLevel(int level) { return level < 0 || level > 9 ? 6 : level; }

  // Starts a stream; a stream already set up at that level is reset.
  bool init(int level, bool keepAdler);
  // Offers the next input. The Adler-32 takes it in at once: all offered
  // input is consumed before more is offered.
  void offer(const void* data, std::uint32_t length);
  // zlib's deflateParams between pieces; *produced bytes of the work area
  // hold what it had to write first (nothing after a full flush).
  bool setLevel(int level, std::uint8_t* work, std::uint32_t workSize, std::uint32_t* produced);

  // Deflate calls with the flush mode, each into the work area, until the
  // offered input is consumed and, for a full flush or a finish, zlib has
  // written everything. Each piece produced goes to sink(bytes, n) (false
  // stops with kSinkFailed); stop() runs between rounds (true stops with
  // kStopped).
  template <class Sink, class Stop>
  Result pump(int flush, std::uint8_t* work, std::uint32_t workSize, Sink sink, Stop stop) {
    if (!ready || (finished && flush != Z_FINISH)) return kZlibError;
    for (;;) {
      z.next_out = work;
      z.avail_out = workSize;
      const int rc = deflate(&z, flush);
      // Z_BUF_ERROR only says that nothing could be done this round.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return kZlibError;
      const std::uint32_t produced = workSize - z.avail_out;
      if (produced > 0 && !sink(static_cast<const std::uint8_t*>(work), produced)) return kSinkFailed;
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) {
          finished = true;
          return kDone;
        }
        if (rc == Z_BUF_ERROR && produced == 0) return kZlibError;
      } else if (z.avail_in == 0 && (flush == Z_NO_FLUSH || z.avail_out > 0)) {
        return kDone;
      } else if (rc == Z_BUF_ERROR && produced == 0) {
        return kZlibError;
      }
      if (stop()) return kStopped;
    }
  }

  z_stream z{};
  bool ready = false;
  bool keepAdler = false;
  // A finish was run: no more input is taken.
  bool finished = false;
  std::uint32_t adler = 1;

 private:
  int m_level = -1;
};
