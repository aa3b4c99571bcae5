// Installing the AIRVEX Launcher's package: the Launcher is closed, the package installed by its
// kind (a CAB file through the CAB installer, an executable that is run, or a zip package that
// is extracted), the service list moved into "\Windows" and a few Launcher files tidied up.
#pragma once

#include "ce/types.h"

class CUpdater;

// FALSE when a step failed: the mark of the installation could not be written, a zip package
// could not be extracted, or the service list or delivered settings did not reach their place.
// The Launcher is then left closed (RestartLauncherAfterFailure starts it again), the package's
// local.ini has not claimed the new version and the mark stays, so the next run installs
// again. TRUE otherwise, whatever the CAB installer or the executable did.
BOOL InstallLauncherPackage(CUpdater& updater);
// Moves "airvexsvc.lst" from the Launcher's working folder to "\Windows\airvexsvc.lst",
// replacing the system copy in one step. FALSE when the working folder holds none, or when the
// copy did not arrive (the list then stays in the working folder, the system copy as it was).
BOOL MoveServiceList(CUpdater& updater);
// Hides the Launcher's own programs and hands a delivered "brivaner.ini" on to the Connection
// Manager's working folder, replacing the one there in one step. FALSE when the settings did
// not arrive (they then stay in the Launcher's folder).
BOOL FinishLauncherFiles(CUpdater& updater);
// After a failed Launcher installation: tells the user and starts the old Launcher again.
void RestartLauncherAfterFailure(CUpdater& updater);
