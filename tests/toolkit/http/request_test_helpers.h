#pragma once
// Shared by the request model, body, OAuth and authentication tests: a
// fresh folder on drive C with its host path, the Python peer of
// peers/request_peer.py, and small conversions.
#include <nlohmann/json.hpp>
#include <filesystem>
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

std::string text(const CharBuilder& c);
std::string bytes(const ByteBuffer& b);
std::string hex(const std::string& s);

}  // namespace http_test
