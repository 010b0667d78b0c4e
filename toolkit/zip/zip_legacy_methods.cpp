#include "toolkit/zip/zip_legacy_methods.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/log_sink.h"

namespace {

constexpr std::uint32_t kCodes = 8192;
constexpr std::uint16_t kRoot = 256;
constexpr std::uint16_t kFree = 0x2000;
constexpr std::uint16_t kHasChild = 0x4000;
constexpr std::uint16_t kParentMask = 0x1FFF;
constexpr std::uint32_t kMaxCodeSize = 13;
constexpr std::uint32_t kShrinkBlock = 65536;
constexpr std::uint32_t kExplodeBlock = 32768;

// Decoded bytes gathered in blocks, appended to the buffer when a block
// fills; never more than the limit in all.
class BlockWriter {
 public:
  BlockWriter(ByteBuffer& out, std::uint8_t* block, std::uint32_t blockSize, std::uint64_t limit)
      : m_out(out), m_block(block), m_blockSize(blockSize), m_limit(limit) {}

  std::uint64_t total() const { return m_flushed + m_used; }
  bool full() const { return total() >= m_limit; }
  // False past the limit or when the buffer cannot grow.
  bool put(std::uint8_t b) {
    if (total() >= m_limit) return false;
    m_block[m_used++] = b;
    return m_used < m_blockSize || flush();
  }
  bool flush() {
    if (m_used && !m_out.append(m_block, m_used)) return false;
    m_flushed += m_used;
    m_used = 0;
    return true;
  }
  // A byte already produced, counted from the start of this decoding.
  std::uint8_t at(std::uint64_t pos) const {
    return pos >= m_flushed ? m_block[pos - m_flushed] : m_out.getData()[m_start + pos];
  }
  void setStart(std::uint32_t start) { m_start = start; }

 private:
  ByteBuffer& m_out;
  std::uint8_t* m_block;
  std::uint32_t m_blockSize;
  std::uint64_t m_limit;
  std::uint64_t m_flushed = 0;
  std::uint32_t m_used = 0;
  std::uint32_t m_start = 0;
};

}  // namespace

// Unshrink --------------------------------------------------------------------
//
// The table holds one node per code: its parent and its last byte; a
// code's string is read by walking parents back to a literal. The decoder
// defines one code per code read (the previous string plus the first byte
// of the current one) in the lowest free slot above the last one used; an
// escape (256) followed by 1 widens the codes, by 2 frees every code that
// is nobody's parent. A code read before it is defined is the previous
// string plus its own first byte, and only the code about to be defined can
// be that.
bool Unshrinker::unshrink(const std::uint8_t* data, std::uint32_t length, std::uint64_t limit, ByteBuffer& out,
                          LogSink& log) {
  std::unique_ptr<std::uint16_t[]> parent(new (std::nothrow) std::uint16_t[kCodes]);
  std::unique_ptr<std::uint8_t[]> value(new (std::nothrow) std::uint8_t[kCodes]);
  std::unique_ptr<std::uint8_t[]> stack(new (std::nothrow) std::uint8_t[kCodes]);
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[kShrinkBlock + 1]);
  if (!parent || !value || !stack || !block) return false;
  for (std::uint32_t c = 0; c < kCodes; ++c) {
    parent[c] = c < 256 ? kRoot : kFree;
    value[c] = static_cast<std::uint8_t>(c);
  }
  BlockWriter writer(out, block.get(), kShrinkBlock, limit);
  writer.setStart(out.getSize());

  std::uint32_t pos = 0, bitBuffer = 0, bitCount = 0, codeSize = 9, lastFree = 256;
  auto haveCode = [&] {
    while (bitCount < codeSize && pos < length && bitCount <= 24) {
      bitBuffer |= static_cast<std::uint32_t>(data[pos++]) << bitCount;
      bitCount += 8;
    }
    return bitCount >= codeSize;
  };
  auto takeCode = [&] {
    const std::uint32_t code = bitBuffer & ((1u << codeSize) - 1);
    bitBuffer >>= codeSize;
    bitCount -= codeSize;
    return code;
  };
  auto dataError = [&](const char* text) {
    log.logError(text);
    log.logDataInt64("numBytesOut", static_cast<std::int64_t>(writer.total()));
    return false;
  };
  auto nextFree = [&]() -> std::uint32_t {
    std::uint32_t c = lastFree + 1;
    while (c < kCodes && parent[c] != kFree) ++c;
    return c;
  };

  if (!haveCode()) return true;
  std::uint32_t previous = takeCode();
  if (previous >= 256) return dataError("(Shrink) The first code is not a literal.");
  if (!writer.put(static_cast<std::uint8_t>(previous))) return dataError("(Shrink) Data past the declared size.");

  while (haveCode()) {
    std::uint32_t code = takeCode();
    if (code == 256) {
      if (!haveCode()) break;
      const std::uint32_t op = takeCode();
      if (op == 1) {
        if (++codeSize > kMaxCodeSize) return dataError("(Shrink) Code size above 13 bits.");
      } else if (op == 2) {
        for (std::uint32_t c = 257; c < kCodes; ++c) {
          const std::uint32_t p = parent[c] & kParentMask;
          if (parent[c] != kFree && p > 256) parent[p] |= kHasChild;
        }
        for (std::uint32_t c = 257; c < kCodes; ++c)
          parent[c] = (parent[c] & kHasChild) ? static_cast<std::uint16_t>(parent[c] & ~kHasChild) : kFree;
        lastFree = 256;
      }
      continue;
    }
    const std::uint32_t slot = nextFree();
    if (slot >= kCodes) return dataError("(Shrink) The code table is full.");

    // The string goes onto the stack backwards, from its last byte.
    std::uint32_t top = kCodes;
    std::uint32_t walk = code;
    if (parent[code] == kFree) {
      if (code != slot) return dataError("(Shrink) A code is used before it is defined.");
      top -= 1;  // the first byte of the string, filled in once known
      walk = previous;
    }
    while (walk != kRoot) {
      if (top == 0) return dataError("(Shrink) A code's string does not end.");
      if (walk >= kCodes) return dataError("(Shrink) A code is used before it is defined.");
      // A walk that meets a freed code goes on from code 0.
      if (parent[walk] == kFree) walk = 0;
      stack[--top] = value[walk];
      walk = parent[walk] & kParentMask;
    }
    const std::uint8_t first = stack[top];
    if (parent[code] == kFree) stack[kCodes - 1] = first;
    for (std::uint32_t i = top; i < kCodes; ++i)
      if (!writer.put(stack[i])) return writer.full() ? dataError("(Shrink) Data past the declared size.") : false;

    lastFree = slot;
    value[slot] = first;
    parent[slot] = static_cast<std::uint16_t>(previous);
    previous = code;
  }
  return writer.flush();
}

// Explode ---------------------------------------------------------------------

Exploder::Exploder() : m_staging(new (std::nothrow) std::uint8_t[kExplodeBlock]) {}

Exploder::~Exploder() { delete[] m_staging; }

void Exploder::setInput(const std::uint8_t* data, std::uint32_t length) {
  m_input = data;
  m_inputSize = data ? length : 0;
  m_inputPos = 0;
  m_bitBuffer = 0;
  m_bitCount = 0;
  m_end = false;
}

// Up to 16 bits, least significant first. When the data runs out the end
// flag is set and the bits there were are returned.
std::uint32_t Exploder::readBits(std::uint32_t n) {
  if (m_bitCount < n) {
    for (int k = 0; k < 2 && m_bitCount < n; ++k) {
      if (m_inputPos >= m_inputSize) {
        m_end = true;
        break;
      }
      m_bitBuffer |= static_cast<std::uint32_t>(m_input[m_inputPos++]) << m_bitCount;
      m_bitCount += 8;
    }
  }
  const std::uint32_t take = n < m_bitCount ? n : m_bitCount;
  const std::uint32_t bits = m_bitBuffer & ((1u << take) - 1);
  m_bitBuffer >>= take;
  m_bitCount -= take;
  return bits;
}

// One byte gives the number of description bytes less one; each of those
// is a bit length less one (low 4 bits) and a count less one (high 4 bits)
// of consecutive entries.
bool Exploder::readLengths(Tree& tree, LogSink&) {
  const std::uint32_t descriptions = readBits(8) + 1;
  std::uint32_t defined = 0;
  tree.maxBitLength = 0;
  for (std::uint32_t i = 0; i < descriptions; ++i) {
    const std::uint32_t bitLength = readBits(4) + 1;
    const std::uint32_t count = readBits(4) + 1;
    if (defined + count > tree.count) return false;
    for (std::uint32_t k = 0; k < count; ++k) {
      tree.entries[defined + k].bitLength = static_cast<std::uint8_t>(bitLength);
      tree.entries[defined + k].value = static_cast<std::uint8_t>(defined + k);
    }
    defined += count;
    if (bitLength > tree.maxBitLength) tree.maxBitLength = bitLength;
  }
  return true;
}

bool Exploder::loadTree(Tree& tree, std::uint32_t count, const char* loadingLine, LogSink& log) {
  std::memset(&tree, 0, sizeof tree);
  tree.count = count;
  for (std::uint32_t i = 0; i < count; ++i) tree.entries[i].value = static_cast<std::uint8_t>(i);
  if (!readLengths(tree, log)) {
    log.logError("(Implode) ReadLengths failed.");
    log.logError(loadingLine);
    return false;
  }
  std::stable_sort(tree.entries, tree.entries + count, [](const TreeEntry& a, const TreeEntry& b) {
    return a.bitLength != b.bitLength ? a.bitLength < b.bitLength : a.value < b.value;
  });
  std::uint16_t code = 0, increment = 0;
  std::uint32_t lastLength = 0;
  for (std::uint32_t i = count; i-- > 0;) {
    code = static_cast<std::uint16_t>(code + increment);
    if (tree.entries[i].bitLength != lastLength) {
      lastLength = tree.entries[i].bitLength;
      increment = static_cast<std::uint16_t>(lastLength ? 1u << (16 - lastLength) : 0);
    }
    std::uint16_t reversed = 0;
    for (int b = 0; b < 16; ++b)
      if (code & (1u << b)) reversed = static_cast<std::uint16_t>(reversed | (1u << (15 - b)));
    tree.entries[i].code = reversed;
  }
  return true;
}

// Bits are taken one at a time; after each, the entries of exactly that
// length are compared in sorted order with what has been read.
bool Exploder::decodeSymbol(const Tree& tree, std::uint32_t& value) {
  std::uint32_t collected = 0, c = 0, at = 0;
  while (at < tree.count) {
    if (c >= 16) return false;
    collected |= readBits(1) << c;
    ++c;
    while (at < tree.count && tree.entries[at].bitLength < c) ++at;
    while (at < tree.count && tree.entries[at].bitLength == c) {
      if (tree.entries[at].code == collected) {
        value = tree.entries[at].value;
        return true;
      }
      ++at;
    }
    if (m_end) return false;
  }
  return false;
}

bool Exploder::explode(bool dictionary8k, bool literalTree, std::uint64_t limit, LogSink& log, ByteBuffer& out) {
  if (!m_staging) return false;
  if (literalTree && !loadTree(m_literals, 256, "(Implode) Loading of LitTree failed.", log)) return false;
  if (!loadTree(m_lengths, 64, "(Implode) Loading of LengthTree failed.", log)) return false;
  if (!loadTree(m_distances, 64, "(Implode) Loading of DistanceTree failed.", log)) return false;
  const std::uint32_t minMatch = literalTree ? 3 : 2;
  const std::uint32_t lowBits = dictionary8k ? 7 : 6;

  BlockWriter writer(out, m_staging, kExplodeBlock, limit);
  writer.setStart(out.getSize());
  auto pastSize = [&] {
    log.logError("(Implode) Data past the declared size.");
    return false;
  };
  while (!m_end && !writer.full()) {
    if (readBits(1)) {
      std::uint32_t literal = 0;
      if (literalTree) {
        if (!decodeSymbol(m_literals, literal)) {
          log.logError("Failed to read shannon-fano tree (1)");
          return false;
        }
      } else {
        literal = readBits(8);
      }
      if (!writer.put(static_cast<std::uint8_t>(literal))) return pastSize();
      continue;
    }
    const std::uint32_t low = readBits(lowBits);
    if (m_end) break;
    std::uint32_t high = 0, lengthCode = 0;
    if (!decodeSymbol(m_distances, high)) {
      log.logError("Failed to read shannon-fano tree (2)");
      return false;
    }
    if (!decodeSymbol(m_lengths, lengthCode)) {
      log.logError("Failed to read shannon-fano tree (3)");
      return false;
    }
    std::uint32_t length = lengthCode + minMatch;
    if (lengthCode == 63) length += readBits(8);
    const std::uint64_t distance = ((static_cast<std::uint64_t>(high) << lowBits) | low) + 1;
    if (writer.total() + length > limit) return pastSize();
    // Bytes before the start of the output count as zeros; the copy goes
    // byte by byte, so a match may repeat what it has just written.
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::uint64_t now = writer.total();
      const std::uint8_t b = now >= distance ? writer.at(now - distance) : 0;
      if (!writer.put(b)) return false;
    }
  }
  return writer.flush();
}
