// The kernel harness run twice on the same cases: natively over the stand-in
// layer, and built for Windows under Wine. Every line must agree, except
// where Wine is known to part from Windows (the stand-in layer then gives
// what Windows gives) or where the layer keeps a difference on purpose.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace {

namespace fs = std::filesystem;

struct Difference {
  const char* line;     // the harness line's name
  const char* windows;  // what Windows gives, and the stand-in layer with it
  const char* why;
};

// Lines where Wine 8 is known to give something else than Windows.
const Difference kWineDiffers[] = {
    {"delete-key-missing-file", "ret=1 err=- file=", "Windows leaves an empty file; Wine creates none"},
    {"delete-key-missing-file/read", "buf=dflt\\0", "follows the line above"},
    {"delete-section-missing-file", "ret=1 err=- file=", "Windows leaves an empty file; Wine creates none"},
    {"nul-before-section", "ret=1 err=- file=a\\x00b\\x00\\x0D\\x0A[s]\\x0D\\x0Ak=w\\x0D\\x0A",
     "Windows keeps NUL bytes before the first section; Wine ends the line there"},
    {"attrs-prefixed-forward", "ret=4294967295 err=123", "a \\\\?\\ path is not normalised: '/' is a bad name"},
    {"open-prefixed-forward", "ret=invalid err=123", "a \\\\?\\ path is not normalised: '/' is a bad name"},
    {"move-ex-other-drive", "ret=0 err=17 attrs=0x20 attrs=none(2)",
     "Windows moves between volumes only with MOVEFILE_COPY_ALLOWED; Wine's drives share one host file system"},
    {"move-folder-other-drive", "ret=0 err=17 attrs=0x10 attrs=none(2)",
     "Windows moves no folder between volumes; Wine's drives share one host file system"},
    {"find-star-dot", "ret=handle err=untouched names=./,../,a,ab,abc,noext,sub/, end=18",
     "a trailing '.' asks for names without a dot; Wine drops it"},
    {"find-a-star-dot", "ret=handle err=untouched names=a,ab,abc, end=18",
     "a trailing '.' asks for names without a dot; Wine drops it"},
    {"attr-set-normal", "ret=1 err=untouched attrs=0x80", "Wine adds the archive flag to every file"},
    {"attr-set-zero", "ret=1 err=untouched attrs=0x80", "Wine adds the archive flag to every file"},
    {"attr-set-temporary", "ret=1 err=untouched attrs=0x100", "Wine keeps only read-only, hidden, system, archive"},
    {"attr-set-not-indexed", "ret=1 err=untouched attrs=0x2000",
     "Wine keeps only read-only, hidden, system, archive"},
    {"attr-folder-readonly", "ret=1 err=untouched attrs=0x11", "Wine drops read-only of folders"},
    // Root passes Wine's write checks, which rest on the host's permissions.
    {"open-read-only-for-write", "ret=invalid err=5", "a read-only file refuses write access"},
    {"create-always-read-only", "ret=invalid err=5", "a read-only file refuses write access"},
    {"move-onto-read-only", "ret=0 err=5 file=ro", "a read-only file is not replaced"},
    {"copy-onto-read-only", "ret=0 err=5", "a read-only file is not replaced"},
};

// Lines where the stand-in layer differs from Windows on purpose.
const Difference kKeptOnPurpose[] = {
    {"full-trailing-dots", "ret=8 err=untouched path=T:\\\\a\\\\b.. part=5",
     "host names ending in dots stay reachable by their exact name"},
    {"full-trailing-space", "ret=7 err=untouched path=T:\\\\a\\\\b  part=5",
     "host names ending in spaces stay reachable by their exact name"},
};

std::string FindProgram(const char* name, std::initializer_list<const char*> extra) {
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
      const size_t end = std::min(dirs.find(':', start), dirs.size());
      const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  for (const char* p : extra) {
    if (access(p, X_OK) == 0) return p;
  }
  return {};
}

// Runs `argv` with `env` added to the environment; returns its exit status
// and fills `out` with its standard output (or sends it nowhere).
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* out) {
  int pipeFd[2];
  if (pipe(pipeFd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    dup2(out ? pipeFd[1] : open("/dev/null", O_WRONLY), 1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    close(pipeFd[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipeFd[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(pipeFd[0], buf, sizeof buf)) > 0) {
    if (out) out->append(buf, static_cast<size_t>(n));
  }
  close(pipeFd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// name -> rest of the line, in the order printed.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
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
  std::string native;
  ASSERT_EQ(RunProgram({KS_KERNEL_HARNESS}, {"KEYSTONE_ROOT=" + (top / "native/root").string()}, &native), 0);

  // Wine's machine: a private prefix with the same two drives, headless,
  // nothing written outside the test's folder.
  const fs::path prefix = top / "prefix";
  const std::vector<std::string> env = {
      "WINEPREFIX=" + prefix.string(),
      "WINEDEBUG=-all",
      "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
      "HOME=" + (top / "home").string(),
      "XDG_CONFIG_HOME=" + (top / "home/.config").string(),
      "XDG_CACHE_HOME=" + (top / "home/.cache").string(),
      "XDG_DATA_HOME=" + (top / "home/.local/share").string(),
  };
  const auto booted = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram({wine, "wineboot", "--init"}, env, nullptr), 0);
  RunProgram({wineserver, "-w"}, env, nullptr);
  const auto bootSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - booted).count();
  fs::create_symlink(top / "wine/T", prefix / "dosdevices/t:");
  fs::create_symlink(top / "wine/U", prefix / "dosdevices/u:");
  std::string windows;
  const int status = RunProgram({wine, exe}, env, &windows);
  RunProgram({wineserver, "-k"}, env, nullptr);
  RunProgram({wineserver, "-w"}, env, nullptr);
  ASSERT_EQ(status, 0);
  RecordProperty("wine_boot_seconds", std::to_string(bootSeconds));

  std::map<std::string, const Difference*> expected;
  for (const auto& d : kWineDiffers) expected[d.line] = &d;
  for (const auto& d : kKeptOnPurpose) expected[d.line] = &d;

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
  for (const char* drive : {"T", "U"}) {
    auto ourTree = Tree(top / "native" / drive);
    auto wineTree = Tree(top / "wine" / drive);
    EXPECT_EQ(ourTree.size(), wineTree.size()) << drive;
    for (const auto& [path, bytes] : ourTree) {
      const auto it = wineTree.find(path);
      if (it == wineTree.end()) {
        ADD_FAILURE() << drive << ": " << path << " only in ours";
      } else if (it->second != bytes) {
        ADD_FAILURE() << drive << ": " << path << " differs";
      }
    }
  }
}

}  // namespace
