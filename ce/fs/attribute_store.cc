/*
 * Keeps the attribute bits of files and folders in an SQLite table keyed by path, opened at first
 * use. Public methods take mutex_ and the Locked ones expect it held; it isn't recursive, so a
 * Locked method must not call a public one. Folders found to have no entries below them are
 * remembered in emptyFolders_, which spares many calls the database. That memory holds only while
 * seenCount_ matches the shared change count, so code that relies on it catches up first and code
 * that writes reports through NoteWriteLocked afterwards.
 */
#include "attribute_store.h"

#include <sqlite3.h>

#include <cstdio>

#include "path_resolver.h"

namespace ce::fs {

namespace {

// Entries below a folder are matched by prefix, so a folder's rename or removal carries its
// whole subtree. Paths are compared byte by byte, so those starting with "?1/" are exactly the
// ones from "?1/" up to "?10" ('0' follows '/'): a range the primary key answers, and no
// byte of ?1 acts as a pattern.
constexpr char kUnder[] = "(path = ?1 OR (path >= ?1 || '/' AND path < ?1 || '0'))";
// The bits SetFileBits doesn't store: a file with exactly these has its entry removed, which keeps
// the table small.
constexpr DWORD kArchive = 0x20;

// SQLITE_TRANSIENT has SQLite copy the text, so the string needn't outlive the call.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

AttributeStore::AttributeStore(std::filesystem::path dbPath, DeviceChanges& changes)
    : dbPath_(std::move(dbPath)), changes_(changes) {}

// Statements go first, since sqlite3_close refuses to close a connection that still has some.
AttributeStore::~AttributeStore() {
  for (auto& entry : statements_) sqlite3_finalize(entry.second);
  if (db_) sqlite3_close(db_);
}

// The map owns the statements and is keyed by their text, so values must be bound and never
// spliced into the SQL, or it would grow with each path. A failed prepare isn't kept and is tried
// again next time.
sqlite3_stmt* AttributeStore::StatementLocked(const std::string& sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
      SQLITE_OK)
    return nullptr;
  statements_.emplace(sql, stmt);
  return stmt;
}

// A failure leaves db_ null, so the next call tries again, but the message is printed only once
// per store.
bool AttributeStore::OpenLocked() {
  if (db_) return true;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(dbPath_.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) {
    // Waits up to five seconds for another connection's lock before giving up.
    sqlite3_busy_timeout(db, 5000);
    rc = sqlite3_exec(db,
                      "PRAGMA journal_mode=WAL;"
                      // Commits skip the sync; WAL keeps the store whole through a crash.
                      "PRAGMA synchronous=NORMAL;"
                      "CREATE TABLE IF NOT EXISTS attributes("
                      " path TEXT PRIMARY KEY, bits INTEGER NOT NULL) WITHOUT ROWID;",
                      nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    if (!reportedFailure_) {
      std::fprintf(stderr, "ce: can't use the file attributes in %s: %s\n", dbPath_.c_str(),
                   db ? sqlite3_errmsg(db) : "out of memory");
      reportedFailure_ = true;
    }
    // A failed open can still hand back a connection to close; closing null does nothing.
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  return true;
}

// Runs a statement to its end and puts the first column of its first row in `bits`, which stays
// untouched when there is no row. False means the open, the prepare or a step failed.
bool AttributeStore::RunLocked(const std::string& sql,
                               const std::function<void(sqlite3_stmt*)>& bind, DWORD* bits) {
  if (!OpenLocked()) return false;
  sqlite3_stmt* stmt = StatementLocked(sql);
  if (!stmt) return false;
  if (bind) bind(stmt);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && bits) *bits = static_cast<DWORD>(sqlite3_column_int64(stmt, 0));
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  // A cached statement must be reset before it can be bound again, and the reset also ends its
  // hold on the database.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE;
}

AttributeStore::Lookup AttributeStore::Get(const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  return GetLocked(key);
}

AttributeStore::Lookup AttributeStore::GetLocked(const std::string& key) {
  // Marks that no row came back, so a stored 0 still counts as an entry.
  constexpr DWORD kNone = 0xFFFFFFFFu;
  DWORD bits = kNone;
  Lookup lookup;
  CatchUpLocked();
  if (emptyFolders_.count(ParentKey(key))) {
    lookup.ok = true;
    return lookup;
  }
  lookup.ok = RunLocked("SELECT bits FROM attributes WHERE path = ?1",
                        [&](sqlite3_stmt* s) { BindText(s, 1, key); }, &bits);
  if (lookup.ok && bits != kNone) lookup.bits = bits;
  return lookup;
}

bool AttributeStore::Set(const std::string& key, DWORD bits) {
  std::lock_guard<std::mutex> guard(mutex_);
  return SetLocked(key, bits);
}

bool AttributeStore::SetLocked(const std::string& key, DWORD bits) {
  const bool ok = RunLocked("INSERT INTO attributes(path, bits) VALUES(?1, ?2)"
                            " ON CONFLICT(path) DO UPDATE SET bits = excluded.bits",
                            [&](sqlite3_stmt* s) {
                              BindText(s, 1, key);
                              sqlite3_bind_int64(s, 2, bits);
                            },
                            nullptr);
  NoteWriteLocked(key);
  return ok;
}

// The count doesn't say which folder changed, so a single unseen write drops them all.
void AttributeStore::CatchUpLocked() {
  const std::uint64_t count = changes_.Attributes();
  if (count == seenCount_) return;
  emptyFolders_.clear();
  seenCount_ = count;
}

// Call after the write, so that whoever read the store before it finds the count moved. `written`
// is the key of a new entry, "*" when entries may have appeared anywhere, or empty for a removal,
// which can't fill an empty folder.
void AttributeStore::NoteWriteLocked(const std::string& written) {
  const std::uint64_t before = changes_.CountAttributeChange();
  if (seenCount_ != before || written == "*") {
    emptyFolders_.clear();
  } else if (!written.empty()) {
    // The new entry lies below each folder on its way.
    for (std::string folder = written; !folder.empty();) {
      // The parent is taken before the erase, so the last pass erases the root's empty key too.
      folder = ParentKey(folder);
      emptyFolders_.erase(folder);
    }
  }
  // Takes in this store's own write, so the next catch-up doesn't drop what is still true.
  seenCount_ = before + 1;
}

bool AttributeStore::FolderHoldsNoEntryLocked(const std::string& folderKey) {
  // The count is taken before the store is read: a write counted later makes what is read
  // now stale, whether or not the read saw it.
  CatchUpLocked();
  if (emptyFolders_.count(folderKey)) return true;
  DWORD found = 0;
  // Only entries below the folder count, not its own row. A failed read gives false, which sends
  // the caller the long way round.
  const bool read =
      folderKey.empty()
          ? RunLocked("SELECT 1 FROM attributes LIMIT 1", nullptr, &found)
          : RunLocked("SELECT 1 FROM attributes WHERE path >= ?1 || '/' AND path < ?1 || '0' LIMIT 1",
                      [&](sqlite3_stmt* s) { BindText(s, 1, folderKey); }, &found);
  if (!read || found) return false;
  // Kept small: a run that makes files in many folders forgets the older ones.
  if (emptyFolders_.size() >= 64) emptyFolders_.clear();
  emptyFolders_.insert(folderKey);
  return true;
}

// A new file with plain archive bits in a folder known to be empty costs no query at all.
// Otherwise the current entry is read first, so that bits already in place cause no write and no
// change count.
bool AttributeStore::SetFileBits(const std::string& key, DWORD bits) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (bits == kArchive && FolderHoldsNoEntryLocked(ParentKey(key))) return true;
  const Lookup current = GetLocked(key);
  if (!current.ok) return false;
  if (bits == kArchive) {
    if (!current.bits) return true;
    const bool ok = RunLocked("DELETE FROM attributes WHERE path = ?1",
                              [&](sqlite3_stmt* s) { BindText(s, 1, key); }, nullptr);
    NoteWriteLocked(std::string());
    return ok;
  }
  if (current.bits == bits) return true;
  return SetLocked(key, bits);
}

bool AttributeStore::Forget(const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  return ForgetLocked(key);
}

bool AttributeStore::ForgetLocked(const std::string& key) {
  // Nothing at or below a name in a folder that holds no entry.
  CatchUpLocked();
  // An empty folder has no entries at any depth, so this covers the key's whole subtree as well.
  if (emptyFolders_.count(ParentKey(key))) return true;
  const bool ok = RunLocked(std::string("DELETE FROM attributes WHERE ") + kUnder,
                            [&](sqlite3_stmt* s) { BindText(s, 1, key); }, nullptr);
  // When no row went, the change isn't counted, so other users of the count keep their remembered
  // folders. sqlite3_changes tells of the latest delete, so nothing may run in between.
  if (ok && sqlite3_changes(db_) == 0) return true;
  NoteWriteLocked(std::string());
  return ok;
}

bool AttributeStore::Move(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(mutex_);
  CatchUpLocked();
  // Nothing to carry: only what `to` had is dropped.
  if (emptyFolders_.count(ParentKey(from))) return ForgetLocked(to);
  // Takes the write lock at the start, so waiting for another writer happens here and not halfway
  // through.
  if (!RunLocked("BEGIN IMMEDIATE", nullptr, nullptr)) return false;
  // What `to` held goes first, since a moved path could otherwise collide with the primary key.
  // Moving "a/b" to "x" turns "a/b/c" into "x" plus the text from character 4, "x/c", and "a/b"
  // itself into "x".
  const bool ok =
      RunLocked(std::string("DELETE FROM attributes WHERE ") + kUnder,
                [&](sqlite3_stmt* s) { BindText(s, 1, to); }, nullptr) &&
      RunLocked(std::string("UPDATE attributes SET path = ?2 || substr(path, length(?1) + 1)"
                            " WHERE ") + kUnder,
                [&](sqlite3_stmt* s) {
                  BindText(s, 1, from);
                  BindText(s, 2, to);
                },
                nullptr);
  RunLocked(ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr);
  NoteWriteLocked("*");
  return ok;
}

// On false, `entries` may be empty or only partly filled.
bool AttributeStore::ReadAll(std::map<std::string, DWORD>& entries) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries.clear();
  if (!OpenLocked()) return false;
  sqlite3_stmt* stmt = StatementLocked("SELECT path, bits FROM attributes");
  if (!stmt) return false;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    entries[std::string(path, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)))] =
        static_cast<DWORD>(sqlite3_column_int64(stmt, 1));
  }
  sqlite3_reset(stmt);
  return rc == SQLITE_DONE;
}

// One transaction, so a failed insert stops the loop and the rollback keeps the old entries. An
// empty map empties the table.
bool AttributeStore::ReplaceAll(const std::map<std::string, DWORD>& entries) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!RunLocked("BEGIN IMMEDIATE", nullptr, nullptr)) return false;
  bool ok = RunLocked("DELETE FROM attributes", nullptr, nullptr);
  for (auto it = entries.begin(); ok && it != entries.end(); ++it)
    ok = RunLocked("INSERT INTO attributes(path, bits) VALUES(?1, ?2)",
                   [&](sqlite3_stmt* s) {
                     BindText(s, 1, it->first);
                     sqlite3_bind_int64(s, 2, it->second);
                   },
                   nullptr);
  RunLocked(ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr);
  NoteWriteLocked("*");
  return ok;
}

}  // namespace ce::fs
