#include "tests/toolkit/compress/compress_test_helpers.h"

#include <random>

namespace compress_test {

BitWriter& BitWriter::bits(std::uint32_t value, int count) {
  m_acc |= static_cast<std::uint64_t>(value & ((1ull << count) - 1)) << m_count;
  m_count += count;
  while (m_count >= 8) {
    m_out.push_back(static_cast<char>(m_acc & 0xFF));
    m_acc >>= 8;
    m_count -= 8;
  }
  return *this;
}

BitWriter& BitWriter::code(std::uint32_t c, int length) {
  for (int i = length - 1; i >= 0; --i) bits((c >> i) & 1, 1);
  return *this;
}

BitWriter& BitWriter::alignToByte() {
  if (m_count > 0) bits(0, 8 - m_count);
  return *this;
}

BitWriter& BitWriter::bytes(const std::string& s) {
  for (unsigned char c : s) bits(c, 8);
  return *this;
}

BitWriter& BitWriter::fixedSymbol(int s) {
  if (s < 144) return code(0x30 + s, 8);
  if (s < 256) return code(0x190 + (s - 144), 9);
  if (s < 280) return code(s - 256, 7);
  return code(0xC0 + (s - 280), 8);
}

std::string BitWriter::str() {
  std::string out = m_out;
  if (m_count > 0) out.push_back(static_cast<char>(m_acc & 0xFF));
  return out;
}

std::vector<std::uint32_t> canonicalCodes(const std::vector<std::uint8_t>& lengths) {
  std::uint32_t count[16] = {}, next[16] = {};
  for (auto l : lengths)
    if (l) ++count[l];
  std::uint32_t c = 0;
  for (int len = 1; len < 16; ++len) {
    next[len] = c;
    c = (c + count[len]) << 1;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

std::string unhex(const std::string& h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::string sampleText(std::size_t n) {
  static const char* words[] = {"the ",   "backup ", "archive ", "of ",   "files ",  "and ",    "folders ",
                                "is ",    "kept ",   "in ",      "zip ",  "form, ",  "every ",  "night.\n",
                                "restore ", "takes ", "them ",   "back ", "again ",  "quickly; "};
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 20];
  s.resize(n);
  return s;
}

std::string sampleBinary(std::size_t n) {
  // Record-like data: small counters, repeated headers and some noise.
  std::mt19937 rng(9);
  std::string s;
  std::uint32_t counter = 0;
  while (s.size() < n) {
    s += "\x7F" "ELF\x02\x01";
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((counter >> (8 * i)) & 0xFF));
    ++counter;
    const int noise = static_cast<int>(rng() % 24);
    for (int i = 0; i < noise; ++i) s.push_back(static_cast<char>(rng() % 16));
    s.append(rng() % 12, '\0');
  }
  s.resize(n);
  return s;
}

std::string sampleRandom(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

}  // namespace compress_test
