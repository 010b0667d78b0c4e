#include "tests/support/test_root.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace ks::test {
namespace {

std::filesystem::path CreateRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ks-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "root");
  std::filesystem::create_directories(root / "tmp");
  std::filesystem::create_directories(root / "xdg");
  setenv("KEYSTONE_ROOT", (root / "root").c_str(), 1);
  setenv("TMPDIR", (root / "tmp").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
  return root;
}

}  // namespace

const std::filesystem::path& TestRoot() {
  static const std::filesystem::path root = CreateRoot();
  return root;
}

std::filesystem::path MakeTempDir(const std::string& name) {
  static int counter = 0;
  std::filesystem::path dir = TestRoot() / "work" / (name + "-" + std::to_string(++counter));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path SourceDir() { return KS_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return KS_BINARY_DIR; }

std::filesystem::path OwnExecutable() {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return exe;
}

void WriteFile(const std::filesystem::path& path, const std::string& data) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace ks::test
