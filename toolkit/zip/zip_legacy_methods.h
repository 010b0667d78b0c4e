#pragma once
// Decoders of the two oldest zip methods, read only: method 1 (Shrink: LZW
// with 9- to 13-bit codes and partial clearing) and method 6 (Implode: a 4
// or 8 KB sliding dictionary with Shannon-Fano coded literals, lengths and
// distances). Each takes the whole compressed entry as one block and
// appends what it decodes to a buffer, at most `limit` bytes: data that
// would pass it fails. Explode stops at the limit, since the bits that pad
// its last byte could read as one more token.
// Malformed data fails with a log line, never reads or writes out of
// bounds.
#include <cstdint>

class ByteBuffer;
class LogSink;

class Unshrinker {
 public:
  virtual ~Unshrinker() = default;
  bool unshrink(const std::uint8_t* data, std::uint32_t length, std::uint64_t limit, ByteBuffer& out, LogSink& log);
};

class Exploder {
 public:
  Exploder();
  virtual ~Exploder();
  Exploder(const Exploder&) = delete;
  Exploder& operator=(const Exploder&) = delete;

  void setInput(const std::uint8_t* data, std::uint32_t length);
  // dictionary8k: general-purpose bit 1; literalTree: bit 2.
  bool explode(bool dictionary8k, bool literalTree, std::uint64_t limit, LogSink& log, ByteBuffer& out);

  struct TreeEntry {
    std::uint16_t code;  // bit-reversed, so it matches bits read LSB first
    std::uint8_t value;
    std::uint8_t bitLength;
  };
  struct Tree {
    TreeEntry entries[256];
    std::uint32_t count;
    std::uint32_t maxBitLength;
  };

 private:
  std::uint32_t readBits(std::uint32_t n);
  bool loadTree(Tree& tree, std::uint32_t count, const char* name, LogSink& log);
  bool readLengths(Tree& tree, LogSink& log);
  bool decodeSymbol(const Tree& tree, std::uint32_t& value);

  std::uint8_t* m_staging = nullptr;
  const std::uint8_t* m_input = nullptr;
  std::uint32_t m_inputSize = 0;
  std::uint32_t m_inputPos = 0;
  std::uint32_t m_bitBuffer = 0;
  std::uint32_t m_bitCount = 0;
  bool m_end = false;
  Tree m_literals{};
  Tree m_lengths{};
  Tree m_distances{};
};
