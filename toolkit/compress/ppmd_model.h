#pragma once
// PpmdModel: the PPMd codec of zip method 98 (variant I, revision 1):
// context modelling by partial matching with inherited frequencies, escape
// estimation and binary contexts, over a carry-less range coder. Encoder and
// decoder run one model and take every decision alike, so its roundings,
// tables and memory accounting are part of the data format.
//
// Zip's parameter word (16 bits, little-endian, before the coded bytes):
// bits 0-3 order - 1, bits 4-11 memory in MiB - 1, bits 12-15 what happens
// when the model's memory is full (0 restart, 1 cut off the deepest
// branches, 2 freeze once full, above 2 frozen from the start).
//
// One object codes one stream. All records live in the sub-allocator's
// block and refer to each other by 32-bit offsets; the coding loops
// allocate nothing.
#include <cstdint>

#include "toolkit/compress/ppmd_sub_allocator.h"

class BufferedSource;
class ByteBuffer;
class ChunkedOutput;
class DataSource;
class IoParams;
class LogSink;
class Output;

// A context: 12 bytes, one unit. A binary context (one state) keeps its
// state in bytes 2..7, over freqSum and states.
struct __attribute__((packed, may_alias)) PpmdContext {
  std::uint8_t stateCountMinusOne;
  std::uint8_t flags;
  std::uint16_t freqSum;
  std::uint32_t states;
  std::uint32_t suffix;
};

struct __attribute__((packed, may_alias)) PpmdState {
  std::uint8_t symbol;
  std::uint8_t freq;
  std::uint32_t successor;
};

static_assert(sizeof(PpmdContext) == 12 && sizeof(PpmdState) == 6);

struct PpmdEscapeEstimator {
  std::uint16_t sum;
  std::uint8_t shift;
  std::uint8_t count;

  std::uint32_t mean() {
    const std::uint32_t r = sum >> shift;
    sum = std::uint16_t(sum - r);
    return r ? r : 1;
  }
  void update() {
    if (shift < 7 && --count == 0) {
      sum = std::uint16_t(sum * 2);
      count = std::uint8_t(3 << shift);
      ++shift;
    }
  }
};

class PpmdModel : public PpmdSubAllocator {
 public:
  struct Params {
    std::uint32_t restoreMethod;  // 0..15
    std::uint32_t order;  // 2..16
    std::uint32_t megabytes;  // 1..256
  };
  // The fields of a zip parameter word; false with a log line for a word
  // the model cannot run (order field 0).
  static bool paramsFromWord(std::uint16_t word, Params& params, LogSink* log);

  PpmdModel() = default;

  // Decodes the coded bytes (after the parameter word) to the output. The
  // decoder stops at the coded end of the data; data cut short or corrupt
  // fails once it reads more than 4 bytes past the end of the source. It
  // does not bound what it writes: a caller that knows the size bounds the
  // output.
  bool decodeSourceToOutput(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                            DataSource* source, Output* output, IoParams* io, LogSink* log);
  // Encodes the whole source; the parameter word is the caller's.
  bool encodeSourceToOutput(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                            DataSource* source, Output* output, IoParams* io, LogSink* log);
  // The same over memory; the results are appended to out.
  bool decodeBytes(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes, const ByteBuffer& in,
                   ByteBuffer& out, IoParams* io, LogSink* log);
  bool encodeBytes(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes, const ByteBuffer& in,
                   ByteBuffer& out, IoParams* io, LogSink* log);

 private:
  static constexpr std::uint32_t kTop = 1u << 24;
  static constexpr std::uint32_t kBottom = 1u << 15;

  PpmdContext* context(std::uint32_t ref) const { return reinterpret_cast<PpmdContext*>(m_block + ref); }
  static PpmdState* oneState(PpmdContext* ctx) {
    return reinterpret_cast<PpmdState*>(reinterpret_cast<std::uint8_t*>(ctx) + 2);
  }
  PpmdState* states(const PpmdContext* ctx) const { return reinterpret_cast<PpmdState*>(m_block + ctx->states); }
  PpmdContext* suffix(const PpmdContext* ctx) const { return context(ctx->suffix); }
  bool isContext(std::uint32_t ref) const { return m_block + ref >= m_unitsStart; }
  PpmdContext* rootOf(PpmdContext* ctx) const;

  static bool checkParams(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes, LogSink* log);
  // Takes the memory, runs a coding loop, frees the memory. Memory use is
  // fixed by the parameters: the loops allocate nothing.
  bool runCoder(bool encoding, std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                DataSource* source, Output* output, IoParams* io, LogSink* log, bool reportAbort);
  bool encodeStream(std::uint32_t order, std::uint32_t restoreMethod, BufferedSource& in, ChunkedOutput& out,
                    IoParams* io, LogSink* log);
  bool decodeStream(std::uint32_t order, std::uint32_t restoreMethod, BufferedSource& in, ChunkedOutput& out,
                    IoParams* io, LogSink* log);
  void encoderNormalise(ChunkedOutput& out, IoParams* io, LogSink* log);
  void decoderNormalise(BufferedSource& in, IoParams* io, LogSink* log);

  void beginModel(std::uint32_t order, std::uint32_t restoreMethod);
  void startExclusion();

  std::uint16_t& binaryProb(PpmdContext* ctx);
  PpmdEscapeEstimator* escapeEstimator(PpmdContext* ctx, std::uint32_t& total);
  void binaryCoded(PpmdState* s, std::uint16_t& prob, bool hit);
  void firstStateCoded(PpmdContext* ctx, PpmdState* s, std::uint32_t total);
  void allStatesEscaped(PpmdContext* ctx);
  void promoteState(PpmdContext* ctx, PpmdState* s);
  std::uint32_t openFreqSum(const PpmdState* s, const PpmdState* end) const;
  void foundMasked(PpmdContext* ctx, PpmdState* s, PpmdEscapeEstimator* see);
  void halveContext(PpmdContext* ctx);

  void encodeBinary(PpmdContext* ctx, int c);
  void encodeFirst(PpmdContext* ctx, int c);
  void encodeMasked(PpmdContext* ctx, int c);
  void decodeBinary(PpmdContext* ctx);
  void decodeFirst(PpmdContext* ctx);
  void decodeMasked(PpmdContext* ctx);

  void encodeRange(std::uint32_t start, std::uint32_t size, std::uint32_t total) {
    m_range /= total;
    m_low += start * m_range;
    m_range *= size;
  }
  // The decoder's count within total; the range is divided on the way.
  std::uint32_t decodeCount(std::uint32_t total) {
    m_range /= total;
    return (m_code - m_low) / m_range;
  }
  void decodeRange(std::uint32_t start, std::uint32_t size) {
    m_low += start * m_range;
    m_range *= size;
  }
  bool rangeNeedsByte() {
    if ((m_low ^ (m_low + m_range)) < kTop) return true;
    if (m_range >= kBottom) return false;
    m_range = (0u - m_low) & (kBottom - 1);
    return true;
  }

  // Model growth and restoration (ppmd_model_update.cpp).
  void extendModel(PpmdContext* ctx);
  PpmdContext* buildSuccessorChain(bool skip, PpmdState* p1, PpmdContext* ctx);
  PpmdContext* linkToText(PpmdState* p1, PpmdContext* ctx);
  void resizeContext(PpmdContext* ctx, std::uint32_t oldUnits, unsigned scale);
  PpmdContext* pruneBranch(PpmdContext* ctx, std::uint32_t order);
  PpmdContext* dropSingleStateContexts(PpmdContext* ctx, std::uint32_t order);
  void onMemoryFull(PpmdContext* pcStop, PpmdContext* ctx, std::uint32_t fs);
  PpmdState* findSymbol(PpmdContext* ctx, std::uint8_t symbol);
  void raiseFreq(PpmdContext* ctx, PpmdState* s, unsigned step);

  std::uint32_t m_low = 0;
  std::uint32_t m_code = 0;
  std::uint32_t m_range = 0;

  PpmdEscapeEstimator m_estimators[24][32] = {};
  PpmdEscapeEstimator m_fixedEstimator = {};
  PpmdContext* m_topContext = nullptr;
  PpmdState* m_codedState = nullptr;
  std::uint32_t m_escapeSeed = 0;
  std::int32_t m_orderDrop = 0;
  std::int32_t m_hitRun = 0;
  std::int32_t m_hitRunStart = 0;
  std::uint32_t m_modelOrder = 0;
  std::uint32_t m_restoreMethod = 0;
  // Bytes the decoder read past the end of its source.
  std::uint32_t m_pastEnd = 0;
  // Per symbol all ones, or 0 once excluded in the current chain of
  // escapes (words, so that masking a freq is one AND). Every chain starts
  // afresh, which is what the stamps of a mask generation that moves on
  // after each chain amount to.
  std::uint32_t m_open[256] = {};
  std::uint8_t m_maskedMinusOne = 0;
  std::uint8_t m_lastWasTop = 0;
  // The data or the model left the rules (data cut short or corrupt, a
  // state not where the rules put it): coding stops with an error instead
  // of decoding on for ever or reading past a record.
  bool m_broken = false;
  std::uint16_t m_binaryProbs[25][64] = {};
};
