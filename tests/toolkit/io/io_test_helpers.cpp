/*
 * Prepares an empty folder on drive C, known by both its host path and its Windows path, and lists
 * what the host's find command sees under a directory.
 */
#include "tests/toolkit/io/io_test_helpers.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/kernel32/paths.h"

namespace io_test {

DriveFolder::DriveFolder(const std::string& name) {
  const auto drive = win::FindDrive('C');
  EXPECT_TRUE(drive.has_value());
  host = drive->hostPath / "io" / name;
  std::error_code ec;
  // Clears what an earlier run left. An error here only goes into ec, while create_directories
  // below throws.
  std::filesystem::remove_all(host, ec);
  std::filesystem::create_directories(host);
  windows = "C:\\io\\" + name;
}

std::set<std::string> findOutput(const std::filesystem::path& dir, const std::string& expression) {
  const std::string command = "find '" + dir.string() + "' -mindepth 1 " + expression + " -printf '%P\\n' 2>/dev/null";
  std::set<std::string> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    for (char& c : s)
      if (c == '/') c = '\\';
    out.insert(s);
  }
  pclose(p);
  return out;
}

}  // namespace io_test
