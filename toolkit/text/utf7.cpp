// UTF-7 (RFC 2152) to and from UTF-16 in host order, and its ampersand
// variant ("&" starts a run, the alphabet ends in "+,"). The character
// tables are constants, so that no first use has to fill them.
#include "toolkit/core/byte_buffer.h"
#include "toolkit/text/codec_stage.h"
#include "toolkit/text/stateful_coders.h"

namespace {

struct Utf7Tables {
  bool mustShift[128];  // a unit below 0x80 that is written in base64
  std::int16_t value[128];  // base64 value, -1 for none
  char alphabet[65];
  char shift;
};

constexpr bool inSet(const char* set, int c) {
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}

constexpr Utf7Tables makeTables(const char* direct, const char* alphabet, char shift, bool optionalDirect) {
  Utf7Tables t{};
  constexpr char kSpace[] = " \t\r\n";
  constexpr char kOptional[] = "!\\\"#$%*;<=>@[]^`{|}";
  for (int c = 0; c < 128; ++c) {
    t.mustShift[c] = !(inSet(direct, c) || inSet(kSpace, c) || (optionalDirect && inSet(kOptional, c)));
    t.value[c] = -1;
  }
  for (int k = 0; k < 64; ++k) {
    t.alphabet[k] = alphabet[k];
    t.value[static_cast<unsigned char>(alphabet[k])] = static_cast<std::int16_t>(k);
  }
  t.alphabet[64] = 0;
  t.shift = shift;
  return t;
}

// The standard encoder writes the optional characters in base64; the
// ampersand encoder writes them directly.
constexpr Utf7Tables kStandard =
    makeTables("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:?",
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", '+', false);
constexpr Utf7Tables kAmpersand =
    makeTables("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-.,:?_+!",
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,", '&', true);

using Out = codec_stage::BufferOut<256>;

bool encode(const Utf7Tables& t, const std::uint8_t* p, std::uint32_t n, ByteBuffer& out) {
  std::uint32_t units = p ? n / 2 : 0;
  if (units == 0) return true;
  std::uint32_t k = 0;
  if ((p[0] | (p[1] << 8)) == 0xFEFF) k = 1;  // a byte-order mark is not written
  Out o(out);
  bool shifted = false;
  std::uint32_t bits = 0, count = 0;
  auto flushBits = [&] {
    while (count >= 6) {
      count -= 6;
      o.put(static_cast<std::uint8_t>(t.alphabet[(bits >> count) & 63]));
    }
  };
  for (; k < units; ++k) {
    const std::uint32_t u = p[2 * k] | (p[2 * k + 1] << 8);
    const bool needsShift = u > 0x7F || t.mustShift[u];
    if (needsShift && !shifted) {
      o.put(static_cast<std::uint8_t>(t.shift));
      if (u == static_cast<std::uint32_t>(t.shift)) {
        o.put('-');  // "+-" is the plus sign itself
        continue;
      }
      shifted = true;
    }
    if (shifted) {
      if (needsShift) {
        bits = (bits << 16) | u;
        count += 16;
      } else {
        const std::uint32_t pad = (6 - count % 6) % 6;
        bits <<= pad;
        count += pad;
      }
      flushBits();
      if (!needsShift) {
        o.put('-');
        shifted = false;
      }
    }
    if (!needsShift) o.put(static_cast<std::uint8_t>(u));
  }
  if (shifted) {
    const std::uint32_t pad = (6 - count % 6) % 6;
    bits <<= pad;
    count += pad;
    flushBits();
    o.put('-');
  }
  return o.flush();
}

// Malformed input (an empty run other than "+-", a run whose last bits are
// not zero, a byte above 0x7F outside a run) is decoded as far as it goes
// and makes the result false.
bool decode(const Utf7Tables& t, bool ampersand, const std::uint8_t* p, std::uint32_t n, ByteBuffer& out) {
  if (!p || n == 0) return true;
  Out o(out);
  auto unit = [&](std::uint32_t u) {
    o.put(static_cast<std::uint8_t>(u));
    o.put(static_cast<std::uint8_t>(u >> 8));
  };
  bool ok = true, shifted = false, first = false, wroteOne = false;
  std::uint32_t bits = 0, count = 0;
  for (std::uint32_t i = 0; i < n;) {
    std::uint8_t c = p[i];
    if (shifted) {
      const bool ends = c > 0x7F || t.value[c] < 0;
      if (!ends) {
        bits = (bits << 6) | static_cast<std::uint32_t>(t.value[c]);
        count += 6;
        first = false;
        ++i;
        if (count >= 16) {
          count -= 16;
          unit((bits >> count) & 0xFFFF);
          wroteOne = true;
        }
        if (i < n) continue;
        // The run ends with the input.
      }
      shifted = false;
      if (count > 0 && (bits & ((1u << count) - 1)) != 0) ok = false;  // bits left over
      bits = count = 0;
      if (ends && (c == '-' || (ampersand && c == '&'))) {
        const bool hyphen = c == '-';
        ++i;
        if (first && hyphen) {
          unit(static_cast<std::uint8_t>(t.shift));  // "+-"
          continue;
        }
        if (!wroteOne) ok = false;
        continue;
      }
      if (!wroteOne) ok = false;
      if (!ends) continue;
      // c is read again outside the run.
    }
    ++i;
    if (c == static_cast<std::uint8_t>(t.shift)) {
      shifted = first = true;
      wroteOne = false;
      if (i == n) ok = false;  // a shift character that starts nothing
      continue;
    }
    if (c > 0x7F) {
      ok = false;
      unit(0xFF00 | c);
    } else if (c != 0) {
      unit(c);
    }
  }
  return o.flush() && ok;
}

}  // namespace

bool utf16ToUtf7(const std::uint8_t* units, std::uint32_t n, ByteBuffer& out) {
  return encode(kStandard, units, n, out);
}

bool utf7ToUtf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  return decode(kStandard, false, bytes, n, out);
}

bool utf16ToUtf7Amp(const std::uint8_t* units, std::uint32_t n, ByteBuffer& out) {
  return encode(kAmpersand, units, n, out);
}

bool utf7AmpToUtf16(const std::uint8_t* bytes, std::uint32_t n, ByteBuffer& out) {
  return decode(kAmpersand, true, bytes, n, out);
}
