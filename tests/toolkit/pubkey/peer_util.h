#pragma once
// Helpers of the tests against peer programs: file bytes as a buffer and
// back, and one openssl run.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "toolkit/core/byte_buffer.h"

namespace pubkey_test {

inline ByteBuffer fileBytes(const std::filesystem::path& p) {
  const std::string s = ks::test::ReadFile(p);
  ByteBuffer b;
  b.append(s.data(), std::uint32_t(s.size()));
  return b;
}

inline std::string str(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

// openssl with the arguments, its output to log; true on exit status 0.
inline bool openssl(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ks::test::runProgram(argv, log) == 0;
}

}  // namespace pubkey_test
