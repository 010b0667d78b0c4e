#pragma once
// A private machine for a benchmark: a fresh KEYSTONE_ROOT below the
// temporary folder with the folder C:\bench on its C drive, and the peer
// programs run without a shell in between unless one is asked for.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"

extern char** environ;

namespace ks::bench {

struct BenchMachine {
  std::filesystem::path root, hostDir;
  std::string windowsDir;
};

// tag names the temporary folder ("ks-<tag>-XXXXXX").
inline BenchMachine makeBenchMachine(const std::string& tag) {
  BenchMachine made;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/ks-" + tag + "-XXXXXX";
  made.root = mkdtemp(pattern.data());
  setenv("KEYSTONE_ROOT", made.root.c_str(), 1);
  win::ReloadNamespace();
  made.hostDir = win::FindDrive('C')->hostPath / "bench";
  std::filesystem::create_directories(made.hostDir);
  made.windowsDir = "C:\\bench";
  return made;
}

// True when the program (found on PATH) ran and exited with status 0.
inline bool runToCompletion(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
         status == 0;
}

}  // namespace ks::bench
