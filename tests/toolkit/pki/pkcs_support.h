#pragma once
// Shared by the algorithm-identifier, PKCS#12 derivation and encrypted-key
// tests: peer runs into a temporary folder, DER walking independent of our
// decoder, and conversions between test strings and buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/toolkit/pki/x509_support.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace pkcstest {

namespace fs = std::filesystem;
using x509test::bufferOf;
using x509test::derElement;
using x509test::elementAt;
using x509test::logText;
using x509test::stringOf;

// Runs openssl with the arguments; its standard output goes to the file.
inline bool openssl(const std::vector<std::string>& args, const fs::path& stdoutFile) {
  return x509test::openssl(args, stdoutFile);
}

inline bool haveOpenssl() { return ks::test::haveProgram("openssl"); }

inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string hexOf(const ByteBuffer& b) { return hexOf(stringOf(b)); }

inline std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The header length of the element at pos.
inline std::size_t headerLength(const std::string& der, std::size_t pos) {
  const unsigned char len = static_cast<unsigned char>(der[pos + 1]);
  return 2 + ((len & 0x80) ? (len & 0x7F) : 0);
}

// The element reached from the outermost one by child indexes, each step
// into the contents of a constructed element; empty when a step fails.
inline std::string derAt(const std::string& der, std::initializer_list<int> path) {
  if (der.size() < 2) return {};
  std::string current = elementAt(der, 0);
  for (int index : path) {
    std::size_t pos = headerLength(current, 0);
    for (int i = 0; i < index && pos < current.size(); ++i) pos += elementAt(current, pos).size();
    if (pos + 2 > current.size()) return {};
    current = elementAt(current, pos);
  }
  return current;
}

}  // namespace pkcstest
