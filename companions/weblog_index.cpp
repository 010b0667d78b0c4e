/*
 * Keeps per-tag file records in an SQLite table and mirrors each tag in memory once it has been
 * asked for. Lookups go through Loaded, which fills the mirror on first use; a write changes the
 * row first and the mirror only after that succeeded, so the two agree. Writes join one open
 * transaction, which AfterWrite ends when enough have gathered and Commit ends on request or at
 * destruction. A failed check before the commit undoes the group and drops the whole mirror, so
 * pointers into it do not outlive a write.
 */
#include "companions/weblog_index.h"

#include <string>

#include "platform/kernel32/win_text.h"

namespace companions {
namespace {

// A run records thousands of files; committing each would cost a sync per
// file, committing never would lose a long run on a crash.
constexpr int kWritesPerTransaction = 2000;

// The form of the rows: 0 the first (upper-cased keys, no stored sizes).
constexpr int kIndexForm = 1;

std::string UpperUtf8(const std::string& text) { return win::Utf16ToUtf8(win::ToUpper(win::Utf8ToUtf16(text))); }

// SQLITE_STATIC makes SQLite keep the pointer without copying, so `text` must stay alive and
// unchanged until the statement has been stepped. Callers bind every parameter afresh before each
// step.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string ColumnText(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // A NULL column becomes an empty string, which is how a row without a destination reads. The
  // byte count is taken after the text call, so it is the length of the UTF-8 form.
  return std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Gives -1 when the number cannot be read; a newly created database has 0, so it passes through
// Upgrade too.
int IndexFormOf(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int form = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    form = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  return form;
}

// Brings rows of the first form to this one. Their keys cannot be told
// apart by case and they say nothing of the stored copies, so they go: each
// file is stored once more and recorded anew.
bool Upgrade(sqlite3* db) {
  if (IndexFormOf(db) == kIndexForm) return true;
  if (!Exec(db, "BEGIN IMMEDIATE")) return false;
  bool ok = true;
  // Asked again under the write lock, since another connection may have upgraded between the first
  // look and BEGIN IMMEDIATE; its new rows must not be deleted.
  if (IndexFormOf(db) != kIndexForm) {
    sqlite3_stmt* probe = nullptr;
    // Preparing fails when the column does not exist, so this tests the table's layout without
    // reading a row. A table just made by the schema already has it, and adding it twice would be
    // an error.
    const bool hasSizes = sqlite3_prepare_v2(db, "SELECT stored_size FROM files", -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    ok = (hasSizes || Exec(db, "ALTER TABLE files ADD COLUMN stored_size INTEGER")) &&
         Exec(db, "DELETE FROM files") && Exec(db, ("PRAGMA user_version=" + std::to_string(kIndexForm)).c_str());
  }
  // A rollback that works still reports failure through `ok`. The form number is part of the
  // transaction, so it never changes without the rows being emptied.
  return Exec(db, ok ? "COMMIT" : "ROLLBACK") && ok;
}

}  // namespace

std::unique_ptr<WebLogIndex> WebLogIndex::Open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite usually hands out a connection even when opening fails, and it has to be closed;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  // A lock held by another connection is waited for up to 5 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(db, 5000);
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
      "CREATE TABLE IF NOT EXISTS files("
      " tag TEXT NOT NULL, path TEXT NOT NULL, size INTEGER NOT NULL, last_write INTEGER NOT NULL,"
      " destination TEXT, stored_size INTEGER, PRIMARY KEY(tag, path)) WITHOUT ROWID;";
  if (!Exec(db, schema) || !Upgrade(db)) {
    sqlite3_close(db);
    return nullptr;
  }
  std::unique_ptr<WebLogIndex> index(new WebLogIndex(db));
  // From here the object owns the connection, so its destructor closes it and finalizes whatever
  // statements were prepared.
  if (!index->Prepare()) return nullptr;
  return index;
}

WebLogIndex::~WebLogIndex() {
  // The last group is committed while the statements and connection still exist, and the check set
  // by SetBeforeCommit runs here too, so what it uses must outlive the index. SQLite refuses to
  // close a connection with unfinalized statements.
  Commit();
  sqlite3_finalize(record_);
  sqlite3_finalize(destination_);
  sqlite3_finalize(forget_);
  sqlite3_finalize(loadTag_);
  sqlite3_close(db_);
}

bool WebLogIndex::Prepare() {
  return sqlite3_prepare_v2(db_,
                            "INSERT INTO files(tag, path, size, last_write) VALUES(?1, ?2, ?3, ?4)"
                            " ON CONFLICT(tag, path) DO UPDATE SET size=excluded.size,"
                            " last_write=excluded.last_write, destination=NULL, stored_size=NULL",
                            -1, &record_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, "UPDATE files SET destination=?3, stored_size=?4 WHERE tag=?1 AND path=?2", -1,
                            &destination_, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db_, "DELETE FROM files WHERE tag=?1 AND path=?2", -1, &forget_, nullptr) ==
             SQLITE_OK &&
         sqlite3_prepare_v2(db_, "SELECT path, size, last_write, destination, stored_size FROM files WHERE tag=?1",
                            -1, &loadTag_, nullptr) == SQLITE_OK;
}

WebLogIndex::Tag* WebLogIndex::Loaded(const std::string& tag) {
  if (const auto found = tags_.find(tag); found != tags_.end()) return &found->second;
  Tag loaded;
  sqlite3_reset(loadTag_);
  BindText(loadTag_, 1, tag);
  int rc;
  while ((rc = sqlite3_step(loadTag_)) == SQLITE_ROW) {
    IndexEntry entry;
    entry.stamp = FileStamp{static_cast<std::uint64_t>(sqlite3_column_int64(loadTag_, 1)),
                            static_cast<std::uint64_t>(sqlite3_column_int64(loadTag_, 2))};
    entry.destination = ColumnText(loadTag_, 3);
    if (sqlite3_column_type(loadTag_, 4) != SQLITE_NULL) {
      entry.storedSize = static_cast<std::uint64_t>(sqlite3_column_int64(loadTag_, 4));
    }
    std::string key = ColumnText(loadTag_, 0);
    if (!entry.destination.empty()) loaded.byDestination[UpperUtf8(entry.destination)] = key;
    loaded.entries.emplace(std::move(key), std::move(entry));
  }
  sqlite3_reset(loadTag_);
  // A partly read tag is not kept, because its missing rows would look like files never recorded.
  if (rc != SQLITE_DONE) return nullptr;  // a busy or broken database is asked again next time
  return &(tags_[tag] = std::move(loaded));
}

void WebLogIndex::Unlink(Tag& tag, const std::string& key) {
  const auto entry = tag.entries.find(key);
  if (entry == tag.entries.end() || entry->second.destination.empty()) return;
  const auto link = tag.byDestination.find(UpperUtf8(entry->second.destination));
  // The link goes only if it still names this key; another source may have taken the same
  // destination.
  if (link != tag.byDestination.end() && link->second == key) tag.byDestination.erase(link);
}

const IndexEntry* WebLogIndex::Find(const std::string& tag, const std::string& key) {
  Tag* loaded = Loaded(tag);
  if (!loaded) return nullptr;
  const auto found = loaded->entries.find(key);
  return found == loaded->entries.end() ? nullptr : &found->second;
}

bool WebLogIndex::BeginIfNeeded() {
  if (inTransaction_) return true;
  inTransaction_ = Exec(db_, "BEGIN IMMEDIATE");
  return inTransaction_;
}

bool WebLogIndex::AfterWrite() {
  // Counts successful calls, not rows: a file that is recorded and then given its destination
  // counts twice, so 1000 such files fill a group of 2000. False here means the group's commit
  // failed, not this write alone.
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
    Exec(db_, "ROLLBACK");
    tags_.clear();
    return false;
  }
  return Exec(db_, "COMMIT");
}

bool WebLogIndex::Record(const std::string& tag, const std::string& key, const FileStamp& stamp) {
  Tag* loaded = Loaded(tag);
  if (!loaded || !BeginIfNeeded()) return false;
  sqlite3_reset(record_);
  BindText(record_, 1, tag);
  BindText(record_, 2, key);
  sqlite3_bind_int64(record_, 3, static_cast<sqlite3_int64>(stamp.size));
  sqlite3_bind_int64(record_, 4, static_cast<sqlite3_int64>(stamp.lastWrite));
  const bool ok = sqlite3_step(record_) == SQLITE_DONE;
  sqlite3_reset(record_);
  if (ok) {
    // Must precede the replacement below, since Unlink finds the link through the entry's old
    // destination.
    Unlink(*loaded, key);
    loaded->entries[key] = IndexEntry{stamp, {}, std::nullopt};
  }
  return ok && AfterWrite();
}

bool WebLogIndex::SetDestination(const std::string& tag, const std::string& key, const std::string& destination,
                                 std::optional<std::uint64_t> storedSize) {
  Tag* loaded = Loaded(tag);
  if (!loaded || !BeginIfNeeded()) return false;
  const auto write = [&](const std::string& path, const std::string* place, std::optional<std::uint64_t> size) {
    sqlite3_reset(destination_);
    BindText(destination_, 1, tag);
    BindText(destination_, 2, path);
    if (place) BindText(destination_, 3, *place);
    else sqlite3_bind_null(destination_, 3);
    if (size) sqlite3_bind_int64(destination_, 4, static_cast<sqlite3_int64>(*size));
    else sqlite3_bind_null(destination_, 4);
    const bool done = sqlite3_step(destination_) == SQLITE_DONE;
    sqlite3_reset(destination_);
    return done;
  };
  // A copy stands for one source: one recorded there before no longer has it.
  const std::string upper = UpperUtf8(destination);
  if (const auto before = loaded->byDestination.find(upper);
      before != loaded->byDestination.end() && before->second != key) {
    // Copied because Unlink erases the map element that `before` points to.
    const std::string previous = before->second;
    if (!write(previous, nullptr, std::nullopt)) return false;
    Unlink(*loaded, previous);
    loaded->entries[previous].destination.clear();
    loaded->entries[previous].storedSize.reset();
  }
  if (!write(key, &destination, storedSize)) return false;
  // Without an entry the UPDATE matched no row, so memory is left alone as well.
  if (const auto entry = loaded->entries.find(key); entry != loaded->entries.end()) {
    // When a key moves from a.zip to b.zip, the A.ZIP link goes first; otherwise forgetting a.zip
    // later would delete the entry now stored at b.zip.
    Unlink(*loaded, key);
    entry->second.destination = destination;
    entry->second.storedSize = storedSize;
    loaded->byDestination[upper] = key;
  }
  return AfterWrite();
}

bool WebLogIndex::ForgetDestination(const std::string& tag, const std::string& destination) {
  Tag* loaded = Loaded(tag);
  if (!loaded) return false;
  const auto link = loaded->byDestination.find(UpperUtf8(destination));
  if (link == loaded->byDestination.end() || !BeginIfNeeded()) return false;
  // A copy, as the link holding the key is erased before the entry is.
  const std::string key = link->second;
  sqlite3_reset(forget_);
  BindText(forget_, 1, tag);
  BindText(forget_, 2, key);
  const bool ok = sqlite3_step(forget_) == SQLITE_DONE;
  sqlite3_reset(forget_);
  if (!ok) return false;
  loaded->byDestination.erase(link);
  loaded->entries.erase(key);
  return AfterWrite();
}

}  // namespace companions
