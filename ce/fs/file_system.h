// The handset's file system as one environment service: path resolution, the files open in
// this process (for sharing checks and deletes of open files), and the attribute store.
//
// Every call that looks a name up and then changes something (creates, replaces, writes,
// moves, deletes, sets attributes) holds the device's lock from the look to the act, so the
// device's processes take turns at it: two names that fold alike can never both be made in
// one folder, and no check is undone by another process before its act.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "attribute_store.h"
#include "device_changes.h"
#include "file_change.h"
#include "file_object.h"
#include "folder_index.h"
#include "path_resolver.h"
#include "unsynced_changes.h"

namespace ce {
class Env;
}

namespace ce::fs {

// The attribute bits kept per file; FILE_ATTRIBUTE_NORMAL stands for none of them.
constexpr DWORD kKeptAttributes = 0x1 | 0x2 | 0x4 | 0x20;

class FileSystem {
 public:
  static std::unique_ptr<FileSystem> Create(Env& env);
  // `deviceDir` holds the attribute store (fsattr.db) and the state shared with the device's
  // other processes (fs.shm).
  FileSystem(std::filesystem::path fsRoot, const std::filesystem::path& deviceDir, Clock& clock);
  ~FileSystem();

  ResolvedPath Resolve(std::u16string_view devicePath);

  // Opens as CreateFileW does. `bitsOnCreate` are the attributes stored when the call
  // creates or replaces the file. Null with `error` on failure; `existed` tells whether the
  // file was there before.
  std::shared_ptr<FileObject> Open(std::u16string_view path, DWORD access, DWORD share,
                                   DWORD creation, DWORD bitsOnCreate, DWORD& error,
                                   bool& existed);

  // Each returns ERROR_SUCCESS or the handset's error code.
  DWORD Delete(std::u16string_view path);
  // `replace`: an existing file `to` is swapped for `from` in one host rename, so its name
  // never stands empty. `writeThrough`: the folders' new names are on storage before it returns.
  DWORD Move(std::u16string_view from, std::u16string_view to, bool replace, bool writeThrough);
  DWORD Copy(std::u16string_view from, std::u16string_view to, bool failIfExists);
  DWORD SetAttributes(std::u16string_view path, DWORD attributes);
  DWORD GetAttributes(std::u16string_view path, DWORD& attributes);
  DWORD MakeDirectory(std::u16string_view path);
  // Has the host put everything written to the file system that holds `path` on storage
  // (syncfs), the attribute store included: its commits are durable from here on.
  DWORD FlushStorage(std::u16string_view path);
  DWORD RemoveDirectory(std::u16string_view path);

  // Starts (`armed`) or stops keeping what this process changed that storage does not hold
  // yet (ce/fs/unsynced_changes.h); starting again takes all there is now as durable.
  void KeepUnsyncedChanges(bool armed);
  // The power cut: fs/ and the attribute store go back to what storage holds, every name
  // change kept when `keepNames`. Returns with the device's lock held and every later file
  // call of the process waiting: the caller ends it.
  void PowerCut(bool keepNames);

 private:
  using FileId = std::pair<dev_t, ino_t>;
  std::shared_ptr<FileNode> LiveNodeLocked(const FileId& id);
  void SweepLocked();
  bool IsOpenLocked(const struct stat& status);
  bool IsReadOnly(const std::string& key);
  DWORD DropCopyTarget(std::u16string_view to);
  // The attribute store's entries for the power cut's bookkeeping, none when it can't be read.
  UnsyncedChanges::Attributes DurableAttributes();
  // fsync of the folder's names (MOVEFILE_WRITE_THROUGH), noted when the host did it.
  void SyncFolderNames(const Descriptor& folder);
  // What a FileChange keeps up to date.
  FileChange::Records ChangeRecords();
  // fs/ open as a path. The platform layer never replaces fs/ itself; when the host does, the
  // new one is used at the latest FolderIndex::kHostChangesSeenWithinMs later.
  std::shared_ptr<const Descriptor> Root();

  std::filesystem::path fsRoot_;
  std::filesystem::path deviceDir_;
  Clock& clock_;
  std::mutex rootMutex_;
  std::shared_ptr<const Descriptor> root_;
  std::uint64_t rootOpenedAtMs_ = 0;
  // Shared with the nodes, which may outlive this object (a handle closed after its device).
  std::shared_ptr<DeviceChanges> changes_;
  FolderIndex index_;
  HeldFolder heldFolder_;
  AttributeStore attributes_;
  // Shared with the nodes, as `changes_` is.
  std::shared_ptr<UnsyncedChanges> unsynced_;
  // Held from a check to the act it guards (no handle open -> unlink), and while opening.
  std::mutex mutex_;
  std::map<FileId, std::weak_ptr<FileNode>> nodes_;
  std::size_t sizeAfterSweep_ = 16;
};

// The current environment's file system.
FileSystem& CurrentFileSystem();

}  // namespace ce::fs
