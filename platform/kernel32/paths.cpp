#include "platform/kernel32/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel32/folder_names.h"
#include "platform/kernel32/last_error.h"
#include "platform/kernel32/win_files_internal.h"
#include "platform/kernel32/win_library.h"
#include "platform/kernel32/win_process.h"
#include "platform/kernel32/win_text.h"

namespace fs = std::filesystem;

namespace win {
namespace {

constexpr std::u16string_view kNulDevice = u"\\\\.\\NUL";
constexpr std::u16string_view kDefaultProgramFolder = u"C:\\Program Files\\Corvane";
// Longest path the wide functions accept (with the "\\?\" prefix on Windows).
constexpr size_t kMaxWidePath = 32767;

// One place of the namespace where a Windows prefix stands for a host folder:
// a drive root ("C:\") or the program folder ("C:\Program Files\Corvane").
struct Mount {
  std::u16string windows;  // full Windows form without trailing separator, except "X:\"
  std::u16string upper;    // upper case of `windows`, for prefix matching
  fs::path host;  // links resolved; empty for a drive whose folder was refused
  char drive;
  DriveType type;
  int fd = -1;  // `host` held open (O_PATH), or -1; closed by the namespace
};

struct Namespace {
  fs::path root;
  std::vector<DriveInfo> drives;
  std::u16string programFolder;
  fs::path programHost;
  std::vector<Mount> mounts;  // the program folder first, then the drives
  ~Namespace() {
    for (const auto& m : mounts) {
      if (m.fd >= 0) close(m.fd);
    }
  }
};

std::atomic<bool> g_componentOpens{false};  // openat2 missing, or a test asks for the other way
std::atomic<bool> g_noOpenat2{false};       // KEYSTONE_NO_OPENAT2 as the table was read
void DropHeldFolders();

std::mutex g_mutex;
std::shared_ptr<const Namespace> g_namespace;
std::mutex g_rootMutex;  // RootFolder's last answer and what it rested on
std::string g_rootInputs;
fs::path g_root;
std::u16string g_currentDirectory;  // empty until set; reset by ReloadNamespace

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  std::string out(s.substr(b, e - b));
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  return out;
}

std::string LowerAscii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The drive table: "[C]" (or "[C:]") sections with path/type/free, and a
// "[Program]" section with windows/path. Lines that are not understood are
// skipped; a table that cannot be read is the default table.
using TableSection = RootTableSection;

// The bytes of a regular file; a FIFO or device is never read (nor waited
// for), and gives nothing.
std::string ReadRegularFile(const fs::path& file) {
  std::string bytes;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return bytes;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char chunk[16384];
    for (;;) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return bytes;
}

std::vector<TableSection> ReadTable(const fs::path& file) {
  std::vector<TableSection> sections;
  std::istringstream in(ReadRegularFile(file));
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[') {
      const auto close = t.find(']');
      if (close == std::string::npos) continue;
      sections.push_back({LowerAscii(Trim(t.substr(1, close - 1))), {}});
      continue;
    }
    const auto eq = t.find('=');
    if (eq == std::string::npos || sections.empty()) continue;
    sections.back().values.emplace_back(LowerAscii(Trim(t.substr(0, eq))), Trim(t.substr(eq + 1)));
  }
  return sections;
}

}  // namespace

std::vector<RootTableSection> ReadRootTable(const fs::path& file) { return ReadTable(file); }

namespace {

std::optional<DriveType> ParseDriveType(const std::string& s) {
  static const std::pair<const char*, DriveType> kTypes[] = {
      {"fixed", DriveType::Fixed},   {"removable", DriveType::Removable}, {"remote", DriveType::Remote},
      {"cdrom", DriveType::CdRom},   {"ramdisk", DriveType::RamDisk},     {"notready", DriveType::NotReady},
  };
  const auto lower = LowerAscii(s);
  for (const auto& [name, type] : kTypes) {
    if (lower == name) return type;
  }
  return std::nullopt;
}

fs::path ExecutableFolder() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

std::u16string WithoutTrailingSeparator(std::u16string s) {
  while (s.size() > 3 && s.back() == u'\\') s.pop_back();
  return s;
}

fs::path StripTrailingSlash(fs::path p) {
  auto s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

bool StartsWithHost(std::string_view ps, std::string_view bs) {
  if (bs.empty() || ps.substr(0, bs.size()) != bs) return false;
  return ps.size() == bs.size() || bs.back() == '/' || ps[bs.size()] == '/';
}

void Report(const std::string& line) { std::fprintf(stderr, "stand-in layer: %s\n", line.c_str()); }

// The real form of a path: absolute, its links resolved as far as it exists.
fs::path Resolved(const fs::path& p) {
  std::error_code ec;
  const fs::path absolute = p.is_absolute() ? p : fs::absolute(p, ec);
  fs::path real = fs::weakly_canonical(absolute, ec);
  if (ec) real = absolute.lexically_normal();
  return StripTrailingSlash(real);
}

// Folders that no root or drive may be, nor hold: the machine or the user's
// files would be reachable, or written, through them.
const char* const kSystemFolders[] = {"/bin",  "/boot", "/dev",  "/etc", "/home", "/lib", "/lib32", "/lib64",
                                      "/libx32", "/media", "/mnt", "/opt", "/proc", "/root", "/run",  "/sbin",
                                      "/srv", "/sys",  "/tmp", "/usr", "/var"};

// Why the real path `real` may be no root or drive, or nullptr.
const char* RefusalOf(const fs::path& real) {
  const std::string& s = real.native();
  if (s.empty() || s == "/") return "the host's own root";
  for (const char* folder : kSystemFolders) {
    if (s == folder) return "a folder of the system";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    const fs::path homeReal = Resolved(home);
    if (homeReal != "/" && StartsWithHost(homeReal.native(), s)) return "the user's home or a folder that holds it";
  }
  return nullptr;
}

// The host folder a path of the drive table stands for: a relative path is
// taken below the root and may not leave it; no drive is the root, holds it
// or is a folder RefusalOf names. Empty, with the reason in `why`, when
// refused.
fs::path TablePath(const fs::path& root, const std::string& value, std::string& why) {
  const fs::path given(value);
  const bool relative = given.is_relative();
  const fs::path real = Resolved(relative ? root / given : given);
  if (relative && !StartsWithHost(real.native(), root.native())) {
    why = "resolves to " + real.string() + ", outside the root " + root.string();
  } else if (const char* refusal = RefusalOf(real)) {
    why = "resolves to " + real.string() + ", " + refusal;
  } else if (StartsWithHost(root.native(), real.native())) {
    why = "resolves to " + real.string() + ", which is or holds the root";
  } else {
    return real;
  }
  return {};
}

std::shared_ptr<const Namespace> LoadNamespace() {
  auto ns = std::make_shared<Namespace>();
  ns->root = RootFolder();
  const auto sections = ReadTable(ns->root / "drives.ini");

  bool anyDrive = false;
  std::string programWindows, programPath;
  for (const auto& sec : sections) {
    if (sec.name == "program") {
      for (const auto& [k, v] : sec.values) {
        if (k == "windows") programWindows = v;
        if (k == "path") programPath = v;
      }
      continue;
    }
    std::string name = sec.name;
    if (name.size() == 2 && name[1] == ':') name.pop_back();
    if (name.size() != 1 || name[0] < 'a' || name[0] > 'z') continue;
    const char letter = static_cast<char>(name[0] - 'a' + 'A');
    DriveInfo d{letter, {}, DriveType::Fixed, std::nullopt};
    std::string path = "drives/" + std::string(1, letter);
    bool explicitPath = false;
    for (const auto& [k, v] : sec.values) {
      if (k == "path" && !v.empty()) {
        path = v;
        explicitPath = true;
      } else if (k == "type") {
        if (auto t = ParseDriveType(v)) d.type = *t;
      } else if (k == "free") {
        char* end = nullptr;
        const auto n = std::strtoull(v.c_str(), &end, 10);
        if (end && *end == 0 && !v.empty()) d.freeBytes = n;
      }
    }
    // A refused folder is reported, and the drive is not ready: nothing is
    // taken in its place.
    std::string why;
    d.hostPath = TablePath(ns->root, path, why);
    if (d.hostPath.empty()) {
      Report(std::string("drive ") + letter + ": path=" + path + " " + why + "; the drive is not ready");
      d.type = DriveType::NotReady;
    } else if (!explicitPath && d.type != DriveType::NotReady) {
      std::error_code ec;
      fs::create_directories(d.hostPath, ec);
    }
    std::erase_if(ns->drives, [&](const DriveInfo& o) { return o.letter == letter; });
    ns->drives.push_back(d);
    anyDrive = true;
  }
  if (!anyDrive) {
    for (char letter : {'C', 'D'}) {
      std::string why;
      DriveInfo d{letter, TablePath(ns->root, "drives/" + std::string(1, letter), why), DriveType::Fixed,
                  std::nullopt};
      if (d.hostPath.empty()) {
        Report(std::string("drive ") + letter + ": " + why + "; the drive is not ready");
        d.type = DriveType::NotReady;
      } else {
        std::error_code ec;
        fs::create_directories(d.hostPath, ec);
      }
      ns->drives.push_back(d);
    }
  }
  std::sort(ns->drives.begin(), ns->drives.end(),
            [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });

  // The program folder's Windows form is normalised lexically; one that is not
  // a drive path falls back to the default.
  ns->programFolder = std::u16string(kDefaultProgramFolder);
  if (!programWindows.empty()) {
    std::u16string full;
    const auto given = Utf8ToUtf16(programWindows);
    if (given.size() >= 3 && given[1] == u':' && (given[2] == u'\\' || given[2] == u'/') &&
        NormalizeWindowsPath(given, full) == 0) {
      ns->programFolder = WithoutTrailingSeparator(full);
    }
  }
  if (!programPath.empty()) {
    std::string why;
    ns->programHost = TablePath(ns->root, programPath, why);
    if (ns->programHost.empty()) Report("[Program] path=" + programPath + " " + why + "; the program's own folder is used");
  }
  if (ns->programHost.empty()) {
    ns->programHost = Resolved(ExecutableFolder());
    if (const char* refusal = RefusalOf(ns->programHost)) {
      Report("the program's folder " + ns->programHost.string() + " is " + refusal + "; it is left out");
      ns->programHost.clear();
    }
  }

  const char programDrive = static_cast<char>(ns->programFolder[0]);
  DriveType programType = DriveType::Fixed;
  for (const auto& d : ns->drives) {
    if (d.letter == programDrive) programType = d.type;
  }
  if (!ns->programHost.empty())
    ns->mounts.push_back({ns->programFolder, ToUpper(ns->programFolder), ns->programHost, programDrive, programType});
  for (const auto& d : ns->drives) {
    std::u16string w = {char16_t(d.letter), u':', u'\\'};
    ns->mounts.push_back({w, w, d.hostPath, d.letter, d.type});
  }
  // Every lookup resolves below these; one that was replaced since is
  // noticed where it is used.
  for (auto& m : ns->mounts) {
    if (!m.host.empty() && m.type != DriveType::NotReady)
      m.fd = open(m.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  const char* noOpenat2 = std::getenv("KEYSTONE_NO_OPENAT2");
  g_noOpenat2 = noOpenat2 && *noOpenat2 && std::string_view(noOpenat2) != "0";
  return ns;
}

std::shared_ptr<const Namespace> Current() {
  std::lock_guard lock(g_mutex);
  if (!g_namespace) g_namespace = LoadNamespace();
  return g_namespace;
}

std::u16string CurrentDirectoryOf(const Namespace& ns) {
  std::lock_guard lock(g_mutex);
  if (!g_currentDirectory.empty()) return g_currentDirectory;
  if (!ns.drives.empty()) return std::u16string{char16_t(ns.drives.front().letter), u':', u'\\'};
  return u"C:\\";
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

char16_t UpperLetter(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

// Characters Windows refuses in a file or folder name, less the control
// characters: Windows has no names with them, but a host folder can, and
// every name a listing gives must open.
bool IsBadNameChar(char16_t c) {
  return c == 0 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

// A name the host cannot hold as it stands: a bad character, or a lone
// surrogate (it would come back as U+FFFD and name another file).
bool IsBadName(std::u16string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (IsBadNameChar(c)) return true;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

const Mount* FindMount(const Namespace& ns, std::u16string_view upperFull) {
  for (const auto& m : ns.mounts) {
    const std::u16string_view prefix = m.upper;
    if (upperFull.substr(0, prefix.size()) != prefix) continue;
    if (upperFull.size() == prefix.size() || prefix.back() == u'\\' || upperFull[prefix.size()] == u'\\') return &m;
  }
  return nullptr;
}

// Folders found case-insensitively: the host path spelled as the caller
// wrote it, and the host folder it was found to be. Checked with lstat on
// every use.
constexpr size_t kMaxFolders = 4096;
std::mutex g_folderMutex;
std::unordered_map<std::string, std::string> g_folders;

void StoreFolder(const std::string& spelled, const std::string& found) {
  std::lock_guard lock(g_folderMutex);
  if (g_folders.size() >= kMaxFolders) g_folders.clear();
  g_folders[spelled] = found;
}

std::optional<std::string> FindFolder(const std::string& spelled) {
  std::lock_guard lock(g_folderMutex);
  auto it = g_folders.find(spelled);
  if (it == g_folders.end()) return std::nullopt;
  return it->second;
}


// Host folders found to lie inside their drive with their links resolved,
// so that each folder is checked once rather than at every lookup in it.
std::mutex g_insideMutex;
std::unordered_set<std::string> g_inside;

bool FolderIsInside(const std::string& folder, const std::string& mountHost) {
  {
    std::lock_guard lock(g_insideMutex);
    if (g_inside.count(folder)) return true;
  }
  const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // gone meanwhile: the call fails on its own
  const std::string real = files::RealPathOf(fd);
  close(fd);
  if (!StartsWithHost(real, mountHost)) return false;
  std::lock_guard lock(g_insideMutex);
  if (g_inside.size() >= kMaxFolders) g_inside.clear();
  g_inside.insert(folder);
  return true;
}

}  // namespace

HeldFolder::~HeldFolder() {
  if (fd >= 0) close(fd);
}

namespace {

bool ComponentOpens() {
  return g_componentOpens.load(std::memory_order_relaxed) || g_noOpenat2.load(std::memory_order_relaxed);
}

// Folders held open for the lookups of a walk, by host path, the one used
// least recently dropped first. An entry counts only while its folder is
// still at that path (it may have been moved, removed or swapped for a link
// since): the check asks the kernel for the descriptor's path, which costs
// no lookup of the path's components.
class HeldFolders {
 public:
  static constexpr size_t kMax = 128;

  std::shared_ptr<const HeldFolder> Find(const std::string& path) {
    std::shared_ptr<const HeldFolder> held;
    {
      std::lock_guard lock(mutex_);
      const auto it = index_.find(path);
      if (it == index_.end()) return nullptr;
      order_.splice(order_.begin(), order_, it->second);
      held = *it->second;
    }
    if (files::RealPathOf(held->fd) == path) return held;
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(path); it != index_.end() && *it->second == held) {
      order_.erase(it->second);
      index_.erase(it);
    }
    return nullptr;
  }

  void Put(std::shared_ptr<const HeldFolder> held) {
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(held->path); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
    order_.push_front(held);
    index_[held->path] = order_.begin();
    while (order_.size() > kMax) {
      index_.erase(order_.back()->path);
      order_.pop_back();
    }
  }

  bool Contains(const std::string& path) {
    std::lock_guard lock(mutex_);
    return index_.count(path) != 0;
  }

  void Clear() {
    std::lock_guard lock(mutex_);
    index_.clear();
    order_.clear();
  }

 private:
  std::mutex mutex_;
  std::list<std::shared_ptr<const HeldFolder>> order_;  // most recently used first
  std::unordered_map<std::string, std::list<std::shared_ptr<const HeldFolder>>::iterator> index_;
};

HeldFolders& TheHeldFolders() {
  static HeldFolders* held = new HeldFolders;  // lives as long as any thread may look
  return *held;
}

std::shared_ptr<const HeldFolder> HeldAt(const std::string& path) { return TheHeldFolders().Find(path); }

// Keeps `fd`, a folder descriptor, for `path` when the folder really is
// there (no link on the way); the holder owns `fd` either way.
std::shared_ptr<const HeldFolder> Hold(int fd, const std::string& path) {
  auto held = std::make_shared<HeldFolder>(fd, path);
  fstat(fd, &held->st);
  if (files::RealPathOf(fd) == path) TheHeldFolders().Put(held);
  return held;
}

// The component-by-component way: each component is opened relative to the
// folder before it with O_NOFOLLOW, so no path is resolved twice and a
// folder swapped for a link meanwhile is met as the link. Every link is read
// and followed by hand and must lead to a place below the start folder
// (`startFd`, whose host path is `start`); the last component is opened
// without following anything.
int OpenByComponents(int startFd, const std::string& start, std::string_view rel, int flags, mode_t mode) {
  std::vector<int> held;  // folders walked into below the start, the current one last
  const auto current = [&] { return held.empty() ? startFd : held.back(); };
  const auto failWith = [&](int err) {
    for (int fd : held) close(fd);
    errno = err;
    return -1;
  };
  std::vector<std::string> todo;  // components still to walk, the next one last
  const auto push = [&](std::string_view path) {
    std::vector<std::string> parts;
    for (size_t i = 0; i <= path.size();) {
      const size_t j = std::min(path.find('/', i), path.size());
      if (j > i) parts.emplace_back(path.substr(i, j - i));
      i = j + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  push(rel);
  int links = 0;
  std::string leaf = ".";  // what is opened in the current folder at the end
  while (!todo.empty()) {
    const std::string comp = std::move(todo.back());
    todo.pop_back();
    if (comp == ".") continue;
    if (comp == "..") {
      if (held.empty()) return failWith(EXDEV);
      close(held.back());
      held.pop_back();
      continue;
    }
    const bool last = todo.empty();
    struct stat st;
    if (fstatat(current(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!last) return failWith(errno);
      leaf = comp;  // a file to create
      break;
    }
    if (S_ISLNK(st.st_mode) && !(last && (flags & O_NOFOLLOW))) {
      char target[PATH_MAX];
      const ssize_t n = readlinkat(current(), comp.c_str(), target, sizeof target - 1);
      if (n < 0) return failWith(errno);
      if (++links > 40) return failWith(ELOOP);
      const std::string_view t(target, static_cast<size_t>(n));
      if (!t.empty() && t[0] == '/') {
        const std::string real = fs::path(t).lexically_normal().native();
        if (!StartsWithHost(real, start)) return failWith(EXDEV);
        for (int fd : held) close(fd);
        held.clear();
        push(std::string_view(real).substr(std::min(real.size(), start.size())));
      } else {
        push(t);
      }
      continue;
    }
    if (last) {
      leaf = comp;
      break;
    }
    const int next = openat(current(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return failWith(errno == ELOOP ? ENOTDIR : errno);
    held.push_back(next);
  }
  const int fd = openat(current(), leaf.c_str(), flags | O_NOFOLLOW, mode);
  const int err = errno;
  for (int h : held) close(h);
  errno = err;
  return fd;
}

// Opens `rel` below the folder `startFd` (host path `start`): openat2 keeps
// the kernel's lookup below it and refuses magic links; where the kernel
// lacks openat2, refuses an absolute link that may point inside, or gives
// up on a ".." that met a rename or mount anywhere in the system (EAGAIN),
// the walk above decides. -1 with errno set, EXDEV for a way out.
int OpenBelow(int startFd, const std::string& start, const char* rel, int flags, mode_t mode) {
  if (!ComponentOpens()) {
    struct open_how how {};
    how.flags = static_cast<unsigned>(flags) | O_CLOEXEC;
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, startFd, rel, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ENOSYS) {
      g_componentOpens = true;
    } else if (errno != EXDEV && errno != EAGAIN) {
      return -1;
    }
  }
  return OpenByComponents(startFd, start, rel, flags | O_CLOEXEC, mode);
}

// The drive's folder of `r` as the namespace holds it, while it is still at
// its host path; else (replaced since the table was read) opened afresh, and
// `own` tells the caller to close it.
int MountFolder(const ResolvedPath& r, bool& own) {
  own = false;
  if (r.mountFd >= 0 && files::RealPathOf(r.mountFd) == *r.mountHost) return r.mountFd;
  own = true;
  return open(r.mountHost->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens `rel` below the drive's folder of `r`.
int OpenBelowMount(const ResolvedPath& r, const char* rel, int flags, mode_t mode) {
  bool own = false;
  const int mount = MountFolder(r, own);
  if (mount < 0) return -1;
  const int fd = OpenBelow(mount, *r.mountHost, rel, flags, mode);
  const int err = errno;
  if (own) close(mount);
  errno = err;
  return fd;
}

// The host folder `folder` of the drive of `r`, held open: found held, or
// opened below the nearest folder held a few levels up, or below the
// drive's folder. Null with errno set.
std::shared_ptr<const HeldFolder> FolderInside(const ResolvedPath& r, const std::string& folder) {
  const std::string& base = *r.mountHost;
  if (!StartsWithHost(folder, base)) {
    errno = EXDEV;
    return nullptr;
  }
  // A host path no single host call takes stays out of reach here too.
  if (folder.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  if (auto held = HeldAt(folder)) return held;
  if (folder.size() == base.size()) {
    const int fd = OpenBelowMount(r, ".", O_PATH | O_DIRECTORY, 0);
    return fd < 0 ? nullptr : Hold(fd, folder);
  }
  std::shared_ptr<const HeldFolder> anchor;
  size_t cut = folder.size();
  for (int up = 0; up < 8 && !anchor; ++up) {
    cut = folder.rfind('/', cut - 1);
    if (cut == std::string::npos || cut <= base.size()) break;
    anchor = HeldAt(folder.substr(0, cut));
  }
  int fd = -1;
  if (anchor) {
    fd = OpenBelow(anchor->fd, anchor->path, folder.c_str() + anchor->path.size() + 1, O_PATH | O_DIRECTORY, 0);
    // A link that climbs above the anchor: the drive's folder decides.
    if (fd < 0 && errno != EXDEV) return nullptr;
  }
  if (fd < 0) fd = OpenBelowMount(r, folder.c_str() + base.size() + 1, O_PATH | O_DIRECTORY, 0);
  return fd < 0 ? nullptr : Hold(fd, folder);
}

void DropHeldFolders() { TheHeldFolders().Clear(); }

}  // namespace

void HoldListedFolder(const ResolvedPath& r, int dirFd) {
  if (!r.mountHost || r.isDevice || TheHeldFolders().Contains(r.host.native())) return;
  // Kept unchecked: every lookup checks a held folder before it trusts it.
  const int fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return;
  auto held = std::make_shared<HeldFolder>(fd, r.host.native());
  fstat(fd, &held->st);
  TheHeldFolders().Put(std::move(held));
}

bool EntryInside(const ResolvedPath& r, std::shared_ptr<const HeldFolder>& folder, std::string& name) {
  const std::string& host = r.host.native();
  if (!r.mountHost || r.isDevice || r.isRoot || host.size() <= r.mountHost->size()) {
    errno = EINVAL;
    return false;
  }
  const size_t slash = host.rfind('/');
  const std::string parent = host.substr(0, slash);
  folder = r.parent && r.parent->path == parent ? r.parent : FolderInside(r, parent);
  if (!folder) return false;
  name = host.substr(slash + 1);
  return true;
}

fs::path RootFolder() {
  const auto variable = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  const std::string given = variable("KEYSTONE_ROOT"), xdg = variable("XDG_DATA_HOME"), home = variable("HOME");
  // The answer is kept while what it rests on stays the same (until the next
  // ReloadNamespace), so that a refused root is reported once.
  std::error_code ec;
  const bool relative = (!given.empty() && given[0] != '/') || (!xdg.empty() && xdg[0] != '/') ||
                        (!home.empty() && home[0] != '/');
  const std::string cwd = relative ? fs::current_path(ec).native() : std::string();
  const std::string inputs = given + '\0' + xdg + '\0' + home + '\0' + cwd;
  std::lock_guard lock(g_rootMutex);
  if (!g_root.empty() && inputs == g_rootInputs) return g_root;

  fs::path fallback = !xdg.empty()    ? fs::path(xdg) / "keystone-backup"
                      : !home.empty() ? fs::path(home) / ".local/share/keystone-backup"
                                      : fs::path("/tmp/keystone-backup");
  fallback = Resolved(fallback);
  if (RefusalOf(fallback)) fallback = "/tmp/keystone-backup";
  fs::path root = fallback;
  if (!given.empty()) {
    // Made absolute and resolved before it is judged: "." in "/" is "/".
    root = Resolved(given);
    if (const char* refusal = RefusalOf(root)) {
      Report("KEYSTONE_ROOT=" + given + " resolves to " + root.string() + ", " + refusal + "; the root is " +
             fallback.string() + " instead");
      root = fallback;
    }
  }
  g_rootInputs = inputs;
  g_root = root;
  return root;
}

std::vector<DriveInfo> Drives() { return Current()->drives; }

std::optional<DriveInfo> FindDrive(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  for (const auto& d : Current()->drives) {
    if (d.letter == letter) return d;
  }
  return std::nullopt;
}

void ReloadNamespace() {
  {
    std::lock_guard lock(g_rootMutex);
    g_root.clear();
  }
  {
    std::lock_guard lock(g_mutex);
    g_namespace.reset();
    g_currentDirectory.clear();
  }
  DropHeldFolders();
}

std::u16string ProgramFolder() { return Current()->programFolder; }

DWORD NormalizeWindowsPath(std::u16string_view path, std::u16string& out) {
  if (path.empty()) return ERROR_INVALID_NAME;
  // Behind "\\?\" a path is taken as it is: '/' is no separator there but a
  // character no name may hold.
  if (path.substr(0, 4) == u"\\\\?\\" && path.find(u'/', 4) != std::u16string_view::npos) return ERROR_INVALID_NAME;
  std::u16string p(path);
  for (auto& c : p) {
    if (c == u'/') c = u'\\';
  }
  if (EqualsNoCase(p, kNulDevice)) {
    out = std::u16string(kNulDevice);
    return 0;
  }
  if (p.compare(0, 4, u"\\\\?\\") == 0 || p.compare(0, 4, u"\\\\.\\") == 0) {
    p.erase(0, 4);
    // Behind the prefix only a drive path is ours; "UNC\..." and device
    // names are not.
    if (p.size() < 2 || !IsDriveLetter(p[0]) || p[1] != u':') return ERROR_BAD_PATHNAME;
  }
  const bool trailing = IsSeparator(p.back());

  // Split off the drive and decide what the rest is relative to.
  std::u16string base;
  std::u16string_view rest;
  if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    return ERROR_BAD_PATHNAME;  // a share: nothing of the table is reached that way
  } else if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == u':') {
    const char16_t letter = UpperLetter(p[0]);
    rest = std::u16string_view(p).substr(2);
    if (!rest.empty() && rest[0] == u'\\') {
      base = {letter, u':', u'\\'};
    } else {
      // "X:name" is relative to the current directory when it is on X:.
      const auto cwd = CurrentDirectoryOf(*Current());
      base = UpperLetter(cwd[0]) == letter ? cwd : std::u16string{letter, u':', u'\\'};
    }
  } else if (p[0] == u'\\') {
    const auto cwd = CurrentDirectoryOf(*Current());
    base = cwd.substr(0, 3);
    rest = p;
  } else {
    base = CurrentDirectoryOf(*Current());
    rest = p;
  }

  // Components of the base are already clean; "." and ".." of the rest are
  // applied, and ".." at the drive root stays there as on Windows.
  std::vector<std::u16string_view> parts;
  std::u16string_view baseTail = std::u16string_view(base).substr(3);
  auto split = [&](std::u16string_view s, bool check) -> DWORD {
    size_t i = 0;
    while (i <= s.size()) {
      size_t j = i;
      while (j < s.size() && s[j] != u'\\') ++j;
      const auto comp = s.substr(i, j - i);
      if (comp.empty() || comp == u".") {
      } else if (comp == u"..") {
        if (!parts.empty()) parts.pop_back();
      } else {
        if (check && IsBadName(comp)) return ERROR_INVALID_NAME;
        parts.push_back(comp);
      }
      i = j + 1;
    }
    return 0;
  };
  split(baseTail, false);
  if (DWORD err = split(rest, true)) return err;

  std::u16string full = base.substr(0, 3);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) full += u'\\';
    full += parts[i];
  }
  if (trailing && !parts.empty()) full += u'\\';
  if (full.size() > kMaxWidePath) return ERROR_FILENAME_EXCED_RANGE;
  out = std::move(full);
  return 0;
}

DWORD ResolvePath(std::u16string_view path, ResolvedPath& out) {
  std::u16string full;
  if (DWORD err = NormalizeWindowsPath(path, full)) return err == ERROR_BAD_PATHNAME ? ERROR_PATH_NOT_FOUND : err;
  if (full == kNulDevice) {
    out = ResolvedPath{};
    out.windows = full;
    out.host = "/dev/null";
    out.isDevice = true;
    return 0;
  }
  const bool trailing = full.size() > 3 && full.back() == u'\\';
  full = WithoutTrailingSeparator(std::move(full));
  const auto ns = Current();
  const auto upper = ToUpper(full);
  const Mount* m = FindMount(*ns, upper);
  if (!m) return ERROR_PATH_NOT_FOUND;
  if (m->type == DriveType::NotReady) return ERROR_NOT_READY;

  out.windows = full;
  out.trailingSeparator = trailing;
  out.mountHost = &m->host.native();
  out.mountFd = m->fd;
  out.parent.reset();
  out.owner = ns;
  out.drive = m->drive;
  out.type = m->type;
  out.isDevice = false;
  out.isRoot = upper.size() == m->upper.size();

  // The rest below the mount, as host components.
  std::u16string_view tail = std::u16string_view(full).substr(m->windows.size());
  if (!tail.empty() && tail[0] == u'\\') tail.remove_prefix(1);
  out.statValid = false;
  if (tail.empty()) {
    out.host = m->host;
    return 0;
  }
  std::string tail8 = WindowsPathToHost(tail);

  // The main road: the path exists as spelled, or its folder was found
  // under another spelling before (a caller that upper-cases its paths) and
  // the name is spelled as on the host.
  std::string exact = m->host.native();
  exact += '/';
  exact += tail8;
  struct stat& st = out.st;
  out.statValid = false;
  out.createdValid = false;
  out.knownMissing = false;
  out.parentStatValid = false;
  const auto slash = tail8.rfind('/');
  std::string exactParent;
  std::optional<std::string> cached;
  if (slash != std::string::npos) {
    exactParent = exact.substr(0, m->host.native().size() + 1 + slash);
    cached = FindFolder(exactParent);
    if (cached && *cached == exactParent) cached.reset();
  }
  // With the creation time in the same call: attribute queries want both.
  // A folder held open (the walk is in it) answers for the entry's name
  // without the path above being looked up again.
  if (cached) {
    const std::string leaf = tail8.substr(slash + 1);
    std::string candidate = *cached + '/' + leaf;
    auto held = HeldAt(*cached);
    if (!held) held = FolderInside(out, *cached);
    if (files::StatWithCreation(held ? held->fd : AT_FDCWD, held ? leaf.c_str() : candidate.c_str(), st,
                                out.created)) {
      // A folder is remembered under its spelling too, so a lookup below it
      // starts there instead of at the drive's root.
      if (S_ISDIR(st.st_mode)) StoreFolder(exact, candidate);
      out.host = std::move(candidate);
      out.parent = held;
      out.statValid = out.createdValid = true;
      return 0;
    }
    // An upper-cased path to a mixed-case name: the folder's kept names.
    if (auto found = folder_names::FindNoCase(*cached, leaf, st, held ? &held->st : nullptr, nullptr,
                                              held ? held->fd : -1)) {
      out.host = *cached + '/' + *found;
      if (S_ISDIR(st.st_mode)) StoreFolder(exact, out.host.native());
      out.parent = held;
      out.statValid = true;
      return 0;
    }
  }
  // A folder looked in for the first time is held now, so that this stat
  // and the calls after it go through it rather than the path.
  const std::string& exactFolder = slash != std::string::npos ? exactParent : m->host.native();
  auto exactHeld = HeldAt(exactFolder);
  if (!exactHeld) {
    exactHeld = FolderInside(out, exactFolder);
    if (!exactHeld && errno == EXDEV) return ERROR_ACCESS_DENIED;  // its folder lies outside the drive
  }
  if (exactHeld) {
    const char* leaf = tail8.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    if (files::StatWithCreation(exactHeld->fd, leaf, st, out.created)) {
      out.host = std::move(exact);
      out.parent = exactHeld;
      out.statValid = out.createdValid = true;
      return 0;
    }
  } else if (files::StatWithCreation(AT_FDCWD, exact.c_str(), st, out.created)) {
    // That stat followed any link on the way: its folder must lie inside the
    // drive, else nothing of it is told.
    if (slash != std::string::npos && !FolderIsInside(exactParent, m->host.native())) return ERROR_ACCESS_DENIED;
    out.host = std::move(exact);
    out.statValid = out.createdValid = true;
    return 0;
  }
  // A name found under another spelling before (the same file opened again
  // and again by a caller that spells it otherwise, as a log).
  if (auto leaf = FindFolder(exact); leaf && *leaf != exact) {
    if (files::StatWithCreation(AT_FDCWD, leaf->c_str(), st, out.created) && !S_ISDIR(st.st_mode)) {
      out.host = std::move(*leaf);
      out.statValid = out.createdValid = true;
      return 0;
    }
  }

  // The folder holding the last component: as found for the same spelling
  // before, when it is still a folder, or as spelled.
  std::string cur = m->host.native();
  size_t i = 0;
  // With the folder known, the name as spelled in it was looked for above.
  bool leafTried = false;
  struct stat parent;
  std::shared_ptr<const HeldFolder> knownHeld;  // the folder holding the last component, held open
  if (slash != std::string::npos) {
    std::optional<std::string> known;
    if (cached && (knownHeld = HeldAt(*cached)) && fstat(knownHeld->fd, &st) == 0) {
      known = std::move(cached);
    } else if (!cached && exactHeld && fstat(exactHeld->fd, &st) == 0) {
      knownHeld = exactHeld;
      known = exactParent;
    } else if (knownHeld.reset(); cached && lstat(cached->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      known = std::move(cached);
    } else if (lstat(exactParent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      known = exactParent;
    }
    if (!known) {
      // A folder a few levels up found before: the walk starts below it,
      // not at the drive's root, so a deep path costs lookups only for what
      // is new.
      size_t at = slash;
      for (int up = 0; up < 16 && at != 0 && at != std::string::npos; ++up) {
        at = tail8.rfind('/', at - 1);
        if (at == std::string::npos) break;
        const auto ancestor = FindFolder(m->host.native() + '/' + tail8.substr(0, at));
        if (ancestor && lstat(ancestor->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          cur = *ancestor;
          i = at + 1;
          break;
        }
      }
    }
    if (known) {
      cur = std::move(*known);
      i = slash + 1;
      exactParent.clear();  // nothing new to remember
      leafTried = true;
      parent = st;
      out.parentSt = st;
      out.parentStatValid = true;
    }
  }

  // Component by component: exact first, then a case-insensitive scan. A
  // folder link that leads out of the table ends the lookup.
  bool missing = false;
  while (i < tail8.size()) {
    size_t j = tail8.find('/', i);
    if (j == std::string::npos) j = tail8.size();
    std::string comp = tail8.substr(i, j - i);
    const bool last = j == tail8.size();
    if (last && !missing && !exactParent.empty()) StoreFolder(exactParent, cur);
    if (!missing) {
      std::string candidate = cur + '/' + comp;
      const bool tried = last && leafTried;
      bool exists = !tried && lstat(candidate.c_str(), &st) == 0;
      bool absent = false;
      if (!exists) {
        if (auto found = folder_names::FindNoCase(cur, comp, st, tried ? &parent : nullptr, &absent,
                                                  tried && knownHeld ? knownHeld->fd : -1)) {
          comp = *found;
          candidate = cur + '/' + comp;
          exists = true;
        }
      }
      if (!exists) {
        missing = true;
        out.knownMissing = last && absent;
      } else if (last) {
        if (candidate != exact) StoreFolder(exact, candidate);
        out.statValid = true;
      } else if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto real = fs::canonical(candidate, ec);
        // Only while it stays inside the drive it was reached through.
        if (ec || !StartsWithHost(real.native(), m->host.native())) return ERROR_ACCESS_DENIED;
      }
    }
    cur += '/';
    cur += comp;
    i = j + 1;
  }
  out.host = std::move(cur);
  if (leafTried) out.parent = knownHeld;
  return 0;
}

std::optional<std::u16string> FullWindowsPath(std::u16string_view path) {
  std::u16string full;
  if (NormalizeWindowsPath(path, full) != 0) return std::nullopt;
  if (full == kNulDevice) return full;
  full = WithoutTrailingSeparator(std::move(full));
  if (!FindMount(*Current(), ToUpper(full))) return std::nullopt;
  return full;
}

std::optional<fs::path> MapToHost(std::u16string_view path) {
  ResolvedPath r;
  if (ResolvePath(path, r) != 0) return std::nullopt;
  return r.host;
}


void UseComponentOpensForTests(bool on) { g_componentOpens = on; }

namespace {

constexpr char16_t kMappedBase = 0xF000;

bool IsMappedHostChar(char16_t c) {
  switch (c) {
    case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|': case u'\\':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u16string HostNameToWindows(std::u16string name) {
  for (auto& c : name) {
    if (IsMappedHostChar(c)) c = static_cast<char16_t>(kMappedBase + c);
  }
  return name;
}

std::string WindowsPathToHost(std::u16string_view path) {
  std::u16string host(path);
  for (auto& c : host) {
    if (c == u'\\') {
      c = u'/';
    } else if (c >= kMappedBase && c < kMappedBase + 0x80 && IsMappedHostChar(static_cast<char16_t>(c - kMappedBase))) {
      c = static_cast<char16_t>(c - kMappedBase);
    }
  }
  return Utf16ToUtf8(host);
}

namespace {

// Where a file or folder is opened, a FIFO, socket or device is refused
// (EACCES) once opened without blocking: nothing of the namespace is one on
// Windows, and a FIFO would hold the opener for ever.
int RefuseSpecial(int fd, int flags) {
  // O_DIRECTORY: the kernel opened nothing but a folder.
  if (fd < 0 || (flags & (O_PATH | O_DIRECTORY)) || ((flags & O_CREAT) && (flags & O_EXCL))) return fd;
  struct stat st;
  if (fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return fd;
  close(fd);
  errno = EACCES;
  return -1;
}

int OpenBeneath(const ResolvedPath& r, int flags, mode_t mode);

}  // namespace

int OpenInside(const ResolvedPath& r, int flags, mode_t mode) {
  if (!r.mountHost) return open(r.host.c_str(), flags, mode);  // the NUL device
  const int wanted = (flags & O_PATH) ? flags : flags | O_NONBLOCK | O_NOCTTY;
  return RefuseSpecial(OpenBeneath(r, wanted, mode), flags);
}

namespace {

int OpenBeneath(const ResolvedPath& r, int flags, mode_t mode) {
  const std::string& host = r.host.native();
  const std::string& base = *r.mountHost;
  if (!StartsWithHost(host, base)) {
    errno = EXDEV;
    return -1;
  }
  if (host.size() == base.size()) return OpenBelowMount(r, ".", flags, mode);
  // The entry is opened in its folder, held open: the path above it is not
  // looked up again.
  std::shared_ptr<const HeldFolder> folder;
  std::string name;
  if (!EntryInside(r, folder, name)) return -1;
  const int fd = OpenBelow(folder->fd, folder->path, name.c_str(), flags, mode);
  if (fd >= 0 || errno != EXDEV) return fd;
  // A link that leaves its folder may still stay inside the drive.
  return OpenBelowMount(r, host.c_str() + base.size() + 1, flags, mode);
}

}  // namespace

std::optional<std::u16string> MapFromHost(const fs::path& hostPath) {
  std::error_code ec;
  fs::path p = hostPath.is_relative() ? fs::absolute(hostPath, ec) : hostPath;
  p = StripTrailingSlash(p.lexically_normal());
  const auto ns = Current();
  // The deepest mount that holds the path names it (the program folder may
  // lie inside a drive's folder).
  const Mount* best = nullptr;
  for (const auto& m : ns->mounts) {
    if (StartsWithHost(p.native(), m.host.native()) && (!best || m.host.native().size() > best->host.native().size()))
      best = &m;
  }
  if (!best) return std::nullopt;
  std::u16string out = best->windows;
  const std::string rest = p.native().substr(best->host.native().size());
  for (const auto& comp : fs::path(rest)) {
    const auto& s = comp.native();
    if (s.empty() || s == "/") continue;
    if (out.back() != u'\\') out += u'\\';
    out += HostNameToWindows(Utf8ToUtf16(s));
  }
  return out;
}

}  // namespace win

namespace {

// The Windows convention of the path getters: the length without the NUL
// when the text fits, else the size needed with the NUL.
DWORD CopyOut(std::u16string_view text, DWORD size, LPWSTR buffer) {
  if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD CopyOutAnsi(std::u16string_view text, DWORD size, LPSTR buffer) {
  const std::string ansi = win::Utf16ToCodePage(CP_ACP, text);
  if (!buffer || size <= ansi.size()) return static_cast<DWORD>(ansi.size() + 1);
  std::copy(ansi.begin(), ansi.end(), buffer);
  buffer[ansi.size()] = 0;
  return static_cast<DWORD>(ansi.size());
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const auto cwd = win::CurrentDirectoryOf(*win::Current());
  return CopyOut(cwd, nBufferLength, lpBuffer);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName || !*lpPathName) return win::Fail(ERROR_INVALID_PARAMETER);
  win::ResolvedPath r;
  if (DWORD err = win::ResolvePath(win::View(lpPathName), r)) return win::Fail(err);
  if (r.isDevice) return win::Fail(ERROR_DIRECTORY);
  struct stat st;
  if (stat(r.host.c_str(), &st) != 0) return win::Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : win::ErrorFromErrno(errno));
  if (!S_ISDIR(st.st_mode)) return win::Fail(ERROR_DIRECTORY);
  std::lock_guard lock(win::g_mutex);
  win::g_currentDirectory = r.windows;
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (lpFilePart) *lpFilePart = nullptr;
  std::u16string full;
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view given = win::View(lpFileName);
  if (given.empty()) return 0;  // Windows sets no error for it
  if (DWORD err = win::NormalizeWindowsPath(given, full)) {
    SetLastError(err == ERROR_BAD_PATHNAME ? ERROR_INVALID_NAME : err);
    return 0;
  }
  // The drive letter keeps the case it was written in.
  if (given.size() >= 2 && given[1] == u':' && win::EqualsNoCase(given.substr(0, 1), std::u16string_view(full).substr(0, 1)))
    full[0] = given[0];
  const DWORD n = CopyOut(full, nBufferLength, lpBuffer);
  if (n < nBufferLength && lpFilePart && full.back() != u'\\' && full.size() > 3) {
    *lpFilePart = lpBuffer + full.rfind(u'\\') + 1;
  }
  return n;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::u16string path;
  if (!hModule || hModule == GetModuleHandleW(nullptr)) {
    // The program itself lives in the program folder, wherever its host
    // folder is; its name stays the same when its file is replaced meanwhile.
    const auto exe = win::ProcessImageHostPath(GetCurrentProcessId()).value_or(fs::path());
    path = win::ProgramFolder();
    path += u'\\';
    path += win::Utf8ToUtf16(exe.filename().string());
  } else {
    const auto host = win::ModuleHostPath(hModule);
    const auto windows = host ? win::MapFromHost(*host) : std::nullopt;
    if (!windows) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = *windows;
  }
  // Windows truncates to the buffer, always ends it with a NUL, and returns
  // the full size when the buffer was too small.
  if (nSize == 0 || !lpFilename) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (path.size() >= nSize) {
    std::copy(path.begin(), path.begin() + (nSize - 1), lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(path.begin(), path.end(), lpFilename);
  lpFilename[path.size()] = 0;
  return static_cast<DWORD>(path.size());
}

DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  return CopyOutAnsi(win::CurrentDirectoryOf(*win::Current()), nBufferLength, lpBuffer);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  std::vector<WCHAR> wide(32768);
  const DWORD n = GetModuleFileNameW(hModule, wide.data(), static_cast<DWORD>(wide.size()));
  if (n == 0) return 0;
  const std::string ansi = win::Utf16ToCodePage(CP_ACP, std::u16string_view(wide.data(), n));
  if (nSize == 0 || !lpFilename) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (ansi.size() >= nSize) {
    std::copy(ansi.begin(), ansi.begin() + (nSize - 1), lpFilename);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::copy(ansi.begin(), ansi.end(), lpFilename);
  lpFilename[ansi.size()] = 0;
  return static_cast<DWORD>(ansi.size());
}
