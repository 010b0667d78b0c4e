/*
 * Converts between big-endian bytes, libtommath integers and decimal text. Both decimal directions
 * hold the number in an MpScope, which releases it on every return path, and append their result
 * to the caller's buffer. Leading zero bytes do not survive a round trip: 00 01 becomes "1", which
 * reads back as 01.
 */
#include "toolkit/core/mp_util.h"

#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/heap_block.h"

namespace {

// One mp_int for the length of a scope (mp_clear zeroes its digits: the
// numbers may be key material).
class MpScope {
 public:
  MpScope() : m_ok(mp_init(&value) == MP_OKAY) {}
  MpScope(const MpScope&) = delete;
  MpScope& operator=(const MpScope&) = delete;
  ~MpScope() {
    if (m_ok) mp_clear(&value);
  }
  bool ok() const { return m_ok; }
  mp_int value;

 private:
  bool m_ok;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

namespace MpUtil {

bool toUnsignedBytes(const mp_int& v, ByteBuffer& out) {
  if (!v.dp) return false;
  const std::size_t n = mp_ubin_size(&v);
  // Zero has no magnitude bytes, so nothing is appended and the call succeeds.
  if (n == 0) return true;
  if (n > 0xFFFFFFF0u) return false;
  std::uint8_t* p = out.getAppendPtr(std::uint32_t(n));
  if (!p) return false;
  std::size_t written = 0;
  if (mp_to_ubin(&v, p, n, &written) != MP_OKAY) return false;
  // The size grows after the conversion has succeeded, so a failed one adds nothing to the buffer.
  out.addToSize(std::uint32_t(written));
  return true;
}

bool appendDecimal(const void* bytes, std::uint32_t n, CharBuilder& out) {
  if (!bytes || n == 0) return true;
  if (n > kMaxDecimalBytes) return false;
  MpScope a;
  if (!a.ok() || mp_from_ubin(&a.value, static_cast<const unsigned char*>(bytes), n) != MP_OKAY) return false;
  int size = 0;
  if (mp_radix_size(&a.value, 10, &size) != MP_OKAY || size <= 0) return false;
  char* text = static_cast<char*>(heapBlockAlloc(std::size_t(size)));
  if (!text) return false;
  std::size_t written = 0;
  bool ok = mp_to_radix(&a.value, text, std::size_t(size), &written, 10) == MP_OKAY;
  // written counts the NUL.
  if (ok) ok = out.appendN(text, std::uint32_t(written ? written - 1 : 0));
  heapBlockFree(text);
  return ok;
}

bool appendDecimalBytes(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text) return false;
  std::uint32_t a = 0, b = n;
  while (a < b && isBlank(text[a])) ++a;
  while (b > a && isBlank(text[b - 1])) --b;
  if (a == b || b - a > kMaxDecimalDigits) return false;
  // The digit test also keeps out a sign, which mp_read_radix would accept.
  for (std::uint32_t i = a; i < b; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // mp_read_radix reads a NUL-terminated text.
  char* digits = static_cast<char*>(heapBlockAlloc(std::size_t(b - a) + 1));
  if (!digits) return false;
  for (std::uint32_t i = a; i < b; ++i) digits[i - a] = text[i];
  digits[b - a] = 0;
  MpScope v;
  // v.ok() stands first so that an mp_int that failed to initialise is not used.
  const bool ok = v.ok() && mp_read_radix(&v.value, digits, 10) == MP_OKAY && toUnsignedBytes(v.value, out);
  // The digits may spell key material, so the copy is wiped before it is freed, after success and
  // failure alike.
  secureZero(digits, std::size_t(b - a) + 1);
  heapBlockFree(digits);
  return ok;
}

}  // namespace MpUtil
