// The handset's file attributes (read-only, hidden, system, archive), kept per file in the
// device directory's fsattr.db because the host's permission bits can't carry them (root
// ignores them). Keyed by the path below fs/ (ResolvedPath::key).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "ce/clock.h"
#include "ce/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ce::fs {

class AttributeStore {
 public:
  // How long a folder found to hold no entry is taken to hold none, for the files made in it
  // (SetFileBits with ARCHIVE alone): a folder of many new files then costs the store one
  // read, not one per file. Writes through this store end it at once; an entry written by
  // another process is seen by the files made here at the latest this long after.
  static constexpr std::uint64_t kEmptyFolderFreshMs = 50;

  // The database is opened (and created) on first use, so a device that never asks keeps
  // no file for it. `clock` times how long an empty folder is trusted.
  AttributeStore(std::filesystem::path dbPath, Clock& clock);
  ~AttributeStore();
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;

  struct Lookup {
    bool ok = false;              // false: the database could not be read
    std::optional<DWORD> bits;    // empty: nothing stored for this path
  };
  Lookup Get(const std::string& key);
  bool Set(const std::string& key, DWORD bits);
  // Set for a file, whose missing entry reads as ARCHIVE: ARCHIVE alone is kept as no entry,
  // and nothing is written when the store already holds what is asked. Making or replacing a
  // file then costs a read, not a write, and none in a folder recently found empty.
  bool SetFileBits(const std::string& key, DWORD bits);
  // Drops the entry of `key` and of everything below it.
  bool Forget(const std::string& key);
  // Moves the entries of `from` and everything below it to `to`, dropping what `to` had.
  bool Move(const std::string& from, const std::string& to);

 private:
  bool OpenLocked();
  // Runs one statement after `bind` set its parameters; with `bits`, reads the first row's
  // first column into it (left alone when there is no row).
  bool RunLocked(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind,
                 DWORD* bits);
  // The statement for `sql`, prepared once per connection.
  sqlite3_stmt* StatementLocked(const std::string& sql);
  Lookup GetLocked(const std::string& key);
  bool SetLocked(const std::string& key, DWORD bits);
  // True when the store holds no entry below folder `folderKey` ("" for the root): known from
  // a recent read, or read now. False when it holds one or can't be read.
  bool FolderHoldsNoEntryLocked(const std::string& folderKey);

  std::filesystem::path dbPath_;
  Clock& clock_;
  std::mutex mutex_;
  // Folders found to hold no entry, with when (clock_) that was read.
  std::unordered_map<std::string, std::uint64_t> emptyFolders_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  bool reportedFailure_ = false;
};

}  // namespace ce::fs
