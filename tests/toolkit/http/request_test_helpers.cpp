/*
 * Gives the HTTP tests fresh folders, a Python peer, memory readings and string conversions. The
 * memory reading is Linux-only: it resets and reads the kernel's counters under /proc/self around
 * a callback. Apart from the folder counter, no state is kept between calls.
 */
#include "tests/toolkit/http/request_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>

#include "platform/kernel32/paths.h"
#include "tests/toolkit/http/mime_peer_helpers.h"
#include "toolkit/core/byte_buffer.h"
#include "toolkit/core/char_builder.h"

namespace http_test {

WinDir::WinDir(const std::string& name) {
  // Restarts at 1 with every process, so a folder left by an earlier run can have the same name;
  // that is why remove_all comes first.
  static std::atomic<int> counter{0};
  const std::string leaf = name + "-" + std::to_string(++counter);
  const auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  host = drive->hostPath / "requests" / leaf;
  std::error_code ec;
  std::filesystem::remove_all(host, ec);
  std::filesystem::create_directories(host);
  windows = "C:/requests/" + leaf;
}

bool runRequestPeer(const std::string& op, const std::vector<std::string>& texts, nlohmann::json& results) {
  return runPythonPeer("request_peer.py", op, texts, results);
}

namespace {

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string want = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(want, 0) == 0) return std::atol(line.c_str() + want.size());
  return 0;
}

}  // namespace

long peakRssGrowthKiB(const std::function<void()>& fn) {
  {
    // Writing 5 resets VmHWM to the current resident size. The block closes the stream, which
    // flushes the write before the baseline is read.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  const long before = std::max(statusKiB("VmRSS"), statusKiB("VmHWM"));
  fn();
  return statusKiB("VmHWM") - before;
}

bool longTests() {
  const char* v = std::getenv("KS_HTTP_LONG_TESTS");
  return v && std::string(v) == "1";
}

std::string text(const CharBuilder& c) { return std::string(c.getString(), c.getSize()); }

std::string bytes(const ByteBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.getData()), b.getSize());
}

std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so c >> 4 stays within 0 to 15: byte 0xAF gives "af".
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace http_test
