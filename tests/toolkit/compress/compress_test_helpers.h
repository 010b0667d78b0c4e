#pragma once
// Shared by the compression tests: a bit writer for hand-made deflate
// streams, an Output that records what reaches it, and byte helpers.
#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/core/byte_buffer.h"
#include "toolkit/io/output.h"

namespace compress_test {

// Bits least significant first, as deflate packs them.
class BitWriter {
 public:
  BitWriter& bits(std::uint32_t value, int count);
  // A Huffman code, sent most significant bit first.
  BitWriter& code(std::uint32_t code, int length);
  BitWriter& alignToByte();
  BitWriter& bytes(const std::string& s);
  // The fixed-code literal/length symbol and the 5-bit fixed distance code.
  BitWriter& fixedSymbol(int symbol);
  BitWriter& fixedDistance(int symbol) { return code(static_cast<std::uint32_t>(symbol), 5); }
  std::string str();

 private:
  std::string m_out;
  std::uint64_t m_acc = 0;
  int m_count = 0;
};

// Canonical codes of a set of code lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths);

// Every write's size and the bytes; optionally fails from a given write on.
class RecordingOutput : public Output {
 public:
  bool writeToSink(const std::uint8_t* p, std::uint32_t n, IoParams*, LogSink*) override {
    if (failFromWrite >= 0 && static_cast<int>(writes.size()) >= failFromWrite) return false;
    writes.push_back(n);
    data.append(reinterpret_cast<const char*>(p), n);
    return true;
  }
  std::vector<std::uint32_t> writes;
  std::string data;
  int failFromWrite = -1;
};

inline std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}
inline ByteBuffer buf(const std::string& s) {
  ByteBuffer b;
  b.append(s.data(), static_cast<std::uint32_t>(s.size()));
  return b;
}
inline std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}
std::string unhex(const std::string& h);

// Text, binary-like and random bytes (fixed seed) for round trips.
std::string sampleText(std::size_t n);
std::string sampleBinary(std::size_t n);
std::string sampleRandom(std::size_t n, unsigned seed);

}  // namespace compress_test
