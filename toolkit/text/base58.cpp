// Base58 with the Bitcoin alphabet: schoolbook base conversion between
// bytes and base-58 digits, quadratic in the length (hence the bound).
#include <cstring>
#include <memory>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"
#include "toolkit/core/log_sink.h"
#include "toolkit/text/text_codec.h"

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr std::uint32_t kLimb = 58u * 58 * 58 * 58 * 58;

constexpr struct DigitTable {
  signed char v[128];
  constexpr DigitTable() : v() {
    for (auto& x : v) x = -1;
    for (int i = 0; i < 58; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
} kDigits;

bool fail(LogSink* log, const char* message) {
  if (log) log->logError(message);
  return false;
}

template <class T>
std::unique_ptr<T[]> zeroed(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

}  // namespace

bool TextCodec::encodeBase58(const void* bytes, std::uint32_t n, CharBuilder& out, LogSink* log) {
  return encodeBase58Impl(bytes, n, out, log);
}

bool TextCodec::encodeBase58Impl(const void* bytes, std::uint32_t n, CharBuilder& out, LogSink* log) {
  if (!bytes || n == 0) return true;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::uint32_t zeros = 0;
  while (zeros < n && p[zeros] == 0) ++zeros;
  if (n - zeros > kMaxBase58Bytes) return fail(log, "base58 input too long");

  // log(256) / log(58) < 1.38: room for every digit of the number, held as
  // limbs of five digits each and fed three bytes at a time.
  const std::uint32_t size = (n - zeros) * 138 / 100 + 1;
  const std::uint32_t limbs = size / 5 + 1;
  auto limb = zeroed<std::uint32_t>(limbs);
  auto digits = zeroed<char>(std::size_t(limbs) * 5);
  if (!limb || !digits) return false;
  std::uint32_t front = limbs - 1;  // the most significant limb reached so far
  for (std::uint32_t i = zeros; i < n;) {
    const std::uint32_t k = n - i < 3 ? n - i : 3;
    std::uint64_t carry = 0;
    for (std::uint32_t b = 0; b < k; ++b) carry = carry << 8 | p[i + b];
    i += k;
    const std::uint32_t shift = 8 * k;
    std::uint32_t j = limbs - 1;
    for (;; --j) {
      carry += static_cast<std::uint64_t>(limb[j]) << shift;
      limb[j] = static_cast<std::uint32_t>(carry % kLimb);
      carry /= kLimb;
      if (j == 0 || (j <= front && carry == 0)) break;
    }
    front = j;
  }
  for (std::uint32_t j = 0; j < limbs; ++j)
    for (std::uint32_t v = limb[j], d = 5; d-- > 0; v /= 58) digits[j * 5 + d] = kAlphabet[v % 58];
  std::uint32_t first = 0;
  while (first < limbs * 5 && digits[first] == '1') ++first;
  return out.appendFill('1', zeros) && out.appendN(digits.get() + first, limbs * 5 - first);
}

bool TextCodec::decodeBase58(const char* text, ByteBuffer& out, LogSink* log) {
  if (!text) return true;
  std::uint32_t ones = 0;
  while (text[ones] == '1') ++ones;
  // No more digits than the encoder writes for kMaxBase58Bytes bytes (the
  // time is bounded before the work starts).
  const std::size_t digits = std::strlen(text + ones);
  if (digits > kMaxBase58Bytes * 138 / 100 + 1) return fail(log, "base58 input too long");
  // log(58) / log(256) < 0.733.
  const std::uint32_t capacity = static_cast<std::uint32_t>(digits * 733 / 1000 + 1);
  std::uint32_t length = capacity;
  auto area = zeroed<std::uint8_t>(length);
  if (!area) return false;
  if (!base58ToBinary(text, area.get(), &length, log)) return false;
  // What decodes here encodes again.
  const std::uint32_t significant = length - ones;
  if (significant > kMaxBase58Bytes) return fail(log, "base58 input too long");
  return out.appendFill(0, ones) && out.append(area.get() + (capacity - significant), significant);
}

bool TextCodec::base58ToBinary(const char* text, std::uint8_t* area, std::uint32_t* length, LogSink* log) {
  if (!text || !area || !length) return false;
  const std::uint32_t capacity = *length;
  const std::uint32_t words = (capacity + 3) / 4;
  const std::uint32_t partial = capacity % 4;
  // The bytes of the first word that lie outside the area.
  const std::uint32_t topMask = partial ? 0xFFFFFFFFu << (8 * partial) : 0;
  auto number = zeroed<std::uint32_t>(words ? words : 1);
  if (!number) return false;

  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::uint32_t ones = 0;
  while (*s == '1') {
    ++ones;
    ++s;
  }
  // Up to five digits at a time (58^5 < 2^30). The number only grows, so a
  // group that overflows the area is where the digit-by-digit reading
  // would overflow: with a partial first word always through its top
  // bytes (error 4), else out of the first word (error 3).
  while (*s) {
    std::uint32_t multiplier = 1, add = 0;
    const char* bad = nullptr;
    for (int k = 0; k < 5 && *s; ++k, ++s) {
      if (*s & 0x80) {
        bad = "base58 decode error 1";
        break;
      }
      const int digit = kDigits.v[*s];
      if (digit < 0) {
        bad = "base58 decode error 2";
        break;
      }
      multiplier *= 58;
      add = add * 58 + static_cast<std::uint32_t>(digit);
    }
    if (multiplier > 1) {
      std::uint64_t carry = add;
      for (std::uint32_t j = words; j-- > 0;) {
        carry += static_cast<std::uint64_t>(number[j]) * multiplier;
        number[j] = static_cast<std::uint32_t>(carry);
        carry >>= 32;
      }
      if (carry || (words && (number[0] & topMask)))
        return fail(log, partial ? "base58 decode error 4" : "base58 decode error 3");
    }
    if (bad) return fail(log, bad);
  }

  std::uint8_t* at = area;
  for (std::uint32_t j = 0; j < words; ++j) {
    for (std::uint32_t b = (j == 0 && partial ? partial : 4); b-- > 0;)
      *at++ = static_cast<std::uint8_t>(number[j] >> (8 * b));
  }
  std::uint32_t leading = 0;
  while (leading < capacity && area[leading] == 0) ++leading;
  *length = capacity - leading + ones;
  return true;
}
