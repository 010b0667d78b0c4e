#pragma once
// The index of backed-up files behind QVWebLog.dll: one row per tag and
// upper-cased source path, with the size and last-write time the file had
// when it was stored.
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

class WebLogIndex {
 public:
  // Opens (creating when needed) the database file; null on failure.
  static std::unique_ptr<WebLogIndex> Open(const std::filesystem::path& file);
  ~WebLogIndex();
  WebLogIndex(const WebLogIndex&) = delete;
  WebLogIndex& operator=(const WebLogIndex&) = delete;

  // Lookups are answered from memory: the first one of a tag loads that
  // tag's stamps, and Record keeps them in step.
  std::optional<FileStamp> Find(const std::string& tag, const std::string& key);
  bool Record(const std::string& tag, const std::string& key, const FileStamp& stamp);
  bool SetDestination(const std::string& tag, const std::string& key, const std::string& destination);
  // Writes are grouped into transactions; this ends the open one. When the
  // check set by SetBeforeCommit fails, the group is rolled back instead and
  // false comes back: the files of the group count as not stored.
  bool Commit();
  // Called before each commit: it makes durable what the group's records
  // stand for (the archives), and says whether that worked.
  void SetBeforeCommit(std::function<bool()> check) { beforeCommit_ = std::move(check); }

 private:
  explicit WebLogIndex(sqlite3* db) : db_(db) {}
  bool Prepare();
  bool BeginIfNeeded();
  bool AfterWrite();
  bool LoadTag(const std::string& tag);

  sqlite3* db_;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* record_ = nullptr;
  sqlite3_stmt* destination_ = nullptr;
  sqlite3_stmt* loadTag_ = nullptr;
  std::unordered_map<std::string, std::unordered_map<std::string, FileStamp>> stamps_;  // by tag, then key
  std::function<bool()> beforeCommit_;
  bool inTransaction_ = false;
  int pendingWrites_ = 0;
};

}  // namespace companions
