// The backup walk's use of the file layer: list every folder through its
// upper-cased Windows path and open each file found there, next to the same
// walk done with the host's own calls on the host paths; prints the ratio.
#include <benchmark/benchmark.h>

#include "bench/support/recording_reporter.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 40;
constexpr int kFilesPerFolder = 50;

// The two lists run in parallel: entry i of each names the same folder, so both walks meet the
// same 2,000 files in the same folder order.
struct Tree {
  fs::path root;
  std::vector<std::u16string> windowsFolders;  // upper case, as the program stores them
  std::vector<std::string> hostFolders;
};

// Builds the tree on the first call and hands out the same one afterwards. Google Benchmark may
// enter a benchmark function several times while it settles the iteration count, and the static
// keeps that from making new trees.
const Tree& MakeTree() {
  static const Tree tree = [] {
    Tree t;
    char pattern[] = "/tmp/ks-walk-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    t.root = pattern;
    // The variable has to be set before the reload, so that the layer's C drive lies in the new
    // folder where the files are written below.
    setenv("KEYSTONE_ROOT", pattern, 1);
    win::ReloadNamespace();
    const fs::path c = t.root / "drives" / "C";
    for (int i = 0; i < kFolders; ++i) {
      const std::string rel = "Users/Someone/Documents/Project " + std::to_string(i) + "/Data Files";
      fs::create_directories(c / rel);
      for (int j = 0; j < kFilesPerFolder; ++j) {
        std::ofstream(c / rel / ("Report " + std::to_string(j) + ".Txt")) << "x";
      }
      // Project 3 becomes C:\USERS\SOMEONE\DOCUMENTS\PROJECT 3\DATA FILES, while the folder on
      // disk keeps its mixed case. The layer therefore has to match names without regard to case,
      // which the host walk is spared.
      std::u16string w = u"C:\\" + win::Utf8ToUtf16(rel);
      for (auto& ch : w) {
        if (ch == u'/') ch = u'\\';
      }
      t.windowsFolders.push_back(win::ToUpper(w));
      t.hostFolders.push_back((c / rel).string());
    }
    return t;
  }();
  return tree;
}

void BM_LayerWalk(benchmark::State& state) {
  const Tree& t = MakeTree();
  for (auto _ : state) {
    size_t opened = 0;
    for (const auto& folder : t.windowsFolders) {
      WIN32_FIND_DATAW data;
      HANDLE find = FindFirstFileW((folder + u"\\*.*").c_str(), &data);
      if (find == INVALID_HANDLE_VALUE) std::abort();
      // FindFirstFileW has already delivered one entry, so the body runs before the first
      // FindNextFileW. The continue below jumps to the loop condition and so still moves on to the
      // next entry.
      do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::u16string path = folder + u"\\" + data.cFileName;
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) std::abort();
        CloseHandle(h);
        ++opened;
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    benchmark::DoNotOptimize(opened);
  }
}

void BM_HostWalk(benchmark::State& state) {
  const Tree& t = MakeTree();
  for (auto _ : state) {
    size_t opened = 0;
    for (const auto& folder : t.hostFolders) {
      DIR* d = opendir(folder.c_str());
      if (!d) std::abort();
      while (dirent* e = readdir(d)) {
        struct stat st;
        // Stands in for the attributes that the layer's listing returns with each entry, at the
        // price of one stat per name. It also drops "." and "..", which are folders.
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
        const int fd = open((folder + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) std::abort();
        close(fd);
        ++opened;
      }
      closedir(d);
    }
    benchmark::DoNotOptimize(opened);
  }
}

// Fixed iterations or arguments would be appended to the reported names, and main looks the times
// up by the bare names.
BENCHMARK(BM_LayerWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostWalk)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double own = reporter.realTime["BM_LayerWalk"], peer = reporter.realTime["BM_HostWalk"];
  // A filter can leave either benchmark out; without both times there is no ratio to print.
  if (own > 0 && peer > 0) std::printf("time ratio layer walk/host walk: %.3f\n", own / peer);
  std::error_code ec;
  // The error code overload keeps a failed cleanup from throwing after the results are out.
  fs::remove_all(MakeTree().root, ec);
  benchmark::Shutdown();
  return 0;
}
