#pragma once
// The sample data of the compression benchmarks: text (headers and licence
// texts of the machine), binaries (its libraries and programs) and random
// bytes, each read in a fixed order so that runs on one machine compare.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace compress_bench {

using Bytes = std::vector<std::uint8_t>;

// Files of the folders in name order until `size` bytes are there.
inline Bytes folderSample(const std::vector<std::string>& folders, std::size_t size = 8u << 20) {
  Bytes b;
  for (const std::string& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      if (b.size() >= size) break;
      std::ifstream f(path, std::ios::binary);
      b.insert(b.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  if (b.size() > size) b.resize(size);
  return b;
}

inline Bytes textSample(std::size_t size = 8u << 20) {
  return folderSample({"/usr/include/c++/12/bits", "/usr/share/common-licenses", "/usr/include"}, size);
}

inline Bytes binarySample(std::size_t size = 8u << 20) {
  return folderSample({"/usr/lib/x86_64-linux-gnu", "/usr/bin"}, size);
}

inline Bytes randomSample(std::size_t size) {
  std::mt19937_64 rng(17);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

}  // namespace compress_bench
