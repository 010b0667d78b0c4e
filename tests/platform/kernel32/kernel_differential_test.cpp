// The kernel harness run twice on the same cases: natively over the stand-in
// layer, and built for Windows under Wine. Every line must agree, except
// where Wine is known to part from Windows (the stand-in layer then gives
// what Windows gives) or where the layer keeps a difference on purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"
#include "tests/support/wine_prefix.h"

namespace {

namespace fs = std::filesystem;

struct Difference {
  const char* line;     // the harness line's name
  const char* windows;  // what Windows gives, and the stand-in layer with it
  const char* why;
  const char* files = "";  // files below the drives that differ with it
};

// Lines where Wine 8 is known to give something else than Windows. A profile
// line's file (T/<line>.ini) may differ with it.
const Difference kWineDiffers[] = {
    // _wtoi64 stops at the largest value on overflow, as Windows documents;
    // Wine's wraps around.
    {"bytesize-9223372036854775808", "bytes=9223372036854775807 text=7.99 EB", "_wtoi64 stops at the largest value"},
    {"bytesize-18446744073709551615", "bytes=9223372036854775807 text=7.99 EB", "_wtoi64 stops at the largest value"},
    {"bytesize-11529215046068469000", "bytes=9223372036854775807 text=7.99 EB", "_wtoi64 stops at the largest value"},
    {"bytesize-11529215046068469759", "bytes=9223372036854775807 text=7.99 EB", "_wtoi64 stops at the largest value"},
    // Profiles: Windows edits the text in place; Wine writes back what it parsed.
    {"write-new-key", "ret=1 err=- file=[s]\\x0D\\x0Aa=1\\x0D\\x0Ac=3\\x0D\\x0A\\x0D\\x0A[t]\\x0D\\x0Ab=2\\x0D\\x0A",
     "untouched lines stay as they were; Wine drops blank lines"},
    {"write-lf-file", "ret=1 err=- file=[s]\\x0A a=1\\x0A[t]\\x0Ab=2\\x0Ac=3\\x0D\\x0A",
     "untouched lines keep their bytes and line ends; Wine rewrites them"},
    {"wsection-replace", "ret=1 err=- file=[s]\\x0D\\x0Ax=1\\x0D\\x0A\\x0D\\x0A[t]\\x0D\\x0Ab=2\\x0D\\x0A",
     "the blank line before the next section stays; Wine drops it"},
    {"delete-key-missing-file", "ret=1 err=- file=", "Windows leaves an empty file; Wine creates none"},
    {"delete-section-missing-file", "ret=1 err=- file=", "Windows leaves an empty file; Wine creates none"},
    {"wsection-empty-no-file", "ret=1 err=- file=", "Windows leaves an empty file; Wine creates none"},
    {"nul-before-section", "ret=1 err=- file=a\\x00b\\x00\\x0D\\x0A[s]\\x0D\\x0Ak=w\\x0D\\x0A",
     "Windows keeps NUL bytes before the first section; Wine cuts the line there"},
    {"names-a-form", "ret=3 err=0 buf=s\\0t\\0\\0", "the 8-bit list ends with two NULs too; Wine's lacks the last"},
    {"keys-a-form", "ret=3 err=0 buf=a\\0b\\0\\0", "the 8-bit list ends with two NULs too; Wine's lacks the last"},
    // Paths.
    {"attrs-prefixed-forward", "ret=4294967295 err=123", "behind \\\\?\\ a '/' is no separator but a bad name"},
    {"open-prefixed-forward", "ret=invalid err=123", "behind \\\\?\\ a '/' is no separator but a bad name"},
    // Drives are volumes of their own; Wine's share one host file system.
    {"move-ex-other-drive", "ret=0 err=17 attrs=0x20 attrs=none(2)",
     "between volumes a file moves only with MOVEFILE_COPY_ALLOWED", "U/mv_x.txt"},
    {"move-folder-other-drive", "ret=0 err=17 attrs=0x10 attrs=none(2)", "no folder moves between volumes",
     "T/mvdir3/ T/mvdir3/in.txt U/mvdir3/ U/mvdir3/in.txt"},
    {"find-other-root", "ret=handle err=untouched names=cp_6.txt,mv_x2.txt,mv_x3.txt, end=18",
     "follows the two moves above"},
    {"move-folder-into-itself", "ret=0 err=32", "Windows refuses it as a sharing violation; Wine as a bad parameter"},
    // Searches.
    {"find-star-dot", "ret=handle err=untouched names=./,../,a,ab,abc,noext,sub/, end=18",
     "a trailing '.' asks for names without a dot; Wine drops it"},
    {"find-a-star-dot", "ret=handle err=untouched names=a,ab,abc, end=18",
     "a trailing '.' asks for names without a dot; Wine drops it"},
    // Attributes: Windows keeps what was set; Wine keeps read-only, hidden,
    // system and archive, and adds archive to every file.
    {"attr-set-hidden", "ret=1 err=untouched attrs=0x2", "the attributes set, without archive"},
    {"attr-set-system", "ret=1 err=untouched attrs=0x4", "the attributes set, without archive"},
    {"attr-set-directory-bit", "ret=1 err=untouched attrs=0x2", "the attributes set, without archive"},
    {"attr-set-normal-and-hidden", "ret=1 err=untouched attrs=0x2", "the attributes set, without archive"},
    {"attr-set-normal", "ret=1 err=untouched attrs=0x80", "no attribute left: normal"},
    {"attr-set-zero", "ret=1 err=untouched attrs=0x80", "no attribute left: normal"},
    {"attr-set-temporary", "ret=1 err=untouched attrs=0x100", "Windows keeps the temporary attribute"},
    {"attr-set-not-indexed", "ret=1 err=untouched attrs=0x2000", "Windows keeps the not-indexed attribute"},
    {"delete-read-only", "ret=0 err=5 attrs=0x1", "the attributes set, without archive"},
    {"move-read-only", "ret=1 err=untouched attrs=0x1", "the attributes set, without archive"},
    {"attr-folder-readonly", "ret=1 err=untouched attrs=0x11", "Windows keeps read-only of folders"},
    {"create-always-hidden", "ret=invalid err=5",
     "CREATE_ALWAYS over a hidden file without FILE_ATTRIBUTE_HIDDEN is refused"},
    {"time-set-read-only-handle", "ret=0 err=5", "setting times needs FILE_WRITE_ATTRIBUTES"},
    // Wine rests read-only on the host's permissions, which root passes.
    {"open-read-only-for-write", "ret=invalid err=5", "a read-only file refuses write access"},
    {"create-always-read-only", "ret=invalid err=5", "a read-only file refuses write access", "T/ro.txt"},
    {"move-onto-read-only", "ret=0 err=5 file=ro", "a read-only file is not replaced", "T/MV_B.TXT T/mv_ro2.txt"},
    {"copy-onto-read-only", "ret=0 err=5", "a read-only file is not replaced", "T/cp_2.txt"},
};

// Lines where the stand-in layer differs from Windows on purpose.
const Difference kKeptOnPurpose[] = {
    {"full-trailing-dots", "ret=8 err=untouched path=T:\\\\a\\\\b.. part=5",
     "host names ending in dots stay reachable by their exact name"},
    {"full-trailing-space", "ret=7 err=untouched path=T:\\\\a\\\\b  part=5",
     "host names ending in spaces stay reachable by their exact name"},
};

// A program on PATH, else the first of `places` that exists.
std::string FindProgram(const char* name, std::initializer_list<const char*> places) {
  if (ks::test::haveProgram(name)) return name;
  for (const char* p : places) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

// name -> rest of the line, in the order printed.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode under Windows
    const size_t space = line.find(' ');
    lines.emplace_back(line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1));
    start = end + 1;
  }
  return lines;
}

// Relative path -> bytes of every file below `dir`; folders end in '/'.
std::map<std::string, std::string> Tree(const fs::path& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    tree[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ks::test::ReadFile(e.path());
  }
  return tree;
}

TEST(KernelDifferential, HarnessAgreesWithWine) {
  const std::string exe = KS_KERNEL_HARNESS_EXE;
  if (exe.empty() || !fs::exists(exe)) GTEST_SKIP() << "mingw-w64 (g++-mingw-w64-x86-64) is not installed";
  const std::string wine = FindProgram("wine64", {"/usr/lib/wine/wine64"});
  const std::string wineserver = FindProgram("wineserver", {"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"});
  if (wine.empty() || wineserver.empty()) GTEST_SKIP() << "Wine (wine64) is not installed";

  const fs::path top = ks::test::MakeTempDir("kernel_differential");
  for (const char* d : {"native/T", "native/U", "native/root", "wine/T", "wine/U", "home"}) {
    fs::create_directories(top / d);
  }

  // The stand-in layer's machine: drives T: and U: and nothing else.
  ks::test::WriteFile(top / "native/root/drives.ini", "[T]\npath=" + (top / "native/T").string() + "\n[U]\npath=" +
                                                           (top / "native/U").string() + "\n");
  ASSERT_EQ(ks::test::runProgram({KS_KERNEL_HARNESS}, top / "native.out",
                                 {"KEYSTONE_ROOT=" + (top / "native/root").string()}),
            0);
  const std::string native = ks::test::ReadFile(top / "native.out");

  // Wine's machine: a private prefix with the same two drives, headless,
  // nothing written outside the test's folder.
  const fs::path prefix = top / "prefix";
  const std::vector<std::string> env = ks::test::WineEnvironment(top);
  // Wine's own start-up now and then fails on a loaded machine; that is not
  // what is compared here, so a run that did not finish is taken again on a
  // fresh prefix and fresh drives.
  const fs::path noise = top / "wine-noise.out";
  std::string windows;
  int status = -1;
  double bootSeconds = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const char* d : {"wine/T", "wine/U", "prefix"}) fs::remove_all(top / d);
    fs::create_directories(top / "wine/T");
    fs::create_directories(top / "wine/U");
    const auto booted = std::chrono::steady_clock::now();
    if (!ks::test::BootWinePrefix(wine, wineserver, env, noise)) continue;
    bootSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - booted).count();
    fs::create_symlink(top / "wine/T", prefix / "dosdevices/t:");
    fs::create_symlink(top / "wine/U", prefix / "dosdevices/u:");
    status = ks::test::runProgram({wine, exe}, top / "wine.out", env);
    ks::test::runProgram({wineserver, "-k"}, noise, env);
    ks::test::runProgram({wineserver, "-w"}, noise, env);
    windows = ks::test::ReadFile(top / "wine.out");
    if (status == 0 && Lines(windows).size() == Lines(native).size()) break;
  }
  ASSERT_EQ(status, 0);
  RecordProperty("wine_boot_seconds", std::to_string(bootSeconds));

  std::map<std::string, const Difference*> expected;
  std::set<std::string> differingFiles;
  auto add = [&](const auto& table) {
    for (const auto& d : table) {
      expected[d.line] = &d;
      differingFiles.insert(std::string("T/") + d.line + ".ini");
      std::istringstream files(d.files);
      for (std::string f; files >> f;) differingFiles.insert(f);
    }
  };
  add(kWineDiffers);
  add(kKeptOnPurpose);

  const auto ours = Lines(native);
  const auto theirs = Lines(windows);
  std::map<std::string, std::string> theirsByName(theirs.begin(), theirs.end());
  ASSERT_GT(ours.size(), 1000u);
  EXPECT_EQ(ours.size(), theirs.size());
  std::string mismatches;
  for (const auto& [name, ourLine] : ours) {
    const auto it = theirsByName.find(name);
    const std::string wineLine = it == theirsByName.end() ? "<missing>" : it->second;
    const auto known = expected.find(name);
    const std::string& want = known != expected.end() ? std::string(known->second->windows) : wineLine;
    if (ourLine != want) {
      mismatches += name + "\n  ours:    " + ourLine + "\n  wanted:  " + want;
      if (known != expected.end()) mismatches += "\n  (wine:   " + wineLine + "; " + known->second->why + ")";
      mismatches += "\n";
    }
  }
  EXPECT_EQ(mismatches, "");

  // The files the cases leave are the same, but where a known difference
  // says otherwise.
  std::map<std::string, std::string> ourTree, wineTree;
  for (const char* drive : {"T", "U"}) {
    for (auto& [path, bytes] : Tree(top / "native" / drive)) ourTree[std::string(drive) + "/" + path] = bytes;
    for (auto& [path, bytes] : Tree(top / "wine" / drive)) wineTree[std::string(drive) + "/" + path] = bytes;
  }
  for (const auto& f : differingFiles) {
    ourTree.erase(f);
    wineTree.erase(f);
  }
  EXPECT_EQ(ourTree, wineTree);
}

}  // namespace
