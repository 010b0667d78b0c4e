#pragma once
// The index of backed-up files behind QVWebLog.dll: one row per tag and
// source path (spelled as the host names the file, so names that differ
// only in case are two rows), with the size and last-write time the file
// had when it was stored, and where it was stored with that copy's size.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace companions {

struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t lastWrite = 0;  // FILETIME ticks
  bool operator==(const FileStamp&) const = default;
};

struct IndexEntry {
  FileStamp stamp;
  std::string destination;                  // empty until recorded
  std::optional<std::uint64_t> storedSize;  // of the copy or archive there
};

class WebLogIndex {
 public:
  // Opens (creating when needed) the database file; null on failure. An
  // index of the first form (keys upper-cased, no stored sizes) is emptied
  // once, so every file is stored once more.
  static std::unique_ptr<WebLogIndex> Open(const std::filesystem::path& file);
  ~WebLogIndex();
  WebLogIndex(const WebLogIndex&) = delete;
  WebLogIndex& operator=(const WebLogIndex&) = delete;

  // Lookups are answered from memory: the first one of a tag loads that
  // tag's entries, and the writes keep them in step.
  // Null when the file has no entry (or the index cannot be read); valid
  // until the next call.
  const IndexEntry* Find(const std::string& tag, const std::string& key);
  // A new stamp forgets where the file was stored before.
  bool Record(const std::string& tag, const std::string& key, const FileStamp& stamp);
  // Where the file's copy went, and its size there (none when unknown). A
  // copy stands for one file: an entry recorded there before loses it.
  bool SetDestination(const std::string& tag, const std::string& key, const std::string& destination,
                      std::optional<std::uint64_t> storedSize);
  // Forgets the entry whose copy is at `destination` (UTF-8, compared
  // without regard to case); false when there is none.
  bool ForgetDestination(const std::string& tag, const std::string& destination);
  // Writes are grouped into transactions; this ends the open one. When the
  // check set by SetBeforeCommit fails, the group is rolled back instead and
  // false comes back: the files of the group count as not stored.
  bool Commit();
  // Called before each commit: it makes durable what the group's records
  // stand for (the archives), and says whether that worked.
  void SetBeforeCommit(std::function<bool()> check) { beforeCommit_ = std::move(check); }

 private:
  struct Tag {
    std::unordered_map<std::string, IndexEntry> entries;           // by key
    std::unordered_map<std::string, std::string> byDestination;  // upper-cased destination to key
  };

  explicit WebLogIndex(sqlite3* db) : db_(db) {}
  bool Prepare();
  bool BeginIfNeeded();
  bool AfterWrite();
  Tag* Loaded(const std::string& tag);
  static void Unlink(Tag& tag, const std::string& key);

  sqlite3* db_;
  sqlite3_stmt* record_ = nullptr;
  sqlite3_stmt* destination_ = nullptr;
  sqlite3_stmt* forget_ = nullptr;
  sqlite3_stmt* loadTag_ = nullptr;
  std::unordered_map<std::string, Tag> tags_;
  std::function<bool()> beforeCommit_;
  bool inTransaction_ = false;
  int pendingWrites_ = 0;
};

}  // namespace companions
