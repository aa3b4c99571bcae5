// The registry in registry.db. Several processes of one device share the file (the managed
// applications set "CONNECT" and fill the log queue while the upgrader reads and removes), so
// every call is one short transaction: writers take the write lock at once (BEGIN IMMEDIATE)
// and wait for each other through SQLite's busy timeout; readers see a consistent snapshot
// (WAL mode) and never block writers. A file that isn't a registry is never written to.
#include <sqlite3.h>

#include <chrono>
#include <thread>

#include <map>
#include <mutex>
#include <string>

#include "ce/case_fold.h"
#include "ce/env.h"
#include "tree_store.h"

namespace ce {

namespace {

// Marks the file as ours ("BRVR"), so that a foreign SQLite database is refused, not altered.
constexpr int kApplicationId = 0x42525652;
constexpr int kSchemaVersion = 1;
// How long one call waits for another process's write transaction before it retries.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyAttempts = 4;
// Attempts, 10 ms apart, to open and prepare the file while another process holds it.
constexpr int kOpenAttempts = 300;
// Reported for a transaction that must be run again because another process held the lock.
constexpr LONG kRetry = -1;

// The one place where SQLite's result codes become the registry's error codes.
LONG ErrorOf(int rc, bool write) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kRetry;
    case SQLITE_NOTADB: return ERROR_BADDB;
    case SQLITE_CORRUPT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    default: return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

// Names are kept as UTF-16LE bytes, so that any name (unpaired surrogates included) comes
// back exactly as it was created.
std::string BytesOf(const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

std::u16string TextOf(const void* blob, int size) {
  const auto* p = static_cast<const unsigned char*>(blob);
  std::u16string text;
  for (int i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
  return text;
}

// One statement; bound blobs are copied by SQLite, so temporaries may be bound.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  Statement& Bind(int index, const void* bytes, std::size_t size) {
    // A null pointer would bind NULL; an empty value is an empty blob.
    static const char kEmpty = 0;
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob64(stmt_, index, size ? bytes : &kEmpty, size, SQLITE_TRANSIENT);
    return *this;
  }
  Statement& Bind(int index, const std::string& bytes) {
    return Bind(index, bytes.data(), bytes.size());
  }

  // SQLITE_ROW while rows come, then SQLITE_DONE; or the error.
  int Step() {
    if (rc_ == SQLITE_OK || rc_ == SQLITE_ROW) rc_ = sqlite3_step(stmt_);
    return rc_;
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::u16string Text(int column) const {
    return TextOf(sqlite3_column_blob(stmt_, column), sqlite3_column_bytes(stmt_, column));
  }
  std::string Utf8(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    return p ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }
  std::vector<BYTE> Bytes(int column) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, column));
    return std::vector<BYTE>(p, p + sqlite3_column_bytes(stmt_, column));
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

class SqliteRegistryStore : public TreeRegistryStore {
 public:
  explicit SqliteRegistryStore(std::filesystem::path path) : path_(std::move(path)) {}
  ~SqliteRegistryStore() override { sqlite3_close_v2(db_); }

 protected:
  LONG Transact(bool write, const std::function<LONG()>& body) override {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    if (LONG e = EnsureOpen(); e != ERROR_SUCCESS) return e;
    if (depth_ > 0) return Nested(body);
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
      LONG result = Exec(write ? "BEGIN IMMEDIATE" : "BEGIN", write);
      if (result == ERROR_SUCCESS) {
        ++depth_;
        result = body();
        --depth_;
        if (result == ERROR_SUCCESS) result = Commit(write);
        if (result != ERROR_SUCCESS) Exec("ROLLBACK", write);
      }
      if (result != kRetry) return result;
    }
    return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }

  LONG CheckKey(RegKeyId key) override {
    Statement s(db_, "SELECT 1 FROM keys WHERE id = ?1");
    const int rc = s.Bind(1, key).Step();
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : ErrorOf(rc, false);
  }

  LONG FindChild(RegKeyId parent, const std::u16string& folded, RegKeyId& child) override {
    Statement s(db_, "SELECT id FROM keys WHERE parent = ?1 AND folded = ?2");
    const int rc = s.Bind(1, parent).Bind(2, BytesOf(folded)).Step();
    if (rc == SQLITE_ROW) child = s.Int(0);
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorOf(rc, false);
  }

  LONG AddChild(RegKeyId parent, const std::u16string& name, const std::u16string& folded,
                RegKeyId& child) override {
    Statement s(db_, "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)");
    const int rc = s.Bind(1, parent).Bind(2, BytesOf(name)).Bind(3, BytesOf(folded)).Step();
    child = sqlite3_last_insert_rowid(db_);
    return ErrorOf(rc, true);
  }

  LONG RemoveTree(RegKeyId key) override {
    static const char* const kDeletes[] = {
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
        "DELETE FROM vals WHERE key IN tree",
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
        "DELETE FROM keys WHERE id IN tree",
    };
    for (const char* sql : kDeletes) {
      Statement s(db_, sql);
      if (LONG e = ErrorOf(s.Bind(1, key).Step(), true); e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
  }

  LONG ReadValue(RegKeyId key, const std::u16string& folded, RegValueData& value) override {
    Statement s(db_, "SELECT name, type, data FROM vals WHERE key = ?1 AND folded = ?2");
    const int rc = s.Bind(1, key).Bind(2, BytesOf(folded)).Step();
    if (rc == SQLITE_ROW) value = ValueAt(s);
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : ErrorOf(rc, false);
  }

  LONG WriteValue(RegKeyId key, const std::u16string& name, const std::u16string& folded,
                  DWORD type, const BYTE* data, std::size_t size) override {
    Statement s(db_,
                "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    return ErrorOf(s.Bind(1, key)
                       .Bind(2, BytesOf(name))
                       .Bind(3, BytesOf(folded))
                       .Bind(4, static_cast<std::int64_t>(type))
                       .Bind(5, data, size)
                       .Step(),
                   true);
  }

  LONG RemoveValue(RegKeyId key, const std::u16string& folded) override {
    Statement s(db_, "DELETE FROM vals WHERE key = ?1 AND folded = ?2");
    if (LONG e = ErrorOf(s.Bind(1, key).Bind(2, BytesOf(folded)).Step(), true); e != ERROR_SUCCESS)
      return e;
    return sqlite3_changes(db_) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }

  LONG ReadChildren(RegKeyId key, std::vector<std::u16string>& names) override {
    Statement s(db_, "SELECT name FROM keys WHERE parent = ?1");
    s.Bind(1, key);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) names.push_back(s.Text(0));
    return ErrorOf(rc, false);
  }

  LONG ReadValues(RegKeyId key, std::vector<RegValueData>& values) override {
    Statement s(db_, "SELECT name, type, data FROM vals WHERE key = ?1");
    s.Bind(1, key);
    int rc;
    while ((rc = s.Step()) == SQLITE_ROW) values.push_back(ValueAt(s));
    return ErrorOf(rc, false);
  }

 private:
  static RegValueData ValueAt(const Statement& s) {
    RegValueData value;
    value.name = s.Text(0);
    value.type = static_cast<DWORD>(s.Int(1));
    value.data = s.Bytes(2);
    return value;
  }

  LONG Exec(const char* sql, bool write) {
    return ErrorOf(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), write);
  }

  LONG Commit(bool write) {
    for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
      const LONG result = Exec("COMMIT", write);
      if (result != kRetry) return result;
    }
    return kRetry;
  }

  // A transaction inside a batch: a savepoint, so that a failed call undoes only its own part.
  LONG Nested(const std::function<LONG()>& body) {
    if (LONG e = Exec("SAVEPOINT call", true); e != ERROR_SUCCESS) return e;
    ++depth_;
    const LONG result = body();
    --depth_;
    if (result != ERROR_SUCCESS) Exec("ROLLBACK TO call", true);
    Exec("RELEASE call", true);
    return result;
  }

  // Opens the file on first use, and again on each call while it can't be used, so that a
  // registry repaired by hand is taken up without a restart.
  LONG EnsureOpen() {
    if (db_) return ERROR_SUCCESS;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return ErrorOf(rc, true);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    db_ = db;
    // Two processes opening a new registry at once can meet a lock that SQLite reports at once
    // rather than through the busy timeout (switching the file to WAL), so opening backs off
    // and tries again for a while in real time.
    LONG result = kRetry;
    for (int attempt = 0; attempt < kOpenAttempts && result == kRetry; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      result = Prepare();
    }
    if (result != ERROR_SUCCESS) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
      if (result == kRetry) result = ERROR_CANTOPEN;
    }
    return result;
  }

  // Checks that the file is an intact registry (or a new, empty file) before anything is
  // written to it, then gives a new file its tables.
  LONG Prepare() {
    std::int64_t tables = 0;
    if (LONG e = ReadNumber("SELECT count(*) FROM sqlite_schema", tables); e != ERROR_SUCCESS)
      return e;
    if (tables > 0) {
      if (LONG e = CheckOwnFile(); e != ERROR_SUCCESS) return e;
    }
    {
      Statement wal(db_, "PRAGMA journal_mode = WAL");
      if (LONG e = ErrorOf(wal.Step(), true); e != ERROR_SUCCESS) return e;
    }
    if (tables > 0) return ERROR_SUCCESS;
    if (LONG e = Exec("BEGIN IMMEDIATE", true); e != ERROR_SUCCESS) return e;
    // Another process may have created the tables since the count above.
    LONG result = ReadNumber("SELECT count(*) FROM sqlite_schema", tables);
    if (result == ERROR_SUCCESS) result = tables > 0 ? CheckOwnFile() : CreateTables();
    if (result == ERROR_SUCCESS) result = Commit(true);
    if (result != ERROR_SUCCESS) Exec("ROLLBACK", true);
    return result;
  }

  LONG CheckOwnFile() {
    std::int64_t id = 0;
    std::int64_t version = 0;
    if (LONG e = ReadNumber("PRAGMA application_id", id); e != ERROR_SUCCESS) return e;
    if (LONG e = ReadNumber("PRAGMA user_version", version); e != ERROR_SUCCESS) return e;
    if (id != kApplicationId || version != kSchemaVersion) return ERROR_BADDB;
    Statement check(db_, "PRAGMA quick_check");
    const int rc = check.Step();
    if (rc != SQLITE_ROW) return ErrorOf(rc, false);
    return check.Utf8(0) == "ok" ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT;
  }

  LONG CreateTables() {
    // Names are UTF-16LE blobs: `name` as created, `folded` its simple case folding, which
    // is what lookups compare. Key ids are never reused (AUTOINCREMENT).
    static const char kSchema[] =
        "CREATE TABLE keys("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER,"
        " name BLOB NOT NULL,"
        " folded BLOB NOT NULL,"
        " UNIQUE(parent, folded));"
        "CREATE TABLE vals("
        " key INTEGER NOT NULL,"
        " name BLOB NOT NULL,"
        " folded BLOB NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL,"
        " PRIMARY KEY(key, folded)) WITHOUT ROWID;";
    if (LONG e = Exec(kSchema, true); e != ERROR_SUCCESS) return e;
    for (const auto& root : Roots()) {
      const std::u16string name = root.name;
      Statement s(db_, "INSERT INTO keys(id, parent, name, folded) VALUES(?1, NULL, ?2, ?3)");
      s.Bind(1, root.id).Bind(2, BytesOf(name)).Bind(3, BytesOf(FoldCase(name)));
      if (LONG e = ErrorOf(s.Step(), true);
          e != ERROR_SUCCESS)
        return e;
    }
    const std::string marks = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    return Exec(marks.c_str(), true);
  }

  LONG ReadNumber(const char* sql, std::int64_t& out) {
    Statement s(db_, sql);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) out = s.Int(0);
    return rc == SQLITE_ROW ? ERROR_SUCCESS : ErrorOf(rc, false);
  }

  std::filesystem::path path_;
  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  int depth_ = 0;
};

}  // namespace

std::unique_ptr<RegistryStore> OpenSqliteRegistryStore(const std::filesystem::path& dbPath) {
  return std::make_unique<SqliteRegistryStore>(dbPath);
}

std::unique_ptr<RegistryStore> RegistryStore::Create(Env& env) {
  return OpenSqliteRegistryStore(env.DeviceDir() / "registry.db");
}

}  // namespace ce
