#pragma once
// Shared by the request model, body, OAuth and authentication tests: a
// fresh folder on drive C with its host path, the Python peer of
// peers/request_peer.py, and small conversions.
#include <nlohmann/json.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class ByteBuffer;
class CharBuilder;

namespace http_test {

// A fresh, empty folder "C:/requests/<name>-<n>" and the host folder
// behind it.
struct WinDir {
  explicit WinDir(const std::string& name);
  // The Windows path of a file in the folder, with '/' separators.
  std::string file(const std::string& leaf) const { return windows + "/" + leaf; }
  std::string windows;
  std::filesystem::path host;
};

bool runRequestPeer(const std::string& op, const std::vector<std::string>& texts, nlohmann::json& results);

// What the process's resident memory grows by at its peak while fn runs,
// in KiB. The kernel's high-water mark is reset first; where that is
// refused, only growth beyond the peak so far is seen.
long peakRssGrowthKiB(const std::function<void()>& fn);

// Heavy forms of the load and bomb tests (gigabytes through loopback) run
// only with KS_HTTP_LONG_TESTS=1.
bool longTests();

std::string text(const CharBuilder& c);
std::string bytes(const ByteBuffer& b);
std::string hex(const std::string& s);

}  // namespace http_test
