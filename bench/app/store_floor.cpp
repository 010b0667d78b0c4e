// The least the kernel must do to store a tree of small files one archive
// each: list every folder, make its copy, and for every file read it, write
// it under a temporary name, rewrite its first bytes (the header a zip
// writer fixes once sizes are known) and rename it into place. Run under
// `strace -c` by syscall_bench.sh as the floor next to the backup run.
//
//   store_floor SOURCE-FOLDER TARGET-FOLDER
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool Store(const std::string& from, const std::string& to) {
  if (mkdir(to.c_str(), 0755) != 0) return false;
  DIR* dir = opendir(from.c_str());
  if (!dir) return false;
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, e->d_type == DT_DIR);
  }
  closedir(dir);
  char buffer[65536];
  for (const auto& [name, isFolder] : entries) {
    if (isFolder) {
      if (!Store(from + "/" + name, to + "/" + name)) return false;
      continue;
    }
    const int in = open((from + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const ssize_t got = read(in, buffer, sizeof buffer);
    close(in);
    if (got < 0) return false;
    const std::string temporary = to + "/" + name + ".zip.tmp";
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return false;
    const bool written = write(out, buffer, static_cast<size_t>(got)) == got && pwrite(out, buffer, 30, 0) >= 0;
    close(out);
    if (!written || rename(temporary.c_str(), (to + "/" + name + ".zip").c_str()) != 0) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE-FOLDER TARGET-FOLDER\n", argv[0]);
    return 2;
  }
  if (!Store(argv[1], argv[2])) {
    std::perror("store_floor");
    return 1;
  }
  return 0;
}
