#pragma once
// Shared by the resource editor's tests: the fixture executables built with
// mingw-w64 (once per process), our tree in the form the peer script
// prints, and the peers that judge a saved image.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class PeImage;
class ResourceNode;

namespace pe_test {

// The fixtures of pe_fixtures.py in "C:\pefix"; ok false (with why) when
// mingw-w64 or Python is missing or the build failed.
struct Fixtures {
  bool ok = false;
  std::string why;
  std::filesystem::path host;
  std::string windows;
  std::string win(const std::string& name) const { return windows + "\\" + name; }
  std::filesystem::path hostOf(const std::string& name) const { return host / name; }
};
const Fixtures& fixtures();

// A copy of a fixture in a fresh folder "C:\pework\<folder>": its Windows
// path.
std::string copyFixture(const std::string& name, const std::string& folder);
std::filesystem::path hostOfWindows(const std::string& windowsPath);

// A Python that imports pefile (Debian's, when the default one lacks it),
// or empty.
const std::string& pefilePython();

// "type name language size crc" per leaf, types, names and languages as
// "#id" or the name, sorted.
std::vector<std::string> treeLines(ResourceNode& root);

struct PeerCheck {
  int status = -1;
  std::vector<std::string> tree;      // sorted
  std::vector<std::string> problems;  // PROBLEM lines
};
// pefile's verdict on a saved image against the image it came from.
PeerCheck pefileCheck(const std::filesystem::path& saved, const std::filesystem::path& original);

// `wrestool -l` as "type name language" lines, in its order.
std::vector<std::string> wrestoolList(const std::filesystem::path& exe);

// Runs a program; its standard output and exit status.
int runCapture(const std::vector<std::string>& argv, std::string& output);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// An .ico file of bitmap images, each given as "WxHxBITS".
std::string makeIco(const std::vector<std::string>& specs);

}  // namespace pe_test
