// Installing the Connection Manager's package as one transaction: the companion windows and the
// Connection Manager are closed, the package is staged from its folder, the service program and
// three libraries are staged for "\Windows", the system copy of "Airvex.dll" is replaced (the
// old one kept as "Airvex_.dll"), everything takes its place at once, and the new Connection
// Manager must come up, unless the handset is to be restarted.
#pragma once

#include "ce/types.h"

class CUpdater;
class CStagedFiles;

// TRUE when the package is in place: the new Connection Manager came up (its upgrade commits
// when the run ends), or the handset is to be restarted (the reboot threshold is at or above
// the installed version) and the next run proves it. FALSE when the companion windows did not
// go (nothing was touched), or when the package could not be staged or placed or the new
// Connection Manager did not come up: every file is then back as it was, the failure is
// queued for the log server, and the old Connection Manager has been started again.
BOOL InstallConnectionManagerPackage(CUpdater& updater);
// Stages Vesk.exe, Tessmark.dll, Obrin.dll and Muncel.dll of the Connection Manager's program
// folder (staged by the package, or left there) for "\Windows", each in the place of its system
// copy; the program folder copies go.
BOOL StageCompanionFiles(CStagedFiles& files);
// Stages the working folder's "Airvex.dll" (staged or left there) for "\Windows\Airvex.dll",
// the live one for "\Windows\Airvex_.dll" (which goes when there is no live one); the working
// folder's copy goes. TRUE, staging nothing, when the working folder holds no "Airvex.dll".
BOOL StageAirvexDll(CUpdater& updater, CStagedFiles& files);
