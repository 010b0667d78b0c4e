// The fast loop of InflateEngine: literals and matches of one block while
// at least kFastInput bytes of input and kFastRoom bytes of buffer room are
// left, without returning to the state switch.
//
// The bit buffer is 64 bits wide and refilled with one unaligned load:
// the bytes that fit below bit 64 are ORed in above the bits held, and the
// count becomes 56..63. Bits above the count are copies of bits still to
// come (or zero), so ORing the same bytes in again changes nothing. One
// refill covers three literals of the fast table (33 bits) and the lookup
// of what follows, or a literal/length code with its extra bits; one more
// after a length covers the distance code, its extra bits and the lookup
// of the next code (39 bits; Deflate64's 16 length extra bits take a
// third refill). Lengths and distances come with their base and extra
// bits folded into the table entry (inflate_fast_table.h).
#include <atomic>
#include <bit>
#include <cstring>

#include "toolkit/compress/inflate_copy.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/inflate_fast_table.h"
#include "toolkit/compress/inflate_tables.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/log_sink.h"

namespace {

// Three literals and the longest plain match, with the copy's overshoot.
constexpr std::int32_t kFastRoom = 3 + 258 + 32;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

bool InflateEngine::allocateFastTables() {
  using namespace inflate_detail;
  if (m_fastTables == nullptr)
    m_fastTables = reinterpret_cast<std::uint32_t*>(
        allocBytes(sizeof(std::uint32_t) * (kFastLitSize + kFastLitSubSize + kFastDistSize)));
  return m_fastTables != nullptr;
}

bool InflateEngine::prepareFastTables() {
  using namespace inflate_detail;
  const bool d64 = deflate64();
  if (litTable == &kFixedLiteralTable) {
    m_fastLit = (d64 ? kFastFixedLit64 : kFastFixedLit).entries;
  } else {
    if (!allocateFastTables()) return false;
    if (!m_litPending || !buildFastLit(lengths, hlit, d64, m_fastTables)) {
      if (!ensureLitTable()) return false;
      deriveFastLit(*litTable, d64, m_fastTables);
    }
    m_fastLit = m_fastTables;
  }
  if (distTable == &kFixedDistanceTable) {
    m_fastDist = (d64 ? kFastFixedDist64 : kFastFixedDist).entries;
    m_fastDistMask = static_cast<std::uint32_t>(distTable->mask);
  } else {
    if (!allocateFastTables()) return false;
    std::uint32_t* const dist = m_fastTables + kFastLitSize + kFastLitSubSize;
    if (m_distPending && buildFastDist(lengths + hlit, hdist, dist)) {
      m_fastDistMask = (1u << kFastDistBits) - 1;
    } else {
      if (!ensureDistTable() || distTable->count > kFastDistSize) return false;
      deriveFastDist(*distTable, d64, kBadDistanceCode, kBadDistanceSymbol, dist);
      m_fastDistMask = static_cast<std::uint32_t>(distTable->mask);
    }
    m_fastDist = dist;
  }
  m_fastReady = true;
  return true;
}

__attribute__((always_inline)) inline std::int32_t InflateEngine::fastLoop(const std::uint8_t*& inRef,
                                                                           const std::uint8_t* end,
                                                                           const Sink& sink) {
  using namespace inflate_detail;
  static_assert(std::endian::native == std::endian::little, "the refill loads little-endian words");
  const std::uint8_t* in = inRef;
  const std::uint8_t* const inLimit = end - kFastInput;
  std::uint64_t bb = bitBuffer;
  unsigned bc = static_cast<unsigned>(bitCount);
  std::uint8_t* win = window;
  std::uint8_t* out = win + windowPos;
  std::uint8_t* outLimit = win + m_limit - kFastRoom;
  const std::uint32_t* const flit = m_fastLit;
  const std::uint32_t* const fdist = m_fastDist;
  constexpr std::uint64_t kLitMask = kFastLitSize - 1;
  // The block's table, for the entries that send there; none is built for
  // a complete code, whose long codes are in the fast table's sub-levels.
  const HuffEntry* const lit = litTable != nullptr ? litTable->entries : nullptr;
  const std::uint64_t litMask = litTable != nullptr ? static_cast<std::uint32_t>(litTable->mask) : 0;
  const std::uint64_t distMask = m_fastDistMask;
  const bool d64 = deflate64();
  const CodeBase* const lengthCodes = d64 ? kLengthCodes64.data() : kLengthCodes.data();
  std::int32_t err = 0;

  auto refill = [&] {
    bb |= load64(in) << bc;
    in += (63 - bc) >> 3;
    bc |= 56;
  };
  auto consume = [&](unsigned n) {
    bb >>= n;
    bc -= n;
  };
  // Base plus the extra bits above the code's.
  auto value = [&](std::uint32_t e) {
    return (e >> 16) + static_cast<std::uint32_t>((bb & ((1ull << (e & 0xFF)) - 1)) >> ((e >> 8) & 0xF));
  };

  if (in > inLimit) return 0;
  // The entry of the next code is looked up ahead, while the previous
  // match is copied; a refill leaves it valid, since it only adds bits
  // above those held. At the top of the loop at least 11 bits are held.
  refill();
  std::uint32_t e = flit[bb & kLitMask];
  while (in <= inLimit) {
    if (out > outLimit) {
      windowPos = static_cast<std::int32_t>(out - win);
      const bool room = makeRoom(kFastRoom, sink);
      if (!room && m_memory == nullptr) {
        err = kWindowWriteLiteral;
        break;
      }
      win = window;
      out = win + windowPos;
      outLimit = win + m_limit - kFastRoom;
      // The end of a memory that cannot grow is left to the states, which
      // fail only when a byte finds no room.
      if (!room || m_exactTail || out > outLimit) break;
    }
    refill();
    // Up to three literals of at most kFastLitBits each from one refill.
    if (e & kFastLiteral) {
      consume(e & 0xFF);
      *out++ = static_cast<std::uint8_t>(e >> 16);
      e = flit[bb & kLitMask];
      if (e & kFastLiteral) {
        consume(e & 0xFF);
        *out++ = static_cast<std::uint8_t>(e >> 16);
        e = flit[bb & kLitMask];
        if (e & kFastLiteral) {
          consume(e & 0xFF);
          *out++ = static_cast<std::uint8_t>(e >> 16);
          e = flit[bb & kLitMask];
          continue;
        }
      }
    }
    // At least 23 bits are held here.
    std::uint32_t length;
    if ((e & (kFastSlow | kFastEnd)) == 0) {
      // Deflate64's 16 extra bits may pass what is held.
      if (d64) refill();
      length = value(e);
      consume(e & 0xFF);
    } else if (e & kFastEnd) {
      consume(e & 0xFF);
      freeDynamicTables();
      state = kBlockHeader;
      break;
    } else if (e & 0xFF) {
      // A code longer than the fast table's first level: its sub-level
      // holds a literal, the end of the block or a length.
      refill();
      const std::uint32_t s = flit[(e >> 16) + ((bb >> kFastLitBits) & ((1u << ((e >> 8) & 0xF)) - 1))];
      consume(kFastLitBits);
      if (s & kFastLiteral) {
        consume(s & 0xFF);
        *out++ = static_cast<std::uint8_t>(s >> 16);
        e = flit[bb & kLitMask];
        continue;
      }
      if (s & kFastEnd) {
        consume(s & 0xFF);
        freeDynamicTables();
        state = kBlockHeader;
        break;
      }
      length = value(s);
      consume(s & 0xFF);
    } else {
      // A long code, symbol 286 or 287, or a bad code: the block's table.
      refill();
      HuffEntry h = lit[bb & litMask];
      if (h.isLink()) {
        const unsigned rootBits = h.bits();
        h = lit[h.subIndex() + ((bb >> rootBits) & h.subMask())];
        consume(rootBits);
      }
      if (h.isEmpty()) {
        err = kBadLiteralLengthCode;
        break;
      }
      consume(h.bits());
      const unsigned sym = h.v >> 16;
      if (sym < 256 || sym > 285) {
        if (sym < 256) *out++ = static_cast<std::uint8_t>(sym);
        e = flit[bb & kLitMask];
        continue;
      }
      if (sym == 256) {
        freeDynamicTables();
        state = kBlockHeader;
        break;
      }
      const CodeBase lc = lengthCodes[sym - 257];
      length = lc.base + static_cast<std::uint32_t>(bb & ((1u << lc.extra) - 1));
      consume(lc.extra);
    }
    refill();

    std::uint32_t d = fdist[bb & distMask];
    if (d & (kFastLink | kFastEnd)) {
      if (d & kFastLink) {
        const unsigned rootBits = d & 0xFF;
        d = fdist[(d >> 16) + ((bb >> rootBits) & ((1u << ((d >> 8) & 0xF)) - 1))];
        consume(rootBits);
      }
      if (d & kFastEnd) {
        err = static_cast<std::int32_t>(d >> 16);
        break;
      }
    }
    const std::uint32_t distance = value(d);
    consume(d & 0xFF);
    e = flit[bb & kLitMask];
    if (distance > static_cast<std::uint64_t>(out - win)) {
      sink.log->logDataInt("distance", static_cast<std::int32_t>(distance));
      err = kDistanceTooFarBack;
      break;
    }
    if (length > 258) {
      // Deflate64's long matches may pass the buffer's end.
      windowPos = static_cast<std::int32_t>(out - win);
      err = copyMatch(distance, length, sink);
      win = window;
      out = win + windowPos;
      if (err != 0) break;
      outLimit = win + m_limit - kFastRoom;
      if (m_exactTail) break;
      continue;
    }
    copyMatchBytes(out, distance, length);
    out += length;
  }

  windowPos = static_cast<std::int32_t>(out - win);
  bitBuffer = bb & ((1ull << bc) - 1);
  bitCount = static_cast<std::int32_t>(bc);
  inRef = in;
  return err;
}

namespace {

bool cpuHasBmi2() {
#if defined(__x86_64__)
  static const bool bmi2 = __builtin_cpu_supports("bmi2");
  return bmi2;
#else
  return false;
#endif
}

std::atomic<InflateEngine::FastLoop> g_fastLoop{cpuHasBmi2() ? InflateEngine::FastLoop::kBmi2
                                                             : InflateEngine::FastLoop::kPortable};

}  // namespace

bool InflateEngine::fastLoopAvailable(FastLoop kind) { return kind == FastLoop::kPortable || cpuHasBmi2(); }

bool InflateEngine::setFastLoop(FastLoop kind) {
  if (!fastLoopAvailable(kind)) return false;
  g_fastLoop.store(kind, std::memory_order_relaxed);
  return true;
}

InflateEngine::FastLoop InflateEngine::currentFastLoop() { return g_fastLoop.load(std::memory_order_relaxed); }

std::int32_t InflateEngine::decodeFast(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink) {
  if (!m_fastReady && !prepareFastTables()) return 0;
  return currentFastLoop() == FastLoop::kBmi2 ? decodeFastBmi2(in, end, sink) : decodeFastPortable(in, end, sink);
}

std::int32_t InflateEngine::decodeFastPortable(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink) {
  return fastLoop(in, end, sink);
}

#if defined(__x86_64__)
// The same loop with shifts that take their count from any register.
__attribute__((target("bmi2"))) std::int32_t InflateEngine::decodeFastBmi2(const std::uint8_t*& in,
                                                                          const std::uint8_t* end, const Sink& sink) {
  return fastLoop(in, end, sink);
}
#else
std::int32_t InflateEngine::decodeFastBmi2(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink) {
  return fastLoop(in, end, sink);
}
#endif
