/*
 * Holds one libtommath integer and wipes its digit memory before giving it back. m_ok tells
 * whether m_value has storage: it is set by mp_init, turns false for good when reserve gets no
 * memory, and is tested by the conversions before they touch the digits. Loads call reserve first,
 * so libtommath finds room enough and need not grow the number itself.
 */
#include "toolkit/pubkey/word_bignum.h"

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/heap_block.h"
#include "toolkit/core/mp_util.h"

WordBignum::WordBignum() : m_ok(mp_init(&m_value) == MP_OKAY) {}

WordBignum::~WordBignum() {
  if (m_ok) wipeAndClear(m_value);
}

void WordBignum::wipeAndClear(mp_int& v) {
  if (v.dp) secureZero(v.dp, std::size_t(v.alloc) * sizeof(mp_digit));
  mp_clear(&v);
}

// The old value is lost when the storage moves, so the caller must store a new one next.
bool WordBignum::reserve(int digits) {
  if (!m_ok) return false;
  if (m_value.alloc >= digits) return true;
  wipeAndClear(m_value);
  m_ok = mp_init_size(&m_value, digits) == MP_OKAY;
  return m_ok;
}

bool WordBignum::fromBigEndianBytes(const void* bytes, std::uint32_t n) {
  if (!m_ok) return false;
  if (!bytes || n == 0) {
    mp_zero(&m_value);
    return true;
  }
  // Bits rounded up to whole digits, plus a spare: with 60-bit digits, 32 bytes need 5 and 6 are
  // reserved.
  if (!reserve(int((std::uint64_t(n) * 8 + MP_DIGIT_BIT - 1) / MP_DIGIT_BIT) + 1)) return false;
  if (mp_from_ubin(&m_value, static_cast<const unsigned char*>(bytes), n) == MP_OKAY) return true;
  mp_zero(&m_value);
  return false;
}

bool WordBignum::toBigEndianBytes(ByteBuffer& out) const {
  if (!m_ok) return false;
  if (mp_iszero(&m_value)) return out.appendByte(0);
  return MpUtil::toUnsignedBytes(m_value, out);
}

bool WordBignum::toFixedBigEndianBytes(std::uint32_t n, ByteBuffer& out) const {
  if (!m_ok) return false;
  const std::size_t len = mp_ubin_size(&m_value);
  if (len > n) return false;
  if (!out.appendFill(0, n - std::uint32_t(len))) return false;
  return MpUtil::toUnsignedBytes(m_value, out);
}

bool WordBignum::toMpInt(mp_int& out) const { return m_ok && mp_copy(&m_value, &out) == MP_OKAY; }

bool WordBignum::fromMpInt(const mp_int& v) {
  if (&v == &m_value) return m_ok;
  return reserve(v.used) && mp_copy(&v, &m_value) == MP_OKAY;
}

void WordBignum::clear() {
  if (!m_ok) return;
  // Every allocated digit, not only the used ones; the storage stays for
  // the next number.
  secureZero(m_value.dp, std::size_t(m_value.alloc) * sizeof(mp_digit));
  mp_zero(&m_value);
}

// A number without storage counts as zero, in line with bitCount.
bool WordBignum::isZero() const { return !m_ok || mp_iszero(&m_value); }

int WordBignum::bitCount() const { return m_ok ? mp_count_bits(&m_value) : 0; }
