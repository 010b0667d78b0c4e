// The resumable state machine of InflateEngine. run() is
//
//   for (;;) switch (state) { case kBlockHeader: if (!need(3)) return 0; ... }
//
// Each state first makes sure the bit buffer holds the bits its step needs
// (need() moves input bytes in, least significant bit first); when the
// input runs out it returns and the next piece re-enters the same state.
// Huffman decodes use decodeSymbol, which leaves the buffer untouched when
// it lacks bits, so they are re-entered the same way.
#include "toolkit/compress/inflate_engine.h"

#include <cstring>

#include "toolkit/compress/inflate_copy.h"
#include "toolkit/compress/inflate_fast_table.h"
#include "toolkit/compress/inflate_memory.h"
#include "toolkit/compress/inflate_tables.h"
#include "toolkit/compress/quiet_log.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/io/output.h"

using inflate_detail::kCodeLengthOrder;
using inflate_detail::kDistanceCodes;
using inflate_detail::kFixedDistanceTable;
using inflate_detail::kFixedLiteralTable;

namespace inflate_detail {

constexpr FixedTable<512> kFixedLiteral = makeFixedTable<512>(kFixedLiteralLengths.data(), 288);
constexpr FixedTable<32> kFixedDistance = makeFixedTable<32>(kFixedDistanceLengths.data(), 32);
const HuffTable kFixedLiteralTable{kFixedLiteral.mask, 512, kFixedLiteral.entries};
const HuffTable kFixedDistanceTable{kFixedDistance.mask, 32, kFixedDistance.entries};

// The fixed literal/length code is complete and at most 9 bits: one level.
static_assert(kFixedLiteral.mask == 511 && kFixedDistance.mask == 31);
static_assert(kFixedLiteral.entries[0].symbol() == 256 && kFixedLiteral.entries[0].bits() == 7);
static_assert(kFixedLiteral.entries[0x0C].symbol() == 0 && kFixedLiteral.entries[0x0C].bits() == 8);

template <bool D64>
constexpr FastLitTable makeFastFixedLit() {
  FastLitTable t;
  deriveFastLit(HuffTable{kFixedLiteral.mask, 512, kFixedLiteral.entries}, D64, t.entries);
  return t;
}
template <bool D64>
constexpr FastDistTable makeFastFixedDist() {
  FastDistTable t;
  deriveFastDist(HuffTable{kFixedDistance.mask, 32, kFixedDistance.entries}, D64, InflateEngine::kBadDistanceCode,
                 InflateEngine::kBadDistanceSymbol, t.entries);
  return t;
}
constexpr FastLitTable kFastFixedLit = makeFastFixedLit<false>();
constexpr FastLitTable kFastFixedLit64 = makeFastFixedLit<true>();
constexpr FastDistTable kFastFixedDist = makeFastFixedDist<false>();
constexpr FastDistTable kFastFixedDist64 = makeFastFixedDist<true>();

}  // namespace inflate_detail

InflateEngine::InflateEngine() = default;

InflateEngine::~InflateEngine() { release(); }

void InflateEngine::freeDynamicTables() {
  if (litTable != &kFixedLiteralTable) {
    auto* t = const_cast<HuffTable*>(litTable);
    freeHuffTable(t);
  }
  if (distTable != &kFixedDistanceTable) {
    auto* t = const_cast<HuffTable*>(distTable);
    freeHuffTable(t);
  }
  litTable = nullptr;
  distTable = nullptr;
  m_litPending = false;
  m_distPending = false;
  m_fastReady = false;
}

bool InflateEngine::ensureLitTable() {
  if (litTable == nullptr && m_litPending) {
    litTable = buildHuffTable(lengths, hlit);
    m_litPending = false;
  }
  return litTable != nullptr;
}

bool InflateEngine::ensureDistTable() {
  if (distTable == nullptr && m_distPending) {
    distTable = buildHuffTable(lengths + hlit, hdist);
    m_distPending = false;
  }
  return distTable != nullptr;
}

void InflateEngine::release() {
  freeDynamicTables();
  freeHuffTable(codeLenTable);
  freeBytes(reinterpret_cast<std::uint8_t*>(m_fastTables));
  m_fastTables = nullptr;
  if (m_memory == nullptr) freeBytes(window);
  window = nullptr;
  windowPos = 0;
  flushedPos = 0;
}

bool InflateEngine::allocateWindow() {
  // The window kind is fixed from here on.
  windowSize = windowSize == kDeflate64Window ? kDeflate64Window : kDeflateWindow;
  m_allocatedWindow = windowSize;
  windowPos = 0;
  flushedPos = 0;
  if (m_memory != nullptr) {
    // An output of no bytes may lend no memory.
    m_lentOffset = 0;
    m_limit = 0;
    m_exactTail = true;
    growLent(0);
    return true;
  }
  window = allocBytes(static_cast<std::size_t>(bufferSize()) + kCopySlack);
  m_limit = bufferSize();
  return window != nullptr;
}

bool InflateEngine::growLent(std::int32_t room) {
  constexpr std::int32_t kMoveUpAt = 1 << 30;
  if (windowPos > kMoveUpAt) {
    const std::int32_t shift = windowPos - windowSize;
    m_lentOffset += static_cast<std::size_t>(shift);
    windowPos -= shift;
    flushedPos = windowPos;
  }
  const std::size_t used = m_lentOffset + static_cast<std::size_t>(windowPos);
  const std::size_t need = used + static_cast<std::size_t>(room) + kCopySlack;
  // Grows by half at least, so that a long output is moved few times.
  std::size_t want = used + used / 2;
  if (want < need + 65536) want = need + 65536;
  std::size_t capacity = 0;
  std::uint8_t* base = m_memory->lend(used, need, want, &capacity);
  bool exact = false;
  if (base == nullptr) {
    // What is left of a memory that cannot grow is filled byte by byte.
    base = m_memory->lend(used, used, used, &capacity);
    exact = true;
    if (base == nullptr || capacity < used) return false;
  }
  window = base + m_lentOffset;
  std::size_t avail = capacity - m_lentOffset;
  if (!exact && avail < static_cast<std::size_t>(windowPos) + 1 + kCopySlack) exact = true;
  if (!exact) avail -= kCopySlack;
  const std::size_t most = static_cast<std::size_t>(windowPos) + (1u << 29);
  m_limit = static_cast<std::int32_t>(avail < most ? avail : most);
  m_exactTail = exact;
  return m_limit > windowPos;
}

std::int32_t InflateEngine::fail(std::int32_t num, LogSink* log) {
  errorNum = num;
  log->logDataInt("decodeErrNum", num);
  log->logError("inflate decode error.");
  return num;
}

// Inline: the state machine calls these for every step, and as calls they
// keep the bit buffer in memory.
__attribute__((always_inline)) inline bool InflateEngine::need(std::int32_t n, const std::uint8_t*& in,
                                                               const std::uint8_t* end) {
  if (bitCount >= n) return true;
  // At most 63 bits, so that the fast loop's shifts by the count stay
  // defined; the bits above the count stay zero.
  if (end - in >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    const std::int32_t bytes = (63 - bitCount) >> 3;
    bitBuffer |= word << bitCount;
    in += bytes;
    bitCount += 8 * bytes;
    bitBuffer &= (1ull << bitCount) - 1;
    return bitCount >= n;
  }
  while (bitCount < 56 && in < end) {
    bitBuffer |= static_cast<std::uint64_t>(*in++) << bitCount;
    bitCount += 8;
  }
  return bitCount >= n;
}

__attribute__((always_inline)) inline std::uint32_t InflateEngine::take(std::int32_t n) {
  const auto v = static_cast<std::uint32_t>(bitBuffer & ((1ull << n) - 1));
  bitBuffer >>= n;
  bitCount -= n;
  return v;
}

bool InflateEngine::flush(const Sink& sink) {
  if (flushedPos == windowPos || m_memory != nullptr) {
    flushedPos = windowPos;
    return true;
  }
  if (sink.output == nullptr) return false;
  const bool ok = sink.output->writeBytesPM(window + flushedPos, static_cast<std::uint32_t>(windowPos - flushedPos),
                                            sink.monitor, sink.log);
  flushedPos = windowPos;
  return ok;
}

void InflateEngine::keepLastWindow() {
  std::memmove(window, window + windowPos - windowSize, static_cast<std::size_t>(windowSize));
  windowPos = windowSize;
  flushedPos = windowSize;
}

bool InflateEngine::slide(const Sink& sink) {
  if (!flush(sink)) return false;
  keepLastWindow();
  return true;
}

void InflateEngine::absorbSpans() {
  if (m_spanCount == m_spanFirst) return;
  if (m_spanTotal >= windowSize) {
    // Only the last window of bytes matters.
    std::int32_t left = windowSize;
    std::uint8_t* dst = window + windowSize;
    for (int i = m_spanCount - 1; i >= m_spanFirst && left > 0; --i) {
      const std::int32_t n = m_spans[i].length < left ? m_spans[i].length : left;
      dst -= n;
      std::memcpy(dst, m_spans[i].bytes + m_spans[i].length - n, static_cast<std::size_t>(n));
      left -= n;
    }
    windowPos = windowSize;
  } else {
    // Everything before was handed on when the first span was.
    if (windowPos + m_spanTotal > bufferSize()) keepLastWindow();
    for (int i = m_spanFirst; i < m_spanCount; ++i) {
      std::memcpy(window + windowPos, m_spans[i].bytes, static_cast<std::size_t>(m_spans[i].length));
      windowPos += m_spans[i].length;
    }
  }
  flushedPos = windowPos;
  dropSpans();
}

bool InflateEngine::putByte(std::uint8_t b, const Sink& sink) {
  if (windowPos == m_limit && !makeRoom(1, sink)) return false;
  window[windowPos++] = b;
  return true;
}

std::int32_t InflateEngine::copyMatch(std::uint32_t distance, std::uint32_t length, const Sink& sink) {
  // Before the first slide windowPos is the count of bytes decoded; after
  // it, a whole window is always behind it.
  if (distance > static_cast<std::uint32_t>(windowPos)) {
    sink.log->logDataInt("distance", static_cast<std::int32_t>(distance));
    return kDistanceTooFarBack;
  }
  while (length > 0) {
    if (windowPos == m_limit && !makeRoom(static_cast<std::int32_t>(length), sink)) return kWindowWriteMatch;
    std::uint32_t n = static_cast<std::uint32_t>(m_limit - windowPos);
    if (n > length) n = length;
    if (m_exactTail) {
      std::uint8_t* dst = window + windowPos;
      const std::uint8_t* src = dst - distance;
      for (std::uint32_t i = 0; i < n; ++i) dst[i] = src[i];
    } else {
      inflate_detail::copyMatchBytes(window + windowPos, distance, n);
    }
    windowPos += static_cast<std::int32_t>(n);
    length -= n;
  }
  return 0;
}

std::int32_t InflateEngine::copyStored(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink) {
  // After the byte alignment the bit buffer holds whole bytes. Those read
  // from this piece go back to it; older ones go through the window.
  if (bitCount > 0 && in - m_pieceStart >= bitCount / 8) {
    in -= bitCount / 8;
    bitBuffer = 0;
    bitCount = 0;
  }
  while (storedLeft > 0 && bitCount >= 8) {
    absorbSpans();
    if (!putByte(static_cast<std::uint8_t>(take(8)), sink)) return kWindowWriteStored;
    --storedLeft;
  }
  if (storedLeft == 0 || in == end) return 0;
  while (m_memory != nullptr) {
    // Straight from the input into the lent memory.
    while (storedLeft > 0 && in < end) {
      if (windowPos == m_limit && !makeRoom(storedLeft, sink)) return kWindowWriteStored;
      std::int32_t n = storedLeft;
      if (n > end - in) n = static_cast<std::int32_t>(end - in);
      if (n > m_limit - windowPos) n = m_limit - windowPos;
      std::memcpy(window + windowPos, in, static_cast<std::size_t>(n));
      windowPos += n;
      in += n;
      storedLeft -= n;
    }
    if (storedLeft > 0 || !takeStoredHeader(in, end)) return 0;
  }
  for (;;) {
    // The rest goes to the output as it stands in the input, after what
    // the window still holds.
    if (m_spanCount == m_spanFirst && !flush(sink)) return kWindowWriteStored;
    std::int32_t n = storedLeft;
    if (n > end - in) n = static_cast<std::int32_t>(end - in);
    if (sink.output == nullptr ||
        !sink.output->writeBytesPM(in, static_cast<std::uint32_t>(n), sink.monitor, sink.log))
      return kWindowWriteStored;
    if (m_spanCount == kMaxSpans) {
      if (m_spanFirst == 0) {
        absorbSpans();
      } else {
        std::memmove(m_spans, m_spans + m_spanFirst,
                     sizeof(Span) * static_cast<std::size_t>(m_spanCount - m_spanFirst));
        m_spanCount -= m_spanFirst;
        m_spanFirst = 0;
      }
    }
    m_spans[m_spanCount++] = Span{in, n};
    m_spanTotal += n;
    // Spans wholly older than the last window are never read again.
    while (m_spanCount - m_spanFirst > 1 && m_spanTotal - m_spans[m_spanFirst].length >= windowSize)
      m_spanTotal -= m_spans[m_spanFirst++].length;
    in += n;
    storedLeft -= n;
    if (storedLeft > 0 || !takeStoredHeader(in, end)) return 0;
  }
}

bool InflateEngine::takeStoredHeader(const std::uint8_t*& in, const std::uint8_t* end) {
  // The bit buffer is empty here, so a stored block that follows has a
  // header of five whole bytes: take it without the round through the
  // states. Anything else (and a header that does not check, or LEN 0) is
  // left to them.
  if (finalBlock || end - in < 5 || (in[0] & 6) != 0) return false;
  const std::int32_t len = in[1] | in[2] << 8;
  if ((in[3] | in[4] << 8) != (len ^ 0xFFFF) || len == 0) return false;
  finalBlock = (in[0] & 1) != 0;
  in += 5;
  storedLeft = len;
  return true;
}

std::int32_t InflateEngine::readCodeLengths(const std::uint8_t*& in, const std::uint8_t* end) {
  const std::int32_t total = hlit + hdist;
  while (lengthIndex < total) {
    need(7, in, end);
    const int sym = decodeSymbol(bitBuffer, bitCount, *codeLenTable);
    if (sym == -1) return 0;
    if (sym < 0) return kBadCodeLengthCode;
    if (sym < 16) {
      lengths[lengthIndex++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 16) {
      repeatBits = 2;
      repeatBase = 3;
      repeatValue = lengthIndex > 0 ? lengths[lengthIndex - 1] : 0;
    } else {
      repeatBits = sym == 17 ? 3 : 7;
      repeatBase = sym == 17 ? 3 : 11;
      repeatValue = 0;
    }
    state = kRepeatCount;
    return 0;
  }
  return finishDynamicHeader();
}

std::int32_t InflateEngine::finishDynamicHeader() {
  freeHuffTable(codeLenTable);
  // A complete code gets its fast table straight from the lengths, and its
  // decoding table only once the states need it.
  m_litPending = inflate_detail::completeCode(lengths, hlit);
  m_distPending = inflate_detail::completeCode(lengths + hlit, hdist);
  litTable = m_litPending ? nullptr : buildHuffTable(lengths, hlit);
  distTable = m_distPending ? nullptr : buildHuffTable(lengths + hlit, hdist);
  if (litTable == nullptr && !m_litPending) return kBadLiteralLengthCode;
  if (distTable == nullptr && !m_distPending) return kBadDistanceCode;
  m_fastReady = false;
  state = kLiteralLength;
  return 0;
}

// Both: -1 when the bits held do not decide the step (or the fast table
// sends to the decoding table), else 0 or a decode error.
std::int32_t InflateEngine::litLengthByFastTable(const Sink& sink) {
  using namespace inflate_detail;
  std::uint32_t e = m_fastLit[bitBuffer & (kFastLitSize - 1)];
  std::int32_t skip = 0;
  if ((e & kFastSlow) != 0 && (e & 0xFF) != 0) {
    skip = kFastLitBits;
    e = m_fastLit[(e >> 16) + ((bitBuffer >> kFastLitBits) & ((1u << ((e >> 8) & 0xF)) - 1))];
  }
  if ((e & kFastSlow) != 0 || skip + static_cast<std::int32_t>(e & 0xFF) > bitCount) return -1;
  take(skip);
  const std::uint32_t extra = static_cast<std::uint32_t>(bitBuffer & ((1ull << (e & 0xFF)) - 1)) >> ((e >> 8) & 0xF);
  take(static_cast<std::int32_t>(e & 0xFF));
  if (e & kFastLiteral) return putByte(static_cast<std::uint8_t>(e >> 16), sink) ? 0 : kWindowWriteLiteral;
  if (e & kFastEnd) {
    freeDynamicTables();
    state = kBlockHeader;
    return 0;
  }
  matchLength = static_cast<std::int32_t>((e >> 16) + extra);
  state = kDistance;
  return 0;
}

std::int32_t InflateEngine::distanceByFastTable(const Sink& sink) {
  using namespace inflate_detail;
  std::uint32_t d = m_fastDist[bitBuffer & m_fastDistMask];
  std::int32_t skip = 0;
  if (d & kFastLink) {
    skip = static_cast<std::int32_t>(d & 0xFF);
    d = m_fastDist[(d >> 16) + ((bitBuffer >> skip) & ((1u << ((d >> 8) & 0xF)) - 1))];
  }
  if ((d & (kFastLink | kFastEnd)) != 0 || skip + static_cast<std::int32_t>(d & 0xFF) > bitCount) return -1;
  take(skip);
  const std::uint32_t extra = static_cast<std::uint32_t>(bitBuffer & ((1ull << (d & 0xFF)) - 1)) >> ((d >> 8) & 0xF);
  take(static_cast<std::int32_t>(d & 0xFF));
  state = kLiteralLength;
  return copyMatch((d >> 16) + extra, static_cast<std::uint32_t>(matchLength), sink);
}

std::int32_t InflateEngine::run(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink) {
  for (;;) {
    switch (state) {
      case kZlibHeader: {
        if (!need(16, in, end)) return 0;
        zlibSeen = true;
        const std::uint32_t cmf = take(8);
        const std::uint32_t flg = take(8);
        const std::uint32_t value = cmf * 256 + flg;
        if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0 || value % 31 != 0) {
          sink.log->logDataHexInt("zlib_header", value);
          return kBadZlibHeader;
        }
        state = kBlockHeader;
        break;
      }

      case kBlockHeader:
        if (finalBlock) {
          if (!zlibSeen) {
            done = true;
            return 0;
          }
          state = kZlibTrailer;
          break;
        }
        if (!need(3, in, end)) return 0;
        finalBlock = take(1) != 0;
        switch (take(2)) {
          case 0:
            take(bitCount & 7);
            state = kStoredLength;
            break;
          case 1:
            litTable = &kFixedLiteralTable;
            distTable = &kFixedDistanceTable;
            m_litPending = false;
            m_distPending = false;
            m_fastReady = false;
            state = kLiteralLength;
            break;
          case 2:
            state = kDynamicCounts;
            break;
          default:
            // Reserved type 3: nothing follows; the next bits are the next
            // block header.
            break;
        }
        break;

      case kDynamicCounts:
        if (!need(14, in, end)) return 0;
        hlit = static_cast<std::int32_t>(take(5)) + 257;
        hdist = static_cast<std::int32_t>(take(5)) + 1;
        hclen = static_cast<std::int32_t>(take(4)) + 4;
        if (hlit > 286 || (!deflate64() && hdist > inflate_detail::kDeflateDistanceSymbols)) {
          sink.log->logDataInt("hlit", hlit);
          sink.log->logDataInt("hdist", hdist);
          return kTooManyCodes;
        }
        lengthIndex = 0;
        std::memset(codeLenLengths, 0, sizeof codeLenLengths);
        state = kCodeLengthCode;
        break;

      case kCodeLengthCode:
        while (lengthIndex < hclen) {
          if (!need(3, in, end)) return 0;
          codeLenLengths[kCodeLengthOrder[lengthIndex++]] = static_cast<std::uint8_t>(take(3));
        }
        codeLenTable = buildHuffTable(codeLenLengths, 19);
        if (codeLenTable == nullptr) return kBadCodeLengthCode;
        lengthIndex = 0;
        state = kCodeLengths;
        break;

      case kCodeLengths: {
        const std::int32_t err = readCodeLengths(in, end);
        if (err != 0) return err;
        if (state == kCodeLengths) return 0;
        break;
      }

      case kRepeatCount: {
        if (!need(repeatBits, in, end)) return 0;
        std::int32_t count = repeatBase + static_cast<std::int32_t>(take(repeatBits));
        const std::int32_t room = hlit + hdist - lengthIndex;
        if (count > room) count = room;
        std::memset(lengths + lengthIndex, repeatValue, static_cast<std::size_t>(count));
        lengthIndex += count;
        state = kCodeLengths;
        break;
      }

      case kLiteralLength: {
        if ((litTable == nullptr && !m_litPending) || (distTable == nullptr && !m_distPending))
          return kBadLiteralLengthCode;
        absorbSpans();
        if (end - in >= kFastInput && !m_exactTail) {
          const std::int32_t err = decodeFast(in, end, sink);
          if (err != 0) return err;
          if (state != kLiteralLength) break;
        }
        need(15, in, end);
        if (m_fastReady) {
          // The fast table when the bits held decide the code and its
          // extra bits: the decoding table is then not needed.
          const std::int32_t got = litLengthByFastTable(sink);
          if (got > 0) return got;
          if (got == 0) break;
        }
        if (!ensureLitTable()) return kBadLiteralLengthCode;
        const int sym = decodeSymbol(bitBuffer, bitCount, *litTable);
        if (sym == -1) return 0;
        if (sym < 0) return kBadLiteralLengthCode;
        if (sym < 256) {
          if (!putByte(static_cast<std::uint8_t>(sym), sink)) return kWindowWriteLiteral;
        } else if (sym == 256) {
          freeDynamicTables();
          state = kBlockHeader;
        } else if (sym <= 285) {
          symbol = sym;
          state = kLengthExtra;
        }
        // 286 and 287 (only the fixed code has them) mean nothing.
        break;
      }

      case kLengthExtra: {
        const auto& codes = deflate64() ? inflate_detail::kLengthCodes64 : inflate_detail::kLengthCodes;
        const inflate_detail::CodeBase c = codes[static_cast<std::size_t>(symbol - 257)];
        if (!need(c.extra, in, end)) return 0;
        matchLength = c.base + static_cast<std::int32_t>(take(c.extra));
        state = kDistance;
        break;
      }

      case kDistance: {
        need(15, in, end);
        if (m_fastReady) {
          const std::int32_t got = distanceByFastTable(sink);
          if (got > 0) return got;
          if (got == 0) break;
        }
        if (!ensureDistTable()) return kBadDistanceCode;
        const int sym = decodeSymbol(bitBuffer, bitCount, *distTable);
        if (sym == -1) return 0;
        if (sym < 0) return kBadDistanceCode;
        if (!deflate64() && sym >= inflate_detail::kDeflateDistanceSymbols) return kBadDistanceSymbol;
        symbol = sym;
        state = kDistanceExtra;
        break;
      }

      case kDistanceExtra: {
        const inflate_detail::CodeBase c = kDistanceCodes[static_cast<std::size_t>(symbol)];
        if (!need(c.extra, in, end)) return 0;
        const std::uint32_t distance = c.base + take(c.extra);
        state = kLiteralLength;
        const std::int32_t err = copyMatch(distance, static_cast<std::uint32_t>(matchLength), sink);
        if (err != 0) return err;
        break;
      }

      case kStoredLength:
        if (!need(16, in, end)) return 0;
        storedLeft = static_cast<std::int32_t>(take(16));
        state = kStoredCheck;
        break;

      case kStoredCheck:
        if (!need(16, in, end)) return 0;
        if (take(16) != (static_cast<std::uint32_t>(storedLeft) ^ 0xFFFF)) return kBadStoredLength;
        state = storedLeft == 0 ? kBlockHeader : kStoredBytes;
        break;

      case kStoredBytes: {
        const std::int32_t err = copyStored(in, end, sink);
        if (err != 0) return err;
        if (storedLeft > 0) return 0;
        state = kBlockHeader;
        break;
      }

      case kZlibTrailer: {
        // The trailer stays in the bit buffer: it counts as unused input.
        take(bitCount & 7);
        if (!need(32, in, end)) return 0;
        const auto t = static_cast<std::uint32_t>(bitBuffer);
        trailerAdler = (t & 0xFF) << 24 | (t & 0xFF00) << 8 | (t >> 8 & 0xFF00) | t >> 24;
        done = true;
        return 0;
      }

      default:
        return kBadZlibHeader;
    }
  }
}

bool InflateEngine::inflateBlock(const void* data, std::int32_t length, std::int32_t* unused, Output* output,
                                 ProgressMonitor* monitor, LogSink* log) {
  QuietFallback fallback(log);
  if (unused != nullptr) *unused = 0;
  if (errorNum != 0) {
    log->logDataInt("decodeErrNum", errorNum);
    log->logError("The inflate stream already failed.");
    return false;
  }
  if (window == nullptr && windowPos == 0 && !allocateWindow()) return false;
  windowSize = m_allocatedWindow;
  const auto* in = static_cast<const std::uint8_t*>(data);
  if (in == nullptr || length < 0) length = 0;
  const std::uint8_t* const end = in + length;
  const Sink sink{output, monitor, log};
  if (!done) {
    m_pieceStart = in;
    const std::int32_t err = run(in, end, sink);
    // A finished stream never looks back, so its stored bytes need no copy
    // in the window.
    if (done) {
      dropSpans();
    } else {
      absorbSpans();
    }
    if (err != 0) {
      fail(err, log);
      return false;
    }
  }
  if (!flush(sink)) {
    errorNum = kWindowWriteLiteral;
    log->logError("Failed to flush to output.");
    return false;
  }
  if (done && unused != nullptr) *unused = static_cast<std::int32_t>(end - in) + bitCount / 8;
  return true;
}
