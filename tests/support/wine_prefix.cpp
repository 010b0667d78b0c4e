#include "tests/support/wine_prefix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

#include "tests/support/run_program.h"
#include "tests/support/test_root.h"

namespace ks::test {
namespace fs = std::filesystem;
namespace {

// Holds the turn of Wine boots: an advisory lock on the folder that holds
// every test root, which writes nothing there. A boot waits at most 45 s for
// its turn and then goes anyway: on a loaded machine one boot can take most
// of a minute, and a long queue would outlast the tests' time limits.
class BootTurn {
 public:
  BootTurn() : fd_(open(TestRoot().parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    for (int tries = 0; fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0 && tries < 450; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~BootTurn() {
    if (fd_ >= 0) close(fd_);
  }
  BootTurn(const BootTurn&) = delete;
  BootTurn& operator=(const BootTurn&) = delete;

 private:
  int fd_;
};

// Compared in blocks: a prefix holds 700 MiB of such files, and a test
// binary may be an unoptimised sanitizer build.
bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 16), bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0)
      return false;
  }
  return fa.eof() && fb.eof();
}

// Where the installed PE files of each Windows folder lie.
fs::path InstalledFolder(const std::string& windowsFolder) {
  const char* arch = windowsFolder == "system32" ? "x86_64-windows" : "i386-windows";
  for (const char* lib : {"/usr/lib/x86_64-linux-gnu/wine", "/usr/lib/wine", "/usr/lib64/wine"}) {
    const fs::path dir = fs::path(lib) / arch;
    if (fs::is_directory(dir)) return dir;
  }
  return {};
}

// Wine loads its own DLLs from the installed files whatever the prefix's
// copy holds, so a link to the same bytes changes nothing it does.
void LinkInstalledCopies(const fs::path& prefix) {
  for (const std::string folder : {"system32", "syswow64"}) {
    const fs::path installed = InstalledFolder(folder);
    const fs::path dir = prefix / "drive_c/windows" / folder;
    std::error_code ec;
    if (installed.empty() || !fs::is_directory(dir, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      const fs::path source = installed / it->path().filename();
      if (!fs::is_regular_file(source, ec) || !SameBytes(it->path(), source)) continue;
      std::error_code replaced;
      fs::remove(it->path(), replaced);
      if (!replaced) fs::create_symlink(source, it->path(), replaced);
    }
  }
}

}  // namespace

std::vector<std::string> WineEnvironment(const fs::path& top) {
  return {"DISPLAY",
          "WAYLAND_DISPLAY",
          "WINEPREFIX=" + (top / "prefix").string(),
          "WINEDEBUG=-all",
          "WINEDLLOVERRIDES=mscoree,mshtml=;winemenubuilder.exe=d",
          "HOME=" + (top / "home").string(),
          "XDG_CONFIG_HOME=" + (top / "home/.config").string(),
          "XDG_CACHE_HOME=" + (top / "home/.cache").string(),
          "XDG_DATA_HOME=" + (top / "home/.local/share").string()};
}

bool BootWinePrefix(const std::string& wine, const std::string& wineserver, const std::vector<std::string>& env,
                    const fs::path& noise) {
  fs::path prefix;
  for (const std::string& e : env)
    if (e.rfind("WINEPREFIX=", 0) == 0) prefix = e.substr(11);
  BootTurn turn;
  if (runProgram({wine, "wineboot", "--init"}, noise, env) != 0) {
    runProgram({wineserver, "-k"}, noise, env);
    runProgram({wineserver, "-w"}, noise, env);
    return false;
  }
  runProgram({wineserver, "-w"}, noise, env);
  if (!prefix.empty()) LinkInstalledCopies(prefix);
  return true;
}

}  // namespace ks::test
