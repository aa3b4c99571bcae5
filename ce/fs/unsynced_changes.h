// What this process changed in the device's fs/ that storage does not yet hold, kept while a
// power cut is armed (ce/fault_injection.h) so that the cut can put fs/ back to what storage
// holds: the durable bytes of each file written since it was last made durable, and, per host
// folder, the names made, removed and renamed since that folder was last made durable.
//
// It follows the host calls the platform layer really makes: a file's bytes become durable
// when it is fsynced (DataDurable), a folder's names when the folder is fsynced
// (FolderDurable), everything when its file system is (AllDurable, syncfs). Nothing else
// counts, whatever the host's file system would order on its own.
//
// What is kept lives in a folder of the device directory beside fs/ (the same host file
// system, so that a file to come back is held by a hard link): "power-cut.<pid>", removed when
// the bookkeeping stops and after the cut. Unarmed, every hook costs one relaxed load.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ce/types.h"
#include "path_resolver.h"

namespace ce::fs {

class UnsyncedChanges {
 public:
  using FileId = std::pair<dev_t, ino_t>;

  explicit UnsyncedChanges(std::filesystem::path deviceDir);
  ~UnsyncedChanges();
  UnsyncedChanges(const UnsyncedChanges&) = delete;
  UnsyncedChanges& operator=(const UnsyncedChanges&) = delete;

  bool Armed() const { return armed_.load(std::memory_order_relaxed); }
  // The attribute store's entries; empty when the store could not be read, and then the cut
  // leaves the store as it finds it.
  using Attributes = std::optional<std::map<std::string, DWORD>>;

  // Starts (or starts again): all that fs/ holds now counts as durable; so do `attributes`,
  // the attribute store's entries now.
  void Start(Attributes attributes);
  // Forgets everything kept.
  void Stop();

  // Before the host changes the bytes of the open file `fd` (a write-out, a truncation): the
  // first time since they were last durable, they are kept.
  void BeforeData(int fd, dev_t device, ino_t inode) {
    if (Armed()) KeepData(fd, {device, inode});
  }
  // After a successful fsync of the file.
  void DataDurable(dev_t device, ino_t inode) {
    if (Armed()) ForgetData({device, inode});
  }

  // A name change about to be made, with what must be kept for its undoing, taken before the
  // host acts; logged by Done once the host call succeeded (a failed one is simply dropped).
  struct Pending;
  // Before `name`, a file in `folder`, is removed.
  Pending Removal(const Descriptor& folder, const std::string& name);
  // Before a rename from `fromName` in `from` to `toName` in `to` (replacing the file there
  // when `replacing`); `isFolder`: what moves is a folder.
  Pending Rename(const Descriptor& from, const std::string& fromName, const Descriptor& to,
                 const std::string& toName, bool isFolder, bool replacing);
  void Done(Pending pending);
  // After `name` was made in `folder`: a file, or a folder when `isFolder`.
  void Made(const Descriptor& folder, const std::string& name, bool isFolder);
  // After the empty folder `name` (the host folder `removed`) was removed from `folder`.
  void RemovedFolder(const Descriptor& folder, const std::string& name, FileId removed);
  // After a successful fsync of `folder`.
  void FolderDurable(const Descriptor& folder);
  // After a successful syncfs: everything is durable, with `attributes`, the attribute
  // store's entries now.
  void AllDurable(Attributes attributes);

  // The power cut: puts fs/ back to what storage holds (names in the reverse order of their
  // changes, unless `keepNames`, then the files' bytes) and gives the attribute store's
  // durable entries, for the caller to put back. Every later hook waits for ever: the caller
  // ends the process.
  Attributes Cut(bool keepNames);

  // What a name of a folder named before or after a change: nothing, a file (kept as `slot`
  // in the keeping folder while it is away), a folder renamed (moved to `slot` while its
  // rename is undone) or a folder made, or removed empty (`folder` is what it was).
  struct Named {
    enum Kind { kNothing, kFile, kRenamedFolder, kFolder } kind = kNothing;
    std::string slot;
    FileId folder{};
  };
  struct Pending {
    struct Change {
      std::size_t folder = 0;
      std::string name;
      Named before;
      Named after;
    };
    std::vector<Change> changes;
  };

 private:
  struct Folder {
    Descriptor fd;  // O_PATH, this process's own
    std::uint64_t durableUpTo = 0;  // the changes up to this number are durable
  };
  struct LoggedChange {
    std::uint64_t number = 0;
    Pending::Change change;
  };

  void KeepData(int fd, FileId id);
  void ForgetData(FileId id);
  // The folder's entry, made on first use; empty name: the folder could not be looked at.
  std::size_t FolderLocked(const Descriptor& folder);
  // What `name` in the folder `fd` names now, a file kept in the keeping folder by a link.
  Named KeepNamedLocked(const Descriptor& fd, const std::string& name);
  std::string NextSlotLocked();
  // Logs a change of `name` in `folder` that no Pending prepared.
  void LogLocked(const Descriptor& folder, const std::string& name, const Named& before,
                 const Named& after);
  void UndoLocked(const Pending::Change& change);
  void ForgetAllLocked();
  void ReportLocked(const char* what);

  const std::filesystem::path deviceDir_;
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::filesystem::path keepDir_;
  Descriptor keep_;  // keepDir_, open as a path
  std::uint64_t nextSlot_ = 0;
  std::uint64_t nextChange_ = 0;
  std::map<FileId, std::size_t> folderIndex_;
  std::vector<Folder> folders_;
  std::vector<LoggedChange> log_;
  // The files written since they were durable, each with the slot of its kept link and bytes.
  std::map<FileId, std::string> data_;
  Attributes attributes_;
  bool reported_ = false;
};

}  // namespace ce::fs
