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
// or the extraction failed (the old Connection Manager has been started again).
BOOL InstallConnectionManagerPackage(CUpdater& updater);
// Moves Vesk.exe, Tessmark.dll, Obrin.dll and Muncel.dll from the Connection Manager's program
// folder into "\Windows". Always TRUE.
BOOL InstallCompanionFiles();
// Replaces "\Windows\Airvex.dll" with the working folder's one, keeping the old one as
// "\Windows\Airvex_.dll" where it can. FALSE when the working folder holds no "Airvex.dll".
BOOL InstallAirvexDll(CUpdater& updater);
