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

// Whole files in turn from each folder's tree (name order within each),
// until `size` bytes are there: a backup's mix of small and large files,
// text, programs and data already compressed.
inline std::vector<Bytes> filesSample(const std::vector<std::string>& folders, std::size_t size,
                                      std::size_t maxFile = 8u << 20) {
  std::vector<std::vector<std::filesystem::path>> lists;
  for (const std::string& folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             folder, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) <= maxFile) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    lists.push_back(std::move(files));
  }
  std::vector<Bytes> out;
  std::size_t total = 0;
  for (std::size_t i = 0; total < size; ++i) {
    bool any = false;
    for (const auto& files : lists) {
      if (i >= files.size() || total >= size) continue;
      any = true;
      std::ifstream f(files[i], std::ios::binary);
      Bytes b{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
      if (b.empty()) continue;
      total += b.size();
      out.push_back(std::move(b));
    }
    if (!any) break;
  }
  return out;
}

inline Bytes randomSample(std::size_t size) {
  std::mt19937_64 rng(17);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

// Random bytes, then pieces copied from 16 to 32 KiB back (the far end of
// a deflate window), with a few fresh bytes between them.
inline Bytes farMatchSample(std::size_t size) {
  std::mt19937_64 rng(23);
  Bytes b(32768);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  while (b.size() < size) {
    const std::size_t distance = 16384 + rng() % 16384, length = 200 + rng() % 800;
    for (std::size_t i = 0; i < length; ++i) b.push_back(b[b.size() - distance]);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(rng()));
  }
  b.resize(size);
  return b;
}

}  // namespace compress_bench
