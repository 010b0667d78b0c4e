#pragma once
// InflateEngine: the decoder of deflate (RFC 1951), of the zlib framing
// around it (RFC 1950) and of Deflate64 (zip method 9: a 64 KB window,
// lengths to 65538, distances to 65536).
//
// It is fed pieces of any size, down to one byte. Each inflateBlock call
// consumes its piece completely: the bit buffer, the position in the block
// structure and the window carry over to the next piece. The decoder is a
// resumable state machine (inflate_engine.cpp): every state names the bits
// it needs, and a state that lacks them returns and is re-entered by the
// next call. While a block's literals and matches are decoded and enough
// input and window room are there, a fast loop (inflate_fast.cpp) decodes
// without returning to the state switch.
//
// Decoded bytes go straight into memory the caller lends (InflateMemory:
// a ByteBuffer's tail, a mapped file, an array), whose last window of bytes
// is the window; stored blocks are copied once, from input to output. An
// output that cannot be addressed gets the window buffer instead: four
// times the window size, so a match copy never wraps. When the buffer fills, what was not yet
// handed on goes to the Output and the last window of bytes moves to the
// front; the rest is handed on at the end of every call. Stored blocks go
// from the input straight to the Output; the window takes in their last
// window of bytes only when the window is next used or the call ends.
//
// Sound-input checks beyond the format's own: a distance farther back than
// the bytes decoded so far, distance symbols 30 and 31 outside Deflate64 and
// more than 286 length or (plain deflate) 30 distance codes are errors.
#include <cstddef>
#include <cstdint>

#include "toolkit/compress/huff_table.h"

class ByteBuffer;
class DataSource;
class InflateMemory;
class IoParams;
class LogSink;
class MultiString;
class Output;
class ProgressMonitor;

class InflateEngine {
 public:
  static constexpr std::int32_t kDeflateWindow = 32768;
  static constexpr std::int32_t kDeflate64Window = 65536;

  enum State : std::uint32_t {
    kZlibHeader = 0,
    kBlockHeader = 1,
    kDynamicCounts = 2,
    kCodeLengthCode = 3,
    kCodeLengths = 4,
    kRepeatCount = 5,
    kLiteralLength = 6,
    kLengthExtra = 7,
    kDistance = 8,
    kDistanceExtra = 9,
    kStoredLength = 10,
    kStoredCheck = 11,
    kStoredBytes = 12,
    kZlibTrailer = 13,
  };

  // The numbers logged as decodeErrNum.
  enum DecodeError : std::int32_t {
    kBadZlibHeader = 1,
    kBadCodeLengthCode = 2,
    kBadLiteralLengthCode = 3,
    kWindowWriteLiteral = 4,
    kBadDistanceCode = 5,
    kWindowWriteMatch = 6,
    kBadStoredLength = 7,
    kWindowWriteStored = 8,
    kDistanceTooFarBack = 9,
    kBadDistanceSymbol = 10,
    kTooManyCodes = 11,
  };

  InflateEngine();
  InflateEngine(const InflateEngine&) = delete;
  InflateEngine& operator=(const InflateEngine&) = delete;
  virtual ~InflateEngine();

  // Before the first piece: whether a zlib header comes first (state 0) or
  // the first block header (state 1), and the window kind (a change after
  // the first piece is ignored).
  void startWith(bool zlibHeader) { state = zlibHeader ? kZlibHeader : kBlockHeader; }
  void setDeflate64(bool on) { windowSize = on ? kDeflate64Window : kDeflateWindow; }

  // Frees the dynamic tables and the window.
  void release();

  // Before the first piece: decode into `memory` (not owned) instead of the
  // window and an Output; inflateBlock then takes a null output.
  void lendOutput(InflateMemory* memory) { m_memory = memory; }
  // The bytes decoded into the lent memory so far.
  std::size_t lentSize() const { return m_lentOffset + static_cast<std::size_t>(windowPos); }

  // Decodes one piece and hands the decoded bytes to the output. When the
  // stream is complete, *unused is the number of input bytes after its end
  // (with zlib framing the four trailer bytes count as unused). False on a
  // decode error or a failed output write; the engine then refuses more.
  bool inflateBlock(const void* data, std::int32_t length, std::int32_t* unused, Output* output,
                    ProgressMonitor* monitor, LogSink* log);

  // Reads the source in chunks (0 means 32768; 256 to 262144) and feeds
  // them to this engine until the stream is complete, then moves the source
  // back to the first byte after the deflate data. A source that ends first
  // fails, as does an abort seen between chunks.
  bool inflateSource(DataSource* source, std::uint32_t chunkSize, Output* output, IoParams* io,
                     std::uint32_t timeoutMs, LogSink* log);

  // A fresh engine over the whole source; with zlib framing the output's
  // running Adler-32 is switched on and checked against the trailer.
  static bool inflateFromSource(bool zlibFraming, DataSource* source, Output* output, bool deflate64, IoParams* io,
                                std::uint32_t timeoutMs, LogSink* log);
  // inflateFromSource with the monitor, no time-out. Zip extraction calls
  // this; a LimitedOutput around the target bounds what a bomb can write.
  static bool inflateSourceToOutput(bool zlibFraming, DataSource* source, Output* output, bool deflate64,
                                    ProgressMonitor* monitor, LogSink* log);
  // A whole stream in memory into lent memory; memory.finish gets the size
  // decoded, also on failure. With zlib framing the trailer's Adler-32 is
  // checked; with a monitor the input goes in pieces of 32 KiB and an abort
  // is seen between them.
  static bool inflateInto(bool zlibFraming, const void* data, std::size_t length, InflateMemory& memory,
                          bool deflate64, ProgressMonitor* monitor, LogSink* log);
  // Appends the inflated bytes to out (decoded straight into its tail).
  static bool inflateBytes(bool zlibFraming, const ByteBuffer& in, ByteBuffer& out, bool deflate64,
                           ProgressMonitor* monitor, LogSink* log);
  // Creates (replaces) the output file first, then opens the input; an
  // output already created stays when the input cannot be opened.
  static bool inflateFileToFile(bool zlibFraming, MultiString& inPath, MultiString& outPath, bool deflate64,
                                ProgressMonitor* monitor, LogSink* log);

  // The fast loop is built twice: portable, and with BMI2's shifts where
  // the processor has them (the best one is chosen at start). Setting a
  // kind the processor lacks is refused.
  enum class FastLoop { kPortable, kBmi2 };
  static bool fastLoopAvailable(FastLoop kind);
  static bool setFastLoop(FastLoop kind);
  static FastLoop currentFastLoop();

  // The fixed tables are constant data; kept for the process-wide cleanup.
  static void freeFixedTables() {}

  const HuffTable* litTable = nullptr;
  const HuffTable* distTable = nullptr;
  HuffTable* codeLenTable = nullptr;
  bool zlibSeen = false;
  std::uint32_t trailerAdler = 0;
  bool finalBlock = false;
  bool done = false;
  std::int32_t windowSize = kDeflateWindow;
  std::uint32_t state = kZlibHeader;
  std::int32_t symbol = 0;
  std::int32_t hlit = 0;
  std::int32_t hdist = 0;
  std::int32_t hclen = 0;
  std::int32_t lengthIndex = 0;
  std::int32_t repeatBits = 0;
  std::int32_t repeatBase = 0;
  std::int32_t matchLength = 0;
  std::uint8_t repeatValue = 0;
  std::int32_t storedLeft = 0;
  std::uint8_t codeLenLengths[19] = {};
  std::uint8_t lengths[320] = {};
  // Input bits not yet consumed; the next bit is bit 0. Bits above
  // bitCount are zero between calls.
  std::uint64_t bitBuffer = 0;
  std::int32_t bitCount = 0;
  // bufferSize bytes plus slack for word copies; allocated by the first
  // inflateBlock call and not cleared.
  std::uint8_t* window = nullptr;
  std::int32_t windowPos = 0;
  std::int32_t flushedPos = 0;
  // The decode error that stopped the engine; 0 while it is usable.
  std::int32_t errorNum = 0;

 private:
  struct Sink {
    Output* output;
    ProgressMonitor* monitor;
    LogSink* log;
  };

  // Slack behind the buffer for the last word of a match copy.
  static constexpr std::int32_t kCopySlack = 32;
  // Input the fast loop may read ahead (two 8-byte refills per round).
  static constexpr std::int32_t kFastInput = 32;

  // Stored input passed on but not yet taken into the window.
  static constexpr int kMaxSpans = 16;
  struct Span {
    const std::uint8_t* bytes;
    std::int32_t length;
  };

  std::int32_t bufferSize() const { return 4 * windowSize; }
  bool deflate64() const { return windowSize == kDeflate64Window; }
  bool allocateWindow();
  void freeDynamicTables();

  // The state machine over [*in, end); 0 or a decode error.
  std::int32_t run(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink);
  bool need(std::int32_t n, const std::uint8_t*& in, const std::uint8_t* end);
  std::uint32_t take(std::int32_t n);

  // Hands [flushedPos, windowPos) on.
  bool flush(const Sink& sink);
  // Flushes, then keeps only the last window of bytes, at the front.
  bool slide(const Sink& sink);
  // Room after windowPos: the window slides, or the lent memory grows by
  // at least `room` (less only at its end).
  bool makeRoom(std::int32_t room, const Sink& sink) { return m_memory != nullptr ? growLent(room) : slide(sink); }
  bool growLent(std::int32_t room);
  // The next stored block's header when it stands whole in the input.
  bool takeStoredHeader(const std::uint8_t*& in, const std::uint8_t* end);
  void keepLastWindow();
  bool putByte(std::uint8_t b, const Sink& sink);
  // Takes the passed-on stored bytes into the window.
  void absorbSpans();
  void dropSpans() {
    m_spanFirst = m_spanCount = 0;
    m_spanTotal = 0;
  }
  // A match of any length at the current position; 0 or a decode error.
  std::int32_t copyMatch(std::uint32_t distance, std::uint32_t length, const Sink& sink);
  std::int32_t copyStored(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink);
  std::int32_t readCodeLengths(const std::uint8_t*& in, const std::uint8_t* end);
  std::int32_t finishDynamicHeader();

  // Points the fast loop at the fast tables of the block's codes, deriving
  // them for a dynamic block; false when memory is short.
  bool prepareFastTables();
  bool allocateFastTables();
  // Builds the literal/length decoding table put off for a complete code.
  bool ensureLitTable();
  bool ensureDistTable();
  // One step of the states through the fast tables (inflate_engine.cpp).
  std::int32_t litLengthByFastTable(const Sink& sink);
  std::int32_t distanceByFastTable(const Sink& sink);
  // The fast loop (inflate_fast.cpp); 0 or a decode error. Leaves the state
  // at kLiteralLength, or kBlockHeader after the end of the block.
  std::int32_t decodeFast(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink);
  std::int32_t decodeFastPortable(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink);
  std::int32_t decodeFastBmi2(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink);
  std::int32_t fastLoop(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink);

  std::int32_t fail(std::int32_t num, LogSink* log);

  // The lent memory; the window starts m_lentOffset bytes into it. Far
  // into it the window moves up, so that positions stay small.
  InflateMemory* m_memory = nullptr;
  std::size_t m_lentOffset = 0;
  // Bytes may be placed below m_limit (from window); with m_exactTail
  // clear, a word copy may write kCopySlack bytes past it.
  std::int32_t m_limit = 0;
  bool m_exactTail = false;

  // The fast loop's tables of the current block (inflate_fast_table.h),
  // valid while m_fastReady; dynamic ones are derived into m_fastTables.
  const std::uint32_t* m_fastLit = nullptr;
  const std::uint32_t* m_fastDist = nullptr;
  std::uint32_t* m_fastTables = nullptr;
  bool m_fastReady = false;
  // The literal/length code is complete and its decoding table not built.
  bool m_litPending = false;
  bool m_distPending = false;
  std::uint32_t m_fastDistMask = 0;

  // The piece of the current call and its stored spans.
  const std::uint8_t* m_pieceStart = nullptr;
  Span m_spans[kMaxSpans];  // only [m_spanFirst, m_spanCount) is read
  std::int32_t m_allocatedWindow = 0;
  // The spans still wanted are [m_spanFirst, m_spanCount).
  int m_spanFirst = 0;
  int m_spanCount = 0;
  std::int64_t m_spanTotal = 0;
};
