#include "companions/weblog_index.h"

namespace companions {
namespace {

// A run records thousands of files; committing each would cost a sync per
// file, committing never would lose a long run on a crash.
constexpr int kWritesPerTransaction = 2000;

}  // namespace

std::unique_ptr<WebLogIndex> WebLogIndex::Open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS files("
      " tag TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, last_write INTEGER NOT NULL,"
      " destination TEXT, PRIMARY KEY(tag, path)) WITHOUT ROWID;";
  if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<WebLogIndex> index(new WebLogIndex(db));
  if (!index->Prepare()) return nullptr;
  return index;
}

WebLogIndex::~WebLogIndex() {
  Commit();
  sqlite3_finalize(find_);
  sqlite3_finalize(record_);
  sqlite3_finalize(destination_);
  sqlite3_finalize(loadTag_);
  sqlite3_close(db_);
}

bool WebLogIndex::Prepare() {
  return sqlite3_prepare_v2(db_, "SELECT size, last_write FROM files WHERE tag=?1 AND path=?2", -1, &find_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_,
                            "INSERT INTO files(tag, path, size, last_write) VALUES(?1, ?2, ?3, ?4)"
                            " ON CONFLICT(tag, path) DO UPDATE SET size=excluded.size,"
                            " last_write=excluded.last_write",
                            -1, &record_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, "UPDATE files SET destination=?3 WHERE tag=?1 AND path=?2", -1, &destination_,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, "SELECT path, size, last_write FROM files WHERE tag=?1", -1, &loadTag_, nullptr) ==
             SQLITE_OK;
}

bool WebLogIndex::LoadTag(const std::string& tag) {
  std::unordered_map<std::string, FileStamp> loaded;
  sqlite3_reset(loadTag_);
  sqlite3_bind_text(loadTag_, 1, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(loadTag_)) == SQLITE_ROW) {
    const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(loadTag_, 0));
    const int length = sqlite3_column_bytes(loadTag_, 0);
    loaded[std::string(path ? path : "", static_cast<size_t>(length))] =
        FileStamp{static_cast<std::uint64_t>(sqlite3_column_int64(loadTag_, 1)),
                  static_cast<std::uint64_t>(sqlite3_column_int64(loadTag_, 2))};
  }
  sqlite3_reset(loadTag_);
  if (rc != SQLITE_DONE) return false;  // a busy or broken database is asked again next time
  stamps_[tag] = std::move(loaded);
  return true;
}

std::optional<FileStamp> WebLogIndex::Find(const std::string& tag, const std::string& key) {
  auto stamps = stamps_.find(tag);
  if (stamps == stamps_.end()) {
    if (!LoadTag(tag)) return std::nullopt;
    stamps = stamps_.find(tag);
  }
  const auto found = stamps->second.find(key);
  if (found == stamps->second.end()) return std::nullopt;
  return found->second;
}

bool WebLogIndex::BeginIfNeeded() {
  if (inTransaction_) return true;
  inTransaction_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  return inTransaction_;
}

bool WebLogIndex::AfterWrite() {
  if (++pendingWrites_ >= kWritesPerTransaction) return Commit();
  return true;
}

bool WebLogIndex::Commit() {
  if (!inTransaction_) return true;
  inTransaction_ = false;
  pendingWrites_ = 0;
  if (beforeCommit_ && !beforeCommit_()) {
    // The group's records may stand for archives that a power loss would
    // leave empty or torn: none of them is kept, so the files are stored
    // again. What memory holds is read anew.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    stamps_.clear();
    return false;
  }
  return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool WebLogIndex::Record(const std::string& tag, const std::string& key, const FileStamp& stamp) {
  if (!BeginIfNeeded()) return false;
  sqlite3_reset(record_);
  sqlite3_bind_text(record_, 1, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
  sqlite3_bind_text(record_, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_int64(record_, 3, static_cast<sqlite3_int64>(stamp.size));
  sqlite3_bind_int64(record_, 4, static_cast<sqlite3_int64>(stamp.lastWrite));
  const bool ok = sqlite3_step(record_) == SQLITE_DONE;
  sqlite3_reset(record_);
  if (ok) {
    const auto stamps = stamps_.find(tag);
    if (stamps != stamps_.end()) stamps->second[key] = stamp;
  }
  return ok && AfterWrite();
}

bool WebLogIndex::SetDestination(const std::string& tag, const std::string& key, const std::string& destination) {
  if (!BeginIfNeeded()) return false;
  sqlite3_reset(destination_);
  sqlite3_bind_text(destination_, 1, tag.data(), static_cast<int>(tag.size()), SQLITE_STATIC);
  sqlite3_bind_text(destination_, 2, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
  sqlite3_bind_text(destination_, 3, destination.data(), static_cast<int>(destination.size()), SQLITE_STATIC);
  const bool ok = sqlite3_step(destination_) == SQLITE_DONE;
  sqlite3_reset(destination_);
  return ok && AfterWrite();
}

}  // namespace companions
