// The installation's journal: the list of what it is about to change (the staged files' names
// and old digests, the folders and registry keys it creates, each registry value with the one
// it replaces), written before its first change. Its name says how far the installation got:
//   pending  files are being staged, placed, and the registry written: an interruption is
//            undone whole
//   done     every change is in place; only the backups remain to be removed
// The installer finishes any journal it finds before it does anything else, so a handset that
// was cut off during an installation is back to the old files or on the whole new ones.
#pragma once

#include <string>
#include <vector>

#include "registry_changes.h"
#include "staged_files.h"

namespace wceload {

enum class JournalState { kPending, kDone };

// The device path of the journal in `state` (in \Windows).
std::u16string JournalPath(JournalState state);

// Writes the journal in the pending state; false with `error` (a full storage), having removed
// what it wrote.
bool WriteJournal(const StagedFiles& files, const RegistryChanges& registry, std::string& error);
// Renames the journal from one state to the next; false when the rename failed.
bool AdvanceJournal(JournalState from, JournalState to);
// Undoes (pending) or completes (done) what the journal in `state` describes, then removes the
// journal.
void FinishFromJournal(JournalState state, const StagedFiles& files, const RegistryChanges& registry);

// Finishes an installation that was cut off, if a journal is there: one line for the log
// saying what was done, or empty when there was none.
std::string RecoverInterruptedInstallation();

// A journal's text and back; for the recovery and its tests.
std::string JournalText(const StagedFiles& files, const RegistryChanges& registry);
bool ParseJournal(const std::string& text, StagedFiles& files, RegistryChanges& registry);

}  // namespace wceload
