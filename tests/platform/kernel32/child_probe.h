#pragma once
// Helpers for tests that start the child probe (child_probe.cpp) as a
// program of the Windows namespace.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel32/paths.h"
#include "tests/support/test_root.h"

namespace ks::test {

// Copies the probe into the Windows folder `folder` (created when missing)
// under the host file name `hostName`; returns the host path.
inline std::filesystem::path InstallProbe(std::u16string_view folder, const std::string& hostName) {
  auto host = win::MapToHost(folder);
  EXPECT_TRUE(host.has_value());
  if (!host) return {};
  std::filesystem::create_directories(*host);
  const auto target = *host / hostName;
  std::filesystem::copy_file(KS_CHILD_PROBE, target, std::filesystem::copy_options::overwrite_existing);
  return target;
}

// Waits up to `ms` for `path` to exist.
inline bool WaitForFile(const std::filesystem::path& path, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The probe's report: its current folder, then its arguments.
inline std::vector<std::string> ReadRecords(const std::filesystem::path& path) {
  const std::string data = ReadFile(path);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t nul = data.find('\0', start);
    out.push_back(data.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }
  return out;
}

}  // namespace ks::test
