#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "platform/folder_names.h"
#include "platform/last_error.h"
#include "platform/win_files_impl.h"
#include "platform/win_library.h"
#include "platform/win_text.h"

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
  fs::path host;
  char drive;
  DriveType type;
  std::string real;  // the host folder with its links resolved
};

struct Namespace {
  fs::path root;
  std::vector<DriveInfo> drives;
  std::u16string programFolder;
  fs::path programHost;
  std::vector<Mount> mounts;  // the program folder first, then the drives
};

std::mutex g_mutex;
std::shared_ptr<const Namespace> g_namespace;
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
struct TableSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
};

std::vector<TableSection> ReadTable(const fs::path& file) {
  std::vector<TableSection> sections;
  std::ifstream in(file, std::ios::binary);
  if (!in) return sections;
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

fs::path HostPathFromTable(const fs::path& root, const std::string& value) {
  fs::path p(value);
  if (p.is_relative()) p = root / p;
  return p.lexically_normal();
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
    DriveInfo d{letter, ns->root / "drives" / std::string(1, letter), DriveType::Fixed, std::nullopt};
    bool explicitPath = false;
    for (const auto& [k, v] : sec.values) {
      // The host's own root never becomes a drive: the whole machine would
      // be reachable through it.
      if (k == "path" && !v.empty() && HostPathFromTable(ns->root, v) != fs::path("/")) {
        d.hostPath = HostPathFromTable(ns->root, v);
        explicitPath = true;
      } else if (k == "type") {
        if (auto t = ParseDriveType(v)) d.type = *t;
      } else if (k == "free") {
        char* end = nullptr;
        const auto n = std::strtoull(v.c_str(), &end, 10);
        if (end && *end == 0 && !v.empty()) d.freeBytes = n;
      }
    }
    d.hostPath = StripTrailingSlash(d.hostPath);
    std::erase_if(ns->drives, [&](const DriveInfo& o) { return o.letter == letter; });
    ns->drives.push_back(d);
    anyDrive = true;
    if (!explicitPath && d.type != DriveType::NotReady) {
      std::error_code ec;
      fs::create_directories(d.hostPath, ec);
    }
  }
  if (!anyDrive) {
    for (char letter : {'C', 'D'}) {
      DriveInfo d{letter, ns->root / "drives" / std::string(1, letter), DriveType::Fixed, std::nullopt};
      std::error_code ec;
      fs::create_directories(d.hostPath, ec);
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
  if (!programPath.empty() && HostPathFromTable(ns->root, programPath) == fs::path("/")) programPath.clear();
  ns->programHost = StripTrailingSlash(programPath.empty() ? ExecutableFolder()
                                                           : HostPathFromTable(ns->root, programPath));

  const char programDrive = static_cast<char>(ns->programFolder[0]);
  DriveType programType = DriveType::Fixed;
  for (const auto& d : ns->drives) {
    if (d.letter == programDrive) programType = d.type;
  }
  ns->mounts.push_back({ns->programFolder, ToUpper(ns->programFolder), ns->programHost, programDrive, programType, {}});
  for (const auto& d : ns->drives) {
    std::u16string w = {char16_t(d.letter), u':', u'\\'};
    ns->mounts.push_back({w, w, d.hostPath, d.letter, d.type, {}});
  }
  for (auto& m : ns->mounts) {
    std::error_code ec;
    auto real = fs::weakly_canonical(m.host, ec);
    m.real = ec ? m.host.native() : real.native();
  }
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

bool StartsWithHost(std::string_view ps, std::string_view bs) {
  if (ps.substr(0, bs.size()) != bs) return false;
  return ps.size() == bs.size() || bs.back() == '/' || ps[bs.size()] == '/';
}

bool InsideAnyMount(const Namespace& ns, std::string_view real) {
  for (const auto& m : ns.mounts) {
    if (StartsWithHost(real, m.real)) return true;
  }
  return false;
}

}  // namespace

fs::path RootFolder() {
  auto usable = [](const char* v) { return v && *v && fs::path(v).lexically_normal() != fs::path("/"); };
  fs::path root;
  if (const char* r = std::getenv("KEYSTONE_ROOT"); usable(r)) {
    root = r;
  } else if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    root = fs::path(x) / "keystone-backup";
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    root = fs::path(h) / ".local/share/keystone-backup";
  } else {
    root = "/tmp/keystone-backup";
  }
  std::error_code ec;
  if (root.is_relative()) root = fs::absolute(root, ec);
  return StripTrailingSlash(root.lexically_normal());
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
  std::lock_guard lock(g_mutex);
  g_namespace.reset();
  g_currentDirectory.clear();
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
  std::string tail8 = Utf16ToUtf8(tail);
  for (auto& c : tail8) {
    if (c == '\\') c = '/';
  }

  // The main road: the path exists as spelled, or its folder was found
  // under another spelling before (a caller that upper-cases its paths) and
  // the name is spelled as on the host.
  std::string exact = m->host.native();
  exact += '/';
  exact += tail8;
  struct stat& st = out.st;
  out.statValid = false;
  out.createdValid = false;
  const auto slash = tail8.rfind('/');
  std::string exactParent;
  std::optional<std::string> cached;
  if (slash != std::string::npos) {
    exactParent = exact.substr(0, m->host.native().size() + 1 + slash);
    cached = FindFolder(exactParent);
    if (cached && *cached == exactParent) cached.reset();
  }
  // With the creation time in the same call: attribute queries want both.
  if (cached) {
    const std::string leaf = tail8.substr(slash + 1);
    std::string candidate = *cached + '/' + leaf;
    if (files::StatWithCreation(AT_FDCWD, candidate.c_str(), st, out.created)) {
      out.host = std::move(candidate);
      out.statValid = out.createdValid = true;
      return 0;
    }
    // An upper-cased path to a mixed-case name: the folder's kept names.
    if (auto found = folder_names::FindNoCase(*cached, leaf, st)) {
      out.host = *cached + '/' + *found;
      out.statValid = true;
      return 0;
    }
  }
  if (files::StatWithCreation(AT_FDCWD, exact.c_str(), st, out.created)) {
    out.host = std::move(exact);
    out.statValid = out.createdValid = true;
    return 0;
  }

  // The folder holding the last component: as found for the same spelling
  // before, when it is still a folder, or as spelled.
  std::string cur = m->host.native();
  size_t i = 0;
  // With the folder known, the name as spelled in it was looked for above.
  bool leafTried = false;
  struct stat parent;
  if (slash != std::string::npos) {
    std::optional<std::string> known;
    if (cached && lstat(cached->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      known = std::move(cached);
    } else if (lstat(exactParent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      known = exactParent;
    }
    if (known) {
      cur = std::move(*known);
      i = slash + 1;
      exactParent.clear();  // nothing new to remember
      leafTried = true;
      parent = st;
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
      if (!exists) {
        if (auto found = folder_names::FindNoCase(cur, comp, st, tried ? &parent : nullptr)) {
          comp = *found;
          candidate = cur + '/' + comp;
          exists = true;
        }
      }
      if (!exists) {
        missing = true;
      } else if (last) {
        out.statValid = true;
      } else if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        const auto real = fs::canonical(candidate, ec);
        if (ec || !InsideAnyMount(*ns, real.native())) return ERROR_ACCESS_DENIED;
      }
    }
    cur += '/';
    cur += comp;
    i = j + 1;
  }
  out.host = std::move(cur);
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

std::optional<std::u16string> MapFromHost(const fs::path& hostPath) {
  std::error_code ec;
  fs::path p = hostPath.is_relative() ? fs::absolute(hostPath, ec) : hostPath;
  p = StripTrailingSlash(p.lexically_normal());
  const auto ns = Current();
  // The deepest mount that holds the path names it (the program folder may
  // lie inside a drive's folder).
  const Mount* best = nullptr;
  for (const auto& m : ns->mounts) {
    if (StartsWithHost(p.native(), m.host.native()) && (!best || m.host.native().size() > best->host.native().size())) best = &m;
  }
  if (!best) return std::nullopt;
  std::u16string out = best->windows;
  const std::string rest = p.native().substr(best->host.native().size());
  for (const auto& comp : fs::path(rest)) {
    const auto& s = comp.native();
    if (s.empty() || s == "/") continue;
    if (out.back() != u'\\') out += u'\\';
    out += Utf8ToUtf16(s);
  }
  return out;
}

bool IsRealPathInsideTable(const std::string& realPath) { return InsideAnyMount(*Current(), realPath); }

bool IsInsideTable(const fs::path& hostPath) {
  // The kernel resolves the links in one go (a component-wise canonical
  // form costs a call per component).
  const int fd = open(hostPath.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return true;  // nothing there: no link leads anywhere
  const std::string real = files::RealPathOf(fd);
  close(fd);
  return real.empty() || InsideAnyMount(*Current(), real);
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
    // folder is.
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/self/exe", ec);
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
