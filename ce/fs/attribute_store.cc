#include "attribute_store.h"

#include <sqlite3.h>

#include <cstdio>

namespace ce::fs {

namespace {

// Entries below a folder are matched by prefix, so a folder's rename or removal carries its
// whole subtree; substr() keeps "/" and other bytes from acting as patterns.
constexpr char kUnder[] = "(path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/')";

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

AttributeStore::AttributeStore(std::filesystem::path dbPath) : dbPath_(std::move(dbPath)) {}

AttributeStore::~AttributeStore() {
  if (db_) sqlite3_close(db_);
}

bool AttributeStore::OpenLocked() {
  if (db_) return true;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(dbPath_.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc == SQLITE_OK) {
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
    sqlite3_close(db);
    return false;
  }
  db_ = db;
  return true;
}

bool AttributeStore::RunLocked(const std::string& sql,
                               const std::function<void(sqlite3_stmt*)>& bind, DWORD* bits) {
  if (!OpenLocked()) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
  if (bind) bind(stmt);
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW && bits) *bits = static_cast<DWORD>(sqlite3_column_int64(stmt, 0));
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE;
}

AttributeStore::Lookup AttributeStore::Get(const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  constexpr DWORD kNone = 0xFFFFFFFFu;
  DWORD bits = kNone;
  Lookup lookup;
  lookup.ok = RunLocked("SELECT bits FROM attributes WHERE path = ?1",
                        [&](sqlite3_stmt* s) { BindText(s, 1, key); }, &bits);
  if (lookup.ok && bits != kNone) lookup.bits = bits;
  return lookup;
}

bool AttributeStore::Set(const std::string& key, DWORD bits) {
  std::lock_guard<std::mutex> guard(mutex_);
  return RunLocked("INSERT INTO attributes(path, bits) VALUES(?1, ?2)"
                   " ON CONFLICT(path) DO UPDATE SET bits = excluded.bits",
                   [&](sqlite3_stmt* s) {
                     BindText(s, 1, key);
                     sqlite3_bind_int64(s, 2, bits);
                   },
                   nullptr);
}

bool AttributeStore::Forget(const std::string& key) {
  std::lock_guard<std::mutex> guard(mutex_);
  return RunLocked(std::string("DELETE FROM attributes WHERE ") + kUnder,
                   [&](sqlite3_stmt* s) { BindText(s, 1, key); }, nullptr);
}

bool AttributeStore::Move(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!RunLocked("BEGIN IMMEDIATE", nullptr, nullptr)) return false;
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
  return ok;
}

}  // namespace ce::fs
