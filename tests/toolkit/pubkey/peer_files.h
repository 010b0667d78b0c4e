#pragma once
// Files and the openssl command of the differential tests of the curve
// code: the peer reads and writes raw DER files in a temporary folder.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace pubkey_test {

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& a,
                      const std::vector<std::uint8_t>& b = {}) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(a.data()), std::streamsize(a.size()));
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// openssl with the arguments; its output goes to log. True on exit status 0.
inline bool openssl(const std::vector<std::string>& args, const std::filesystem::path& log) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return ks::test::runProgram(argv, log) == 0;
}

}  // namespace pubkey_test
