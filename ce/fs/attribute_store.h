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
#include <unordered_set>

#include "ce/types.h"
#include "device_changes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ce::fs {

// A folder found to hold no entry (nothing at or below any of its files) is remembered as
// such while the device's count of attribute writes stays where it was, or is moved on only
// by this process's own writes, which keep the memory true: a folder of many new files then
// costs the store one read, not one per file, and a write by any other process is seen by
// the next call. Every write is made with the device's lock held, and counted under it.
class AttributeStore {
 public:
  // The database is opened (and created) on first use, so a device that never asks keeps
  // no file for it.
  AttributeStore(std::filesystem::path dbPath, DeviceChanges& changes);
  ~AttributeStore();
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;

  struct Lookup {
    bool ok = false;              // false: the database could not be read
    std::optional<DWORD> bits;    // empty: nothing stored for this path
  };
  Lookup Get(const std::string& key);
  // The writes, each with the device's lock held.
  bool Set(const std::string& key, DWORD bits);
  // Set for a file, whose missing entry reads as ARCHIVE: ARCHIVE alone is kept as no entry,
  // and nothing is written when the store already holds what is asked. Making or replacing a
  // file then costs a read, not a write, and none in a folder known to hold no entry.
  bool SetFileBits(const std::string& key, DWORD bits);
  // Drops the entry of `key` and of everything below it.
  bool Forget(const std::string& key);
  // Moves the entries of `from` and everything below it to `to`, dropping what `to` had.
  bool Move(const std::string& from, const std::string& to);

  // Every entry, for a power cut's bookkeeping (ce/fs/unsynced_changes.h); false when the
  // store can't be read.
  bool ReadAll(std::map<std::string, DWORD>& entries);
  // Makes the store hold exactly `entries`, in one transaction.
  bool ReplaceAll(const std::map<std::string, DWORD>& entries);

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
  bool ForgetLocked(const std::string& key);
  // True when the store holds no entry below folder `folderKey` ("" for the root): known, or
  // read now. False when it holds one or can't be read.
  bool FolderHoldsNoEntryLocked(const std::string& folderKey);
  // Drops what is known of empty folders when another process wrote to the store.
  void CatchUpLocked();
  // Counts a write of this process; `written` is the key of an entry it may have added
  // (empty when it only removed entries, "*" when it may have added any).
  void NoteWriteLocked(const std::string& written);

  std::filesystem::path dbPath_;
  DeviceChanges& changes_;
  std::mutex mutex_;
  // Folders known to hold no entry, as of the device's count of attribute writes `seenCount_`.
  std::unordered_set<std::string> emptyFolders_;
  std::uint64_t seenCount_ = 0;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  bool reportedFailure_ = false;
};

}  // namespace ce::fs
