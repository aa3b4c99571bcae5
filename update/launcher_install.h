// Installing the AIRVEX Launcher's package: the Launcher is closed, the package installed by its
// kind (a CAB file through the CAB installer, an executable that is run, or a zip package that
// is extracted), the service list moved into "\Windows" and a few Launcher files tidied up.
#pragma once

#include "ce/types.h"

class CUpdater;

// FALSE only when a zip package could not be extracted (the Launcher is then left closed:
// RestartLauncherAfterFailure starts it again); TRUE otherwise, whatever the CAB installer or
// the executable did.
BOOL InstallLauncherPackage(CUpdater& updater);
// Moves "airvexsvc.lst" from the Launcher's working folder to "\Windows\airvexsvc.lst". FALSE
// when the working folder holds none.
BOOL MoveServiceList(CUpdater& updater);
// Hides the Launcher's own programs and hands a delivered "brivaner.ini" on to the Connection
// Manager's working folder. Always TRUE.
BOOL FinishLauncherFiles(CUpdater& updater);
// After a failed Launcher installation: tells the user and starts the old Launcher again.
void RestartLauncherAfterFailure(CUpdater& updater);
