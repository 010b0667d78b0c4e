// Two shapes of folder that once cost far more than their size through the
// file layer, each next to a fair peer; prints the ratios.
// - Depth: 100 to 2,000 nested folders against as many folders side by
//   side holding the same files, both walked through upper-cased Windows
//   paths (as the backup walks its include folders): listed, each file
//   opened. The time per level shows whether depth costs more than width.
// - Width: 200,000 files created in one folder through the layer (each
//   name deleted first, as an extraction does) against `unzip -q` of an
//   archive of the same files.
#include <benchmark/benchmark.h>

#include "bench/support/recording_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel32/paths.h"
#include "platform/kernel32/win_files.h"
#include "platform/kernel32/win_text.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLevels[] = {100, 250, 500, 1000, 2000};
constexpr int kWideFiles = 200000;

fs::path& Root() {
  static fs::path root = [] {
    char pattern[] = "/tmp/ks-shapes-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    setenv("KEYSTONE_ROOT", pattern, 1);
    win::ReloadNamespace();
    return fs::path(pattern);
  }();
  return root;
}

fs::path DriveC() { return Root() / "drives" / "C"; }

void WriteHost(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }

// Lists `folder` (upper-cased Windows path) and opens every file in it;
// returns the subfolders' names.
std::vector<std::u16string> ListAndOpen(const std::u16string& folder, size_t& opened) {
  std::vector<std::u16string> subfolders;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + u"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) std::abort();
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    const std::u16string path = folder + u"\\" + win::ToUpper(name);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      subfolders.push_back(win::ToUpper(name));
      continue;
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) std::abort();
    CloseHandle(h);
    ++opened;
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return subfolders;
}

// "d<levels>" holds `levels` folders nested, "w<levels>" as many side by
// side; each of them holds two files. Made once per count, with relative
// host paths so that making them costs no deep lookups.
void MakeShapes(int levels) {
  static std::vector<int> made;
  if (std::find(made.begin(), made.end(), levels) != made.end()) return;
  made.push_back(levels);
  const std::string count = std::to_string(levels);
  const fs::path saved = fs::current_path();
  fs::create_directories(DriveC() / ("d" + count));
  fs::create_directories(DriveC() / ("w" + count));
  fs::current_path(DriveC() / ("w" + count));
  for (int i = 0; i < levels; ++i) {
    const std::string side = "a" + std::to_string(i);
    fs::create_directory(side);
    for (const char* f : {"f1.txt", "f2.txt"}) WriteHost(fs::path(side) / f, f);
  }
  fs::current_path(DriveC() / ("d" + count));
  for (int i = 0; i < levels; ++i) {
    fs::create_directory("a");
    fs::current_path("a");
    for (const char* f : {"f1.txt", "f2.txt"}) WriteHost(f, f);
  }
  fs::current_path(saved);
}

void BM_NestedFolders(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  MakeShapes(levels);
  for (auto _ : state) {
    size_t opened = 0;
    std::u16string folder = u"C:\\D" + win::Utf8ToUtf16(std::to_string(levels));
    for (;;) {
      const auto sub = ListAndOpen(folder, opened);
      if (sub.empty()) break;
      folder += u"\\" + sub.front();
    }
    if (opened != 2 * static_cast<size_t>(levels)) std::abort();
  }
}

void BM_FoldersSideBySide(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  MakeShapes(levels);
  const std::u16string top = u"C:\\W" + win::Utf8ToUtf16(std::to_string(levels));
  for (auto _ : state) {
    size_t opened = 0;
    for (const auto& sub : ListAndOpen(top, opened)) ListAndOpen(top + u"\\" + sub, opened);
    if (opened != 2 * static_cast<size_t>(levels)) std::abort();
  }
}

void LevelArgs(benchmark::internal::Benchmark* b) {
  for (int levels : kLevels) b->Arg(levels);
}

fs::path WideArchive() {
  static const fs::path archive = [] {
    const fs::path source = Root() / "wide-source";
    fs::create_directories(source);
    for (int i = 0; i < kWideFiles; ++i) WriteHost(source / ("file" + std::to_string(i) + ".txt"), std::to_string(i));
    const fs::path zip = Root() / "wide.zip";
    const std::string command = "cd '" + source.string() + "' && find . -type f | zip -q -0 -@ '" + zip.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    fs::remove_all(source);
    return zip;
  }();
  return archive;
}

void BM_CreateInOneFolder(benchmark::State& state) {
  WideArchive();
  int round = 0;
  for (auto _ : state) {
    const std::u16string folder = u"C:\\WIDE" + win::Format(u"%d", round++);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) std::abort();
    for (int i = 0; i < kWideFiles; ++i) {
      const std::string text = std::to_string(i);
      const std::u16string path = folder + u"\\FILE" + win::Utf8ToUtf16(text) + u".TXT";
      DeleteFileW(path.c_str());
      HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) std::abort();
      DWORD written = 0;
      WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      CloseHandle(h);
    }
    state.PauseTiming();
    fs::remove_all(DriveC() / win::Utf16ToUtf8(folder.substr(3)));
    state.ResumeTiming();
  }
}

void BM_UnzipOneFolder(benchmark::State& state) {
  const fs::path zip = WideArchive();
  for (auto _ : state) {
    const fs::path out = Root() / "unzipped";
    const std::string command = "unzip -q -o '" + zip.string() + "' -d '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_NestedFolders)->Apply(LevelArgs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FoldersSideBySide)->Apply(LevelArgs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CreateInOneFolder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnzipOneFolder)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ks::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Names carry their iteration count ("BM_x/iterations:3").
  const auto timeOf = [&](const std::string& name) {
    for (const auto& [key, value] : reporter.realTime) {
      if (key == name || key.rfind(name + "/", 0) == 0) return value;
    }
    return 0.0;
  };
  const auto ratio = [&](const char* own, const char* peer, const char* what) {
    const double a = timeOf(own), b = timeOf(peer);
    if (a > 0 && b > 0) std::printf("time ratio %s: %.3f\n", what, a / b);
  };
  // Per level: flat from 100 to 2,000 levels when depth costs no more per
  // folder than width does.
  for (int levels : kLevels) {
    const std::string arg = "/" + std::to_string(levels);
    const double nested = timeOf("BM_NestedFolders" + arg), side = timeOf("BM_FoldersSideBySide" + arg);
    if (nested > 0 && side > 0) {
      std::printf("%5d levels: nested %.1f us per level, side by side %.1f us per level, ratio %.3f\n", levels,
                  1000 * nested / levels, 1000 * side / levels, nested / side);
    }
  }
  ratio("BM_NestedFolders/2000", "BM_FoldersSideBySide/2000", "2,000 nested folders/2,000 side by side (target <= 3)");
  ratio("BM_CreateInOneFolder", "BM_UnzipOneFolder", "200,000 creates in one folder/unzip -q");
  std::error_code ec;
  fs::remove_all(Root(), ec);
  benchmark::Shutdown();
  return 0;
}
