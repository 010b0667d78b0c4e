// The encoder and decoder follow RFC 3492's loops, with the two quadratic
// steps replaced: the encoder counts the smaller code points before each
// position, and the decoder places the inserted code points, through a
// Fenwick tree over the positions.
#include "toolkit/text/punycode.h"

#include <algorithm>
#include <memory>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/cstring_utils.h"
#include "toolkit/core/multi_string.h"
#include "toolkit/text/codec_stage.h"
#include "toolkit/text/utf_helpers.h"

namespace {

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 0x80;
constexpr std::uint64_t kMax = 0xFFFFFFFFu;

template <class T>
std::unique_ptr<T[]> array(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n ? n : 1]());
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

// Counts over n slots that are each 0 or 1.
class SlotTree {
 public:
  bool init(std::uint32_t n, bool allSet) {
    m_n = n;
    m_tree = array<std::uint32_t>(std::size_t(n) + 1);
    if (!m_tree) return false;
    if (allSet)
      for (std::uint32_t i = 1; i <= n; ++i) m_tree[i] = i & (0u - i);
    return true;
  }
  void add(std::uint32_t slot, int delta) {
    for (std::uint32_t i = slot + 1; i <= m_n; i += i & (0u - i)) m_tree[i] += static_cast<std::uint32_t>(delta);
  }
  // The set slots below slot.
  std::uint32_t before(std::uint32_t slot) const {
    std::uint32_t sum = 0;
    for (std::uint32_t i = slot; i > 0; i -= i & (0u - i)) sum += m_tree[i];
    return sum;
  }
  // The k-th set slot (from 0); k must be below the number of set slots.
  std::uint32_t nth(std::uint32_t k) const {
    std::uint32_t pos = 0, step = 1;
    while (step <= m_n / 2) step <<= 1;
    for (; step; step >>= 1) {
      if (pos + step <= m_n && m_tree[pos + step] <= k) {
        pos += step;
        k -= m_tree[pos];
      }
    }
    return pos;
  }

 private:
  std::unique_ptr<std::uint32_t[]> m_tree;
  std::uint32_t m_n = 0;
};

using Stage64 = codec_stage::Stage<64, decltype(codec_stage::toBuffer(std::declval<ByteBuffer&>()))>;

bool put(Stage64& stage, char c) {
  stage.put(static_cast<std::uint8_t>(c));
  return stage.size() < 64 || stage.flush();
}

// The variable-length integer of delta.
bool putNumber(Stage64& stage, std::uint32_t q, std::uint32_t bias) {
  for (std::uint32_t k = kBase;; k += kBase) {
    const std::uint32_t t = threshold(k, bias);
    if (q < t) break;
    if (!put(stage, punycodeEncodeDigit(t + (q - t) % (kBase - t), false))) return false;
    q = (q - t) / (kBase - t);
  }
  return put(stage, punycodeEncodeDigit(q, false));
}

}  // namespace

std::uint32_t punycodeAdapt(std::uint32_t delta, std::uint32_t numPoints, bool firstTime) {
  delta = firstTime ? delta / kDamp : delta / 2;
  delta += delta / numPoints;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char punycodeEncodeDigit(std::uint32_t d, bool upperCase) {
  return static_cast<char>(d + 22 + (d < 26 ? 75 : 0) - (upperCase ? 32 : 0));
}

std::uint32_t punycodeDecodeDigit(std::uint32_t c) {
  if (c - '0' < 10) return c - '0' + 26;
  if (c - 'A' < 26) return c - 'A';
  if (c - 'a' < 26) return c - 'a';
  return kBase;
}

// The UTF forms are converted by the UTF helpers themselves, not through
// the charset converter, whose PDF pass-through would take a text that
// starts with "%PDF-1" for bytes already converted.
bool punycodeEncode(MultiString& source, MultiString& result, LogSink*) {
  ByteBuffer utf32, encoded;
  const CharBuilder& utf8 = source.getUtf8Sb();
  if (!utf32.ensureCapacity(4 * utf8.getSize())) return false;
  utf8ToUtf32(false, utf8.getString(), utf8.getSize(), utf32);
  if (!punycodeEncodeUtf32(utf32, encoded)) return false;
  return result.getUtf8SbRw().appendBuffer(encoded);
}

bool punycodeEncodeUtf32(const ByteBuffer& utf32, ByteBuffer& out) {
  out.clear();
  const std::uint32_t count = utf32.getSize() / 4;
  if (count == 0) return true;
  auto cp = array<std::uint32_t>(count);
  auto order = array<std::uint32_t>(count);
  SlotTree smaller;
  if (!cp || !order || !smaller.init(count, false)) return false;

  Stage64 stage(codec_stage::toBuffer(out));
  std::uint32_t extended = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    cp[i] = unpack32(isLittleEndianHost(), utf32.getData() + 4 * i);
    if (cp[i] < kInitialN) {
      if (!put(stage, static_cast<char>(cp[i]))) return false;
      smaller.add(i, 1);
    } else {
      order[extended++] = i;
    }
  }
  const std::uint32_t b = count - extended;
  if (b > 0 && !put(stage, '-')) return false;
  // The extended code points by value, then by position: the order in
  // which the encoder's rounds reach them.
  std::sort(order.get(), order.get() + extended,
            [&](std::uint32_t x, std::uint32_t y) { return cp[x] != cp[y] ? cp[x] < cp[y] : x < y; });

  std::uint64_t n = kInitialN, delta = 0;
  std::uint32_t h = b, bias = kInitialBias;
  for (std::uint32_t k = 0; k < extended;) {
    const std::uint32_t m = cp[order[k]];
    delta += (m - n) * (h + 1);
    n = m;
    const std::uint32_t first = k;
    std::uint32_t from = 0;
    for (; k < extended && cp[order[k]] == m; ++k) {
      const std::uint32_t at = order[k];
      delta += smaller.before(at) - smaller.before(from);
      if (delta > kMax) return false;
      if (!putNumber(stage, static_cast<std::uint32_t>(delta), bias)) return false;
      bias = punycodeAdapt(static_cast<std::uint32_t>(delta), h + 1, h == b);
      delta = 0;
      ++h;
      from = at + 1;
    }
    delta += smaller.before(count) - smaller.before(from);
    for (std::uint32_t j = first; j < k; ++j) smaller.add(order[j], 1);
    ++delta;
    ++n;
  }
  return stage.flush();
}

bool punycodeDecode(MultiString& source, MultiString& result, LogSink* log) {
  return punycodeDecodeImpl(source, result, log);
}

bool punycodeDecodeImpl(MultiString& source, MultiString& result, LogSink*) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(source.getUtf8());
  const std::uint32_t length = source.getUtf8Size();
  if (length == 0) return true;

  // A '-' at the very start is read as a digit (and is none).
  std::uint32_t b = length - 1;
  while (b > 0 && s[b] != '-') --b;
  ByteBuffer basic;
  if (b > 0) {
    // With the room taken first, false only says that ill-formed bytes
    // became U+FFFD.
    if (!basic.ensureCapacity(4 * b)) return false;
    utf8ToUtf32(false, s, b, basic);
  }
  std::uint32_t out = basic.getSize() / 4;

  // Each inserted code point and its position at the time of insertion.
  const std::uint32_t room = length - (b > 0 ? b + 1 : 0);
  auto value = array<std::uint32_t>(room);
  auto position = array<std::uint32_t>(room);
  if (!value || !position) return false;
  std::uint32_t inserted = 0;
  std::uint64_t n = kInitialN, i = 0;
  std::uint32_t bias = kInitialBias;
  for (std::uint32_t in = b > 0 ? b + 1 : 0; in < length;) {
    const std::uint64_t oldi = i;
    std::uint64_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= length) return false;
      const std::uint32_t digit = punycodeDecodeDigit(s[in++]);
      if (digit >= kBase) return false;
      if (digit > (kMax - i) / w) return false;
      i += digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (digit < t) break;
      if (w > kMax / (kBase - t)) return false;
      w *= kBase - t;
    }
    bias = punycodeAdapt(static_cast<std::uint32_t>(i - oldi), out + 1, oldi == 0);
    if (i / (out + 1) > kMax - n) return false;
    n += i / (out + 1);
    i %= out + 1;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    value[inserted] = static_cast<std::uint32_t>(n);
    position[inserted++] = static_cast<std::uint32_t>(i);
    ++i;
    ++out;
  }

  // Later insertions push earlier ones to the right: placed from the last
  // one back, each takes the free slot of its index, and the basic code
  // points fill the slots left, in order.
  auto slots = array<std::uint32_t>(out);
  auto taken = array<bool>(out);
  SlotTree freeSlots;
  if (!slots || !taken || !freeSlots.init(out, true)) return false;
  for (std::uint32_t k = inserted; k-- > 0;) {
    const std::uint32_t slot = freeSlots.nth(position[k]);
    freeSlots.add(slot, -1);
    slots[slot] = value[k];
    taken[slot] = true;
  }
  for (std::uint32_t slot = 0, next = 0; slot < out; ++slot)
    if (!taken[slot]) slots[slot] = unpack32(isLittleEndianHost(), basic.getData() + 4 * next++);

  ByteBuffer utf32, utf8;
  if (!utf32.ensureCapacity(4 * out)) return false;
  for (std::uint32_t slot = 0; slot < out; ++slot) {
    std::uint8_t bytes[4];
    pack32(isLittleEndianHost(), slots[slot], bytes);
    utf32.append(bytes, 4);
  }
  if (!utf32BufferToUtf8(utf32, utf8)) return false;
  return result.appendUtf8N(reinterpret_cast<const char*>(utf8.getData()), utf8.getSize());
}
