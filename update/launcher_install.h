// Installing the AIRVEX Launcher's package: the Launcher is closed and the package installed by
// its kind (a CAB file through the CAB installer, an executable that is run, or a zip package).
// A zip package is one transaction: its files, the service list for "\Windows", the hidden
// attributes of the Launcher's programs and a delivered "brivaner.ini" for the Connection
// Manager's folder take their places together, and the version file last.
#pragma once

#include "ce/types.h"

class CUpdater;
class CStagedFiles;

// TRUE when the package is installed: a zip package's files are in place (its upgrade commits
// once the run has seen the new Launcher come up, or is proven by the next run), or the CAB
// installer or executable has ended, whatever it did. FALSE when a zip package could not be
// staged or placed: every file is back as it was, the failure is queued for the log server,
// and the Launcher is left closed (RestartLauncherAfterFailure starts it again).
BOOL InstallLauncherPackage(CUpdater& updater);
// Stages the working folder's "airvexsvc.lst" (staged or left there) for
// "\Windows\airvexsvc.lst"; the working folder's copy goes. TRUE, staging nothing, without one.
BOOL StageServiceList(CUpdater& updater, CStagedFiles& files);
// Stages the hidden attribute for the Launcher's own programs and a delivered "brivaner.ini"
// for the Connection Manager's working folder (where it already is when both folders are one).
BOOL StageLauncherFiles(CUpdater& updater, CStagedFiles& files);
// After a failed Launcher installation: tells the user and starts the old Launcher again.
void RestartLauncherAfterFailure(CUpdater& updater);
