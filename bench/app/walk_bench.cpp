// The backup walks over a generated tree of small files: walk and store
// (index empty; the index commits, each after a syncfs, are timed too), the
// walk alone (every file already in the index), `find`
// over the same tree (as it is, and reading each file's size and time as the
// index check must), and `zip -q -8` of the same files, in one run; prints
// files per second and the ratios. Then the skip list's cost per recorded
// folder at two sizes, which stays flat when recording is linear. Last, what
// an open of a file of the tree costs through the layer (which keeps every
// open inside its drive) against a plain open(2) of the host path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/companion_libraries.h"
#include "app/startup.h"
#include "app/traversal.h"
#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFilesPerFolder = 100;
// KS_WALK_BENCH_FOLDERS makes a smaller tree for a quick look.
const int kFolders = std::getenv("KS_WALK_BENCH_FOLDERS") ? std::atoi(std::getenv("KS_WALK_BENCH_FOLDERS")) : 1000;
const int kFiles = kFolders * kFilesPerFolder;

std::map<std::string, double> g_seconds;

struct Machine {
  fs::path root;
  fs::path source;  // host folder of C:\SRC
  app::MainState state;
  app::NullDialogView view;
};

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "walk bench: %s failed\n", what);
    std::abort();
  }
}

Machine& TheMachine() {
  static Machine* machine = [] {
    auto* m = new Machine;
    char pattern[] = "/tmp/ks-app-walk-bench-XXXXXX";
    Check(mkdtemp(pattern) != nullptr, "mkdtemp");
    m->root = pattern;
    setenv("KEYSTONE_ROOT", pattern, 1);
    const fs::path program = KS_PROGRAM_FOLDER;
    std::ofstream(m->root / "drives.ini") << "[C]\r\ntype=fixed\r\n[D]\r\ntype=fixed\r\n[Program]\r\npath="
                                          << program.string() << "\r\n";
    win::ReloadNamespace();
    for (const WCHAR* folder : {u"C:\\ProgramData", u"C:\\ProgramData\\Corvane", u"C:\\kv", u"C:\\SRC",
                                u"C:\\SKIP", u"D:\\QV DATA BACKUP", u"D:\\QV DATA BACKUP\\KCLOUD"}) {
      CreateDirectoryW(folder, nullptr);
    }
    m->source = win::MapToHost(u"C:\\SRC").value();
    const std::string body = "A small file of a backup tree, some text to compress. ";
    for (int i = 0; i < kFolders; ++i) {
      const fs::path folder = m->source / ("Folder " + std::to_string(i));
      fs::create_directories(folder);
      for (int j = 0; j < kFilesPerFolder; ++j) {
        std::ofstream(folder / ("Document " + std::to_string(j) + ".txt")) << body << i << ' ' << j;
      }
    }
    app::Configuration& config = m->state.config;
    config.dataFolder = u"C:\\ProgramData\\Corvane";
    config.mainIni = app::IniFile(u"C:\\ProgramData\\Corvane\\qvarc.ini");
    config.entSkipPathIni = u"C:\\ProgramData\\Corvane\\EntSkipPath.ini";
    config.errorFileLog = u"C:\\ProgramData\\Corvane\\BkpFileError.log";
    config.backupFolder = u"D:\\QV DATA BACKUP\\KCLOUD";
    m->state.run.version = 1;
    app::LoadWebLogLibrary(m->state.libs);
    Check(m->state.libs.checkForFile != nullptr, "loading QVWebLog");
    return m;
  }();
  return *machine;
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void BM_WalkAndStore(benchmark::State& state) {
  Machine& m = TheMachine();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    app::BackupIncludeFolder(m.state, m.view, u"C:\\SRC");
    // The end of a run commits the index, after making the archives durable.
    app::FreeRunLibraries(m.state.libs);
    g_seconds["walk+store"] = Seconds(start);
  }
  Check(m.state.run.storedFiles == kFiles, "storing every file");
  app::LoadWebLogLibrary(m.state.libs);
  state.counters["files/s"] = kFiles / g_seconds["walk+store"];
}

void BM_WalkAllIndexed(benchmark::State& state) {
  Machine& m = TheMachine();
  for (auto _ : state) {
    m.state.run.storedFiles = 0;
    const auto start = std::chrono::steady_clock::now();
    app::BackupIncludeFolder(m.state, m.view, u"C:\\SRC");
    g_seconds["walk"] = Seconds(start);
  }
  Check(m.state.run.storedFiles == 0, "finding every file in the index");
  state.counters["files/s"] = kFiles / g_seconds["walk"];
}

// Times one shell command over the source tree under `name`.
void TimeCommand(benchmark::State& state, const std::string& name, const std::string& command) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    Check(Shell(command) == 0, name.c_str());
    g_seconds[name] = Seconds(start);
  }
  state.counters["files/s"] = kFiles / g_seconds[name];
}

void BM_Find(benchmark::State& state) {
  TimeCommand(state, "find", "find " + Quoted(TheMachine().source) + " -type f > /dev/null");
}

// A listing on Linux carries no sizes or times: this is the least a walk
// that checks each file against the index has to do.
void BM_FindSizeAndTime(benchmark::State& state) {
  TimeCommand(state, "find -printf", "find " + Quoted(TheMachine().source) + " -type f -printf '%s %T@\\n' > /dev/null");
}

void BM_Zip(benchmark::State& state) {
  Machine& m = TheMachine();
  const fs::path out = m.root / "all.zip";
  for (auto _ : state) {
    fs::remove(out);
    const auto start = std::chrono::steady_clock::now();
    Check(Shell("cd " + Quoted(m.source) + " && zip -q -8 -r " + Quoted(out) + " .") == 0, "zip");
    g_seconds["zip"] = Seconds(start);
  }
  state.counters["files/s"] = kFiles / g_seconds["zip"];
}

// Folders that the include walk's skip list records, without descending.
void BM_SkipRecords(benchmark::State& state) {
  Machine& m = TheMachine();
  const int folders = static_cast<int>(state.range(0));
  const std::u16string top = win::Format(u"C:\\SKIP\\%d", folders);
  CreateDirectoryW(top.c_str(), nullptr);
  const fs::path host = win::MapToHost(top).value();
  for (int i = 0; i < folders; ++i) fs::create_directory(host / (".svn" + std::to_string(i)));
  for (auto _ : state) {
    DeleteFileW(m.state.config.entSkipPathIni.c_str());
    m.state.run.skipCount = 0;
    const auto start = std::chrono::steady_clock::now();
    app::BackupIncludeFolder(m.state, m.view, top);
    g_seconds["skip " + std::to_string(folders)] = Seconds(start);
  }
  Check(m.state.run.skipCount == folders, "recording every folder");
  state.counters["us/record"] = 1e6 * g_seconds["skip " + std::to_string(folders)] / folders;
}

// Opens and closes the first files of the tree, through CreateFileW or
// directly; `walk` makes the layer check each link by hand instead of openat2.
void TimeOpens(benchmark::State& state, const std::string& name, bool layer, bool walk) {
  Machine& m = TheMachine();
  constexpr int kFolders = 10, kRounds = 20;
  std::vector<std::u16string> windows;
  std::vector<std::string> hosts;
  for (int i = 0; i < kFolders; ++i) {
    for (int j = 0; j < kFilesPerFolder; ++j) {
      windows.push_back(win::Format(u"C:\\SRC\\Folder %d\\Document %d.txt", i, j));
      hosts.push_back((m.source / ("Folder " + std::to_string(i)) / ("Document " + std::to_string(j) + ".txt")).string());
    }
  }
  win::UseComponentOpensForTests(walk);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      for (size_t k = 0; k < windows.size(); ++k) {
        if (layer) {
          HANDLE h = CreateFileW(windows[k].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
          Check(h != INVALID_HANDLE_VALUE, "CreateFileW");
          CloseHandle(h);
        } else {
          const int fd = open(hosts[k].c_str(), O_RDONLY | O_CLOEXEC);
          Check(fd >= 0, "open");
          close(fd);
        }
      }
    }
    g_seconds[name] = Seconds(start) / (kRounds * windows.size());
  }
  win::UseComponentOpensForTests(false);
  state.counters["us/open"] = 1e6 * g_seconds[name];
}

void BM_OpenThroughLayer(benchmark::State& state) { TimeOpens(state, "open layer", true, false); }
void BM_OpenThroughLayerWalking(benchmark::State& state) { TimeOpens(state, "open layer walking", true, true); }
void BM_OpenPlain(benchmark::State& state) { TimeOpens(state, "open plain", false, false); }

BENCHMARK(BM_Find)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindSizeAndTime)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Zip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkAndStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkAllIndexed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenPlain)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenThroughLayer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenThroughLayerWalking)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkipRecords)->Arg(2000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto rate = [](const char* name) { return g_seconds.count(name) ? kFiles / g_seconds[name] : 0.0; };
  std::printf("files: %d in %d folders\n", kFiles, kFolders);
  for (const char* name : {"walk+store", "walk", "find", "find -printf", "zip"}) {
    std::printf("%-12s %10.0f files/s\n", name, rate(name));
  }
  if (rate("find") > 0) {
    std::printf("walk (all indexed) / find: %.3f (target >= 0.50)\n", rate("walk") / rate("find"));
    std::printf("walk+store / find: %.3f\n", rate("walk+store") / rate("find"));
  }
  if (rate("find -printf") > 0) {
    std::printf("walk (all indexed) / find reading sizes and times: %.3f\n", rate("walk") / rate("find -printf"));
  }
  if (rate("zip") > 0) std::printf("walk+store / zip -q -8: %.3f\n", rate("walk+store") / rate("zip"));
  if (g_seconds.count("skip 2000") && g_seconds.count("skip 20000")) {
    const double small = g_seconds["skip 2000"] / 2000;
    const double large = g_seconds["skip 20000"] / 20000;
    std::printf("skip list: %.2f us/record at 2000, %.2f at 20000, ratio %.2f (linear ~1)\n", 1e6 * small,
                1e6 * large, large / small);
  }
  if (g_seconds.count("open plain") && g_seconds.count("open layer")) {
    std::printf("open: %.2f us through the layer (%.2f walking links by hand), %.2f us plain open(2), ratio %.2f\n",
                1e6 * g_seconds["open layer"], 1e6 * g_seconds["open layer walking"], 1e6 * g_seconds["open plain"],
                g_seconds["open plain"] / g_seconds["open layer"]);
  }
  TheMachine().state.libs = app::CompanionLibraries{};
  std::error_code ec;
  fs::remove_all(TheMachine().root, ec);
  return 0;
}
