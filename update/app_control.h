// Closing and starting the managed applications: the Connection Manager, the AIRVEX Launcher
// and the companion windows "NVesk" and "Palomir". They are found by window class or title,
// asked to close by messages (the Connection Manager by starting its own program with
// "-close"), and watched until their windows have gone or a time limit has passed; no process
// is ended by force. Each blocks the calling thread for its pauses and dispatches nothing.
#pragma once

#include "ce/shell.h"
#include "ce/types.h"

// Closes the hotspot windows (WM_CLOSE a second apart, for at most 5000 ms), asks the Connection
// Manager to close, and waits up to 10000 ms, looking every 2000 ms, for its window to go.
// Always TRUE.
BOOL CloseConnectionManager();
// Starts the Connection Manager's program; always TRUE.
BOOL StartConnectionManager();
// Asks the Launcher to close (WM_CLOSE and the broadcast registered message), then for up to
// 10000 ms asks again each second while its main or its second window is there. Always TRUE.
BOOL CloseLauncher();
// Starts the Launcher's program without waiting for it; always TRUE.
BOOL StartLauncher();
// The same starts, giving the started process (null when none started) for the caller to
// watch and close.
HANDLE StartConnectionManagerWatched();
HANDLE StartLauncherWatched();
// Up to three passes of sending WM_CLOSE to "Palomir" and "NVesk" (a second's pause after
// each). TRUE once a pass finds neither; FALSE when one was still found in the third pass.
BOOL CloseCompanionWindows();

// A shell request of the handset's 32-bit size, as the managed applications' programs and the
// packages are started with.
SHELLEXECUTEINFOW ShellRequest(ULONG mask, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, int show);
// The run's notice `notice`, then `start` (StartConnectionManager or StartLauncher), then a
// second's pause while the application comes up.
void NoticeThenStart(HWND dialog, LPCWSTR notice, BOOL (*start)());

// Milliseconds from `start` to `now` on the tick counter, across its wrap too.
DWORD ElapsedTicks(DWORD start, DWORD now);
