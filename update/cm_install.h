// Installing the Connection Manager's package: the companion windows and the Connection Manager
// are closed, the package is extracted into its folder, the service program and three libraries
// are moved into "\Windows", the system copy of "Airvex.dll" is replaced, and the Connection
// Manager is started again unless the handset is to be restarted.
#pragma once

#include "ce/types.h"

class CUpdater;

// TRUE when the package was extracted and installed (the Connection Manager then runs again,
// or is left for the restart of the handset when the reboot threshold is at or above the
// installed version). FALSE when the companion windows did not go (nothing else was touched)
// or a step failed: the mark could not be written, the extraction failed, or a file did not
// reach its place (a full storage, a folder in the way). The old Connection Manager has then
// been started again; the package's local.ini has not claimed the new version, and the mark
// stays for the next run, which installs again.
BOOL InstallConnectionManagerPackage(CUpdater& updater);
// Moves Vesk.exe, Tessmark.dll, Obrin.dll and Muncel.dll from the Connection Manager's program
// folder into "\Windows", each replacing its system copy in one step. TRUE when every program
// folder copy arrived; one that did not stays in the program folder, its system copy as it was.
BOOL InstallCompanionFiles();
// Replaces "\Windows\Airvex.dll" with the working folder's one, keeping the old one as
// "\Windows\Airvex_.dll" where it can; the working folder's copy goes once it is in place.
// A live library that already is the new one (an installation finished up to here before) is
// not backed up again, so the backup keeps the library before it. FALSE when the working
// folder holds no "Airvex.dll" or the new one did not reach its place.
BOOL InstallAirvexDll(CUpdater& updater);
