#include "platform/kernel32/folder_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel32/win_text.h"

namespace win::folder_names {
namespace {

// Bounds of what is kept over all folders; past them the folders used
// least recently are dropped (and read again when next needed). One folder
// is kept whole however many names it holds, so creating files in it stays
// linear at any size.
constexpr size_t kMaxIndexes = 512;
constexpr size_t kMaxNamesKept = 1000000;
constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems whose folders report every change of their names through
// inotify. On others (network file systems above all) a change made by
// another machine would go unseen, so their indexes stay hints.
bool ReportsEveryChange(int dirFd) {
  struct statfs fs;
  if (fstatfs(dirFd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2FC12FC1:  // ZFS
      return true;
    default:
      return false;
  }
}

struct Event {
  uint32_t mask;
  std::string name;
};

struct Index {
  uint64_t id = 0;
  // Upper-case name -> the host names that spell it, smallest first.
  std::unordered_map<std::u16string, std::vector<std::string>> names;
  size_t count = 0;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t lastUse = 0;
  int wd = -1;         // -1: not kept current, a hit is a hint and a miss reads the folder
  bool ready = false;  // false while the folder is read: its events wait in `pending`
  std::vector<Event> pending;
};

enum class Answer { Unknown, Missing, Found };

class Registry;
Registry& TheRegistry();

class Registry {
 public:
  Registry() {
    // A forked child shares the parent's inotify instance: its reads would
    // take the parent's events and its unwatching would end the parent's
    // watches. The child starts with nothing kept and a watch of its own.
    pthread_atfork([] { TheRegistry().mutex_.lock(); }, [] { TheRegistry().mutex_.unlock(); },
                   [] {
                     Registry& registry = TheRegistry();
                     registry.ResetAll();  // closes the child's copy only
                     registry.mutex_.unlock();
                   });
  }

  uint64_t Register(const std::string& dir, int dirFd) {
    std::lock_guard lock(mutex_);
    Drain();
    MakeRoom(dir);
    if (!opened_) {
      opened_ = true;
      fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    }
    int oldWd = -1;
    if (auto it = indexes_.find(dir); it != indexes_.end()) {
      oldWd = it->second->wd;
      namesKept_ -= it->second->count;
      indexes_.erase(it);
    }
    auto index = std::make_unique<Index>();
    index->id = ++lastId_;
    struct stat st;
    if (fstat(dirFd, &st) == 0) {
      index->dev = st.st_dev;
      index->ino = st.st_ino;
      int wd = -1;
      if (fd_ >= 0 && ReportsEveryChange(dirFd)) wd = inotify_add_watch(fd_, dir.c_str(), kWatchMask);
      // The watch must sit on the folder being read, not on one put in its
      // place meanwhile.
      struct stat now;
      if (wd >= 0 && stat(dir.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
        if (auto other = dirOfWatch_.find(wd); other != dirOfWatch_.end() && other->second != dir) {
          // The same folder by another path: one index for it, on this watch.
          Forget(other->second, /*unwatch=*/false);
        }
        dirOfWatch_[wd] = dir;
        index->wd = wd;
      } else if (wd >= 0 && wd != oldWd && !dirOfWatch_.count(wd)) {
        inotify_rm_watch(fd_, wd);
      }
    }
    if (oldWd >= 0 && oldWd != index->wd) Unwatch(oldWd);
    const uint64_t id = index->id;
    indexes_[dir] = std::move(index);
    return id;
  }

  // The names read after Register(`id`); events that came meanwhile apply on
  // top of them.
  void Finish(const std::string& dir, uint64_t id, std::vector<std::pair<std::u16string, std::string>> names) {
    std::lock_guard lock(mutex_);
    Drain();
    auto it = indexes_.find(dir);
    if (it == indexes_.end() || it->second->id != id) return;
    Index& index = *it->second;
    index.names.reserve(names.size());
    for (auto& [upper, host] : names) Add(index, std::move(upper), host);
    for (const Event& event : index.pending) Apply(index, event);
    index.pending.clear();
    index.ready = true;
    index.lastUse = ++clock_;
  }

  void Hint(const std::string& dir, std::vector<std::pair<std::u16string, std::string>> names) {
    std::lock_guard lock(mutex_);
    if (auto it = indexes_.find(dir); it != indexes_.end()) {
      if (it->second->wd >= 0) return;  // kept current already
      Forget(dir);
    }
    MakeRoom(dir);
    auto index = std::make_unique<Index>();
    index->id = ++lastId_;
    for (auto& [upper, host] : names) Add(*index, std::move(upper), host);
    index->ready = true;
    index->lastUse = ++clock_;
    indexes_[dir] = std::move(index);
  }

  Answer Lookup(const std::string& dir, const std::u16string& upper, const struct stat* dirStat, int dirFd,
                std::string& found) {
    std::lock_guard lock(mutex_);
    Drain();
    auto it = indexes_.find(dir);
    if (it == indexes_.end() || !it->second->ready) return Answer::Unknown;
    Index& index = *it->second;
    index.lastUse = ++clock_;
    const auto name = index.names.find(upper);
    if (name != index.names.end()) found = name->second.front();
    if (index.wd < 0) return name != index.names.end() ? Answer::Found : Answer::Unknown;
    // Current only while the path still names the folder that was read.
    struct stat own;
    const struct stat* st = dirStat;
    if (!st && (dirFd >= 0 ? fstat(dirFd, &own) : stat(dir.c_str(), &own)) == 0) st = &own;
    if (!st || st->st_dev != index.dev || st->st_ino != index.ino) {
      Forget(dir);
      return Answer::Unknown;
    }
    return name != index.names.end() ? Answer::Found : Answer::Missing;
  }

 private:
  void Drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          ResetAll();  // events were lost: nothing kept can be trusted
          return;
        }
        Handle(*event);
      }
      // A read that left room for another event took all there were.
      if (static_cast<size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) return;
    }
  }

  void Handle(const inotify_event& event) {
    const auto watch = dirOfWatch_.find(event.wd);
    if (watch == dirOfWatch_.end()) return;
    const std::string dir = watch->second;
    const auto it = indexes_.find(dir);
    if (it == indexes_.end() || it->second->wd != event.wd) return;
    Index& index = *it->second;
    if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
      Forget(dir);
      return;
    }
    if (event.len == 0) return;
    Event change{event.mask, std::string(event.name)};
    if (!index.ready) {
      index.pending.push_back(std::move(change));
    } else {
      Apply(index, change);
    }
  }

  void Apply(Index& index, const Event& event) {
    auto upper = ToUpper(Utf8ToUtf16(event.name));
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) Add(index, std::move(upper), event.name);
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) Remove(index, upper, event.name);
  }

  void Add(Index& index, std::u16string upper, const std::string& host) {
    auto& spellings = index.names[std::move(upper)];
    const auto at = std::lower_bound(spellings.begin(), spellings.end(), host);
    if (at != spellings.end() && *at == host) return;
    spellings.insert(at, host);
    ++index.count;
    ++namesKept_;
  }

  // Before a folder is added: drops the folders used least recently while
  // the bounds are reached; `dir` itself is never dropped here.
  void MakeRoom(const std::string& dir) {
    if (indexes_.size() < kMaxIndexes && namesKept_ < kMaxNamesKept) return;
    std::vector<std::pair<uint64_t, std::string>> byUse;
    byUse.reserve(indexes_.size());
    for (const auto& [path, index] : indexes_) {
      if (path != dir) byUse.emplace_back(index->lastUse, path);
    }
    std::sort(byUse.begin(), byUse.end());
    for (const auto& [use, path] : byUse) {
      if (indexes_.size() < kMaxIndexes * 3 / 4 && namesKept_ < kMaxNamesKept * 3 / 4) break;
      Forget(path);
    }
  }

  void Remove(Index& index, const std::u16string& upper, const std::string& host) {
    const auto it = index.names.find(upper);
    if (it == index.names.end()) return;
    auto& spellings = it->second;
    const auto at = std::lower_bound(spellings.begin(), spellings.end(), host);
    if (at == spellings.end() || *at != host) return;
    spellings.erase(at);
    --index.count;
    --namesKept_;
    if (spellings.empty()) index.names.erase(it);
  }

  void Forget(const std::string& dir, bool unwatch = true) {
    const auto it = indexes_.find(dir);
    if (it == indexes_.end()) return;
    const int wd = it->second->wd;
    namesKept_ -= it->second->count;
    indexes_.erase(it);
    if (wd >= 0 && unwatch) Unwatch(wd);
  }

  void Unwatch(int wd) {
    dirOfWatch_.erase(wd);
    if (fd_ >= 0) inotify_rm_watch(fd_, wd);
  }

  void ResetAll() {
    if (fd_ >= 0) close(fd_);  // drops every watch at once
    fd_ = -1;
    opened_ = false;
    indexes_.clear();
    dirOfWatch_.clear();
    namesKept_ = 0;
  }

  std::mutex mutex_;
  int fd_ = -1;
  bool opened_ = false;
  uint64_t lastId_ = 0;
  uint64_t clock_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Index>> indexes_;
  std::unordered_map<int, std::string> dirOfWatch_;
  size_t namesKept_ = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives as long as any thread may look
  return *registry;
}

}  // namespace

std::optional<std::string> FindNoCase(const std::string& dir, const std::string& wanted, struct stat& st,
                                      const struct stat* dirStat, bool* absent, int dirFd) {
  const auto statName = [&](const std::string& name) {
    return dirFd >= 0 ? fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                      : lstat((dir + '/' + name).c_str(), &st) == 0;
  };
  if (absent) *absent = false;
  const auto wantedUpper = ToUpper(Utf8ToUtf16(wanted));
  Registry& registry = TheRegistry();
  std::string kept;
  switch (registry.Lookup(dir, wantedUpper, dirStat, dirFd, kept)) {
    case Answer::Missing:
      if (absent) *absent = true;
      return std::nullopt;
    case Answer::Found:
      if (statName(kept)) return kept;
      break;  // gone meanwhile: read the folder
    case Answer::Unknown:
      break;
  }

  DIR* d = nullptr;
  if (dirFd >= 0) {
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && !(d = fdopendir(fd))) close(fd);
  } else {
    d = opendir(dir.c_str());
  }
  if (!d) return std::nullopt;
  const uint64_t id = registry.Register(dir, dirfd(d));
  std::vector<std::pair<std::u16string, std::string>> names;
  std::optional<std::string> found;
  while (dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto upper = ToUpper(Utf8ToUtf16(name));
    if (upper == wantedUpper && (!found || name < *found)) found = std::string(name);
    names.emplace_back(std::move(upper), std::string(name));
  }
  registry.Finish(dir, id, std::move(names));
  closedir(d);
  if (!found) {
    if (absent) *absent = true;
    return std::nullopt;
  }
  if (!statName(*found)) return std::nullopt;
  return found;
}

void RememberListing(const std::string& dir, std::vector<std::pair<std::u16string, std::string>> upperAndHostNames) {
  TheRegistry().Hint(dir, std::move(upperAndHostNames));
}

std::optional<std::filesystem::path> FindFirstPreferred(const std::filesystem::path& folder,
                                                        const std::vector<std::u16string>& wantedUpper) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::filesystem::path> best;
  size_t bestRank = wantedUpper.size();
  while (dirent* e = readdir(dir)) {
    const std::u16string upper = ToUpper(Utf8ToUtf16(e->d_name));
    for (size_t i = 0; i < bestRank; ++i) {
      if (upper != wantedUpper[i]) continue;
      std::error_code ec;
      if (std::filesystem::is_regular_file(folder / e->d_name, ec)) {
        best = folder / e->d_name;
        bestRank = i;
      }
      break;
    }
  }
  closedir(dir);
  return best;
}

}  // namespace win::folder_names
