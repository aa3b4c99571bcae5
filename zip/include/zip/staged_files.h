// One change to the handset's files made whole or not at all: an installation's transaction.
//
// Every file the change writes is first staged under a temporary name of its own beside its
// target; every file it replaces or removes is kept, byte for byte with its attributes, under
// a backup name until the change commits. A journal in the application's folder names them
// all before any of them exists, so that whatever interrupts the change (a kill, a power cut,
// a failing call) the next run can undo it from the journal alone:
//
//   Stage...   new files under temporary names; nothing live is touched.
//   Place      backups made, one flush, "placing" on storage, each target swapped in one
//              step (MoveFileExW replacing: a name never stands empty), one flush, then the
//              held targets (the version file, which claims the version) with their names on
//              storage.
//   Commit     the journal renamed to its committed name (on storage), backups and journal
//              deleted.
//   RollBack   the held targets first, then every other target, back to its old bytes and
//              attributes from its backup (or removed when it was new); one flush; temporary
//              files, backups and journal deleted. Safe to repeat after an interruption.
//
// Recovery reads a journal left behind: "committed" is finished; "awaiting confirmation"
// (placed, but the new application is still to be proven) is the caller's to confirm or undo;
// anything else is rolled back. Temporary and backup names are chosen so that no file of the
// handset bears them, and nothing is ever deleted that the journal doesn't name as its own.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ce/types.h"

class CStagedFiles {
 public:
  CStagedFiles() = default;
  // Closes the journal; an open transaction is left on storage for the next run to recover.
  ~CStagedFiles();
  CStagedFiles(const CStagedFiles&) = delete;
  CStagedFiles& operator=(const CStagedFiles&) = delete;

  // Starts a transaction recorded in `journal` (a device path; the file must not exist: recover
  // it first), labelled with `label` (8-bit text for whoever recovers it: what is installed).
  // `tag` (a few ASCII letters) goes into the temporary names. FALSE when the journal can't be
  // made.
  BOOL Begin(LPCWSTR journal, LPCSTR label, LPCSTR tag);
  BOOL Active() const { return journal_ != nullptr; }

  // A new file for `target`: its temporary file, created empty for writing, or
  // INVALID_HANDLE_VALUE. Staging a target again (any case) writes its new bytes afresh. The
  // caller writes and closes the handle.
  HANDLE CreateFor(LPCWSTR target);
  // `target`'s new bytes are a copy of `from` (a live file, or another target's staged file as
  // StagedPath gives it), attributes included. FALSE when the copy failed.
  BOOL StageCopy(LPCWSTR from, LPCWSTR target);
  // `target` is removed when the change is placed (kept under its backup name until the commit).
  // TRUE when it was absent: nothing to remove.
  BOOL StageRemoval(LPCWSTR target);
  // `target`, staged or live, carries `attributes` once placed.
  void StageAttributes(LPCWSTR target, DWORD attributes);
  // Creates the folder `path` when nothing bears its name, as part of the change: a rollback
  // removes it again (when it is empty). TRUE when the folder is there, or a file holds the name
  // (it is left as it is); FALSE when the folder could not be made.
  BOOL CreateFolder(LPCWSTR path);
  // `path` goes with the change whichever way it ends (committed, rolled back, or either
  // finished by a later run): a file the change used up, such as its package.
  BOOL Discard(LPCWSTR path);
  // Drops what was staged for `target`: it stays as it is.
  void Unstage(LPCWSTR target);
  // `target` (staged) is placed after every other file, with its name on storage: the file
  // that claims the version. TRUE when it is staged.
  BOOL HoldLast(LPCWSTR target);
  // TRUE when `target` is staged to be placed last (HoldLast).
  BOOL IsHeld(LPCWSTR target) const;
  // The temporary file of a staged `target`, or null.
  LPCWSTR StagedPath(LPCWSTR target) const;
  // TRUE when `target` will exist once placed: staged, or live and not staged for removal.
  BOOL WillExist(LPCWSTR target) const;
  // TRUE when `path` is one of the transaction's own files (its journal, a temporary or backup
  // file): a package entry of that name can't be staged.
  BOOL IsOwnFile(LPCWSTR path) const;

  // TRUE once Place has begun to change live files: a rollback then puts files back.
  BOOL Placing() const { return placing_; }

  // Makes the staged files live (see above). FALSE when a file could not be kept, flushed or
  // swapped: the caller then rolls back.
  BOOL Place();
  // Records on storage that the placed change waits for its application to be proven by a
  // later run; the journal stays.
  BOOL AwaitConfirmation();
  // The change stays: the journal takes its committed name (on storage, needing no room), then
  // backups and journal go.
  BOOL Commit();
  // Everything goes back to what it was before Begin. FALSE when a file could not be put back
  // (the journal then stays, for the next run to try again). TRUE at once when no change began.
  BOOL RollBack();

  // What a journal found at start says.
  enum class Found {
    kNone,         // no journal
    kUnfinished,   // to be rolled back
    kAwaiting,     // placed, waiting for its application to be proven
    kCommitted,    // to be finished: its backups deleted
  };
  // Reads the journal at `journal` into this object, so that RollBack or Commit can follow;
  // `label` (MAX_PATH bytes, may be null) receives its label. A journal that can't be read
  // whole is unfinished: what it names is undone.
  Found Recover(LPCWSTR journal, char* label);

 private:
  enum class Kind : char16_t { kFile = u'F', kRemoval = u'R', kAttributes = u'A' };
  struct Entry {
    Kind kind = Kind::kFile;
    std::u16string target;
    std::u16string temporary;  // kFile: the new bytes
    std::u16string backup;     // the old file, when it existed (made by Place)
    bool existed = false;
    bool held = false;
    bool staged = true;        // false once Unstage dropped it
    // Place changed its target (a journal read back counts every entry as changed).
    bool changed = false;
    bool attributesGiven = false;
    // A file of the change may stand under `temporary` (made, not renamed away) and `backup`
    // (made): what a commit or rollback in the run that made them deletes.
    bool temporaryMade = false;
    bool backupMade = false;
    DWORD attributes = 0;      // kFile with attributesGiven, kAttributes: the new ones
    DWORD oldAttributes = 0;   // what the live file had (kFile, kAttributes)
  };

  Entry* Find(LPCWSTR target);
  const Entry* Find(LPCWSTR target) const;
  Entry& Add(Kind kind, LPCWSTR target);
  // A name beside `target` that no file holds and the transaction doesn't use yet.
  BOOL FreeNameBeside(const std::u16string& target, std::u16string& out);
  BOOL Record(const std::u16string& line);
  // Puts what was recorded on storage.
  BOOL PutJournalOnStorage();
  // The journal's name once the change is committed: its own name with "-done" appended.
  std::u16string CommittedPath() const;
  bool CommittedOnStorage() const;
  BOOL RecordAndFlush(const std::u16string& line);
  BOOL Flush() const;
  // Makes one entry's change live; `moveFlags` for a file's swap.
  BOOL Swap(Entry& entry, DWORD moveFlags);
  BOOL Restore(const Entry& entry);
  void DeleteOwnFiles();

  void Close();
  // The journal goes and nothing of the change is held any more.
  void End();
  void Reset();
  static std::u16string Key(LPCWSTR path);

  HANDLE journal_ = nullptr;
  std::u16string journalPath_;
  std::string tag_;
  std::vector<Entry> entries_;
  std::unordered_map<std::u16string, std::size_t> byTarget_;
  // Every temporary and backup name taken, folded.
  std::unordered_set<std::u16string> ownNames_;
  // Read back from a journal, which can't tell which names it made: every own name may hold one
  // of its files.
  bool recovered_ = false;
  // Folders the change created, in order.
  std::vector<std::u16string> folders_;
  std::vector<std::u16string> discarded_;
  // Names taken and named in the journal, not yet used, per folder.
  std::unordered_map<std::u16string, std::vector<std::u16string>> freeNames_;
  std::size_t blockSize_ = 4;
  unsigned nextName_ = 1;
  bool placing_ = false;
};
