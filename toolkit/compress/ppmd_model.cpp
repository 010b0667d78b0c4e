/*
 * Encodes and decodes PPMd streams by running one adaptive model together with a range coder.
 * runCoder checks the parameters, takes the model memory and enters a coding loop, which codes
 * each symbol in the top context and, after an escape, in shorter suffix contexts. The coding
 * steps adjust frequencies and leave their result in m_codedState, where null stands for an
 * escape; extendModel then grows the tree and picks the next top context. Encoder and decoder have
 * to change the shared model state in the same order, or the decoder reads different symbols from
 * there on.
 */
#include "toolkit/compress/ppmd_model.h"

#include <array>
#include <cstring>

#include "toolkit/compress/buffered_source.h"
#include "toolkit/compress/chunked_output.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/data_source.h"
#include "toolkit/io/output_buffer.h"
#include "toolkit/io/progress_monitor.h"

namespace {

// Passing this limit triggers halveContext. The worst case there is 124 + 4 for the symbol + 4 at
// the halving = 132, which still fits the freq byte.
constexpr std::uint32_t kMaxFreq = 124;
constexpr std::uint32_t kBinaryScale = 1u << 14;

// Frequency classes: 0..4 stand for themselves, then class v covers v - 4
// values (5 once, 6 twice, 7 three times, ...).
constexpr std::array<std::uint8_t, 260> kFreqClass = [] {
  std::array<std::uint8_t, 260> table{};
  unsigned i = 0;
  for (; i < 5; ++i) table[i] = std::uint8_t(i);
  for (unsigned v = 5; i < table.size(); ++v) {
    for (unsigned k = 0; k < v - 4 && i < table.size(); ++k) table[i++] = std::uint8_t(v);
  }
  return table;
}();
static_assert(kFreqClass[5] == 5 && kFreqClass[7] == 6 && kFreqClass[10] == 7 && kFreqClass[11] == 8 &&
              kFreqClass[195] == 24 && kFreqClass[256] == 26);

// The probability row of a binary context by its state's freq (1..196; the
// clamp keeps a freq the rules never give inside the table).
constexpr std::array<std::uint8_t, 256> kBinaryRow = [] {
  std::array<std::uint8_t, 256> table{};
  // Freq 1 gives row 0, freq 7 gives row 6 (class of 6) and freq 196 gives row 24.
  for (unsigned f = 1; f < 256; ++f) table[f] = kFreqClass[f - 1] < 24 ? kFreqClass[f - 1] : 24;
  return table;
}();

// Classes of a suffix's state count, a column offset of the binary table.
constexpr std::array<std::uint8_t, 256> kStateCountClass = [] {
  // The index is the state count minus one: two states give 2, three to eleven give 4, more give
  // 6. The values are even because bit 0 of the column belongs to m_lastWasTop.
  std::array<std::uint8_t, 256> table{};
  table[1] = 2;
  for (unsigned i = 2; i < 11; ++i) table[i] = 4;
  for (unsigned i = 11; i < 256; ++i) table[i] = 6;
  return table;
}();

constexpr std::uint16_t kInitialBinaryEscapes[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};
// Indexed by the top four bits of a 14-bit probability after a miss in a binary context. The value
// becomes the escape share of that context if extendModel gives it a second state.
constexpr std::uint8_t kEscapeShares[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace

bool PpmdModel::checkParams(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes, LogSink* log) {
  // Order 1 would continue a model that a fresh object does not have.
  if (order < 2 || order > 16 || megabytes < 1 || megabytes > 256 || restoreMethod > 15) {
    if (log) {
      log->logError("Unsupported PPMd parameters.");
      log->logDataUint("maxModelOrder", order);
      log->logDataUint("subAllocatorSize", megabytes);
      log->logDataUint("modelRestorationMethod", restoreMethod);
    }
    return false;
  }
  return true;
}

// Word 0x1075, for example, gives restore method 1, order 5 + 1 = 6 and 7 + 1 = 8 MiB. The params
// are filled in even when the check then rejects them.
bool PpmdModel::paramsFromWord(std::uint16_t word, Params& params, LogSink* log) {
  params.restoreMethod = word >> 12u;
  params.order = (word & 0x0Fu) + 1u;
  params.megabytes = ((word >> 4u) & 0xFFu) + 1u;
  return checkParams(params.restoreMethod, params.order, params.megabytes, log);
}

PpmdContext* PpmdModel::rootOf(PpmdContext* ctx) const {
  while (ctx->suffix) ctx = suffix(ctx);
  return ctx;
}

// Bytes of 0xFF make every word all ones, so an AND with a freq leaves it whole until the symbol
// is excluded.
void PpmdModel::startExclusion() { std::memset(m_open, 0xFF, sizeof m_open); }

// Runs at the start of a stream and again in mid-stream from onMemoryFull. It leaves m_low,
// m_range and m_code alone, so the range coder carries on across a model restart.
void PpmdModel::beginModel(std::uint32_t order, std::uint32_t restoreMethod) {
  m_modelOrder = order;
  // Counts how many orders the current context lies below the full one. The root is order 0, so
  // the count starts at the whole order.
  m_orderDrop = std::int32_t(order);
  m_restoreMethod = restoreMethod;
  resetMemory();
  // Order 6 gives -7: seven counted hits without a masked find bring the run to 0, where
  // binaryProb changes to its other 32 columns.
  m_hitRunStart = m_hitRun = -std::int32_t(order < 12 ? order : 12) - 1;

  auto* root = reinterpret_cast<PpmdContext*>(newContextUnit());
  root->suffix = 0;
  root->stateCountMinusOne = 255;
  root->flags = 0;
  // 256 states of freq 1, plus 1 for the escape.
  root->freqSum = 257;
  // 128 units of 12 bytes hold exactly 256 states of 6 bytes.
  auto* s = reinterpret_cast<PpmdState*>(newRun(128));
  root->states = offsetOf(s);
  for (unsigned i = 0; i < 256; ++i) s[i] = {std::uint8_t(i), 1, 0};
  m_topContext = root;
  m_lastWasTop = 0;
  m_codedState = nullptr;

  for (unsigned m = 0, i = 0; m < 25; ++m) {
    while (kFreqClass[i] == m) ++i;
    for (unsigned k = 0; k < 8; ++k) {
      // Here i is the highest freq of row m, so the escape share shrinks as freq grows. Row 0,
      // column 0: i = 1, 0x3CDD / 2 = 7790, and the hit probability starts at 16384 - 7790 = 8594.
      const std::uint16_t p = std::uint16_t(kBinaryScale - kInitialBinaryEscapes[k] / (i + 1));
      // Only the low three column bits choose the start value; the eight copies for the flags and
      // the hit run diverge as they adapt.
      for (unsigned col = k; col < 64; col += 8) m_binaryProbs[m][col] = p;
    }
  }
  for (unsigned m = 0, k = 0; m < 24; ++m) {
    while (kFreqClass[k + 3] == m + 3) ++k;
    // The sum is scaled by 2^3 to match shift 3, so the first mean is 2 * k + 5; row 0 has k = 1
    // and starts at 7.
    for (PpmdEscapeEstimator& see : m_estimators[m]) see = {std::uint16_t((2 * k + 5) << 3), 3, 7};
  }
}

// Returns a reference that binaryCoded adapts in place. The context must have a suffix, which
// holds for every binary context because the root has 256 states. Callers fetch the reference
// before they change m_hitRun or m_lastWasTop, since both select the column.
[[gnu::always_inline]] inline std::uint16_t& PpmdModel::binaryProb(PpmdContext* ctx) {
  const PpmdState* s = oneState(ctx);
  // Column bits: 0 is m_lastWasTop, 1 and 2 the suffix's state count class, 3 and 4 the flags 0x08
  // and 0x10 (a high symbol in the context, a high symbol leading to it), 5 a negative hit run.
  const unsigned column =
      kStateCountClass[suffix(ctx)->stateCountMinusOne] + m_lastWasTop + ctx->flags + (m_hitRun < 0 ? 32 : 0);
  return m_binaryProbs[kBinaryRow[s->freq]][column & 63];
}

// Sets total to the escape share alone; the callers add the open frequencies. mean() also takes
// that share out of the estimator's sum, so a found symbol lowers the estimate, while an escape
// adds the whole total back.
PpmdEscapeEstimator* PpmdModel::escapeEstimator(PpmdContext* ctx, std::uint32_t& total) {
  const std::uint32_t d = ctx->stateCountMinusOne;
  // With all 256 symbols present, only the end of the data can escape, so it gets the smallest
  // share. The mean of the fixed estimator is never read, so updating it has no effect on the
  // coding.
  if (d == 255) {
    total = 1;
    return &m_fixedEstimator;
  }
  // Bit 0 tells whether the average share per state is above 11, bit 1 whether this context adds
  // fewer states to the masked ones than its suffix adds to it. The flags fill bits 2 to 4.
  const unsigned column = unsigned(ctx->freqSum > 11 * (d + 1)) +
                          2 * unsigned(2 * d < std::uint32_t(suffix(ctx)->stateCountMinusOne) + m_maskedMinusOne) +
                          ctx->flags;
  // The row needs at least two states: d = 1 gives class 3 and row 0, d = 254 gives class 26 and
  // row 23.
  PpmdEscapeEstimator* see = &m_estimators[kFreqClass[d + 2] - 3][column & 31];
  total = see->mean();
  return see;
}

// Only for a state that is not the first, since it looks at s[-1]. Moving up one place per hit
// keeps frequent symbols near the front, which shortens the linear walks.
void PpmdModel::promoteState(PpmdContext* ctx, PpmdState* s) {
  s->freq = std::uint8_t(s->freq + 4);
  ctx->freqSum = std::uint16_t(ctx->freqSum + 4);
  m_codedState = s;
  if (s[0].freq > s[-1].freq) {
    const PpmdState t = s[0];
    s[0] = s[-1];
    s[-1] = t;
    m_codedState = s - 1;
    // Checked only after a swap: a freq no higher than its left neighbour's is within the limit if
    // the neighbour's is.
    if (t.freq > kMaxFreq) halveContext(ctx);
  }
}

void PpmdModel::foundMasked(PpmdContext* ctx, PpmdState* s, PpmdEscapeEstimator* see) {
  see->update();
  // Has to be set before halveContext, which reads it to find the state and points it to the new
  // place.
  m_codedState = s;
  s->freq = std::uint8_t(s->freq + 4);
  ctx->freqSum = std::uint16_t(ctx->freqSum + 4);
  if (s->freq > kMaxFreq) halveContext(ctx);
  m_hitRun = m_hitRunStart;
}

// Halves all frequencies, sorts the states by freq again and drops those that reach 0. The escape
// share is what freqSum holds beyond the frequencies, so it is worked out from the old values as
// the loop goes. Old state pointers are invalid afterwards; m_codedState is set anew on every
// path.
void PpmdModel::halveContext(PpmdContext* ctx) {
  PpmdState* const first = states(ctx);
  std::uint32_t d = ctx->stateCountMinusOne;

  // The coded state goes to the front.
  const PpmdState coded = *m_codedState;
  std::memmove(first + 1, first, std::size_t(m_codedState - first) * sizeof(PpmdState));
  first[0] = coded;
  first[0].freq = std::uint8_t(first[0].freq + 4);
  std::uint32_t sum = std::uint32_t(ctx->freqSum) + 4;

  std::int32_t escape = std::int32_t(sum) - first[0].freq;
  // With 1 the halving rounds up and no state is lost. With 0, at full order in a model that is
  // not frozen, a freq of 1 becomes 0 and its state is dropped below.
  const unsigned adder = (m_orderDrop != 0 || m_restoreMethod > 2) ? 1 : 0;
  first[0].freq = std::uint8_t((first[0].freq + adder) >> 1);
  sum = first[0].freq;
  for (std::uint32_t i = 1; i <= d; ++i) {
    escape -= first[i].freq;
    first[i].freq = std::uint8_t((first[i].freq + adder) >> 1);
    sum += first[i].freq;
    // An insertion sort step. The strict comparison keeps equal states in order, and the coded
    // state, the only one past the limit, stays first.
    if (first[i].freq > first[i - 1].freq) {
      const PpmdState t = first[i];
      std::uint32_t j = i;
      do {
        first[j] = first[j - 1];
      } while (--j && t.freq > first[j - 1].freq);
      first[j] = t;
    }
  }

  if (first[d].freq == 0) {
    std::uint32_t zeros = 0;
    while (first[d - zeros].freq == 0) ++zeros;
    escape += std::int32_t(zeros);
    // Two states share a unit, so d + 1 states take (d + 2) / 2 units: five states take three.
    const std::uint32_t oldUnits = (d + 2) / 2;
    d -= zeros;
    ctx->stateCountMinusOne = std::uint8_t(d);
    if (d == 0) {
      PpmdState last = first[0];
      // Twice the freq over the escape share, rounded up and capped at 41. The divisor is at least
      // 1, as the dropped states were just added to it.
      std::uint32_t freq = (2 * std::uint32_t(last.freq) + std::uint32_t(escape) - 1) / std::uint32_t(escape);
      last.freq = std::uint8_t(freq > kMaxFreq / 3 ? kMaxFreq / 3 : freq);
      // The last state was copied out before this, because the run is given back here and the
      // context's states field is about to be overlaid by that copy.
      putRun(reinterpret_cast<std::uint8_t*>(first), oldUnits);
      ctx->flags = std::uint8_t((ctx->flags & 0x10) + (last.symbol >= 0x40 ? 0x08 : 0));
      *oneState(ctx) = last;
      m_codedState = oneState(ctx);
      return;
    }
    auto* kept = reinterpret_cast<PpmdState*>(trimRun(reinterpret_cast<std::uint8_t*>(first), oldUnits, (d + 2) / 2));
    ctx->states = offsetOf(kept);
    std::uint8_t high = 0;
    // Worked out again, as a dropped state may have been the only one with a symbol of 0x40 or
    // more.
    for (std::uint32_t i = 0; i <= d; ++i) high |= kept[i].symbol >= 0x40 ? 0x08 : 0;
    ctx->flags = std::uint8_t((ctx->flags & ~0x08) | high);
  }

  // Keeps the larger half: 5 becomes 3.
  escape -= escape >> 1;
  ctx->freqSum = std::uint16_t(sum + std::uint32_t(escape));
  // Marks a context that has been halved; escapeEstimator uses the bit in its column.
  ctx->flags |= 0x04;
  m_codedState = states(ctx);
}

// Encoder and decoder alike once the coded symbol is known.
[[gnu::always_inline]] inline void PpmdModel::binaryCoded(PpmdState* s, std::uint16_t& prob, bool hit) {
  const std::uint32_t p = prob;
  if (hit) {
    m_range *= p;
    // Moves the probability by about 1/128 of the distance: 8594 rises to 8655 on a hit and falls
    // to 8527 on a miss. The rounding stops the rise at 16352 and the fall at 95, so neither
    // outcome ever gets a zero share.
    prob = std::uint16_t(p - ((p + 32) >> 7) + 128);
    m_codedState = s;
    if (s->freq < 196) ++s->freq;
    m_lastWasTop = 1;
    ++m_hitRun;
    return;
  }
  m_low += p * m_range;
  m_range *= kBinaryScale - p;
  prob = std::uint16_t(p - ((p + 32) >> 7));
  // Uses the probability already lowered: 8527 >> 10 is 8, which gives a seed of 4.
  m_escapeSeed = kEscapeShares[prob >> 10];
  startExclusion();
  m_open[s->symbol] = 0;
  m_maskedMinusOne = 0;
  m_lastWasTop = 0;
  m_codedState = nullptr;
}

// The range must already be narrowed when this runs, because it changes the freq and may move the
// state in a halving. The test for a top symbol uses the freq and total from before the raise.
inline void PpmdModel::firstStateCoded(PpmdContext* ctx, PpmdState* s, std::uint32_t total) {
  const std::uint32_t f = s->freq;
  m_lastWasTop = 2 * f >= total ? 1 : 0;
  m_hitRun += m_lastWasTop;
  s->freq = std::uint8_t(f + 4);
  ctx->freqSum = std::uint16_t(total + 4);
  m_codedState = s;
  if (f + 4 > kMaxFreq) halveContext(ctx);
}

// Starts a new chain of exclusions. The null m_codedState is what tells the coding loops to go on
// to a suffix.
inline void PpmdModel::allStatesEscaped(PpmdContext* ctx) {
  startExclusion();
  const PpmdState* s = states(ctx);
  for (const PpmdState* const end = s + ctx->stateCountMinusOne + 1; s != end; ++s) m_open[s->symbol] = 0;
  m_maskedMinusOne = ctx->stateCountMinusOne;
  m_codedState = nullptr;
}

// The first codings of a symbol are inlined into the coding loops, their
// only callers: they run once per byte.
[[gnu::always_inline]] inline void PpmdModel::encodeBinary(PpmdContext* ctx, int c) {
  PpmdState* s = oneState(ctx);
  std::uint16_t& prob = binaryProb(ctx);
  // Divides by kBinaryScale. Normalising leaves a range of at least 2^15, so at least 2 remains.
  m_range >>= 14;
  binaryCoded(s, prob, s->symbol == c);
}

[[gnu::always_inline]] inline void PpmdModel::decodeBinary(PpmdContext* ctx) {
  PpmdState* s = oneState(ctx);
  std::uint16_t& prob = binaryProb(ctx);
  m_range >>= 14;
  binaryCoded(s, prob, (m_code - m_low) / m_range < prob);
}

// Shares are laid out in state order with the escape last, from the sum of all frequencies up to
// freqSum. At the end of the data c is -1, which matches no symbol and so escapes.
[[gnu::always_inline]] inline void PpmdModel::encodeFirst(PpmdContext* ctx, int c) {
  PpmdState* s = states(ctx);
  const std::uint32_t total = ctx->freqSum;
  if (s->symbol == c) {
    encodeRange(0, s->freq, total);
    firstStateCoded(ctx, s, total);
    return;
  }
  m_lastWasTop = 0;
  PpmdState* const last = s + ctx->stateCountMinusOne;
  std::uint32_t low = s->freq;
  while (s != last) {
    ++s;
    if (s->symbol == c) {
      encodeRange(low, s->freq, total);
      promoteState(ctx, s);
      return;
    }
    low += s->freq;
  }
  encodeRange(low, total - low, total);
  allStatesEscaped(ctx);
}

// Mirrors encodeFirst. A count at or above the frequency sum is an escape, even one that damaged
// data puts beyond total, so the walk stays within the states.
[[gnu::always_inline]] inline void PpmdModel::decodeFirst(PpmdContext* ctx) {
  PpmdState* s = states(ctx);
  const std::uint32_t total = ctx->freqSum;
  const std::uint32_t count = decodeCount(total);
  if (count < s->freq) {
    decodeRange(0, s->freq);
    firstStateCoded(ctx, s, total);
    return;
  }
  m_lastWasTop = 0;
  PpmdState* const last = s + ctx->stateCountMinusOne;
  std::uint32_t high = s->freq;
  while (s != last) {
    ++s;
    if (count < high + s->freq) {
      decodeRange(high, s->freq);
      promoteState(ctx, s);
      return;
    }
    high += s->freq;
  }
  decodeRange(high, total - high);
  allStatesEscaped(ctx);
}

// The masked walks run without branches on the exclusions: an excluded
// state adds 0, and excluding it again changes nothing.
std::uint32_t PpmdModel::openFreqSum(const PpmdState* s, const PpmdState* end) const {
  std::uint32_t a = 0, b = 0;
  for (const PpmdState* const pairEnd = end - 1; s < pairEnd; s += 2) {
    a += s[0].freq & m_open[s[0].symbol];
    b += s[1].freq & m_open[s[1].symbol];
  }
  if (s != end) a += s->freq & m_open[s->symbol];
  return a + b;
}

// Excludes states as it passes them, so one walk serves both outcomes. If the symbol turns up
// halfway, the partly changed exclusions do no harm: the next chain starts by opening all symbols
// again.
void PpmdModel::encodeMasked(PpmdContext* ctx, int c) {
  std::uint32_t total;
  PpmdEscapeEstimator* see = escapeEstimator(ctx, total);
  PpmdState* s = states(ctx);
  PpmdState* const end = s + ctx->stateCountMinusOne + 1;
  std::uint32_t low = 0;
  for (; s != end; ++s) {
    const std::uint8_t symbol = s->symbol;
    if (symbol == c) {
      const std::uint32_t unmasked = low + s->freq + openFreqSum(s + 1, end);
      encodeRange(low, s->freq, total + unmasked);
      foundMasked(ctx, s, see);
      return;
    }
    low += s->freq & m_open[symbol];
    m_open[symbol] = 0;
  }
  // Now the open frequencies plus the escape share; the escape takes the part from low upwards.
  total += low;
  encodeRange(low, total - low, total);
  see->sum = std::uint16_t(see->sum + total);
  m_maskedMinusOne = ctx->stateCountMinusOne;
}

void PpmdModel::decodeMasked(PpmdContext* ctx) {
  std::uint32_t total;
  PpmdEscapeEstimator* see = escapeEstimator(ctx, total);
  PpmdState* const first = states(ctx);
  PpmdState* const end = first + ctx->stateCountMinusOne + 1;
  std::uint32_t sum = openFreqSum(first, end);
  total += sum;
  const std::uint32_t count = decodeCount(total);
  // This test also bounds the walk below: the running sum reaches the full open sum, which is
  // above count, at the last state at the latest.
  if (count < sum) {
    // Frequent states come first, so this walk is mostly short. An
    // excluded state adds 0 and cannot be where the sum passes count.
    PpmdState* s = first;
    std::uint32_t high = s->freq & m_open[s->symbol];
    while (high <= count) {
      ++s;
      high += s->freq & m_open[s->symbol];
    }
    decodeRange(high - s->freq, s->freq);
    foundMasked(ctx, s, see);
    return;
  }
  decodeRange(sum, total - sum);
  // Done only on an escape, after the walk, which needs the exclusions as they were when the sum
  // was formed.
  for (const PpmdState* s = first; s != end; ++s) m_open[s->symbol] = 0;
  see->sum = std::uint16_t(see->sum + total);
  m_maskedMinusOne = ctx->stateCountMinusOne;
}

// The coding loops. Both code one symbol per turn: first in the top
// context (binary, or with several states), then after each escape in the
// next suffix that still has states not excluded. The end of the data is
// an escape out of every context down past the root, as no state holds -1.

[[gnu::always_inline]] inline void PpmdModel::encoderNormalise(ChunkedOutput& out, IoParams* io, LogSink* log) {
  // A zero range would shift out zero bytes for ever.
  if (m_range == 0) {
    m_broken = true;
    return;
  }
  // A byte leaves once low and low + range agree in it. A range under 2^15 that still straddles a
  // 2^24 boundary is cut to end there, so no carry reaches bytes already written: low 0x12FFFF00
  // with range 0x200 is cut to 0x100.
  while (rangeNeedsByte()) {
    out.putByte(std::uint8_t(m_low >> 24), io, log);
    m_range <<= 8;
    m_low <<= 8;
  }
}

[[gnu::always_inline]] inline void PpmdModel::decoderNormalise(BufferedSource& in, IoParams* io, LogSink* log) {
  if (m_range == 0) {
    m_broken = true;
    return;
  }
  while (rangeNeedsByte()) {
    // Past the end the byte is -1, all ones, which could decode for ever.
    const int b = in.getByte(log, io);
    if (b < 0 && ++m_pastEnd > 4) m_broken = true;
    m_code = (m_code << 8) | std::uint32_t(b);
    m_range <<= 8;
    m_low <<= 8;
  }
}

bool PpmdModel::encodeStream(std::uint32_t order, std::uint32_t restoreMethod, BufferedSource& in,
                             ChunkedOutput& out, IoParams* io, LogSink* log) {
  m_low = 0;
  m_range = 0xFFFFFFFFu;
  m_broken = false;
  beginModel(order, restoreMethod);
  for (;;) {
    PpmdContext* ctx = m_topContext;
    const int c = in.getByte(log, io);
    if (in.failed) break;
    if (ctx->stateCountMinusOne == 0) {
      encodeBinary(ctx, c);
    } else {
      encodeFirst(ctx, c);
    }
    while (!m_codedState) {
      encoderNormalise(out, io, log);
      if (out.failed || m_broken) goto end;
      do {
        ++m_orderDrop;
        // An escape out of the root ends the stream. It was already normalised above, so only the
        // final bytes remain.
        if (!ctx->suffix) goto end;
        ctx = suffix(ctx);
      } while (ctx->stateCountMinusOne == m_maskedMinusOne);
      encodeMasked(ctx, c);
    }
    // The quick path at full order: the tree already has the next context, so nothing grows.
    if (m_orderDrop == 0 && isContext(m_codedState->successor)) {
      m_topContext = context(m_codedState->successor);
    } else {
      extendModel(ctx);
    }
    encoderNormalise(out, io, log);
    if (out.failed || m_broken) break;
  }
end:
  // The decoder fills its 32-bit code word with four bytes before the first symbol, so all of low
  // has to go out.
  for (int i = 0; i < 4; ++i) {
    out.putByte(std::uint8_t(m_low >> 24), io, log);
    m_low <<= 8;
  }
  out.flush(io, log);
  if (m_broken) log->logError("PPMd model state is inconsistent.");
  return !in.failed && !out.failed && !m_broken;
}

bool PpmdModel::decodeStream(std::uint32_t order, std::uint32_t restoreMethod, BufferedSource& in,
                             ChunkedOutput& out, IoParams* io, LogSink* log) {
  m_low = 0;
  m_range = 0xFFFFFFFFu;
  m_code = 0;
  m_pastEnd = 0;
  m_broken = false;
  // Bytes missing here count as read past the end, so a source shorter than four bytes cannot end
  // as a whole stream.
  for (int i = 0; i < 4; ++i) {
    const int b = in.getByte(log, io);
    if (b < 0) ++m_pastEnd;
    m_code = (m_code << 8) | std::uint32_t(b);
  }
  beginModel(order, restoreMethod);
  PpmdContext* ctx = m_topContext;
  while (!in.failed) {
    if (ctx->stateCountMinusOne == 0) {
      decodeBinary(ctx);
    } else {
      decodeFirst(ctx);
    }
    while (!m_codedState) {
      decoderNormalise(in, io, log);
      if (in.failed || m_broken) goto end;
      do {
        ++m_orderDrop;
        if (!ctx->suffix) {
          // A whole stream is used up exactly at its coded end; an end
          // decoded from the filler past the source is data cut short.
          if (m_pastEnd) m_broken = true;
          goto end;
        }
        ctx = suffix(ctx);
      } while (ctx->stateCountMinusOne == m_maskedMinusOne);
      decodeMasked(ctx);
    }
    // The symbol is written before extendModel, which may move or free the record that
    // m_codedState points to.
    if (!out.putByte(m_codedState->symbol, io, log)) break;
    if (m_orderDrop == 0 && isContext(m_codedState->successor)) {
      m_topContext = context(m_codedState->successor);
    } else {
      extendModel(ctx);
    }
    ctx = m_topContext;
    decoderNormalise(in, io, log);
    if (m_broken) break;
  }
end:
  out.flush(io, log);
  if (m_broken) log->logError("PPMd compressed data is truncated or corrupt.");
  return !in.failed && !out.failed && !m_broken;
}

// Both directions share this path. Parameters are checked before any memory is taken, and once it
// is taken the memory is released whether or not the coding succeeds.
bool PpmdModel::runCoder(bool encoding, std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                         DataSource* source, Output* output, IoParams* io, LogSink* log, bool reportAbort) {
  QuietFallback quiet(log);
  if (!checkParams(restoreMethod, order, megabytes, log)) return false;
  ChunkedOutput out;
  out.setTarget(output);
  BufferedSource in;
  in.setSource(source);
  if (!takeMemory(megabytes)) {
    log->logError("Failed to allocate PPMd model memory.");
    log->logDataUint("subAllocatorSize", megabytes);
    return false;
  }
  // The loops take order before restoreMethod, the reverse of this function; both are plain
  // integers, so a mix-up would still compile.
  const bool ok = encoding ? encodeStream(order, restoreMethod, in, out, io, log)
                           : decodeStream(order, restoreMethod, in, out, io, log);
  releaseMemory();
  if (!ok && reportAbort && io && io->monitor && io->monitor->isAborted(log)) {
    log->logError("Aborted by application callback.");
  }
  return ok;
}

bool PpmdModel::encodeSourceToOutput(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                                     DataSource* source, Output* output, IoParams* io, LogSink* log) {
  return runCoder(true, restoreMethod, order, megabytes, source, output, io, log, true);
}

bool PpmdModel::decodeSourceToOutput(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                                     DataSource* source, Output* output, IoParams* io, LogSink* log) {
  return runCoder(false, restoreMethod, order, megabytes, source, output, io, log, true);
}

bool PpmdModel::encodeBytes(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                            const ByteBuffer& in, ByteBuffer& out, IoParams* io, LogSink* log) {
  MemDataSource source;
  source.setData(in.getData(), in.getSize());
  OutputBuffer output(&out);
  // The only caller that passes false: an abort still fails the call, but adds no abort line to
  // the log.
  return runCoder(true, restoreMethod, order, megabytes, &source, &output, io, log, false);
}

bool PpmdModel::decodeBytes(std::uint32_t restoreMethod, std::uint32_t order, std::uint32_t megabytes,
                            const ByteBuffer& in, ByteBuffer& out, IoParams* io, LogSink* log) {
  MemDataSource source;
  source.setData(in.getData(), in.getSize());
  OutputBuffer output(&out);
  return runCoder(false, restoreMethod, order, megabytes, &source, &output, io, log, true);
}
