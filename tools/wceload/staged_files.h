// The placement of an installation's files, all or none: each new file is written whole under a
// temporary name beside its target and each old one is copied under a backup name; one flush
// puts them on storage before any swap; each target is then swapped for its new file in one
// step (MoveFileExW replacing), so at every instant a target's name holds its old file or its
// new one. The backups stay until the whole installation is done; until then a roll back puts
// every old file back and removes every new one, however far the placement got.
//
// A roll back needs only the list of entries (the installation's journal keeps it): it is the
// same code after a failure and after an interruption found at the next start. Each entry
// keeps the old file's size and digest, so a roll back tells, without knowing how far the
// installation got, a target that still holds its old file (left as it is) from one that was
// swapped, and a whole backup (put back) from one cut short before the flush (removed: its
// target was not swapped, swaps coming only after the flush).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wceload {

struct StagedEntry {
  std::u16string target;
  std::u16string temporary;  // the new file's name until it is placed
  std::u16string backup;     // the old file's copy until the installation is done
  bool replacesOld = false;  // the target existed when the installation began
  std::uint64_t oldSize = 0;    // and held these bytes
  std::uint64_t oldDigest = 0;
};

class StagedFiles {
 public:
  // Names the entries for `targets` (device paths, each a file the installation writes) and
  // the folders missing on their way, and reads each old file's digest. False with `error`
  // when a target is a folder or can't be read, or a temporary or backup name would be too
  // long or would be another target's name.
  bool Plan(const std::vector<std::u16string>& targets, std::string& error);
  // An installation's entries and folders as its journal kept them.
  void Restore(std::vector<StagedEntry> entries, std::vector<std::u16string> folders);

  const std::vector<StagedEntry>& entries() const { return entries_; }
  // Folders the installation creates, outermost first.
  const std::vector<std::u16string>& folders() const { return folders_; }

  // Creates the missing folders and writes entry `index`'s new file under its temporary name,
  // and its old file's copy under its backup name. False with `error` (a full storage ...).
  bool Stage(std::size_t index, const std::string& bytes, std::string& error);
  // Puts everything staged on storage, then swaps each new file in. False with `error` when a
  // swap fails; the caller then rolls back.
  bool PlaceAll(std::string& error);
  // Every target back to what it was when the installation began; temporary names, backups
  // and the created folders gone. Each step is taken only where it is still due, so it may run
  // again after being cut short.
  void RollBack() const;
  // The installation is done: the backups are removed.
  void Commit() const;

 private:
  std::vector<StagedEntry> entries_;
  std::vector<std::u16string> folders_;
};

}  // namespace wceload
