// The installation's journals. Its files change as one transaction of the staged-files type
// (zip/staged_files.h), whose journal is \Windows\wceload.mrk; its registry values have a
// journal of their own, which lists each value with the one it replaces and the keys the
// installation creates, written before its first change. The registry journal's name says how
// far the installation got, and is its commit point:
//   pending  files are being staged and placed, and the registry written: an interruption is
//            undone whole, files and values
//   done     every change is in place; only the files' backups remain to be removed
// The installer finishes any journal it finds before it does anything else, so a handset that
// was cut off during an installation is back to the old files and values or on the whole new ones.
#pragma once

#include <string>
#include <vector>

#include "registry_changes.h"
#include "zip/staged_files.h"

namespace wceload {

enum class JournalState { kPending, kDone };

// The device path of the registry journal in `state`, and of the files' (in \Windows).
std::u16string JournalPath(JournalState state);
std::u16string FilesJournalPath();

// Writes the registry journal in the pending state, on storage; false with `error` (a full
// storage), having removed what it wrote.
bool WriteJournal(const RegistryChanges& registry, std::string& error);
// Begins the files' transaction; false with `error`.
bool BeginFiles(CStagedFiles& files, const std::string& label, std::string& error);
// Stages `bytes` as the new file of `target`, the folders missing on its way made as part of the
// change. False with `error` when a folder or the file can't be made or written.
bool StageFile(CStagedFiles& files, const std::u16string& target, const std::string& bytes, std::string& error);
// Renames the registry journal from one state to the next, its new name on storage; false when
// the rename failed.
bool AdvanceJournal(JournalState from, JournalState to);
// Undoes (pending) or completes (done) what the journals describe, then removes the registry
// journal.
void FinishFromJournal(JournalState state, CStagedFiles& files, const RegistryChanges& registry);

// Finishes an installation that was cut off, if a journal is there: one line for the log
// saying what was done, or empty when there was none.
std::string RecoverInterruptedInstallation();

// The registry journal's text and back; for the recovery and its tests.
std::string JournalText(const RegistryChanges& registry);
bool ParseJournal(const std::string& text, RegistryChanges& registry);

}  // namespace wceload
