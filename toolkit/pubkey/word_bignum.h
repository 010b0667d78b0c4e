#pragma once
// WordBignum: one libtommath integer owned by the public-key layer, read
// from and written to big-endian bytes. Its digits are wiped when it is
// cleared, destroyed or moved to bigger storage: the number may be key
// material, and libtommath's own mp_clear and mp_grow leave the digits in
// freed memory.
#include <tommath.h>

#include <cstdint>

class ByteBuffer;

class WordBignum {
 public:
  WordBignum();
  WordBignum(const WordBignum&) = delete;
  WordBignum& operator=(const WordBignum&) = delete;
  ~WordBignum();

  // False when memory runs out; the number is then zero.
  bool fromBigEndianBytes(const void* bytes, std::uint32_t n);
  // Appends the minimal big-endian form; the number zero is one 0x00 byte.
  bool toBigEndianBytes(ByteBuffer& out) const;
  // Appends exactly n bytes, zeros in front; false when the number is longer.
  bool toFixedBigEndianBytes(std::uint32_t n, ByteBuffer& out) const;
  // Copies the number into an initialised mp_int.
  bool toMpInt(mp_int& out) const;
  bool fromMpInt(const mp_int& v);
  bool copyFrom(const WordBignum& other) { return fromMpInt(other.m_value); }
  // Wipes all allocated digits of v, then mp_clear.
  static void wipeAndClear(mp_int& v);

  void clear();
  bool isZero() const;
  int bitCount() const;
  bool ok() const { return m_ok; }
  const mp_int& value() const { return m_value; }
  mp_int& value() { return m_value; }

 private:
  // Room for at least digits, the old storage wiped when it moves.
  bool reserve(int digits);

  mp_int m_value;
  bool m_ok;
};
