#pragma once
// Shared by the zip benchmarks: file content like a business's documents
// and a run of a peer program (Info-ZIP's zip, unzip) in a folder.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"

extern char** environ;

namespace zip_bench {

// The private test machine of one benchmark program: KEYSTONE_ROOT in a new
// folder below TMPDIR ("<name>-XXXXXX"), and the folder "C:\bench" on its
// drive C.
struct BenchMachine {
  std::filesystem::path root, hostDir;
  std::string windowsDir;
};
inline BenchMachine privateMachine(const std::string& name) {
  BenchMachine made;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
  made.root = mkdtemp(pattern.data());
  setenv("KEYSTONE_ROOT", made.root.c_str(), 1);
  win::ReloadNamespace();
  made.hostDir = win::FindDrive('C')->hostPath / "bench";
  made.windowsDir = "C:\\bench";
  return made;
}

// Words drawn from a small vocabulary, so that deflate has the work it has
// on documents.
inline std::string document(std::mt19937_64& rng, std::size_t size) {
  static const char* words[] = {"backup", "archive", "invoice", "customer", "the", "of", "and", "report",
                                "2024",   "total",   "amount",  "page",     "a",   "to", "in",  "order"};
  std::string out;
  while (out.size() < size) {
    out += words[rng() % 16];
    out += rng() % 12 ? ' ' : '\n';
  }
  out.resize(size);
  return out;
}

// The program (found on PATH) with its arguments, run in dir; true when it
// exits with 0.
inline bool runIn(const std::filesystem::path& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int status = 0;
  const bool ok = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                  waitpid(pid, &status, 0) == pid && status == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ok;
}

// `zip` with the arguments, run in dir.
inline bool runInfoZip(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "zip");
  return runIn(dir, std::move(args));
}

}  // namespace zip_bench
