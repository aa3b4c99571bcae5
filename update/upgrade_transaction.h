// What makes one application's upgrade a transaction beyond its files (zip/staged_files.h):
// its journal in the working folder, the wait for the new application to come up before the
// change commits, what an unfinished upgrade found at start becomes, the bound on the attempts
// at one version, and the log-queue entry that tells the operator of a failure.
#pragma once

#include "ce/types.h"
#include "update/updater.h"

// Why an upgrade did not commit, as the log queue's entry names it.
enum class UpgradeFault {
  kNone,
  kExtract,      // the package could not be written out whole
  kPlace,        // a file could not be kept, flushed or take its place
  kExited,       // the new application's process ended before its window came
  kNoWindow,     // the new application opened no main window in time
  kInterrupted,  // found unfinished at start (a kill, a power cut)
};

// Starts the application's transaction (its journal named after its tag in its working folder),
// labelled with the version it installs. FALSE when the journal can't be made.
BOOL BeginUpgrade(CManagedApp& app, LPCSTR version);

// Starts the newly installed application and waits, for at most HEALTH_WAIT milliseconds, until
// its main window exists while its process runs. kNone when it came up.
UpgradeFault StartAndProve(const CManagedApp& app);

// The end of a placed upgrade that didn't come up, or of one that failed: its files go back,
// the failure is counted, and one entry tells the log server. `result` is "failed" or
// "rolled-back". The caller starts the old application afterwards.
void UndoUpgrade(CManagedApp& app, LPCSTR from, LPCSTR to, UpgradeFault fault);
// The end of a proven upgrade: it commits and its count of failures is cleared.
BOOL CommitUpgrade(CManagedApp& app);

// TRUE when `version` of the application failed UPGRADE_ATTEMPTS times in a row: it is skipped
// until another version is offered.
BOOL AttemptsUsedUp(const CManagedApp& app, LPCSTR version);

// Finishes what a journal in the application's working folder says was left: a committed
// change is finished; one that was placed and waits to be proven (after a restart of the
// handset, or a run that didn't start the application) is committed when the application comes
// up and rolled back otherwise; anything else is rolled back. The application is closed first
// when its files go back, and started again afterwards. Returns TRUE when nothing is left.
BOOL RecoverUpgrade(CManagedApp& app);
