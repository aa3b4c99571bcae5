// The placement of an installation's files, all or none: each new file is written whole under a
// temporary name beside its target and each old one is copied under a backup name; one flush
// puts them on storage before any swap; each target is then swapped for its new file in one
// step (MoveFileExW replacing), so at every instant a target's name holds its old file or its
// new one. The backups stay until the whole installation is done; until then a roll back puts
// every old file back and removes every new one, however far the placement got.
//
// Every name the placement uses follows from its targets, so a roll back needs only the list
// of entries (the installation's journal keeps it): it is the same code after a failure and
// after an interruption found at the next start.
#pragma once

#include <string>
#include <vector>

namespace wceload {

struct StagedEntry {
  std::u16string target;
  std::u16string temporary;  // the new file's name until it is placed
  std::u16string backup;     // the old file's copy until the installation is done
  bool replacesOld = false;  // the target existed when the installation began
};

class StagedFiles {
 public:
  // Names the entries for `targets` (device paths, each a file the installation writes) and
  // the folders missing on their way. False with `error` when a target is a folder, or a
  // temporary or backup name would be too long or would be another target's name.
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
  // and the created folders gone. `placementBegan`: PlaceAll may have swapped targets (before
  // that the targets are untouched and a backup, perhaps cut short, is only removed). Each step
  // is taken only where it is still due, so it may run again after being cut short.
  void RollBack(bool placementBegan) const;
  // The installation is done: the backups are removed.
  void Commit() const;

 private:
  std::vector<StagedEntry> entries_;
  std::vector<std::u16string> folders_;
};

}  // namespace wceload
