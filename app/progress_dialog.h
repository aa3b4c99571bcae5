// The progress dialog (resource 104): the program's face. It starts the update run while it
// initialises when one is due, shows the run's status and progress, announces a completed
// Connection Manager upgrade (rebooting the handset or not) and closes the program.
#pragma once

#include "ce/dialog.h"

INT_PTR ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Its progress bar (1004) and status text (1001), recorded at its initialisation.
extern HWND g_progressBar;
extern HWND g_statusText;
