// The fast loop of InflateEngine: literals and matches of one block while
// at least kFastInput bytes of input and kFastRoom bytes of buffer room are
// left, without returning to the state switch.
//
// The bit buffer is 64 bits wide and refilled with one unaligned load:
// the bytes that fit below bit 64 are ORed in above the bits held, and the
// count becomes 56..63. Bits above the count are copies of bits still to
// come (or zero), so ORing the same bytes in again changes nothing. One
// refill covers a literal/length code and the next lookup (30 bits); one
// more before the length covers length extra bits, distance code and
// distance extra bits (45 bits with Deflate64's 16 and 14 extra bits).
#include <bit>
#include <cstring>

#include "toolkit/compress/inflate_copy.h"
#include "toolkit/compress/inflate_engine.h"
#include "toolkit/compress/inflate_tables.h"
#include "toolkit/core/log_sink.h"

namespace {

// Two literals and the longest plain match, with the copy's overshoot.
constexpr std::int32_t kFastRoom = 2 + 258 + 32;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

std::int32_t InflateEngine::decodeFast(const std::uint8_t*& inRef, const std::uint8_t* end, const Sink& sink) {
  static_assert(std::endian::native == std::endian::little, "the refill loads little-endian words");
  const std::uint8_t* in = inRef;
  const std::uint8_t* const inLimit = end - kFastInput;
  std::uint64_t bb = bitBuffer;
  unsigned bc = static_cast<unsigned>(bitCount);
  std::uint8_t* win = window;
  std::uint8_t* out = win + windowPos;
  std::uint8_t* outLimit = win + m_limit - kFastRoom;
  const HuffEntry* const lit = litTable->entries;
  const std::uint64_t litMask = static_cast<std::uint32_t>(litTable->mask);
  const HuffEntry* const dist = distTable->entries;
  const std::uint64_t distMask = static_cast<std::uint32_t>(distTable->mask);
  const inflate_detail::CodeBase* const lengthCodes =
      deflate64() ? inflate_detail::kLengthCodes64.data() : inflate_detail::kLengthCodes.data();
  const unsigned distSymbols = deflate64() ? 32 : inflate_detail::kDeflateDistanceSymbols;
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
    HuffEntry e = lit[bb & litMask];
    if (e.v < HuffEntry::kLiteralLimit) {
      consume(e.bits());
      *out++ = static_cast<std::uint8_t>(e.v >> 16);
      e = lit[bb & litMask];
      if (e.v < HuffEntry::kLiteralLimit) {
        consume(e.bits());
        *out++ = static_cast<std::uint8_t>(e.v >> 16);
        continue;
      }
    }
    if (e.isLink()) {
      const unsigned rootBits = e.bits();
      e = lit[e.subIndex() + ((bb >> rootBits) & e.subMask())];
      consume(rootBits);
    }
    if (e.isEmpty()) {
      err = kBadLiteralLengthCode;
      break;
    }
    consume(e.bits());
    const unsigned sym = e.v >> 16;
    if (sym < 256) {
      *out++ = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 256) {
      freeDynamicTables();
      state = kBlockHeader;
      break;
    }
    if (sym > 285) continue;

    refill();
    const inflate_detail::CodeBase lc = lengthCodes[sym - 257];
    const std::uint32_t length = lc.base + static_cast<std::uint32_t>(bb & ((1u << lc.extra) - 1));
    consume(lc.extra);

    e = dist[bb & distMask];
    if (e.isLink()) {
      const unsigned rootBits = e.bits();
      e = dist[e.subIndex() + ((bb >> rootBits) & e.subMask())];
      consume(rootBits);
    }
    if (e.isEmpty()) {
      err = kBadDistanceCode;
      break;
    }
    consume(e.bits());
    const unsigned dsym = e.v >> 16;
    if (dsym >= distSymbols) {
      err = kBadDistanceSymbol;
      break;
    }
    const inflate_detail::CodeBase dc = inflate_detail::kDistanceCodes[dsym];
    const std::uint32_t distance = dc.base + static_cast<std::uint32_t>(bb & ((1u << dc.extra) - 1));
    consume(dc.extra);
    if (distance > static_cast<std::uint64_t>(out - win)) {
      sink.log->logDataInt("distance", static_cast<std::int32_t>(distance));
      err = kDistanceTooFarBack;
      break;
    }
    if (length > 258) {
      // Deflate64's long matches may pass the buffer's end.
      windowPos = static_cast<std::int32_t>(out - win);
      err = copyMatch(distance, length, sink);
      if (err != 0) break;
      win = window;
      out = win + windowPos;
      outLimit = win + m_limit - kFastRoom;
      if (m_exactTail) break;
      continue;
    }
    inflate_detail::copyMatchBytes(out, distance, length);
    out += length;
  }

  windowPos = static_cast<std::int32_t>(out - win);
  bitBuffer = bb & ((1ull << bc) - 1);
  bitCount = static_cast<std::int32_t>(bc);
  inRef = in;
  return err;
}
