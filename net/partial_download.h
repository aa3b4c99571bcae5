// A file being downloaded, kept on the handset under names of its own beside the file it
// becomes, so that a later attempt or a later run continues it instead of starting again.
//
// For the target "\CM\cm.zip" the bytes go to "\CM\cm.zip.part" and the record (the URL, the
// validator and length the server gave, the bytes on storage) to "\CM\cm.zip.part-info",
// replaced whole through "\CM\cm.zip.part-info-new". Nothing takes these names for the
// package: the file reaches the target's name only complete, by one move.
//
// At every instant the record claims no more than the part file holds on storage: the part
// file is flushed before each record that counts its bytes, a fresh start removes the record
// before it empties the part file, and a part file without its record is never continued.
#pragma once

#include "ce/types.h"
#include "net/resume_record.h"

class CPartialDownload {
 public:
  // Names the files kept for the target (a device path in the ANSI code page). FALSE when
  // one of the names doesn't fit MAX_PATH.
  BOOL SetTarget(LPCSTR targetPath);

  // TRUE when a part file for `url` can be continued: its record reads, names `url`, and the
  // part file holds at least the bytes it counts; `record` then describes it. Anything else
  // kept for the target is removed, and FALSE.
  BOOL Load(LPCSTR url);

  // Removes what is kept and creates the part file empty; with a validator in `fresh` (held
  // 0) the record is written too, so that the download can be continued. The part file's
  // handle, or null when it can't be created.
  HANDLE StartAfresh(const CResumeRecord& fresh);
  // Opens the part file for writing after the record's `held` bytes; null on failure.
  HANDLE OpenToContinue();
  // Puts the part file's bytes on storage and records `held` of them; FALSE when either
  // fails (the record then still counts what it counted).
  BOOL Checkpoint(HANDLE partFile, DWORD held);
  // Moves the complete part file (closed, and on storage) to the target's name,
  // replacing a file there, and removes the record. FALSE when the move fails.
  BOOL Complete(LPCSTR targetPath);
  // Removes the record and the part file.
  void Discard();

  // Valid after Load gave TRUE, or StartAfresh; `held` follows Checkpoint.
  CResumeRecord record = {};

 private:
  BOOL WriteRecord();

  WCHAR partPath_[MAX_PATH] = {};
  WCHAR recordPath_[MAX_PATH] = {};
  WCHAR recordNewPath_[MAX_PATH] = {};
};

// Removes what is kept of an unfinished download of `fileName` into `folder` (ending in a
// backslash), if anything: for a package the update description no longer offers.
void DiscardPartialDownload(LPCSTR folder, LPCSTR fileName);
