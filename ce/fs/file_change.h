// One change to the device's files, made the one way every call of FileSystem that creates,
// removes, renames or sets attributes makes it. The object holds the device's lock for its life:
// the caller resolves and checks its paths with it alive, then makes the change through it, and
// each host call it makes is followed, still under the lock, by everything that must follow it:
// the count of the change and this process's listing of the folder (FolderIndex), the listings
// of a folder that moved or went (ForgetTree), the power cut's bookkeeping (UnsyncedChanges) and
// the attribute store's entry. No call can then forget one of them, or make them in another
// order than the others.
//
// The fault layer counts each Win32 call, outside the object (file_calls.cc, path_calls.cc): a
// call is counted once whatever it changes (CopyFileW creates and writes), and after the lock is
// let go, since a power cut at that count takes the lock itself.
#pragma once

#include <string>

#include "attribute_store.h"
#include "device_changes.h"
#include "folder_index.h"
#include "path_resolver.h"
#include "unsynced_changes.h"

namespace ce::fs {

class FileChange {
 public:
  // What a change keeps up to date; FileSystem's.
  struct Records {
    DeviceChanges& changes;
    FolderIndex& index;
    AttributeStore& attributes;
    UnsyncedChanges& unsynced;
  };

  explicit FileChange(const Records& records) : records_(records), hold_(records.changes) {}
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;

  // Creates the regular file `at` names (resolved missing) with `flags` | O_CREAT | O_EXCL: its
  // descriptor, or -1 with errno set.
  int CreateFile(const ResolvedPath& at, int flags);
  // Removes the file `at` names, and its attributes.
  DWORD RemoveFile(const ResolvedPath& at);
  // Renames `source` to `name` in the folder `target` stands in, replacing the file there
  // (`replacing`) or not; `key` is the key it then has. Its attributes go with it.
  DWORD Rename(const ResolvedPath& source, const ResolvedPath& target, const std::string& name,
               const std::string& key, bool replacing);
  // Makes the folder `at` names (resolved missing).
  DWORD MakeFolder(const ResolvedPath& at);
  // Removes the empty folder `at` names, with its attributes and every listing below it.
  DWORD RemoveFolder(const ResolvedPath& at);
  // Stores the kept attribute bits of what `at` names (existing, or just created through this
  // object). False when the store could not take them.
  bool SetAttributes(const ResolvedPath& at, DWORD bits);

 private:
  // Counts a name made (`added`) or removed in the folder `folderKey` and writes it into this
  // process's listing of that folder.
  void NoteName(const std::string& folderKey, const std::string& name, bool added);

  const Records records_;
  DeviceChanges::Hold hold_;
};

}  // namespace ce::fs
